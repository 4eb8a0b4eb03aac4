/*
 * Loads pictures from bytes, files, program resources or source strings, decodes them into a
 * raster image or an SVG renderer (WMF data is converted to SVG first), and draws them. It also
 * provides a named container and a cache looked up by CacheKey. THTMLPicture keeps its raw bytes
 * apart from the decoded state: every load ends in decode(), which clears that state and throws
 * EPictureError on bad data. Assign, SetFrame, LoadFromFile and RES sources catch the error,
 * leaving a picture that draws nothing. For a GIF, the 1-based m_frame chooses which composed
 * image is read and which descriptor rectangle is cut from it. TFilePicture keeps only a file name
 * and size, and reads the file again on each draw.
 */
#include "grid/pictures/Pictures.h"
#include "core/UserFile.h"

#include "grid/pictures/GifBlocks.h"
#include "grid/pictures/Metafile.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

namespace pictures {

namespace {
const QString kInvalidFormat = QStringLiteral("Could not load image. Invalid format");

// Decodes raster bytes; for a GIF with frames the `frame`-th image Qt composes.
bool readImage(const QByteArray& bytes, int frame, QImage& image)
{
    // Each read decodes one more frame, so frame 3 costs three decodes and keeps the last. Callers
    // pass at least 1.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    for (int i = 1; i <= frame; ++i) {
        if (!reader.read(&image))
            return false;
    }
    return !image.isNull();
}
} // namespace

bool ReadPictureFile(const QString& path, QByteArray& bytes)
{
    bytes.clear();
    // Only regular files, opened without waiting: a device, a FIFO or a folder could block or
    // never end.
    QFile file;
    // A non-empty result from TryOpenUserFile means the open failed.
    if (!core::TryOpenUserFile(file, path).isEmpty() || file.isSequential() || file.size() > kMaxPictureFileSize)
        return false;
    // Reads one byte past the limit, so a file that grew after the size check still fails.
    bytes = file.read(kMaxPictureFileSize + 1);
    return bytes.size() <= kMaxPictureFileSize;
}

// ------------------------------------------------------------------ THTMLPicture

THTMLPicture::THTMLPicture() = default;
THTMLPicture::~THTMLPicture() = default;

// Resets only the decoded state. The bytes, m_empty, m_frame and m_frameCount stay.
void THTMLPicture::clearDecoded()
{
    m_decoded = false;
    m_image = QImage();
    m_svg.reset();
    m_size = QSize();
    m_frameRect = QRect();
}

// WMF is checked first. Otherwise, for a GIF with frames, m_frame must lie in 1..count or decoding
// throws. A non-GIF reads frame 1 with no frame rectangle.
void THTMLPicture::decode()
{
    clearDecoded();
    if (IsWmfData(m_bytes)) {
        QSize size;
        const QByteArray svg = WmfToSvg(m_bytes, size);
        if (svg.isEmpty())
            throw EPictureError(kInvalidFormat);
        auto renderer = std::make_unique<QSvgRenderer>(svg);
        if (!renderer->isValid())
            throw EPictureError(kInvalidFormat);
        m_svg = std::move(renderer);
        m_size = size;
        m_decoded = true;
        return;
    }
    int frame = 1;
    if (GIFFrameCount() > 0) {
        const std::vector<TGifFrame> frames = GifFrames(m_bytes);
        if (m_frame < 1 || m_frame > int(frames.size()))
            throw EPictureError(kInvalidFormat);
        frame = m_frame;
        m_frameRect = frames[size_t(frame - 1)].rect;
    }
    QImage image;
    if (!readImage(m_bytes, frame, image)) {
        m_frameRect = QRect();
        throw EPictureError(kInvalidFormat);
    }
    // m_size stays the full composed size even when m_image becomes the cropped frame. Example: a
    // 100×80 image with frame rect (10,10,20,20) gives Width() 100, FrameWidth() 20 and a 20×20
    // m_image.
    m_size = image.size();
    // The frame is its descriptor's rectangle of the composed image.
    const QRect area = m_frameRect.intersected(image.rect());
    m_image = m_frameRect.isValid() && !area.isEmpty() && area != image.rect() ? image.copy(area) : image;
    m_decoded = true;
}

// Copies only the bytes. The frame resets to 1, and CacheKey is not copied. A null source leaves
// the picture empty without calling changed().
void THTMLPicture::Assign(const THTMLPicture* source)
{
    m_empty = true;
    clearDecoded();
    m_frameCount = -1;
    m_frame = 1;
    if (!source) {
        m_bytes.clear();
        return;
    }
    m_bytes = source->m_bytes;
    m_empty = false;
    try {
        decode();
    } catch (const EPictureError&) {
        // The bytes stay; the picture draws nothing.
    }
    changed();
}

void THTMLPicture::DrawInto(QPainter& painter, const QRect& rect, bool stretch) const
{
    if (m_empty || !m_decoded || rect.isEmpty())
        return;
    // Unstretched drawing uses the natural size: m_size for SVG, or the possibly cropped m_image.
    const QRect target = stretch ? rect : QRect(rect.topLeft(), m_svg ? m_size : m_image.size());
    if (m_svg) {
        m_svg->render(&painter, QRectF(target));
        return;
    }
    if (!stretch || target.size() == m_image.size()) {
        painter.drawImage(target.topLeft(), m_image);
        return;
    }
    // A stretched picture: only the source part that lands in the visible area is scaled.
    QRect visible = target;
    if (painter.hasClipping())
        visible &= painter.clipBoundingRect().toAlignedRect();
    // Device bounds are applied only under an identity transform, where logical and device
    // coordinates agree.
    if (const QPaintDevice* device = painter.device(); device && painter.transform().isIdentity())
        visible &= QRect(0, 0, device->width(), device->height());
    if (visible.isEmpty())
        return;
    // Maps the visible part back into image pixels. Example: a 100-pixel image on a 400-wide
    // target at x = 0, visible from 200 to 400: sx = 0.25, source x = 50, width 50.
    const double sx = double(m_image.width()) / target.width();
    const double sy = double(m_image.height()) / target.height();
    const QRectF source((visible.x() - target.x()) * sx, (visible.y() - target.y()) * sy,
                        visible.width() * sx, visible.height() * sy);
    painter.drawImage(QRectF(visible), m_image, source);
}

int THTMLPicture::Width() const { return m_decoded ? m_size.width() : 0; }
int THTMLPicture::Height() const { return m_decoded ? m_size.height() : 0; }

// Throws on bad data after setting m_empty false, which leaves a non-empty picture with nothing
// decoded. It does not call changed(), and it keeps the current m_frame.
void THTMLPicture::LoadFromBytes(const QByteArray& bytes)
{
    m_bytes = bytes;
    m_frameCount = -1;
    m_empty = false;
    decode();
}

// An unreadable file or bad data leaves the picture empty. changed() fires only on success.
void THTMLPicture::LoadFromFile(const QString& fileName)
{
    QByteArray bytes;
    if (!ReadPictureFile(fileName, bytes)) {
        m_empty = true;
        clearDecoded();
        return;
    }
    try {
        LoadFromBytes(bytes);
        changed();
    } catch (const EPictureError&) {
        m_empty = true;
        clearDecoded();
    }
}

void THTMLPicture::ReadData(QIODevice* stream)
{
    if (!stream)
        return;
    // Reads all remaining bytes. Decoding errors propagate, and no changed() is sent;
    // LoadFromStream adds that.
    LoadFromBytes(stream->readAll());
}

void THTMLPicture::LoadFromStream(QIODevice* stream)
{
    if (!stream)
        return;
    ReadData(stream);
    changed();
}

void THTMLPicture::WriteData(QIODevice* stream) const
{
    if (stream)
        stream->write(m_bytes);
}

void THTMLPicture::LoadFromRCData(const QString& name)
{
    if (name.isEmpty())
        return;
    // Tries the exact resource path first. Otherwise it takes the first resource file whose path
    // after ":/" equals `name` in any case.
    QString path = QStringLiteral(":/") + name;
    if (!QFile::exists(path)) {
        path.clear();
        QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString candidate = it.next();
            if (candidate.mid(2).compare(name, Qt::CaseInsensitive) == 0) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty())
            return;
    }
    // A resource of the program (":/..."), never a file of the system.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    LoadFromStream(&file);
}

void THTMLPicture::LoadFromSource(const QString& source)
{
    if (source.startsWith(QLatin1String("RES://"), Qt::CaseInsensitive)) {
        CacheKey = source;
        const QString rest = source.mid(6);
        if (!rest.isEmpty()) {
            try {
                LoadFromRCData(rest);
            } catch (const EPictureError&) {
                m_empty = true;
                clearDecoded();
            }
        }
        return;
    }
    if (source.startsWith(QLatin1String("FILE://"), Qt::CaseInsensitive)) {
        CacheKey = source;
        const QString rest = source.mid(7);
        if (!rest.isEmpty())
            LoadFromFile(rest);
        return;
    }
    // Pictures named by a URL are never fetched: the picture stays empty, and once a fetch was
    // asked for, no second one is.
    if (!Asynchronous) {
        SourceToFetch = source;
        CacheKey = source;
        return;
    }
    if (!FetchInProgress) {
        SourceToFetch = source;
        FetchInProgress = true;
    }
}

bool THTMLPicture::IsGIF() const { return IsGifData(m_bytes); }

// Returns -1 for a non-GIF. The count is computed once and kept in m_frameCount, which loads reset
// to -1.
int THTMLPicture::GIFFrameCount()
{
    if (!IsGIF())
        return -1;
    if (m_frameCount < 0)
        m_frameCount = int(GifFrames(m_bytes).size());
    return m_frameCount;
}

int THTMLPicture::FrameWidth() const
{
    if (!m_decoded)
        return 0;
    // Uses the GIF frame rectangle's width when there is one, else the full width.
    return m_frameRect.width() != 0 ? m_frameRect.width() : Width();
}

int THTMLPicture::FrameHeight() const
{
    if (!m_decoded)
        return 0;
    return m_frameRect.height() != 0 ? m_frameRect.height() : Height();
}

void THTMLPicture::SetFrame(int frame)
{
    // The frame is stored even when there are no bytes yet, and a later load decodes it.
    m_frame = frame;
    if (m_bytes.isEmpty())
        return;
    try {
        decode();
    } catch (const EPictureError&) {
        // A frame the picture does not have draws nothing.
    }
    // Called even when the frame was out of range and nothing is decoded.
    if (OnFrameChange)
        OnFrameChange(this);
}

// ------------------------------------------------------------------ container and cache

TPictureItem* TPictureCollection::Add()
{
    m_items.push_back(std::make_unique<TPictureItem>());
    return m_items.back().get();
}

void TPictureCollection::Delete(int index)
{
    // Out-of-range indexes are ignored. The removed item is destroyed with its owner.
    if (index >= 0 && index < Count())
        m_items.erase(m_items.begin() + index);
}

// First item whose name matches in any case, or nullptr.
THTMLPicture* TPictureContainer::PictureByName(const QString& name) const
{
    for (int i = 0; i < m_items.Count(); ++i) {
        if (m_items.Items(i)->Name.compare(name, Qt::CaseInsensitive) == 0)
            return m_items.Items(i)->Picture();
    }
    return nullptr;
}

QString TPictureContainer::Version() const
{
    const unsigned packed = (1u << 24) | (0u << 16) | (0u << 8) | 0u;
    return QStringLiteral("%1.%2.%3.%4").arg(packed >> 24).arg((packed >> 16) & 0xFF).arg((packed >> 8) & 0xFF).arg(packed & 0xFF);
}

THTMLPicture* THTMLPictureCache::AddEmpty()
{
    m_pictures.push_back(std::make_unique<THTMLPicture>());
    return m_pictures.back().get();
}

// First picture whose CacheKey matches exactly, case-sensitively, or nullptr.
THTMLPicture* THTMLPictureCache::FindCached(const QString& key) const
{
    for (const auto& p : m_pictures) {
        if (p->CacheKey == key)
            return p.get();
    }
    return nullptr;
}

// ------------------------------------------------------------------ TFilePicture

namespace {
bool readFileImage(const QString& path, QImage& image)
{
    QByteArray bytes;
    if (!ReadPictureFile(path, bytes))
        return false;
    return readImage(bytes, 1, image);
}
} // namespace

// The name is stored before reading, so it stays set when the read throws, while the old size is
// kept.
void TFilePicture::SetFilename(const QString& name)
{
    m_filename = name;
    QImage image;
    if (!readFileImage(name, image))
        throw EPictureError(kInvalidFormat);
    m_width = image.width();
    m_height = image.height();
}

// Copies the name and size without reading the file.
void TFilePicture::Assign(const TFilePicture* source)
{
    if (!source)
        return;
    m_filename = source->m_filename;
    m_width = source->m_width;
    m_height = source->m_height;
}

// Reads and decodes the file again on every draw, scaled to `rect`. A failed read draws nothing.
void TFilePicture::DrawFilePicture(QPainter& painter, const QRect& rect) const
{
    if (m_filename.isEmpty())
        return;
    QImage image;
    if (readFileImage(m_filename, image))
        painter.drawImage(rect, image);
}

} // namespace pictures

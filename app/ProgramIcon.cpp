#include "app/ProgramIcon.h"

#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace app {

namespace {

// Sizes up to this one are kept once read; larger pictures (a window's icon for the window
// system, a large about box) are read for each request and not kept: they are asked for
// rarely, and kept they would take most of the icon's memory for the whole run.
constexpr int KeptSize = 64;

class TLazyPngIconEngine final : public QIconEngine {
public:
    TLazyPngIconEngine(const QString& pattern, const QList<int>& sizes) : m_pattern(pattern), m_sizes(sizes) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        For(rect.size() * painter->device()->devicePixelRatio()).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return For(size).actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return For(size).pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return For(size * scale).pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        if (m_whole)
            return m_icon.availableSizes(mode, state);
        QList<QSize> sizes = Kept().availableSizes(mode, state);
        if (mode == QIcon::Normal && state == QIcon::Off)
            for (int size : m_sizes)
                if (size > KeptSize && QFileInfo::exists(m_pattern.arg(size)))
                    sizes << QSize(size, size);
        return sizes;
    }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        Whole().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        Whole().addFile(fileName, size, mode, state);
    }
    bool isNull() override
    {
        if (m_whole)
            return m_icon.isNull();
        for (int size : m_sizes)
            if (QFileInfo::exists(m_pattern.arg(size)))
                return false;
        return true;
    }
    QString key() const override { return QStringLiteral("QlyLazyPngIcon"); }
    QIconEngine* clone() const override { return new TLazyPngIconEngine(*this); }

private:
    // The toolkit's own PNG reader: left to guess the format, the reader would first load and
    // ask every image-format plugin.
    QPixmap Read(int size) const
    {
        QImageReader reader(m_pattern.arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    }
    // The pictures up to KeptSize, read once.
    QIcon& Kept()
    {
        if (!m_keptRead) {
            m_keptRead = true;
            for (int size : m_sizes)
                if (size <= KeptSize)
                    if (const QPixmap pm = Read(size); !pm.isNull())
                        m_icon.addPixmap(pm);
        }
        return m_icon;
    }
    // Every picture, kept from now on (the icon is changed).
    QIcon& Whole()
    {
        if (!m_whole) {
            Kept();
            m_whole = true;
            for (int size : m_sizes)
                if (size > KeptSize)
                    if (const QPixmap pm = Read(size); !pm.isNull())
                        m_icon.addPixmap(pm);
        }
        return m_icon;
    }
    // The icon that answers a request for this many pixels: the kept pictures when one of them
    // is at least as large, else one made for the request, with the larger pictures too (only
    // the one asked for when there is a file of exactly that size). It chooses and scales as the
    // icon of all pictures would.
    QIcon For(const QSize& pixels)
    {
        if (m_whole)
            return m_icon;
        const int need = std::max(pixels.width(), pixels.height());
        bool keptSuffice = false;
        for (int size : m_sizes)
            keptSuffice = keptSuffice || (size <= KeptSize && size >= need);
        if (keptSuffice && !Kept().isNull())
            return m_icon;
        QIcon icon;
        if (m_sizes.contains(need) && need > KeptSize) {
            if (const QPixmap pm = Read(need); !pm.isNull()) {
                icon.addPixmap(pm);
                return icon;
            }
        }
        icon = Kept();
        for (int size : m_sizes)
            if (size > KeptSize)
                if (const QPixmap pm = Read(size); !pm.isNull())
                    icon.addPixmap(pm);
        return icon;
    }

    QString m_pattern;
    QList<int> m_sizes;
    bool m_keptRead = false;
    bool m_whole = false;
    QIcon m_icon;
};

} // namespace

QIcon LazyPngIcon(const QString& pattern, const QList<int>& sizes)
{
    return QIcon(new TLazyPngIconEngine(pattern, sizes));
}

} // namespace app

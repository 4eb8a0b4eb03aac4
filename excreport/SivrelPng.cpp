/*
 * Writes a QImage as an 8-bit palette PNG. ScreenshotPng reduces the picture to a 256-entry colour
 * table. EncodeIndexedPng builds the signature, header, palette, deflated image data and end
 * chunks in memory. SaveScreenshotPNG puts those bytes in a file through QSaveFile. Chunk frames
 * each part with its big-endian length and a CRC that PngCrc32 computes.
 */
#include "excreport/SivrelPng.h"
#include <QSaveFile>
#include <zlib.h>

namespace excreport {

namespace {

// The most compressed bytes one IDAT chunk holds: the deflate output buffer has this size, and a
// chunk is written each time it fills.
constexpr size_t IdatSize = 262143;

void Put32(QByteArray& out, uint32_t v)
{
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void Chunk(QByteArray& out, const char* type, const uint8_t* data, size_t length)
{
    Put32(out, uint32_t(length));
    // The CRC covers the four type bytes and the data but not the length, so the start is taken
    // after Put32 and spans length + 4 bytes.
    const qsizetype start = out.size();
    out.append(type, 4);
    if (length)
        out.append(reinterpret_cast<const char*>(data), qsizetype(length));
    Put32(out, PngCrc32(reinterpret_cast<const uint8_t*>(out.constData() + start), length + 4));
}

} // namespace

uint32_t PngCrc32(const uint8_t* data, size_t length, uint32_t crc)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The crc argument continues a running CRC; the inversion on entry and exit makes chained
    // calls equal one call over the joined bytes.
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray EncodeIndexedPng(int width, int height, const uint8_t* indices, qsizetype stride,
                            const std::array<uint32_t, 256>& palette)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(uint32_t(width) >> (24 - 8 * i));
        header[4 + i] = uint8_t(uint32_t(height) >> (24 - 8 * i));
    }
    // Bit depth 8 and colour type 3 (palette) as the PNG standard defines them; the compression,
    // filter and interlace bytes stay 0.
    header[8] = 8;
    header[9] = 3;
    Chunk(out, "IHDR", header, sizeof header);
    uint8_t colours[768];
    for (int i = 0; i < 256; ++i) {
        colours[i * 3] = uint8_t(palette[size_t(i)] >> 16);
        colours[i * 3 + 1] = uint8_t(palette[size_t(i)] >> 8);
        colours[i * 3 + 2] = uint8_t(palette[size_t(i)]);
    }
    Chunk(out, "PLTE", colours, sizeof colours);

    std::vector<uint8_t> buffer(IdatSize);
    z_stream z{};
    deflateInit(&z, 9);
    z.next_out = buffer.data();
    z.avail_out = uInt(IdatSize);
    // Pushes bytes into deflate; whenever the output buffer is full it becomes one IDAT chunk of
    // IdatSize bytes and the buffer starts over.
    const auto feed = [&](const uint8_t* data, size_t length) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(length);
        while (z.avail_in > 0) {
            deflate(&z, Z_NO_FLUSH);
            if (z.avail_out == 0) {
                Chunk(out, "IDAT", buffer.data(), IdatSize);
                z.next_out = buffer.data();
                z.avail_out = uInt(IdatSize);
            }
        }
    };
    const uint8_t filter = 0;
    // Each row is preceded by filter type 0 (none), so the stream holds height × (1 + width)
    // bytes: a 3×2 image feeds 8 bytes.
    for (int y = 0; y < height; ++y) {
        feed(&filter, 1);
        feed(indices + y * stride, size_t(width));
    }
    // Z_FINISH is repeated until the stream ends; each round that stops short of the end is
    // written out as a chunk.
    while (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        Chunk(out, "IDAT", buffer.data(), IdatSize - z.avail_out);
        z.next_out = buffer.data();
        z.avail_out = uInt(IdatSize);
    }
    if (z.avail_out < IdatSize)
        Chunk(out, "IDAT", buffer.data(), IdatSize - z.avail_out);
    deflateEnd(&z);
    Chunk(out, "IEND", nullptr, 0);
    return out;
}

QByteArray ScreenshotPng(const QImage& image)
{
    const QImage indexed = image.format() == QImage::Format_Indexed8
                               ? image
                               : image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    std::array<uint32_t, 256> palette{};
    const QList<QRgb> table = indexed.colorTable();
    // Alpha is dropped from each entry; a colour table shorter than 256 leaves the remaining
    // entries black.
    for (int i = 0; i < 256 && i < table.size(); ++i)
        palette[size_t(i)] = table[i] & 0xFFFFFFu;
    return EncodeIndexedPng(indexed.width(), indexed.height(), indexed.constBits(), indexed.bytesPerLine(), palette);
}

bool SaveScreenshotPNG(const QImage& image, const QString& fileName)
{
    if (fileName.isEmpty() || image.isNull())
        return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Flushed before the commit: Qt's commit puts the file in place even when the last buffered
    // write failed (a full disk), leaving a cut picture.
    const QByteArray png = ScreenshotPng(image);
    if (file.write(png) != png.size() || !file.flush())
        return false;
    // Any return before the commit leaves an existing file as it was, since QSaveFile writes to a
    // temporary file until commit.
    return file.commit();
}

} // namespace excreport

/*
 * Wraps the static icon pixels in a QIcon through an engine that builds its real QIcon only on
 * first use. Every drawing, sizing or adding call goes through Icon(), which fills m_icon once
 * from the span, then forwards the call to it. isNull answers without building, so a bare null
 * check reads no pixels.
 */
#include "app/ProgramIcon.h"

#include <QIconEngine>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPixmap>

namespace app {

namespace {

class TRawPixelIconEngine final : public QIconEngine {
public:
    explicit TRawPixelIconEngine(std::span<const TRawIconSize> sizes) : m_sizes(sizes) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().pixmap(size, mode, state);
    }
    // The scale goes to QIcon::pixmap as the device pixel ratio, so a high-density screen gets a
    // pixmap sized for it.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return Icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Icon().availableSizes(mode, state);
    }
    void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        Icon().addFile(fileName, size, mode, state);
    }
    // Before building, the icon counts as null only when no sizes were given.
    bool isNull() override { return m_made ? m_icon.isNull() : m_sizes.empty(); }
    QString key() const override { return QStringLiteral("QlyRawPixelIcon"); }
    // The copy views the same static pixels through its span, and carries the icon too if one was
    // already built.
    QIconEngine* clone() const override { return new TRawPixelIconEngine(*this); }

private:
    QIcon& Icon()
    {
        if (!m_made) {
            m_made = true;
            // Each size adds one pixmap. A 16-pixel size reads 16 × 16 values whose rows lie 64
            // bytes (16 × 4) apart.
            for (const TRawIconSize& size : m_sizes) {
                // The image reads the static pixels in place. The pixmap keeps the image's own
                // format (no conversion to premultiplied alpha, no scan for opaque pixels), which
                // is the one the window system's icon property is filled from: handing the icon
                // over then converts nothing.
                const QImage image(reinterpret_cast<const uchar*>(size.Pixels), size.Size, size.Size,
                                   size.Size * 4, QImage::Format_ARGB32);
                m_icon.addPixmap(QPixmap::fromImage(image, Qt::NoFormatConversion));
            }
        }
        return m_icon;
    }

    std::span<const TRawIconSize> m_sizes;
    bool m_made = false;
    QIcon m_icon;
};

} // namespace

QIcon RawPixelIcon(std::span<const TRawIconSize> sizes)
{
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new TRawPixelIconEngine(sizes));
}

} // namespace app

/*
 * Takes a picture of the primary screen for a report. It grabs the screen, paints each visible
 * password-style line edit of the application's top-level widgets in its base colour, then draws
 * the mouse cursor on top from the X server's XFixes cursor image. Without an X11 Qt application
 * or the XFixes extension the cursor image is null and the picture goes without a cursor.
 */
#include "excreport/SivrelScreen.h"
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
// Xlib's macros stay below every Qt header.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace excreport {

// The top-left is the cursor position minus its hotspot: a cursor at (500, 300) with hotspot (4,
// 2) is drawn from (496, 298).
QImage SivrelCursorImage(QPoint* topLeft)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    int event = 0, error = 0;
    if (!display || !XFixesQueryExtension(display, &event, &error))
        return QImage();
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (!cursor)
        return QImage();
    QImage image(int(cursor->width), int(cursor->height), QImage::Format_ARGB32_Premultiplied);
    // One premultiplied ARGB pixel in each (long) element.
    for (int y = 0; y < image.height(); ++y) {
        // The cursor's pixel buffer is indexed as width times row plus column; only the low 32
        // bits of each element hold the pixel.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = QRgb(cursor->pixels[y * image.width() + x] & 0xFFFFFFFFu);
    }
    if (topLeft)
        *topLeft = QPoint(cursor->x - cursor->xhot, cursor->y - cursor->yhot);
    // The pixels are already copied into the image's own buffer, so the X structure can be freed.
    XFree(cursor);
    return image;
}

QImage SivrelGrabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();
    QImage picture = screen->grabWindow(0).toImage();
    if (picture.isNull())
        return picture;
    // Our password fields are blanked in the picture: neither their dots nor their length travel
    // with a report.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        const QRect geometry = screen->geometry();
        // A picture 3840 pixels wide of a screen 1920 wide gives scale 2; a field at (100, 50)
        // from the screen's corner is painted at (200, 100).
        const double scale = geometry.width() > 0 ? double(picture.width()) / geometry.width() : 1.0;
        QPainter painter(&picture);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            QList<QLineEdit*> edits = top->findChildren<QLineEdit*>();
            // findChildren does not list the widget itself, so a top-level line edit is added
            // here.
            if (auto* edit = qobject_cast<QLineEdit*>(top))
                edits << edit;
            for (QLineEdit* edit : edits) {
                if (!edit->isVisible() || edit->echoMode() == QLineEdit::Normal)
                    continue;
                const QPoint at = edit->mapToGlobal(QPoint()) - geometry.topLeft();
                painter.fillRect(QRectF(at.x() * scale, at.y() * scale, edit->width() * scale, edit->height() * scale),
                                 edit->palette().color(QPalette::Base));
            }
        }
    }
    QPoint at;
    // The cursor is drawn after the blanking, so it stays visible over a blanked field.
    const QImage cursor = SivrelCursorImage(&at);
    if (!cursor.isNull()) {
        // Screen coordinates to picture pixels.
        const QRect geometry = screen->geometry();
        const double scale = geometry.width() > 0 ? double(picture.width()) / geometry.width() : 1.0;
        QPainter painter(&picture);
        painter.drawImage(QPointF((at.x() - geometry.x()) * scale, (at.y() - geometry.y()) * scale), cursor);
    }
    return picture;
}

} // namespace excreport

// The report's screen picture with the mouse pointer: XFixes on the xcb platform under Xvfb.
#include "DesktopSession.h"
#include "excreport/SivrelScreen.h"
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QSet>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

using namespace excreport;

// The test runs in two ways. Without QLY_XVFB_INNER it checks the fallbacks and starts this file's
// tests again under xvfb-run with the variable set. With the variable set it checks the pointer
// picture on xcb.
TEST(SivrelScreen, XcbUnderXvfbDrawsThePointerFromXFixes)
{
    if (!qEnvironmentVariableIsSet("QLY_XVFB_INNER")) {
        // Without X there is no pointer picture, and the screen picture is the plain grab.
        EXPECT_TRUE(SivrelCursorImage(nullptr).isNull());
        if (QGuiApplication::primaryScreen()) {
            EXPECT_EQ(SivrelGrabScreen().size(), QGuiApplication::primaryScreen()->grabWindow(0).size());
        }
        // This very test again, inside a virtual X server on the xcb platform.
        if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
            GTEST_SKIP() << "xvfb-run is not installed";
        }
        // The filter runs both tests of this file inside the virtual server. The last argument is
        // handed to Xvfb as the screen it serves.
        const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(desktoptest::desktopEnvironment("QLY_XVFB_INNER"),
                                                                   QStringLiteral("SivrelScreen.*"), 60000,
                                                                   QStringLiteral("640x480x24 -br"));
        // The inner run passes only if its output reports both tests passed.
        desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 2 tests");
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCursor::setPos(200, 150);
    // Lets the pointer move take effect before the pointer picture is read.
    QCoreApplication::processEvents();
    QPoint at;
    // at receives the picture's top-left corner on the screen, so the rectangle from it must
    // contain the pointer.
    const QImage cursor = SivrelCursorImage(&at);
    ASSERT_FALSE(cursor.isNull());
    const QRect area(at, cursor.size());
    EXPECT_TRUE(area.contains(200, 150)) << area.x() << "," << area.y();
    const QImage plain = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shot = SivrelGrabScreen().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), plain.size());
    // Counts the pixels where the report's grab differs from a plain grab, split by whether they
    // lie in the pointer's rectangle. The pointer must show there, and nothing may change anywhere
    // else.
    int inside = 0, outside = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != plain.pixel(x, y))
                ++(area.contains(x, y) ? inside : outside);
    EXPECT_GT(inside, 10) << "the pointer is drawn where it is";
    EXPECT_EQ(outside, 0);
    const QString shots = qEnvironmentVariable("QLY_EXC_SHOTS");
    // Optional: saves an enlarged crop of the pointer with a 40-pixel margin into the directory
    // named by the variable.
    if (!shots.isEmpty())
        shot.copy(area.adjusted(-40, -40, 40, 40)).scaled(area.size() * 6 + QSize(480, 480)).save(shots + QStringLiteral("/xvfb-pointer.png"));
}

TEST(SivrelScreen, PasswordFieldsAreBlankInThePicture)
{
    // Skipped when the application is no widgets application or has no screen.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !QGuiApplication::primaryScreen()) {
        GTEST_SKIP() << "needs the widgets";
    }
    QWidget window;
    window.setGeometry(40, 40, 300, 120);
    auto* secret = new QLineEdit(&window);
    secret->setEchoMode(QLineEdit::Password);
    secret->setText(QStringLiteral("geheim-geheim-geheim"));
    secret->setGeometry(10, 10, 280, 30);
    auto* open = new QLineEdit(&window);
    open->setText(QStringLiteral("Anna Muster"));
    open->setGeometry(10, 60, 280, 30);
    // Counts the distinct colours in a widget's rectangle on the screen. A count of 1 means the
    // field is one flat area.
    const auto colours = [](const QImage& image, const QWidget* w) {
        QSet<QRgb> set;
        const QRect r(w->mapToGlobal(QPoint()), w->size());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                set.insert(image.pixel(x, y));
        return set.size();
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The server shows the window once it has drawn it (on a busy machine a while after it is
    // exposed).
    QImage plain;
    // Grabs the screen repeatedly until both fields show more than two colours, meaning their
    // content has been drawn.
    const bool drawn = QTest::qWaitFor([&] {
        plain = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        return colours(plain, secret) > 2 && colours(plain, open) > 2;
    }, 60000);
    ASSERT_TRUE(drawn) << "the grab shows the field's dots";
    const QImage shot = SivrelGrabScreen().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), plain.size());
    // The report's grab paints the password field as one colour. The plain field must keep exactly
    // the colour count of the plain grab.
    EXPECT_EQ(colours(shot, secret), 1) << "the report's picture shows an empty field";
    EXPECT_EQ(colours(shot, open), colours(plain, open)) << "other fields stay as they are";
}

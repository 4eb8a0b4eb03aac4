// The first opening of "3. Inhalt" on a real X server with a window manager: the main window is
// the same native window before and after the web engine starts (same id, same place, still a
// plain raster window), the editor takes typed keys from the window system, shows a 1 MB
// newsletter with its picture and scrolls it with the wheel, and the program writes nothing to
// standard error on the way.
// FirstContent.UnderXvfb starts this program again under xvfb-run on the xcb platform, with its
// standard error apart from its output; FirstContentInner does the work with the whole window.
#include "DesktopSession.h"
#include "WindowDriver.h"
#include "htmleditor/ORVHTMLEditor.h"

#include <QImage>
#include <QOpenGLContext>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

constexpr const char* kInnerVar = "QLY_FIRST_CONTENT_INNER";

using desktoptest::saveScreen;

// The window's place on the screen as the X server has it (the top-left corner of its contents).
QPoint ServerPosition(WId id)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(qulonglong(id))});
    p.waitForFinished(5000);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const auto x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(out);
    const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(out);
    if (!x.hasMatch() || !y.hasMatch())
        return QPoint(-10000, -10000);
    return QPoint(x.captured(1).toInt(), y.captured(1).toInt());
}

// Whether a window manager has taken the screen (it names its check window on the root).
bool WindowManagerRuns()
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().contains("window id");
}

class FirstContentInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside FirstContent.UnderXvfb, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        flowtest::ForgetSettings();
        wm.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        wm.setStandardErrorFile(QProcess::nullDevice());
        wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(wm.waitForStarted(5000));
        ASSERT_TRUE(desktoptest::waitFor(WindowManagerRuns, 10000)) << "the window manager did not start";
    }
    void TearDown() override
    {
        if (wm.state() != QProcess::NotRunning) {
            wm.terminate();
            wm.waitForFinished(5000);
        }
    }
    qlytest::TempDir dir;
    QProcess wm;
};

TEST_F(FirstContentInner, TheWindowStaysOneAndPutAndTheEditorTakesKeys)
{
    flowtest::BoxAnswerer boxes;
    boxes.fallback = QMessageBox::No;
    auto f = flowtest::StartWindow(dir);
    f->move(140, 140);
    f->activateWindow();
    QTest::mouseClick(f->RadioButtonHtmlMail, Qt::LeftButton, {}, QPoint(6, f->RadioButtonHtmlMail->height() / 2));
    ASSERT_TRUE(f->RadioButtonHtmlMail->isChecked());
    desktoptest::runFor(500);
    const WId before = f->winId();
    const QPoint placed = ServerPosition(before);
    ASSERT_NE(placed, QPoint(-10000, -10000));
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr) << "an OpenGL context was made at start";
    ASSERT_FALSE(f->ORVHTMLEditor1->BrowserCreated());
    saveScreen("first-content-before.png");

    // "3. Inhalt" clicked with the pointer: the editor's view starts the web engine.
    const QPoint button = f->SpeedButtonContent->mapToGlobal(f->SpeedButtonContent->rect().center());
    ASSERT_TRUE(desktoptest::xdo({"mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1"}));
    TORVHTMLEditor* editor = f->ORVHTMLEditor1;
    ASSERT_TRUE(desktoptest::waitFor([&] { return editor->BrowserCreated() && editor->Browser->isVisible(); }, 30000));
    ASSERT_TRUE(desktoptest::waitFor([&] { return !editor->GetHTML().join(QString()).isEmpty(); }, 30000));
    desktoptest::runFor(500);

    EXPECT_EQ(f->winId(), before) << "the main window was made again";
    EXPECT_EQ(ServerPosition(f->winId()), placed) << "the main window moved";
    EXPECT_EQ(f->windowHandle()->surfaceType(), QSurface::RasterSurface);
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);

    // Keys from the window system reach the document.
    const QPoint inside = editor->Browser->mapToGlobal(QPoint(editor->Browser->width() / 2, 30));
    ASSERT_TRUE(desktoptest::xdo({"mousemove", QString::number(inside.x()), QString::number(inside.y()), "click", "1",
                                  "sleep", "0.3", "type", "--delay", "40", "Hallo Welt"}));
    EXPECT_TRUE(desktoptest::waitFor([&] { return editor->GetHTML().join(QString()).contains(QStringLiteral("Hallo Welt")); }, 10000))
        << editor->GetHTML().join(QString()).toStdString();
    saveScreen("first-content-after.png");

    // A 1 MB newsletter with a picture beside it: the picture is shown, the wheel scrolls.
    QImage logo(48, 32, QImage::Format_RGB32);
    logo.fill(Qt::darkGreen);
    ASSERT_TRUE(logo.save(dir.file("logo.png")));
    QString body = QStringLiteral("<html><body><h1>Neuigkeiten</h1><img id=\"logo\" src=\"logo.png\">");
    for (int i = 0; body.size() < 1024 * 1024; ++i)
        body += QStringLiteral("<p>Absatz %1: Liebe Leserinnen und Leser, hier stehen die Neuigkeiten der Woche.</p>").arg(i);
    body += QStringLiteral("</body></html>");
    qlytest::writeFileBytes(dir.file("newsletter.html"), body.toUtf8());
    editor->LoadFromFile(dir.file("newsletter.html"));
    const QString pictureWidth = QStringLiteral("(function () { var i = document.getElementById('logo');"
                                                " return i && i.complete ? i.naturalWidth : -1; })()");
    int width = -1;
    EXPECT_TRUE(desktoptest::waitFor([&] { return (width = editor->RunScript(pictureWidth).toInt()) >= 0; }, 20000));
    EXPECT_EQ(width, 48);
    const QPoint middle = editor->Browser->mapToGlobal(editor->Browser->rect().center());
    ASSERT_TRUE(desktoptest::xdo({"mousemove", QString::number(middle.x()), QString::number(middle.y()), "click",
                                  "--repeat", "10", "--delay", "30", "5"}));
    EXPECT_TRUE(desktoptest::waitFor([&] { return editor->RunScript(QStringLiteral("window.scrollY")).toDouble() > 200; }, 10000))
        << "scrolled to " << editor->RunScript(QStringLiteral("window.scrollY")).toDouble();
    saveScreen("first-content-newsletter.png");
    EXPECT_EQ(f->winId(), before);
}

TEST(FirstContent, UnderXvfb)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    const QStringList missing = desktoptest::missingTools({"openbox", "xwininfo", "xprop"});
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(desktoptest::desktopEnvironment(kInnerVar),
                                                               QStringLiteral("FirstContentInner.*"), 240000,
                                                               QStringLiteral("1280x800x24"), true);
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 1 test");
    EXPECT_TRUE(run.err.isEmpty()) << "written to standard error:\n" << run.err.toStdString();
}

} // namespace

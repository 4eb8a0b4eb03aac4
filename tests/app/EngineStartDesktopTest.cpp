// The web engine's start as the program meets it: run as root without the engine's sandbox
// variable (the program sets it itself), and with the engine's helper program missing (a German
// message, the program goes on). Each case runs in a fresh process of this program (the engine
// starts once per process) under xvfb-run, without the variable that TestMain sets for the
// other tests (QLY_ENGINE_AS_PROGRAM).
#include "DesktopSession.h"
#include "SessionWindow.h"
#include "app/ContentPage.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "htmleditor/WebEngineStart.h"
#include "platform/app/KnownError.h"

#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr const char* kEngineInner = "QLY_ENGINE_AS_PROGRAM";

QProcessEnvironment ProgramEnvironment()
{
    QProcessEnvironment env = desktoptest::desktopEnvironment(kEngineInner);
    // As the program is started from a menu: none of the engine's switches.
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    return env;
}

} // namespace

// Inner: the real window, a real click on "3. Inhalt", then typing into the HTML editor.
TEST(EngineStartInner, TheContentPageAsRoot)
{
    if (!qEnvironmentVariableIsSet(kEngineInner))
        GTEST_SKIP() << "the inner run";
    ASSERT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    qlytest::TempDir dir;
    sessiontest::Window window(dir.path());
    app::TMainForm& f = window.Start();
    const QPoint p = f.SpeedButtonContent->mapToGlobal(f.SpeedButtonContent->rect().center());
    ASSERT_TRUE(desktoptest::xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"}));
    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->Browser && editor->Browser->focusProxy(); }, 30000));
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    QWidget* view = editor->Browser->focusProxy();
    const QPoint q = view->mapToGlobal(QPoint(40, 20));
    ASSERT_TRUE(desktoptest::xdo({"mousemove", "--sync", QString::number(q.x()), QString::number(q.y()), "click", "1"}));
    ASSERT_TRUE(desktoptest::xdo({"type", "--delay", "30", "Hallo Welt"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.ContentPage().Html().contains(QStringLiteral("Hallo Welt")); }, 30000))
        << f.ContentPage().Html().toStdString();
    EXPECT_TRUE(window.errors.isEmpty()) << window.errors.join('\n').toStdString();
}

// Inner: the engine's helper program is not where the engine looks for it.
TEST(EngineStartInner, AMissingHelperIsSaidAndTheEngineStartsOnceItIsThere)
{
    if (!qEnvironmentVariableIsSet(kEngineInner))
        GTEST_SKIP() << "the inner run";
    qputenv("QTWEBENGINEPROCESS_PATH", QByteArray("/nonexistent/QtWebEngineProcess"));
    QString said;
    try {
        htmleditor::WebEngineModule();
    } catch (const platform::EKnownError& e) {
        said = e.Text();
    }
    EXPECT_TRUE(said.startsWith(QString::fromUtf8("Die HTML-Ansicht kann nicht gestartet werden. Das Programm QtWebEngineProcess "
                                                  "der Web-Engine wurde nicht gefunden.")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("/nonexistent/QtWebEngineProcess"))) << said.toStdString();
    // Put right, the next attempt starts the engine: the process went on.
    qunsetenv("QTWEBENGINEPROCESS_PATH");
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    htmleditor::TWebView* view = htmleditor::WebEngineModule().CreateEditorView(&parent, QString(), nullptr);
    bool loaded = false;
    view->OnLoadFinished = [&](bool ok) { loaded = ok; };
    view->SetHtml(QStringLiteral("<p>da</p>"), QUrl());
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded; }, 30000));
    view->OnLoadFinished = nullptr;
}

TEST(EngineStartDesktop, TheContentPageOpensAsRootWithoutTheSandboxVariable)
{
    if (qEnvironmentVariableIsSet(kEngineInner))
        GTEST_SKIP() << "the inner run";
    if (::geteuid() != 0)
        GTEST_SKIP() << "not run as root";
    if (const QStringList missing = desktoptest::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << missing.join(' ').toStdString() << " not installed";
    const desktoptest::XvfbRun run =
        desktoptest::runUnderXvfb(ProgramEnvironment(), QStringLiteral("EngineStartInner.TheContentPageAsRoot"), 240000,
                                  QStringLiteral("1280x1024x24"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 1 test");
}

TEST(EngineStartDesktop, AMissingHelperProgramIsSaidInGerman)
{
    if (qEnvironmentVariableIsSet(kEngineInner))
        GTEST_SKIP() << "the inner run";
    if (const QStringList missing = desktoptest::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << missing.join(' ').toStdString() << " not installed";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(
        ProgramEnvironment(), QStringLiteral("EngineStartInner.AMissingHelperIsSaidAndTheEngineStartsOnceItIsThere"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 1 test");
}

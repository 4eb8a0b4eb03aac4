// The program's outputs behind the report pipeline: log, duplicate test, dialog (answered at
// once), request section, clipboard and the CGI page.
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelHook.h"
#include "excreport/SivrelLogFile.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelModules.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelOutputs.h"
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <unistd.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace excreport;

namespace {

class Outputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before anything reports, so that every dialog the real outputs open during a report
        // answers itself instead of waiting for a user; TearDown unsets it again.
        qputenv("QLY_SIVREL_AUTOANSWER", "1");
        // Activation comes first because CurrentSivrelLogOptions throws EAssertionFailed without
        // it; a failed ASSERT here ends the test before any report.
        ASSERT_TRUE(SivrelActivate());
        SivrelInstallReportOutputs();
        options = CurrentSivrelLogOptions();
        // The log goes into the fixture's temporary folder, so each test starts without a log file
        // and the log vanishes with the fixture.
        options->SetOutputPath(dir.filePath(QStringLiteral("log")));
        SivrelListeners().Add(&listener);
    }
    void TearDown() override
    {
        // Only tests that called RelayThroughTestServer started the server; it is killed and
        // waited for so no mail server outlives its test.
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished();
        }
        SivrelListeners().Remove(&listener);
        // Teardown undoes SetUp: outputs reset, deactivation, then every hook removed, the same
        // order the pipeline fixture uses.
        SivrelSetReportOutputs(nullptr);
        SivrelDeactivate();
        SivrelUnhookAll();
        qunsetenv("QLY_SIVREL_AUTOANSWER");
    }
    // In these tests false means the report took the exception; the pipeline tests show true when
    // the exception is left to the program.
    static bool Report(const std::exception_ptr& error) { return ExceptionManager(&error, nullptr, 1); }
    // Starts the test SMTP server in a mode and sends the reports through it.
    void RelayThroughTestServer(const char* mode)
    {
        // Only stderr is forwarded: stdout stays readable here, because its first line carries the
        // port the server listens on.
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The script gets the folder for the mails it receives and its mode; this file uses
        // "accept" and "refuse-from".
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(QLY_TEST_DATA_DIR "/smtp_server.py"), received.path(), QString::fromLatin1(mode)});
        // A fatal failure here returns only from this helper, so each caller checks
        // HasFatalFailure before going on.
        ASSERT_TRUE(server.waitForReadyRead(20000));
        options->SetSendMode(smSmtpRelay);
        options->SetSmtpHost(QStringLiteral("127.0.0.1"));
        // The trimmed line is the port number; a line that is not a number gives 0.
        options->SetSmtpPort(uint16_t(server.readLine().trimmed().toUInt()));
    }
    // Reads the file anew on each call, so counts taken after a report see what that report wrote.
    QStringList LogEntries() const { return TLogFile(options->LogFileName()).Entries(); }

    QTemporaryDir dir;
    std::shared_ptr<TSivrelModuleOptionsEx> options;
    TSivrelListener listener;
    // Each mail is stored as a numbered .eml file, the first as 1.eml.
    QTemporaryDir received;  // the mails the test server took
    QProcess server;
};

// Throws and catches for real, so the exception has a raise point inside Raise; the log check for
// "Raise" and the duplicate test rely on that one throw site.
std::exception_ptr Raise(const char* message)
{
    try {
        throw std::runtime_error(message);
    } catch (...) {
        return std::current_exception();
    }
}

} // namespace

TEST_F(Outputs, ReportsAreLoggedAndDuplicatesSkipped)
{
    options->SetLogFlags(3);
    // Leading spaces and the trailing newline are given on purpose: the check below expects
    // "Clicked twice." directly under the dashes.
    qputenv("QLY_SIVREL_AUTOANSWER_REQUEST", "  Clicked twice.\n");
    EXPECT_FALSE(Report(Raise("Exception Log Check")));
    QStringList entries = LogEntries();
    ASSERT_EQ(entries.size(), 1);
    // Every entry begins with this header line, the same text outsidetest::Reports splits a log
    // on.
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("SivrelLog 4.6.7\r\n")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("  2.5 Message: Exception Log Check.\r\n")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("  2.4 Type   : std::runtime_error\r\n")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("\r\nRequest:\r\n") + QString(40, u'-') + QStringLiteral("\r\nClicked twice.")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("|Raise")) || entries[0].contains(QStringLiteral("Raise")));
    // The same error raised from the same place again: a duplicate, not logged.
    EXPECT_FALSE(Report(Raise("Exception Log Check")));
    EXPECT_EQ(LogEntries().size(), 1);
    // A different message is a new report.
    EXPECT_FALSE(Report(Raise("Exception log check")));
    EXPECT_EQ(LogEntries().size(), 2);
    qunsetenv("QLY_SIVREL_AUTOANSWER_REQUEST");
}

TEST_F(Outputs, VetoKeepsTheFileAndAFolderThatCannotHoldTheLogWarns)
{
    EXPECT_FALSE(Report(Raise("First")));
    const QString path = options->LogFileName();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // Clearing execute for this action leaves the log file byte for byte as before, as the
    // comparison below checks.
    listener.ActionNotify = [](const TSivrelExceptionRecord&, int action, bool& execute) {
        if (action == 2)
            execute = false;
    };
    EXPECT_FALSE(Report(Raise("Second")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    listener.ActionNotify = nullptr;

    // A plain file named "blocked" makes "blocked/sub" impossible to create as a folder, so
    // writing the log must fail.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    options->SetOutputPath(dir.filePath(QStringLiteral("blocked/sub")));
    // The failed log step's warning, as the listeners see it (later steps clear it again).
    TSivrelLogErrorCode code = eeNone;
    QString warning;
    // The warning is copied at action 3 because later steps clear LastWarning and LastWarningCode
    // again.
    listener.ActionErrorNotify = [&](const TSivrelExceptionRecord&, int action, bool&) {
        if (action == 3) {
            code = SivrelReport().LastWarningCode;
            warning = SivrelReport().LastWarning;
        }
    };
    EXPECT_FALSE(Report(Raise("Third")));
    listener.ActionErrorNotify = nullptr;
    EXPECT_EQ(code, eeLogError);
    EXPECT_TRUE(warning.startsWith(QStringLiteral("[Log] "))) << warning.toStdString();
}

TEST(SivrelOutputsCgi, PageIsEscapedAndMarkedAsAnError)
{
    const QByteArray page = "<html><head><title>Error.</title></head><body><p><small><font face=\"Lucida Console,Courier\">"
                            "a&nbsp;&lt;b&gt;&nbsp;&amp;&nbsp;&quot;c&quot;<br>x&nbsp;&nbsp;y</font></small></p></body></html>";
    // The page turns each space into &nbsp;, CRLF into <br>, and escapes <, >, & and quotes: "a
    // <b>" becomes "a&nbsp;&lt;b&gt;". Content-Length is the byte count of that page.
    EXPECT_EQ(CgiResponse(QStringLiteral("Error."), QStringLiteral("a <b> & \"c\"\r\nx  y")),
              "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: "
                  + QByteArray::number(page.size()) + "\r\nContent:\r\n\r\n" + page);
}

namespace {

// A stand-in for a desktop tool on PATH: writes its arguments, one a line, to <name>.args and
// ends with the given code.
void StubTool(const QString& folder, const QString& name, int exitCode)
{
    const QString path = folder + u'/' + name;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script appends each argument on its own line to <path>.args and copies any argument
    // ending in .png to <path>.png, so the picture can be read after the call.
    f.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1.args';"
                           " case \"$a\" in *.png) cp \"$a\" '%1.png';; esac; done\n"
                           "exit %2\n")
                .arg(path)
                .arg(exitCode)
                .toUtf8());
    f.close();
    // Owner read, write and execute are enough for a lookup through PATH to run the stub.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList ReadLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // The last line ends in a newline, so split leaves one empty element; dropping it gives
    // exactly the arguments, and an empty file gives an empty list.
    lines.removeLast();
    return lines;
}

} // namespace

TEST_F(Outputs, MailClientThroughXdgEmailAndTheMailtoFallback)
{
    QTemporaryDir bin;
    const QByteArray path = qgetenv("PATH");
    // The stub folder goes first on PATH so the stubs are found before any installed tool.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    options->SetSendMode(smMailClient);
    // Holds an empty entry between semicolons and spaces; the checks below show only the two real
    // addresses reach xdg-email, one argument each.
    options->SetEmailAddress(QStringLiteral("dev@example.org; ;ops@example.org"));
    options->SetEmailSubject(QStringLiteral("Fehler & Bericht"));
    options->SetEmailBody(QStringLiteral("Body text"));
    StubTool(bin.path(), QStringLiteral("xdg-email"), 0);
    StubTool(bin.path(), QStringLiteral("xdg-open"), 0);
    EXPECT_FALSE(Report(Raise("Mailed")));
    const QStringList args = ReadLines(bin.filePath(QStringLiteral("xdg-email.args")));
    // 9 arguments: five options, --attach with the log copy, and the two addresses.
    ASSERT_EQ(args.size(), 9) << args.join(u'|').toStdString();
    EXPECT_EQ(args.mid(0, 5), (QStringList{"--utf8", "--subject", "Fehler & Bericht", "--body", "Body text"}));
    EXPECT_EQ(args[5], QStringLiteral("--attach"));
    EXPECT_TRUE(args[6].endsWith(QStringLiteral("/test_excreport.slf"))) << args[6].toStdString();
    // The mail program hands the mail to the mail client, which reads the attachments while the
    // user writes: the log copy stays, in a folder of the user alone.
    EXPECT_TRUE(QFile::exists(args[6])) << "the log copy stays for the mail client";
    // 0x0077 masks every group and other permission bit, so 0 means only the owner can enter the
    // folder.
    EXPECT_EQ(QFileInfo(QFileInfo(args[6]).absolutePath()).permissions() & 0x0077, 0) << "a private folder";
    QDir(QFileInfo(args[6]).absolutePath()).removeRecursively();
    EXPECT_EQ(args.mid(7), (QStringList{"dev@example.org", "ops@example.org"}));
    // xdg-open is used only when xdg-email fails.
    EXPECT_FALSE(QFile::exists(bin.filePath(QStringLiteral("xdg-open.args"))));

    // The mail client fails: the mailto URL goes to xdg-open as one argument.
    QFile::remove(bin.filePath(QStringLiteral("xdg-email")));
    // The replacement stub ends with code 1, which sends the mail through the mailto fallback.
    StubTool(bin.path(), QStringLiteral("xdg-email"), 1);
    EXPECT_FALSE(Report(Raise("Mailed again")));
    const QStringList open = ReadLines(bin.filePath(QStringLiteral("xdg-open.args")));
    ASSERT_EQ(open.size(), 1) << open.join(u'|').toStdString();
    // Subject and body are percent-encoded ("Fehler & Bericht" becomes "Fehler%20%26%20Bericht",
    // CRLF %0D%0A), while the address list stays as given; the log text follows the body after
    // blank lines.
    EXPECT_TRUE(open[0].startsWith(QStringLiteral("mailto:dev@example.org; ;ops@example.org?Subject=Fehler%20%26%20Bericht&Body=Body%20text%0D%0A%0D%0A%0D%0ASivrelLog%204%2E6%2E7")))
        << open[0].left(200).toStdString();
    qputenv("PATH", path);
}

TEST_F(Outputs, ScreenshotTravelsWithTheMailOnlyWhenWanted)
{
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app) << "the tests run with a QApplication";
    QTemporaryDir bin;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    options->SetSendMode(smMailClient);
    options->SetEmailAddress(QStringLiteral("dev@example.org"));
    // With the log in the body no log file is attached, so without a screenshot there is no
    // --attach at all.
    options->SetLogInMailBody(true);
    StubTool(bin.path(), QStringLiteral("xdg-email"), 0);
    for (const bool attach : {false, true}) {
        // Removed each round, so the file holds only this round's call.
        QFile::remove(bin.filePath(QStringLiteral("xdg-email.args")));
        options->SetAttachScreenshot(attach);
        EXPECT_FALSE(Report(Raise(attach ? "With picture" : "Without picture")));
        const QStringList args = ReadLines(bin.filePath(QStringLiteral("xdg-email.args")));
        ASSERT_FALSE(args.isEmpty());
        const qsizetype at = args.indexOf(QStringLiteral("--attach"));
        if (!attach) {
            EXPECT_EQ(at, -1) << args.join(u'|').toStdString();
            continue;
        }
        ASSERT_GE(at, 0);
        EXPECT_TRUE(args[at + 1].endsWith(QStringLiteral("/Screenshot.png")));
        // The mail client reads it while the user writes the mail: it stays, in a private folder.
        EXPECT_TRUE(QFile::exists(args[at + 1])) << "it stays for the mail client";
        EXPECT_EQ(QFileInfo(QFileInfo(args[at + 1]).absolutePath()).permissions() & 0x0077, 0) << "a private folder";
        QDir(QFileInfo(args[at + 1]).absolutePath()).removeRecursively();
        // The stub's copy of the attached PNG.
        QImage picture(bin.filePath(QStringLiteral("xdg-email.png")));
        ASSERT_FALSE(picture.isNull());
        // The picture covers the whole primary screen and is stored with 8-bit indexed colours.
        EXPECT_EQ(picture.size(), QGuiApplication::primaryScreen()->size());
        EXPECT_EQ(picture.format(), QImage::Format_Indexed8);
    }
    qputenv("PATH", path);
}

TEST_F(Outputs, SmtpRelayWithItsProgressWindow)
{
    RelayThroughTestServer("accept");
    if (HasFatalFailure())
        return;
    options->SetEmailAddress(QStringLiteral("dev@example.org"));
    options->SetShowSmtpProgress(true);
    EXPECT_FALSE(Report(Raise("Relayed")));
    // The first mail the server received.
    QFile mail(received.filePath(QStringLiteral("1.eml")));
    ASSERT_TRUE(mail.open(QIODevice::ReadOnly));
    const QByteArray eml = mail.readAll();
    EXPECT_TRUE(eml.contains("Content-Type: application/octet-stream;\r\n        name=\"test_excreport.slf\"\r\n"));
    // The subject is not set here, so it comes from the options' default.
    EXPECT_TRUE(eml.contains("Subject: Test program\r\n"));
}

TEST_F(Outputs, SmtpWarningsShowInABoxWhileTheProgressWindowIsOpen)
{
    RelayThroughTestServer("refuse-from");
    if (HasFatalFailure())
        return;
    options->SetEmailAddress(QStringLiteral("first@example.org;second@example.org"));
    // The boxes reach stderr under the automatic answers.
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // Points file descriptor 2 at the temporary file for one report and returns the captured text
    // from the first box on.
    const auto boxes = [&](bool progressWindow) {
        options->SetShowSmtpProgress(progressWindow);
        // Flushing before and after the switch keeps earlier output out of the file and this
        // report's output in it.
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(captured.handle(), STDERR_FILENO);
        ::ftruncate(captured.handle(), 0);
        ::lseek(captured.handle(), 0, SEEK_SET);
        Report(Raise(progressWindow ? "With window" : "Without window"));
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        QFile in(captured.fileName());
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(in.readAll());
        // When no box was written indexOf gives -1, clamped to 0, so the whole text is returned
        // and the checks below still see the warnings.
        return text.mid(std::max<qsizetype>(text.indexOf(QStringLiteral("[box] Error.|")), 0));
    };
    // Every recipient is refused: one box each, with the session log (it spans lines).
    const QString shown = boxes(true);
    // Two recipients, each refused: one box each.
    EXPECT_EQ(shown.count(QStringLiteral("[box] Error.|")), 2) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("[box] Error.|[SMTP] Connected to 127.0.0.1 port"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("550 sender refused")));
    const QString quiet = boxes(false);
    EXPECT_TRUE(quiet.contains(QStringLiteral("550 sender refused"))) << "the warnings are still recorded";
    // Without the progress window the warnings still reach stderr, but no box is shown.
    EXPECT_FALSE(quiet.contains(QStringLiteral("[box] Error.|"))) << "no window, no box";
}

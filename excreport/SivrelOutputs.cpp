#include "excreport/SivrelOutputs.h"
#include "excreport/SivrelScreen.h"
#include "excreport/SivrelDialog.h"
#include "excreport/SivrelGui.h"
#include "excreport/SivrelListeners.h"
#include "excreport/SivrelLook.h"
#include "excreport/SivrelLogFile.h"
#include "excreport/SivrelMailText.h"
#include "excreport/SivrelModules.h"
#include "excreport/SivrelExcept.h"
#include "excreport/SivrelPng.h"
#include "excreport/SivrelSignals.h"
#include "excreport/SivrelSmtp.h"
#include "excreport/SivrelSmtpDialog.h"
#include "excreport/SivrelSupport.h"
#include "excreport/SivrelValues.h"
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSslSocket>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace excreport {

namespace {

bool AutoAnswer()
{
    return qEnvironmentVariableIsSet("QLY_SIVREL_AUTOANSWER");
}

void WriteStderr(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Writes the text whole to stderr; true when it went there and stderr keeps what it is given:
// a file, a pipe or socket (a reader, the system's journal), a terminal. /dev/null and other
// devices take the bytes and keep nothing, and a closed or read-only stderr takes none.
bool KeptOnStderr(const QByteArray& text)
{
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stderr) == size_t(text.size())
                         && std::fflush(stderr) == 0;
    struct stat st {};
    if (!written || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(STDERR_FILENO) == 1;
}

const TSivrelModuleOptions& Options()
{
    return SivrelReport().WorkingOptions;
}

QString HtmlEscaped(const QString& text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

} // namespace

bool IsCgiProgram()
{
    return !qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && qEnvironmentVariableIsSet("REQUEST_METHOD");
}

QByteArray CgiResponse(const QString& caption, const QString& text, bool statusLine)
{
    const QByteArray page = (QStringLiteral("<html><head><title>") + caption + QStringLiteral("</title></head><body>")
                             + QStringLiteral("<p><small><font face=\"Lucida Console,Courier\">")
                             + TextToHtml(HtmlEscaped(text)) + QStringLiteral("</font></small></p></body></html>"))
                                .toUtf8();
    return QByteArray(statusLine ? "Status: 500 Internal Server Error\r\n" : "") + "Content-Type: text/html\r\nContent-Length: "
           + QByteArray::number(page.size()) + "\r\nContent:\r\n\r\n" + page;
}

void TSivrelOutputs::ShowCustomMessage(const QString& caption, const QString& message)
{
    SivrelMessageBox(caption, message);
}

QString TSivrelOutputs::BuildTexts(std::exception_ptr exception, uintptr_t address, const TExceptNotifyParams& params)
{
    TSivrelReportState& r = SivrelReport();
    TSivrelValueSources sources;
    sources.Exception = exception;
    sources.Address = address;
    sources.ExceptionTime = std::time(nullptr);
    sources.FocusClass = params.FocusClass;
    sources.FocusText = params.FocusText;
    if (!IsConsole()) {
        SivrelRunOnGuiThread([&] {
            if (QWidget* w = QApplication::activeWindow()) {
                sources.FormClass = QString::fromLatin1(w->metaObject()->className());
                sources.FormText = w->windowTitle();
            }
        });
    }
    TSivrelReportInput input;
    input.Items = GatherReportValues(sources);
    input.HideActiveControls = IsConsole();
    if (r.CallStack)
        for (int i = 0; i < r.CallStack->Count(); ++i)
            input.CallStack.push_back(r.CallStack->Items(i));
    if (TSivrelModulesList* modules = SivrelModules())
        for (int i = 0; i < modules->Count(); ++i)
            input.Modules.push_back(modules->Items(i));
    input.ExceptionAddress = address;
    input.StackPointer = params.Registers ? uintptr_t((*params.Registers)[5]) : params.StackStart;
    input.Registers = params.Registers;
    input.StackWords = params.StackWords;
    m_texts = TSivrelReportTexts();
    m_requestAppended = false;
    return BuildStackReport(input, Options(), m_texts);
}

bool TSivrelOutputs::IsDuplicate()
{
    // A fault inside the test leaves the report new.
    bool duplicate = false;
    SivrelRunStep("704", [&] { duplicate = IsDuplicateReport(Options(), m_texts); });
    return duplicate;
}

void TSivrelOutputs::CaptureScreen()
{
    m_screen = QImage();
    // The picture only travels with a mail.
    if (Options().SendMode() == smNone || !Options().AttachScreenshot() || IsConsole())
        return;
    SivrelRunOnGuiThread([this] {
        // A fault inside the grab (an X request) costs the picture only.
        SivrelRunStep("706", [this] { m_screen = SivrelGrabScreen(); });
    });
}

void TSivrelOutputs::ReleaseScreen()
{
    m_screen = QImage();
}

QString TSivrelOutputs::MessageText()
{
    m_texts.MessageText = DialogBlanked(ExceptionMessageText(SivrelReport().Exception));
    return m_texts.MessageText;
}

bool TSivrelOutputs::IsConsole()
{
    return !qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

bool TSivrelOutputs::IsWebApplication()
{
    return IsCgiProgram();
}

void TSivrelOutputs::ShowReportDialog()
{
    TSivrelReportState& r = SivrelReport();
    // A crashed or frozen GUI thread: the helper process shows the dialog (tests included). So
    // also for another thread's report while the GUI thread is held in a fatal signal's handler.
    QCoreApplication* app = QCoreApplication::instance();
    const bool held = (r.Params.GuiThreadHeld || SivrelThreadHeld(SivrelMainThreadId())) && app
                      && QThread::currentThread() != app->thread();
    if (AutoAnswer() && !held) {
        const QByteArray line = SivrelDialogLine("[dialog]", m_texts);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        if (!SivrelAutoAnswerShowsDialog())
            return;
    }
    TSivrelDialogData data;
    data.Texts = &m_texts;
    data.Options = &Options();
    if (r.CallStack)
        for (int i = 0; i < r.CallStack->Count(); ++i)
            data.CallStack.push_back(r.CallStack->Items(i));
    if (TSivrelModulesList* modules = SivrelModules())
        for (int i = 0; i < modules->Count(); ++i)
            data.Modules.push_back(modules->Items(i));
    data.Duplicate = r.Duplicate;
    data.ReportsThisRun = r.ReportsThisRun;
    data.SendSwitch = r.SendSwitch;
    data.ScreenshotSwitch = r.ScreenshotSwitch;
    const TSivrelGuiRun shown = SivrelRunOnGuiThread([&] {
        QApplication::beep();
        QWidget* before = QApplication::activeWindow();
        TSivrelReportDialog dialog(data);
        const TSivrelWindowOpen open;
        if (AutoAnswer())
            SivrelExecAnswered(dialog);
        else
            dialog.exec();
        if (before)
            before->activateWindow();
    });
    if (shown == TSivrelGuiRun::Held || shown == TSivrelGuiRun::Busy || shown == TSivrelGuiRun::Lost) {
        // The GUI thread crashed, froze, or waits for the faulting thread itself (a join): a
        // helper process shows the dialog.
        const int answer = SivrelRunInHelper("dialog", PackDialogData(data));
        if (answer < 0) {
            // No window can be shown at all (no display, or the application object not made
            // yet): the report goes where the program's own messages go.
            const QByteArray text = (m_texts.IntroText + m_texts.ReportText).toUtf8() + '\n';
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            std::fflush(stderr);
        }
        if (!ReadDialogAnswer(answer, data))
            throw ESivrelError(QStringLiteral("Cannot show the DialogBox window."));
    }
    r.SendSwitch = data.SendSwitch;
    r.ScreenshotSwitch = data.ScreenshotSwitch;
    r.CopySwitch = data.CopySwitch;
    r.TerminateRequested = data.TerminateChosen;
}

void TSivrelOutputs::ShowConsoleReport()
{
    const QByteArray out = (m_texts.IntroText + m_texts.ReportText).toUtf8() + '\n';
    // Without an application object (before it is made, or after it is gone) a window program's
    // report goes where such a program's messages go: the standard error output.
    FILE* stream = QCoreApplication::instance() ? stdout : stderr;
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stream) != size_t(out.size()) || std::fflush(stream) != 0)
        throw ESivrelError(QStringLiteral("Cannot write the report to the standard output."));
}

void TSivrelOutputs::ShowWebReport(bool whole)
{
    const QByteArray out = CgiResponse(Options().GetText(2), m_texts.IntroText + (whole ? m_texts.ReportText : m_texts.MessageText),
                                       IsCgiProgram());
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()) || std::fflush(stdout) != 0)
        throw ESivrelError(QStringLiteral("CGI: Cannot write in the ouput file."));
}

void TSivrelOutputs::ShowRequestDialog()
{
    const TSivrelReportState& r = SivrelReport();
    if (!(Options().LogFlags() & 2) || IsConsole() || r.Duplicate || (Options().SendMode() == smNone && !Options().SaveLog()))
        return;
    if (AutoAnswer()) {
        m_texts.RequestText = NormalizeRequestText(qEnvironmentVariable("QLY_SIVREL_AUTOANSWER_REQUEST"));
        return;
    }
    SivrelRunOnGuiThread([this] {
        TSivrelRequestDialog dialog(Options());
        const TSivrelWindowOpen open;
        dialog.exec();
        m_texts.RequestText = dialog.RequestText();
    });
}

void TSivrelOutputs::SaveScreenshot()
{
    DeleteScreenshot();
    if (!SivrelReport().ScreenshotSwitch || !Options().AttachScreenshot() || m_screen.isNull())
        return;
    QByteArray folder = QFile::encodeName(TempFolder() + QStringLiteral("/sivrel-XXXXXX"));
    if (!mkdtemp(folder.data()))
        return;
    m_screenshotFolder = QFile::decodeName(folder);
    m_screenshotFile = m_screenshotFolder + QStringLiteral("/Screenshot.png");
    bool saved = false;
    SivrelRunStep("14", [&] { saved = SaveScreenshotPNG(m_screen, m_screenshotFile); });
    if (!saved)
        m_screenshotFile.clear();
}

void TSivrelOutputs::DeleteScreenshot()
{
    if (!m_screenshotFolder.isEmpty() && !m_attachmentsHandedOver)
        QDir(m_screenshotFolder).removeRecursively();
    m_screenshotFolder.clear();
    m_screenshotFile.clear();
}

void TSivrelOutputs::WriteLog()
{
    m_texts.KeptNote.clear();
    TSivrelLogPlace place;
    if (!SivrelRunStep("15", [&] { place = WriteReportToLog(Options(), m_texts, SivrelReport().Duplicate, m_requestAppended); })) {
        place = TSivrelLogPlace();
        place.Failure = QStringLiteral("A fatal signal inside the log step.");
    }
    m_logPlace = place;
    const QString log = Options().LogFileName();
    if (place.Where == TSivrelLogPlace::StandIn)
        m_texts.KeptNote = QStringLiteral("Das Fehlerprotokoll \"%1\" konnte nicht geschrieben werden. Der Bericht wurde in \"%2\" "
                                          "gespeichert.").arg(log, place.File);
    if (place.Where != TSivrelLogPlace::Nowhere)
        return;
    KeepOnStderr();
    throw ESivrelError(place.Failure + (m_texts.KeptNote.contains(QStringLiteral("stderr"))
                                            ? QStringLiteral(" The report was written to the standard error output.")
                                            : QStringLiteral(" The report could not be kept.")));
}

void TSivrelOutputs::KeepOnStderr()
{
    // The report is kept where the program's messages go; the dialog says so.
    const QByteArray text = (m_texts.IntroText + m_texts.ReportText).toUtf8() + '\n';
    const bool kept = KeptOnStderr(text);
    const QString log = Options().LogFileName();
    m_texts.KeptNote = kept ? QStringLiteral("Der Bericht konnte in keiner Datei gespeichert werden (Fehlerprotokoll \"%1\"). "
                                                "Er wurde vollständig in die Fehlerausgabe (stderr) des Programms geschrieben.")
                                     .arg(log)
                               : QStringLiteral("Der Bericht konnte nirgends gespeichert werden (Fehlerprotokoll \"%1\").").arg(log);
}

void TSivrelOutputs::CompleteLog()
{
    const QString before = m_texts.ReportText;
    bool kept = true;
    const bool ran = SivrelRunStep("1510", [&] {
        kept = CompleteReportInLog(Options(), m_texts, SivrelReport().Duplicate, m_requestAppended, m_logPlace);
    });
    if (ran && kept)
        return;
    if (!ran)
        m_logPlace.Failure = QStringLiteral("A fatal signal inside the step that adds the request to the log.");
    // The words of the request are in no file: the whole report with them goes where the
    // program's messages go.
    if (m_texts.ReportText != before) {
        const QByteArray text = (m_texts.IntroText + m_texts.ReportText).toUtf8() + '\n';
        throw ESivrelError(m_logPlace.Failure + (KeptOnStderr(text)
                                                     ? QStringLiteral(" The report with the request was written to the standard error output.")
                                                     : QStringLiteral(" The report with the request could not be kept.")));
    }
    if (!ran)
        throw ESivrelError(m_logPlace.Failure);
}

void TSivrelOutputs::AppendRequestSection()
{
    if (m_requestAppended)
        return;
    excreport::AppendRequestSection(m_texts, Options(), SivrelReport().Duplicate);
    m_requestAppended = true;
}

void TSivrelOutputs::CopyToClipboard()
{
    const QString text = m_texts.ReportText;
    // The copy is wanted after the program has ended too (a crash ends it right after the
    // report): a keeper process offers it. Without one, the program offers it while it runs.
    bool kept = false;
    if (!SivrelRunStep("1520", [&] { kept = SivrelKeepOnClipboard(text); }))
        throw ESivrelError(QStringLiteral("A fatal signal inside the clipboard copy."));
    if (kept)
        return;
    if (SivrelRunOnGuiThread([text] { QGuiApplication::clipboard()->setText(text); }) != TSivrelGuiRun::Done)
        throw ESivrelError(QStringLiteral("Cannot copy the report to the clipboard."));
}

void TSivrelOutputs::SendReport()
{
    const TSivrelModuleOptions& o = Options();
    const bool smtp = o.SendMode() == smSmtpRelay || o.SendMode() == smSmtpDirect;
    // The progress window, for a program with windows; it closes however the send ends.
    QPointer<TSivrelSmtpProgressDialog> dialog;
    if (smtp && o.ShowSmtpProgress() && !IsConsole())
        SivrelRunOnGuiThread([&] {
            dialog = new TSivrelSmtpProgressDialog(o);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
        });
    QString logFolder;
    m_attachmentsHandedOver = false;
    const auto cleanUp = qScopeGuard([&] {
        PostSmtpProgressClose(dialog);
        if (!logFolder.isEmpty() && !m_attachmentsHandedOver)
            QDir(logFolder).removeRecursively();
    });
    bool sent = false;
    // A fatal signal inside the send skips the send only.
    if (!SivrelRunStep("16", [&] { sent = Send(dialog, logFolder); }))
        throw ESivrelError(QStringLiteral("A fatal signal inside the mail step; the report was not sent."));
    if (!sent)
        throw ESivrelError(smtp ? QStringLiteral("The report was not sent.") : QStringLiteral("The mail program could not be started."));
}

bool TSivrelOutputs::Send(const QPointer<TSivrelSmtpProgressDialog>& dialog, QString& logFolder)
{
    const TSivrelModuleOptions& o = Options();
    QStringList attachments;
    QString body = o.EmailBody();
    if (o.LogInMailBody()) {
        body += QStringLiteral("\r\n\r\n\r\n") + m_texts.MailText;
    } else {
        QByteArray folder = QFile::encodeName(TempFolder() + QStringLiteral("/sivrel-XXXXXX"));
        if (mkdtemp(folder.data())) {
            logFolder = QFile::decodeName(folder);
            const QString path = logFolder + u'/' + QFileInfo(o.LogFileName()).fileName();
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                QString text = m_texts.MailText;
                if (!text.endsWith(QStringLiteral("\r\n")))
                    text += QStringLiteral("\r\n");
                file.write(text.toUtf8());
                attachments << path;
            }
        }
    }
    if (!m_screenshotFile.isEmpty())
        attachments << m_screenshotFile;
    if (o.SendMode() == smSmtpRelay || o.SendMode() == smSmtpDirect) {
        const auto text = [&o](int i) { return o.GetText(i); };
        TSivrelSmtpProgress progress;
        if (dialog) {
            progress.Text = [dialog](const QString& t) { PostSmtpProgressText(dialog, t); };
            progress.Percent = [dialog](int p) { PostSmtpProgressPercent(dialog, p); };
            progress.Warning = [](const QString& message) {
                if (AutoAnswer()) {
                    WriteStderr(QStringLiteral("[box] Error.|") + message);
                    return;
                }
                SivrelRunOnGuiThread([&message] {
                    // The session log holds the server's replies: text, never markup.
                    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error."), message, QMessageBox::Ok);
                    box.setTextFormat(Qt::PlainText);
                    box.setWindowFlag(Qt::WindowStaysOnTopHint);
                    box.setProperty("sivrelReporterWindow", true);
                    SivrelTakeOnlyFreshKeys(&box);
                    const TSivrelWindowOpen open;
                    box.exec();
                });
            };
        }
        return SendBySMTPToRecipients(o.SendMode() == smSmtpDirect, o.SmtpFrom(), o.SmtpHost(), attachments, body,
                                      o.EmailSubject(), o.EmailAddress(), o.SmtpUser(), o.SmtpPassword(), o.SmtpPort(),
                                      text, progress);
    }
    QStringList recipients;
    for (const QString& a : SplitAddresses(o.EmailAddress()))
        if (!a.isEmpty())
            recipients << a;
    // The mail program gets a few seconds; one that stays (it opened its window, or started the
    // mail client that was not running) goes on by itself.
    const QString email = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (email.isEmpty()) {
        InternalWarning(eeEmailMAPIError, QStringLiteral("Cannot open the MAPI dll."));
    } else {
        QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"), o.EmailSubject(), QStringLiteral("--body"), body};
        for (const QString& a : attachments)
            args << QStringLiteral("--attach") << a;
        args << recipients;
        const int code = SivrelRunProgram(email, args, SivrelMailProgramWaitMs);
        // The mail program (or the mail client it handed the mail to) reads the attachments
        // while the user writes: they stay in their private temporary folder.
        m_attachmentsHandedOver = code == 0 || code == SivrelProgramGoesOn;
        if (m_attachmentsHandedOver)
            return true;
        InternalWarning(eeEmailMAPIError, QStringLiteral("Cannot send the MAPI message."));
    }
    const QString url = MailtoUrl(o.EmailAddress(), o.EmailSubject(), o.EmailBody(), m_texts.ReportText);
    const QString open = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (open.isEmpty())
        return false;
    const int code = SivrelRunProgram(open, {url}, SivrelMailProgramWaitMs);
    return code == 0 || code == SivrelProgramGoesOn;
}

int SivrelRunProgram(const QString& program, const QStringList& args, int waitMs)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: it outlives this process without a terminal's signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return -1;
    const int64_t until = SivrelMonotonicMs() + waitMs;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (SivrelMonotonicMs() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // It goes on: a thread of its own collects it when it ends.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return SivrelProgramGoesOn;
}

void SivrelInstallReportOutputs()
{
    static TSivrelOutputs& outputs = *new TSivrelOutputs;
    SivrelSetReportOutputs(&outputs);
    static std::once_flag merged;
    std::call_once(merged, [] {
        // The TLS library is loaded here, on the thread that makes the application, when reports
        // go by SMTP: loading it the first time from the report thread, while the window thread
        // runs its events meanwhile, moves its plugin loader between the threads' event queues,
        // which the window thread's event processing could meet half done.
        try {
            const auto options = CurrentSivrelLogOptions();
            if (options->Active() && (options->SendMode() == smSmtpRelay || options->SendMode() == smSmtpDirect))
                QSslSocket::supportsSsl();
        } catch (...) {
        }
        // Other runs may hold the log's folder for a while: the start does not wait for it.
        std::thread([] {
            try {
                const auto options = CurrentSivrelLogOptions();
                if (options->Active() && options->SaveLog())
                    MergeGoneStandIns(options->LogFileName(), options->MaxLogReports());
            } catch (...) {
            }
        }).detach();
    });
}

} // namespace excreport

#pragma once
// The report's outputs as the program uses them: texts, duplicate test, dialog or console, request
// dialog, screenshot, log, clipboard and mail.
#include "excreport/SivrelLogFile.h"
#include "excreport/SivrelReport.h"
#include "excreport/SivrelReportText.h"
#include <QImage>
#include <QPointer>

namespace excreport {

class TSivrelSmtpProgressDialog;

class TSivrelOutputs : public TSivrelReportOutputs {
public:
    void ShowCustomMessage(const QString& caption, const QString& message) override;
    QString BuildTexts(std::exception_ptr exception, uintptr_t address, const TExceptNotifyParams& params) override;
    bool IsDuplicate() override;
    void CaptureScreen() override;
    void ReleaseScreen() override;
    QString MessageText() override;
    bool IsConsole() override;
    bool IsWebApplication() override;
    void ShowReportDialog() override;
    void ShowConsoleReport() override;
    void ShowWebReport(bool whole) override;
    void ShowRequestDialog() override;
    void SaveScreenshot() override;
    void DeleteScreenshot() override;
    void WriteLog() override;
    void CompleteLog() override;
    void AppendRequestSection() override;
    void CopyToClipboard() override;
    void SendReport() override;

    TSivrelReportTexts& Texts() { return m_texts; }

private:
    // No file took the report: it goes whole to stderr, and the dialog's note says so (or that it
    // could not be kept at all).
    void KeepOnStderr();
    // The mail itself (the step that runs under the guard); true when it went.
    bool Send(const QPointer<TSivrelSmtpProgressDialog>& dialog, QString& logFolder);

    TSivrelReportTexts m_texts;
    TSivrelLogPlace m_logPlace;
    bool m_requestAppended = false;
    QImage m_screen;
    QString m_screenshotFolder;
    // The mail program took the attachments: their files stay for it.
    bool m_attachmentsHandedOver = false;
    QString m_screenshotFile;
};

// The program's outputs (made on first use, never freed), installed for the pipeline. At the
// first call, the stand-ins of runs that are gone join the log, in a thread of its own.
void SivrelInstallReportOutputs();

// How long the mail program may take before the report goes on without waiting for it.
constexpr int SivrelMailProgramWaitMs = 5000;
// SivrelRunProgram's answer for a program that still runs after the wait.
constexpr int SivrelProgramGoesOn = 1000;
// Starts the program (stdin from /dev/null, in a session of its own, without this process's
// descriptors above 2) and waits at most waitMs for it: its exit code, -1 when it could not be
// started or did not exit by itself, or SivrelProgramGoesOn when it still runs (it is collected
// when it ends).
int SivrelRunProgram(const QString& program, const QStringList& args, int waitMs);

// The web page of a CGI program: the status (a CGI program's only), type, length and "Content:"
// header lines, then the page with the text escaped and turned into HTML.
QByteArray CgiResponse(const QString& caption, const QString& text, bool statusLine = true);
// A CGI program: no GUI application, and REQUEST_METHOD is set.
bool IsCgiProgram();

} // namespace excreport

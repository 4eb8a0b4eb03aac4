#pragma once
// Failures the program knows: the database full, read-only, damaged or held by another program, a
// file missing, unreadable or not a regular file, a peer that refuses or stays silent. They are no
// fault of the program: the user is told once, in German, what happened and what was kept, at
// the action that met it, and the window goes on. Only what the program does not know reaches the
// application's exception handler (and with it the exception reporter).
//
// Every exception that leaves an event handler is caught where the event entered: by
// Application::notify for the program's windows, and by the component's own guard (EventGuard.h)
// for the grid family and the controls, whatever application hosts them. Both ask one question,
// KnownErrorText: known failures are shown by ShowKnownError, everything else goes to
// HandleException. Work that runs outside an event handler's reach (a callback of a library, a
// loop that must go on after one failed item) uses RunGuarded at its entry.
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

class QWidget;

namespace platform {

// The one root of the failures the program knows, raised with its German text. The detail is the
// system's or the library's own text for the expert ("No space left on device"); it follows the
// message in brackets.
//
// Every exception the program raises for a condition it knows derives from this class: the
// database's (db::EDatabaseError), the settings file's, a file's (core::OpenUserFile), a foreign
// source's (dataaccess::EForeignDbError), an Outlook file's, a workbook's (xls::EXLSError), a
// stored component stream's (tk::EFilerError), a picture's, a peer's (ESmtpError), a mailing's
// refusal (EMailingError), a delimited file's unclosed quote or cut record (core::EUnclosedQuote,
// core::ECutRecord), a grid's damaged cell form (grid::EDamagedData), the file list's
// (EVantryError), the printer's (core::EPrinter), and the web engine's start (raised as
// EKnownError itself). A boundary asks one question, KnownErrorText. A class that also raises
// faults of the program (a database error of a wrong statement, a class registered twice) answers
// IsKnown() false for those: they go to the exception reporter.
class EKnownError : public std::runtime_error {
public:
    explicit EKnownError(const QString& message, const QString& detail = {});
    ~EKnownError() override;
    QString message() const { return m_message; }
    QString detail() const { return m_detail; }
    // The message, then the detail in brackets on a line of its own.
    QString Text() const;
    // Whether this is a failure of the machine, a file or a peer (told to the user) rather than
    // a fault of the program (reported).
    virtual bool IsKnown() const { return true; }
    // What the user is told. `action` is the lead sentence for failures that name no action of
    // their own (a database error: "Die Änderung wurde nicht gespeichert."); the default is
    // "Die Aktion konnte nicht ausgeführt werden.".
    virtual QString KnownText(const QString& action = {}) const;

protected:
    // For classes that keep the text of their library as what() (logs and tests read it).
    EKnownError(const QString& message, const QString& detail, const QString& what);

private:
    QString m_message;
    QString m_detail;
};

// The lead sentence of a known failure whose action names none: "Die Aktion konnte nicht
// ausgeführt werden."
QString DefaultActionText();

// The text the user is shown for a failure the program knows (an EKnownError whose IsKnown()
// holds: its KnownText(action)); empty for any other exception, which is a fault of the program.
// `action` replaces the lead sentence of failures that name no action ("Die Änderung wurde nicht
// gespeichert.").
QString KnownErrorText(std::exception_ptr error, const QString& action = {});

// In an exception handler: raises the exception being handled again; a failure the program
// knows becomes an EKnownError whose text is KnownErrorText(error, action), so the boundary that
// tells it names what was not done. Anything else is raised as it is.
[[noreturn]] void RethrowWithAction(const QString& action);

// Shows the text of a known failure in a warning box named "KnownError", captioned with the
// application title. One at a time: while such a box (or the busy question) is open, another
// failure is not stacked on it but logged (category qly.error). From another thread the box is
// shown by the main thread, and the call returns at once.
void ShowKnownError(const QString& text);
// A box of ShowKnownError is open.
bool KnownErrorOpen();

// The boundary for work outside an event handler: runs `work`; a known failure is shown (with
// `action` as its lead sentence for database errors), any other exception is handed to the
// application's exception handler. Returns true when the work ended without an exception.
bool RunGuarded(const std::function<void()>& work, const QString& action = {});

} // namespace platform

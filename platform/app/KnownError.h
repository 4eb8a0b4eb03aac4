#pragma once
// Failures the program knows: the database full, read-only, damaged or held by another program, a
// file missing, unreadable or not a regular file, a peer that refuses or stays silent. They are no
// fault of the program: the user is told once, in German, what happened and what was kept, at
// the action that met it, and the window goes on. Only what the program does not know reaches the
// application's exception handler (and with it the exception reporter).
//
// Every exception that leaves an event handler passes Application::notify, which sorts them:
// known failures are shown by ShowKnownError, everything else goes to HandleException. Work that
// runs outside an event handler's reach (a callback of a library, a loop that must go on after
// one failed item) uses RunGuarded at its entry.
#include <QString>
#include <exception>
#include <functional>
#include <stdexcept>

class QWidget;

namespace platform {

// A failure the program knows, raised with its German text. The detail is the system's or the
// library's own text for the expert ("No space left on device"); it follows the message in
// brackets.
class EKnownError : public std::runtime_error {
public:
    explicit EKnownError(const QString& message, const QString& detail = {});
    QString message() const { return m_message; }
    QString detail() const { return m_detail; }
    // The message, then the detail in brackets on a line of its own.
    QString Text() const;

private:
    QString m_message;
    QString m_detail;
};

// The text the user is shown for a failure the program knows (an EKnownError; a database error
// with a known cause, led by "Die Aktion konnte nicht ausgeführt werden."); empty for any other
// exception. `action` replaces that lead sentence for database errors ("Die Änderung wurde nicht
// gespeichert.").
QString KnownErrorText(std::exception_ptr error, const QString& action = {});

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

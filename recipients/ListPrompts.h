#pragma once
// Questions, messages and signals that the recipient-list code shows the user. The window
// implements them with message boxes (questions carry the caption "Bestätigung"); tests script them.
#include <QString>

namespace recipients {

enum class TAskButtons { YesNo, YesNoCancel, OkCancel };
enum class TAnswer { Yes, No, Ok, Cancel };

// Work that runs on a thread of its own while the window waits for it.
class TLongWork {
public:
    virtual ~TLongWork() = default;
    // How far it came, 0 to 1.
    virtual double Fraction() const = 0;
    virtual bool Done() const = 0;
    // Asks it to stop; Done() follows once it has stopped.
    virtual void Cancel() = 0;
};

class IListPrompts {
public:
    virtual ~IListPrompts() = default;
    // A question with the caption "Bestätigung".
    virtual TAnswer Ask(const QString& text, TAskButtons buttons) = 0;
    // A plain message with the application's title.
    virtual void Message(const QString& text) = 0;
    // An information box with an OK button.
    virtual void Information(const QString& text) = 0;
    // A warning box with an OK button.
    virtual void Warning(const QString& text) = 0;
    // A failure the program knows (the database full, read-only, held by another program): told
    // once, in the window's box for such failures.
    virtual void KnownError(const QString& text) { Message(text); }
    // The system beep.
    virtual void Beep() {}
    // Draws the user's attention to the main window (its task bar entry flashes).
    virtual void AlertMainWindow() {}
    // Hourglass cursor on (true) and off (false) around long list operations; calls nest.
    virtual void Busy(bool on) { (void)on; }
    // Waits for work running off the window's thread: the window shows the text with its
    // progress and "Abbrechen" (which cancels the work), and goes on being painted and served
    // until the work is done. Without a window it waits with the event loop running.
    virtual void WaitForWork(const QString& text, TLongWork& work);
};

} // namespace recipients

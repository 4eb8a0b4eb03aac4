/*
 * Drives a mail-composing page: a subject combo box listing the mails stored in the QlyMails
 * table, a plain-text memo or an HTML editor for the body, and an attachment list whose paths go
 * to the Attachments table. The constructor connects widget signals and callbacks to the page's
 * handlers. Loads made by code run under the m_quiet counter, so they don't mark the mail as
 * changed. The enabled state of the save-to-database button is itself the "unsaved changes" flag
 * read by Changed(), AllowLeaveMail() and the event filter. Attachments missing at load time are
 * kept in m_vanished and reported when the mail is stored.
 */
#include "app/ContentPage.h"
#include "core/DialogFolder.h"

#include "controls/FileDropTarget.h"
#include "core/OrvUtils.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "platform/db/Connection.h"
#include "core/TextFile.h"
#include "core/UserFile.h"
#include "platform/app/KnownError.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextCursor>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

using db::QuoteName;

namespace {

// Scoped counter that raises the referenced int on construction and lowers it on destruction, so
// nested scopes work: m_quiet stays nonzero until the outermost TQuiet ends. Handlers that test
// !m_quiet skip marking the mail changed while it is set.
struct TQuiet {
    int& n;
    explicit TQuiet(int& count) : n(count) { ++n; }
    ~TQuiet() { --n; }
};

} // namespace

namespace {

// A folder that is ours alone: a real folder (no link), owned by this user, writable by nobody else.
bool IsPrivateFolder(const QByteArray& path)
{
    // lstat, not stat, so a symbolic link is seen as a link and fails S_ISDIR. The mode test
    // rejects any group or other write bit: 0700 and 0755 pass, 0775 and 0757 fail.
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

// Picks the per-user folder for temporary files in up to three steps. First a "quillory" subfolder
// of runtimeDir, used when runtimeDir is an absolute path to a private folder and the subfolder
// already is, or can be made, private. Otherwise a QTemporaryDir under the system temp path.
// Otherwise an empty string. An empty or relative runtimeDir goes straight to the fallback.
QString PrivateTempFolder(const QByteArray& runtimeDir)
{
    if (!runtimeDir.isEmpty() && runtimeDir.startsWith('/') && IsPrivateFolder(runtimeDir)) {
        const QByteArray own = runtimeDir + "/quillory";
        // mkdir never follows a link in the last component; an existing entry must pass the check.
        if ((::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(own))
            return QFile::decodeName(own);
    }
    // QTemporaryDir makes a new folder with a random name and mode 0700, removed at the end.
    static QTemporaryDir run(QDir::tempPath() + QStringLiteral("/quillory-XXXXXX"));
    // The fallback folder is a function-local static, so it is made once per process and lives
    // until exit. It must also pass IsPrivateFolder; if it doesn't, the empty result tells callers
    // there is no private folder.
    return run.isValid() && IsPrivateFolder(QFile::encodeName(run.path())) ? run.path() : QString();
}

// Caches the answer for the process. The environment is read and the folder checked or made only
// on the first call, and every later call returns that same string, even when it is empty.
QString PrivateTempFolder()
{
    static const QString folder = PrivateTempFolder(qgetenv("XDG_RUNTIME_DIR"));
    return folder;
}

// Turns a filter of the form "Caption|patterns|Caption|patterns", with patterns separated by ';',
// into Qt's "Caption (p1 p2);;…" form. Example: "Text (*.txt)|*.txt|All (*.*)|*.*" becomes "Text
// (*.txt);;All (*)". The first caption is cut at '(' to "Text" and gets its patterns back as
// "(*.txt)".
QString DialogFilter(const QString& pipeFilter)
{
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    QStringList out;
    // Parts are read in pairs. A trailing caption with no pattern part is dropped, and an empty
    // input gives an empty string.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString caption = parts[i];
        // Any "(…)" already in the caption is cut off because the patterns are appended again
        // below in Qt's form.
        const int paren = caption.indexOf(QLatin1Char('('));
        if (paren >= 0)
            caption = caption.left(paren).trimmed();
        // "*.*" means every file there; here it would need a dot in the name.
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
        out << caption + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

// All boxes and dialogs opened by the default callbacks are parented to the window of the subject
// combo box. Each control pointer in c may be null and is tested before it is wired. m_editorAlive
// is tested in the destructor before the editor is touched.
TContentPage::TContentPage(const TContentPageControls& controls, db::Connection& connection, QObject* parent)
    : QObject(parent), c(controls), m_attachmentsAlive(controls.OrvFileListAttachments),
      m_editorAlive(controls.ORVHTMLEditor1), m_conn(connection)
{
    // With no private folder, TempFileName stays empty and WriteTempFile writes nothing.
    TempFileName = PrivateTempFolder().isEmpty() ? QString() : PrivateTempFolder() + QStringLiteral("/cur_qly.html");
    QWidget* window = c.ComboBoxSubject ? c.ComboBoxSubject->window() : nullptr;
    // The default MessageBox runs a modal QMessageBox and returns the button that was clicked.
    // Box() answers Ok without asking when MessageBox is unset.
    MessageBox = [window](QMessageBox::Icon icon, const QString& caption, const QString& text,
                          QMessageBox::StandardButtons buttons) {
        QMessageBox box(icon, caption, text, buttons, window);
        return QMessageBox::StandardButton(box.exec());
    };
    // The second argument, the extension, is not used here. The dialog opens in
    // core::DialogStartFolder(), and the result is passed to RememberDialogFolder even when the
    // user cancels and it is empty.
    AskOpenFile = [window](const QString& filter, const QString&) {
        const QString file = QFileDialog::getOpenFileName(window, QString(), core::DialogStartFolder(), DialogFilter(filter));
        core::RememberDialogFolder(file);
        return file;
    };
    // Only the first chosen file's folder is remembered, and nothing is remembered on cancel.
    AskOpenFiles = [window](const QString& filter) {
        const QStringList files = QFileDialog::getOpenFileNames(window, QString(), core::DialogStartFolder(), DialogFilter(filter));
        if (!files.isEmpty())
            core::RememberDialogFolder(files.first());
        return files;
    };
    // Uses a dialog object rather than the static helper so it can set a default suffix (ext) and
    // a proposed file name. A cancelled dialog returns an empty string.
    AskSaveFile = [window](const QString& filter, const QString& ext, const QString& proposed) {
        QFileDialog dlg(window);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setNameFilter(DialogFilter(filter));
        dlg.setDefaultSuffix(ext);
        dlg.setDirectory(core::DialogStartFolder());
        dlg.selectFile(proposed);
        const QString file = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first() : QString();
        core::RememberDialogFolder(file);
        return file;
    };

    // The field menu is parented to the insert-field button, and FillFieldMenu rebuilds its items
    // on every click.
    PopupMenuFieldWizard = new QMenu(c.SpeedButtonInsertField);
    PopupMenuFieldWizard->setObjectName(QStringLiteral("PopupMenuFieldWizard"));
    DropFileTargetMailBody = new TDropFileTarget(this);
    DropFileTargetMailBody->setObjectName(QStringLiteral("DropFileTargetMailBody"));
    // Drops on the body go to DropFileTargetMailBodyDrop with the files the target collected.
    DropFileTargetMailBody->OnDrop = [this](TDragType, const QPoint&) {
        DropFileTargetMailBodyDrop(DropFileTargetMailBody->Files);
    };
    if (c.MemoMailBody) {
        // The viewport is registered because it is the content area of a QPlainTextEdit. The event
        // filter on the memo provides the Ctrl+A handling in eventFilter.
        DropFileTargetMailBody->Register(c.MemoMailBody->viewport());
        connect(c.MemoMailBody, &QPlainTextEdit::textChanged, this, [this] { MemoMailBodyChange(); });
        c.MemoMailBody->installEventFilter(this);
    }
    if (c.ORVHTMLEditor1) {
        // The editor shares the memo's change handler, so both body views mark the mail unsaved in
        // the same way.
        c.ORVHTMLEditor1->OnChange = [this] { MemoMailBodyChange(); };
        c.ORVHTMLEditor1->ShowNotice = [this](const QString& text) {
            Box(QMessageBox::Information, QString(), text, QMessageBox::Ok);
        };
    }
    if (c.ComboBoxSubject) {
        // The typed subject is only text: Enter adds no item and completion does not turn it into
        // a stored mail's subject. A stored mail is loaded only when chosen from the list.
        c.ComboBoxSubject->setInsertPolicy(QComboBox::NoInsert);
        c.ComboBoxSubject->setCompleter(nullptr);
        // activated fires only when the user picks an item, never on setCurrentIndex from code.
        // Loads made by code therefore call ComboBoxSubjectSelect themselves.
        connect(c.ComboBoxSubject, &QComboBox::activated, this, [this] { ComboBoxSubjectSelect(); });
        // The filter goes on the line edit as well, because key presses in an editable combo box
        // reach its line edit.
        c.ComboBoxSubject->installEventFilter(this);
        if (c.ComboBoxSubject->lineEdit())
            c.ComboBoxSubject->lineEdit()->installEventFilter(this);
    }
    // Connects a button's clicked signal to a member handler through a pointer-to-member, and
    // skips any button that is null.
    auto click = [this](QToolButton* b, void (TContentPage::*handler)()) {
        if (b)
            connect(b, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    click(c.SpeedButtonNewMailForSubject, &TContentPage::SpeedButtonNewMailForSubjectClick);
    click(c.SpeedButtonSaveMailToDB, &TContentPage::SpeedButtonSaveMailToDBClick);
    click(c.SpeedButtonRemoveMailFromSubject, &TContentPage::SpeedButtonRemoveMailFromSubjectClick);
    click(c.SpeedButtonInsertField, &TContentPage::SpeedButtonInsertFieldClick);
    click(c.SpeedButtonAttachment, &TContentPage::SpeedButtonAttachmentClick);
    click(c.SpeedButtonRemoveAttachment, &TContentPage::ActionRemoveSelectedAttachmentsExecute);
    click(c.SpeedButtonLoadMail, &TContentPage::SpeedButtonLoadMailClick);
    click(c.SpeedButtonPasteMail, &TContentPage::SpeedButtonPasteMailClick);
    click(c.SpeedButtonSaveMail, &TContentPage::SpeedButtonSaveMailClick);
    // If no attachment list exists yet, AttachmentList() can create one later through
    // MakeAttachmentList.
    if (TOrvFileList* l = m_attachmentsAlive ? c.OrvFileListAttachments : nullptr)
        WireAttachmentList(l);
}

// Creates the attachment list on first need, but only when none is set, none was made before and
// MakeAttachmentList is provided. m_attachmentsMade makes this a single attempt. After a failed or
// used attempt, the factory is not called again, and the result is whatever
// c.OrvFileListAttachments holds, which may be null.
TOrvFileList* TContentPage::AttachmentList()
{
    if (!c.OrvFileListAttachments && !m_attachmentsMade && MakeAttachmentList) {
        m_attachmentsMade = true;
        if (TOrvFileList* l = MakeAttachmentList()) {
            c.OrvFileListAttachments = l;
            m_attachmentsAlive = l;
            WireAttachmentList(l);
        }
    }
    return c.OrvFileListAttachments;
}

// Hooks the list's callbacks to this page. It serves both a list given at construction and one
// made later by AttachmentList().
void TContentPage::WireAttachmentList(TOrvFileList* l)
{
    {
        // The page may outlive the list when their common window goes away.
        connect(l, &QObject::destroyed, this, [this] { c.OrvFileListAttachments = nullptr; });
        // The handler can veto an item by setting canAdd to false.
        l->OnAddItem = [this](QTreeWidgetItem* item, bool& canAdd) { OrvFileListAttachmentsAddItem(item, canAdd); };
        l->OnChange = [this] { OrvFileListAttachmentsChange(); };
        // key is passed by reference so the handler can consume it by setting it to 0.
        l->OnKeyDown = [this](int& key, Qt::KeyboardModifiers shift) { OrvFileListAttachmentsKeyDown(key, shift); };
        l->OnDeletion = [this](QTreeWidgetItem* item) { OrvFileListAttachmentsDeletion(item); };
        // The list holds the paths the user chose and nothing else: it neither follows a renamed
        // file (an editor's save renames the old file to its backup) nor drops a deleted one
        // (an editor may delete and write anew); storing and sending check each path then.
        l->SetAutomaticRefresh(false);
        // Unreadable names join the same collected warning as other refusals.
        l->OnUnreadableName = [this](const QString& shown) { NoteRefused(core::UnreadableNameProblem(shown)); };
    }
}

// Clears every callback that captures this, so a list or editor that outlives the page never calls
// into a destroyed page. If the list went first, its destroyed connection has already nulled the
// pointer.
TContentPage::~TContentPage()
{
    if (TOrvFileList* l = c.OrvFileListAttachments) {
        l->OnAddItem = nullptr;
        l->OnChange = nullptr;
        l->OnKeyDown = nullptr;
        l->OnDeletion = nullptr;
        l->OnUnreadableName = nullptr;
    }
    if (m_editorAlive && c.ORVHTMLEditor1) {
        c.ORVHTMLEditor1->OnChange = nullptr;
        c.ORVHTMLEditor1->ShowNotice = nullptr;
    }
}

QMessageBox::StandardButton TContentPage::Box(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                              QMessageBox::StandardButtons buttons)
{
    // With no MessageBox set, every question is answered Ok. Confirmations then go ahead without
    // asking.
    return MessageBox ? MessageBox(icon, caption, text, buttons) : QMessageBox::Ok;
}

// Only enabling counts: m_changes rises each time the mail is marked changed and never falls here.
// Since the button state is the change flag, a page without a save button never reports changes.
void TContentPage::SetSaveEnabled(bool on)
{
    if (on)
        ++m_changes;
    if (c.SpeedButtonSaveMailToDB)
        c.SpeedButtonSaveMailToDB->setEnabled(on);
}

bool TContentPage::Changed() const
{
    return c.SpeedButtonSaveMailToDB && c.SpeedButtonSaveMailToDB->isEnabled();
}

void TContentPage::SetMemoText(const QString& text)
{
    // Runs quiet so the memo's textChanged does not mark the mail changed.
    TQuiet quiet(m_quiet);
    c.MemoMailBody->setPlainText(text);
}

// ---- stored mails ---------------------------------------------------------------------------

qint64 TContentPage::SelectedMailId() const
{
    // Returns 0 when nothing is selected. Id 0 also means "not stored" to the load and save
    // handlers.
    const int i = c.ComboBoxSubject->currentIndex();
    return i < 0 ? 0 : c.ComboBoxSubject->itemData(i).toLongLong();
}

// Refills the combo box with one item per stored mail, highest ID first, keeping the ID as item
// data. Signals are blocked so clearing and refilling fire no handler.
void TContentPage::FillItems()
{
    QSignalBlocker block(c.ComboBoxSubject);
    c.ComboBoxSubject->clear();
    const QList<QVariantList> rows = m_conn.Select(
        QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1 DESC").arg(QuoteName("ID"), QuoteName("Subject"), QuoteName("QlyMails")));
    for (const QVariantList& row : rows)
        c.ComboBoxSubject->addItem(row.value(1).toString().trimmed(), row.value(0).toLongLong());
}

// An index of -1 clears the page. Any other index is selected silently and then loaded explicitly.
// Whatever happens, the page ends with save disabled, that is, unchanged.
void TContentPage::FillSubjectList(int index)
{
    FillItems();
    if (index < 0) {
        ClearMail();
    } else {
        {
            QSignalBlocker block(c.ComboBoxSubject);
            c.ComboBoxSubject->setCurrentIndex(index);
        }
        ComboBoxSubjectSelect();
    }
    SetSaveEnabled(false);
}

void TContentPage::SelectMailById(qint64 id)
{
    // FillItems runs here and again inside FillSubjectList, because the index of id can only be
    // looked up in a filled list. An id no longer in the table gives -1, which clears the page.
    FillItems(); // to find the mail's place in the newest-first order
    FillSubjectList(c.ComboBoxSubject->findData(id));
}

// Loads the selected stored mail, body first and then attachments. A known error while reading the
// body shows a warning and leaves the page untouched; an unrecognised error propagates. Attachment
// rows come in ID order. Paths that are not regular files go to m_vanished instead of the list.
void TContentPage::ComboBoxSubjectSelect()
{
    const int index = c.ComboBoxSubject->currentIndex();
    if (index < 0)
        return;
    const qint64 id = c.ComboBoxSubject->itemData(index).toLongLong();
    if (id == 0)
        return; // not a stored mail: nothing to load over what is typed
    try {
        const QVariant body = m_conn.Scalar(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("Body"), QuoteName("QlyMails"), QuoteName("ID")), {id});
        // Quiet, so setting the body does not mark the mail changed.
        TQuiet quiet(m_quiet);
        if (HtmlMode())
            c.ORVHTMLEditor1->SetHTML(body.toString(), false);
        else
            SetMemoText(body.toString());
    } catch (...) {
        // The body could not be read: said, and the mail shown stays as it was (never the new
        // subject over the old body without a word).
        const QString known = platform::KnownErrorText(std::current_exception(), QStringLiteral("Die Mail wurde nicht geladen."));
        // An empty text means the error is not a recognised one, so it is rethrown unchanged.
        if (known.isEmpty())
            throw;
        Box(QMessageBox::Warning, QString(), known, QMessageBox::Ok);
        return;
    }
    {
        TQuiet quiet(m_quiet);
        // The old attachments are cleared before the query, so a failing query leaves an empty
        // list with an error box rather than the previous mail's attachments.
        if (TOrvFileList* l = c.OrvFileListAttachments)
            l->Clear();
        OrvFileListAttachmentsChange();
        try {
            const QList<QVariantList> rows = m_conn.Select(
                QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %4")
                    .arg(QuoteName("Path"), QuoteName("Attachments"), QuoteName("QlyMails_ID"), QuoteName("ID")),
                {id});
            m_vanished.clear();
            for (const QVariantList& row : rows) {
                const QString path = row.value(0).toString();
                // AttachmentList() may create the list at this point. Items added while quiet pass
                // OnAddItem without marking changes.
                if (QFileInfo(path).isFile())
                    AttachmentList()->AddFile(path);
                else
                    NoteVanished(path);  // said when the mail is stored or sent
            }
        } catch (...) {
            Box(QMessageBox::Critical, QString(), QStringLiteral("Fehler beim Laden der Attachments aus der Datenbank!"), QMessageBox::Ok);
        }
    }
    SetSaveEnabled(false);
    if (c.SpeedButtonRemoveMailFromSubject)
        c.SpeedButtonRemoveMailFromSubject->setEnabled(id != 0);
    // Focus goes to the visible body view. ShownView() may be null, and hidden widgets are
    // skipped.
    QWidget* body = HtmlMode() ? c.ORVHTMLEditor1->ShownView() : c.MemoMailBody;
    if (body && body->isVisible())
        body->setFocus();
}

// Resets the page to a new, empty mail. It removes the temp body file, empties the memo, subject
// and attachments, forgets vanished paths, starts a new editor document and leaves save disabled.
// It runs quiet so the clearing itself is not counted as a change.
void TContentPage::ClearMail()
{
    TQuiet quiet(m_quiet);
    if (c.SpeedButtonRemoveMailFromSubject)
        c.SpeedButtonRemoveMailFromSubject->setEnabled(false);
    QFile::remove(TempFileName);
    c.MemoMailBody->clear();
    {
        QSignalBlocker block(c.ComboBoxSubject);
        c.ComboBoxSubject->setCurrentIndex(-1);
        c.ComboBoxSubject->setEditText(QString());
    }
    if (TOrvFileList* l = c.OrvFileListAttachments)
        l->Clear();
    m_vanished.clear();
    OrvFileListAttachmentsChange();
    c.ORVHTMLEditor1->New();
    SetSaveEnabled(false);
}

void TContentPage::SpeedButtonNewMailForSubjectClick()
{
    // The user is asked only when there are unsaved changes. Cancel, or closing the box, keeps the
    // current mail.
    if (Changed() &&
        Box(QMessageBox::Question, QStringLiteral("Bestätigung"),
            QStringLiteral("Änderungen an der aktuellen Mail wurden noch nicht gespeichert. Trotzdem fortfahren?"),
            QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    ClearMail();
}

// Stores the current mail. A subject shorter than 3 characters is refused before anything is
// written: "Abc" passes, "Hi" does not. Save is disabled first and enabled again in the catch, so
// a failure leaves the mail marked unsaved.
void TContentPage::SpeedButtonSaveMailToDBClick()
{
    const QString subject = c.ComboBoxSubject->currentText();
    if (subject.size() < 3) {
        Box(QMessageBox::Information, QString(), QStringLiteral("Die Betreffzeile muss mindestens 3 Zeichen lang sein."),
            QMessageBox::Ok);
        return;
    }
    SetSaveEnabled(false);
    try {
        // The mail and its attachment list are stored together or not at all, thousands of
        // attachment rows in one commit instead of one each.
        db::Transaction trans(m_conn);
        // Only QlyMails is created when missing, and inside the same transaction.
        if (!m_conn.TableExists(QStringLiteral("QlyMails")))
            m_conn.Execute(QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY AUTOINCREMENT, %3 TEXT(255), %4 TEXT)")
                               .arg(QuoteName("QlyMails"), QuoteName("ID"), QuoteName("Subject"), QuoteName("Body")));
        const QString body = HtmlMode() ? Html() : c.MemoMailBody->toPlainText();
        qint64 id = SelectedMailId();
        // Id 0 inserts a new row; any other id updates that row.
        if (id == 0) {
            m_conn.Execute(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)").arg(QuoteName("QlyMails"), QuoteName("Subject"), QuoteName("Body")),
                           {subject, body});
            // The row this insert made: another user may store a mail at the same time.
            id = m_conn.LastInsertId();
        } else {
            m_conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE %4 = ?")
                               .arg(QuoteName("QlyMails"), QuoteName("Subject"), QuoteName("Body"), QuoteName("ID")),
                           {subject, body, id});
        }
        // A file that is gone, or is no readable file any more, is not stored; the user is told
        // below.
        QStringList paths;
        // AttachmentProblems takes paths by reference and removes the files that cannot be stored.
        // It returns one message for each of them and for each vanished path.
        GetAttachmentPaths(paths);
        const QStringList gone = AttachmentProblems(paths);
        // All of the mail's attachment rows are deleted and written again from the list, so
        // attachments removed in the list also leave the table.
        m_conn.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(QuoteName("Attachments"), QuoteName("QlyMails_ID")), {id});
        for (const QString& path : paths)
            m_conn.Execute(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                               .arg(QuoteName("Attachments"), QuoteName("QlyMails_ID"), QuoteName("Path")),
                           {id, path});
        trans.Commit();
        // Refills the combo box and reselects the saved mail, which reloads it and leaves save
        // disabled. m_vanished is cleared afterwards because the missing files are reported once,
        // in the box below.
        SelectMailById(id);
        m_vanished.clear();
        if (!gone.isEmpty())
            Box(QMessageBox::Warning, QString(),
                QStringLiteral("Folgende Anhänge können nicht gespeichert werden; die Mail wurde ohne sie gespeichert:\n\n")
                    + gone.join(QLatin1Char('\n')),
                QMessageBox::Ok);
    } catch (...) {
        // Not stored: the mail must not look saved.
        SetSaveEnabled(true);
        // Known errors are shown through platform::ShowKnownError. Other errors go to
        // OnApplicationException when it is set and are dropped otherwise.
        const QString known = platform::KnownErrorText(std::current_exception(), QStringLiteral("Die Mail wurde nicht gespeichert."));
        if (!known.isEmpty())
            platform::ShowKnownError(known);
        else if (OnApplicationException)
            OnApplicationException(std::current_exception());
    }
}

// Deletes the selected stored mail and its attachment rows in one transaction, after confirmation.
// On success the list is refilled and index - 1 is selected. Example: with five mails, deleting
// index 2 selects index 1, the next newer mail. Deleting index 0 gives -1, which clears the page.
void TContentPage::SpeedButtonRemoveMailFromSubjectClick()
{
    const int index = c.ComboBoxSubject->currentIndex();
    const qint64 id = SelectedMailId();
    if (index < 0 || id == 0)
        return;
    if (Box(QMessageBox::Question, QStringLiteral("Bestätigung"),
            QStringLiteral("Möchten Sie \"") + c.ComboBoxSubject->itemText(index) + QStringLiteral("\" wirklich aus der Datenbank löschen?"),
            QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // The temp file is removed before the database delete, and stays removed even if the delete
    // then fails.
    QFile::remove(TempFileName);
    try {
        db::Transaction t(m_conn);
        m_conn.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(QuoteName("QlyMails"), QuoteName("ID")), {id});
        m_conn.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(QuoteName("Attachments"), QuoteName("QlyMails_ID")), {id});
        t.Commit();
    } catch (...) {
        // Not deleted: the mail stays as it was.
        const QString known = platform::KnownErrorText(std::current_exception(), QStringLiteral("Die Mail wurde nicht gelöscht."));
        if (!known.isEmpty())
            platform::ShowKnownError(known);
        else if (OnApplicationException)
            OnApplicationException(std::current_exception());
        return;
    }
    FillSubjectList(index - 1);
}

// ---- body files -----------------------------------------------------------------------------

void TContentPage::SpeedButtonLoadMailClick()
{
    // The filter and extension follow the current body mode.
    const bool html = HtmlMode();
    const QString file =
        AskOpenFile ? AskOpenFile(html ? QStringLiteral("HTML Dateien (*.html)|*.html;*.htm|All Dateien (*.*)|*.*")
                                       : QStringLiteral("Text Dateien (*.txt)|*.txt|Alle Dateien (*.*)|*.*"),
                                  html ? QStringLiteral("html") : QStringLiteral("txt"))
                    : QString();
    if (file.isEmpty())
        return;
    // The subject becomes the file's complete base name, so "offer.v2.html" gives "offer.v2". It
    // is set before loading.
    c.ComboBoxSubject->setEditText(QFileInfo(file).completeBaseName());
    LoadMailFile(file);
}

// Reads the file through core::ReadTextFile, passing 64 * 1024 and getting back the kind of text
// found. TextFileNotice turns that kind into a warning when there is something to report.
// setPlainText is not quiet here, so the memo's textChanged marks the mail changed. Errors from
// opening or reading propagate to the caller.
void TContentPage::LoadMemoFromFile(const QString& file)
{
    QFile f;
    core::OpenUserFile(f, file);
    core::TTextFileKind kind;
    c.MemoMailBody->setPlainText(core::ReadTextFile(f, 64 * 1024, &kind));
    // Lines read in another encoding, a last character cut: said once the text is shown.
    if (const QString notice = core::TextFileNotice(file, kind); !notice.isEmpty())
        Box(QMessageBox::Warning, QString(), notice, QMessageBox::Ok);
}

namespace {
// The box's text when a chosen or dropped mail file cannot be read: the file, then why when the
// reason is known (a folder, a named pipe, no permission).
QString CannotOpenText(const QString& file, std::exception_ptr error)
{
    QString text = QStringLiteral("Datei kann nicht geöffnet werde:  ") + file;
    if (const QString why = platform::KnownErrorText(error); !why.isEmpty())
        text += QStringLiteral("\n\n") + why;
    return text;
}
} // namespace

// An HTML load marks the mail changed explicitly, while a plain load does so through textChanged.
// Any exception becomes an error box naming the file.
void TContentPage::LoadMailFile(const QString& file)
{
    try {
        if (HtmlMode()) {
            c.ORVHTMLEditor1->LoadFromFile(file); // shows its own errors
            SetSaveEnabled(true);
        } else {
            LoadMemoFromFile(file);
        }
    } catch (...) {
        Box(QMessageBox::Critical, QString(), CannotOpenText(file, std::current_exception()), QMessageBox::Ok);
    }
}

// Writes the body to a file the user chooses. The proposed name is the subject passed through
// MakeValidFileName with '_'. Plain text is written as UTF-8. Only EKnownError is caught here;
// other exceptions propagate. Saving to a file leaves the database save state as it is.
void TContentPage::SpeedButtonSaveMailClick()
{
    const bool html = HtmlMode();
    const QString file =
        AskSaveFile ? AskSaveFile(html ? QStringLiteral("HTML Dateien (*.html)|*.html|Alle Dateien (*.*)|*.*")
                                       : QStringLiteral("Text Dateien (*.txt)|*.txt|Alle Dateien (*.*)|*.*"),
                                  html ? QStringLiteral("html") : QStringLiteral("txt"),
                                  core::MakeValidFileName(c.ComboBoxSubject->currentText(), QLatin1Char('_'), false))
                    : QString();
    if (file.isEmpty())
        return;
    bool ok = false;
    QString why;
    if (html) {
        ok = c.ORVHTMLEditor1->SaveToFile(file);
        why = c.ORVHTMLEditor1->SaveProblem();
    } else {
        try {
            // Written anew beside the chosen file and put in its place whole; a folder or a pipe
            // in its place is refused.
            core::TUserFileWriter f(file);
            QString text = c.MemoMailBody->toPlainText();
            // Adds a final newline only when one is missing: "Hello" becomes "Hello\n", "Hello\n"
            // stays, and an empty body writes an empty file.
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
            f.Write(text.toUtf8());
            f.Commit();
            ok = true;
        } catch (const platform::EKnownError& e) {
            why = e.Text();
        }
    }
    if (!ok)
        Box(QMessageBox::Critical, QString(),
            QStringLiteral("Datei kann nicht gespeichert werden: ") + file + (why.isEmpty() ? QString() : QStringLiteral("\n\n") + why),
            QMessageBox::Ok);
}

// Plain clipboard text goes into the HTML editor through SetHTML, or is appended as a new
// paragraph at the end of the memo rather than at the cursor. Either way the mail is marked
// changed.
void TContentPage::SpeedButtonPasteMailClick()
{
    const QString text = QApplication::clipboard()->text();
    if (HtmlMode()) {
        c.ORVHTMLEditor1->SetHTML(text, true);
    } else {
        c.MemoMailBody->appendPlainText(text);
    }
    SetSaveEnabled(true);
}

// Writes the memo text to TempFileName. Unlike the save button, it always appends a newline to
// non-empty text, so "Hi\n" is written as "Hi\n\n". Only the memo text is written, also in HTML
// mode. Errors other than EKnownError propagate.
void TContentPage::WriteTempFile()
{
    if (TempFileName.isEmpty())
        return;
    try {
        core::TUserFileWriter f(TempFileName);
        QString text = c.MemoMailBody->toPlainText();
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        f.Write(text.toUtf8());
        f.Commit();
    } catch (const platform::EKnownError&) {
        // The temporary copy of the body is a convenience for other programs; the body itself is
        // kept in the window and its journal, so nothing is lost without it.
    }
}

// Unreadable dropped names are reported first. If the first dropped file ends in .txt, .htm or
// .html in any case, only that file is loaded into the plain memo and the rest are ignored;
// otherwise every file is offered to the attachment list. Dropping "a.HTML" with "b.pdf" loads
// a.HTML only, while "b.pdf" with "a.txt" attaches both. The temp file is then rewritten.
void TContentPage::DropFileTargetMailBodyDrop(const QStringList& files)
{
    for (const QString& shown : DropFileTargetMailBody->UnreadableNames)
        NoteRefused(core::UnreadableNameProblem(shown));
    if (files.isEmpty())
        return;
    // suffix() is the text after the last dot, so a name without a dot gives ".", which matches
    // none of these.
    const QString ext = QStringLiteral(".") + QFileInfo(files.first()).suffix().toUpper();
    if (ext == QLatin1String(".TXT") || ext == QLatin1String(".HTM") || ext == QLatin1String(".HTML")) {
        try {
            LoadMemoFromFile(files.first());
        } catch (...) {
            Box(QMessageBox::Critical, QString(), CannotOpenText(files.first(), std::current_exception()),
                QMessageBox::Ok);
        }
    } else {
        for (const QString& f : files)
            AttachmentList()->AddFile(f);
    }
    WriteTempFile();
}

// ---- attachments ----------------------------------------------------------------------------

void TContentPage::SpeedButtonAttachmentClick()
{
    // The default AskOpenFiles turns "*.*" into "*", so names without a dot are listed too. Each
    // file then passes OnAddItem, which refuses anything that is not a regular file.
    const QStringList files = AskOpenFiles ? AskOpenFiles(QStringLiteral("All Files (*.*)|*.*")) : QStringList();
    for (const QString& f : files)
        AttachmentList()->AddFile(f);
}

void TContentPage::ActionRemoveSelectedAttachmentsExecute()
{
    if (TOrvFileList* l = c.OrvFileListAttachments)
        l->DeleteSelected();
    // The remove button is refreshed because the deleted items took the selection with them. Each
    // deleted item reaches OrvFileListAttachmentsDeletion.
    OrvFileListAttachmentsChange();
}

// Decides whether each added item is kept. A regular file is accepted and taken out of m_vanished
// if it was missing at load; anything else is refused through canAdd. During quiet loads, neither
// an acceptance nor a refusal is reported.
void TContentPage::OrvFileListAttachmentsAddItem(QTreeWidgetItem* item, bool& canAdd)
{
    const QString path = c.OrvFileListAttachments->GetItemPath(item);
    const QFileInfo info(path);
    if (info.isFile()) {
        m_vanished.removeAll(path);  // back again
        if (!m_quiet)
            SetSaveEnabled(true);
        return;
    }
    canAdd = false;
    // A folder, a named pipe, a device or a socket chosen or dropped is refused with the reason,
    // and so is a path that names nothing (a file gone, or a name the system gave in other bytes
    // than UTF-8, which the file dialog shows with a replacement character).
    if (!m_quiet)
        NoteRefused(core::UserFileProblem(path));
}

// Collects refusal reasons, ignoring empty and duplicate ones. The first reason of a batch
// schedules a zero-delay timer that fires once the current event is done and shows all collected
// reasons in one box. Three distinct reasons give one box with three lines; the same reason twice
// appears once.
void TContentPage::NoteRefused(const QString& why)
{
    if (why.isEmpty() || m_refused.contains(why))
        return;
    // The refusals of one drop or choice are told together, once it is done.
    if (m_refused.isEmpty())
        QTimer::singleShot(0, this, [this] {
            // exchange empties m_refused before the modal box runs, so refusals noted while it is
            // open start a new batch.
            const QStringList refused = std::exchange(m_refused, {});
            if (!refused.isEmpty())
                Box(QMessageBox::Warning, QString(), refused.join(QLatin1Char('\n')), QMessageBox::Ok);
        });
    m_refused << why;
}

// Builds the messages for attachments that will not be stored: those TakeUnreadableFiles takes out
// of paths, then one for each vanished path. For a vanished path, UserFileProblem's reason is
// used, or a fixed text naming the path when it gives none.
QStringList TContentPage::AttachmentProblems(QStringList& paths) const
{
    QStringList problems = core::TakeUnreadableFiles(paths);
    for (const QString& path : m_vanished) {
        const QString why = core::UserFileProblem(path);
        problems << (why.isEmpty() ? QStringLiteral("Die Datei „%1“ fehlte, als die Mail geladen wurde.").arg(path) : why);
    }
    return problems;
}

void TContentPage::OrvFileListAttachmentsChange()
{
    // Enabled only while the list exists and has at least one selected item.
    if (c.SpeedButtonRemoveAttachment)
        c.SpeedButtonRemoveAttachment->setEnabled(c.OrvFileListAttachments && !c.OrvFileListAttachments->selectedItems().isEmpty());
}

void TContentPage::OrvFileListAttachmentsKeyDown(int& key, Qt::KeyboardModifiers)
{
    // Delete removes the selection and is set to 0 so the list does not handle it as well. Other
    // keys and modifiers pass through.
    if (key == Qt::Key_Delete) {
        ActionRemoveSelectedAttachmentsExecute();
        key = 0;
    }
}

void TContentPage::OrvFileListAttachmentsDeletion(QTreeWidgetItem*)
{
    // Each deletion marks the mail changed, except while m_quiet is set.
    if (!m_quiet)
        SetSaveEnabled(true);
}

void TContentPage::GetAttachmentPaths(QStringList& list) const
{
    // Cleared first so the caller's list holds exactly the list's paths, in list order. It stays
    // empty when no list exists.
    list.clear();
    // A list never made holds no attachment.
    if (const TOrvFileList* l = c.OrvFileListAttachments)
        for (int i = 0; i < l->Count(); ++i)
            list << l->GetItemPath(i);
}

void TContentPage::NoteVanished(const QString& path)
{
    // Keeps each missing path once, in the order noted.
    if (!m_vanished.contains(path))
        m_vanished << path;
}

// ---- placeholders ---------------------------------------------------------------------------

void TContentPage::FillFieldMenu()
{
    // Rebuilt from FieldNames each time the menu opens. Names containing '_' and the name "Status"
    // are left out.
    PopupMenuFieldWizard->clear();
    const QStringList names = FieldNames ? FieldNames() : QStringList();
    for (const QString& name : names) {
        if (name.contains(QLatin1Char('_')) || name == QLatin1String("Status"))
            continue;
        // '&' is doubled so the menu shows it literally instead of taking it as a shortcut mark.
        // The unchanged name is what gets inserted: "R&D" shows as "R&D" and inserts "%R&D%".
        QAction* a = PopupMenuFieldWizard->addAction(QString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
        a->setData(name);
        connect(a, &QAction::triggered, this, [this, name] { PopUpFieldsClick(name); });
    }
}

void TContentPage::SpeedButtonInsertFieldClick()
{
    FillFieldMenu();
    QToolButton* b = c.SpeedButtonInsertField;
    const QPoint corner = b->mapToGlobal(QPoint(b->width(), b->height()));
    const QSize size = PopupMenuFieldWizard->sizeHint();
    // The menu's right edge lines up with the button's and its top with the button's bottom. For a
    // button 80 wide at global x 100 and a menu 120 wide, the menu's left edge is 100 + 80 - 120 =
    // 60.
    PopupMenuFieldWizard->popup(QPoint(corner.x() - size.width(), corner.y())); // right-aligned
}

// Inserts "%name%" where the user is writing. In the subject line, when it or its line edit has
// focus, the change is marked explicitly, because only key presses there mark changes. Otherwise
// it goes into the memo in plain mode, where textChanged marks it, or at the HTML editor's caret.
void TContentPage::PopUpFieldsClick(const QString& caption)
{
    const QString text = QLatin1Char('%') + caption + QLatin1Char('%');
    QLineEdit* subject = c.ComboBoxSubject->lineEdit();
    if (c.ComboBoxSubject->hasFocus() || (subject && subject->hasFocus())) {
        if (subject)
            subject->insert(text);
        SetSaveEnabled(true);
    } else if (!HtmlMode()) {
        c.MemoMailBody->insertPlainText(text);
    } else {
        // The keys typed next go on where the field went in: into the view the user writes in
        // (the source memo while the source view is open).
        c.ORVHTMLEditor1->InsertAtCaret(text);
        if (QWidget* view = c.ORVHTMLEditor1->ShownView())
            view->setFocus();
    }
}

// ---- change tracking ------------------------------------------------------------------------

void TContentPage::MemoMailBodyChange()
{
    // Shared by the memo's textChanged and the editor's OnChange.
    if (!m_quiet)
        SetSaveEnabled(true);
}

// Returns true when leaving the current mail is fine: nothing is unsaved, there are no stored
// mails to pick, or the user confirms. On Cancel, focus goes back to the body and false is
// returned.
bool TContentPage::AllowLeaveMail()
{
    // Opening the stored mails with unsaved changes asks first.
    if (!Changed() || c.ComboBoxSubject->count() == 0)
        return true;
    if (Box(QMessageBox::Question, QStringLiteral("Bestätigung"), QStringLiteral("Die aktuelle Mail ohne Speichern verlassen?"),
            QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok)
        return true;
    QWidget* body = HtmlMode() ? c.ORVHTMLEditor1->ShownView() : c.MemoMailBody;
    if (body)
        body->setFocus();
    return false;
}

// Ctrl+A in the memo selects all and is consumed. In the subject, Enter is swallowed unless the
// popup is showing. Up, Down, PageUp, PageDown and the wheel are blocked while changes are
// unsaved, because they would pick another stored mail. F4, and mouse presses on the combo itself,
// first ask AllowLeaveMail. Any other key, even one that changes no text, marks the mail changed.
// Everything else goes to the default filter.
bool TContentPage::eventFilter(QObject* watched, QEvent* e)
{
    const bool subject = c.ComboBoxSubject && (watched == c.ComboBoxSubject || watched == c.ComboBoxSubject->lineEdit());
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (watched == c.MemoMailBody) {
            if (k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier)) {
                c.MemoMailBody->selectAll();
                return true;
            }
        } else if (subject) {
            const int key = k->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !c.ComboBoxSubject->view()->isVisible())
                return true; // Enter in the subject line neither stores nor loads anything
            const bool moves = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
            if (moves && Changed())
                return true; // the stored-mail selection stays while there are unsaved changes
            if (key == Qt::Key_F4 && !AllowLeaveMail())
                return true;
            if (!moves && key != Qt::Key_F4)
                SetSaveEnabled(true);
        }
    } else if (subject && e->type() == QEvent::Wheel) {
        if (Changed())
            return true; // the wheel would choose another stored mail
    } else if (e->type() == QEvent::MouseButtonPress && watched == c.ComboBoxSubject) {
        if (!AllowLeaveMail())
            return true;
    }
    return QObject::eventFilter(watched, e);
}

// ---- IMailContent ---------------------------------------------------------------------------

QString TContentPage::Subject() const
{
    // The text typed or chosen, which need not be a stored mail's subject.
    return c.ComboBoxSubject->currentText();
}

QString TContentPage::PlainBody() const
{
    return c.MemoMailBody->toPlainText();
}

bool TContentPage::SignatureOn() const
{
    // False when no GetSignatureOn callback is set.
    return GetSignatureOn && GetSignatureOn();
}

QString TContentPage::Signature() const
{
    return GetSignature ? GetSignature() : QString();
}

bool TContentPage::HtmlMode() const
{
    // HTML mode has no flag of its own; it is read from the memo being hidden.
    return c.MemoMailBody->isHidden();
}

QString TContentPage::Html() const
{
    // The editor's lines are joined with '\n'.
    return c.ORVHTMLEditor1->GetHTML().join(QLatin1Char('\n'));
}

QStringList TContentPage::AttachmentPaths() const
{
    QStringList paths;
    GetAttachmentPaths(paths);
    return paths;
}

QStringList TContentPage::VanishedAttachments() const
{
    // The paths missing at the last load or restore, minus any added back since.
    return m_vanished;
}

// ---- the mail set aside ---------------------------------------------------------------------

TKeptMail TContentPage::MailToKeep() const
{
    // Snapshot of the current mail for RestoreMail. storedId is 0 when the mail is not stored.
    TKeptMail mail;
    mail.subject = Subject();
    mail.html = HtmlMode();
    // Never waits for the editor's renderer: it may be gone with the session that ends us.
    mail.body = mail.html ? c.ORVHTMLEditor1->CurrentHTML() : PlainBody();
    mail.attachments = AttachmentPaths();
    mail.storedId = SelectedMailId();
    return mail;
}

// Reselects the kept stored mail if it still exists, which loads it from the database. It then
// quietly overwrites subject, body and attachments with the kept values. Missing attachments go to
// m_vanished. It ends marked unsaved, so the restored mail is never taken for the stored version.
void TContentPage::RestoreMail(const TKeptMail& mail)
{
    FillItems();
    // A storedId of 0 or less, or a mail deleted in the meantime, gives -1 and a cleared page
    // before the kept values go in.
    const int index = mail.storedId > 0 ? c.ComboBoxSubject->findData(mail.storedId) : -1;
    FillSubjectList(index);
    {
        TQuiet quiet(m_quiet);
        {
            QSignalBlocker block(c.ComboBoxSubject);
            c.ComboBoxSubject->setEditText(mail.subject);
        }
        if (HtmlMode())
            c.ORVHTMLEditor1->SetHTML(mail.body, false);
        else
            SetMemoText(mail.body);
        if (TOrvFileList* l = c.OrvFileListAttachments)
            l->Clear();
        m_vanished.clear();
        for (const QString& path : mail.attachments) {
            if (QFileInfo(path).isFile())
                AttachmentList()->AddFile(path);
            else
                NoteVanished(path);  // gone since it was set aside: said when the mail is stored or sent
        }
        OrvFileListAttachmentsChange();
    }
    SetSaveEnabled(true);
}

} // namespace app

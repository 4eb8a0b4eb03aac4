// The main window under the program's own application object, meeting a database that fails
// the way a user meets it. Run by the tests:
//   qly_failure_probe FOLDER load LISTFILE       "Öffnen" of a list file (FOLDER on a small disk)
//   qly_failure_probe FOLDER edit up|click       a typed cell left for another row while the
//                                               database file is unwritable (chattr +i), then
//                                               again once it is not
//   qly_failure_probe FOLDER save               "Speichern" of a list while the file is unwritable,
//                                               then again once it is not
//   qly_failure_probe FOLDER profile            saving a sender profile while the settings file
//                                               cannot be replaced (chattr +i), then again
//   qly_failure_probe FOLDER mail               storing a mail on the content page while the file
//                                               is unwritable, then again once it is not
//   qly_failure_probe FOLDER import retry|cancel CSVFILE
//                                               "Fertigstellen" of a CSV import while a sqlite3
//                                               shell holds the database (BEGIN EXCLUSIVE)
//   qly_failure_probe FOLDER import full CSVFILE the same with FOLDER on a small disk
//   qly_failure_probe FOLDER new               "Neu" over an unsaved list of three rows ("Nein" to
//                                               saving it) while the file is unwritable, then again
//   qly_failure_probe FOLDER delete            "Löschen" of the open stored list "Kunden" while the
//                                               file is unwritable, then again
//   qly_failure_probe FOLDER discard           "Löschen" of an unsaved list of three rows (its
//                                               changes discarded) while the file is unwritable
//   qly_failure_probe FOLDER close yes|no      the window closed while the open stored list "Kunden"
//                                               has changes, "Ja" (save) or "Nein" (discard) to
//                                               the question, while the file is unwritable; then
//                                               again once it is not
//   qly_failure_probe FOLDER keyless cancel|run CSVFILE
//                                               "Import" on an unsaved list whose three rows have
//                                               no address key yet (as rows typed into the grid),
//                                               while the file is unwritable: the wizard cancelled
//                                               on its first page, or run to "Fertigstellen"
//   qly_failure_probe FOLDER access MDBFILE    an Access import of the table "Customers" (its
//                                               definition damaged), then of "Shippers"
//   qly_failure_probe FOLDER pending new|save|delete|export|content
//                                               a new row typed into an unsaved list of three rows
//                                               and not left, the file unwritable, then "Neu",
//                                               "Speichern", "Löschen", "Speichern" of the list file
//                                               or the content page's step clicked; then the row
//                                               left once the file can be written
//   qly_failure_probe FOLDER column            "Spalte hinzufügen" (Ctrl and +, a name typed into
//                                               the input box) on a full disk (FOLDER on a small
//                                               disk), then again with room
// Every message box is recorded ("box=<objectName>|<text>") and closed the way its user would:
// a message with OK, the busy question as the scenario says. Then key=value lines of what the
// user would see or keep.
#include "app/ContentPage.h"
#include "app/MainForm.h"
#include "platform/app/Application.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/RecipientListStore.h"
#include "recipients/views/RecipientsGrid.h"
#include "importwizard/AssociationBox.h"
#include "importwizard/ImportWizardForm.h"
#include "platform/settings/RegIniFile.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <set>
#include <unistd.h>

namespace {

void Print(const QString& key, const QVariant& value)
{
    QString text = value.toString();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::printf("%s=%s\n", qPrintable(key), text.toUtf8().constData());
    std::fflush(stdout);
}

// Makes the database's files unwritable (or writable again), as another user's chattr would.
bool Immutable(const QString& db, bool on)
{
    QStringList files;
    for (const QString& f : {db, db + QStringLiteral("-wal")})
        if (QFileInfo::exists(f))
            files << f;
    return QProcess::execute(QStringLiteral("chattr"), QStringList{on ? QStringLiteral("+i") : QStringLiteral("-i")} + files) == 0;
}

// The user reading and answering every box that opens.
class User : public QObject {
public:
    QStringList boxes;
    int mostOpen = 0;
    // The answer to the busy question; asked before it is clicked.
    std::function<QMessageBox::StandardButton()> busyAnswer = [] { return QMessageBox::Cancel; };
    // The answer to a question with "Ja" and "Nein" (else OK, or "Nein", is clicked).
    QMessageBox::StandardButton yesNoAnswer = QMessageBox::NoButton;
    // What is typed into the input boxes that open, in order.
    QStringList inputs;

    User()
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start(10);
    }

private:
    void Poll()
    {
        if (auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget()); input && input != m_input) {
            m_input = input;
            QPointer<QInputDialog> alive(input);
            QTimer::singleShot(100, this, [this, alive] {
                if (!alive)
                    return;
                QLineEdit* edit = alive->findChild<QLineEdit*>();
                if (!edit || inputs.isEmpty()) {
                    alive->reject();
                    return;
                }
                edit->selectAll();
                QTest::keyClicks(edit, inputs.takeFirst());
                QTest::keyClick(edit, Qt::Key_Return);
            });
        }
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            ++open;
            // (A box of a later question may stand where an earlier one stood: the mark, not the
            // address, tells them apart.)
            if (box->property("qlyAnswered").toBool())
                continue;
            box->setProperty("qlyAnswered", true);
            boxes << box->objectName() + QLatin1Char('|') + box->text();
            if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
                QTimer::singleShot(100, box, [box, shots, n = boxes.size()] {
                    box->grab().save(QStringLiteral("%1/%2-%3.png").arg(shots, QCoreApplication::arguments().value(2)).arg(n));
                });
            QPointer<QMessageBox> alive(box);
            // Read, then answer.
            QTimer::singleShot(150, this, [this, alive] {
                if (!alive)
                    return;
                QAbstractButton* button = nullptr;
                if (alive->objectName() == QStringLiteral("DatabaseBusy"))
                    button = alive->button(busyAnswer());
                else if (yesNoAnswer != QMessageBox::NoButton && alive->button(QMessageBox::Yes))
                    button = alive->button(yesNoAnswer);
                else
                    button = alive->button(QMessageBox::Ok) ? alive->button(QMessageBox::Ok) : alive->button(QMessageBox::No);
                if (button)
                    QTest::mouseClick(button, Qt::LeftButton);
                else
                    QTest::keyClick(alive, Qt::Key_Escape);
            });
        }
        mostOpen = std::max(mostOpen, open);
    }
    QTimer m_timer;
    QPointer<QInputDialog> m_input;
};

void Settle(int ms = 400)
{
    QTest::qWait(ms);
}

// Waits, with a generous bound, for what the scenario needs next; says on stderr what it gave
// up on (the test then shows it with the exit code or the values printed).
bool WaitFor(const char* what, const std::function<bool()>& done, int ms = 60000)
{
    if (QTest::qWaitFor(done, ms))
        return true;
    std::fprintf(stderr, "gave up after %d s waiting for %s\n", ms / 1000, what);
    std::fflush(stderr);
    return false;
}

QString Integrity(db::Connection& conn)
{
    try {
        return conn.Scalar(QStringLiteral("PRAGMA integrity_check")).toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Clicks a data cell and types into it; false when no editor opened.
bool TypeIntoCell(recipients::TRecipientsGrid* grid, int column, int row, const QString& text)
{
    const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[size_t(column)], row);
    // Work the window still does on a thread (a save just started) keeps the grid disabled for a
    // while on a busy machine: the user clicks again once it takes input. A progress box shown
    // meanwhile took the activation with it, and the offscreen platform gives it back to no
    // window when the box closes: the click activates the window, as a window manager's would
    // (else the click's focus stays inside an inactive window).
    const auto inGrid = [grid] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == grid || grid->isAncestorOf(focus));
    };
    if (!WaitFor("the grid to take the click into a cell", [&] {
        if (grid->isEnabled() && grid->window()->isEnabled() && !QApplication::activeModalWidget()) {
            if (!grid->window()->isActiveWindow())
                QApplication::setActiveWindow(grid->window());
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        }
        QApplication::processEvents();
        return inGrid();
    }))
        return false;
    if (QApplication::focusWidget() == grid)
        QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    if (!editor || editor == grid || !grid->isAncestorOf(editor)) {
        std::fprintf(stderr, "F2 in the grid opened no editor\n");
        return false;
    }
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    return true;
}

void LeaveCell(recipients::TRecipientsGrid* grid, const QString& how)
{
    QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : grid;
    if (how == QStringLiteral("up")) {
        QTest::keyClick(at, Qt::Key_Up);
    } else if (how == QStringLiteral("tab")) {
        QTest::keyClick(at, Qt::Key_Tab);
    } else {
        const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[2], 0);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
}

// A key in the grid: the list counts as changed (its save button comes on).
void MarkChanged(recipients::TRecipientsGrid* grid)
{
    const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[1], 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::keyClick(grid, Qt::Key_Right);
}

// A click of the user on a button of the window.
void QPushButtonLike(QAbstractButton* button)
{
    QApplication::setActiveWindow(button->window());
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // The content page's HTML editor starts the web engine (its sandbox refuses root).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
    platform::Application app(argc, argv);
    app.SetTitle(QStringLiteral("Quillory"));
    const QString scenario = QString::fromLocal8Bit(argv[2]);
    const QString arg = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    app::TMainFormSite site;
    site.programFolder = QString::fromLocal8Bit(argv[1]);
    site.appDataFolder = site.programFolder + QStringLiteral("/data");
    app::TMainForm f(site);
    f.resize(1000, 650);
    f.show();
    QApplication::setActiveWindow(&f);
    db::Connection& conn = f.Connection();
    const QString dbFile = conn.FileName();
    QTest::mouseClick(f.SpeedButtonRecipients, Qt::LeftButton);
    QApplication::processEvents();
    User user;
    recipients::TRecipientsGrid* grid = f.Grid();
    const auto table = [&] { return f.OpenListTable(); };
    const auto rows = [&](const QString& t) {
        try {
            return conn.Scalar(QStringLiteral("SELECT count(*) FROM ") + db::QuoteName(t)).toLongLong();
        } catch (const std::exception&) {
            return -1LL;
        }
    };
    const auto addRows = [&] {
        conn.Execute(QStringLiteral("INSERT INTO \"%1\" (\"Email\", \"Last Name\") VALUES ('a@x.de', 'A'), ('b@x.de', 'B'), "
                                    "('c@x.de', 'C')")
                         .arg(table()));
        f.ListStore().Requery();
        grid->Reopen();
    };

    if (scenario == QStringLiteral("load")) {
        f.FileDialog = [arg](bool, const QString&, const QString&) { return arg; };
        QTest::mouseClick(f.SpeedButtonLoadrecipients, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("rows"), rows(table()));
        Print(QStringLiteral("shown"), grid->DataSet() ? grid->DataSet()->RecordCount() : -1);
    } else if (scenario == QStringLiteral("edit")) {
        addRows();
        if (!TypeIntoCell(grid, 2, 1, QStringLiteral("Neuer Name")))
            return 3;
        if (!Immutable(dbFile, true))
            return 4;
        LeaveCell(grid, arg);
        Settle(800);
        Print(QStringLiteral("pending"), f.ListStore().DataSet().State() == db::dsEdit ? 1 : 0);
        Print(QStringLiteral("typed"), f.ListStore().DataSet().FieldByName(QStringLiteral("Last Name"))->AsString());
        Immutable(dbFile, false);
        // The same again once the file can be written.
        QApplication::setActiveWindow(&f);
        QApplication::processEvents();
        LeaveCell(grid, arg);
        Settle();
        Print(QStringLiteral("stored"),
              conn.Scalar(QStringLiteral("SELECT \"Last Name\" FROM \"%1\" WHERE \"Email\" = 'b@x.de'").arg(table())).toString());
    } else if (scenario == QStringLiteral("save")) {
        addRows();
        QLineEdit* name = f.ComboBoxFavorites->lineEdit();
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Kunden"));
        if (!Immutable(dbFile, true))
            return 4;
        QTest::mouseClick(f.SpeedButtonSaveFavorite, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("savedBefore"), f.ListStore().ListExists(QStringLiteral("Kunden")) ? 1 : 0);
        Print(QStringLiteral("saveButton"), f.SpeedButtonSaveFavorite->isEnabled() ? 1 : 0);
        Print(QStringLiteral("openRows"), rows(table()));
        Immutable(dbFile, false);
        QApplication::setActiveWindow(&f);
        QTest::mouseClick(f.SpeedButtonSaveFavorite, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("savedAfter"), f.ListStore().OpenListName());
        Print(QStringLiteral("savedRows"), rows(table()));
    } else if (scenario == QStringLiteral("profile")) {
        // A sender profile saved while the settings file cannot be replaced.
        QTest::mouseClick(f.SpeedButtonSender, Qt::LeftButton);
        QApplication::processEvents();
        f.EditFrom->setFocus();
        QTest::keyClicks(f.EditFrom, QStringLiteral("anna@x.de"));
        f.EditSmtpServer->setFocus();
        QTest::keyClicks(f.EditSmtpServer, QStringLiteral("mail.x.de"));
        const QString conf = settings::TRegIniFile::FileNameForKey(site.settingsKey);
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), conf}) != 0)
            return 4;
        QTest::mouseClick(f.SpeedButtonSaveUser, Qt::LeftButton);
        Settle();
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), conf});
        QApplication::setActiveWindow(&f);
        QTest::mouseClick(f.SpeedButtonSaveUser, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("saved"),
              settings::TRegIniFile(site.settingsKey)
                  .ReadString(QStringLiteral("Users\\") + app::TMainForm::ProfileKeyName(QStringLiteral("anna@x.de")),
                              QStringLiteral("SmtpServer"), QString()));
    } else if (scenario == QStringLiteral("mail")) {
        QTest::mouseClick(f.SpeedButtonContent, Qt::LeftButton);
        QApplication::processEvents();
        const app::TContentPageControls& c = f.ContentPage().Controls();
        c.ComboBoxSubject->lineEdit()->setFocus();
        QTest::keyClicks(c.ComboBoxSubject->lineEdit(), QStringLiteral("Einladung"));
        if (c.MemoMailBody->isVisible()) {
            c.MemoMailBody->setFocus();
            QTest::keyClicks(c.MemoMailBody, QStringLiteral("Hallo Welt"));
        }
        if (!Immutable(dbFile, true))
            return 4;
        QTest::mouseClick(c.SpeedButtonSaveMailToDB, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("mailsBefore"), rows(QStringLiteral("QlyMails")));
        Print(QStringLiteral("saveButton"), c.SpeedButtonSaveMailToDB->isEnabled() ? 1 : 0);
        Immutable(dbFile, false);
        QApplication::setActiveWindow(&f);
        QTest::mouseClick(c.SpeedButtonSaveMailToDB, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("mailsAfter"), rows(QStringLiteral("QlyMails")));
        Print(QStringLiteral("subject"), conn.Scalar(QStringLiteral("SELECT Subject FROM QlyMails")).toString());
    } else if (scenario == QStringLiteral("import")) {
        const QString csv = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
        {
            // The file's columns in the list's order, ";" between them.
            settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
            s.WriteString(TImportWizardForm::SettingsSection, QStringLiteral("CSVAssociations"), QStringLiteral("0\r\n1\r\n2\r\n"));
            s.WriteString(TImportWizardForm::SettingsSection, QStringLiteral("CSVSeparator"), QStringLiteral("0"));
        }
        // Another program holds the database (not for "full": the disk is full).
        QProcess holder;
        bool released = arg == QStringLiteral("full");
        if (!released) {
            holder.start(QStringLiteral("sqlite3"), {dbFile});
            if (!holder.waitForStarted())
                return 5;
            holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
            if (!holder.waitForReadyRead(5000))
                return 6;
            conn.SetBusyTimeout(300);
        }
        const qint64 before = rows(table()) < 0 ? 0 : rows(table());
        QString afterCancel;
        const auto release = [&] {
            if (!released) {
                holder.write("ROLLBACK;\n.quit\n");
                holder.closeWriteChannel();
                holder.waitForFinished(5000);
                released = true;
            }
        };
        user.busyAnswer = [&]() {
            if (arg == QStringLiteral("retry")) {
                release();
                return QMessageBox::Retry;
            }
            return QMessageBox::Cancel;
        };
        // The user goes through the wizard's pages with the mouse.
        QTimer::singleShot(200, [&] {
            auto* wizard = qobject_cast<TImportWizardForm*>(QApplication::activeModalWidget());
            if (!wizard) {
                Print(QStringLiteral("wizard"), 0);
                return;
            }
            auto* next = wizard->findChild<QPushButton*>(QStringLiteral("ButtonNext"));
            auto* back = wizard->findChild<QPushButton*>(QStringLiteral("ButtonBack"));
            auto* sources = wizard->findChild<QListWidget*>(QStringLiteral("ListBoxSourceType"));
            // "Comma Separated Values (CSV)", the first source
            QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(sources->item(0)).center());
            QTest::mouseClick(next, Qt::LeftButton);
            wizard->findChild<QLineEdit*>(QStringLiteral("EditCSVFilename"))->setText(csv);
            wizard->findChild<QRadioButton*>(QStringLiteral("RadioButtonCSVAllowDuplicates"))->setChecked(true);
            QTest::mouseClick(next, Qt::LeftButton);
            // The file's first line names its columns.
            wizard->findChild<QCheckBox*>(QStringLiteral("CheckBoxIgnoreFirstRow"))->setChecked(true);
            QTest::mouseClick(next, Qt::LeftButton);
            Print(QStringLiteral("overview"), next->text());
            QTest::mouseClick(next, Qt::LeftButton); // "Fertigstellen"
            QTest::qWait(500);
            afterCancel = QStringLiteral("%1 next=%2 back=%3").arg(next->text()).arg(next->isEnabled()).arg(back->isEnabled());
            Print(QStringLiteral("afterQuestion"), afterCancel);
            if (arg == QStringLiteral("cancel")) {
                // The user waits for the other program and tries again.
                release();
                QTest::mouseClick(next, Qt::LeftButton);
                QTest::qWait(300);
            }
            Print(QStringLiteral("finished"), next->text());
            // What the progress panel says was done, as the user reads it before closing.
            if (QWidget* panel = wizard->findChild<QWidget*>(QStringLiteral("ProgressPanelImport"))) {
                if (auto* done = panel->findChild<QLabel*>(QStringLiteral("LabelDone")))
                    Print(QStringLiteral("panelDone"), done->text());
                if (auto* bar = panel->findChild<QProgressBar*>())
                    Print(QStringLiteral("panelBar"), bar->value());
            }
            if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
                wizard->grab().save(shots + QStringLiteral("/import-") + arg + QStringLiteral("-wizard.png"));
            QTest::mouseClick(next, Qt::LeftButton); // "Schließen"
        });
        Print(QStringLiteral("saveBefore"), f.SpeedButtonSaveFavorite->isEnabled() ? 1 : 0);
        QTest::mouseClick(f.SpeedButtonImport, Qt::LeftButton);
        Settle();
        release();
        Print(QStringLiteral("imported"), rows(table()) - before);
        Print(QStringLiteral("saveAfter"), f.SpeedButtonSaveFavorite->isEnabled() ? 1 : 0);
    } else if (scenario == QStringLiteral("new") || scenario == QStringLiteral("discard")) {
        addRows();
        MarkChanged(grid);
        if (!Immutable(dbFile, true))
            return 4;
        QPushButtonLike(scenario == QStringLiteral("new") ? static_cast<QAbstractButton*>(f.SpeedButton1)
                                                          : static_cast<QAbstractButton*>(f.SpeedButtonDeleteFavorite));
        Settle();
        Print(QStringLiteral("openTable"), table() == f.ListStore().TEMP ? QStringLiteral("unsaved") : table());
        Print(QStringLiteral("openRows"), rows(table()));
        Print(QStringLiteral("shown"), grid->DataSet() && grid->DataSet()->Active() ? grid->DataSet()->RecordCount() : -1);
        Print(QStringLiteral("saveButton"), f.SpeedButtonSaveFavorite->isEnabled() ? 1 : 0);
        Immutable(dbFile, false);
        QApplication::setActiveWindow(&f);
        MarkChanged(grid);
        QPushButtonLike(scenario == QStringLiteral("new") ? static_cast<QAbstractButton*>(f.SpeedButton1)
                                                          : static_cast<QAbstractButton*>(f.SpeedButtonDeleteFavorite));
        Settle();
        Print(QStringLiteral("rowsAfter"), rows(table()));
    } else if (scenario == QStringLiteral("delete")) {
        addRows();
        QLineEdit* name = f.ComboBoxFavorites->lineEdit();
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Kunden"));
        QTest::mouseClick(f.SpeedButtonSaveFavorite, Qt::LeftButton);
        Settle();
        if (f.ListStore().OpenListName() != QStringLiteral("Kunden"))
            return 5;
        if (!Immutable(dbFile, true))
            return 4;
        QPushButtonLike(f.SpeedButtonDeleteFavorite);
        Settle();
        Print(QStringLiteral("listExists"), f.ListStore().ListExists(QStringLiteral("Kunden")) ? 1 : 0);
        Print(QStringLiteral("openName"), f.ListStore().OpenListName());
        Print(QStringLiteral("nameBox"), f.ComboBoxFavorites->currentText());
        Print(QStringLiteral("openRows"), rows(table()));
        Print(QStringLiteral("shown"), grid->DataSet() && grid->DataSet()->Active() ? grid->DataSet()->RecordCount() : -1);
        Immutable(dbFile, false);
        QApplication::setActiveWindow(&f);
        QPushButtonLike(f.SpeedButtonDeleteFavorite);
        Settle();
        Print(QStringLiteral("listExistsAfter"), f.ListStore().ListExists(QStringLiteral("Kunden")) ? 1 : 0);
    } else if (scenario == QStringLiteral("keyless")) {
        const QString csv = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
        {
            settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
            s.WriteString(TImportWizardForm::SettingsSection, QStringLiteral("CSVAssociations"), QStringLiteral("0\r\n1\r\n2\r\n"));
            s.WriteString(TImportWizardForm::SettingsSection, QStringLiteral("CSVSeparator"), QStringLiteral("0"));
        }
        addRows();
        // Rows stored from the grid carry no key until a look-up needs it.
        conn.Execute(QStringLiteral("UPDATE \"%1\" SET \"_EmailKey\" = NULL").arg(table()));
        const auto keyless = [&] {
            return conn.Scalar(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE \"_EmailKey\" IS NULL").arg(table())).toLongLong();
        };
        const qint64 before = rows(table());
        if (!Immutable(dbFile, true))
            return 4;
        QTimer::singleShot(200, [&] {
            auto* wizard = qobject_cast<TImportWizardForm*>(QApplication::activeModalWidget());
            if (!wizard) {
                Print(QStringLiteral("wizard"), 0);
                return;
            }
            auto* next = wizard->findChild<QPushButton*>(QStringLiteral("ButtonNext"));
            if (arg == QStringLiteral("cancel")) {
                QTest::keyClick(wizard, Qt::Key_Escape);
                return;
            }
            auto* sources = wizard->findChild<QListWidget*>(QStringLiteral("ListBoxSourceType"));
            QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(sources->item(0)).center());
            QTest::mouseClick(next, Qt::LeftButton);
            wizard->findChild<QLineEdit*>(QStringLiteral("EditCSVFilename"))->setText(csv);
            wizard->findChild<QRadioButton*>(QStringLiteral("RadioButtonCSVNoDuplicates"))->setChecked(true);
            QTest::mouseClick(next, Qt::LeftButton);
            wizard->findChild<QCheckBox*>(QStringLiteral("CheckBoxIgnoreFirstRow"))->setChecked(true);
            QTest::mouseClick(next, Qt::LeftButton);
            QTest::mouseClick(next, Qt::LeftButton); // "Fertigstellen"
            QTest::qWait(800);
            Print(QStringLiteral("finished"), next->text());
            if (next->text() == QStringLiteral("Schließen"))
                QTest::mouseClick(next, Qt::LeftButton);
            else
                QTest::keyClick(wizard, Qt::Key_Escape); // a run that could not begin: the user gives up
        });
        QTest::mouseClick(f.SpeedButtonImport, Qt::LeftButton);
        Settle(1000);
        Print(QStringLiteral("keylessAfter"), keyless());
        Print(QStringLiteral("imported"), rows(table()) - before);
        Immutable(dbFile, false);
    } else if (scenario == QStringLiteral("close")) {
        addRows();
        QLineEdit* name = f.ComboBoxFavorites->lineEdit();
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Kunden"));
        QTest::mouseClick(f.SpeedButtonSaveFavorite, Qt::LeftButton);
        // (Its progress box, if the save took long enough to show one, closed.)
        if (!WaitFor("the list saved as \"Kunden\"", [&] {
                return f.ListStore().OpenListName() == QStringLiteral("Kunden") && !QApplication::activeModalWidget();
            }))
            return 5;
        const QString kunden = table();
        // A changed name, so that the question has something to save or discard.
        if (!TypeIntoCell(grid, 2, 1, QStringLiteral("Neuer Name")))
            return 3;
        LeaveCell(grid, QStringLiteral("up"));
        if (!WaitFor("the changed row stored on leaving it", [&] { return f.ListStore().DataSet().State() == db::dsBrowse; }))
            return 6;
        user.yesNoAnswer = arg == QStringLiteral("yes") ? QMessageBox::Yes : QMessageBox::No;
        if (!Immutable(dbFile, true))
            return 4;
        // The window's close button (the window system's close request): the question, then the
        // message of the failed save or discard, each answered.
        QTimer::singleShot(0, &f, [&f] { f.close(); });
        WaitFor("the question at closing and the message of its failure", [&] {
            return user.boxes.size() >= 2 && !QApplication::activeModalWidget();
        });
        Print(QStringLiteral("openAfterFailure"), f.isVisible() ? 1 : 0);
        Print(QStringLiteral("openName"), f.ListStore().OpenListName());
        Print(QStringLiteral("integrity"), Integrity(conn));
        Print(QStringLiteral("boxesAtFailure"), user.boxes.size());
        Immutable(dbFile, false);
        QApplication::setActiveWindow(&f);
        QTimer::singleShot(0, &f, [&f] { f.close(); });
        // (A window kept open the second time is told by the value printed.)
        WaitFor("the window to close after the question again", [&] {
            return user.boxes.size() >= 3 && !f.isVisible() && !QApplication::activeModalWidget();
        });
        Print(QStringLiteral("openAfterRetry"), f.isVisible() ? 1 : 0);
        Print(QStringLiteral("stored"),
              conn.Scalar(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE \"Last Name\" = 'Neuer Name'").arg(kunden)).toString());
        for (const QString& b : user.boxes)
            Print(QStringLiteral("box"), b);
        return 0;
    } else if (scenario == QStringLiteral("access")) {
        const QString mdb = arg;
        const qint64 before = rows(table());
        QStringList pages;
        // The user goes through the wizard's pages with the mouse: the damaged table first, then,
        // told that the file is damaged, another table of the file.
        QTimer::singleShot(200, [&] {
            auto* wizard = qobject_cast<TImportWizardForm*>(QApplication::activeModalWidget());
            if (!wizard) {
                Print(QStringLiteral("wizard"), 0);
                return;
            }
            auto* next = wizard->findChild<QPushButton*>(QStringLiteral("ButtonNext"));
            auto* sources = wizard->findChild<QListWidget*>(QStringLiteral("ListBoxSourceType"));
            auto* tables = wizard->findChild<QComboBox*>(QStringLiteral("ComboBoxTables"));
            auto* pagesWidget = wizard->findChild<QStackedWidget*>(QStringLiteral("PageControlImportWizard"));
            const auto page = [&] { return pagesWidget && pagesWidget->currentWidget() ? pagesWidget->currentWidget()->objectName() : QString(); };
            // "Microsoft Access Datei"
            const QList<QListWidgetItem*> access = sources->findItems(QStringLiteral("Microsoft Access Datei"), Qt::MatchExactly);
            if (access.isEmpty())
                return;
            QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(access.first()).center());
            QTest::mouseClick(next, Qt::LeftButton);
            auto* file = wizard->findChild<QLineEdit*>(QStringLiteral("EditXLSFileName"));
            file->setFocus();
            QTest::keyClicks(file, mdb);
            QTest::mouseClick(next, Qt::LeftButton);
            pages << page();
            Print(QStringLiteral("tables"), tables->count());
            tables->setCurrentIndex(tables->findText(QStringLiteral("Customers")));
            QTest::mouseClick(next, Qt::LeftButton);   // the preview reads the damaged table
            Settle();
            pages << page();
            Print(QStringLiteral("afterDamaged"), page());
            // Another table of the file: back on the table page when the wizard went on.
            if (page() != QStringLiteral("TabSheetDBType"))
                QTest::mouseClick(wizard->findChild<QPushButton*>(QStringLiteral("ButtonBack")), Qt::LeftButton);
            tables->setCurrentIndex(tables->findText(QStringLiteral("Shippers")));
            QTest::mouseClick(next, Qt::LeftButton);
            pages << page();
            // The shippers' names as the addresses (the user picks them on the mapping page).
            wizard->AssociationBox()->SetSelectedItems({QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("1")});
            QTest::mouseClick(next, Qt::LeftButton);   // the overview
            pages << page();
            QTest::mouseClick(next, Qt::LeftButton);   // "Fertigstellen"
            Settle();
            Print(QStringLiteral("finished"), next->text());
            QTest::mouseClick(next, Qt::LeftButton);   // "Schließen"
        });
        QTest::mouseClick(f.SpeedButtonImport, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("pages"), pages.join(QLatin1Char(',')));
        Print(QStringLiteral("imported"), rows(table()) - before);
    } else if (scenario == QStringLiteral("column")) {
        addRows();
        // The disk fills up while the database's log is empty (as after a checkpoint).
        conn.Scalar(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        const QString filler = site.programFolder + QStringLiteral("/filler");
        {
            QFile fill(filler);
            if (!fill.open(QIODevice::WriteOnly))
                return 5;
            for (const int size : {64 * 1024, 4096, 512, 1}) {
                const QByteArray block(size, 'x');
                while (fill.write(block) == block.size() && fill.flush()) {
                }
                fill.unsetError();
            }
        }
        const auto addColumn = [&] {
            QApplication::setActiveWindow(&f);
            grid->setFocus();
            QApplication::processEvents();
            user.inputs << QStringLiteral("Firma");
            QTest::keyClick(grid, Qt::Key_Plus, Qt::ControlModifier);
            Settle();
        };
        addColumn();
        Print(QStringLiteral("columns"), f.ListStore().GetFieldNames().join(QLatin1Char(',')));
        Print(QStringLiteral("openRows"), rows(table()));
        Print(QStringLiteral("shown"), grid->DataSet() && grid->DataSet()->Active() ? grid->DataSet()->RecordCount() : -1);
        QFile::remove(filler);
        addColumn();
        Print(QStringLiteral("columnsAfter"), f.ListStore().GetFieldNames().join(QLatin1Char(',')));
    } else if (scenario == QStringLiteral("pending")) {
        // A new row typed below the last (Down at the last row, an address), not left; the
        // file made unwritable; then the command's button clicked.
        addRows();
        const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[1], 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : grid, Qt::Key_Down);
        if (QApplication::focusWidget() == grid)
            QTest::keyClick(grid, Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        if (!editor || editor == grid || !grid->isAncestorOf(editor))
            return 3;
        QTest::keyClicks(editor, QStringLiteral("d@x.de"));
        if (f.ListStore().DataSet().State() != db::dsInsert)
            return 3;
        if (!Immutable(dbFile, true))
            return 4;
        QAbstractButton* button = arg == QStringLiteral("save")     ? static_cast<QAbstractButton*>(f.SpeedButtonSaveFavorite)
                                  : arg == QStringLiteral("delete") ? static_cast<QAbstractButton*>(f.SpeedButtonDeleteFavorite)
                                  : arg == QStringLiteral("export") ? static_cast<QAbstractButton*>(f.SpeedButtonSaverecipients)
                                  : arg == QStringLiteral("content") ? static_cast<QAbstractButton*>(f.SpeedButtonContent)
                                                                    : static_cast<QAbstractButton*>(f.SpeedButton1);
        f.FileDialog = [&](bool, const QString&, const QString&) { return site.programFolder + QStringLiteral("/export.csv"); };
        QPushButtonLike(button);
        Settle(800);
        Print(QStringLiteral("pending"), f.ListStore().DataSet().State() == db::dsInsert ? 1 : 0);
        QString typed = f.ListStore().DataSet().Active() ? f.ListStore().DataSet().FieldByName(QStringLiteral("Email"))->AsString() : QString();
        if (auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget()); line && typed.isEmpty())
            typed = line->text();
        Print(QStringLiteral("typed"), typed);
        Print(QStringLiteral("openTable"), table() == f.ListStore().TEMP ? QStringLiteral("unsaved") : table());
        Print(QStringLiteral("openRows"), rows(table()));
        Print(QStringLiteral("page"), f.BackGroundBottom->currentWidget() == f.TabRecipients ? QStringLiteral("Empfänger") : QStringLiteral("anderswo"));
        Print(QStringLiteral("exported"), QFileInfo::exists(site.programFolder + QStringLiteral("/export.csv")) ? 1 : 0);
        Immutable(dbFile, false);
        // Leaving the row once the file can be written stores it.
        QApplication::setActiveWindow(&f);
        if (QWidget* at = QApplication::focusWidget(); at && (at == grid || grid->isAncestorOf(at)))
            QTest::keyClick(at, Qt::Key_Up);
        Settle();
        Print(QStringLiteral("storedAfter"), conn.Scalar(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE \"Email\" = 'd@x.de'").arg(table())).toString());
    } else {
        return 2;
    }
    Settle(300);
    for (const QString& b : user.boxes)
        Print(QStringLiteral("box"), b);
    Print(QStringLiteral("boxes"), user.boxes.size());
    Print(QStringLiteral("mostOpen"), user.mostOpen);
    Print(QStringLiteral("integrity"), Integrity(conn));
    // The window answers: a click on the list's page still reaches the grid.
    QApplication::setActiveWindow(&f);
    QTest::mouseClick(f.SpeedButtonRecipients, Qt::LeftButton);
    QApplication::processEvents();
    Print(QStringLiteral("usable"), f.isVisible() && !QApplication::activeModalWidget() ? 1 : 0);
    return 0;
}

// The main window's fault table, drawn from the window itself: its commands are found at run time
// (every named action and menu entry, every named button, every list of the name box), each is
// run once on a prepared window and its writes to the database are counted. A command that
// writes must have a row here; each row is then run with the database failing at its writes,
// syncs, write locks and file opens. Each case checks what the user meets: nothing for the
// exception reporter, one German message naming the cause, PRAGMA integrity_check ok, the
// database as before (or as the message says), the window usable (the open list shown under its
// name, the next command taken), and the same command succeeding once the fault is gone.
// Commands the sweep leaves out are named, with the reason, in README.md beside this file. The
// program runs under the program's own application object (CommandTableMain.cpp).
#include "FaultVfs.h"
#include "RecipientsPageFixture.h"
#include "app/ContentPage.h"
#include <QPlainTextEdit>
#include "platform/app/KnownError.h"
#include "platform/settings/RegIniFile.h"
#include "SmallDisk.h"
#include "recipients/RecipientListStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <set>
#include <utility>
#include <sqlite3.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

QStringList& CommandTableReporter();

using qlytest::FaultOp;
using qlytest::FaultVfs;

namespace {

// The window's own prompts of the list store, passed on; a list's address keys may be declined
// ("Abbrechen" while they are made at its open), as a user may.
class DecliningPrompts : public recipients::IListPrompts {
public:
    recipients::IListPrompts* inner = nullptr;
    bool decline = false;
    recipients::TAnswer Ask(const QString& text, recipients::TAskButtons buttons) override { return inner->Ask(text, buttons); }
    void Message(const QString& text) override { inner->Message(text); }
    void Information(const QString& text) override { inner->Information(text); }
    void Warning(const QString& text) override { inner->Warning(text); }
    void KnownError(const QString& text) override { inner->KnownError(text); }
    void Beep() override { inner->Beep(); }
    void AlertMainWindow() override { inner->AlertMainWindow(); }
    void Busy(bool on) override { inner->Busy(on); }
    std::function<void()> afterWork;   // once the declined work has ended
    void WaitForWork(const QString& text, recipients::TLongWork& work) override
    {
        const bool declined = decline && text.contains(QStringLiteral("Duplikatprüfung"));
        if (declined)
            work.Cancel();
        inner->WaitForWork(text, work);
        if (declined && afterWork)
            afterWork();
    }
};

// A list table as an older program left it: no address key (its column, index and trigger).
void StripAddressKey(db::Connection& conn, const QString& table)
{
    for (const QVariantList& row : conn.Select("SELECT type, name FROM sqlite_master WHERE tbl_name = ?1 AND type IN "
                                               "('index', 'trigger') AND sql LIKE '%EmailKey%'",
                                               {table}))
        conn.Execute("DROP " + row.value(0).toString().toUpper() + " " + db::QuoteName(row.value(1).toString()));
    conn.Execute("ALTER TABLE " + db::QuoteName(table) + " DROP COLUMN " + db::QuoteName(recipients::EmailKeyColumn));
}

// The window with its database, whose state a case can put back (the database's pages copied
// back into the window's connection, the list opened again the way the window opens it).
class CommandWindow {
public:
    // keyless: the stored lists are an older program's, without their address keys, and "Kunden"
    // is opened without waiting for them to be made.
    explicit CommandWindow(bool keyless = false) : keyless(keyless)
    {
        FaultVfs::Install();
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        site.messageBox = [this](const QString&, const QString& text, QMessageBox::StandardButtons buttons) {
            const bool question = buttons != QMessageBox::Ok && buttons != QMessageBox::NoButton;
            (question ? asked : messages) << text;
            if (!question)
                return QMessageBox::Ok;
            // The first button the question offers that says go on.
            for (const auto b : {QMessageBox::Yes, QMessageBox::Ok})
                if (buttons.testFlag(b))
                    return b;
            return QMessageBox::Cancel;
        };
        site.onException = [this](std::exception_ptr e) {
            const QString known = platform::KnownErrorText(e);
            if (!known.isEmpty()) {
                messages << known;
                return;
            }
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                reporter << QString::fromUtf8(ex.what());
            } catch (...) {
                reporter << "?";
            }
        };
        form = std::make_unique<app::TMainForm>(site);
        form->InputQuery = [](const QString&, const QString&, const QString&) -> std::optional<QString> {
            return QStringLiteral("Neue Spalte");
        };
        form->FileDialog = [this](bool save, const QString&, const QString&) {
            return save ? dir.file("export.csv") : dir.file("liste.csv");
        };
        prompts.inner = form->ListStore().Prompts();
        form->ListStore().SetPrompts(&prompts);
        form->BeepSound = [] {};
        form->FlashWindow = [](QWidget*) {};
        form->resize(1000, 650);
        form->show();
        QApplication::setActiveWindow(form.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Message boxes the window shows itself (the failures it knows) are read and closed.
        QObject::connect(&boxTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (box->objectName() == QLatin1String("DatabaseBusy")) {
                    messages << box->text();
                    box->done(QMessageBox::Cancel);
                } else {
                    messages << box->text();
                    box->done(QMessageBox::Ok);
                }
            } else if (modal) {
                // Any other dialog (the import wizard, the search, the duplicates): closed.
                QTest::keyClick(modal, Qt::Key_Escape);
                if (modal->isVisible())
                    if (auto* d = qobject_cast<QDialog*>(modal))
                        d->reject();
            }
        });
        boxTimer.start(20);
        QByteArray file = "Status;Email;Last Name;First Name;\r\n";
        for (int i = 1; i <= 12; ++i)
            file += "0;f" + QByteArray::number(i) + "@x.de;Datei;;\r\n";
        qlytest::writeFileBytes(dir.file("liste.csv"), file);
        Prepare();
        Snapshot();
        // (What the start said, a database recorded by an earlier window of this process, is no
        // case's.)
        asked.clear();
        messages.clear();
    }
    ~CommandWindow()
    {
        FaultVfs::Disarm();
        form.reset();
        if (memory)
            sqlite3_close(memory);
    }

    // Two stored lists, "Kunden" open with a column of its own, rows selected, a stored mail.
    void Prepare()
    {
        recipients::TRecipientListStore& store = form->ListStore();
        db::Connection& conn = form->Connection();
        store.CreateListTableWithColumns("Alt", {});
        conn.Execute("INSERT INTO RL1 (Email, \"Last Name\") VALUES ('a1@x.de', 'A'), ('a2@x.de', 'B')");
        store.CreateListTableWithColumns("Kunden", {"Firma"});
        conn.Execute("INSERT INTO RL2 (Email, \"Last Name\", Status, Firma) VALUES ('k1@x.de', 'K', 1, 'ACME'), "
                     "('k2@x.de', 'K', 2, 'ACME'), ('', 'leer', 0, ''), ('kein', 'ungültig', 0, ''), ('k1@x.de', 'doppelt', 0, ''), "
                     "('k6@x.de', 'K', 0, 'ACME')");
        conn.Execute("INSERT INTO QlyMails (Subject, Body) VALUES ('Einladung', 'Hallo')");
        if (keyless) {
            // (The name box's list is read before: "Kunden" is not open yet.)
            StripAddressKey(conn, "RL1");
            StripAddressKey(conn, "RL2");
        }
        OpenKunden();
    }
    // "Kunden" opened as the user opens it, rows 2 and 3 selected, the column "Firma" focused,
    // the list changed.
    void OpenKunden()
    {
        // (The lock the copied database holds is this run's own: the list is taken again.)
        form->FillListNames();
        bool opened = false;
        if (keyless) {
            // "Abbrechen" while the keys would be made: another connection holds the write lock
            // meanwhile (so that the work cannot end first) and lets go once it was given up. The
            // work waits for that lock as long as the window's connection would: up to a minute
            // here, so that it is "Abbrechen" that ends its wait, however late a busy machine lets
            // the window's thread say it (the window's own short wait gave up first and the open
            // failed with "database is locked"). The setup is not under test; the commands' runs
            // keep the window's short wait the "belegt" cases count on.
            db::Connection& conn = form->Connection();
            const int busy = conn.BusyTimeout();
            conn.SetBusyTimeout(60000);
            db::Connection blocker;
            blocker.SetBusyTimeout(60000);
            blocker.Open(conn.FileName());
            blocker.Execute("BEGIN IMMEDIATE");
            prompts.decline = true;
            prompts.afterWork = [&blocker] { blocker.Execute("ROLLBACK"); };
            opened = form->ListStore().OpenStoredList("Kunden");
            prompts.decline = false;
            prompts.afterWork = nullptr;
            conn.SetBusyTimeout(busy);
        } else {
            opened = form->ListStore().OpenStoredList("Kunden");
        }
        ASSERT_TRUE(opened);
        if (keyless) {
            ASSERT_FALSE(form->Connection().ColumnNames("RL2").contains(recipients::EmailKeyColumn)) << "the keys were made";
        }
        form->ShowListName("Kunden");
        form->Grid()->Reopen();
        form->BackGroundBottom->setCurrentWidget(form->TabRecipients);
        recipients::TRecipientsGrid* grid = form->Grid();
        db::TExtADODataSet& ds = form->ListStore().DataSet();
        for (int r : {2, 3}) {
            ds.SetRecNo(r);
            grid->SelectedRows()->SetCurrentRowSelected(true);
        }
        ds.SetRecNo(2);
        grid->SetSelectedIndex(int(grid->Columns()->Count()) - 1);
        form->SpeedButtonSaveFavorite->setEnabled(true);
        // The stored mail chosen on the content page and its body edited.
        form->FillSubjectList(0);
        form->ContentPage().ComboBoxSubjectSelect();
        const app::TContentPageControls& c = form->ContentPage().Controls();
        c.MemoMailBody->setFocus();
        QTest::keyClicks(c.MemoMailBody, QStringLiteral(" neu"));
        QApplication::processEvents();
    }
    void Snapshot()
    {
        sqlite3_open(":memory:", &memory);
        Copy(form->Connection().Handle(), memory);
    }
    // The window as after Prepare.
    void Reset()
    {
        FaultVfs::Disarm();
        form->ListStore().ForgetOpenList();
        form->Connection().WaitForCheckpoint();
        Copy(memory, form->Connection().Handle());
        OpenKunden();
        asked.clear();
        messages.clear();
        reporter.clear();
    }
    static void Copy(sqlite3* from, sqlite3* to)
    {
        sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
        ASSERT_NE(b, nullptr) << sqlite3_errmsg(to);
        EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE) << sqlite3_errmsg(to);
        sqlite3_backup_finish(b);
    }
    // Every table's rows.
    // Every table's rows. A list's address key follows from its address alone and may be made
    // before the command that fails (whole, on its own connection): it shows as sound (not made
    // yet, or the address's key) or not.
    QString Tables()
    {
        db::Connection& conn = form->Connection();
        recipients::TRecipientListStore::RegisterEmailKeySql(conn);
        QString out;
        for (const QString& table : conn.TableNames()) {
            out += table + ":";
            const QStringList names = conn.ColumnNames(table);
            // (A table without the key column shows as one whose keys are not made yet.)
            QStringList columns;
            int keyColumn = -1;
            for (const QString& c : names) {
                if (recipients::IsEmailKeyColumn(c) && names.contains("Email", Qt::CaseInsensitive)) {
                    keyColumn = int(columns.size());
                    columns << QString("CASE WHEN %1 IS NULL OR %1 = qly_email_key(Email) THEN '' ELSE 'falscher Schlüssel' END")
                                   .arg(db::QuoteName(c));
                } else {
                    columns << db::QuoteName(c);
                }
            }
            for (const QVariantList& row : conn.Select("SELECT " + columns.join(", ") + " FROM " + db::QuoteName(table) + " ORDER BY rowid"))
                for (int i = 0; i < row.size(); ++i)
                    if (i != keyColumn || !row[i].toString().isEmpty())
                        out += row[i].toString() + "|";
            out += "\n";
        }
        return out;
    }

    bool keyless = false;
    DecliningPrompts prompts;
    qlytest::TempDir dir;
    std::unique_ptr<app::TMainForm> form;
    QStringList asked, messages, reporter;
    QTimer boxTimer;
    sqlite3* memory = nullptr;
};

// A command of the window: what triggers it.
struct Command {
    QString name;
    std::function<void(CommandWindow&)> run;
};

// The commands the window has: its named actions (menu entries and their shortcuts), its named
// buttons, and each list of the name box.
QList<Command> FindCommands(CommandWindow& w)
{
    QList<Command> commands;
    std::set<QString> seen;
    for (QAction* a : w.form->findChildren<QAction*>()) {
        if (a->objectName().isEmpty() || a->menu() || !seen.insert(a->objectName()).second)
            continue;
        QPointer<QAction> action(a);
        commands.append({a->objectName(), [action](CommandWindow&) {
                             if (action) {
                                 action->setEnabled(true);
                                 action->trigger();
                             }
                         }});
    }
    for (QAbstractButton* b : w.form->findChildren<QAbstractButton*>()) {
        if (b->objectName().isEmpty() || !seen.insert(b->objectName()).second)
            continue;
        QPointer<QAbstractButton> button(b);
        commands.append({b->objectName(), [button](CommandWindow&) {
                             if (button && button->isEnabled())
                                 button->click();
                         }});
    }
    for (int i = 0; i < w.form->ComboBoxFavorites->count(); ++i) {
        const QString item = w.form->ComboBoxFavorites->itemText(i);
        commands.append({"ComboBoxFavorites:" + item, [item](CommandWindow& cw) {
                             QComboBox* box = cw.form->ComboBoxFavorites;
                             const int index = box->findText(item);
                             box->setCurrentIndex(index);
                             emit box->activated(index);
                         }});
    }
    return commands;
}

// What a command leaves after a failure: beyond the database as before, the window shows a list.
struct Row {
    QString command;
    QStringList leads; // what the user may be told was not done (the message's lead); empty: the command's name
    // The database after a failed run holds what the message says; empty: what it held before.
    std::function<void(CommandWindow&, const QString& message, const QString& before)> held;
};

// The failures told: the list that was open stays open with its data; what the commands that
// replace the list ask first ("speichern?", answered Ja) may be what failed.
const QString kNotSaved = QStringLiteral("Die Empfängerliste wurde nicht gespeichert.");

// A load that stored part of the file says how much; its new unsaved list is then open.
void LoadHeld(CommandWindow& w, const QString& message, const QString& before)
{
    if (message.contains("nicht vollständig geladen")) {
        EXPECT_TRUE(w.form->ListStore().IsUnsavedOpen());
        return;
    }
    EXPECT_EQ(w.Tables(), before);
}

const QList<Row>& Rows()
{
    static const QList<Row> rows = {
        {"SpeedButtonSaveFavorite", {kNotSaved}, nullptr},
        {"SpeedButton1", {"Es wurde keine neue Empfängerliste angelegt.", kNotSaved}, nullptr},
        {"N1", {"Es wurde keine neue Empfängerliste angelegt.", kNotSaved}, nullptr},
        {"SpeedButtonDeleteFavorite",
         {"Die Empfängerliste \"Kunden\" wurde nicht gelöscht.",
          "Die Empfängerliste \"Kunden\" wurde gelöscht, die Liste \"Alt\" konnte aber nicht geöffnet werden."},
         [](CommandWindow& w, const QString& message, const QString& before) {
             if (message.contains("wurde gelöscht, die Liste")) {
                 // Exactly that: gone, and a new unsaved list in its place.
                 EXPECT_FALSE(w.form->ListStore().ListExists("Kunden"));
                 EXPECT_TRUE(w.form->ListStore().IsUnsavedOpen());
                 return;
             }
             EXPECT_EQ(w.Tables(), before);
         }},
        {"ComboBoxFavorites:Alt", {"Die Empfängerliste \"Alt\" wurde nicht geöffnet.", kNotSaved}, nullptr},
        {"SpeedButtonLoadrecipients", {"Die Empfängerliste wurde nicht", kNotSaved}, LoadHeld},
        {"MenuLoadFromFile", {"Die Empfängerliste wurde nicht", kNotSaved}, LoadHeld},
        {"MenuMarkSent", {"Der Status wurde nicht geändert."}, nullptr},
        {"MenuMarkToSend", {"Der Status wurde nicht geändert."}, nullptr},
        {"MenuMarkBlocked", {"Der Status wurde nicht geändert."}, nullptr},
        {"MenuAllSentToSend", {}, nullptr},
        {"MenuAllBlockedToSend", {}, nullptr},
        {"MenuAllBlocked", {}, nullptr},
        {"MenuRemoveEmpty", {}, nullptr},
        {"MenuRemoveInvalid", {}, nullptr},
        // Opening the dialog fills its table of duplicates, which takes the database's write lock:
        // another program's hold is asked about. A list of an older program gets its address
        // keys first: a refusal of theirs is told as the search that did not happen.
        {"MenuRemoveDoubles", {"Die Datenbank ist zurzeit von einem anderen Programm belegt.", "Die Duplikate wurden nicht gesucht."}, nullptr},
        {"MenuDeleteRows", {}, nullptr},
        {"MenuAddColumn", {"Diese Spalte konnte nicht erstellt werden."}, nullptr},
        {"MenuRenameColumn", {"Die Spalte wurde nicht umbenannt."}, nullptr},
        {"MenuRemoveColumn", {"Die Spalte wurde nicht entfernt."}, nullptr},
        {"SpeedButtonSaveMailToDB", {"Die Mail wurde nicht gespeichert."}, nullptr},
        {"SpeedButtonRemoveMailFromSubject", {"Die Mail wurde nicht gelöscht."}, nullptr},
    };
    return rows;
}

const Row* RowOf(const QString& command)
{
    for (const Row& r : Rows())
        if (r.command == command)
            return &r;
    return nullptr;
}

struct Counted {
    int writes = 0, syncs = 0, locks = 0, opens = 0;
    int Any() const { return writes + syncs + locks + opens; }
};

Counted Count(CommandWindow& w, const Command& c)
{
    w.Reset();
    if (qEnvironmentVariableIsSet("QLY_COMMAND_TABLE_STATE"))
        std::printf("  state: open %s, name box '%s', selected %d, field %s, save %d\n",
                    qPrintable(w.form->ListStore().OpenListName()), qPrintable(w.form->ComboBoxFavorites->currentText()),
                    int(w.form->Grid()->SelectedRows()->Count()), qPrintable(w.form->Grid()->FocusedFieldName()),
                    int(w.form->SpeedButtonSaveFavorite->isEnabled()));
    FaultVfs::SetPathPrefix(w.dir.path().toStdString());
    FaultVfs::Arm(FaultOp::Write, 0, 0);
    c.run(w);
    QApplication::processEvents();
    Counted n{FaultVfs::Count(FaultOp::Write), FaultVfs::Count(FaultOp::Sync), FaultVfs::Count(FaultOp::Lock),
              FaultVfs::Count(FaultOp::Open)};
    FaultVfs::Disarm();
    return n;
}

struct Fault {
    FaultOp op;
    int code;
    const char* name;
    const char* cause;
};

const Fault kFaults[] = {
    {FaultOp::Write, SQLITE_FULL, "voll", "Der Datenträger ist voll."},
    {FaultOp::Write, SQLITE_IOERR_WRITE, "E/A-Fehler", "Ein-/Ausgabefehler"},
    {FaultOp::Sync, SQLITE_IOERR_FSYNC, "sync-Fehler", "Ein-/Ausgabefehler"},
    {FaultOp::Lock, SQLITE_BUSY, "belegt", "von einem anderen Programm belegt"},
    {FaultOp::Open, SQLITE_CANTOPEN, "Öffnen", "kann nicht geöffnet werden"},
};

int CountOf(const Counted& n, FaultOp op)
{
    switch (op) {
    case FaultOp::Write: return n.writes;
    case FaultOp::Sync: return n.syncs;
    case FaultOp::Lock: return n.locks;
    case FaultOp::Open: return n.opens;
    }
    return 0;
}

// Every position up to this many calls, beyond it the first, a spread and the last ones
// (QLY_FAULT_TABLE=full: every position).
QList<int> Positions(int calls)
{
    QList<int> positions;
    const int every = qgetenv("QLY_FAULT_TABLE") == "full" ? calls : 12;
    if (calls <= every) {
        for (int n = 1; n <= calls; ++n)
            positions << n;
        return positions;
    }
    for (int n : {1, 2, 3, calls / 4, calls / 2, 3 * calls / 4, calls - 2, calls - 1, calls})
        if (n >= 1 && !positions.contains(n))
            positions << n;
    return positions;
}

void RunCommandTable(bool keyless)
{
    CommandWindow w(keyless);
    const QList<Command> commands = FindCommands(w);
    ASSERT_GT(commands.size(), 40) << "the window's commands were not found";
    QStringList writingWithoutRow, rowsWithoutCommand;
    QList<std::pair<Command, Counted>> writing;
    for (const Command& c : commands) {
        const Counted n = Count(w, c);
        std::printf("[command table] %-36s writes %3d syncs %2d locks %2d opens %2d%s\n", qPrintable(c.name), n.writes, n.syncs, n.locks,
                    n.opens, n.Any() ? (RowOf(c.name) ? "" : "  (no row)") : "");
        w.reporter << std::exchange(CommandTableReporter(), QStringList());
        EXPECT_TRUE(w.reporter.isEmpty()) << c.name.toStdString() << ": " << w.reporter.join('\n').toStdString();
        if (n.Any() == 0)
            continue;
        if (!RowOf(c.name))
            writingWithoutRow << c.name;
        else
            writing.append({c, n});
    }
    for (const Row& r : Rows()) {
        bool found = false;
        for (const Command& c : commands)
            found = found || c.name == r.command;
        if (!found)
            rowsWithoutCommand << r.command;
    }
    EXPECT_TRUE(writingWithoutRow.isEmpty()) << "commands that write and have no row: " << writingWithoutRow.join(", ").toStdString();
    EXPECT_TRUE(rowsWithoutCommand.isEmpty()) << "rows of commands the window no longer has: " << rowsWithoutCommand.join(", ").toStdString();

    int cases = 0;
    for (const auto& [c, n] : writing) {
        const Row& row = *RowOf(c.name);
        for (const Fault& f : kFaults) {
            const int calls = CountOf(n, f.op);
            if (calls == 0)
                continue;
            QMap<QString, int> outcomes;
            const QList<int> positions = Positions(calls);
            for (const int nth : positions) {
                SCOPED_TRACE(c.name.toStdString() + " / " + f.name + " / " + std::to_string(nth) + " of " + std::to_string(calls));
                w.Reset();
                const QString before = w.Tables();
                const QString openBefore = w.form->ListStore().TableName();
                FaultVfs::SetPathPrefix(w.dir.path().toStdString());
                FaultVfs::Arm(f.op, nth, f.code);
                c.run(w);
                QApplication::processEvents();
                const int failures = FaultVfs::Failures();
                FaultVfs::Disarm();
                QApplication::processEvents();
                ++cases;
                w.reporter << std::exchange(CommandTableReporter(), QStringList());
                EXPECT_TRUE(w.reporter.isEmpty()) << "reached the exception reporter: " << w.reporter.join('\n').toStdString();
                EXPECT_EQ(w.form->Connection().Scalar("PRAGMA integrity_check").toString(), "ok");
                QString outcome;
                if (w.messages.isEmpty() && failures > 0 && f.op == FaultOp::Sync) {
                    // The log's sync after a commit: what was committed stays.
                    outcome = "nicht gemeldet: Sync des Logs nach dem Commit";
                } else if (w.messages.isEmpty() && failures == 0) {
                    outcome = "nicht erreicht (der Befehl schreibt hier anders)";
                } else {
                    EXPECT_GT(failures, 0) << "the fault was not reached";
                    EXPECT_EQ(w.messages.size(), 1) << w.messages.join("\n---\n").toStdString();
                    const QString message = w.messages.value(0);
                    EXPECT_TRUE(message.contains(QString::fromUtf8(f.cause))) << message.toStdString();
                    bool named = false;
                    for (const QString& lead : row.leads.isEmpty() ? QStringList{"„"} : row.leads)
                        named = named || message.startsWith(lead);
                    EXPECT_TRUE(named) << "the message does not say what was not done: " << message.toStdString();
                    if (row.held)
                        row.held(w, message, before);
                    else
                        EXPECT_EQ(w.Tables(), before) << "the database changed though the command failed";
                    outcome = message.section('\n', 0, 0).left(100);
                }
                // The window usable: a list open, shown, and under its name in the name box; the
                // list that was open when nothing was done.
                recipients::TRecipientListStore& store = w.form->ListStore();
                EXPECT_FALSE(store.TableName().isEmpty()) << "no list is open";
                if (!outcome.startsWith("nicht") && !row.held) {
                    EXPECT_EQ(store.TableName(), openBefore) << "another list is open than before";
                }
                if (!store.DataSet().Active())
                    store.Requery();   // (the grid's next read, once the fault is gone)
                EXPECT_TRUE(store.DataSet().Active()) << "the list is not shown";
                if (!store.IsUnsavedOpen()) {
                    EXPECT_EQ(w.form->ComboBoxFavorites->currentText(), store.OpenListName());
                }
                ++outcomes[outcome];
            }
            for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
                std::printf("[command table] %-36s %-12s %4d calls, %3d cases -> %3d x %s\n", qPrintable(c.name), f.name, calls,
                            int(positions.size()), it.value(), qPrintable(it.key()));
            // The same command without the fault.
            w.Reset();
            w.form->Connection().Scalar("PRAGMA integrity_check");
            c.run(w);
            QApplication::processEvents();
            EXPECT_TRUE(w.messages.isEmpty()) << c.name.toStdString() << " without a fault: " << w.messages.join('\n').toStdString();
            EXPECT_TRUE(w.reporter.isEmpty());
        }
    }
    std::printf("[command table] %d commands, %d of them write, %d cases\n", int(commands.size()), int(writing.size()), cases);
}

} // namespace

TEST(CommandFaultTable, EveryCommandOfTheWindowThatWritesHasARowAndEachOfItsWritesFails)
{
    RunCommandTable(false);
}

// The same table over an older program's lists: their tables lack the address key (its column,
// index and trigger), and "Kunden" is open without it (its making declined at the open). Opening
// "Alt" makes its keys, saving and the duplicates make those of "Kunden".
TEST(CommandFaultTable, ListsOfAnOlderProgramWithoutAddressKeys)
{
    RunCommandTable(true);
}

namespace {

// The window's closing as the window system asks for it: its window's close, whose event the
// application's boundary takes.
void CloseWindow(CommandWindow& w)
{
    ASSERT_NE(w.form->windowHandle(), nullptr);
    w.form->windowHandle()->close();
    QApplication::processEvents();
}

QString MailBody(CommandWindow& w)
{
    return w.form->Connection().Scalar("SELECT Body FROM QlyMails WHERE Subject = 'Einladung'").toString();
}

// The mail as the window saves it (the editor's HTML, or the plain text).
QString EditedMail(CommandWindow& w)
{
    app::TContentPage& page = w.form->ContentPage();
    return page.HtmlMode() ? page.Html() : page.PlainBody();
}

} // namespace

// Closing the window with the list changed and the mail edited asks whether to save each
// ("Ja" to both); the database refuses at each of the writes the answers make (the same faults
// and positions as the commands'). Refused, the window stays open with one German message naming
// the cause and what was not saved, the database holds exactly what the message leaves saved,
// and closing again without the fault saves and closes. A fault the closing does not tell (the
// list's lock released at the end, the log's sync after a commit) loses nothing: the list and
// the mail are saved and the window closes.
TEST(CommandFaultTable, TheQuestionsAtCloseAnsweredWhileTheDatabaseRefuses)
{
    const QString mailNotSaved = QStringLiteral("Die Mail wurde nicht gespeichert.");
    Counted n;
    {
        CommandWindow w;
        const QString edited = EditedMail(w);
        ASSERT_NE(edited, MailBody(w)) << "the mail was not changed";
        FaultVfs::SetPathPrefix(w.dir.path().toStdString());
        FaultVfs::Arm(FaultOp::Write, 0, 0);
        CloseWindow(w);
        n = {FaultVfs::Count(FaultOp::Write), FaultVfs::Count(FaultOp::Sync), FaultVfs::Count(FaultOp::Lock),
             FaultVfs::Count(FaultOp::Open)};
        FaultVfs::Disarm();
        ASSERT_FALSE(w.form->isVisible()) << "the window did not close: " << w.messages.join('\n').toStdString();
        EXPECT_EQ(w.asked.size(), 2) << "the questions: " << w.asked.join('\n').toStdString();
        EXPECT_EQ(MailBody(w), edited);
        EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('\n').toStdString();
    }
    std::printf("[command table] %-36s writes %3d syncs %2d locks %2d opens %2d\n", "Schließen (Fragen: Ja)", n.writes, n.syncs,
                n.locks, n.opens);
    ASSERT_GT(n.writes, 0);
    int cases = 0;
    for (const Fault& f : kFaults) {
        const int calls = CountOf(n, f.op);
        if (calls == 0)
            continue;
        QMap<QString, int> outcomes;
        const QList<int> positions = Positions(calls);
        for (const int nth : positions) {
            SCOPED_TRACE(std::string("Schließen / ") + f.name + " / " + std::to_string(nth) + " of " + std::to_string(calls));
            CommandWindow w;
            const QString before = w.Tables();
            const QString mailBefore = MailBody(w);
            const QString edited = EditedMail(w);
            FaultVfs::SetPathPrefix(w.dir.path().toStdString());
            FaultVfs::Arm(f.op, nth, f.code);
            CloseWindow(w);
            const int failures = FaultVfs::Failures();
            FaultVfs::Disarm();
            QApplication::processEvents();
            ++cases;
            w.reporter << std::exchange(CommandTableReporter(), QStringList());
            EXPECT_TRUE(w.reporter.isEmpty()) << "reached the exception reporter: " << w.reporter.join('\n').toStdString();
            EXPECT_EQ(w.form->Connection().Scalar("PRAGMA integrity_check").toString(), "ok");
            QString outcome;
            if (!w.form->isVisible()) {
                // Closed: nothing told, nothing lost.
                EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('\n').toStdString();
                EXPECT_EQ(MailBody(w), edited) << "the mail was not saved";
                EXPECT_EQ(w.form->Connection().Scalar("SELECT count(*) FROM RL2").toInt(), 6);
                outcome = failures > 0 ? "geschlossen, nicht gemeldet (nichts verloren)" : "geschlossen, nicht erreicht";
            } else {
                EXPECT_GT(failures, 0);
                ASSERT_EQ(w.messages.size(), 1) << w.messages.join("\n---\n").toStdString();
                const QString message = w.messages[0];
                EXPECT_TRUE(message.contains(QString::fromUtf8(f.cause))) << message.toStdString();
                if (message.startsWith(mailNotSaved)) {
                    EXPECT_EQ(MailBody(w), mailBefore) << "the mail changed though it was not saved";
                } else {
                    EXPECT_TRUE(message.startsWith(kNotSaved)) << "the message does not say what was not done: " << message.toStdString();
                    EXPECT_EQ(w.Tables(), before) << "the database changed though the list was not saved";
                }
                // The window usable, the list open, and the close goes through once the fault is gone.
                recipients::TRecipientListStore& store = w.form->ListStore();
                EXPECT_FALSE(store.TableName().isEmpty()) << "no list is open";
                if (!store.DataSet().Active())
                    store.Requery();
                EXPECT_TRUE(store.DataSet().Active()) << "the list is not shown";
                outcome = message.section('\n', 0, 0).left(100);
                w.messages.clear();
                CloseWindow(w);
                EXPECT_FALSE(w.form->isVisible()) << "the window does not close without the fault";
                EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('\n').toStdString();
                EXPECT_EQ(MailBody(w), edited) << "the mail was not saved at the second close";
            }
            ++outcomes[outcome];
        }
        for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
            std::printf("[command table] %-36s %-12s %4d calls, %3d cases -> %3d x %s\n", "Schließen (Fragen: Ja)", f.name, calls,
                        int(positions.size()), it.value(), qPrintable(it.key()));
    }
    std::printf("[command table] closing: %d cases\n", cases);
}

namespace {

// The settings file (the registry stand-in) and what may keep it from being written.
struct SettingsFault {
    const char* name;
    const char* cause;   // in the message
    // Puts the fault in place for the file; gives what takes it away again.
    std::function<std::function<void()>(const QString& file)> apply;
};

bool SetImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

const SettingsFault kSettingsFaults[] = {
    {"Ordner an seiner Stelle", "an ihrer Stelle steht ein Ordner",
     [](const QString& file) -> std::function<void()> {
         EXPECT_TRUE(QFile::rename(file, file + ".weg"));
         EXPECT_TRUE(QDir().mkdir(file));
         return [file] {
             QDir().rmdir(file);
             EXPECT_TRUE(QFile::rename(file + ".weg", file));
         };
     }},
    // A pipe in the file's place: never waited for (a plain open would wait for a writer).
    {"benannte Pipe an seiner Stelle", "an ihrer Stelle steht eine benannte Pipe (FIFO)",
     [](const QString& file) -> std::function<void()> {
         EXPECT_TRUE(QFile::rename(file, file + ".weg"));
         EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
         return [file] {
             EXPECT_FALSE(QFileInfo(file).isFile()) << "the pipe was replaced";
             QFile::remove(file);
             EXPECT_TRUE(QFile::rename(file + ".weg", file));
         };
     }},
    {"unveränderlich (chattr +i)", "keine Berechtigung",
     [](const QString& file) -> std::function<void()> {
         const QString folder = QFileInfo(file).absolutePath();
         EXPECT_TRUE(SetImmutable(folder, true)) << "chattr +i is refused here";
         return [folder] { SetImmutable(folder, false); };
     }},
    {"Datenträger voll", "kein freier Speicherplatz",
     [](const QString& file) -> std::function<void()> {
         const QString folder = QFileInfo(file).absolutePath();
         const QByteArray bytes = qlytest::readFileBytes(file);
         auto disk = std::make_shared<qlytest::SmallDisk>(folder, 64 * 1024);
         EXPECT_TRUE(disk->Mounted()) << disk->Why().toStdString();
         qlytest::writeFileBytes(file, bytes);
         QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         QFile filler(folder + "/voll");
         if (filler.open(QIODevice::WriteOnly)) {
             const QByteArray piece(4096, 'x');
             while (filler.write(piece) == piece.size() && filler.flush()) {
             }
         }
         return [disk]() mutable { disk.reset(); };
     }},
};

// Runs a command as an event the application delivers (a click comes so), so that what leaves
// its handler meets the application's boundary as in the program.
void RunAsEvent(CommandWindow& w, const std::function<void(CommandWindow&)>& run)
{
    QMetaObject::invokeMethod(
        w.form.get(), [&w, run] { run(w); }, Qt::QueuedConnection);
    QApplication::processEvents();
}

// The file's bytes and identity: a write replaces it (a new file put in its place).
QString SettingsStamp(const QString& file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return "-";
    return QString::number(st.st_ino) + ":" + QString::number(st.st_mtim.tv_sec) + "." + QString::number(st.st_mtim.tv_nsec)
           + ":" + QString::fromUtf8(qlytest::readFileBytes(file));
}

} // namespace

// The window's commands that write the settings file, found as the database's table finds its
// writers (each command run once, the file watched), and the window's closing, each with the
// file kept from being written: a folder in its place, its folder unchangeable (chattr +i), a
// full disk. Each case: one German message that names the settings and the cause, nothing for
// the exception reporter, the settings file as before, the window usable (or closed, for the
// closing, which goes on all the same), and the command without the fault then writing it.
TEST(CommandFaultTable, CommandsThatWriteTheSettingsFileWhenItCannotBeWritten)
{
    const QString file = settings::TRegIniFile(QStringLiteral("Software\\ORV Software\\Quillory2")).FileName();
    // A sender profile saved as the user saves one, so that the profile's commands have one.
    const auto addProfile = [](CommandWindow& w) {
        w.form->EditFrom->setText(QStringLiteral("absender@x.de"));
        w.form->EditSmtpServer->setText(QStringLiteral("mail.x.de"));
        w.form->SpeedButtonSaveUser->setEnabled(true);
        w.form->SpeedButtonSaveUser->click();
        QApplication::processEvents();
        EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('\n').toStdString();
    };
    // The profile chosen, and its name typed anew (not saved yet).
    const auto editProfile = [](CommandWindow& w) {
        QComboBox* users = w.form->ComboBoxUserSelect;
        if (users->count() == 0)
            w.form->FillUserList();
        users->setCurrentIndex(users->count() > 0 ? 0 : -1);
        emit users->activated(users->currentIndex());
        QApplication::processEvents();
        EXPECT_EQ(w.form->EditFrom->text(), QStringLiteral("absender@x.de")) << "the profile is not shown";
        w.form->EditName->setFocus();
        QTest::keyClicks(w.form->EditName, QStringLiteral("Anna"));
        QApplication::processEvents();
    };
    // Each command in a window of its own (what the window remembers of its profiles and
    // boxes starts the same for each), the settings file watched.
    QStringList names;
    {
        QFile::remove(file);
        CommandWindow w;
        for (const Command& c : FindCommands(w))
            names << c.name;
    }
    QStringList writers;
    for (const QString& name : std::as_const(names)) {
        QFile::remove(file);
        CommandWindow w;
        addProfile(w);
        editProfile(w);
        w.messages.clear();
        for (const Command& c : FindCommands(w)) {
            if (c.name != name)
                continue;
            const QString before = SettingsStamp(file);
            RunAsEvent(w, c.run);
            QApplication::processEvents();
            if (SettingsStamp(file) != before)
                writers << c.name;
        }
        w.reporter << std::exchange(CommandTableReporter(), QStringList());
        EXPECT_TRUE(w.reporter.isEmpty()) << name.toStdString() << ": " << w.reporter.join('\n').toStdString();
    }
    std::printf("[settings table] %d commands, writing the settings file: %s\n", int(names.size()), qPrintable(writers.join(", ")));
    int cases = 0;
    // Each writer with each fault, in a window of its own (what the window remembers of its
    // profiles and boxes starts the same for each).
    // The closing twice: with the profile as saved (the closing goes on; only the window's place
    // and the boxes' choices are not kept), and with the profile edited (its question answered
    // "Ja": the window stays open, nothing of it lost).
    const QString kClosing = QStringLiteral("Schließen (Fragen: Ja)");
    const QString kClosingProfile = QStringLiteral("Schließen, Benutzer geändert (Fragen: Ja)");
    for (const QString& name : writers + QStringList{kClosing, kClosingProfile}) {
        for (const SettingsFault& f : kSettingsFaults) {
            SCOPED_TRACE(name.toStdString() + " / " + f.name);
            QFile::remove(file);   // (each window starts from no settings)
            CommandWindow w;
            addProfile(w);
            if (name != kClosing)
                editProfile(w);
            w.messages.clear();
            const bool closing = name == kClosing || name == kClosingProfile;
            std::function<void(CommandWindow&)> run;
            if (closing) {
                run = CloseWindow;
            } else {
                for (const Command& c : FindCommands(w))
                    if (c.name == name)
                        run = c.run;
            }
            ASSERT_TRUE(run);
            const QByteArray bytes = qlytest::readFileBytes(file);
            const QString edited = EditedMail(w);
            const std::function<void()> remove = f.apply(file);
            RunAsEvent(w, run);
            QApplication::processEvents();
            remove();
            ++cases;
            w.reporter << std::exchange(CommandTableReporter(), QStringList());
            EXPECT_TRUE(w.reporter.isEmpty()) << "reached the exception reporter: " << w.reporter.join('\n').toStdString();
            ASSERT_EQ(w.messages.size(), 1) << w.messages.join("\n---\n").toStdString();
            const QString message = w.messages[0];
            EXPECT_TRUE(message.contains("Die Einstellungen konnten nicht gespeichert werden")) << message.toStdString();
            EXPECT_TRUE(message.contains(QString::fromUtf8(f.cause))) << message.toStdString();
            EXPECT_EQ(qlytest::readFileBytes(file), bytes) << "the settings file changed";
            std::printf("[settings table] %-36s %-28s -> %s\n", qPrintable(name), f.name, qPrintable(message.section(QStringLiteral("): "), 1).left(60)));
            w.messages.clear();
            if (name == kClosing) {
                EXPECT_FALSE(w.form->isVisible()) << "the window closes all the same";
                EXPECT_EQ(MailBody(w), edited) << "the mail was not saved";
                continue;
            }
            if (name == kClosingProfile) {
                EXPECT_TRUE(w.form->isVisible()) << "the window closed with the profile not saved";
                EXPECT_EQ(w.form->EditName->text(), QStringLiteral("Anna")) << "the profile's edit is gone";
                CloseWindow(w);
                EXPECT_FALSE(w.form->isVisible()) << "the window does not close without the fault";
                EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('\n').toStdString();
                EXPECT_EQ(MailBody(w), edited) << "the mail was not saved";
                EXPECT_TRUE(qlytest::readFileBytes(file).contains("\"Name\"=\"Anna\"")) << "the profile was not saved";
                continue;
            }
            recipients::TRecipientListStore& store = w.form->ListStore();
            EXPECT_FALSE(store.TableName().isEmpty()) << "no list is open";
            EXPECT_TRUE(store.DataSet().Active()) << "the list is not shown";
            // The same command without the fault writes the file.
            const QString before = SettingsStamp(file);
            RunAsEvent(w, run);
            QApplication::processEvents();
            EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join('\n').toStdString();
            EXPECT_NE(SettingsStamp(file), before) << "the command without the fault did not write the file";
        }
    }
    std::printf("[settings table] %d cases\n", cases);
}

namespace {

// An edit the user has not finished: a cell typed over ("Last Name" of the second row) or a new
// row (Down at the last row, an address typed), still in the grid's editor.
struct OpenEdit {
    const char* name;
    bool newRow;
    QString field, typed;
};

const OpenEdit kOpenEdits[] = {
    {"Zelle geändert", false, "Last Name", "Getippt"},
    {"neue Zeile", true, "Email", "neu@x.de"},
};

int ShownColumn(recipients::TRecipientsGrid* grid, const QString& field)
{
    const auto columns = grid->VisibleColumns();
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->FieldName() == field)
            return int(i);
    return -1;
}

// Types the edit as the user does (a click on the cell, keys); false when no editor opened.
bool TypeOpenEdit(CommandWindow& w, const OpenEdit& e)
{
    recipients::TRecipientsGrid* grid = w.form->Grid();
    QApplication::setActiveWindow(w.form.get());
    w.form->BackGroundBottom->setCurrentWidget(w.form->TabRecipients);
    grid->SelectedRows()->Clear();
    const int column = ShownColumn(grid, e.field);
    if (column < 0)
        return false;
    const int row = e.newRow ? w.form->ListStore().DataSet().RecordCount() - 1 : 1;
    const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[size_t(column)], row);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QApplication::processEvents();
    if (e.newRow) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : grid, Qt::Key_Down);
        QApplication::processEvents();
    }
    if (QApplication::focusWidget() == grid)
        QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    if (!editor || editor == grid || !grid->isAncestorOf(editor))
        return false;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, e.typed);
    QApplication::processEvents();
    const auto state = w.form->ListStore().DataSet().State();
    return state == (e.newRow ? db::dsInsert : db::dsEdit);
}

bool Stored(CommandWindow& w, const OpenEdit& e)
{
    const QString table = w.form->ListStore().TableName();
    if (table.isEmpty())
        return false;
    return w.form->Connection()
               .Scalar("SELECT count(*) FROM " + db::QuoteName(table) + " WHERE " + db::QuoteName(e.field) + " = ?", {e.typed})
               .toInt() > 0;
}

// The typed value still pending: the dataset in its edit with the value in the field or in the
// grid's editor.
bool StillTyped(CommandWindow& w, const OpenEdit& e)
{
    db::TExtADODataSet& ds = w.form->ListStore().DataSet();
    if (!ds.Active() || ds.State() != (e.newRow ? db::dsInsert : db::dsEdit))
        return false;
    if (ds.FieldByName(e.field)->AsString() == e.typed)
        return true;
    for (QLineEdit* edit : w.form->Grid()->findChildren<QLineEdit*>())
        if (edit->isVisible() && edit->text() == e.typed)
            return true;
    return false;
}

// The window's closing as one more command (last: it may close the window).
void RunEditCase(CommandWindow& w, const OpenEdit& e, const QString& name, const std::function<void(CommandWindow&)>& run,
                 QMap<QString, int>& outcomes)
{
    SCOPED_TRACE(name.toStdString() + " / " + e.name);
    w.Reset();
    const QString before = w.Tables();
    const QString openBefore = w.form->ListStore().TableName();
    ASSERT_TRUE(TypeOpenEdit(w, e)) << "the edit could not be typed";
    w.asked.clear();
    w.messages.clear();
    FaultVfs::SetPathPrefix(w.dir.path().toStdString());
    // The database file unwritable from here on (every write fails, as with chattr +i).
    FaultVfs::Arm(FaultOp::Write, 1, SQLITE_IOERR_WRITE);
    run(w);
    QApplication::processEvents();
    FaultVfs::Disarm();
    QApplication::processEvents();
    w.reporter << std::exchange(CommandTableReporter(), QStringList());
    EXPECT_TRUE(w.reporter.isEmpty()) << "reached the exception reporter: " << w.reporter.join('\n').toStdString();
    EXPECT_LE(w.messages.size(), 1) << "more than one message for one action:\n" << w.messages.join("\n---\n").toStdString();
    const bool stored = Stored(w, e), pending = StillTyped(w, e);
    EXPECT_TRUE(stored || pending) << "the typed value is lost";
    const QString message = w.messages.value(0);
    QString outcome;
    if (message.startsWith(QStringLiteral("Die Änderung wurde nicht gespeichert."))) {
        // The edit refused: the action stopped there.
        EXPECT_TRUE(message.contains(QStringLiteral("Ein-/Ausgabefehler"))) << message.toStdString();
        EXPECT_TRUE(w.asked.isEmpty()) << "asked after the refusal: " << w.asked.join('\n').toStdString();
        EXPECT_TRUE(pending) << "the typed value is not in the editor";
        EXPECT_EQ(w.Tables(), before) << "the action went on after the refusal";
        EXPECT_EQ(w.form->ListStore().TableName(), openBefore) << "another list is open";
        EXPECT_EQ(w.form->BackGroundBottom->currentWidget(), w.form->TabRecipients) << "the page was left";
        outcome = "Änderung abgelehnt, Aktion angehalten";
    } else if (!message.isEmpty()) {
        outcome = "eigene Meldung: " + message.section('\n', 0, 0).left(70);
    } else {
        outcome = stored ? "gespeichert" : "Eingabe unberührt";
    }
    ++outcomes[outcome];
    std::printf("[edit table] %-14s %-36s -> %s\n", e.name, qPrintable(name), qPrintable(outcome));
    // Back to a clean grid for the next case.
    try {
        w.form->ListStore().DataSet().Cancel();
    } catch (...) {
    }
}

} // namespace

// Every command of the window (found as above) and the window's closing, started while the user
// still has an edit open in the grid (a cell typed over, a new row) and the database refuses
// every write: at most one message; a refused edit stops the action (nothing asked after it,
// nothing changed, the list and the page kept) with the typed value still in the editor; the
// value is never lost.
TEST(CommandFaultTable, CommandsStartedWithAnEditStillOpenWhileTheDatabaseRefuses)
{
    for (const OpenEdit& e : kOpenEdits) {
        CommandWindow w;
        const QList<Command> commands = FindCommands(w);
        ASSERT_GT(commands.size(), 40) << "the window's commands were not found";
        QMap<QString, int> outcomes;
        for (const Command& c : commands)
            RunEditCase(w, e, c.name, c.run, outcomes);
        RunEditCase(w, e, "Schließen (Fenster)", [](CommandWindow& cw) { CloseWindow(cw); }, outcomes);
        EXPECT_TRUE(w.form->isVisible()) << "the window closed over a refused edit";
        EXPECT_GT(outcomes.value("Änderung abgelehnt, Aktion angehalten"), 10) << "the refusal was not met";
        for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
            std::printf("[edit table] %-14s %3d x %s\n", e.name, it.value(), qPrintable(it.key()));
    }
}

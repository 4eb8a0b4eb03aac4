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
#include "recipients/RecipientListStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QInputDialog>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <set>
#include <utility>
#include <sqlite3.h>

QStringList& CommandTableReporter();

using qlytest::FaultOp;
using qlytest::FaultVfs;

namespace {

// The window with its database, whose state a case can put back (the database's pages copied
// back into the window's connection, the list opened again the way the window opens it).
class CommandWindow {
public:
    CommandWindow()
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
        OpenKunden();
    }
    // "Kunden" opened as the user opens it, rows 2 and 3 selected, the column "Firma" focused,
    // the list changed.
    void OpenKunden()
    {
        // (The lock the copied database holds is this run's own: the list is taken again.)
        form->FillListNames();
        ASSERT_TRUE(form->ListStore().OpenStoredList("Kunden"));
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
            QStringList columns;
            for (const QString& c : names)
                columns << (recipients::IsEmailKeyColumn(c) && names.contains("Email", Qt::CaseInsensitive)
                                ? QString("(%1 IS NULL OR %1 = qly_email_key(Email))").arg(db::QuoteName(c))
                                : db::QuoteName(c));
            for (const QVariantList& row : conn.Select("SELECT " + columns.join(", ") + " FROM " + db::QuoteName(table) + " ORDER BY rowid"))
                for (const QVariant& v : row)
                    out += v.toString() + "|";
            out += "\n";
        }
        return out;
    }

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
        // another program's hold is asked about.
        {"MenuRemoveDoubles", {"Die Datenbank ist zurzeit von einem anderen Programm belegt."}, nullptr},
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

} // namespace

TEST(CommandFaultTable, EveryCommandOfTheWindowThatWritesHasARowAndEachOfItsWritesFails)
{
    CommandWindow w;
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

// A stored list of 200,000 and of 2,000,000 rows (the benchmark list: every tenth address twice)
// in the main window, as the user meets it, each run a new process on a fresh copy of the
// database (the program's write-ahead log, nobody else on it):
//   choose   the list picked in the name box (its lock and backup, the grid shown)
//   mark     every row's status set to sent (the menu's command on a selection of all rows)
//   save     "Speichern" under the list's own name
//   save as  "Speichern" under a new name (the list copied into the new one; progress and
//            "Abbrechen" while a thread copies)
//   leave    "Neu" (the list closed, a new unsaved list)
// then the copy chosen again and every row changed before each of:
//   saveas2  "Speichern" under a new name (the copy back as chosen besides)
//   leaveno  "Neu", and "Nein" to saving (every row put back, the backup dropped)
// then that copy left as an earlier run of this user leaves a list (its lock; every row changed):
//   restore  the copy chosen, "Nein" to restoring it (every row put back, that run's backup
//            dropped)
// and an unsaved list of every row of the list (as an import leaves it):
//   dropnew  "Neu" (the unsaved list dropped)
// and, on a copy of the list with two more columns (filled), chosen first:
//   rename   "Spalte umbenennen" of one of them
//   drop     "Spalte entfernen" of the other
//   delete   "Gewählte Reihe(n) entfernen" on every row
//   discard  "Neu", and "Nein" to saving: the list back as chosen
// and, in a run of their own, the find dialog's "Weitersuchen" four times for a text whose hits lie
// far apart ("kunde7"):
//   findu    on the list as chosen (in the order of its keys): the control of the same run
//   sort     the title "Last Name" clicked (the list sorted by it)
//   find     the same four "Weitersuchen" on the sorted list
// and, by hand only (--run <folder> status), on the list sorted by the title "Status":
//   sortst   the title clicked
//   markst   every row marked sent
//   allblk   "Alle blockieren"
//   delpart  "Gewählte Reihe(n) entfernen" on a range of half the rows (selected before)
// For each: the time from the action to the grid painted, the longest pause of the event loop
// meanwhile (a 10 ms timer's longest gap), and the database's size (file and log) before and
// after. Also the first opening of a list whose address keys are not known yet (a list of an
// older program): the keys made, in the store alone. Targets: no pause over 200 ms; time x10
// rows within x11; the database grows by at most the list's own size per step (save as: one
// copy of the list).
//   bench_listlife [sizes, e.g. 200000,2000000] [runs]   (QLY_BENCH_LIST_ONLY=1: the list's steps only)
//   bench_listlife --run <folder> [ops]    (one run, as the benchmark starts it; QLY_BENCH_DIR=<folder>
//                                           keeps the benchmark's databases there; each run on a
//                                           fresh copy: a folder an earlier run used is refused)
#include "app/MainForm.h"
#include "../common/BenchList.h"
#include "../common/BenchUtil.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/RecipientListStore.h"
#include "recipients/views/FindDialog.h"
#include "recipients/views/RecipientsGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <string_view>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace bench;

namespace {

qint64 FileBytes(const QString& db)
{
    return QFileInfo(db).size() + QFileInfo(db + "-wal").size();
}

// The longest gap between runs of the event loop while it lives.
class Stalls {
public:
    Stalls()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    void Reset()
    {
        m_longest = 0;
        m_since.restart();
    }
    qint64 Longest() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// The answer to "save the changes?" in the run's current step.
bool g_discard = false;

int RunOnce(const QString& folder, const QByteArray& mode)
{
    const bool ops = mode == "ops";
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (folder + "/cache").toLocal8Bit());
    // The run journal too: a run ended with _Exit leaves its journal, which every later start would read.
    qputenv("XDG_STATE_HOME", (folder + "/state").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    int argc = 1;
    char name[] = "bench_listlife";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    app::TMainFormSite site;
    site.programFolder = folder + "/program";
    site.appDataFolder = folder + "/appdata";
    site.messageBox = [ops](const QString&, const QString& text, QMessageBox::StandardButtons buttons) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
        if ((ops || g_discard) && text.startsWith(QStringLiteral("Änderungen an der Empfängerliste")))
            return QMessageBox::No; // the changes discarded
        if (text.contains(QStringLiteral("in der letzten Sizung")))
            return QMessageBox::No; // the earlier run's changes put back
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    };
    const QString db = site.programFolder + "/qly.db";
    app::TMainForm form(site);
    form.resize(1000, 700);
    form.show();
    form.BackGroundBottom->setCurrentWidget(form.TabRecipients);
    WaitFor([] { return false; }, 300);
    recipients::TRecipientsGrid* grid = form.Grid();
    // A folder an earlier run used holds that run's state: the program reopens the list the run
    // left open at its start (with the question whether to restore it), so "choose" would pick
    // the open list (nothing to do, nothing painted: the step would wait out its 120 s) and the
    // later steps would meet rows already changed. Such a run measures nothing a user meets.
    if (!form.ListStore().IsUnsavedOpen()) {
        std::fprintf(stderr,
                     "bench_listlife --run: the program reopened the list \"%s\" at its start (an earlier run in %s left "
                     "it open): give each run a fresh copy of the database and folders\n",
                     qPrintable(form.ListStore().OpenListName()), qPrintable(folder));
        std::_Exit(2);
    }
    Stalls stalls;
    // (A save under the list's own name changes nothing the grid shows: it is done when the
    // save button is off.)
    const auto step = [&](const char* what, const std::function<void()>& action, const std::function<bool()>& done,
                          bool paint = true) {
        const qint64 before = FileBytes(db);
        Paints paints(grid->viewport());
        QElapsedTimer t;
        t.start();
        stalls.Reset();
        action();
        const int painted = paints.count;
        if (!WaitFor([&] { return done() && (!paint || paints.count > painted); }, 120000))
            std::fprintf(stderr, "%s: not done after 120 s (done %d, paints %d)\n", what, done() ? 1 : 0, paints.count - painted);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const qint64 pause = stalls.Longest();
        std::printf("%s ms=%.1f pause=%lld grew=%lld\n", what, ms, (long long)pause, (long long)(FileBytes(db) - before));
        std::fflush(stdout);
        WaitFor([] { return false; }, 200);
    };
    const int index = form.ComboBoxFavorites->findText("Bench");
    if (mode == "find") {
        step("choose", [&] {
            form.ComboBoxFavorites->setCurrentIndex(index);
            emit form.ComboBoxFavorites->activated(index);
        }, [&] { return form.ListStore().OpenListName() == "Bench"; });
        // Four "Weitersuchen" in the real dialog, each until the grid stands on the hit; the time
        // and the longest pause of all four.
        const auto four = [&](const char* what) {
            grid->Search();
            recipients::TFindDialog* dialog = grid->FindDialog();
            dialog->EditFindText->setText(QStringLiteral("kunde7"));
            const auto current = [&] { return grid->DataSet()->FieldByName(QStringLiteral("_ID"))->AsString(); };
            int found = 0;
            QString at;
            step(what, [&] {
                at = current();
                dialog->ButtonFindNext->click();
            }, [&] {
                // Each hit met asks for the next one, until four.
                if (current() == at)
                    return false;
                at = current();
                if (++found < 4)
                    QTimer::singleShot(0, dialog->ButtonFindNext, &QPushButton::click);
                return found >= 4;
            }, false);
            std::fprintf(stderr, "%s: stands on _ID %s\n", what, qPrintable(current()));
            dialog->close();
        };
        four("findu");
        step("sort", [&] { form.StringGridFavoritesTitleClick(grid->ColumnByFieldName(QStringLiteral("Last Name"))); },
             [&] { return form.ListStore().SortField() == QStringLiteral("Last Name"); });
        four("find");
        std::_Exit(0);
    }
    if (mode == "status") {
        // On the list sorted by its status: every row marked sent, every row blocked, and a range
        // of half the rows removed (the range selected before the step).
        step("choose", [&] {
            form.ComboBoxFavorites->setCurrentIndex(index);
            emit form.ComboBoxFavorites->activated(index);
        }, [&] { return form.ListStore().OpenListName() == "Bench"; });
        step("sortst", [&] { form.StringGridFavoritesTitleClick(grid->ColumnByFieldName(QStringLiteral("Status"))); },
             [&] { return form.ListStore().SortField() == QStringLiteral("Status"); });
        step("markst", [&] {
            grid->SelectAll();
            form.MenuMarkSentClick();
        }, [] { return true; });
        step("allblk", [&] { form.MenuAllBlockedClick(); }, [] { return true; });
        db::TDataSet* ds = grid->DataSet();
        const int rows = ds->RecordCount();
        ds->First();
        ds->MoveBy(2);
        grid->ClearSelectionAndAnchor();
        grid->SetSelectionAnchor(ds->GetBookmark());
        ds->MoveBy(rows / 2);
        grid->SelectRange();
        const int selected = grid->SelectedRows()->Count();
        std::fprintf(stderr, "delpart: %d of %d rows selected\n", selected, rows);
        step("delpart", [&] { form.MenuDeleteRowsClick(); }, [&] { return grid->DataSet()->RecordCount() == rows - selected; });
        std::_Exit(0);
    }
    if (ops) {
        step("choose", [&] {
            form.ComboBoxFavorites->setCurrentIndex(index);
            emit form.ComboBoxFavorites->activated(index);
        }, [&] { return form.ListStore().OpenListName() == "Bench"; });
        step("rename", [&] { grid->RenameColumn("Firma", "Unternehmen"); }, [&] { return grid->GetFieldNames().contains("Unternehmen"); });
        step("drop", [&] { grid->DropColumn("Ort"); }, [&] { return !grid->GetFieldNames().contains("Ort"); });
        step("delete", [&] {
            grid->SelectAll();
            form.MenuDeleteRowsClick();
        }, [&] { return grid->RowCount() == 0; });
        step("discard", [&] { form.SpeedButton1->click(); }, [&] { return form.ListStore().IsUnsavedOpen(); }, false);
        std::_Exit(0);
    }
    step("choose", [&] {
        form.ComboBoxFavorites->setCurrentIndex(index);
        emit form.ComboBoxFavorites->activated(index);
    }, [&] { return form.ListStore().OpenListName() == "Bench"; });
    step("mark", [&] {
        grid->SelectAll();
        form.MenuMarkSentClick();
    }, [] { return true; });
    step("save", [&] { form.SpeedButtonSaveFavorite->click(); }, [&] { return !form.SpeedButtonSaveFavorite->isEnabled(); }, false);
    step("saveas", [&] {
        form.ComboBoxFavorites->setEditText("Kopie");
        form.SpeedButtonSaveFavorite->setEnabled(true);
        form.SpeedButtonSaveFavorite->click();
    }, [&] { return form.ListStore().OpenListName() == "Kopie"; });
    step("leave", [&] { form.SpeedButton1->click(); }, [&] { return form.ListStore().IsUnsavedOpen(); });
    const int copy = form.ComboBoxFavorites->findText("Kopie");
    step("choose2", [&] {
        form.ComboBoxFavorites->setCurrentIndex(copy);
        emit form.ComboBoxFavorites->activated(copy);
    }, [&] { return form.ListStore().OpenListName() == "Kopie"; });
    step("mark2", [&] {
        grid->SelectAll();
        form.MenuMarkToSendClick();
    }, [] { return true; });
    step("saveas2", [&] {
        form.ComboBoxFavorites->setEditText("Kopie2");
        form.SpeedButtonSaveFavorite->setEnabled(true);
        form.SpeedButtonSaveFavorite->click();
    }, [&] { return form.ListStore().OpenListName() == "Kopie2"; });
    step("mark3", [&] {
        grid->SelectAll();
        form.MenuMarkSentClick();
    }, [] { return true; });
    g_discard = true;
    step("leaveno", [&] { form.SpeedButton1->click(); }, [&] { return form.ListStore().IsUnsavedOpen(); });
    // "Kopie2" as an earlier run of this user leaves it: its lock, and every row changed since
    // that run chose it (the backup keeps all of them).
    {
        db::Connection c;
        c.Open(db);
        recipients::TRecipientListStore::RegisterEmailKeySql(c);
        recipients::TRecipientListStore earlier(c);
        earlier.Instance = form.ListStore().Instance + 1;
        const QString table = form.ListStore().ListNameToTable("Kopie2");
        c.Execute("UPDATE RecipientsLists SET LockedBy = ? WHERE Name = 'Kopie2'", {earlier.LockText()});
        recipients::TRecipientListStore::StartUndo(c, table);
        c.Execute("UPDATE " + db::QuoteName(table) + " SET Status = 2");
        c.Scalar("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const int copy2 = form.ComboBoxFavorites->findText("Kopie2");
    step("restore", [&] {
        form.ComboBoxFavorites->setCurrentIndex(copy2);
        emit form.ComboBoxFavorites->activated(copy2);
    }, [&] { return form.ListStore().OpenListName() == "Kopie2"; });
    step("leave2", [&] { form.SpeedButton1->click(); }, [&] { return form.ListStore().IsUnsavedOpen(); });
    // An unsaved list of every row of the benchmark list (as an import leaves it), left.
    {
        const QString temp = db::QuoteName(form.ListStore().TEMP);
        form.Connection().Execute("INSERT INTO " + temp + " (Status, Email, \"Last Name\", \"First Name\") SELECT Status, Email, \"Last Name\", "
                                  "\"First Name\" FROM " + db::QuoteName(form.ListStore().ListNameToTable("Bench")));
        form.Connection().Scalar("PRAGMA wal_checkpoint(TRUNCATE)");
        grid->Reopen();
        WaitFor([] { return false; }, 300);
    }
    step("dropnew", [&] { form.SpeedButton1->click(); }, [&] { return form.ListStore().IsUnsavedOpen() && grid->RowCount() == 0; });
    std::_Exit(0);
}

double Field(const QByteArray& out, const QByteArray& step, const char* name)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(step + ' '))
            for (const QByteArray& f : line.split(' '))
                if (f.startsWith(QByteArray(name) + '='))
                    return f.mid(qstrlen(name) + 1).toDouble();
    return -1;
}

QByteArray Spawn(const QStringList& args)
{
    QTemporaryDir tmp;
    const QByteArray outPath = tmp.filePath("out").toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, qEnvironmentVariableIsSet("QLY_BENCH_STDERR") ? "/dev/stderr" : "/dev/null",
                                     O_WRONLY, 0);
    QList<QByteArray> bytes;
    for (const QString& a : args)
        bytes << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return {};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    QFile out(QString::fromLocal8Bit(outPath));
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--run") == 0)
        return RunOnce(QString::fromLocal8Bit(argv[2]), argc >= 4 ? QByteArray(argv[3]) : QByteArray());
    if (argc >= 4 && qstrcmp(argv[1], "--make") == 0) {
        BuildBenchList(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
        return 0;
    }
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (const QByteArray& n : QByteArray(argc > 1 ? argv[1] : "200000,2000000").split(','))
        sizes << n.toInt();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // QLY_BENCH_DIR keeps the databases there (for a profile of one run by hand: copy one into
    // <folder>/program/qly.db and start --run <folder>).
    QTemporaryDir dir(qEnvironmentVariableIsEmpty("QLY_BENCH_DIR") ? QDir::tempPath() + "/bench_listlife-XXXXXX"
                                                                   : qEnvironmentVariable("QLY_BENCH_DIR") + "/XXXXXX");
    const bool keep = !qEnvironmentVariableIsEmpty("QLY_BENCH_DIR");
    dir.setAutoRemove(!keep);
    const QString self = QFile::symLinkTarget("/proc/self/exe");
    std::printf("load average %s\n", qPrintable(LoadAverage()));
    const char* steps[] = {"choose", "mark", "save", "saveas", "leave", "saveas2", "leaveno", "restore", "dropnew",
                           "rename", "drop", "delete", "discard", "findu", "sort", "find"};
    std::map<QByteArray, std::map<int, double>> medianMs;
    for (const int rows : sizes) {
        // The database: the benchmark list and a small one, the list's address keys made (as the
        // first opening makes them, timed here once).
        const QString base = dir.filePath(QStringLiteral("base-%1.db").arg(rows));
        const QString opsBase = dir.filePath(QStringLiteral("ops-%1.db").arg(rows));
        BuildBenchList(base, rows);
        qint64 listBytes = 0, opsBytes = 0;
        {
            db::Connection c;
            c.Open(base);
            c.Scalar("PRAGMA journal_mode = wal");
            recipients::TRecipientListStore store(c);
            store.TEMP = "temp1";
            store.CreateListTable("Klein");
            QElapsedTimer t;
            t.start();
            recipients::TRecipientListStore::EnsureEmailKey(c, "RL1");
            const double keysMs = double(t.nsecsElapsed()) / 1e6;
            c.Scalar("PRAGMA wal_checkpoint(TRUNCATE)");
            listBytes = QFileInfo(base).size();
            // The copy for the column and row commands: two more columns, filled.
            c.Close();
            QFile::remove(opsBase);
            QFile::copy(base, opsBase);
            db::Connection o;
            o.Open(opsBase);
            o.Execute("ALTER TABLE RL1 ADD COLUMN Firma TEXT(255) COLLATE NOCASE");
            o.Execute("ALTER TABLE RL1 ADD COLUMN Ort TEXT(255) COLLATE NOCASE");
            o.Execute("UPDATE RL1 SET Firma = 'Firma ' || _ID, Ort = 'Ort ' || (_ID % 1000)");
            o.Scalar("PRAGMA wal_checkpoint(TRUNCATE)");
            opsBytes = QFileInfo(opsBase).size();
            std::printf("%d rows: database %.1f MB; the address keys made at the first opening: %.0f ms\n", rows,
                        double(listBytes) / 1e6, keysMs);
        }
        std::map<QByteArray, std::vector<double>> ms, pause, grew;
        for (int run = -1; run < runs; ++run) { // the first run is not counted
            const QString folder = dir.filePath(QStringLiteral("run-%1-%2").arg(rows).arg(run));
            for (const char* d : {"program", "appdata", "config", "data", "cache"})
                QDir().mkpath(folder + "/" + d);
            QFile::copy(base, folder + "/program/qly.db");
            QByteArray out = Spawn({self, "--run", folder});
            // The column and row commands: a run of their own on the copy with more columns
            // (QLY_BENCH_LIST_ONLY=1 leaves them out).
            const bool listOnly = qEnvironmentVariableIsSet("QLY_BENCH_LIST_ONLY");
            QDir(folder).removeRecursively();
            for (const char* d : {"program", "appdata", "config", "data", "cache"})
                QDir().mkpath(folder + "/" + d);
            QFile::copy(opsBase, folder + "/program/qly.db");
            const QByteArray opsOut = listOnly ? QByteArray() : Spawn({self, "--run", folder, "ops"});
            for (const QByteArray& line : opsOut.split('\n'))
                if (!line.startsWith("choose "))
                    out += line + '\n';
            // The find dialog: a run of its own on the list as built.
            QDir(folder).removeRecursively();
            for (const char* d : {"program", "appdata", "config", "data", "cache"})
                QDir().mkpath(folder + "/" + d);
            QFile::copy(base, folder + "/program/qly.db");
            const QByteArray findOut = Spawn({self, "--run", folder, "find"});
            for (const QByteArray& line : findOut.split('\n'))
                if (!line.startsWith("choose "))
                    out += line + '\n';
            if (run >= 0) {
                std::printf("  run %d:", run + 1);
                for (const char* s : steps) {
                    if (Field(out, s, "ms") < 0)
                        continue; // not run (QLY_BENCH_LIST_ONLY)
                    ms[s].push_back(Field(out, s, "ms"));
                    pause[s].push_back(Field(out, s, "pause"));
                    grew[s].push_back(Field(out, s, "grew"));
                    std::printf(" %s %.0f ms (pause %.0f, +%.1f MB);", s, ms[s].back(), pause[s].back(), grew[s].back() / 1e6);
                }
                std::printf(" load %s\n", qPrintable(LoadAverage()));
                std::fflush(stdout);
            }
            QDir(folder).removeRecursively();
        }
        for (const char* s : steps) {
            if (ms[s].empty())
                continue;
            medianMs[s][rows] = Median(ms[s]);
            std::printf("%d rows %-7s median %8.0f ms, longest pause median %4.0f ms (worst %4.0f; target <= 200), database "
                        "+%.1f MB (list %.1f MB)\n",
                        rows, s, Median(ms[s]), Median(pause[s]), *std::max_element(pause[s].begin(), pause[s].end()),
                        Median(grew[s]) / 1e6, double(std::string_view(s) == "rename" || std::string_view(s) == "drop" ||
                                                                  std::string_view(s) == "delete" || std::string_view(s) == "discard"
                                                              ? opsBytes
                                                              : listBytes) / 1e6);
        }
        if (!keep) {
            QFile::remove(base);
            QFile::remove(opsBase);
        }
    }
    if (sizes.size() >= 2) {
        const int a = sizes.first(), b = sizes.last();
        for (const char* s : steps)
            if (medianMs[s].count(a) && medianMs[s].count(b))
                std::printf("%-7s time x%.1f for x%.0f rows (target: within x%.0f)\n", s, medianMs[s][b] / std::max(1.0, medianMs[s][a]),
                        double(b) / a, 1.1 * b / a);
    }
    for (const int rows : sizes)
        if (medianMs["findu"][rows] > 0)
            std::printf("%d rows: four \"Weitersuchen\" sorted / unsorted (same runs) x%.1f\n", rows,
                        medianMs["find"][rows] / medianMs["findu"][rows]);
    std::printf("load average %s\n", qPrintable(LoadAverage()));
    return 0;
}

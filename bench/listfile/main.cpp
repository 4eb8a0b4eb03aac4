// Saving a recipient list to a list file and loading a list file, each once in a new process, as
// a user meets them, against the sqlite3 shell doing the same as a process of its own:
//   save  the stored list of 1,000,000 rows (with a user column) open, "Speichern unter": our
//         SaveToFile against the shell's ".output" of the same rows in the same order;
//   load  the program's database (write-ahead log, the run's mark held beside it, no other program
//         on it), "Öffnen" of the list file (900,000 rows): our LoadFromFile into the unsaved list
//         against the shell's ".import" of the same file into a new table of the same columns
//         (NOCASE, one more for the field after the last ";") and the same Email index.
// Each pair runs ours, then the shell, each in a new process on a fresh copy of its database
// (copying not timed). Ours is timed inside its process from the call to its return (what the
// user waits for once the file is chosen); the shell as a whole process; our whole process is
// shown beside it. Loading also reports how far our process's memory grew above what it held
// before the load. Prints each pair, the medians and the ratio ours/shell (median and worst), and
// the load average.
//
//   bench_listfile [pairs] [rows]   (Release build, -DQLY_BENCH=ON; needs sqlite3 on the PATH;
//                                    QLY_BENCH_DIR=<folder> keeps the databases and files there)
//   bench_listfile --save <database> <file> | --load <database> <file>   (one run of ours)
// On a shared machine pin it: taskset -c 2,3 bench_listfile
#include "bench/common/BenchList.h"
#include "bench/common/BenchUtil.h"
#include "core/DatabaseLocation.h"
#include "platform/db/Connection.h"
#include "recipients/RecipientListStore.h"
#include "recipients/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <sys/resource.h>

using namespace bench;

namespace {

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One run of ours, as the program has the database: journal mode chosen, its run's mark held.
int Child(bool save, const QString& database, const QString& file)
{
    static int argc = 1;
    static char name[] = "bench_listfile";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    db::Connection conn;
    conn.Open(database);
    core::ChooseJournalMode(conn);
    QuietPrompts prompts;
    recipients::TRecipientListStore store(conn, &prompts);
    store.TEMP = QStringLiteral("temp1");
    store.Instance = QCoreApplication::applicationPid();   // its own run mark, as every run of the program has
    store.MarkRunAlive(database);
    QElapsedTimer t;
    if (save) {
        if (!store.OpenStoredList(QStringLiteral("Bench")))
            return 3;
        t.start();
        store.SaveToFile(file);
        std::printf("time=%.4f\n", Seconds(t));
    } else {
        store.NewUnsavedList();
        const long before = StatusKb("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";
        const double cpu0 = CpuSeconds();
        t.start();
        store.LoadFromFile(file);
        const double secs = Seconds(t);
        std::printf("time=%.4f cpu=%.4f growth=%.1f rows=%lld\n", secs, CpuSeconds() - cpu0,
                    double(StatusKb("VmHWM") - before) / 1024.0, store.RowCount());
    }
    std::fflush(stdout);
    store.CloseList();
    return 0;
}

struct Run {
    double time = 0, process = 0, growth = 0;
    qint64 rows = 0;
};

Run RunOurs(const QString& self, const char* mode, const QString& database, const QString& file)
{
    Run r;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(self, {QString::fromLatin1(mode), database, file});
    p.waitForFinished(-1);
    r.process = Seconds(t);
    const QByteArray out = p.readAllStandardOutput();
    if (p.exitCode() != 0 || out.contains("message:"))
        std::printf("ours: exit %d %s %s\n", p.exitCode(), out.constData(), p.readAllStandardError().left(300).constData());
    for (const QByteArray& field : out.trimmed().split('\n').last().split(' ')) {
        const QByteArray key = field.left(field.indexOf('=')), value = field.mid(field.indexOf('=') + 1);
        if (key == "time") r.time = value.toDouble();
        else if (key == "growth") r.growth = value.toDouble();
        else if (key == "rows") r.rows = value.toLongLong();
    }
    return r;
}

void Ratios(const char* what, const std::vector<double>& ours, const std::vector<double>& process, const std::vector<double>& peer)
{
    std::vector<double> r, w;
    for (size_t i = 0; i < ours.size(); ++i) {
        r.push_back(ours[i] / peer[i]);
        w.push_back(process[i] / peer[i]);
    }
    std::printf("%-6s ours median %.3f s (whole process %.3f s), sqlite3 median %.3f s; ratio ours/sqlite3 median %.2f, worst "
                "pair %.2f (whole process: median %.2f, worst %.2f)\n",
                what, Median(ours), Median(process), Median(peer), Median(r), *std::max_element(r.begin(), r.end()), Median(w),
                *std::max_element(w.begin(), w.end()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (QByteArray(argv[1]) == "--save" || QByteArray(argv[1]) == "--load"))
        return Child(QByteArray(argv[1]) == "--save", QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int duplicates = rows / 10;
    // QLY_BENCH_DIR keeps the files there (for a profile of one run by hand).
    QTemporaryDir dir(qEnvironmentVariableIsEmpty("QLY_BENCH_DIR") ? QDir::tempPath() + "/bench_listfile-XXXXXX"
                                                                   : qEnvironmentVariable("QLY_BENCH_DIR") + "/XXXXXX");
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("QLY_BENCH_DIR"));
    std::printf("files in %s\n", qPrintable(dir.path()));
    const QString source = dir.filePath("source.db"), work = dir.filePath("qly.db");
    QString table;
    {
        // The list: rows - duplicates distinct addresses, then the duplicates again in other letter
        // case; the duplicates removed, as a list file usually comes from a cleaned list.
        db::Connection conn;
        conn.Open(source, db::OpenMode::CreateIfMissing);
        recipients::UpgradeSchema(conn, {});
        core::ChooseJournalMode(conn);
        recipients::TRecipientListStore store(conn);
        store.TEMP = "temp9";
        table = store.CreateListTable("Bench");
        store.AddTextColumn(table, "Firma");
        db::Transaction trans(conn);
        db::Statement ins(conn, "INSERT INTO \"" + table + "\" (Email, \"Last Name\", \"First Name\", Firma) VALUES (?,?,?,?)");
        for (int i = 0; i < rows - duplicates; ++i) {
            ins.Bind({QString("user%1@example.com").arg(i), QString("Nachname %1").arg(i), QString("Vorname %1").arg(i),
                      QString("Firma %1").arg(i % 1000)});
            ins.Step();
            ins.Reset();
        }
        trans.Commit();
        conn.Scalar("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::printf("a stored list of %d rows; load average %s\n", rows - duplicates, qPrintable(LoadAverage()));
    const QString self = QCoreApplication::applicationFilePath();
    const QString file = dir.filePath("liste.csv"), peerFile = dir.filePath("peer.csv");
    std::vector<double> saveOurs, saveProcess, savePeer, loadOurs, loadProcess, loadPeer, growth;
    // A pair not counted first: page cache and program files warm for both sides.
    for (int pair = -1; pair < pairs; ++pair) {
        CopyFresh(source, work);
        QFile::remove(file);
        const Run save = RunOurs(self, "--save", work, file);
        QFile::remove(peerFile);
        const double peerSave = RunSqlite(work, ".headers on\n.mode list\n.separator \";\" \"\\r\\n\"\n.output '" +
                                                    peerFile.toUtf8() + "'\nSELECT Status, Email, \"Last Name\", \"First Name\", "
                                                    "Firma FROM \"" + table.toUtf8() + "\" ORDER BY _ID;\n");
        CopyFresh(source, work);
        const Run load = RunOurs(self, "--load", work, file);
        const QString peerDb = dir.filePath("peer.db");
        RemoveDatabase(peerDb);
        const double peerLoad = RunSqlite(
            peerDb,
            "CREATE TABLE peer (Status SMALLINT DEFAULT 0, Email TEXT(255) COLLATE NOCASE, \"Last Name\" TEXT(255) "
            "COLLATE NOCASE, \"First Name\" TEXT(255) COLLATE NOCASE, Firma TEXT(255) COLLATE NOCASE, Rest TEXT);\n"
            "CREATE INDEX peer_Email ON peer (Email);\n.mode list\n.separator \";\" \"\\n\"\n.import --skip 1 '" +
                file.toUtf8() + "' peer\n");
        if (pair < 0) {
            std::printf("list file %lld bytes (sqlite3's %lld), %lld rows loaded\n", QFileInfo(file).size(),
                        QFileInfo(peerFile).size(), load.rows);
            continue;
        }
        saveOurs.push_back(save.time);
        saveProcess.push_back(save.process);
        savePeer.push_back(peerSave);
        loadOurs.push_back(load.time);
        loadProcess.push_back(load.process);
        loadPeer.push_back(peerLoad);
        growth.push_back(load.growth);
        std::printf("pair %d: save ours %.3f s (process %.3f) sqlite3 %.3f s (%.2f) | load ours %.3f s (process %.3f) sqlite3 "
                    "%.3f s (%.2f), memory growth %.1f MB\n",
                    pair + 1, save.time, save.process, peerSave, save.time / peerSave, load.time, load.process, peerLoad,
                    load.time / peerLoad, load.growth);
        std::fflush(stdout);
    }
    Ratios("save", saveOurs, saveProcess, savePeer);
    Ratios("load", loadOurs, loadProcess, loadPeer);
    std::printf("load: memory growth median %.1f MB; load average at the end %s (target: load <= 0.8, save as before)\n",
                Median(growth), qPrintable(LoadAverage()));
    return 0;
}

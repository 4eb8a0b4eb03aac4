// The write-ahead log while the find dialog waits: a stored list of 200,000 rows open as the
// program opens it (write-ahead log), the search run to a hit in the middle of the list, then
// 20,000 commits of the window's connection (a cell of a row changed, each its own transaction,
// as edits and sent marks come) while the search stays as the dialog leaves it; the log file's
// size at the end. Its peer: the same commits with no search, on a fresh copy, in turn (A B A
// B ...). Target: the log with the dialog open within 10 % of the log with none. Also the time
// per commit of each.
//   bench_findwal [rows] [commits] [pairs]
#include "../common/BenchList.h"
#include "../common/BenchUtil.h"
#include "core/DatabaseLocation.h"
#include "recipients/ADOSearch.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

using namespace bench;

namespace {

struct Result {
    double walMb = 0, msPerCommit = 0;
    bool found = true;
};

Result Run(const QString& base, const QString& path, int commits, bool search)
{
    CopyFresh(base, path);
    db::Connection conn;
    conn.Open(path);
    core::ChooseJournalMode(conn);
    QuietPrompts prompts;
    recipients::TRecipientListStore store(conn, &prompts);
    store.TEMP = QStringLiteral("temp2");
    store.Instance = 2;
    store.OpenStoredList(QStringLiteral("Bench"));
    const QString table = store.TableName();
    std::unique_ptr<recipients::TADOSearch> finder;
    Result r;
    if (search) {
        // The dialog's search, to a hit in the middle of the list; then it waits for the user.
        finder = std::make_unique<recipients::TADOSearch>(conn, store.DataSet().CommandText());
        finder->SetStartKey(1);
        QString hit;
        finder->SetOnFound([&](const QString& key) { hit = key; });
        const int rows = int(store.RowCount());
        finder->DoFind(QStringLiteral("Müller %1").arg(rows / 2), false, true);
        WaitFor([&] { return !hit.isEmpty(); }, 120000);
        r.found = !hit.isEmpty();
    }
    db::Statement edit(conn, QStringLiteral("UPDATE %1 SET \"First Name\" = ?1 WHERE \"_ID\" = ?2").arg(db::QuoteName(table)));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < commits; ++i) {
        edit.Bind(1, QStringLiteral("Name %1").arg(i));
        edit.Bind(2, qint64(1 + (qint64(i) * 7919) % 100000));
        while (edit.Step()) {
        }
        edit.Reset();
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    r.msPerCommit = double(t.nsecsElapsed()) / 1e6 / commits;
    r.walMb = double(QFileInfo(path + "-wal").size()) / 1e6;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int commits = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int pairs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    QTemporaryDir dir;
    const QString base = dir.filePath("base.db");
    BuildBenchList(base, rows);
    {
        // The list's keys made once, as its first opening makes them.
        db::Connection c;
        c.Open(base);
        recipients::TRecipientListStore::EnsureEmailKey(c, "RL1");
    }
    std::printf("%d rows, %d commits, %d pairs; load average %s\n", rows, commits, pairs, qPrintable(LoadAverage()));
    std::vector<double> ratios, withMb, noneMb;
    for (int pair = 0; pair < pairs; ++pair) {
        const Result a = Run(base, dir.filePath("a.db"), commits, true);
        const Result b = Run(base, dir.filePath("b.db"), commits, false);
        ratios.push_back(a.walMb / b.walMb);
        withMb.push_back(a.walMb);
        noneMb.push_back(b.walMb);
        std::printf("  pair %d: dialog open (hit %s) log %.1f MB, %.2f ms per commit | none open log %.1f MB, %.2f ms per commit "
                    "| ratio %.2f | load %s\n",
                    pair + 1, a.found ? "reported" : "NOT reported", a.walMb, a.msPerCommit, b.walMb, b.msPerCommit, ratios.back(),
                    qPrintable(LoadAverage()));
        std::fflush(stdout);
    }
    std::printf("log with the dialog open / none open: median %.2f, worst %.2f (target <= 1.10); medians %.1f MB / %.1f MB\n",
                Median(ratios), *std::max_element(ratios.begin(), ratios.end()), Median(withMb), Median(noneMb));
    return 0;
}

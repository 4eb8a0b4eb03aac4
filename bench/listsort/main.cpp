// Benchmark of a title click in the recipient list grid over a stored list of 1,000,000 rows with
// German names (umlauts, "ß", mixed letter case): the list sorted by "Last Name" as the grid
// does it (the language's order, COLLATE LOCALE) against the order by the columns' own NOCASE,
// which the grid used before, each with the first paint; the same for "Email", whose NOCASE
// index the order before could read. The two alternate, several rounds;
// medians are printed. Target: the click under 2 s.
// Usage: bench_listsort [rows] [rounds]   (defaults 1000000 and 3; offscreen platform)
#include "platform/db/ExtADODataSet.h"
#include "recipients/RecipientListStore.h"
#include "recipients/Schema.h"
#include "bench/common/BenchList.h"
#include "recipients/views/RecipientsGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void BuildList(const QString& path, int rows)
{
    db::Connection c;
    c.Open(path, db::OpenMode::CreateIfMissing);
    recipients::UpgradeSchema(c, {});
    recipients::TRecipientListStore store(c);
    store.TEMP = QStringLiteral("temp1");
    const QString table = store.CreateListTable(QStringLiteral("Bench"));
    c.Execute("CREATE TEMP TABLE names (i INTEGER PRIMARY KEY, n TEXT)");
    const QStringList names = {"Müller", "Mueller", "Meier", "Maier", "Özdemir", "Oberle", "Ulrich", "Übel",
                               "Ärger", "Abel", "Zander", "ällig", "Schäfer", "Schaefer", "Schulz", "Groß",
                               "Gross", "Weiß", "Weiss", "Bäcker", "Becker", "Köhler", "Kohler", "Hoffmann",
                               "Jäger", "Krüger", "Fuchs", "Lange", "Wagner", "Strauß", "öztürk", "übermann"};
    for (int i = 0; i < names.size(); ++i)
        c.Execute("INSERT INTO names VALUES (?, ?)", {i, names[i]});
    db::Transaction t(c);
    // Two names and a number per row, from a fixed pseudo-random walk; every third in lower case.
    c.Execute("INSERT INTO " + db::QuoteName(table) + " (\"Status\", \"Email\", \"Last Name\", \"First Name\") "
              "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?1) "
              "SELECT 0, 'kunde' || x || '@beispiel.de', "
              "CASE WHEN x % 3 = 0 THEN lower(a.n || '-' || b.n) ELSE a.n || '-' || b.n END || ' ' || ((x * 7919) % 1000), "
              "'Jörg' FROM n JOIN names a ON a.i = (x * 2654435761) % ?2 JOIN names b ON b.i = (x * 40503) % ?2",
              {rows, int(names.size())});
    t.Commit();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;
    QTemporaryDir tmp;
    const QString path = tmp.filePath("qly.db");
    const pid_t pid = fork();
    if (pid == 0) {
        BuildList(path, rows);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "building the list failed\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    db::Connection conn;
    {
        QElapsedTimer t;
        t.start();
        conn.Open(path);
        const double open = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        conn.Scalar("SELECT 'a' < 'b' COLLATE LOCALE");
        std::printf("connection opened in %.1f ms; the collation's first use in the process %.1f ms\n", open,
                    double(t.nsecsElapsed()) / 1e6);
    }
    BenchListGrid page(conn);
    recipients::TRecipientListStore& store = page.store;
    recipients::TRecipientsGrid& grid = page.grid;
    store.OpenStoredList(QStringLiteral("Bench"));
    grid.grab();
    db::TExtADODataSet& ds = store.DataSet();
    const QString table = grid.TableName();
    std::printf("%d rows\n", grid.RowCount());

    std::vector<double> locale, nocase, localeDesc, email, emailNocase;
    // A title click, or the same close, statement and open with the order the list had before
    // (by the column's own NOCASE), each with the paint that follows.
    const auto click = [&](const QString& field, std::vector<double>& times) {
        QElapsedTimer t;
        t.start();
        grid.SetSortField(field);
        grid.grab();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    };
    const auto before = [&](const QString& field, std::vector<double>& times) {
        QElapsedTimer t;
        t.start();
        ds.Close();
        ds.SetCommandText("SELECT * FROM " + db::QuoteName(table) + " ORDER BY " + db::QuoteName(field) + ", \"_ID\"");
        ds.Open();
        grid.grab();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    };
    for (int r = 0; r < rounds; ++r) {
        // Ascending after another column's order, then descending.
        store.SortByColumn(QStringLiteral("Email"));
        click(QStringLiteral("Last Name"), locale);
        click(QStringLiteral("Last Name"), localeDesc);
        before(QStringLiteral("Last Name"), nocase);
        // "Email", whose column has an index (NOCASE): the order before could read it.
        store.SortByColumn(QStringLiteral("First Name"));
        click(QStringLiteral("Email"), email);
        before(QStringLiteral("Email"), emailNocase);
    }
    std::printf("title click \"Last Name\", language order (LOCALE), ascending  median %8.1f ms\n", Median(locale));
    std::printf("title click \"Last Name\", language order (LOCALE), descending median %8.1f ms\n", Median(localeDesc));
    std::printf("same sort by the columns' NOCASE (before)                   median %8.1f ms\n", Median(nocase));
    std::printf("ratio LOCALE / NOCASE %.2f\n", Median(locale) / Median(nocase));
    std::printf("title click \"Email\", language order (LOCALE)                  median %8.1f ms\n", Median(email));
    std::printf("same sort by the column's NOCASE and its index (before)     median %8.1f ms\n", Median(emailNocase));
    store.SortByColumn(QStringLiteral("Email"));
    grid.SetSortField(QStringLiteral("Last Name"));
    std::printf("first rows:");
    ds.First();
    for (int i = 0; i < 8 && !ds.Eof(); ++i, ds.Next())
        std::printf(" %s |", qPrintable(ds.FieldByName("Last Name")->AsString()));
    std::printf("\n");
    store.CloseList();
    return Median(locale) < 2000 ? 0 : 1;
}

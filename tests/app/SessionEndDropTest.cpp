// A list let go of that may be long (the unsaved list at the close, a gone run's list and a kept
// list declined at the start) is dropped on a thread: the window serves its events while the drop
// waits for the database, and a run killed during the drop leaves the rest to the next start,
// which does it unasked where the user said "Nein" and offers back what was not declined yet.
#include "SessionWindow.h"
#include "app/KeptAside.h"
#include "app/RunJournal.h"
#include "core/OrvUtils.h"
#include "core/WorkJournal.h"
#include "recipients/RecipientListStore.h"

#include <QFile>
#include <QProcess>
#include <QProgressDialog>
#include <QThread>
#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <sqlite3.h>

using namespace sessiontest;

namespace {

// The child run of a kill case: "<case>|<folder>".
constexpr const char* kDropInner = "QLY_DROP_INNER";

enum class ListDrop { Close, GoneRunsList, KeptList };

const char* DropName(ListDrop d)
{
    return d == ListDrop::Close ? "close" : d == ListDrop::GoneRunsList ? "gone" : "kept";
}

// Longer than a list the store drops on the window's thread.
constexpr int kDropRows = recipients::StatusBatchSize + 1500;

// Watches the window from its own thread's timer: each message box is noted (onQuestion) and
// answered "Nein" once mayAnswer says so; the list work's progress box, once shown, is noted
// (onDropping) with whether the dropped table was still there then.
class ListDropWatch : public QObject {
public:
    QStringList questions;
    bool dropSeen = false;
    std::function<void()> onQuestion;
    std::function<bool()> mayAnswer = [] { return true; };
    std::function<void()> onDropping;

    ListDropWatch()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }

private:
    void Poll()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
            if (box != m_seen) {
                m_seen = box;
                questions << box->text();
                if (onQuestion)
                    onQuestion();
            }
            if (box != m_answered && mayAnswer()) {
                m_answered = box;
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            }
            return;
        }
        if (dropSeen)
            return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("ProgressDialogListWork") && w->isVisible()) {
                dropSeen = true;
                if (onDropping)
                    onDropping();
            }
    }
    QTimer m_timer;
    QPointer<QMessageBox> m_seen, m_answered;
};

// The window waits for a database another program holds a moment only, then refuses (the
// close leaves the drop to the next start): for the cases, as long as the other program holds it.
void Patient(app::TMainForm& f) { f.Connection().SetBusyTimeout(120000); }

class SessionEndDrop : public ::testing::Test {
protected:
    qlytest::TempDir dir;
    Window window{dir.path()};

    void TearDown() override { EXPECT_TRUE(window.errors.isEmpty()) << window.errors.join('\n').toStdString(); }

    QString Db() const { return dir.file("qly.db"); }

    // A list file of kDropRows rows.
    void MakeListFile()
    {
        QByteArray text = "Status;Email;Last Name;First Name;Ort;\r\n";
        for (int i = 1; i <= kDropRows; ++i)
            text += "0;p" + QByteArray::number(i) + "@x.de;Name " + QByteArray::number(i) + ";Vor;Ort;\r\n";
        qlytest::writeFileBytes(dir.file("lang.csv"), text);
    }

    // Loads the long list into the open window's unsaved list (the file dialog answered).
    void LoadLongList()
    {
        Clicker clicker;
        window.LoadList(clicker, dir.file("lang.csv"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.form->ListStore().RowCount() == kDropRows; }, 60000));
        ASSERT_EQ(window.form->ListStore().DataSet().RecordCount(), kDropRows);
    }

    // What the start after a drop is prepared with; the table to be dropped and its rows.
    struct Prepared {
        QString table;
        QStringList rows;
    };
    // For a gone run's list: a run that ended with the long list unsaved (its journal keeps it).
    // For a kept list: a gone run's list set aside in the database for this user.
    Prepared Prepare(ListDrop d)
    {
        Prepared p;
        app::TMainForm& f = window.Start();
        LoadLongList();
        p.table = f.ListStore().TEMP;
        p.rows = Rows(f.Connection(), p.table);
        if (d == ListDrop::GoneRunsList) {
            f.EndRun();
        } else if (d == ListDrop::KeptList) {
            f.Connection().Execute("CREATE TABLE temp4711 AS SELECT * FROM " + db::QuoteName(p.table));
            app::TKeptAside kept(f.Connection());
            EXPECT_TRUE(kept.KeepOrphanList("temp4711", recipients::TRecipientListStore::UserName(), "gone"));
            p.table = kept.Offered(recipients::TRecipientListStore::UserName(), [](const QString&) { return true; }).value(0).ListTable();
            EXPECT_EQ(p.table.left(5), "Kept_");
            p.rows = Rows(f.Connection(), p.table);
        }
        window.form.reset();
        return p;
    }

    // The first question of each drop: the close's save question, the offers of the start.
    static QString Question(ListDrop d)
    {
        return d == ListDrop::Close ? QString() : QStringLiteral("Die ungespeicherte Empfängerliste mit %1 Empfängern").arg(kDropRows);
    }
};

// Each drop while another program holds the database: the window handles the timer events of the
// watch while the drop waits (its box shows and the table is still there), and once the other
// program lets go the list is gone, its entry and journal with it, and nothing is asked again.
TEST_F(SessionEndDrop, TheWindowServesItsEventsWhileALongListIsDropped)
{
    MakeListFile();
    for (const ListDrop d : {ListDrop::Close, ListDrop::GoneRunsList, ListDrop::KeptList}) {
        SCOPED_TRACE(DropName(d));
        Prepared p;
        if (d != ListDrop::Close)
            p = Prepare(d);
        if (d == ListDrop::Close) {
            app::TMainForm& f = window.Start();
            LoadLongList();
            p.table = f.ListStore().TEMP;
        }
        db::Connection other;
        other.Open(Db());
        bool held = false, tableThere = false;
        ListDropWatch watch;
        // The other program takes the database once the question is open (the start itself
        // reads it), and lets go once the drop's box shows.
        watch.onQuestion = [&] {
            Patient(*window.form);
            if (!held) {
                other.Execute("BEGIN IMMEDIATE");
                held = true;
            }
        };
        watch.onDropping = [&] {
            tableThere = other.TableExists(p.table);
            QTimer::singleShot(50, [&] { other.Execute("COMMIT"); });
        };
        if (d == ListDrop::Close) {
            Patient(*window.form);
            window.Activate();
            EXPECT_TRUE(window.form->close());
        } else {
            window.Start();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.dropSeen && !other.TableExists(p.table); }, 60000))
            << watch.questions.join('|').toStdString() << " box seen " << watch.dropSeen;
        EXPECT_TRUE(tableThere) << "the box showed while the drop waited";
        ASSERT_FALSE(watch.questions.isEmpty());
        if (d != ListDrop::Close) {
            EXPECT_TRUE(watch.questions[0].startsWith(Question(d))) << watch.questions[0].toStdString();
        }
        if (d == ListDrop::KeptList) {
            EXPECT_EQ(other.Scalar("SELECT count(*) FROM KeptAside").toInt(), 0);
        }
        if (d == ListDrop::Close) {
            // The close ends the run with nothing left to offer.
            window.form.reset();
            EXPECT_TRUE(core::ClaimGoneJournals(core::GetStateFolder("Quillory")).empty());
        } else {
            QTest::qWait(100);
            EXPECT_EQ(watch.questions.size(), 1) << watch.questions.join('|').toStdString();
            EXPECT_TRUE(window.form->RunJournal()->ClaimedTables().isEmpty());
            window.form.reset();
        }
        EXPECT_FALSE(other.TableExists(p.table));
    }
}

// Every statement run by a connection this process opens while it lives, with whether the
// window's thread ran it.
class StatementsSeen {
public:
    StatementsSeen()
    {
        s_self = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Install));
    }
    ~StatementsSeen()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Install));
        s_self = nullptr;
    }
    // The statements that name text, on the window's thread (true) or another.
    QList<bool> Threads(const QString& text)
    {
        std::lock_guard guard(m_lock);
        QList<bool> threads;
        for (const auto& [window, sql] : m_seen)
            if (sql.contains(text, Qt::CaseInsensitive))
                threads << window;
        return threads;
    }

private:
    static int Install(sqlite3* db, const char**, const void*)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Trace, nullptr);
        return SQLITE_OK;
    }
    static int Trace(unsigned, void*, void* statement, void*)
    {
        if (StatementsSeen* self = s_self) {
            const QString sql = QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
            std::lock_guard guard(self->m_lock);
            self->m_seen.emplace_back(QThread::currentThread() == qApp->thread(), sql);
        }
        return 0;
    }
    static inline std::atomic<StatementsSeen*> s_self{nullptr};
    std::mutex m_lock;
    std::vector<std::pair<bool, QString>> m_seen;
};

// A gone run's long list is counted for the offer's question by a thread: the window's thread
// never reads the whole list to word it, and the question names every row.
TEST_F(SessionEndDrop, AGoneRunsListIsCountedOffTheWindowsThreadForItsOffer)
{
    MakeListFile();
    const Prepared p = Prepare(ListDrop::GoneRunsList);
    StatementsSeen statements;
    ListDropWatch watch; // "Nein": the list is dropped
    window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.questions.isEmpty() && !QApplication::activeModalWidget(); }, 60000));
    EXPECT_TRUE(watch.questions[0].startsWith(Question(ListDrop::GoneRunsList))) << watch.questions[0].toStdString();
    const QList<bool> counts = statements.Threads(QStringLiteral("count(*) FROM ") + db::QuoteName(p.table));
    EXPECT_FALSE(counts.isEmpty()) << "the list was counted";
    EXPECT_FALSE(counts.contains(true)) << "counted on the window's thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.form->Connection().TableExists(p.table); }, 60000));
    window.form.reset();
}

// The child of the kill case (run by the case below with kDropInner set): the run that drops,
// held in its drop by the parent until the parent kills it.
TEST_F(SessionEndDrop, InnerRunKilledDuringTheDrop)
{
    const QStringList arg = qEnvironmentVariable(kDropInner).split('|');
    if (arg.size() != 2)
        GTEST_SKIP() << "run by ARunKilledDuringTheDropLeavesItToTheNextStart";
    const QString folder = arg[1];
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toUtf8());
    qputenv("XDG_STATE_HOME", (folder + "/state").toUtf8());
    const auto mark = [&](const QString& name, const QByteArray& text = {}) { qlytest::writeFileBytes(folder + "/" + name, text); };
    Window w(folder);
    ListDropWatch watch;
    watch.mayAnswer = [&] { return QFile::exists(folder + "/go"); };
    watch.onQuestion = [&] {
        Patient(*w.form);
        mark("ready");
    };
    watch.onDropping = [&] { mark("dropping"); };
    app::TMainForm& f = w.Start();
    if (arg[0] == DropName(ListDrop::Close)) {
        {
            Clicker clicker; // (the file dialog only)
            w.LoadList(clicker, folder + "/lang.csv");
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListStore().RowCount() == kDropRows; }, 60000));
        mark("table", f.ListStore().TEMP.toUtf8());
        Patient(f);
        mark("ready");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(folder + "/go"); }, 60000));
        w.Activate();
        f.close();
    }
    // Killed in the drop; a run that comes back fails.
    QTest::qWait(120000);
    ADD_FAILURE() << "not killed: " << watch.questions.join('|').toStdString();
}

// A run killed (SIGKILL) while its drop waits for the database that another program holds: the
// next start finishes the drop the user asked for without asking (the close's "Nein", the
// offer's "Nein" to a gone run's list), and offers the kept list again, whole.
TEST_F(SessionEndDrop, ARunKilledDuringTheDropLeavesItToTheNextStart)
{
    if (qEnvironmentVariableIsSet(kDropInner))
        GTEST_SKIP() << "the child run";
    MakeListFile();
    // Settings and journals in the case's folder, where the child finds them too.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME"), state = qgetenv("XDG_STATE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", config);
        qputenv("XDG_STATE_HOME", state);
    });
    qputenv("XDG_CONFIG_HOME", dir.file("config").toUtf8());
    qputenv("XDG_STATE_HOME", dir.file("state").toUtf8());
    for (const ListDrop d : {ListDrop::Close, ListDrop::GoneRunsList, ListDrop::KeptList}) {
        SCOPED_TRACE(DropName(d));
        for (const char* name : {"ready", "go", "dropping", "table"})
            QFile::remove(dir.file(name));
        Prepared p;
        if (d != ListDrop::Close)
            p = Prepare(d);

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert(kDropInner, QString(DropName(d)) + "|" + dir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SessionEndDrop.InnerRunKilledDuringTheDrop"});
        ASSERT_TRUE(child.waitForStarted(10000));
        const auto kill = qScopeGuard([&] {
            child.kill();
            child.waitForFinished(10000);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.file("ready")) || child.state() == QProcess::NotRunning; }, 120000));
        ASSERT_EQ(child.state(), QProcess::Running);
        if (d == ListDrop::Close)
            p.table = QString::fromUtf8(qlytest::readFileBytes(dir.file("table")));
        db::Connection other;
        other.Open(Db());
        other.Execute("BEGIN IMMEDIATE");
        qlytest::writeFileBytes(dir.file("go"), "");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.file("dropping")) || child.state() == QProcess::NotRunning; }, 120000));
        ASSERT_EQ(child.state(), QProcess::Running);
        ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
        ASSERT_TRUE(child.waitForFinished(10000));
        other.Execute("ROLLBACK");
        ASSERT_TRUE(other.TableExists(p.table)) << "killed before its drop was committed";

        // The next start.
        Clicker clicker;
        clicker.answers = {QMessageBox::Yes};
        app::TMainForm& g = window.Start();
        if (d == ListDrop::KeptList) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return clicker.seen.size() == 1 && !QApplication::activeModalWidget(); }, 60000));
            EXPECT_TRUE(clicker.seen[0].startsWith(Question(d))) << clicker.seen[0].toStdString();
            EXPECT_EQ(Rows(g.Connection(), g.ListStore().TEMP), p.rows) << "offered again, whole";
            EXPECT_TRUE(g.SpeedButtonSaveFavorite->isEnabled());
            EXPECT_EQ(other.Scalar("SELECT count(*) FROM KeptAside").toInt(), 0);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !other.TableExists(p.table); }, 60000)) << "dropped unasked";
            QTest::qWait(100);
            EXPECT_TRUE(clicker.seen.isEmpty()) << clicker.seen.join('|').toStdString();
            EXPECT_EQ(g.ListStore().RowCount(), 0);
        }
        EXPECT_FALSE(other.TableExists(p.table));
        EXPECT_TRUE(g.RunJournal()->ClaimedTables().isEmpty()) << "nothing left for a later start";
        window.form.reset();
    }
}

} // namespace

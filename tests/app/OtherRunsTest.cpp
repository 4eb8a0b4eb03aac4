// Other runs of the program on the same database, as real processes: the marks and tables of a
// run that was killed are removed at the next start, those of a running one stay; a list that
// another window of the same user has open is refused in words that say so.
#include "SessionWindow.h"
#include "platform/settings/RegIniFile.h"

#include <QAbstractItemView>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <csignal>

using namespace sessiontest;

namespace {

const QString kRunsSettingsKey = QStringLiteral("Software\\ORV Software\\Quillory2");

class OtherRuns : public ::testing::Test {
protected:
    qlytest::TempDir dir;
    std::unique_ptr<Clicker> clicker = std::make_unique<Clicker>();
    Window window{dir.path()};
    std::vector<std::unique_ptr<QProcess>> runs;

    void SetUp() override
    {
        // The database is made by a first window; the program's runs find it through the settings.
        window.Start();
        window.form.reset();
        settings::TRegIniFile(kRunsSettingsKey).WriteString("database", "file", dir.file("qly.db"));
    }
    void TearDown() override
    {
        for (auto& p : runs) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    QSet<QString> Marks() const
    {
        const QStringList names = QDir(dir.file("qly.db.runs")).entryList({"run-*"}, QDir::Files | QDir::Hidden);
        return QSet<QString>(names.begin(), names.end());
    }
    // Starts the program and waits until its run is marked (and, with unsaved, until its unsaved
    // list is there); the mark's name.
    QString StartRun(bool unsaved = true)
    {
        const QSet<QString> before = Marks();
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(QLY_PROGRAM), {});
        EXPECT_TRUE(p->waitForStarted(10000));
        QString mark;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QSet<QString> added = Marks() - before;
                if (added.size() == 1)
                    mark = *added.begin();
                return !mark.isEmpty();
            },
            60000));
        runs.push_back(std::move(p));
        // Its unsaved list comes a little later than its mark.
        if (unsaved) {
            db::Connection c;
            c.Open(dir.file("qly.db"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return c.TableExists(TableOf(mark)); }, 60000));
        }
        return mark;
    }
    static QString TableOf(const QString& mark) { return "temp" + mark.mid(4); }
};

TEST_F(OtherRuns, AStartRemovesWhatKilledRunsLeftAndKeepsWhatRunningOnesHold)
{
    const QString killed = StartRun();
    const QString running = StartRun();
    ASSERT_EQ(::kill(pid_t(runs[0]->processId()), SIGKILL), 0);
    runs[0]->waitForFinished(10000);
    // A run killed before it made its table leaves a mark alone.
    qlytest::writeFileBytes(dir.file("qly.db.runs/run-4242"), "");
    {
        db::Connection c;
        c.Open(dir.file("qly.db"));
        ASSERT_TRUE(c.TableExists(TableOf(killed)));
        ASSERT_TRUE(c.TableExists(TableOf(running)));
    }

    const QString next = StartRun();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Marks() == QSet<QString>({running, next}); }, 10000))
        << QStringList(Marks().values()).join(',').toStdString();
    db::Connection c;
    c.Open(dir.file("qly.db"));
    // The killed run's empty list goes after its mark: at once when the run left no journal,
    // else once the next run has looked at what its journal names (nothing to offer).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !c.TableExists(TableOf(killed)); }, 60000));
    EXPECT_TRUE(c.TableExists(TableOf(running)));
    EXPECT_TRUE(c.TableExists(TableOf(next)));
}

TEST_F(OtherRuns, AListOpenInAnotherWindowOfTheUserIsRefusedAsSuch)
{
    // A stored list that the next run of the program opens at its start (it is remembered).
    app::TMainForm& f = window.Start();
    f.ListStore().InsertRow({"0", "a@x.de", "A", "B"});
    f.Grid()->Reopen();
    window.Click(f.SpeedButtonRecipients);
    QLineEdit* name = f.ComboBoxFavorites->lineEdit();
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, "Kunden");
    window.Click(f.SpeedButtonSaveFavorite);
    ASSERT_EQ(f.ListStore().OpenListName(), "Kunden");
    window.Activate();
    ASSERT_TRUE(f.close());
    window.form.reset();

    StartRun(false); // the other window, with the remembered list
    db::Connection c;
    c.Open(dir.file("qly.db"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !c.Scalar("SELECT LockedBy FROM RecipientsLists").toString().isEmpty(); }, 60000));

    // This window starts with a new list (the remembered one is held) and the user picks it.
    app::TMainForm& g = window.Start();
    EXPECT_EQ(g.OpenListTable(), g.ListStore().TEMP);
    clicker->answers = {QMessageBox::Ok};
    window.Click(g.SpeedButtonRecipients);
    g.ComboBoxFavorites->showPopup();
    QAbstractItemView* view = g.ComboBoxFavorites->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 30000));
    const int item = g.ComboBoxFavorites->findText("Kunden");
    ASSERT_GE(item, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(item, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clicker->seen.isEmpty(); }, 30000));
    EXPECT_EQ(clicker->seen, QStringList{"Die Empfängerliste \"Kunden\" ist in einem anderen Quillory-Fenster geöffnet. Aus "
                                         "Sicherheitsgründen lässt Quillory kein weiteres Öffnen dieser Liste zu. Bitte schließen "
                                         "Sie die Liste dort, um sie hier zu bearbeiten."});
    EXPECT_EQ(g.OpenListTable(), g.ListStore().TEMP);
}

// Another program holds the database while the user has typed into a cell and presses Up: the
// move posts the cell and the box takes the focus from the grid, which posts it again. One
// question, not two stacked ones; the typed value stays pending. (The program's own application
// object asks, so the window runs in a program of its own.)
TEST(BusyDatabase, OnePostOneQuestion)
{
    qlytest::TempDir dir;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(QLY_BUSY_PROBE), {dir.path()});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "open=1 asked=1 pending=1")
        << probe.readAllStandardError().toStdString();
}

} // namespace

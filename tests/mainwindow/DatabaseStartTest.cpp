// The main window started on a recorded database file that cannot be used: the file is never
// replaced, changed or un-recorded; the user chooses to try again, to work with a fallback for
// this run, or to quit. A recorded file that is gone is replaced, and the user is told so.
#include "app/MainForm.h"
#include "app/ProgramStart.h"
#include "core/DatabaseLocation.h"
#include "platform/db/Connection.h"
#include "platform/settings/RegIniFile.h"
#include "recipients/RecipientListStore.h"
#include "TestUtil.h"
#include "../app/PermissionChecks.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

#include <sys/stat.h>

// Lets googletest print a QString in a failed comparison as quoted text instead of raw bytes. It
// sits in the namespace that QString is declared in so that argument-dependent lookup finds it.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// This is the settings key under which the path of the database in use is recorded.
// MakeOwnDatabase writes it, Recorded reads it, and the main window reads it at start.
const QString kKey = QStringLiteral("Software\\ORV Software\\Quillory2");

// Each Make builds a main window on the temporary folder. Every question the window asks is
// captured in asked and answered through answer. Every exception it reports lands in errors, which
// the tests expect to stay empty.
class DatabaseStartTest : public ::testing::Test {
protected:
    // One question as the window put it: its text and the buttons it offered.
    struct Asked {
        QString text;
        QMessageBox::StandardButtons buttons;
    };
    qlytest::TempDir dir;
    QList<Asked> asked;
    // While this is empty, every question is answered No.
    std::function<QMessageBox::StandardButton(const QString&)> answer;
    QStringList errors;

    QString Own() const { return dir.file("own/qly.db"); }      // the user's recorded database
    QString Fallback() const { return dir.file("qly.db"); }     // the program folder's file

    // The program folder is the temporary folder itself, so a start with no usable recorded file
    // works on Fallback().
    std::unique_ptr<app::TMainForm> Make()
    {
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        site.messageBox = [this](const QString&, const QString& text, QMessageBox::StandardButtons buttons) {
            asked.append({text, buttons});
            // Recording comes before answering, so asked also counts questions that the answer
            // function ignores.
            return answer ? answer(text) : QMessageBox::No;
        };
        // Exceptions are collected rather than failing on the spot, so a test can still check the
        // window's state and then report them.
        site.onException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                errors << QString::fromUtf8(ex.what());
            }
        };
        return std::make_unique<app::TMainForm>(site);
    }

    static QString Recorded() { return settings::TRegIniFile(kKey).ReadString("database", "file", "<none>"); }

    // The user's database: a list "Kunden" with 300 rows (enough pages to cut the file short),
    // recorded as the database in use.
    void MakeOwnDatabase()
    {
        {
            // The window is started with nothing recorded for this test, so it creates and uses
            // the program folder's file. The list is built there first, and the file is moved to
            // Own() afterwards.
            auto f = Make();
            recipients::TRecipientListStore& store = f->ListStore();
            const QString table = store.CreateListTable("Kunden");
            // One transaction around the 300 inserts, so they reach the file in a single commit.
            db::Transaction t(f->Connection());
            for (int i = 0; i < 300; ++i)
                f->Connection().Execute("INSERT INTO " + db::QuoteName(table) + " (\"Email\", \"Last Name\") VALUES (?, ?)",
                                        {QStringLiteral("k%1@beispiel.de").arg(i), QString(100, QLatin1Char('x'))});
            t.Commit();
            // Closing releases the database file before it is renamed below.
            f->close();
        }
        QDir().mkpath(dir.file("own"));
        // Moving the file leaves no file at Fallback(). A later start that falls back therefore
        // gets a new database without the list "Kunden".
        ASSERT_TRUE(QFile::rename(Fallback(), Own()));
        // Recording the moved path makes every following Make open Own().
        settings::TRegIniFile(kKey).WriteString("database", "file", Own());
        // Questions from the set-up start are dropped, so each test counts only its own.
        asked.clear();
    }

    // Returns the list names shown in the favourites box. The tests use them to tell whether the
    // opened database holds "Kunden".
    static QStringList Lists(app::TMainForm& f)
    {
        QStringList names;
        for (int i = 0; i < f.ComboBoxFavorites->count(); ++i)
            names << f.ComboBoxFavorites->itemText(i);
        return names;
    }
};

} // namespace

TEST_F(DatabaseStartTest, RecordedFileThatCannotBeOpenedIsAskedAboutAndKept)
{
    MakeOwnDatabase();
    // The intact bytes are kept so the damage cases can write them back when their cause is
    // removed.
    const QByteArray good = qlytest::readFileBytes(Own());
    // The file must be longer than eight pages, so cutting it to 2 × 4096 = 8192 bytes loses pages
    // it refers to.
    ASSERT_GT(good.size(), 8 * 4096);
    QByteArray random(64 * 1024, Qt::Uninitialized);
    // The fixed seed 7 gives the same bytes each run. 65536 / 4 = 16384 words of 32 bits fill all
    // 64 KiB.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);

    // These are the reason lines the question is expected to carry, one for each kind of problem
    // the cases below cause.
    const QString kDamaged = QString::fromUtf8("Die Datei ist beschädigt oder keine Quillory Datenbank.");
    const QString kInUse = QString::fromUtf8("Die Datei wird von einem anderen Programm verwendet.");
    const QString kNoPermission = QString::fromUtf8(
        "Keine Berechtigung: Die Datei oder ihr Ordner darf nicht gelesen oder beschrieben werden.");

    // A second connection that holds the file in an exclusive transaction until the case's removal
    // closes it.
    db::Connection other;
    // Held only while the read-only case is active; its removal resets it after the folder is
    // writable again.
    std::unique_ptr<qlytest::PermissionChecksApply> permissionChecks;
    // cause makes Own() unusable and remove undoes it. remove runs from inside the Retry answer,
    // so the retried open finds the cause gone.
    struct Case {
        const char* name;
        QString reason;
        std::function<void()> cause;
        std::function<void()> remove;
    };
    const Case cases[] = {
        {"random bytes", kDamaged, [&] { qlytest::writeFileBytes(Own(), random); }, [&] { qlytest::writeFileBytes(Own(), good); }},
        {"truncated", kDamaged, [&] { qlytest::writeFileBytes(Own(), good.left(2 * 4096)); }, [&] { qlytest::writeFileBytes(Own(), good); }},
        {"locked by another connection", kInUse,
         [&] {
             other.Open(Own());
             // The transaction is left open, so the lock stays on the file while the main window
             // starts.
             other.Execute("BEGIN EXCLUSIVE");
         },
         [&] { other.Close(); }},
        {"read-only folder", kNoPermission,
         [&] {
             permissionChecks = std::make_unique<qlytest::PermissionChecksApply>();
             // 0555 leaves the folder readable and enterable but not writable for anyone.
             ASSERT_EQ(::chmod(QFile::encodeName(dir.file("own")).constData(), 0555), 0);
         },
         [&] {
             // The folder becomes writable again before the permission checks are released.
             ASSERT_EQ(::chmod(QFile::encodeName(dir.file("own")).constData(), 0755), 0);
             permissionChecks.reset();
         }},
    };
    // Each case is answered three ways in turn: fallback, quit, then retry. A plain start follows,
    // and the file's bytes and recorded path are checked after each.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.cause();
        // These are the bytes as the cause left them. No answer may change them.
        const QByteArray before = qlytest::readFileBytes(Own());
        // The question names the recorded path and the case's reason, for example Own() with
        // kInUse for the locked case.
        const QString question =
            QString::fromUtf8("Die Quillory Datenbank \"%1\" kann nicht geöffnet werden.\n\n%2\n\n"
                              "Die Datei wird nicht verändert und bleibt als Datenbank eingetragen. Sie können es "
                              "erneut versuchen, nur für diesen Start mit einer Ersatzdatenbank arbeiten oder "
                              "Quillory beenden.")
                .arg(Own(), c.reason);

        // "Nur diesmal Ersatzdatenbank verwenden": the window works on the program folder's file.
        asked.clear();
        // Ignore stands for working with the fallback for this run only.
        answer = [](const QString&) { return QMessageBox::Ignore; };
        {
            auto f = Make();
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked[0].text, question);
            // Exactly three choices are offered: try again, fallback, quit.
            EXPECT_EQ(asked[0].buttons, QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Abort);
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            EXPECT_EQ(f->Connection().FileName(), Fallback());
            // The fallback file was created afresh because the set-up moved the first one away, so
            // it has no "Kunden".
            EXPECT_FALSE(Lists(*f).contains("Kunden"));
            // Cleared before closing, so any question asked while closing gets No rather than
            // Ignore.
            answer = {};
            f->close();
        }
        EXPECT_EQ(Recorded(), Own()) << "the recorded path stays";
        EXPECT_EQ(qlytest::readFileBytes(Own()), before) << "the file is not changed";

        // "Quillory beenden": the set-up stops; nothing is recorded or changed.
        asked.clear();
        // Abort stands for quitting.
        answer = [](const QString&) { return QMessageBox::Abort; };
        {
            auto f = Make();
            EXPECT_EQ(asked.size(), 1);
            // After Abort the window holds no open database; it is destroyed at the end of the
            // block without close().
            EXPECT_FALSE(f->Connection().Connected());
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            answer = {};
        }
        EXPECT_EQ(Recorded(), Own());
        EXPECT_EQ(qlytest::readFileBytes(Own()), before);

        // "Erneut versuchen" after the cause is gone opens the user's file with its list ...
        asked.clear();
        // The answer captures the case by reference and removes its cause before answering Retry.
        // Only the second attempt can then succeed.
        answer = [&](const QString&) {
            c.remove();
            return QMessageBox::Retry;
        };
        {
            auto f = Make();
            EXPECT_EQ(asked.size(), 1);
            // The retry opened the user's file and not the fallback.
            EXPECT_EQ(f->Connection().FileName(), Own());
            EXPECT_TRUE(Lists(*f).contains("Kunden"));
            answer = {};
            f->close();
        }
        // ... and so does the next start, without a question.
        asked.clear();
        {
            auto f = Make();
            // A start on a usable recorded file asks nothing.
            EXPECT_TRUE(asked.isEmpty());
            EXPECT_EQ(f->Connection().FileName(), Own());
            // All 300 rows written by the set-up are still there after the damage was undone.
            EXPECT_EQ(f->Connection().Scalar("SELECT count(*) FROM " + db::QuoteName(f->ListStore().ListNameToTable("Kunden"))).toInt(),
                      300);
            f->close();
        }
        EXPECT_EQ(Recorded(), Own());
    }
}

TEST_F(DatabaseStartTest, RecordedFileThatIsGoneIsReplacedWithOneMessage)
{
    MakeOwnDatabase();
    // The recorded path now names a file that does not exist.
    ASSERT_TRUE(QFile::remove(Own()));
    answer = [](const QString&) { return QMessageBox::Ok; };
    {
        auto f = Make();
        // A missing file gets a single notice with only an OK button, not the three-way question.
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].text, QString::fromUtf8("Die Quillory Datenbank \"%1\" wurde nicht gefunden.\n"
                                                   "Quillory verwendet ab jetzt die Datenbank \"%2\".")
                                     .arg(Own(), Fallback()));
        EXPECT_EQ(asked[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(f->Connection().FileName(), Fallback());
        answer = {};
        f->close();
    }
    // Unlike an unusable file, a missing one is replaced in the record by the fallback's path.
    EXPECT_EQ(Recorded(), Fallback());
    asked.clear();
    auto g = Make();
    // The notice is shown once, because the record now names an existing file.
    EXPECT_TRUE(asked.isEmpty()) << "the next start is silent";
    EXPECT_EQ(g->Connection().FileName(), Fallback());
}

// The first start uses the program folder's file without any question and records that path.
TEST_F(DatabaseStartTest, FirstStartIsSilent)
{
    auto f = Make();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(f->Connection().FileName(), Fallback());
    EXPECT_EQ(Recorded(), Fallback());
}

TEST_F(DatabaseStartTest, DatabaseFilesAreTheUsersAlone)
{
    // Returns the permission bits including setuid, setgid and sticky (mask 07777), or -1 when
    // stat fails. A missing file therefore fails a mode comparison instead of passing it.
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // Created by the first start, with the log files SQLite makes beside it while it is open.
    {
        auto f = Make();
        f->ListStore().CreateListTable("Kunden");
        // The list table was just written, so the write-ahead log exists and all three files can
        // be checked.
        ASSERT_TRUE(QFile::exists(Fallback() + "-wal"));
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(mode(Fallback() + suffix), 0600) << suffix;
        f->close();
    }
    // A wider file from before is narrowed at the next start, its log files too.
    for (const char* suffix : {"", "-wal", "-shm"})
        if (QFile::exists(Fallback() + suffix)) {
            // 0664 opens the files to group read-write and others' read, as a file made by an
            // earlier version might be.
            ASSERT_EQ(::chmod(QFile::encodeName(Fallback() + suffix).constData(), 0664), 0);
        }
    {
        auto f = Make();
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(f->Connection().FileName(), Fallback());
        // Only files that still exist are checked, since the log files may be gone after the
        // previous window closed.
        for (const char* suffix : {"", "-wal", "-shm"})
            if (QFile::exists(Fallback() + suffix)) {
                EXPECT_EQ(mode(Fallback() + suffix), 0600) << suffix;
            }
        f->close();
    }
    // In a folder shared with a group, the group keeps its rights; others lose theirs.
    MakeOwnDatabase();
    // 02770: the setgid folder is shared with its group, and others have no access.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("own")).constData(), 02770), 0);
    // The file starts readable by others.
    ASSERT_EQ(::chmod(QFile::encodeName(Own()).constData(), 0664), 0);
    {
        auto f = Make();
        EXPECT_EQ(f->Connection().FileName(), Own());
        // 0664 becomes 0660: group read-write stays, and others lose their read access.
        EXPECT_EQ(mode(Own()), 0660);
        f->close();
    }
}

TEST(DatabaseQuestionBox, NamesTheChoicesInGerman)
{
    // The problem carries a kind and a raw message, and the text is built from it together with
    // the path.
    const QString text = core::DatabaseUnusableText("/home/anna/Quillory/qly.db",
                                                     {core::DatabaseProblem::InUse, "database is locked"});
    const std::unique_ptr<QMessageBox> box = app::MakeDatabaseQuestionBox("Quillory", text, nullptr);
    EXPECT_EQ(box->button(QMessageBox::Retry)->text(), "Erneut versuchen");
    EXPECT_EQ(box->button(QMessageBox::Ignore)->text(), "Nur diesmal Ersatzdatenbank verwenden");
    EXPECT_EQ(box->button(QMessageBox::Abort)->text(), "Quillory beenden");
    // Escape presses Abort, so dismissing the box quits.
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Abort));
    EXPECT_EQ(app::DatabaseChoiceOf(QMessageBox::Retry), core::DatabaseChoice::Retry);
    EXPECT_EQ(app::DatabaseChoiceOf(QMessageBox::Ignore), core::DatabaseChoice::FallbackThisRun);
    EXPECT_EQ(app::DatabaseChoiceOf(QMessageBox::Abort), core::DatabaseChoice::Quit);
    // Closing the box by its window button counts as quitting as well.
    EXPECT_EQ(app::DatabaseChoiceOf(QMessageBox::Close), core::DatabaseChoice::Quit);

    box->show();
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots"));
    QDir().mkpath(out);
    // The shown box is rendered to an image, which is saved beside the other screenshots and then
    // inspected.
    const QImage shot = box->grab().toImage();
    shot.save(out + QStringLiteral("/database-question.png"));
    QSet<QRgb> colours;
    // Every second pixel in both directions is sampled. More than 8 distinct colours means text
    // and buttons were drawn.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << "the box looks blank";
}

/*
 * Tests of the program's start. The DatabaseStart fixture calls app::OpenAndUpgradeDatabase on
 * temporary folders and records its messages, questions and end requests, answering questions from
 * a queue; its tests cover where the database lands, what gets recorded, and what each answer does
 * to an unusable file. The other tests check the MDAC version check and its question, and run the
 * built program as a child process. That process either shows its window and quits, with its
 * output and recorded database checked, or reports through the loader which libraries it loaded
 * before its window showed.
 */
#include "app/ProgramStart.h"
#include "core/DatabaseLocation.h"
#include "platform/db/Connection.h"
#include "platform/settings/RegIniFile.h"
#include "QtPrint.h"
#include "TestUtil.h"
#include "PermissionChecks.h"
#include "ProgramUnderTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Start, Recorded and the tests that plant a recorded path all use this one key, so they read and
// write the same "database"/"file" entry.
const QString kStartSettingsKey = QStringLiteral("Software\\ORV Software\\Quillory2");

// One start of the database open and upgrade with chosen folders and a recording of what it did.
class DatabaseStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears settings left by an earlier test, so each test starts with nothing recorded.
        // "regular-file" is a plain file, so any path below it, such as "regular-file/bin", can
        // never be created; the tests use this to make a folder unusable.
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
        QDir().mkpath(dir.file("program"));
        QDir().mkpath(dir.file("data"));
        qlytest::writeFileBytes(dir.file("regular-file"), "x");
        site.title = "Quillory";
        site.programFolder = dir.file("program");
        site.appDataFolder = dir.file("data");
        // showMessage and the extra sink passed by Start both add to the same messages list.
        handlers.showMessage = [this](const QString& m) { messages << m; };
        handlers.terminate = [this] { ++terminateRequests; };
        handlers.askUnusable = [this](const QString& text) {
            questions << text;
            // The hook runs before the answer is taken, so a test can change the world between the
            // question and the answer.
            if (onQuestion)
                onQuestion();
            // A question the test did not plan for fails the test and answers Quit, which ends the
            // start instead of looping.
            if (answers.isEmpty()) {
                ADD_FAILURE() << "unexpected question: " << text.toStdString();
                return core::DatabaseChoice::Quit;
            }
            return answers.takeFirst();
        };
    }

    bool Start()
    {
        // A new TRegIniFile on each call, so every start sees what a test wrote to the entry just
        // before.
        settings::TRegIniFile ini(kStartSettingsKey);
        return app::OpenAndUpgradeDatabase(conn, ini, site, handlers, [this](const QString& m) { messages << m; });
    }

    QString Recorded() const { return settings::TRegIniFile(kStartSettingsKey).ReadString("database", "file", "<none>"); }

    // Tables and the Settings rows of a database file.
    static void ExpectFreshSchema(const QString& path)
    {
        // Checks the file on its own connection after the fixture's connection is closed: exactly
        // these tables and a single Settings row holding DBVersion 31.
        db::Connection c;
        c.Open(path);
        QStringList tables;
        for (const QVariantList& row : c.Select("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
            tables << row[0].toString();
        EXPECT_EQ(tables, (QStringList{"Attachments", "QlyMails", "RecipientsLists", "Settings", "sqlite_sequence"}));
        const QList<QVariantList> rows = c.Select("SELECT \"Key\", \"Value\" FROM \"Settings\"");
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0][0].toString(), "DBVersion");
        EXPECT_EQ(rows[0][1].toString(), "31");
    }

    qlytest::TempDir dir;
    core::DatabaseSite site;
    core::DatabaseOpenHandlers handlers;
    db::Connection conn;
    QStringList messages;
    QStringList questions;
    QList<core::DatabaseChoice> answers;
    std::function<void()> onQuestion;
    int terminateRequests = 0;
};

} // namespace

TEST_F(DatabaseStart, FirstStartCreatesTheFileBesideTheProgram)
{
    ASSERT_TRUE(Start());
    const QString path = dir.file("program/qly.db");
    EXPECT_EQ(conn.FileName(), path);
    EXPECT_EQ(Recorded(), path);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_EQ(terminateRequests, 0);
    // The first choice worked, so the data folder never gets a file.
    EXPECT_FALSE(QFile::exists(dir.file("data/qly.db")));
    conn.Close();
    ExpectFreshSchema(path);
}

TEST_F(DatabaseStart, ProgramFolderNotWritableUsesTheDataFolder)
{
    site.programFolder = dir.file("regular-file/bin");
    ASSERT_TRUE(Start());
    const QString path = dir.file("data/qly.db");
    EXPECT_EQ(conn.FileName(), path);
    EXPECT_EQ(Recorded(), path);
    conn.Close();
    ExpectFreshSchema(path);
}

TEST_F(DatabaseStart, DataFolderDefaultsToTheApplicationDataFolder)
{
    site.programFolder = dir.file("regular-file/bin");
    site.appDataFolder.clear();
    ASSERT_TRUE(Start());
    // With no data folder given, the path is built from XDG_DATA_HOME plus "ORV
    // Software/Quillory".
    const QString path = qEnvironmentVariable("XDG_DATA_HOME") + "/ORV Software/Quillory/qly.db";
    EXPECT_EQ(conn.FileName(), path);
    EXPECT_EQ(Recorded(), path);
}

TEST_F(DatabaseStart, MissingRecordedFileFallsBackAndSaysSo)
{
    struct Case { const char* name; QString recorded; bool programWritable; QString expected; };
    const Case cases[] = {
        {"file gone", dir.file("gone.db"), true, dir.file("program/qly.db")},
        {"folder gone", dir.file("gone/qly.db"), true, dir.file("program/qly.db")},
        {"file gone, program folder not writable", dir.file("gone.db"), false, dir.file("data/qly.db")},
    };
    // Which location failed and why goes to a logging category that is silent unless enabled.
    static QStringList logged;
    logged.clear();
    // The lambda captures nothing, so it converts to the QtMessageHandler function pointer; that
    // is why the list it fills is static. The old handler is put back after the loop.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        logged << m;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither default file exists at the start of a case, so each fallback has to create one.
        QFile::remove(dir.file("program/qly.db"));
        QFile::remove(dir.file("data/qly.db"));
        messages.clear();
        settings::TRegIniFile(kStartSettingsKey).WriteString("database", "file", c.recorded);
        site.programFolder = c.programWritable ? dir.file("program") : dir.file("regular-file/bin");
        ASSERT_TRUE(Start());
        EXPECT_EQ(conn.FileName(), c.expected);
        EXPECT_EQ(Recorded(), c.expected);
        EXPECT_EQ(messages, QStringList{core::DatabaseMissingText(c.recorded, c.expected)});
        EXPECT_TRUE(questions.isEmpty());
        conn.Close();
        ExpectFreshSchema(c.expected);
    }
    qInstallMessageHandler(previous);
    // A missing recorded file is a fallback case, not an unusable one, so the unusable text must
    // never appear in what the handler caught.
    EXPECT_FALSE(logged.join('\n').contains("Database not usable")) << logged.join('\n').toStdString();
}

TEST_F(DatabaseStart, RecordedFileThatCannotBeUsedIsNeverReplaced)
{
    struct Case { const char* name; QString path; core::DatabaseProblem problem; };
    qlytest::writeFileBytes(dir.file("text.txt"), "Email;Last Name\nnot a database at all\n");
    // 4096 zero bytes with "SQLite" over the first six: the file starts like a database but its
    // header is broken.
    qlytest::writeFileBytes(dir.file("empty-looking.db"), QByteArray(4096, '\0').replace(0, 6, "SQLite"));
    // A first start makes a real database whose bytes are then cut: the first 100 bytes (the
    // SQLite header alone), and half the file.
    ASSERT_TRUE(Start());
    conn.Close();
    const QByteArray good = qlytest::readFileBytes(dir.file("program/qly.db"));
    qlytest::writeFileBytes(dir.file("header-only.db"), good.left(100));
    qlytest::writeFileBytes(dir.file("half.db"), good.left(good.size() / 2));
    QDir().mkpath(dir.file("a-folder.db"));
    const Case cases[] = {
        {"not SQLite", dir.file("text.txt"), core::DatabaseProblem::Damaged},
        {"damaged header", dir.file("empty-looking.db"), core::DatabaseProblem::Damaged},
        {"header only", dir.file("header-only.db"), core::DatabaseProblem::Damaged},
        {"cut in half", dir.file("half.db"), core::DatabaseProblem::Damaged},
        {"a folder", dir.file("a-folder.db"), core::DatabaseProblem::Damaged},
    };
    // Each bad file is tried twice, first with Quit and then with FallbackThisRun. Neither answer
    // may change the recorded path or the file's bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = qlytest::readFileBytes(c.path);
        settings::TRegIniFile(kStartSettingsKey).WriteString("database", "file", c.path);

        // Quit: nothing opened, nothing created, the application asked to end.
        QFile::remove(dir.file("program/qly.db"));
        // The program folder's file was just removed, so the check below can show that Quit
        // created nothing.
        questions.clear();
        messages.clear();
        terminateRequests = 0;
        answers = {core::DatabaseChoice::Quit};
        EXPECT_FALSE(Start());
        EXPECT_FALSE(conn.Connected());
        EXPECT_EQ(terminateRequests, 1);
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions[0], core::DatabaseUnusableText(c.path, {c.problem, {}}));
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_FALSE(QFile::exists(dir.file("program/qly.db")));

        // This run only: the program folder's file, not recorded.
        questions.clear();
        // FallbackThisRun opens the default location just for this run; the recorded path is left
        // alone.
        answers = {core::DatabaseChoice::FallbackThisRun};
        ASSERT_TRUE(Start());
        EXPECT_EQ(conn.FileName(), dir.file("program/qly.db"));
        EXPECT_EQ(questions.size(), 1);
        EXPECT_TRUE(messages.isEmpty());
        conn.Close();
        ExpectFreshSchema(dir.file("program/qly.db"));

        EXPECT_EQ(Recorded(), c.path);
        EXPECT_EQ(qlytest::readFileBytes(c.path), before);
    }
}

TEST_F(DatabaseStart, TheFallbackSkipsTheRecordedFileAndReportsWhenNothingIsLeft)
{
    // The recorded file is the program folder's own: the fallback goes on to the data folder.
    const QString own = dir.file("program/qly.db");
    // The recorded file is the program folder's own default file. Since it cannot be used, the
    // fallback skips it and goes on to the data folder.
    qlytest::writeFileBytes(own, "kaputt");
    settings::TRegIniFile(kStartSettingsKey).WriteString("database", "file", own);
    answers = {core::DatabaseChoice::FallbackThisRun};
    ASSERT_TRUE(Start());
    EXPECT_EQ(conn.FileName(), dir.file("data/qly.db"));
    EXPECT_EQ(Recorded(), own);
    EXPECT_EQ(qlytest::readFileBytes(own), "kaputt");
    conn.Close();

    // No default location works: the plain failure message, and the recorded path stays.
    site.appDataFolder = dir.file("regular-file/data");
    answers = {core::DatabaseChoice::FallbackThisRun};
    messages.clear();
    EXPECT_FALSE(Start());
    EXPECT_EQ(messages, QStringList{core::DatabaseOpenFailedText()});
    EXPECT_EQ(terminateRequests, 1);
    EXPECT_EQ(Recorded(), own);
}

TEST_F(DatabaseStart, RetryWaitsForTheLockAndOpensTheFile)
{
    ASSERT_TRUE(Start());
    conn.Close();
    const QString own = dir.file("program/qly.db");
    db::Connection other;
    other.Open(own);
    // The other connection holds an exclusive lock. The 200 ms busy timeout keeps each attempt by
    // conn short.
    other.Execute("BEGIN EXCLUSIVE");
    conn.SetBusyTimeout(200);
    // Still locked at the first answer, free at the second.
    answers = {core::DatabaseChoice::Retry, core::DatabaseChoice::Retry};
    // Trace: the first question comes while the lock is held and is answered Retry. The attempt
    // fails again, and a second question comes. The hook closes the other connection before that
    // answer, so the second Retry opens the file. That makes exactly two questions.
    onQuestion = [&] {
        if (questions.size() == 2)
            other.Close();
    };
    ASSERT_TRUE(Start());
    EXPECT_EQ(conn.FileName(), own);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[0], core::DatabaseUnusableText(own, {core::DatabaseProblem::InUse, {}}));
    EXPECT_TRUE(questions[0].contains(QString::fromUtf8("von einem anderen Programm verwendet")));
    EXPECT_EQ(Recorded(), own);
    EXPECT_EQ(terminateRequests, 0);
}

TEST_F(DatabaseStart, AFileThatMayOnlyBeReadIsNoPermission)
{
    ASSERT_TRUE(Start());
    conn.Close();
    const QString own = dir.file("program/qly.db");
    const QByteArray before = qlytest::readFileBytes(own);
    // The owner may only read the file. The permissions are restored at 370, before any ASSERT can
    // return early, so the temporary folder can still be removed.
    ASSERT_TRUE(QFile::setPermissions(own, QFile::ReadOwner));
    answers = {core::DatabaseChoice::Quit};
    bool opened = true;
    {
        // PermissionChecksApply covers only the start inside this block.
        qlytest::PermissionChecksApply asAUser;
        opened = Start();
    }
    QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_FALSE(opened);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], core::DatabaseUnusableText(own, {core::DatabaseProblem::NoPermission, {}}));
    EXPECT_EQ(Recorded(), own);
    EXPECT_EQ(qlytest::readFileBytes(own), before);
}

TEST_F(DatabaseStart, RecordedWorkingFileIsUsedAsItIs)
{
    ASSERT_TRUE(Start());
    conn.Close();
    // Move it elsewhere and record the new place: the start takes it and records nothing new.
    ASSERT_TRUE(QFile::rename(dir.file("program/qly.db"), dir.file("moved.db")));
    settings::TRegIniFile(kStartSettingsKey).WriteString("database", "file", dir.file("moved.db"));
    QStringList log;
    // Every statement is logged. With no CREATE or UPDATE among them, a working recorded file is
    // opened without any schema creation or upgrade.
    conn.OnStatement = [&log](const QString& sql) { log << sql; };
    ASSERT_TRUE(Start());
    EXPECT_EQ(conn.FileName(), dir.file("moved.db"));
    EXPECT_FALSE(QFile::exists(dir.file("program/qly.db")));
    EXPECT_EQ(Recorded(), dir.file("moved.db"));
    for (const QString& sql : log)
        EXPECT_FALSE(sql.contains("CREATE", Qt::CaseInsensitive) || sql.contains("UPDATE", Qt::CaseInsensitive))
            << sql.toStdString();
}

TEST_F(DatabaseStart, EveryLocationFailingShowsTheMessageAndQuits)
{
    site.programFolder = dir.file("regular-file/bin");
    site.appDataFolder = dir.file("regular-file/data");
    bool result = true;
    // Start runs inside EXPECT_NO_THROW, so if it threw, the test would fail instead of crashing.
    EXPECT_NO_THROW(result = Start()) << "no schema statement may run on the closed connection";
    EXPECT_FALSE(result);
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(messages, QStringList{QString::fromUtf8("Die Quillory Datenbank konnte nicht erstellt oder geöffnet werden. "
                                                      "(Please report to: support@quillory.de)")});
    EXPECT_EQ(terminateRequests, 1);
    // When every location fails, no path is recorded.
    EXPECT_EQ(Recorded(), "<none>");
}

TEST(MdacCheck, VersionBoundsAndQuestion)
{
    const QLocale comma(QLocale::German, QLocale::Germany);
    const QLocale point(QLocale::English, QLocale::UnitedStates);
    struct Case { double v; bool tooOld; };
    // The cases mark the bounds: 0, negative values and anything from 2.5 up go on without a
    // question; 0.1 up to 2.4999 ask once.
    const Case cases[] = {{0.0, false}, {-1.0, false}, {2.5, false}, {2.8, false}, {3.4, false},
                          {2.1, true}, {0.1, true}, {2.4999, true}};
    for (const Case& c : cases) {
        int asked = 0;
        // The question is answered No, and the download handler is empty. Only the too-old cases
        // ask.
        const bool goOn = app::CheckMdacVersion(c.v, comma, [&](const QString&) { ++asked; return false; }, {});
        EXPECT_EQ(app::MdacVersionTooOld(c.v), c.tooOld) << c.v;
        EXPECT_EQ(goOn, !c.tooOld) << c.v;
        EXPECT_EQ(asked, c.tooOld ? 1 : 0) << c.v;
    }

    // Too old: both answers end the start; Yes also runs the download.
    QString question;
    int downloads = 0;
    // Yes runs the download, but the start still ends. No, at 431, ends it too without a download,
    // so the count stays 1.
    EXPECT_FALSE(app::CheckMdacVersion(2.1, comma, [&](const QString& q) { question = q; return true; },
                                       [&] { ++downloads; }));
    EXPECT_EQ(downloads, 1);
    EXPECT_FALSE(app::CheckMdacVersion(2.1, comma, [](const QString&) { return false; }, [&] { ++downloads; }));
    EXPECT_EQ(downloads, 1);
    // Under the German locale the version still shows as "V2.1", and the English locale at 436
    // gives the same text.
    EXPECT_EQ(question, "Quillory needs a newer version of Microsoft MDAC driver. Installed version is V2.1. Quillory\r\n"
                        "can automatically download the needed driver. This may need some minutes. After finish the "
                        "system will reboot.\r\nStart updare now?");
    EXPECT_TRUE(app::MdacQuestionText(2.1, point).contains("is V2.1. Quillory"));
}

TEST(ProgramStart, TheProgramShowsItsMainWindow)
{
    // A copy of the program in a folder of its own, so its database lands there.
    qlytest::TempDir dir;
    const QString program = dir.file("quillory");
    // The copy sits in a folder of its own, and its database is expected beside it at 457.
    ASSERT_TRUE(QFile::copy(qlytest::ProgramUnderTest(), program)) << qlytest::ProgramUnderTest().toStdString();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Once the window is shown, the program writes the line checked at 456 and ends.
    env.insert("QLY_QUIT_AFTER_SHOW", "1");
    env.insert("XDG_CONFIG_HOME", dir.file("config"));
    env.insert("XDG_DATA_HOME", dir.file("data"));
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), "shown=Quillory visible=1 icon=1");
    EXPECT_TRUE(QFile::exists(dir.file("qly.db")));
    // XDG_CONFIG_HOME is pointed at the child's folder for a moment, so the settings the child
    // wrote can be read back, and is then restored for later tests.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.file("config").toUtf8());
    EXPECT_EQ(settings::TRegIniFile(kStartSettingsKey).ReadString("database", "file", ""), dir.file("qly.db"));
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

namespace {

// Starts the program under test with the loader naming every file it loads (LD_DEBUG=files) and
// ends it once its window is shown; the loader's list.
QByteArray LoadedDuringAStart()
{
    qlytest::TempDir dir;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QLY_QUIT_AFTER_SHOW", "1");
    env.insert("XDG_CONFIG_HOME", dir.file("config"));
    env.insert("XDG_DATA_HOME", dir.file("data"));
    // With this set, the loader writes to stderr each file it loads, as "file=<name>" lines.
    env.insert("LD_DEBUG", "files");
    p.setProcessEnvironment(env);
    p.start(qlytest::ProgramUnderTest(), {});
    // On a timeout the test has already failed, and the empty list returned makes the callers'
    // absence checks pass without effect.
    if (!p.waitForFinished(30000)) {
        ADD_FAILURE() << "the program did not end within 30 s of its start";
        return {};
    }
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), "shown=Quillory visible=1 icon=1");
    const QByteArray loaded = p.readAllStandardError();
    // Makes sure the loader's list is there at all, so that the absence checks in the lazy-loading
    // test are not passing on empty output.
    EXPECT_TRUE(loaded.contains("file=libQt6Widgets.so")) << "the loader's list of files is missing";
    return loaded;
}

} // namespace

TEST(ProgramStart, TheProgramStartsWithoutTheLibrariesItLoadsOnFirstNeed)
{
    // From start to end of a run that only shows the window, the libraries of the web engine,
    // mailing, imports, help, pictures, printing and downloads are not loaded: they come on
    // first need.
    if (!qlytest::ProgramLoadsLibrariesOnFirstCall())
        GTEST_SKIP() << "this program links its libraries the usual way";
    const QByteArray loaded = LoadedDuringAStart();
    // "imageformats/" matches any image plugin loaded from that plugin folder.
    for (const char* library : {"libQt6WebEngine", "libcurl", "libgmime", "libidn2", "libpff", "libmdb", "libodbc",
                                "libwmf", "libchm", "libQt6Network", "libQt6PrintSupport", "libQt6Svg", "imageformats/"})
        EXPECT_FALSE(loaded.contains(library)) << library << "\n" << loaded.toStdString();
}

TEST(ProgramStart, ThePlainLinkedProgramLoadsItsLibrariesAtStart)
{
    // Linked the usual way, the program has the libraries that the other build loads on first
    // call loaded by the time its window shows (and still starts with them).
    if (qlytest::ProgramLoadsLibrariesOnFirstCall())
        GTEST_SKIP() << "this program loads some libraries on first call";
    const QByteArray loaded = LoadedDuringAStart();
    // The "file=" prefix matches only the loader's own lines naming a loaded file.
    for (const char* library : {"libcurl.so", "libgmime-3.0.so", "libQt6Network.so", "libQt6PrintSupport.so"})
        EXPECT_TRUE(loaded.contains(QByteArray("file=") + library)) << library << "\n" << loaded.toStdString();
}

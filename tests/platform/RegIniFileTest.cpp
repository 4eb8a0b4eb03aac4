/*
 * Tests the settings store TRegIniFile, which keeps a key of backslash-separated sections and
 * typed values in one text file below XDG_CONFIG_HOME. The fixture deletes that whole folder
 * before every test, so each test starts with no file. Each test opens one or more stores on the
 * same key, writes and reads through them, and checks both the values returned and the file
 * itself: its bytes, its mode bits and its inode. Some tests build the file by hand or put a
 * folder, pipe, device link or socket in its place to see how the store reads, rewrites or falls
 * back to memory.
 */
#include "platform/settings/RegIniFile.h"
#include "platform/app/KnownError.h"
#include "QtPrint.h"
#include "TestUtil.h"
#include "tests/app/PermissionChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using settings::ERegistryException;
using settings::TRegIniFile;

namespace {
// The part after "Software" becomes the folder and the last part the file name with ".conf", as
// 467 and 478 check.
const QString kKey = QStringLiteral("Software\\ORV Software\\Quillory2");

// Every test starts with no settings at all.
class RegIniFile : public ::testing::Test {
protected:
    void SetUp() override { QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively(); }
};

// A file that cannot be opened reads as an empty array, so a missing file and an empty file look
// the same to the checks.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST_F(RegIniFile, KeyLivesInPrivateFileBelowConfigHome)
{
    TRegIniFile ini(kKey);
    const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + "/ORV Software/Quillory2.conf";
    EXPECT_EQ(ini.FileName(), expected);
    // Opening alone creates the file.
    EXPECT_TRUE(QFileInfo::exists(expected)) << "opening creates the key";
    ini.WriteString("database", "file", "/x/qly.db");

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &st), 0);
    // Only the permission bits are compared: the file must be 0600 and its folder 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(expected).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // FileNameForKey is static and gives the path without opening a store.
    EXPECT_EQ(TRegIniFile::FileNameForKey("Software\\ORV Software\\Quillory"),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/ORV Software/Quillory.conf");
}

TEST_F(RegIniFile, MissingOrMalformedValuesGiveTheDefault)
{
    TRegIniFile ini(kKey);
    EXPECT_EQ(ini.ReadString("allUser", "none", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("allUser", "curList", -1), -1);
    EXPECT_TRUE(ini.ReadBool("Users\\x", "MultiThread", true));
    // Binary reads return an optional, which is empty for a missing value; there is no default
    // argument.
    EXPECT_FALSE(ini.ReadBinaryData("", "WindowPos").has_value());

    // Traced through the table: " 5" reads as 5 (leading space accepted), while "12x", "abc" and
    // "" give the default 7, and "99999999999" does not fit an int and also gives 7. ReadBool is
    // false only for "0"; the default passed is true too, so these cases do not tell a failed
    // parse apart from true.
    struct Case { const char* text; int asInt; bool asBool; };
    const Case cases[] = {
        {"42", 42, true}, {"-1", -1, true}, {"0", 0, false}, {"", 7, true},
        {"abc", 7, true}, {"12x", 7, true}, {" 5", 5, true}, {"99999999999", 7, true},
    };
    for (const Case& c : cases) {
        ini.WriteString("allUser", "v", c.text);
        EXPECT_EQ(ini.ReadInteger("allUser", "v", 7), c.asInt) << c.text;
        EXPECT_EQ(ini.ReadBool("allUser", "v", true), c.asBool) << c.text;
    }
    // Bools are stored as "1" and "0" and integers as decimal text, so ReadString sees them as
    // plain text.
    ini.WriteBool("allUser", "MAPI", true);
    EXPECT_EQ(ini.ReadString("allUser", "MAPI", ""), "1");
    ini.WriteBool("allUser", "MAPI", false);
    EXPECT_EQ(ini.ReadString("allUser", "MAPI", ""), "0");
    ini.WriteInteger("allUser", "curMail", -12);
    EXPECT_EQ(ini.ReadString("allUser", "curMail", ""), "-12");
}

TEST_F(RegIniFile, NamesMatchIgnoringCaseAndKeepTheirFirstSpelling)
{
    TRegIniFile ini(kKey);
    ini.WriteString("Users\\Hans@Example.de", "Name", "Hans");
    // Both names differ from 511's only in case, so this write replaces that value instead of
    // adding a second one.
    ini.WriteString("USERS\\hans@example.DE", "NAME", "Hans B.");
    ini.WriteString("users\\zora@example.de", "Name", "Zora");
    ini.WriteString("Users\\anna@example.de", "Name", "Anna");

    EXPECT_EQ(ini.ReadString("users\\HANS@example.de", "name", ""), "Hans B.");
    // ReadSections lists only top-level sections; the sub-keys stay below "Users".
    EXPECT_EQ(ini.ReadSections(), QStringList{"Users"});
    // The sub-keys keep their first spelling and are sorted without regard to case: a plain
    // comparison would put "Hans@..." before "anna@..." because upper case comes first.
    EXPECT_EQ(ini.ReadSubKeys("uSeRs"),
              (QStringList{"anna@example.de", "Hans@Example.de", "zora@example.de"}));
    EXPECT_EQ(ini.ReadSection("Users\\hans@example.de"), QStringList{"Name"});
    EXPECT_TRUE(ini.SectionExists("USERS\\ZORA@EXAMPLE.DE"));
    EXPECT_TRUE(ini.ValueExists("users\\anna@example.de", "NAME"));
    EXPECT_FALSE(ini.ValueExists("users\\anna@example.de", "ReplyTo"));
}

TEST_F(RegIniFile, ValuesSurviveTheFileWhateverTheyHold)
{
    const QString tricky = "Zeile 1\r\nZeile \"2\"\t\\n [x] = ; # \x01 äöü € \U0001F600";
    // Binary data given in hex; only the round trip of these exact bytes is checked.
    const QByteArray placement = QByteArray::fromHex("2c00000000000000010000000000ff");
    {
        TRegIniFile ini(kKey);
        // A ']' in the section name and an '=' in the value name must not end the header or split
        // the line.
        ini.WriteString("Users\\a]b@c.de", "Signature=Text", tricky);
        ini.WriteString("Users\\a]b@c.de", "Empty", "");
        ini.WriteBinaryData("", "WindowPos", placement);
        ini.WriteString("Users\\50% off", "Name", "p");
        // An empty byte array is still a value: 543 gets an empty array back, not "missing".
        ini.WriteBinaryData("x", "Nothing", QByteArray());
    }
    TRegIniFile again(kKey);
    EXPECT_EQ(again.ReadString("users\\a]b@c.de", "signature=text", ""), tricky);
    EXPECT_TRUE(again.ValueExists("Users\\a]b@c.de", "Empty"));
    EXPECT_EQ(again.ReadString("Users\\a]b@c.de", "Empty", "d"), "");
    EXPECT_EQ(again.ReadBinaryData("", "windowpos").value_or("missing"), placement);
    EXPECT_EQ(again.ReadBinaryData("x", "Nothing").value_or("missing"), QByteArray());
    // A literal '%' in a name survives, although the file writes a backslash inside a header as
    // %5c (568). '5' sorts before 'a', so "50% off" comes first.
    EXPECT_EQ(again.ReadSubKeys("Users"), (QStringList{"50% off", "a]b@c.de"}));
}

// Found by the settings fuzzer: text with a surrogate that lost its partner (no UTF-8 form)
// came back as U+FFFD, and an escaped "\\" in a section header made a sub-key that no path
// could reach and that a write turned into two.
TEST_F(RegIniFile, LoneSurrogatesAndEscapedBackslashesKeepTheirMeaning)
{
    // 0xD800 is a high and 0xDC00 a low surrogate. In `text` the pair low,low and the final high
    // stand alone, while one high followed by a low forms a valid pair, so lone and paired
    // surrogates are checked side by side.
    const QString high(QChar(0xD800)), low(QChar(0xDC00));
    const QString text = "a" + high + "b" + low + low + high + low + high;
    {
        TRegIniFile ini(kKey);
        // The lone surrogates are also in the section and value names, not only in the text.
        ini.WriteString("Users\\x" + low + "y", "n" + high, text);
    }
    {
        TRegIniFile again(kKey);
        EXPECT_EQ(again.ReadSubKeys("Users"), QStringList{"x" + low + "y"});
        EXPECT_EQ(again.ReadString("Users\\x" + low + "y", "n" + high, "missing"), text);
    }

    const QString file = TRegIniFile::FileNameForKey(kKey);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A hand-made file whose header escapes the backslash as %5c: it must read as sub-key "b"
        // below "a".
        f.write("[a%5cb]\n\"v\"=\"1\"\n");
    }
    TRegIniFile hand(kKey);
    EXPECT_EQ(hand.ReadSubKeys("a"), QStringList{"b"});
    EXPECT_EQ(hand.ReadString("a\\b", "v", ""), "1");
    hand.WriteString("a\\b", "w", "2");
    // After the write, the parent "a" gets an empty header of its own and the escaped header is
    // written with a literal backslash. Both values of "a\b" end up under that one header, not
    // split over two sections.
    EXPECT_EQ(QString::fromUtf8(FileBytes(file)), "[a]\n\n[a\\b]\n\"v\"=\"1\"\n\"w\"=\"2\"\n");
}

// A damaged or hand-edited file: the lines the store cannot read, and comments, stay in their
// section through a rewrite, with their own line ends (a line that ends in two CRs must not turn
// into a section header); the values around them read and write as usual.
TEST_F(RegIniFile, LinesThatCannotBeReadSurviveARewrite)
{
    const QString file = TRegIniFile::FileNameForKey(kKey);
    // The file is written before any store is opened, and SetUp removed the folder, so it is made
    // here.
    QDir().mkpath(QFileInfo(file).absolutePath());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Readable here are "top" (a value above any header), "curList" and "last". "curMail"
        // lacks quotes, "broken" lacks its closing quote, "\q" is an unknown escape and the Users
        // header lacks ']'. "[Mail]" ends in two CRs, so it is no header and "last" stays in
        // allUser, as 601 shows.
        f.write("; von Hand\r\n"
                "\"top\"=\"1\"\n"
                "[allUser]\n"
                "\"curList\"=\"3\"\n"
                "curMail=5\n"
                "\"broken\"=\"no end\n"
                "\"bad\"=\"\\q\"\n"
                "# Kommentar\n"
                "[Users\\a@b.de\n"
                "[Mail]\r\r\n"
                "\"last\"=\"x\"\n");
    }
    TRegIniFile ini(kKey);
    EXPECT_EQ(ini.ReadString("allUser", "curList", ""), "3");
    EXPECT_EQ(ini.ReadString("allUser", "last", ""), "x");
    EXPECT_FALSE(ini.ValueExists("allUser", "curMail"));
    EXPECT_FALSE(ini.SectionExists("Mail")) << "a header followed by a second CR is no header";
    ini.WriteString("allUser", "curList", "4");
    // In each section the values the store can read come first, then the kept lines in their first
    // order with their own line ends. So the CRLF comment moves below "top", and a blank line goes
    // before the allUser header.
    EXPECT_EQ(FileBytes(file), "\"top\"=\"1\"\n"
                               "; von Hand\r\n"
                               "\n[allUser]\n"
                               "\"curList\"=\"4\"\n"
                               "\"last\"=\"x\"\n"
                               "curMail=5\n"
                               "\"broken\"=\"no end\n"
                               "\"bad\"=\"\\q\"\n"
                               "# Kommentar\n"
                               "[Users\\a@b.de\n"
                               "[Mail]\r\r\n");
    // Read again and written again: the same file.
    const QByteArray once = FileBytes(file);
    // A fresh store reads the rewritten file and writes it again; the bytes must not change, so
    // the layout is stable over rewrites.
    TRegIniFile again(kKey);
    again.WriteString("allUser", "curList", "4");
    EXPECT_EQ(FileBytes(file), once);
}

TEST_F(RegIniFile, ReadingTheWrongKindRaises)
{
    TRegIniFile ini(kKey);
    // 44 zero bytes stored as binary. Reading them as text, integer or bool raises, and so does
    // reading text as binary.
    ini.WriteBinaryData("", "WindowPos", QByteArray(44, '\0'));
    ini.WriteString("allUser", "curUser", "3");
    EXPECT_THROW(ini.ReadString("", "WindowPos", ""), ERegistryException);
    EXPECT_THROW(ini.ReadInteger("", "WindowPos", 0), ERegistryException);
    EXPECT_THROW(ini.ReadBool("", "WindowPos", false), ERegistryException);
    EXPECT_THROW(ini.ReadBinaryData("allUser", "curUser"), ERegistryException);
    try {
        ini.ReadString("", "WindowPos", "");
    } catch (const ERegistryException&) {
        // KnownErrorText is empty for a kind mismatch, so it is not told to the user as a known
        // failure.
        EXPECT_EQ(platform::KnownErrorText(std::current_exception()), "") << "a fault of the program, for the reporter";
    }
    // Writing another kind replaces the value.
    ini.WriteInteger("", "WindowPos", 5);
    EXPECT_EQ(ini.ReadInteger("", "WindowPos", 0), 5);
}

TEST_F(RegIniFile, EraseSectionTakesItsSubKeysAndDeleteKeyOneValue)
{
    TRegIniFile ini(kKey);
    ini.WriteString("Users\\a@b.de", "Name", "A");
    ini.WriteString("Users\\a@b.de\\deep", "x", "1");
    ini.WriteString("Users\\c@d.de", "Name", "C");
    ini.WriteString("Users\\c@d.de", "ReplyTo", "r@d.de");

    // The name is matched without case, and the sub-key "deep" goes with its section.
    ini.EraseSection("USERS\\A@B.DE");
    EXPECT_FALSE(ini.SectionExists("Users\\a@b.de"));
    EXPECT_FALSE(ini.SectionExists("Users\\a@b.de\\deep"));
    EXPECT_EQ(ini.ReadSubKeys("Users"), QStringList{"c@d.de"});

    ini.DeleteKey("users\\c@d.de", "replyto");
    EXPECT_EQ(ini.ReadSection("Users\\c@d.de"), QStringList{"Name"});
    // Erasing a missing section or deleting a missing value must not raise; an exception would
    // fail the test.
    ini.EraseSection("nothing\\here"); // no such section: nothing happens
    ini.DeleteKey("nothing", "x");

    // A fresh store shows that both removals reached the file.
    TRegIniFile again(kKey);
    EXPECT_EQ(again.ReadSubKeys("Users"), QStringList{"c@d.de"});
    EXPECT_FALSE(again.ValueExists("Users\\c@d.de", "ReplyTo"));
}

TEST_F(RegIniFile, TwoStoresOnOneKeySeeEachOthersWrites)
{
    TRegIniFile a(kKey);
    TRegIniFile b(kKey);
    a.WriteString("allUser", "x", "from a");
    EXPECT_EQ(b.ReadString("allUser", "x", ""), "from a");
    // b writes after a, yet a's "x" survives, so a write keeps the values another store has
    // written.
    b.WriteString("allUser", "y", "from b");
    EXPECT_EQ(a.ReadString("allUser", "x", ""), "from a") << "b's write kept a's value";
    EXPECT_EQ(a.ReadString("allUser", "y", ""), "from b");
}

TEST_F(RegIniFile, InterruptedWriteLeavesThePreviousFile)
{
    TRegIniFile ini(kKey);
    ini.WriteString("database", "file", "/old/qly.db");
    const QByteArray before = FileBytes(ini.FileName());
    ASSERT_FALSE(before.isEmpty());

    // Let the file system refuse the write half-way: the store must report it and keep the old file.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored, so going over the size limit makes the write fail with an error instead
    // of ending the process.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // With a 4096-byte limit, a 100000-character value cannot be written in full.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool raised = false;
    QString knownText;
    try {
        ini.WriteString("Users\\big", "SignatureText", QString(100000, QChar('x')));
    } catch (const ERegistryException&) {
        raised = true;
        knownText = platform::KnownErrorText(std::current_exception());
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(raised);
    EXPECT_TRUE(knownText.startsWith("Die Einstellungen konnten nicht gespeichert werden (")) << "told in German, not reported as a fault";
    EXPECT_TRUE(knownText.contains("die Datei wäre größer, als das System erlaubt")) << "the cause in German: " << knownText.toStdString();
    // The file holds its earlier bytes. The folder list includes hidden files and must hold only
    // the settings file, so no temporary file is left behind.
    EXPECT_EQ(FileBytes(ini.FileName()), before);
    EXPECT_EQ(QDir(QFileInfo(ini.FileName()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Quillory2.conf"}) << "no temporary file is left behind";
    // The refused value is also gone from memory, and the earlier value still reads.
    EXPECT_FALSE(ini.SectionExists("Users\\big"));
    EXPECT_EQ(ini.ReadString("database", "file", ""), "/old/qly.db");
}

TEST_F(RegIniFile, FileIsReadOnceAndAgainOnlyAfterAnotherProcessChangedIt)
{
    TRegIniFile writer(kKey);
    writer.WriteString("allUser", "curUser", "1");
    writer.WriteString("Users\\a@b.de", "Name", "Anna");
    const QString file = writer.FileName();

    // Another process's file (written beside and renamed over, same size): read once, then kept.
    const QByteArray outside = QByteArray(FileBytes(file)).replace("\"curUser\"=\"1\"", "\"curUser\"=\"7\"");
    {
        QFile f(file + ".new");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(outside);
    }
    ASSERT_EQ(::rename(QFile::encodeName(file + ".new").constData(), QFile::encodeName(file).constData()), 0);
    // FileReads is a counter for the whole process, so the count is taken as a difference.
    const int before = TRegIniFile::FileReads();
    for (int i = 0; i < 20; ++i) {
        TRegIniFile reader(kKey);
        EXPECT_EQ(reader.ReadInteger("allUser", "curUser", 0), 7);
        EXPECT_EQ(reader.ReadSubKeys("Users"), QStringList{"a@b.de"});
        EXPECT_TRUE(reader.ValueExists("Users\\a@b.de", "Name"));
    }
    // Twenty separate stores cost one file read together, so what was read is shared by every
    // store on the key in the process.
    EXPECT_EQ(TRegIniFile::FileReads() - before, 1);

    // Own writes go through to the file without reading it back.
    writer.WriteString("allUser", "html", "1");
    EXPECT_EQ(TRegIniFile::FileReads() - before, 1);
    EXPECT_TRUE(FileBytes(file).contains("\"html\"=\"1\""));

    // A removed file is seen as an empty key.
    ASSERT_TRUE(QFile::remove(file));
    // After the file is removed, the value the writer wrote earlier gives the default.
    EXPECT_EQ(writer.ReadString("allUser", "html", "none"), "none");
}

// A settings folder or file that cannot be used: the key lives in memory for the run, nothing is
// raised, the file (when there is one) is never changed, and Problem() names the place and the
// cause in German.
TEST_F(RegIniFile, UnusableSettingsAreKeptInMemoryAndNamed)
{
    qlytest::PermissionChecksApply modesApply; // root too meets the mode bits
    // The file content used by most cases: curUser is 3.
    const QByteArray stored = "[allUser]\n\"curUser\"=\"3\"\n";
    // The places of one case: its own config folder (a key kept in memory stays so for the process).
    struct Places {
        QString config, folder, file;
    };
    struct Case {
        const char* what;
        std::function<void(const Places&)> prepare;
        std::function<QString(const Places&)> problem;
        // Only the case whose folder is read-only but can be searched reads 3. In every other case
        // the file cannot be reached, so the default -1 is read.
        int curUser; // what is read before anything is written
        bool special = false; // no regular file stands there (it is never read)
    };
    const Case cases[] = {
        {"the config folder is a file",
         [&](const Places& p) { qlytest::writeFileBytes(p.config, "x"); },
         [](const Places& p) {
             return "Die Einstellungen können nicht gespeichert werden: Der Ordner \"" + p.folder +
                    "\" kann nicht angelegt werden (\"" + p.config + "\" ist eine Datei, kein Ordner).";
         },
         -1},
        {"the settings folder cannot be written",
         [&](const Places& p) {
             QDir().mkpath(p.folder);
             qlytest::writeFileBytes(p.file, stored);
             QFile::setPermissions(p.folder, QFile::ReadOwner | QFile::ExeOwner);
         },
         [](const Places& p) {
             return "Die Einstellungen können nicht gespeichert werden: In den Ordner \"" + p.folder +
                    "\" kann nicht geschrieben werden (keine Berechtigung).";
         },
         3},
        {"the settings folder cannot be read",
         [&](const Places& p) {
             QDir().mkpath(p.folder);
             qlytest::writeFileBytes(p.file, stored);
             QFile::setPermissions(p.folder, QFile::WriteOwner);
         },
         [](const Places& p) {
             return "Die Einstellungen können nicht gelesen werden: Der Ordner \"" + p.folder +
                    "\" kann nicht gelesen werden (keine Berechtigung).";
         },
         -1},
        {"the settings file cannot be read",
         [&](const Places& p) {
             QDir().mkpath(p.folder);
             qlytest::writeFileBytes(p.file, stored);
             QFile::setPermissions(p.file, QFile::WriteOwner);
         },
         [](const Places& p) { return "Die Einstellungen können nicht gelesen werden: \"" + p.file + "\" (keine Berechtigung)."; },
         -1},
        {"a folder in the settings file's place",
         [](const Places& p) { QDir().mkpath(p.file); },
         [](const Places& p) { return "Die Einstellungen können nicht gelesen werden: \"" + p.file + "\" (an ihrer Stelle steht ein Ordner)."; },
         -1},
        // A pipe would make a plain open wait for a writer forever, a device never ends.
        {"a named pipe in the settings file's place",
         [](const Places& p) {
             QDir().mkpath(p.folder);
             ASSERT_EQ(::mkfifo(QFile::encodeName(p.file).constData(), 0600), 0);
         },
         [](const Places& p) {
             return "Die Einstellungen können nicht gelesen werden: \"" + p.file + "\" (an ihrer Stelle steht eine benannte Pipe (FIFO)).";
         },
         -1, true},
        {"a link to a device in the settings file's place",
         [](const Places& p) {
             QDir().mkpath(p.folder);
             ASSERT_TRUE(QFile::link("/dev/zero", p.file));
         },
         [](const Places& p) { return "Die Einstellungen können nicht gelesen werden: \"" + p.file + "\" (an ihrer Stelle steht ein Gerät)."; },
         -1, true},
        {"a socket in the settings file's place",
         [](const Places& p) {
             QDir().mkpath(p.folder);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             const QByteArray name = QFile::encodeName(p.file);
             ASSERT_LT(size_t(name.size()), sizeof addr.sun_path);
             std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         },
         [](const Places& p) { return "Die Einstellungen können nicht gelesen werden: \"" + p.file + "\" (an ihrer Stelle steht ein Socket)."; },
         -1, true},
    };
    const QString root = qEnvironmentVariable("XDG_CONFIG_HOME");
    QDir().mkpath(root);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new config folder, and XDG_CONFIG_HOME is pointed at it, so a key kept
        // in memory from an earlier case cannot hide this case's problem.
        const QString config = root + "/case" + QString::number(++n);
        const Places p{config, config + "/ORV Software", config + "/ORV Software/Quillory2.conf"};
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        c.prepare(p);
        {
            // The guard, labelled with the case, spans the open and every use of this store, where
            // a pipe or device in the file's place could block.
            const qlytest::HangGuard guard(std::string("the settings store opened ") + c.what);
            TRegIniFile ini(kKey);
            EXPECT_EQ(ini.Problem(), c.problem(p));
            EXPECT_EQ(ini.ReadInteger("allUser", "curUser", -1), c.curUser);
            // Writes must not raise and must read back from memory, although nothing can reach the
            // file.
            EXPECT_NO_THROW(ini.WriteString("database", "file", "/data/qly.db"));
            EXPECT_NO_THROW(ini.WriteBinaryData("", "WindowPos", QByteArray(44, 'p')));
            EXPECT_EQ(ini.ReadString("database", "file", ""), "/data/qly.db");
        }
        // Kept for the run, also while no store has the key open; the file stays as it was.
        TRegIniFile later(kKey);
        EXPECT_EQ(later.ReadString("database", "file", ""), "/data/qly.db");
        EXPECT_EQ(later.ReadBinaryData("", "WindowPos").value_or(QByteArray()), QByteArray(44, 'p'));
        // Permissions are given back so the file can be read below and the next test's SetUp can
        // remove the folder.
        QFile::setPermissions(p.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(p.file, QFile::ReadOwner | QFile::WriteOwner);
        if (c.special) {
            struct stat st {};
            EXPECT_TRUE(::stat(QFile::encodeName(p.file).constData(), &st) == 0 && !S_ISREG(st.st_mode)) << "left as it stands";
        } else {
            const QByteArray after = qlytest::readFileBytes(p.file);
            // Either the stored bytes or the helper's "<unreadable>" result is accepted; both mean
            // the store did not change the file.
            EXPECT_TRUE(after == stored || after == "<unreadable>") << after.toStdString();
        }
        // A folder holding more than one file would mean the store left something there.
        EXPECT_FALSE(QFileInfo(p.folder).isDir() && QDir(p.folder).entryList(QDir::Files | QDir::Hidden).size() > 1)
            << "nothing else was left in the folder";
    }
    // The outer config folder is restored for the rest of the process.
    qputenv("XDG_CONFIG_HOME", root.toUtf8());
    // A usable key has no problem.
    EXPECT_EQ(TRegIniFile(kKey).Problem(), "");
}

// A pipe put in the file's place while the program runs (the file looked usable at the start):
// reads give the defaults at once, a write is refused in German, the pipe stays.
TEST_F(RegIniFile, APipeInTheFilesPlaceDuringTheRunIsNeverWaitedFor)
{
    TRegIniFile ini(kKey);
    ini.WriteInteger("allUser", "curUser", 3);
    ASSERT_EQ(ini.Problem(), "");
    const QString file = ini.FileName();
    // The file passed as usable when the store was opened. Only now is it swapped for a FIFO.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    const qlytest::HangGuard guard("the settings store read a pipe");
    // A new store reads -1, not the 3 written before, so a pipe in the file's place reads as no
    // usable file.
    EXPECT_EQ(TRegIniFile(kKey).ReadInteger("allUser", "curUser", -1), -1);
    try {
        ini.WriteInteger("allUser", "curUser", 4);
        ADD_FAILURE() << "the write was not refused";
    } catch (const ERegistryException& e) {
        EXPECT_TRUE(e.message().startsWith("Die Einstellungen konnten nicht gespeichert werden")) << e.message().toStdString();
    }
    // The pipe is left in place: the refused write did not replace it with a regular file.
    EXPECT_TRUE(QFileInfo(file).exists() && !QFileInfo(file).isFile());
}

// A store that defers its writes reads its own values at once, writes the file once when it
// flushes (or ends), and puts them on top of what another program wrote meanwhile.
TEST_F(RegIniFile, DeferredWritesGoToTheFileOnceOnTopOfOthersChanges)
{
    TRegIniFile other(kKey);
    other.WriteString("wizard", "kept", "other");
    // The file's bytes before deferring, to show that deferred writes leave them alone.
    const QByteArray before = FileBytes(other.FileName());
    {
        TRegIniFile ini(kKey);
        ini.DeferWrites(true);
        ini.WriteString("wizard", "file", "/a.csv");
        // "Wizard" differs from "wizard" only in case, so all these writes land in one section.
        ini.WriteInteger("Wizard", "separator", 2);
        ini.WriteBool("wizard", "dups", true);
        // This write replaces "/a.csv" while still deferred; only "/b.csv" is read back and later
        // written.
        ini.WriteString("wizard", "file", "/b.csv");
        ini.WriteBinaryData("wizard\\sub", "blob", QByteArray("\x00\x01", 2));
        EXPECT_EQ(ini.ReadString("WIZARD", "FILE", ""), "/b.csv");
        EXPECT_EQ(ini.ReadInteger("wizard", "separator", 0), 2);
        EXPECT_TRUE(ini.ReadBool("wizard", "dups", false));
        EXPECT_EQ(ini.ReadBinaryData("wizard\\sub", "blob"), QByteArray("\x00\x01", 2));
        // Values kept back keep their kind: the binary value still raises when read as text.
        EXPECT_THROW(ini.ReadString("wizard\\sub", "blob", ""), ERegistryException);
        EXPECT_EQ(FileBytes(ini.FileName()), before) << "nothing written while deferring";
        // Another store does not see deferred values before the flush.
        EXPECT_EQ(other.ReadString("wizard", "file", "none"), "none");

        // Another program's change meanwhile stays.
        QFile f(other.FileName());
        // A change to the file made during deferral must stay: the flush writes on top of the
        // file's current content.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n[elsewhere]\n\"value\"=\"1\"\n");
        f.close();

        // After the flush the store's values, the appended section and the value written earlier
        // by `other` all read back.
        ini.FlushWrites();
        EXPECT_EQ(other.ReadString("wizard", "file", ""), "/b.csv");
        EXPECT_EQ(other.ReadInteger("wizard", "separator", 0), 2);
        EXPECT_EQ(other.ReadString("elsewhere", "value", ""), "1");
        EXPECT_EQ(other.ReadString("wizard", "kept", ""), "other");

        // Still deferring: the next write waits for the store's end.
        ini.WriteString("wizard", "last", "x");
        EXPECT_EQ(other.ReadString("wizard", "last", "none"), "none");
        // A read of a whole section sees the values kept back.
        EXPECT_TRUE(ini.ReadSection("wizard").contains("last"));
    }
    // The store's end wrote the value kept back since the flush.
    EXPECT_EQ(other.ReadString("wizard", "last", ""), "x");
}

// A write of what the file holds already leaves the file alone (no replacement, no syncs); any
// difference the file has, from this store or another process, is written.
TEST_F(RegIniFile, AWriteThatChangesNothingLeavesTheFileAlone)
{
    TRegIniFile ini(kKey);
    ini.WriteString("wizard", "file", "/a.csv");
    ini.WriteBinaryData("wizard", "blob", QByteArray("\x00\x01", 2));
    const QString file = ini.FileName();
    // The inode changes when the file is replaced by a rewrite. It reads as 0 when stat fails,
    // which 984 rejects.
    const auto inode = [&file] {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };

    struct Case {
        const char* what;
        std::function<void()> write;
        bool replaced;
    };
    const Case cases[] = {
        {"the same text", [&] { ini.WriteString("wizard", "file", "/a.csv"); }, false},
        {"the same text under another spelling of its names", [&] { ini.WriteString("WIZARD", "File", "/a.csv"); }, false},
        {"the same bytes", [&] { ini.WriteBinaryData("wizard", "blob", QByteArray("\x00\x01", 2)); }, false},
        {"kept back, all the same",
         [&] {
             ini.DeferWrites(true);
             ini.WriteString("wizard", "file", "/a.csv");
             ini.WriteBinaryData("wizard", "blob", QByteArray("\x00\x01", 2));
             // Switching deferral off writes what was kept back, and nothing if all of it equals
             // the file, as this case expects.
             ini.DeferWrites(false);
         },
         false},
        {"another text", [&] { ini.WriteString("wizard", "file", "/b.csv"); }, true},
        {"the same text as bytes", [&] { ini.WriteBinaryData("wizard", "file", QByteArray("/b.csv")); }, true},
        {"kept back, one of them new",
         [&] {
             ini.DeferWrites(true);
             ini.WriteBinaryData("wizard", "blob", QByteArray("\x00\x01", 2));
             ini.WriteString("wizard", "new", "1");
             ini.DeferWrites(false);
         },
         true},
    };
    for (const Case& c : cases) {
        const ino_t before = inode();
        ASSERT_NE(before, ino_t(0)) << c.what;
        c.write();
        EXPECT_EQ(inode() != before, c.replaced) << c.what;
    }
    // The earlier case left "file" as binary, so it now reads as bytes.
    EXPECT_EQ(ini.ReadBinaryData("wizard", "file"), QByteArray("/b.csv"));
    EXPECT_EQ(ini.ReadString("wizard", "new", ""), "1");

    // What the store last wrote is no longer what the file holds: another process changed the
    // value, or removed the file. The write goes to the file again.
    {
        // Another process changes "new" to "2" by rename. The store's next write of "1" equals
        // what it wrote last, but not what the file holds, so it must be written.
        const QByteArray outside = FileBytes(file).replace("\"new\"=\"1\"", "\"new\"=\"2\"");
        QFile f(file + ".other");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(outside);
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(file + ".other").constData(), QFile::encodeName(file).constData()), 0);
    }
    ini.WriteString("wizard", "new", "1");
    EXPECT_TRUE(FileBytes(file).contains("\"new\"=\"1\""));
    // The file is removed; the same write must create it again.
    ASSERT_TRUE(QFile::remove(file));
    ini.WriteString("wizard", "new", "1");
    EXPECT_TRUE(FileBytes(file).contains("\"new\"=\"1\"")) << "a removed file is made again";
}


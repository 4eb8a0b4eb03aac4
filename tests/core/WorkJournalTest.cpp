// The run's journal: what it holds survives every end of the process and of the machine. A power
// loss is simulated the way SQLite's crash tests do: the journal's writes go through a file
// layer that remembers what each write replaced until the write is synced; the "power" goes
// while the journal waits for a sync, every write not synced is taken back (a part of the last
// one may stay, torn), and the next start reads the files.
#include "core/WorkJournal.h"
#include "SmallDisk.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using core::TJournalSlot;
using core::TWorkJournal;

namespace {

// The file layer that takes back what was not synced.
struct PowerLoss {
    struct Write {
        QString path;
        off_t offset;
        QByteArray before;
    };
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Write>& Unsynced()
    {
        static std::vector<Write> w;
        return w;
    }
    static std::condition_variable& Cv()
    {
        static std::condition_variable cv;
        return cv;
    }
    static inline bool holdSyncs = false;   // the next sync waits for the power to go
    static inline bool waiting = false;     // a sync waits
    static inline bool powerGone = false;

    static QString PathOf(int fd)
    {
        char buf[4096];
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), buf, sizeof buf);
        return n > 0 ? QString::fromLocal8Bit(buf, n) : QString();
    }
    static ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset)
    {
        QByteArray before(qsizetype(size), '\0');
        const ssize_t r = ::pread(fd, before.data(), size, offset);
        before.resize(std::max<ssize_t>(r, 0));
        {
            std::lock_guard lock(Mutex());
            if (powerGone)
                return size_t(size); // nothing reaches the disk any more
            Unsynced().push_back({PathOf(fd), offset, before});
        }
        return ::pwrite(fd, data, size, offset);
    }
    static int Sync(int fd)
    {
        std::unique_lock lock(Mutex());
        if (holdSyncs) {
            waiting = true;
            Cv().notify_all();
            Cv().wait(lock, [] { return powerGone; });
        }
        if (powerGone) {
            errno = EIO;
            return -1;
        }
        const QString path = PathOf(fd);
        auto& w = Unsynced();
        w.erase(std::remove_if(w.begin(), w.end(), [&](const Write& x) { return x.path == path; }), w.end());
        return ::fdatasync(fd);
    }
    // Waits for a held sync, then the power goes: every write not synced is taken back, newest
    // first; of the newest, `keep` bytes stay (torn; negative: all but that many).
    static bool Cut(qint64 keep)
    {
        std::unique_lock lock(Mutex());
        if (!Cv().wait_for(lock, std::chrono::seconds(20), [] { return waiting; }))
            return false;
        auto& w = Unsynced();
        for (auto it = w.rbegin(); it != w.rend(); ++it) {
            QByteArray old = it->before;
            off_t offset = it->offset;
            if (it == w.rbegin()) {
                const qint64 kept = keep >= 0 ? keep : std::max<qint64>(0, old.size() + keep);
                old = old.mid(kept);
                offset += off_t(kept);
            }
            const int fd = ::open(QFile::encodeName(it->path).constData(), O_WRONLY);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::pwrite(fd, old.constData(), size_t(old.size()), offset);
                ::close(fd);
            }
        }
        w.clear();
        powerGone = true;
        Cv().notify_all();
        return true;
    }
    struct Installed {
        core::TJournalIo saved = core::JournalIo();
        Installed()
        {
            Unsynced().clear();
            holdSyncs = waiting = powerGone = false;
            core::JournalIo().pwrite = &Pwrite;
            core::JournalIo().fdatasync = &Sync;
        }
        ~Installed() { core::JournalIo() = saved; }
    };
};

QVariantMap Mail(const QString& subject, const QString& body)
{
    return {{"subject", subject}, {"body", body}, {"html", true}, {"changed", true}};
}

core::TJournalState Read(const QString& base)
{
    core::TJournalState state;
    EXPECT_TRUE(core::ReadJournalFiles(base, state));
    return state;
}

} // namespace

// Each change is on the disk by itself (no flush asked for), and what a run left is read back
// whole after it is gone: the slots set, cleared and set again.
TEST(WorkJournal, ChangesReachTheDiskAndAreReadBack)
{
    qlytest::TempDir dir;
    auto j = TWorkJournal::Create(dir.file("state"));
    ASSERT_TRUE(j);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file("state")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(j->Base() + ".a").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    j->Set(TJournalSlot::Mail, Mail("Einladung", "<p>Liebe Gäste</p>"));
    j->Set(TJournalSlot::Cell, {{"table", "temp1"}, {"row", 2}, {"field", "First Name"}, {"text", "Bertold"}});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        core::TJournalState s;
        return core::ReadJournalFiles(j->Base(), s) && s.value(TJournalSlot::Cell).value("text") == "Bertold";
    }, 10000)) << "written without being asked to";
    j->Set(TJournalSlot::Cell, {});
    j->Set(TJournalSlot::List, {{"table", "temp1"}, {"unsaved", true}});
    ASSERT_TRUE(j->Flush(10000));
    const QString base = j->Base();
    j->Abandon();
    const core::TJournalState s = Read(base);
    EXPECT_EQ(s.value(TJournalSlot::Mail), Mail("Einladung", "<p>Liebe Gäste</p>"));
    EXPECT_FALSE(s.contains(TJournalSlot::Cell));
    EXPECT_EQ(s.value(TJournalSlot::List).value("table"), "temp1");
}

// The power goes while the journal waits for its sync, after an append and after a compaction
// into the other file, with the unsynced write lost whole or torn at every kind of place: the
// state before that write is read, never a mix and never nothing.
TEST(WorkJournal, APowerLossKeepsEverythingSyncedBeforeIt)
{
    struct Case {
        const char* what;
        bool compaction; // the lost write does not fit: the state goes whole into the other file
        qint64 keep;     // bytes of it that reach the disk (negative: all but that many)
    };
    const Case cases[] = {
        {"append lost whole", false, 0},          {"append torn in its header", false, 10},
        {"append torn in its body", false, 200},  {"compaction lost whole", true, 0},
        {"compaction torn after its header", true, 40}, {"compaction torn in a record", true, 5000},
        {"compaction all but its last byte", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PowerLoss::Installed layer;
        qlytest::TempDir dir;
        auto j = TWorkJournal::Create(dir.file("state"));
        ASSERT_TRUE(j);
        j->Set(TJournalSlot::Mail, Mail("Stand 1", QString(300, 'a')));
        j->Set(TJournalSlot::List, {{"table", "RL3"}, {"row", 7}});
        ASSERT_TRUE(j->Flush(10000));
        ASSERT_EQ(j->Compactions(), 0);
        PowerLoss::holdSyncs = true;
        // Larger than the room reserved: written as a compaction.
        j->Set(TJournalSlot::Mail, Mail("Stand 2", QString(c.compaction ? int(TWorkJournal::MinReserve) + 1000 : 300, 'z')));
        j->Flush(0);
        ASSERT_TRUE(PowerLoss::Cut(c.keep)) << "no sync came";
        const QString base = j->Base();
        j->Abandon();
        const core::TJournalState s = Read(base);
        EXPECT_EQ(s.value(TJournalSlot::Mail).value("subject"), "Stand 1");
        EXPECT_EQ(s.value(TJournalSlot::Mail).value("body").toString(), QString(300, 'a'));
        EXPECT_EQ(s.value(TJournalSlot::List).value("row"), 7);
    }
}

// A record whose last byte did not reach the disk is not taken, and every record before it is.
TEST(WorkJournal, ATornLastRecordIsDroppedAndTheOnesBeforeKept)
{
    qlytest::TempDir dir;
    auto j = TWorkJournal::Create(dir.file("state"));
    ASSERT_TRUE(j);
    j->Set(TJournalSlot::Mail, Mail("Erst", "eins"));
    ASSERT_TRUE(j->Flush(10000));
    j->Set(TJournalSlot::List, {{"table", "temp9"}});
    ASSERT_TRUE(j->Flush(10000));
    const QString base = j->Base();
    j->Abandon();
    // The last record ends in the list's payload: its last byte is changed.
    QFile f(base + ".a");
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray all = f.readAll();
    const qsizetype at = all.indexOf("temp9");
    ASSERT_GT(at, 0);
    f.seek(at + 4);
    f.write("X");
    f.close();
    const core::TJournalState s = Read(base);
    EXPECT_EQ(s.value(TJournalSlot::Mail).value("subject"), "Erst");
    EXPECT_FALSE(s.contains(TJournalSlot::List));
}

// A disk that fills: the room reserved ahead takes the mail being written, compaction after
// compaction; a mail too large for what is left is refused with a German reason and the journal
// keeps the last state it had.
TEST(WorkJournal, AFullDiskKeepsWhatTheJournalHoldsAndTakesTheNextMail)
{
    qlytest::TempDir dir;
    qlytest::SmallDisk disk(dir.file("disk"), 16 << 20);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    auto j = TWorkJournal::Create(dir.file("disk/state"));
    ASSERT_TRUE(j);
    j->Set(TJournalSlot::Mail, Mail("Newsletter", QString(200000, 'n')));
    ASSERT_TRUE(j->Flush(10000));
    // Everything else on the disk is taken.
    {
        QFile filler(dir.file("disk/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 16, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    for (int i = 0; i < 40; ++i) {
        j->Set(TJournalSlot::Mail, Mail("Newsletter", QString(200000, 'n') + QString::number(i)));
        ASSERT_TRUE(j->Flush(10000)) << "write " << i << ": " << j->Problem().toStdString();
    }
    EXPECT_GE(j->Compactions(), 1);
    EXPECT_EQ(j->Problem(), "");
    // A mail far beyond the room reserved.
    j->Set(TJournalSlot::Mail, Mail("Zu groß", QString(12 << 20, 'x')));
    EXPECT_FALSE(j->Flush(20000));
    // (the flush's wait can end before the journal's thread met the full disk on a busy machine)
    ASSERT_TRUE(QTest::qWaitFor([&] { return !j->Problem().isEmpty(); }, 120000)) << "the full disk was never met";
    EXPECT_EQ(j->Problem(), "Der Datenträger ist voll.");
    // Sent marks and a typed cell still reach the disk while the mail waits for room.
    const QVariantMap marks{{"table", "RL1"}, {"marks", QVariantList{QVariantList{7, 1}}}};
    j->Set(TJournalSlot::Marks, marks);
    j->Set(TJournalSlot::Cell, {{"table", "RL1"}, {"row", 3}, {"field", "Email"}, {"text", "neu@x.de"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return j->Holds(TJournalSlot::Marks) && j->Holds(TJournalSlot::Cell); }, 120000))
        << "the marks wait for the mail";
    EXPECT_FALSE(j->Holds(TJournalSlot::Mail));
    EXPECT_FALSE(j->Flush(2000)) << "the mail is not on the disk";
    EXPECT_EQ(j->Problem(), "Der Datenträger ist voll.") << "still said";
    const QString base = j->Base();
    j->Abandon();
    const core::TJournalState s = Read(base);
    EXPECT_EQ(s.value(TJournalSlot::Mail).value("body").toString(), QString(200000, 'n') + "39");
    EXPECT_EQ(s.value(TJournalSlot::Marks), marks);
    EXPECT_EQ(s.value(TJournalSlot::Cell).value("text"), "neu@x.de");
}

// Only journals of runs that are gone are claimed, each by one start, only this user's, and
// one is removed once nothing is left in it.
TEST(WorkJournal, GoneJournalsAreClaimedOnceAndOnlyThisUsers)
{
    qlytest::TempDir dir;
    const QString folder = dir.file("state");
    auto running = TWorkJournal::Create(folder);
    auto gone = TWorkJournal::Create(folder);
    ASSERT_TRUE(running && gone);
    running->Set(TJournalSlot::Mail, Mail("läuft", ""));
    gone->Set(TJournalSlot::Mail, Mail("weg", "<p>x</p>"));
    gone->Set(TJournalSlot::Marks, {{"table", "RL1"}, {"marks", QVariantList{QVariantList{4, 1}}}});
    ASSERT_TRUE(running->Flush(10000) && gone->Flush(10000));
    const QString goneBase = gone->Base();
    gone->Abandon();

    auto claimed = core::ClaimGoneJournals(folder, running->Base());
    ASSERT_EQ(claimed.size(), 1);
    EXPECT_EQ(claimed[0]->Base(), goneBase);
    EXPECT_EQ(claimed[0]->State().value(TJournalSlot::Mail).value("subject"), "weg");
    EXPECT_TRUE(core::ClaimGoneJournals(folder).empty()) << "held by the first claimer";
    ASSERT_TRUE(claimed[0]->Take(TJournalSlot::Mail));
    EXPECT_TRUE(QFile::exists(goneBase + ".a")) << "the marks are still in it";
    claimed.clear();
    auto again = core::ClaimGoneJournals(folder, running->Base());
    ASSERT_EQ(again.size(), 1);
    EXPECT_FALSE(again[0]->State().contains(TJournalSlot::Mail)) << "offered once";
    ASSERT_TRUE(again[0]->Take(TJournalSlot::Marks));
    EXPECT_FALSE(QFile::exists(goneBase + ".a"));
    EXPECT_FALSE(QFile::exists(goneBase + ".b"));

    // A journal file of another owner is never taken.
    auto other = TWorkJournal::Create(folder);
    other->Set(TJournalSlot::Mail, Mail("fremd", ""));
    ASSERT_TRUE(other->Flush(10000));
    const QString otherBase = other->Base();
    other->Abandon();
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(otherBase + ".a").constData(), 65534, 65534), 0);
        EXPECT_TRUE(core::ClaimGoneJournals(folder, running->Base()).empty());
    }
}

namespace {

// What a gone run's journal holds in each slot: a typed mail, a row being typed, its list and
// the sent marks the database had not taken.
core::TJournalState EveryState(const QString& subject)
{
    return {{TJournalSlot::Mail, Mail(subject, "<p>Text</p>")},
            {TJournalSlot::Cell,
             {{"table", "temp7"}, {"row", 0}, {"field", "Ort"}, {"text", "Bonn"}, {"fields", QVariantMap{{"Email", "a@x.de"}}}}},
            {TJournalSlot::List, {{"table", "temp7"}, {"unsaved", true}}},
            {TJournalSlot::Marks, {{"table", "RL2"}, {"marks", QVariantList{QVariantList{5, 1}, QVariantList{6, 2}}}}}};
}

// A gone run's journal holding every kind of state (EveryState), in a folder of its own; its
// base path.
QString GoneJournalWithMail(const QString& folder, const QString& subject)
{
    auto j = TWorkJournal::Create(folder);
    EXPECT_TRUE(j);
    if (!j)
        return {};
    j->Set(TJournalSlot::Run, {{"database", "/db/qly.db"}});
    for (TJournalSlot slot : core::JournalSlots())
        if (slot != TJournalSlot::Run)
            j->Set(slot, EveryState(subject).value(slot));
    EXPECT_TRUE(j->Flush(10000));
    const QString base = j->Base();
    j->Abandon();
    return base;
}

void Overwrite(const QString& path, qint64 at, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(at);
    f.write(bytes);
}

QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// A gone journal that cannot be read whole (a changed header, another version's magic, the
// first bytes overwritten, the file cut short) is never deleted: its files are set aside under
// names no later start claims, byte for byte, what records can still be read is claimed as that
// run's journal, and the caller learns where the files are.
TEST(WorkJournal, AJournalThatCannotBeReadWholeIsSetAsideAndWhatCanBeReadKept)
{
    struct Case {
        const char* what;
        std::function<void(const QString& a)> damage;
        bool readable; // the mail can still be read from its records
    };
    const Case cases[] = {
        {"a header byte changed", [](const QString& a) { Overwrite(a, 12, "\x99"); }, true},
        {"another version's magic", [](const QString& a) { Overwrite(a, 7, "2"); }, true},
        {"the first bytes overwritten", [](const QString& a) { Overwrite(a, 0, QByteArray(4096, 'x')); }, false},
        {"cut inside its first record", [](const QString& a) { ASSERT_TRUE(QFile::resize(a, 40)); }, false},
        {"empty", [](const QString& a) { ASSERT_TRUE(QFile::resize(a, 0)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qlytest::TempDir dir;
        const QString folder = dir.file("state");
        const QString base = GoneJournalWithMail(folder, "Gerettet");
        c.damage(base + ".a");
        const QByteArray damagedA = qlytest::readFileBytes(base + ".a");
        const QByteArray damagedB = qlytest::readFileBytes(base + ".b");
        core::TJournalState none;
        ASSERT_FALSE(core::ReadJournalFiles(base, none)) << "no complete state in either file";

        QList<core::TSetAsideJournal> aside;
        auto claimed = core::ClaimGoneJournals(folder, QString(), &aside);
        ASSERT_EQ(aside.size(), 1);
        const QString id = QFileInfo(base).fileName().mid(8);
        EXPECT_EQ(aside[0].file, folder + "/unreadable-" + id + ".a");
        EXPECT_EQ(aside[0].others, QStringList{folder + "/unreadable-" + id + ".b"});
        EXPECT_EQ(qlytest::readFileBytes(aside[0].file), damagedA) << "kept as it was";
        EXPECT_EQ(qlytest::readFileBytes(aside[0].others.value(0)), damagedB);
        if (c.readable) {
            EXPECT_EQ(aside[0].salvaged,
                      QList<TJournalSlot>({TJournalSlot::Mail, TJournalSlot::Cell, TJournalSlot::List, TJournalSlot::Marks}));
            ASSERT_EQ(claimed.size(), 1);
            for (TJournalSlot slot : aside[0].salvaged)
                EXPECT_EQ(claimed[0]->State().value(slot), EveryState("Gerettet").value(slot)) << core::JournalSlotName(slot).toStdString();
            EXPECT_EQ(claimed[0]->State().value(TJournalSlot::Run).value("database"), "/db/qly.db");
            EXPECT_EQ(Read(base).value(TJournalSlot::Mail).value("subject"), "Gerettet") << "on the disk as a journal again";
            EXPECT_TRUE(core::ClaimGoneJournals(folder).empty()) << "held by its claimer";
            ASSERT_TRUE(claimed[0]->Take(aside[0].salvaged));
        } else {
            EXPECT_TRUE(aside[0].salvaged.isEmpty());
            EXPECT_TRUE(claimed.empty());
        }
        claimed.clear();
        // Nothing is set aside or claimed a second time; the kept files stay.
        QList<core::TSetAsideJournal> again;
        EXPECT_TRUE(core::ClaimGoneJournals(folder, QString(), &again).empty());
        EXPECT_TRUE(again.isEmpty());
        EXPECT_EQ(Names(folder), QStringList({"unreadable-" + id + ".a", "unreadable-" + id + ".b"}));
    }
}

// Something that is no journal file of this user in place of a journal's file: a pipe, a link
// to another file, a folder. The start never waits on it and never reads or writes through it:
// in place of the second file it is set aside (the link itself, not what it points to) and the
// journal, whole in its first file, is claimed and can be taken; in place of the first file the
// journal is not this user's and is left alone.
TEST(WorkJournal, APipeLinkOrFolderInPlaceOfAJournalFileIsNeverReadOrWaitedOn)
{
    struct Case {
        const char* what;
        const char* file; // ".a" or ".b"
        std::function<void(const QString& path, const QString& dir)> make;
    };
    const Case cases[] = {
        {"pipe as .b", ".b", [](const QString& p, const QString&) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }},
        {"link as .b", ".b",
         [](const QString& p, const QString& dir) {
             qlytest::writeFileBytes(dir + "/fremd.txt", "nicht anfassen");
             ASSERT_EQ(::symlink(QFile::encodeName(dir + "/fremd.txt").constData(), QFile::encodeName(p).constData()), 0);
         }},
        {"folder as .b", ".b", [](const QString& p, const QString&) { ASSERT_TRUE(QDir().mkdir(p)); }},
        {"pipe as .a", ".a", [](const QString& p, const QString&) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }},
        {"link as .a", ".a",
         [](const QString& p, const QString& dir) {
             ASSERT_EQ(::symlink(QFile::encodeName(dir + "/kopie.a").constData(), QFile::encodeName(p).constData()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qlytest::TempDir dir;
        const QString folder = dir.file("state");
        const QString base = GoneJournalWithMail(folder, "Rundbrief");
        const QString path = base + c.file;
        // (In place of the first file: the journal itself lies elsewhere.)
        if (QString(c.file) == ".a") {
            ASSERT_TRUE(QFile::copy(path, dir.file("kopie.a")));
        }
        ASSERT_TRUE(QFile::remove(path));
        c.make(path, dir.path());

        // A start that waited on the pipe would never come back: after a generous time the test
        // opens the pipe's other end itself, so that it ends, and fails.
        QList<core::TSetAsideJournal> aside;
        std::vector<std::unique_ptr<core::TGoneJournal>> claimed;
        std::atomic<bool> done{false};
        std::thread start([&] {
            claimed = core::ClaimGoneJournals(folder, QString(), &aside);
            done = true;
        });
        const bool returned = QTest::qWaitFor([&] { return done.load(); }, 20000);
        if (!returned)
            for (const QString& fifo : {base + ".a", base + ".b"})
                if (const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    ::close(fd);
        start.join();
        ASSERT_TRUE(returned) << "the start waited on the pipe";
        EXPECT_TRUE(aside.isEmpty()) << "nothing of the user's work was unreadable";
        if (QString(c.file) == ".b") {
            ASSERT_EQ(claimed.size(), 1);
            for (TJournalSlot slot : EveryState("Rundbrief").keys())
                EXPECT_EQ(claimed[0]->State().value(slot), EveryState("Rundbrief").value(slot)) << core::JournalSlotName(slot).toStdString();
            const QString id = QFileInfo(base).fileName().mid(8);
            EXPECT_TRUE(QFileInfo::exists(folder + "/unreadable-" + id + ".b") || QFileInfo(folder + "/unreadable-" + id + ".b").isSymLink());
            if (QString(c.what) == "link as .b") {
                EXPECT_EQ(qlytest::readFileBytes(dir.file("fremd.txt")), "nicht anfassen");
            }
            // The slot taken is written into a journal file of its own, not through the link.
            ASSERT_TRUE(claimed[0]->Replace(TJournalSlot::List, {{"table", "temp1"}}));
            EXPECT_EQ(Read(base).value(TJournalSlot::List).value("table"), "temp1");
            if (QString(c.what) == "link as .b") {
                EXPECT_EQ(qlytest::readFileBytes(dir.file("fremd.txt")), "nicht anfassen");
            }
            ASSERT_TRUE(claimed[0]->Take(core::JournalSlots()));
            EXPECT_FALSE(QFileInfo::exists(base + ".a"));
        } else {
            EXPECT_TRUE(claimed.empty()) << "no journal file of this user";
            EXPECT_TRUE(QFileInfo(path).isSymLink() || QFileInfo(path).exists()) << "left alone";
        }
    }
}

// A journal whose run ended with nothing unstored (only its own description in it) goes at the
// next start: nothing would ever be offered from it.
TEST(WorkJournal, AGoneJournalHoldingNothingUnstoredGoes)
{
    qlytest::TempDir dir;
    const QString folder = dir.file("state");
    auto j = TWorkJournal::Create(folder);
    ASSERT_TRUE(j);
    j->Set(TJournalSlot::Run, {{"database", "/db/qly.db"}});
    j->Set(TJournalSlot::Mail, Mail("kurz", ""));
    ASSERT_TRUE(j->Flush(10000));
    j->Set(TJournalSlot::Mail, {});
    ASSERT_TRUE(j->Flush(10000));
    const QString base = j->Base();
    j->Abandon();
    QList<core::TSetAsideJournal> aside;
    EXPECT_TRUE(core::ClaimGoneJournals(folder, QString(), &aside).empty());
    EXPECT_TRUE(aside.isEmpty());
    EXPECT_EQ(Names(folder), QStringList());
}

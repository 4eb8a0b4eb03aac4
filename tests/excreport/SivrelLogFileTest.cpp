// The log file: its layout when read and rewritten, the duplicate test and the log step.
#include "excreport/SivrelLogFile.h"
#include "excreport/SivrelOptions.h"
#include "excreport/SivrelReport.h"
#include "excreport/SivrelReportText.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace excreport;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A report whose items 2.2 to 2.5 hold the given values.
TSivrelReportTexts Report(const QString& address, const QString& module, const QString& type, const QString& message)
{
    TSivrelModuleOptions options(QString(), false);
    TSivrelReportInput in;
    in.Items[5] = address;
    in.Items[6] = module;
    in.Items[7] = type;
    in.Items[8] = message;
    TSivrelReportTexts texts;
    BuildStackReport(in, options, texts);
    return texts;
}

} // namespace

TEST(SivrelLogFile, PathFollowsOutputPath)
{
    TSivrelModuleOptions options(QStringLiteral("/opt/quillory/bin/quillory"), false);
    const QString state = SivrelStateFolder();
    struct {
        const char* output;
        QString path;
    } cases[] = {{"", state + QStringLiteral("/quillory.slf")},
                 {"ORV Software/Quillory", state + QStringLiteral("/ORV Software/Quillory/quillory.slf")},
                 {"/var/tmp/logs", QStringLiteral("/var/tmp/logs/quillory.slf")},
                 {"/var/tmp/logs/", QStringLiteral("/var/tmp/logs/quillory.slf")},
                 {"/var/tmp/Errors.SLF", QStringLiteral("/var/tmp/Errors.SLF")}};
    for (const auto& c : cases) {
        options.SetOutputPath(QString::fromUtf8(c.output));
        EXPECT_EQ(options.LogFileName(), c.path) << c.output;
    }
}

TEST(SivrelLogFile, EntriesAreKeptAsTheLogIsReadAndRewritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new/sub/app.slf"));
    // MaxLogReports 2: each run reads, adds one report and rewrites the file.
    for (const char* r : {"R1", "R2", "R3"}) {
        TLogFile log(path);
        log.Add(QString::fromLatin1(r), 2);
        log.Save();
    }
    EXPECT_EQ(ReadAll(path), QByteArray("R2\r\n\r\n\r\n\r\nR3\r\n\r\n\r\n\r\n\r\n"));
    EXPECT_EQ(QFile::permissions(dir.filePath(QStringLiteral("new/sub"))) & 0x0077, 0) << "folder made 0700";

    // A tail with fewer than four CR LF is no entry and is lost on the next rewrite.
    WriteAll(path, "A\r\n\r\n\r\n\r\nB\r\n\r\n\r\n");
    {
        TLogFile log(path);
        EXPECT_EQ(log.Entries(), QStringList{QStringLiteral("A\r\n\r\n\r\n")});
        log.Add(QStringLiteral("C"), 32);
        log.Save();
    }
    EXPECT_EQ(ReadAll(path), QByteArray("A\r\n\r\n\r\n\r\nC\r\n\r\n\r\n\r\n\r\n"));

    // An empty file has no entries; MaxLogReports 1 keeps the newest only.
    WriteAll(path, "");
    TLogFile empty(path);
    EXPECT_TRUE(empty.Entries().isEmpty());
    EXPECT_EQ(TLogFile::ParseEntries(QStringLiteral("x\r\n\r\n\r\n\r\ny\r\n\r\n\r\n\r\n\r\n")),
              (QStringList{QStringLiteral("x\r\n\r\n\r\n"), QStringLiteral("y\r\n\r\n\r\n")}));
}

TEST(SivrelLogFile, DuplicateTest)
{
    QTemporaryDir dir;
    TSivrelModuleOptions options(dir.filePath(QStringLiteral("app")), false);
    options.SetOutputPath(dir.path());
    options.SetLogFlags(1);
    const TSivrelReportTexts stored = Report("00005555DEADBEEF", "app", "std::runtime_error", "Boom.");
    {
        TLogFile log(options.LogFileName());
        log.Add(stored.ReportText, 32);
        log.Save();
    }
    struct {
        const char* address;
        const char* module;
        const char* type;
        const char* message;
        uint8_t flags;
        bool duplicate;
    } cases[] = {
        {"00005555DEADBEEF", "app", "std::runtime_error", "Boom.", 1, true},
        {"00005555DEADBEEF", "app", "std::runtime_error", "boom.", 1, false},   // case counts
        {"00005555DEADBEEF", "app", "std::runtime_error", "Boom!", 1, false},   // message differs
        {"00005555DEADBEE0", "app", "std::runtime_error", "Boom.", 1, false},   // address differs
        {"00005555DEADBEEF", "App", "std::runtime_error", "Boom.", 1, false},
        {"00005555DEADBEEF", "app", "std::logic_error", "Boom.", 1, false},
        {"00005555DEADBEEF", "app", "std::runtime_error", "Boom.", 0, false},   // bit 0 off
    };
    for (const auto& c : cases) {
        options.SetLogFlags(c.flags);
        EXPECT_EQ(IsDuplicateReport(options, Report(c.address, c.module, c.type, c.message)), c.duplicate)
            << c.address << " " << c.module << " " << c.type << " " << c.message << " " << int(c.flags);
    }

    // A stored report whose item 2.5 was masked out never matches.
    {
        TSivrelModuleOptions masked(QString(), false);
        masked.SetLogSections(~(1u << 8));
        TSivrelReportInput in;
        in.Items[5] = QStringLiteral("1");
        in.Items[6] = QStringLiteral("m");
        in.Items[7] = QStringLiteral("t");
        in.Items[8] = QStringLiteral("x");
        TSivrelReportTexts t;
        BuildStackReport(in, masked, t);
        TLogFile log(options.LogFileName());
        log.Add(t.ReportText, 32);
        EXPECT_FALSE(log.Contains({"2.2", "2.3", "2.4", "2.5"}, {"1", "m", "t", "x"}));
        EXPECT_TRUE(log.Contains({"2.2", "2.3", "2.4"}, {"1", "m", "t"}));
    }

    // A log that cannot be read: a warning, and the report counts as new.
    options.SetLogFlags(1);
    options.SetOutputPath(dir.filePath(QStringLiteral("app.slf/inside.slf")));
    WriteAll(dir.filePath(QStringLiteral("app.slf")), "a file, not a folder");
    ClearWarning();
    EXPECT_FALSE(IsDuplicateReport(options, stored));
    EXPECT_EQ(SivrelReport().LastWarningCode, eeLogError);
    EXPECT_TRUE(SivrelReport().LastWarning.startsWith(QStringLiteral("[Log] "))) << SivrelReport().LastWarning.toStdString();
}

TEST(SivrelLogFile, LogStep)
{
    QTemporaryDir dir;
    TSivrelModuleOptions options(dir.filePath(QStringLiteral("app")), false);
    options.SetOutputPath(dir.path());
    options.SetLogFlags(2);
    TSivrelReportTexts texts = Report("1", "app", "E", "First.");
    texts.RequestText = NormalizeRequestText(QStringLiteral("  I clicked.\r\n\r\n\r\n\r\n\r\nThen it broke. \r\n"));
    EXPECT_EQ(texts.RequestText, QStringLiteral("I clicked.\r\n\r\nThen it broke."));
    bool appended = false;
    WriteReportToLog(options, texts, false, appended);
    // A repeated step adds the report again only to the list it reads, not the request section.
    WriteReportToLog(options, texts, false, appended);
    const QString request = QStringLiteral("\r\nRequest:\r\n") + QString(40, u'-') + QStringLiteral("\r\nI clicked.");
    EXPECT_EQ(texts.ReportText.count(QStringLiteral("Request:")), 1);
    {
        TLogFile log(options.LogFileName());
        ASSERT_EQ(log.Entries().size(), 2);
        EXPECT_TRUE(log.Entries()[1].contains(request));
        EXPECT_EQ(TLogFile::ParseEntries(log.GetText()).size(), 2) << "the request does not split the entry";
    }

    // MailWholeLog: the mailed text is the whole log; a duplicate is not logged.
    options.SetMailWholeLog(true);
    TSivrelReportTexts second = Report("2", "app", "E", "Second.");
    bool appended2 = false;
    WriteReportToLog(options, second, true, appended2);
    EXPECT_EQ(TLogFile(options.LogFileName()).Entries().size(), 2);
    WriteReportToLog(options, second, false, appended2);
    EXPECT_EQ(second.MailText, QString::fromUtf8(ReadAll(options.LogFileName())));

    // A folder that cannot hold the log (nor the stand-in beside it): no file takes the report,
    // and the place says why.
    WriteAll(dir.filePath(QStringLiteral("blocked")), "file");
    options.SetOutputPath(dir.filePath(QStringLiteral("blocked/x.slf")));
    const TSivrelLogPlace place = WriteReportToLog(options, second, false, appended2);
    EXPECT_EQ(place.Where, TSivrelLogPlace::Nowhere);
    EXPECT_TRUE(place.Failure.contains(QStringLiteral("blocked"))) << place.Failure.toStdString();
}

TEST(SivrelLogFile, WaitsHaveALimit)
{
    QTemporaryDir dir;
    TSivrelModuleOptions options(dir.filePath(QStringLiteral("app")), false);
    options.SetOutputPath(dir.path());
    const int savedWait = TLogFile::LockWaitMs();
    TLogFile::SetLockWaitMs(300);

    // Another holder of the folder's lock (a lock of its own open folder, as another process's):
    // after the wait the report goes into this process's own log beside the shared one.
    const int holder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_THROW(TLogFile{options.LogFileName()}, ELogFolderLocked);
    TSivrelReportTexts texts = Report("1", "app", "E", "Locked out.");
    bool appended = false;
    ClearWarning();
    TSivrelLogPlace place = WriteReportToLog(options, texts, false, appended);
    EXPECT_EQ(place.Where, TSivrelLogPlace::StandIn);
    const QString standIn = StandInLogFileName(options.LogFileName());
    EXPECT_EQ(standIn, dir.filePath(QStringLiteral("app-%1.slf").arg(getpid())));
    EXPECT_EQ(place.File, standIn);
    EXPECT_EQ(ReadAll(options.LogFileName()), "<missing>");
    EXPECT_EQ(TLogFile(standIn, TLogKind::StandIn).Entries().size(), 1);
    EXPECT_TRUE(SivrelReport().LastWarning.contains(standIn)) << SivrelReport().LastWarning.toStdString();
    // The request's words complete the entry in the file that took it, not in the shared log.
    options.SetLogFlags(2);
    texts.RequestText = QStringLiteral("Locked while saving.");
    EXPECT_TRUE(CompleteReportInLog(options, texts, false, appended, place));
    const QStringList completed = TLogFile(standIn, TLogKind::StandIn).Entries();
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(completed[0].contains(QStringLiteral("Locked while saving.")));
    EXPECT_EQ(ReadAll(options.LogFileName()), "<missing>");
    // The stand-in removed meanwhile: the next report makes it again rather than write into the
    // removed file.
    ASSERT_TRUE(QFile::remove(standIn));
    TSivrelReportTexts again = Report("2", "app", "E", "Still locked out.");
    bool appendedAgain = false;
    EXPECT_EQ(WriteReportToLog(options, again, false, appendedAgain).Where, TSivrelLogPlace::StandIn);
    EXPECT_TRUE(QString::fromUtf8(ReadAll(standIn)).contains(QStringLiteral("Still locked out.")));
    ::close(holder);
    WriteReportToLog(options, texts, false, appended);
    EXPECT_EQ(TLogFile(options.LogFileName()).Entries().size(), 1) << "the lock is free again: the shared log";

    // A pipe in the log's place is not waited on.
    const QString fifo = dir.filePath(QStringLiteral("pipe.slf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto opening = std::async(std::launch::async, [&] {
        try {
            TLogFile log(fifo);
            return QString();
        } catch (const ESivrelError& e) {
            return e.Message();
        }
    });
    const bool ended = opening.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        // Let the blocked open go, so that the test can end.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        ::close(writer);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(opening.get().contains(QStringLiteral("no regular file")));
    TLogFile::SetLockWaitMs(savedWait);
}

// The logs are the user's alone and never written through a link: whatever stands in the log's
// place that is no regular file sends the report to the stand-in, a stand-in's place taken by a
// link sends it nowhere (the caller then keeps it on stderr); a link's target is never written.
TEST(SivrelLogFile, LogsAreTheUsersAloneAndNeverWrittenThroughALink)
{
    const struct {
        const char* name;
        const char* inLogPlace;     // "", "file", "link", "fifo", "folder"
        bool linkInStandInPlace;
        TSivrelLogPlace::Kind where;
    } cases[] = {
        {"nothing", "", false, TSivrelLogPlace::Log},
        {"a file others may read", "file", false, TSivrelLogPlace::Log},
        {"a link", "link", false, TSivrelLogPlace::StandIn},
        {"a pipe", "fifo", false, TSivrelLogPlace::StandIn},
        {"a folder", "folder", false, TSivrelLogPlace::StandIn},
        {"a pipe, and a link in the stand-in's place", "fifo", true, TSivrelLogPlace::Nowhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The log's folder made by someone else, open to others.
        const QString folder = dir.filePath(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        TSivrelModuleOptions options(dir.filePath(QStringLiteral("app")), false);
        options.SetOutputPath(folder);
        const QString log = options.LogFileName();
        const QByteArray logName = QFile::encodeName(log);
        const QString target = dir.filePath(QStringLiteral("target"));
        WriteAll(target, "target text");
        const QString kind = QString::fromLatin1(c.inLogPlace);
        if (kind == QLatin1String("file")) {
            WriteAll(log, "");
            ASSERT_EQ(::chmod(logName.constData(), 0644), 0);
        } else if (kind == QLatin1String("link")) {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), logName.constData()), 0);
        } else if (kind == QLatin1String("fifo")) {
            ASSERT_EQ(::mkfifo(logName.constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            ASSERT_TRUE(QDir().mkpath(log));
        }
        const QString standIn = StandInLogFileName(log);
        if (c.linkInStandInPlace) {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(standIn).constData()), 0);
        }

        TSivrelReportTexts texts = Report("1", "app", "E", "Kept.");
        bool appended = false;
        const TSivrelLogPlace place = WriteReportToLog(options, texts, false, appended);
        EXPECT_EQ(place.Where, c.where) << place.Failure.toStdString();
        EXPECT_EQ(ReadAll(target), "target text") << "a link's target is never written";
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder is the user's alone, whoever made it";
        if (c.where == TSivrelLogPlace::Nowhere)
            continue;
        ASSERT_EQ(::lstat(QFile::encodeName(place.File).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(QString::fromUtf8(ReadAll(place.File)).contains(QStringLiteral("2.5 Message: Kept.")));
        // Nothing is left beside the log but the log (and a stand-in).
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        left.removeAll(QFileInfo(log).fileName());
        left.removeAll(QFileInfo(standIn).fileName());
        EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    }
}

// A link in the place of the log's folder: neither the log nor the stand-in is written through it,
// and the folder it points to keeps its mode.
TEST(SivrelLogFile, ALinkInPlaceOfTheLogsFolderIsNeverFollowed)
{
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0755), 0);
    const QString folder = dir.filePath(QStringLiteral("logs"));
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(folder).constData()), 0);
    TSivrelModuleOptions options(dir.filePath(QStringLiteral("app")), false);
    options.SetOutputPath(folder);

    TSivrelReportTexts texts = Report("1", "app", "E", "Kept.");
    bool appended = false;
    const TSivrelLogPlace place = WriteReportToLog(options, texts, false, appended);
    EXPECT_EQ(place.Where, TSivrelLogPlace::Nowhere) << place.File.toStdString();
    EXPECT_TRUE(place.Failure.contains(QStringLiteral("is a link"))) << place.Failure.toStdString();
    EXPECT_TRUE(QDir(other).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the link's target keeps its mode";
}

// At a start, the stand-ins of runs that are gone join the log (without the reports it holds
// already) and are removed, as are empty ones and what an interrupted save left; a stand-in that a
// run still holds stays; while the log cannot be written, all of them stay.
TEST(SivrelLogFile, StandInsOfGoneRunsJoinTheLogAtALaterStart)
{
    QTemporaryDir dir;
    TSivrelModuleOptions options(dir.filePath(QStringLiteral("app")), false);
    options.SetOutputPath(dir.path());
    const QString log = options.LogFileName();
    std::map<std::string, QString> made;
    const auto report = [&made](const char* message) {
        if (!made.count(message))
            made[message] = Report("1", "app", "E", QString::fromLatin1(message)).ReportText + QStringLiteral("\r\n\r\n\r\n\r\n");
        return made[message];
    };
    WriteAll(log, (report("A.") + QStringLiteral("\r\n")).toUtf8());
    const auto standIn = [&](int pid) { return dir.filePath(QStringLiteral("app-%1.slf").arg(pid)); };
    WriteAll(standIn(900001), (report("B.") + report("A.")).toUtf8());
    WriteAll(standIn(900002), "");
    WriteAll(standIn(900003), report("C.").toUtf8());
    WriteAll(dir.filePath(QStringLiteral(".app.slf.new-Ab12Cd")), "half a save");
    WriteAll(dir.filePath(QStringLiteral("other-900004.slf")), report("D.").toUtf8());
    // A run that is alive holds its stand-in.
    const int alive = ::open(QFile::encodeName(standIn(900003)).constData(), O_RDONLY);
    ASSERT_EQ(::flock(alive, LOCK_EX), 0);

    // The log locked by another program the whole time: nothing changes.
    const int savedWait = TLogFile::LockWaitMs();
    TLogFile::SetLockWaitMs(200);
    const int holder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(MergeGoneStandIns(log, 32), 0);
    EXPECT_TRUE(QFile::exists(standIn(900001)));
    ::close(holder);
    TLogFile::SetLockWaitMs(savedWait);

    EXPECT_EQ(MergeGoneStandIns(log, 32), 2);
    QStringList messages;
    const QStringList merged = TLogFile(log).Entries();
    for (const QString& e : merged)
        messages << e.section(QStringLiteral("2.5 Message: "), 1).section(QStringLiteral("\r\n"), 0, 0);
    EXPECT_EQ(messages, (QStringList{QStringLiteral("A."), QStringLiteral("B.")}));
    EXPECT_EQ(TLogFile::ParseEntries(QString::fromUtf8(ReadAll(log))).size(), 2) << "stored as the log stores its entries";
    EXPECT_FALSE(QFile::exists(standIn(900001)));
    EXPECT_FALSE(QFile::exists(standIn(900002)));
    EXPECT_TRUE(QFile::exists(standIn(900003))) << "its run is alive";
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral(".app.slf.new-Ab12Cd"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("other-900004.slf")))) << "another log's";
    ::close(alive);
    EXPECT_EQ(MergeGoneStandIns(log, 32), 1) << "once its run is gone";
    EXPECT_EQ(TLogFile(log).Entries().size(), 3);
}

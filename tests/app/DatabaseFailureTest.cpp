// A database that fails under the user, met in the real window under the program's own
// application object (a probe program, see probe/FailureProbe.cpp): a list file loaded onto a
// full disk, a cell left and a list saved while the database file is unwritable, an import
// started while a sqlite3 shell holds the database. Each ends in one German message that closes,
// a window that answers, and nothing lost.
#include "SmallDisk.h"
#include "TestUtil.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    QMultiMap<QString, QString> values;
    QString Value(const QString& key) const { return values.value(key); }
    QStringList Boxes() const
    {
        QStringList boxes = values.values(QStringLiteral("box"));
        std::reverse(boxes.begin(), boxes.end()); // QMultiMap gives the latest first
        return boxes;
    }
    QString output;
};

ProbeRun RunProbe(const QStringList& args)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Each run its own settings: a run must not find the database an earlier one recorded.
    const qlytest::TempDir home;
    for (const char* sub : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        QDir().mkpath(home.file(sub));
        env.insert(QString::fromLatin1(sub), home.file(sub));
    }
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(QLY_FAILURE_PROBE), args);
    ProbeRun run;
    if (!probe.waitForFinished(90000)) {
        probe.kill();
        probe.waitForFinished(5000);
        ADD_FAILURE() << "the probe did not end";
    }
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    run.output = QString::fromUtf8(probe.readAllStandardOutput());
    for (const QString& line : run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            run.values.insert(line.left(eq), line.mid(eq + 1));
    }
    return run;
}

// What every scenario ends in: the one message, closed; the database whole; the window usable.
void ExpectOneMessageAndAUsableWindow(const ProbeRun& run, const QString& objectName, const QString& start, const QString& cause)
{
    const QStringList boxes = run.Boxes();
    ASSERT_EQ(boxes.size(), 1) << run.output.toStdString();
    EXPECT_TRUE(boxes[0].startsWith(objectName + "|" + start)) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(cause)) << boxes[0].toStdString();
    EXPECT_EQ(run.Value("mostOpen"), "1") << "a box stacked on another";
    EXPECT_EQ(run.Value("integrity"), "ok");
    EXPECT_EQ(run.Value("usable"), "1") << run.output.toStdString();
}

bool CanMakeImmutable(const QString& folder, QString* why)
{
    const QString probe = folder + "/probe";
    qlytest::writeFileBytes(probe, "x");
    const bool ok = QProcess::execute("chattr", {"+i", probe}) == 0;
    QProcess::execute("chattr", {"-i", probe});
    QFile::remove(probe);
    if (!ok)
        *why = "chattr +i does not work here (needs root and a file system that keeps the flag)";
    return ok;
}

// A file far bigger than a 3 MB disk, loaded as a list file ("Öffnen") and imported as a CSV
// ("Fertigstellen"): one German message naming the rows the list holds afterwards, the database's
// failure never blamed on the file, and (the import) a wizard that can be closed.
TEST(DatabaseFailure, BulkWorkOntoAFullDiskIsToldOnceWithTheRowsStored)
{
    const struct {
        const char* action;
        QByteArray header, line; // the line's "%1" is the row's number
        QStringList args;        // after the folder; the file's path follows
        QString lead, rowsKey;
    } cases[] = {
        {"Öffnen", "Status;Email;Last Name;First Name;Ort;\r\n", "0;p%1@x.de;Müller-Lüdenscheidt;Jörg;Köln-Ehrenfeld, Venloer Straße %1;\r\n",
         {"load"}, "Die Empfängerliste wurde nicht vollständig geladen. ", "rows"},
        {"Import", "Email;Name;Vorname\r\n", "p%1@x.de;Müller-Lüdenscheidt;Jörg aus Köln-Ehrenfeld %1\r\n", {"import", "full"},
         "Der Import wurde abgebrochen. ", "imported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        qlytest::TempDir dir;
        qlytest::SmallDisk disk(dir.file("disk"), 3 * 1024 * 1024);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.Why().toStdString();
        const QString file = dir.file("liste.csv");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.header);
            for (int i = 1; i <= 60000; ++i)
                f.write(QByteArray(c.line).replace("%1", QByteArray::number(i)));
        }
        const ProbeRun run = RunProbe(QStringList{disk.Folder()} + c.args + QStringList{file});
        ExpectOneMessageAndAUsableWindow(run, "KnownError", c.lead, "Der Datenträger ist voll.");
        const QString box = run.Boxes().value(0);
        const qint64 rows = run.Value(c.rowsKey).toLongLong();
        if (rows == 0) {
            EXPECT_TRUE(box.contains("Es wurde kein Eintrag gespeichert.")) << box.toStdString();
        } else {
            EXPECT_TRUE(box.contains(QString("%1 Einträge wurden gespeichert, die übrigen nicht.").arg(rows))) << box.toStdString();
        }
        EXPECT_FALSE(box.contains("Datei konnte nicht geöffnet werden")) << "the database's failure blamed on the file";
        if (c.rowsKey == "rows") {
            EXPECT_EQ(run.Value("shown").toLongLong(), rows) << "the grid shows what the list holds";
        } else {
            EXPECT_EQ(run.Value("finished"), "Schließen") << "the wizard can be closed";
        }
    }
}

TEST(DatabaseFailure, ACellLeftWhileTheDatabaseIsUnwritableIsToldOnceAndKeepsItsValue)
{
    for (const char* how : {"up", "click"}) {
        SCOPED_TRACE(how);
        qlytest::TempDir dir;
        QString why;
        if (!CanMakeImmutable(dir.path(), &why))
            GTEST_SKIP() << why.toStdString();
        const ProbeRun run = RunProbe({dir.path(), "edit", how});
        ExpectOneMessageAndAUsableWindow(run, "KnownError", "Die Änderung wurde nicht gespeichert. ", "Ein-/Ausgabefehler");
        EXPECT_EQ(run.Value("pending"), "1") << "the edit is still open";
        EXPECT_EQ(run.Value("typed"), "Neuer Name");
        EXPECT_EQ(run.Value("stored"), "Neuer Name") << "stored once the file could be written";
    }
}

// "Speichern" of a list, of a mail and of a sender profile while the file it goes to cannot be
// written (chattr +i on the database, or on the settings file): one German message, nothing stored
// and the save button still on, and the same click stores it once the file can be written.
TEST(DatabaseFailure, SavingWhileTheFileIsUnwritableIsToldOnceAndWorksAfterwards)
{
    const struct {
        const char* scenario;
        QString lead, cause;
        QList<std::pair<QString, QString>> expected; // what the probe prints
    } cases[] = {
        {"save", "Die Empfängerliste wurde nicht gespeichert. ", "Ein-/Ausgabefehler",
         {{"savedBefore", "0"}, {"saveButton", "1"}, {"openRows", "3"}, {"savedAfter", "Kunden"}, {"savedRows", "3"}}},
        {"mail", "Die Mail wurde nicht gespeichert. ", "Ein-/Ausgabefehler",
         {{"mailsBefore", "0"}, {"saveButton", "1"}, {"mailsAfter", "1"}, {"subject", "Einladung"}}},
        {"profile", "Die Einstellungen konnten nicht gespeichert werden (", "", {{"saved", "mail.x.de"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        qlytest::TempDir dir;
        QString why;
        if (!CanMakeImmutable(dir.path(), &why))
            GTEST_SKIP() << why.toStdString();
        const ProbeRun run = RunProbe({dir.path(), c.scenario});
        ExpectOneMessageAndAUsableWindow(run, "KnownError", c.lead, c.cause);
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(run.Value(key), value) << key.toStdString();
    }
}

TEST(DatabaseFailure, AnImportStartedWhileAnotherProgramHoldsTheDatabaseAsksAndRunsOnRetryOrAfterCancel)
{
    if (QStandardPaths::findExecutable("sqlite3").isEmpty())
        GTEST_SKIP() << "the sqlite3 shell is not installed";
    for (const char* answer : {"retry", "cancel"}) {
        SCOPED_TRACE(answer);
        qlytest::TempDir dir;
        const QString csv = dir.file("adressen.csv");
        qlytest::writeFileBytes(csv, "Email;Name;Vorname\r\na@x.de;Alt;Anna\r\nb@x.de;Berg;Bernd\r\nc@x.de;Cohn;Clara\r\n"
                                     "d@x.de;Dorn;Dora\r\n");
        const ProbeRun run = RunProbe({dir.path(), "import", answer, csv});
        ExpectOneMessageAndAUsableWindow(run, "DatabaseBusy", "Die Datenbank ist zurzeit von einem anderen Programm belegt.", "");
        EXPECT_EQ(run.Value("overview"), "Fertigstellen");
        if (QString(answer) == "cancel") {
            EXPECT_EQ(run.Value("afterQuestion"), "Fertigstellen next=1 back=1") << "back on the overview, ready to try again";
        }
        EXPECT_EQ(run.Value("finished"), "Schließen");
        EXPECT_EQ(run.Value("imported"), "4");
    }
}

} // namespace



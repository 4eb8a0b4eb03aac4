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
    // (The probe waits for each step of its scenario with its own bound of a minute.)
    if (!probe.waitForFinished(240000)) {
        probe.kill();
        probe.waitForFinished(5000);
        ADD_FAILURE() << "the probe did not end within 4 minutes";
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
            // The wizard's progress agrees with the message: the rows kept, not the rows read.
            ASSERT_FALSE(run.Value("panelDone").isEmpty()) << run.output.toStdString();
            EXPECT_EQ(run.Value("panelDone").toLongLong(), rows) << run.output.toStdString();
            EXPECT_EQ(run.Value("panelBar").toLongLong(), rows);
            // Nothing stored changes nothing: "Speichern" as before.
            if (rows == 0) {
                EXPECT_EQ(run.Value("saveBefore"), "0");
                EXPECT_EQ(run.Value("saveAfter"), "0") << "switched on though nothing was stored";
            } else {
                EXPECT_EQ(run.Value("saveAfter"), "1");
            }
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

// A command clicked while a new row is still being typed and the database file is unwritable:
// the refused row is told once, the command stops there (no question, nothing done, the page
// kept), the typed address stays in the editor, and leaving the row once the file can be written
// stores it.
TEST(DatabaseFailure, ACommandOverANewRowTheDatabaseRefusesIsToldOnceAndStops)
{
    for (const char* command : {"new", "save", "delete", "export", "content"}) {
        SCOPED_TRACE(command);
        qlytest::TempDir dir;
        QString why;
        if (!CanMakeImmutable(dir.path(), &why))
            GTEST_SKIP() << why.toStdString();
        const ProbeRun run = RunProbe({dir.path(), "pending", command});
        ExpectOneMessageAndAUsableWindow(run, "KnownError", "Die Änderung wurde nicht gespeichert. ", "Ein-/Ausgabefehler");
        EXPECT_EQ(run.Value("pending"), "1") << "the row is no longer being edited";
        EXPECT_EQ(run.Value("typed"), "d@x.de") << "the typed address is gone";
        EXPECT_EQ(run.Value("openTable"), "unsaved");
        EXPECT_EQ(run.Value("openRows"), "3");
        EXPECT_EQ(run.Value("page"), "Empfänger");
        EXPECT_EQ(run.Value("exported"), "0") << "the list file was written without the row";
        EXPECT_EQ(run.Value("storedAfter"), "1");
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
        // (A new list is saved by a connection of the saving thread, which finds the file
        // unwritable as it opens it.)
        {"save", "Die Empfängerliste wurde nicht gespeichert. ", "Die Datenbank ist schreibgeschützt.",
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

// The list's life cycle while the database file is unwritable (chattr +i): "Neu" over an unsaved
// list, "Löschen" of the open stored list and of the unsaved list. One German message that names
// what was not done and why (never another window's lock), the list that was open still open with
// its rows, and the same click doing it once the file can be written.
TEST(DatabaseFailure, TheListsLifeCycleOnAnUnwritableDatabaseKeepsTheOpenListAndSaysWhy)
{
    const struct {
        const char* scenario;
        QString question; // the question the user answers first
        QString lead;
        QList<std::pair<QString, QString>> expected;
    } cases[] = {
        {"new", "Änderungen an der Empfängerliste \"unbenannt\" speichern?", "Es wurde keine neue Empfängerliste angelegt. ",
         {{"openTable", "unsaved"}, {"openRows", "3"}, {"shown", "3"}, {"saveButton", "1"}, {"rowsAfter", "0"}}},
        {"delete", "Diese Liste aus der Datenbank löschen:  Kunden.", "Die Empfängerliste \"Kunden\" wurde nicht gelöscht. ",
         {{"listExists", "1"}, {"openName", "Kunden"}, {"nameBox", "Kunden"}, {"openRows", "3"}, {"shown", "3"}, {"listExistsAfter", "0"}}},
        {"discard", "Möchten Sie die Änderungen dieser ungespeicherten Liste verwerfen.",
         "Die ungespeicherte Liste wurde nicht verworfen. ",
         {{"openTable", "unsaved"}, {"openRows", "3"}, {"shown", "3"}, {"rowsAfter", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        qlytest::TempDir dir;
        QString why;
        if (!CanMakeImmutable(dir.path(), &why))
            GTEST_SKIP() << why.toStdString();
        const ProbeRun run = RunProbe({dir.path(), c.scenario});
        const QStringList boxes = run.Boxes();
        // The question, the one message, and the question again when the click is repeated.
        ASSERT_EQ(boxes.size(), 3) << run.output.toStdString();
        EXPECT_EQ(boxes[0], "|" + c.question);
        EXPECT_TRUE(boxes[1].startsWith("KnownError|" + c.lead)) << boxes[1].toStdString();
        EXPECT_TRUE(boxes[1].contains("Ein-/Ausgabefehler")) << boxes[1].toStdString();
        EXPECT_FALSE(boxes[1].contains("anderen Quillory-Fenster")) << "this run's own lock blamed on another window";
        EXPECT_EQ(boxes[2], "|" + c.question);
        EXPECT_EQ(run.Value("mostOpen"), "1") << "a box stacked on another";
        EXPECT_EQ(run.Value("integrity"), "ok");
        EXPECT_EQ(run.Value("usable"), "1") << run.output.toStdString();
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(run.Value(key), value) << key.toStdString();
        std::printf("[life cycle, chattr +i] %-8s -> %s\n", c.scenario, qPrintable(boxes[1].section('\n', 0, 0)));
    }
}

// The window closed while the open list has changes and the database file is unwritable: "Ja"
// (save) or "Nein" (discard) fails, the user is told once and the window stays open with the list;
// once the file can be written, the same close saves or discards and the window goes.
TEST(DatabaseFailure, AFailedSaveOrDiscardAtCloseKeepsTheWindowOpen)
{
    const struct {
        const char* answer;
        QString lead;
        QString stored; // rows with the typed name after the second close
    } cases[] = {
        {"yes", "Die Empfängerliste wurde nicht gespeichert. ", "1"},
        {"no", "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        qlytest::TempDir dir;
        QString why;
        if (!CanMakeImmutable(dir.path(), &why))
            GTEST_SKIP() << why.toStdString();
        const ProbeRun run = RunProbe({dir.path(), "close", c.answer});
        const QStringList boxes = run.Boxes();
        // The question, the one message, and the question again at the second close.
        ASSERT_EQ(boxes.size(), 3) << run.output.toStdString();
        EXPECT_EQ(boxes[0], "|Änderungen an der Empfängerliste \"Kunden\" speichern?");
        EXPECT_TRUE(boxes[1].startsWith("KnownError|" + c.lead)) << boxes[1].toStdString();
        // The window's connection, opened before the file became unwritable, meets an I/O error;
        // the save's work on a thread opens its own connection and finds the file read-only.
        EXPECT_TRUE(boxes[1].contains("Ein-/Ausgabefehler") || boxes[1].contains("Die Datenbank ist schreibgeschützt."))
            << boxes[1].toStdString();
        EXPECT_EQ(boxes[2], boxes[0]);
        EXPECT_EQ(run.Value("boxesAtFailure"), "2");
        EXPECT_EQ(run.Value("openAfterFailure"), "1") << "the window closed although its question failed";
        EXPECT_EQ(run.Value("openName"), "Kunden");
        EXPECT_EQ(run.Value("integrity"), "ok");
        EXPECT_EQ(run.Value("openAfterRetry"), "0");
        EXPECT_EQ(run.Value("stored"), c.stored);
        std::printf("[close, chattr +i] %-3s -> %s\n", c.answer, qPrintable(boxes[1].section('\n', 0, 0)));
    }
}

// "Import" on a list whose rows have no address key yet (rows typed into the grid) while the
// database file is unwritable: a wizard opened and cancelled writes nothing and says nothing; a
// run that fails is told once, by the wizard, and not again when it closes.
TEST(DatabaseFailure, AnImportOnAListWithoutAddressKeysIsToldOnceAndACancelWritesNothing)
{
    const struct {
        const char* how;
        int boxes;
    } cases[] = {{"cancel", 0}, {"run", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        qlytest::TempDir dir;
        QString why;
        if (!CanMakeImmutable(dir.path(), &why))
            GTEST_SKIP() << why.toStdString();
        const QString csv = dir.file("neu.csv");
        qlytest::writeFileBytes(csv, "Email;Name;Vorname\r\nd@x.de;D;Dora\r\ne@x.de;E;Emil\r\n");
        const ProbeRun run = RunProbe({dir.path(), "keyless", c.how, csv});
        const QStringList boxes = run.Boxes();
        ASSERT_EQ(boxes.size(), c.boxes) << run.output.toStdString();
        if (c.boxes) {
            // The keys are made before the run begins (on a thread with its own connection, which
            // finds the file read-only): the import is told as ended with nothing stored, and the
            // wizard stays on its overview to try again.
            EXPECT_TRUE(boxes[0].startsWith("KnownError|Der Import wurde abgebrochen. Es wurde kein Eintrag gespeichert. "))
                << boxes[0].toStdString();
            EXPECT_TRUE(boxes[0].contains("schreibgeschützt") || boxes[0].contains("Ein-/Ausgabefehler")) << boxes[0].toStdString();
            EXPECT_EQ(run.Value("finished"), "Fertigstellen");
        }
        EXPECT_EQ(run.Value("keylessAfter"), "3") << "nothing was written";
        EXPECT_EQ(run.Value("imported"), "0");
        EXPECT_EQ(run.Value("integrity"), "ok");
        EXPECT_EQ(run.Value("usable"), "1") << run.output.toStdString();
    }
}

// "Spalte hinzufügen" on a full disk: the German cause, not SQLite's English alone; the list as
// it was; the column added once there is room.
TEST(DatabaseFailure, AColumnAddedOnAFullDiskIsToldWithItsGermanCause)
{
    qlytest::TempDir dir;
    qlytest::SmallDisk disk(dir.file("disk"), 3 * 1024 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    const ProbeRun run = RunProbe({disk.Folder(), "column"});
    ExpectOneMessageAndAUsableWindow(run, "KnownError", "Diese Spalte konnte nicht erstellt werden. Der Datenträger ist voll.",
                                     "(database or disk is full)");
    EXPECT_FALSE(run.Value("columns").contains("Firma")) << run.Value("columns").toStdString();
    EXPECT_EQ(run.Value("openRows"), "3");
    EXPECT_EQ(run.Value("shown"), "3");
    EXPECT_TRUE(run.Value("columnsAfter").endsWith(",Firma")) << run.Value("columnsAfter").toStdString();
    std::printf("[column, full disk] -> %s\n", qPrintable(run.Boxes().value(0).section('\n', 0, 0)));
}

// An Access file whose table "Customers" has its definition page overwritten (damaged by this
// test at run time), imported in the real wizard: the preview of that table tells the damage in
// German in one message (not the exception reporter), the wizard stays on the table page, and
// another table of the file is imported.
TEST(DatabaseFailure, ADamagedAccessTableIsToldInTheWizardAndAnotherTableImports)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    qlytest::TempDir dir;
    QByteArray bytes = qlytest::readFileBytes(nwind);
    // The definition page of Customers: a Jet table definition (page type 2) naming its columns.
    constexpr int kPage = 2048;
    int damaged = -1;
    for (int p = 0; p * kPage < bytes.size() && damaged < 0; ++p) {
        const QByteArray page = bytes.mid(p * kPage, kPage);
        if (page.at(0) == 2 && page.contains("CustomerID") && page.contains("ContactName") && page.contains("Fax"))
            damaged = p;
    }
    ASSERT_GE(damaged, 0) << "no definition page of Customers";
    for (int i = damaged * kPage + 8; i < (damaged + 1) * kPage; ++i)
        bytes[i] = char(0xFF);
    const QString mdb = dir.file("kaputt.mdb");
    qlytest::writeFileBytes(mdb, bytes);

    const ProbeRun run = RunProbe({dir.path(), "access", mdb});
    ExpectOneMessageAndAUsableWindow(run, "KnownError", "Die Datei ist beschädigt oder kann nicht gelesen werden.", "ext. ErrorMsg:");
    EXPECT_EQ(run.Value("pages"), "TabSheetDBType,TabSheetDBType,TabSheetCSVAssociations,TabSheetOverview");
    EXPECT_EQ(run.Value("finished"), "Schließen");
    EXPECT_EQ(run.Value("imported"), "3") << "the three shippers";
    std::printf("[access, damaged page %d] -> %s\n", damaged, qPrintable(run.Boxes().value(0).section('\n', 0, 0)));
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



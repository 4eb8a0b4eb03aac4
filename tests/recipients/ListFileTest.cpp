// The recipient list text file: save, load, refusals, encodings.
#include "ListFixture.h"
#include "SmallDisk.h"
#include "core/TextFile.h"
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gmock/gmock.h>
#include <sqlite3.h>

using namespace listtest;
using ::testing::ElementsAre;

namespace {

const QString kInvalid = "Diese Datei ist keine gültige Quillory Empfängerliste. \\n Bitte benutzen Sie den Import "
                         "Assistenten um diese Liste zu laden.";

class ListFileTest : public ListTest {
protected:
    QString file = dir.file("liste.csv");
    // The list's columns, as its statement reads them.
    QList<QVariantList> TempRows()
    {
        return Rows("SELECT " + recipients::TRecipientListStore::ListColumnsSql(conn, "temp4711") + " FROM temp4711 ORDER BY _ID");
    }
};

TEST_F(ListFileTest, SaveWritesHeaderAndRowsInTheListOrderAndLoadReadsThemBack)
{
    MakeList("Kunden", {{"b@x.de", "Bär", "Björn", "1"}, {"a@x.de", "", "", "0"}});
    store.OpenList("Kunden");
    ASSERT_TRUE(store.AddColumn("Firma"));
    conn.Execute("UPDATE RL1 SET Firma = ' Müller & Co ' WHERE Email = 'a@x.de'");
    store.SortByColumn("Email");
    ASSERT_TRUE(store.SaveToFile(file));
    EXPECT_EQ(qlytest::readFileBytes(file), QString("Status;Email;Last Name;First Name;Firma;\r\n"
                                       "0;a@x.de;;;\" Müller & Co \";\r\n"
                                       "1;b@x.de;Bär;Björn;;\r\n")
                                   .toUtf8());

    ASSERT_TRUE(store.LoadFromFile(file));
    EXPECT_EQ(store.TableName(), "temp4711");
    EXPECT_THAT(store.GetFieldNames(), ElementsAre("_ID", "Status", "Email", "Last Name", "First Name", "Firma"));
    EXPECT_EQ(TempRows(), (QList<QVariantList>{{1LL, 0LL, "a@x.de", "", "", " Müller & Co "}, {2LL, 1LL, "b@x.de", "Bär", "Björn", ""}}));
    EXPECT_EQ(store.DataSet().RecordCount(), 2);
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(Value("SELECT LockedBy FROM RecipientsLists").toString(), "") << "the open list was released";
}

TEST_F(ListFileTest, SaveWritesManyMegabytesAndAValueLongerThanItsBufferWhole)
{
    QList<QStringList> rows;
    for (int i = 0; i < 3000; ++i)
        rows << QStringList{QString("r%1@x.de").arg(i), QString(500, QChar('a' + i % 26)), "Zoë", "0"};
    MakeList("Gross", rows);
    store.OpenList("Gross");
    ASSERT_TRUE(store.AddColumn("Betrag"));
    const QString huge(3 * 1024 * 1024 + 7, 'h');
    conn.Execute("UPDATE RL1 SET \"Last Name\" = ?, Betrag = 2.5 WHERE Email = 'r1500@x.de'", {huge});
    conn.Execute("UPDATE RL1 SET Betrag = x'4869' WHERE Email = 'r7@x.de'");  // a blob, written as its text
    ASSERT_TRUE(store.SaveToFile(file));
    QByteArray expected = "Status;Email;Last Name;First Name;Betrag;\r\n";
    for (int i = 0; i < 3000; ++i)
        expected += "0;r" + QByteArray::number(i) + "@x.de;" + (i == 1500 ? huge : QString(500, QChar('a' + i % 26))).toUtf8()
                    + ";Zoë;" + (i == 1500 ? "2.5" : i == 7 ? "Hi" : "") + ";\r\n";
    const QByteArray saved = qlytest::readFileBytes(file);
    EXPECT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
}

TEST_F(ListFileTest, OverwriteOnlyAfterOk)
{
    store.NewUnsavedList();
    ASSERT_TRUE(store.InsertRow({"0", "a@x.de"}));
    qlytest::writeFileBytes(file, "alt\r\n");
    prompts.answers = {TAnswer::Cancel};
    EXPECT_FALSE(store.SaveToFile(file));
    EXPECT_EQ(prompts.asked, QStringList{"Die Datei \"" + file + "' existert bereits. Möchten Sie sie überschreiben?"});
    EXPECT_EQ(qlytest::readFileBytes(file), "alt\r\n");
    prompts.answers = {TAnswer::Ok};
    EXPECT_TRUE(store.SaveToFile(file));
    EXPECT_EQ(qlytest::readFileBytes(file), "Status;Email;Last Name;First Name;\r\n0;a@x.de;;;\r\n");

    // A file that cannot be written: the message with its cause, nothing else.
    EXPECT_FALSE(store.SaveToFile(dir.file("fehlt/liste.csv")));
    EXPECT_EQ(prompts.messages, QStringList{"Datei kann nicht gespeichert werden: " + dir.file("fehlt/liste.csv") +
                                            "\n\nDen Ordner „" + dir.file("fehlt") + "“ gibt es nicht.\n\n(No such file or directory)"});
}

// A disk that runs full while the list is written, and one that is read-only: told with the cause
// naming the folder; the file that was there stays as it was.
TEST_F(ListFileTest, SavingOntoAFullOrReadOnlyDiskNamesTheFolderAndKeepsTheOldFile)
{
    QList<QStringList> rows;
    for (int i = 0; i < 400; ++i)
        rows << QStringList{QString("r%1@x.de").arg(i), QString(500, 'n'), "Zoë", "0"};
    MakeList("Gross", rows);
    store.OpenList("Gross");
    struct Case {
        const char* name;
        bool readOnly;
        QString cause;   // after the folder's name
    } cases[] = {
        {"full", false, "“ ist voll; die Datei „liste.csv“ wurde nicht geschrieben."},
        {"read-only", true, "“ ist schreibgeschützt; die Datei „liste.csv“ wurde nicht geschrieben."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.file(QString("klein-%1").arg(c.name));
        qlytest::SmallDisk disk(folder, 64 * 1024, c.readOnly);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.Why().toStdString();
        const QString target = folder + "/liste.csv";
        if (!c.readOnly)
            qlytest::writeFileBytes(target, "alt\r\n");
        prompts.messages.clear();
        prompts.answers = {TAnswer::Ok};
        EXPECT_FALSE(store.SaveToFile(target));
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_TRUE(prompts.messages[0].startsWith("Datei kann nicht gespeichert werden: " + target + "\n\nDer Datenträger des Ordners „" +
                                                   folder + c.cause))
            << prompts.messages[0].toStdString();
        if (!c.readOnly) {
            EXPECT_EQ(qlytest::readFileBytes(target), "alt\r\n");
            EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"liste.csv"}) << "the part written is gone";
        }
    }
}

TEST_F(ListFileTest, RefusedFilesChangeNothing)
{
    MakeList("Kunden", {{"a@x.de"}});
    ASSERT_TRUE(store.OpenStoredList("Kunden"));
    const QString lock = Value("SELECT LockedBy FROM RecipientsLists").toString();
    const struct {
        const char* bytes;
    } refused[] = {{"Email;Status;Last Name;First Name;\r\n0;a@x;;;\r\n"},
                   {"Status;Email;Last Name;\r\n"},
                   {""},
                   {"Status;Email;Last Name;First Name;_geheim;\r\n"},
                   {"Status;Email;Last Name;First Name;Firma;FIRMA;\r\n"},
                   {"Status;Email;Last Name;First Name;\" Firma \";firma;\r\n"},
                   {"Status;Email;Last Name;First Name;Ärger;ÄRGER;\r\n"},
                   {"Status;Email;Last Name;First Name;email;\r\n"},
                   {"Status;Email;Last Name;First Name;a`b;\r\n"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.bytes);
        qlytest::writeFileBytes(file, c.bytes);
        prompts.messages.clear();
        EXPECT_FALSE(store.LoadFromFile(file));
        EXPECT_EQ(prompts.messages, QStringList{kInvalid});
        EXPECT_EQ(store.TableName(), "RL1");
        EXPECT_EQ(Value("SELECT LockedBy FROM RecipientsLists").toString(), lock);
        EXPECT_FALSE(conn.TableExists("temp4711"));
    }
    EXPECT_FALSE(store.LoadFromFile(dir.file("gibtsnicht.csv")));
    EXPECT_EQ(prompts.warnings, QStringList{"Die Datei \"" + dir.file("gibtsnicht.csv") +
                                            "\" konnte nicht gefunden werden. Bitte überprüfen Sie den Dateinamen."});
    EXPECT_EQ(store.TableName(), "RL1");
}

// A file with more columns than a list can have is refused before anything changes, in German,
// naming the limit; one at the limit loads, its columns made with the table in one statement.
// SQLite's own limit (a file of 1,999 columns, as another program may write) and a lower one.
TEST_F(ListFileTest, FilesWithMoreColumnsThanAListCanHaveAreRefusedBeforeAnythingChanges)
{
    MakeList("Kunden", {{"a@x.de"}});
    ASSERT_TRUE(store.OpenStoredList("Kunden"));
    const auto fileOf = [this](int columns) {
        QByteArray header = "Status;Email;Last Name;First Name;", row = "0;z@x.de;Z;Zoe;";
        for (int i = 5; i <= columns; ++i) {
            header += "Spalte " + QByteArray::number(i) + ';';
            row += "w" + QByteArray::number(i) + ';';
        }
        qlytest::writeFileBytes(file, header + "\r\n" + row + "\r\n");
    };
    for (const int limit : {0, 40}) {
        SCOPED_TRACE(limit ? "a lower limit" : "SQLite's limit");
        if (limit)
            sqlite3_limit(conn.Handle(), SQLITE_LIMIT_COLUMN, limit);
        const int most = store.MaxListColumns();
        EXPECT_EQ(most, limit ? limit - 3 : 1997);
        for (const int columns : {most + 1, limit ? most + 20 : 1999}) {
            fileOf(columns);
            prompts.messages.clear();
            EXPECT_FALSE(store.LoadFromFile(file));
            EXPECT_EQ(prompts.messages,
                      QStringList{QStringLiteral("Die Datei \"%1\" hat %2 Spalten. Eine Empfängerliste kann höchstens %3 Spalten "
                                                 "haben (Status, Email, Last Name und First Name mitgezählt). Die Datei wurde nicht "
                                                 "geladen.")
                                      .arg(file)
                                      .arg(columns)
                                      .arg(most)});
            EXPECT_EQ(store.TableName(), "RL1") << "the open list stays open";
            EXPECT_FALSE(conn.TableExists("temp4711"));
        }
        fileOf(most);
        QStringList statements;
        conn.OnStatement = [&](const QString& sql) { statements << sql; };
        prompts.messages.clear();
        ASSERT_TRUE(store.LoadFromFile(file));
        conn.OnStatement = nullptr;
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
        EXPECT_EQ(store.GetFieldNames().size(), most + 1) << "and _ID";
        EXPECT_EQ(Value("SELECT \"Spalte " + QString::number(most) + "\" FROM temp4711").toString(), "w" + QString::number(most));
        EXPECT_EQ(statements.filter("CREATE TABLE \"temp4711\"").size(), 1);
        EXPECT_TRUE(statements.filter("ALTER TABLE").isEmpty());
        // A column more by hand is refused in German as well.
        prompts.messages.clear();
        EXPECT_FALSE(store.AddColumn("Noch eine"));
        EXPECT_EQ(prompts.messages, QStringList{"Diese Spalte konnte nicht erstellt werden. (Eine Empfängerliste kann höchstens " +
                                                QString::number(most) +
                                                " Spalten haben (Status, Email, Last Name und First Name mitgezählt).)"});
        ASSERT_TRUE(store.OpenStoredList("Kunden"));
    }
}

// A file far wider than a list can be is refused with the same message at once: its count is
// checked before any of its names (each name against all before it took minutes for such a file).
TEST_F(ListFileTest, AFarTooWideFileIsRefusedBeforeItsNamesAreChecked)
{
    MakeList("Kunden", {{"a@x.de"}});
    ASSERT_TRUE(store.OpenStoredList("Kunden"));
    const int columns = 200000;
    QByteArray header = "Status;Email;Last Name;First Name;";
    header.reserve(columns * 14);
    for (int i = 5; i <= columns; ++i)
        header += "Spalte " + QByteArray::number(i) + ';';
    qlytest::writeFileBytes(file, header + "\r\n0;z@x.de;Z;Zoe;\r\n");
    {
        qlytest::HangGuard guard("the refusal of a list file with 200,000 columns", 120);
        EXPECT_FALSE(store.LoadFromFile(file));
    }
    EXPECT_EQ(prompts.messages, QStringList{QStringLiteral("Die Datei \"%1\" hat 200000 Spalten. Eine Empfängerliste kann höchstens "
                                                           "1997 Spalten haben (Status, Email, Last Name und First Name "
                                                           "mitgezählt). Die Datei wurde nicht geladen.")
                                                .arg(file)});
    EXPECT_EQ(store.TableName(), "RL1");
}

// Values with the separator, quotes, line breaks of every kind and outer blanks come back as they
// were; the writer quotes only those values.
TEST_F(ListFileTest, ValuesWithSeparatorsQuotesAndLineBreaksRoundTrip)
{
    MakeList("Kunden", {{"a@x.de", "Semi;colon", "\"Quoted\" \"\"", "0"},
                        {"b@x.de", "two\r\nlines", "lf\nonly and cr\rtoo", "1"},
                        {"c@x.de", "  outer blanks\t", "", "2"},
                        {"d@x.de", "ends with ;", "\"", "0"}});
    store.OpenList("Kunden");
    ASSERT_TRUE(store.AddColumn("Notiz \"x\""));
    conn.Execute("UPDATE RL1 SET \"Notiz \"\"x\"\"\" = 'Zeile 1\r\n\"Zeile\";2\r\n' WHERE Email = 'a@x.de'");
    // A null reads back as an empty text.
    const QList<QVariantList> before = Rows("SELECT Status, Email, \"Last Name\", \"First Name\", ifnull(\"Notiz \"\"x\"\"\", '') FROM RL1 ORDER BY _ID");
    ASSERT_TRUE(store.SaveToFile(file));
    const QByteArray bytes = qlytest::readFileBytes(file);
    EXPECT_TRUE(bytes.startsWith("Status;Email;Last Name;First Name;\"Notiz \"\"x\"\"\";\r\n0;a@x.de;\"Semi;colon\";")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\r\n2;c@x.de;\"  outer blanks\t\";;;\r\n")) << "plain values stay unquoted";

    ASSERT_TRUE(store.LoadFromFile(file));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('|').toStdString();
    EXPECT_EQ(Rows("SELECT Status, Email, \"Last Name\", \"First Name\", \"Notiz \"\"x\"\"\" FROM temp4711 ORDER BY _ID"), before);
}

// Column names that the list file could not carry are refused, in German, wherever a column is made.
TEST_F(ListFileTest, ColumnNamesWithTheSeparatorOrALineBreakAreRefused)
{
    MakeList("Kunden", {{"a@x.de", "A", "B", "0"}});
    store.OpenList("Kunden");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"Tel;Fax", "Der Name darf kein \";\" enthalten."},
                 {"Zeile\nzwei", "Der Name darf keinen Zeilenumbruch enthalten."},
                 {"Zeile\rzwei", "Der Name darf keinen Zeilenumbruch enthalten."}};
    for (const auto& c : cases) {
        prompts.messages.clear();
        EXPECT_FALSE(store.AddColumn(c.name)) << c.name;
        EXPECT_EQ(prompts.messages, QStringList{"Diese Spalte konnte nicht erstellt werden. (" + QString::fromUtf8(c.reason) + ")"});
        EXPECT_FALSE(store.RenameColumn("Email", c.name));
    }
    ASSERT_TRUE(store.AddColumn("Tel"));
    prompts.messages.clear();
    EXPECT_FALSE(store.RenameColumn("Tel", "Tel;Fax"));
    EXPECT_THAT(store.GetFieldNames(), ElementsAre("_ID", "Status", "Email", "Last Name", "First Name", "Tel"));
}

TEST_F(ListFileTest, LinesAreReadLeniently)
{
    store.NewUnsavedList();
    // Lower-case header, blank lines, short lines, an empty and a bad status, LF and CR endings.
    qlytest::writeFileBytes(file, "status;EMAIL;last name;First Name;Ort;\r\n"
                     "1;a@x.de;A;Anna;Bonn;\r\n"
                     "\r\n"
                     "   \n"
                     ";b@x.de;\n"
                     "7;c@x.de;C;;\r"
                     "2;d@x.de\r\n");
    ASSERT_TRUE(store.LoadFromFile(file));
    EXPECT_THAT(store.GetFieldNames(), ElementsAre("_ID", "Status", "Email", "Last Name", "First Name", "Ort"));
    EXPECT_EQ(TempRows(), (QList<QVariantList>{{1LL, 1LL, "a@x.de", "A", "Anna", "Bonn"},
                                               {2LL, 0LL, "b@x.de", "", "", ""},
                                               {3LL, 2LL, "d@x.de", "", "", ""}}));
    EXPECT_EQ(prompts.messages, QStringList{"Ein Eintrag konnte der Dantenbank nicht hinzugefügt werden: \"7'"});
}

// A line with more values than the list has columns makes the file no list: it is refused whole
// before the open list changes.
TEST_F(ListFileTest, ALineWithTooManyValuesRefusesTheFileWhole)
{
    MakeList("Kunden", {{"alt@x.de", "Alt", "Anna"}});
    store.OpenList("Kunden");
    qlytest::writeFileBytes(file, "Status;Email;Last Name;First Name;\r\n"
                     "0;a@x.de;A;;\r\n"
                     "0;b@x.de;Semi;colon;zu viel;\r\n"
                     "0;c@x.de;;;\r\n");
    EXPECT_FALSE(store.LoadFromFile(file));
    EXPECT_EQ(prompts.messages, QStringList{"Die Datei \"" + file + "\" ist beschädigt: Die Zeile 3 hat 5 Werte, die Liste aber "
                                            "nur 4 Spalten. Die Empfängerliste wurde nicht geladen."});
    EXPECT_EQ(store.TableName(), "RL1");
    EXPECT_EQ(Value("SELECT group_concat(Email) FROM RL1").toString(), "alt@x.de");
    EXPECT_EQ(conn.TransactionLevel(), 0);
}

TEST_F(ListFileTest, EncodingsUtf8WithOrWithoutMarkElseWindows1252)
{
    EXPECT_EQ(core::DecodeTextFile("M\xC3\xBCller"), "Müller");
    EXPECT_EQ(core::DecodeTextFile("\xEF\xBB\xBFM\xC3\xBCller"), "Müller");
    EXPECT_EQ(core::DecodeTextFile("M\xFCller \x80 \x93x\x94"), QString::fromUtf8("Müller € “x”"));

    store.NewUnsavedList();
    qlytest::writeFileBytes(file, "Status;Email;Last Name;First Name;\r\n0;m@x.de;M\xFCller;J\xF6rg;\r\n");
    ASSERT_TRUE(store.LoadFromFile(file));
    EXPECT_EQ(Rows("SELECT \"Last Name\", \"First Name\" FROM temp4711"), (QList<QVariantList>{{"Müller", "Jörg"}}));
}

// The line reader gives the lines of the whole decoded text, however the pieces cut the bytes.
TEST(TextFileLineReader, PiecesCutAnywhereGiveTheLinesOfTheWholeText)
{
    const QByteArray inputs[] = {
        "",
        "eine Zeile ohne Ende",
        "a\r\nb\nc\rd\r\n\r\n\n e \r",
        "\xEF\xBB\xBFM\xC3\xBCller;J\xC3\xB6rg;\r\n\xE2\x82\xAC;\xF0\x9F\x98\x80;\r\nende",
        "M\xFCller\r\n\x80;\x93x\x94\r\r\n",
        "\xEF\xBB\xBF" "ascii\r\nlast line broken \xC3",
        "lange Zeile " + QByteArray(40, 'x') + "\r\n" + QByteArray(3, '\r') + "kurz",
    };
    for (const QByteArray& bytes : inputs) {
        // The reference: the decoded whole text split at CR LF, LF and lone CR.
        const QString text = core::DecodeTextFile(bytes);
        QStringList expected;
        for (qsizetype pos = 0; pos < text.size();) {
            qsizetype e = pos;
            while (e < text.size() && text[e] != '\n' && text[e] != '\r')
                ++e;
            expected << text.mid(pos, e - pos);
            if (e + 1 < text.size() && text[e] == '\r' && text[e + 1] == '\n')
                ++e;
            pos = e + 1;
        }
        for (qint64 piece : {1, 2, 3, 5, 8, 64, 1 << 20}) {
            QByteArray copy = bytes;
            QBuffer buffer(&copy);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            core::TextFileLineReader reader(buffer, piece);
            QStringList lines;
            QStringView line;
            while (reader.NextLine(line))
                lines << line.toString();
            EXPECT_EQ(lines, expected) << bytes.toHex().toStdString() << " in pieces of " << piece;
            core::TTextFileKind kind;
            core::DecodeTextFile(bytes, &kind);
            EXPECT_EQ(reader.Utf8(), kind.encoding == core::TextEncoding::Utf8);
            EXPECT_TRUE(reader.ErrorString().isEmpty());
        }
    }
}

TEST_F(ListFileTest, AWindows1252TailAfterManyMegabytesOfAsciiDecidesTheEncoding)
{
    // 50 MB of plain ASCII rows, then 5 MB of rows with Windows-1252 letters: the whole file is
    // not UTF-8, so every row is read as Windows-1252 (and none is lost to a decoding error).
    const QByteArray filler(4000, 'x');
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Status;Email;Last Name;First Name;Notiz;\r\n");
    qint64 rows = 0;
    while (f.size() < 50LL * 1024 * 1024) {
        f.write("0;a" + QByteArray::number(rows++) + "@x.de;Ascii;Anna;" + filler + ";\r\n");
    }
    const qint64 asciiRows = rows;
    while (f.size() < 55LL * 1024 * 1024) {
        f.write("0;m" + QByteArray::number(rows++) + "@x.de;M\xFCller;J\xF6rg \x80;" + filler + ";\r\n");
    }
    f.close();

    store.NewUnsavedList();
    ASSERT_TRUE(store.LoadFromFile(file));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
    EXPECT_EQ(Value("SELECT count(*) FROM temp4711").toLongLong(), rows);
    EXPECT_EQ(Value("SELECT count(*) FROM temp4711 WHERE \"Last Name\" = 'Müller' AND \"First Name\" = 'Jörg €'").toLongLong(),
              rows - asciiRows);
    EXPECT_EQ(Value("SELECT \"First Name\" FROM temp4711 WHERE Email = 'a0@x.de'").toString(), "Anna");
}

} // namespace

// Many rows go in together; every row keeps its place, its values and its message, also where a
// refused row falls inside a group. (A line with more values than columns refuses the whole file
// before any row goes in: ALineWithTooManyValuesRefusesTheFileWhole.)
TEST_F(ListFileTest, ManyRowsKeepTheirOrderValuesAndMessages)
{
    store.NewUnsavedList();
    QByteArray bytes = "Status;Email;Last Name;First Name;Ort;\r\n";
    QList<QVariantList> expected;
    QStringList messages;
    for (int i = 1; i <= 300; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i == 70 || i == 129) { // refused: a status other than 0, 1, 2
            bytes += "5;bad" + n + "@x.de;;;;\r\n";
        } else if (i % 3 == 0) { // short, status empty
            bytes += ";kurz" + n + "@x.de\r\n";
            expected << QVariantList{0LL, "kurz" + QString::number(i) + "@x.de", "", "", ""};
        } else {
            bytes += QByteArray::number(i % 3) + "; p" + n + "@x.de ;Müller-Straße " + n + ";Zoë;Köln 😀;\r\n";
            expected << QVariantList{qlonglong(i % 3), "p" + QString::number(i) + "@x.de",
                                     "Müller-Straße " + QString::number(i), "Zoë", "Köln 😀"};
        }
    }
    qlytest::writeFileBytes(file, bytes);
    ASSERT_TRUE(store.LoadFromFile(file));
    // The refused rows are named once, after the load.
    messages << "Ein Eintrag konnte der Dantenbank nicht hinzugefügt werden: \"5' (2 Einträge insgesamt)";
    EXPECT_EQ(prompts.messages, messages);
    EXPECT_EQ(Rows("SELECT Status, Email, \"Last Name\", \"First Name\", Ort FROM temp4711 ORDER BY _ID"), expected);
    EXPECT_EQ(Value("SELECT count(DISTINCT _ID) FROM temp4711").toLongLong(), 298);
    EXPECT_EQ(Value("SELECT count(*) FROM temp4711 WHERE Email = 'P10@X.DE'").toLongLong(), 1); // NOCASE kept
    EXPECT_EQ(Value("SELECT typeof(Ort) || typeof(Status) FROM temp4711 WHERE _ID = 1").toString(), "textinteger");
    EXPECT_EQ(conn.TransactionLevel(), 0);
}

// When the database refuses a row inside a group, the group goes in row by row: only that row is
// missing and named, the rows around it stay in order.
TEST_F(ListFileTest, ARowTheDatabaseRefusesInsideAGroupIsNamedAlone)
{
    store.NewUnsavedList();
    QByteArray bytes = "Status;Email;Last Name;First Name;\r\n";
    for (int i = 1; i <= 200; ++i)
        bytes += "0;p" + QByteArray::number(i) + "@x.de;;;\r\n";
    qlytest::writeFileBytes(file, bytes);
    bool triggered = false;
    conn.OnStatement = [&](const QString& sql) {
        // Once the list's table exists and its rows start to go in, a trigger refuses one row.
        if (!triggered && sql.startsWith("INSERT INTO \"temp4711\"")) {
            triggered = true;
            conn.Execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.temp4711 WHEN NEW.Email = 'p100@x.de' "
                         "BEGIN SELECT RAISE(ABORT, 'nein'); END");
        }
    };
    ASSERT_TRUE(store.LoadFromFile(file));
    conn.OnStatement = nullptr;
    ASSERT_TRUE(triggered);
    EXPECT_EQ(prompts.messages, QStringList{"Ein Eintrag konnte der Dantenbank nicht hinzugefügt werden: \"0'"});
    EXPECT_EQ(Value("SELECT count(*) FROM temp4711").toLongLong(), 199);
    EXPECT_EQ(Value("SELECT count(*) FROM temp4711 WHERE Email = 'p100@x.de'").toLongLong(), 0);
    QStringList order;
    for (const QVariantList& r : Rows("SELECT Email FROM temp4711 ORDER BY _ID"))
        order << r[0].toString();
    QStringList expected;
    for (int i = 1; i <= 200; ++i)
        if (i != 100)
            expected << QString("p%1@x.de").arg(i);
    EXPECT_EQ(order, expected);
}

// A list saved as UTF-16 without its byte-order mark is refused, naming the encoding; the open
// list stays as it was.
TEST_F(ListFileTest, AListInUtf16WithoutItsMarkIsRefusedNamingTheEncoding)
{
    MakeList("Kunden", {{"alt@x.de", "Alt", "Anna"}});
    store.OpenList("Kunden");
    QByteArray bytes;
    for (QChar c : QStringLiteral("Status;Email;Last Name;First Name;\r\n0;a@x.de;Müller;Jörg;\r\n"))
        bytes += QByteArray(1, char(c.unicode() & 0xFF)) + QByteArray(1, char(c.unicode() >> 8));
    qlytest::writeFileBytes(file, bytes);
    EXPECT_FALSE(store.LoadFromFile(file));
    EXPECT_EQ(prompts.messages,
              QStringList({QStringLiteral("Die Datei \"%1\" ist als Unicode-Text (UTF-16) ohne Byte-Order-Mark gespeichert und kann so "
                                          "nicht gelesen werden. Bitte speichern Sie sie als UTF-8 oder als Unicode mit "
                                          "Byte-Order-Mark. Die Empfängerliste wurde nicht geladen.")
                               .arg(file)}));
    EXPECT_EQ(store.TableName(), "RL1");
}

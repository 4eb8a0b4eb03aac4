// One table of delimited files through the program's three readers of them: the list file
// ("Öffnen" on the recipients page), the import wizard (started from the recipients page) and
// the grid (LoadFromCSV), each file in UTF-8, UTF-8 with byte-order mark and Windows-1252. A
// well-formed file gives the same records in all three; a quote that never closes gives the
// German message naming its line, and no row built from the rest of the file.
#include "StallMeter.h"
#include "RecipientsPageFixture.h"
#include "grid/GridTypes.h"
#include "grid/ZodUvuz.h"
#include "importwizard/ImportWizardForm.h"
#include "importwizard/WizardDialogs.h"
#include "platform/settings/RegIniFile.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include "ModalWatch.h"

using namespace pagetest;

namespace {

QString Unclosed(qint64 line)
{
    return QStringLiteral("Zeile %1: Ein Anführungszeichen wird nicht geschlossen.").arg(line);
}

// Windows-1252 bytes of a text of Latin-1 characters and "€".
QByteArray Windows1252(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        if (c == QChar(0x20AC))
            bytes += '\x80';
        else if (c.unicode() < 0x100)
            bytes += char(c.unicode());
        else {
            ADD_FAILURE() << "no Windows-1252 character: " << int(c.unicode());
        }
    }
    return bytes;
}

// What the user sees of an import: the wizard's messages and whether it ended with "Schließen".
struct TImport {
    QStringList messages;
    bool done = false;
    QString lastPage;
};

// Once the wizard is shown: CSV source, the file, Next to the mapping page (the header row
// skipped), Next to the overview, the run and "Schließen"; where the wizard stops, "Abbrechen".
void DriveImport(const QString& path, TImport* result)
{
    desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard"), [=](TImportWizardForm* wizard) {
        auto* next = wizard->findChild<QPushButton*>("ButtonNext");
        auto* pages = wizard->findChild<QStackedWidget*>();
        auto page = [&] { return pages->currentWidget()->objectName(); };
        next->click();
        wizard->findChild<QLineEdit*>("EditCSVFilename")->setText(path);
        wizard->findChild<QRadioButton*>("RadioButtonCSVAllowDuplicates")->setChecked(true);
        next->click();
        if (page() == "TabSheetCSVAssociations") {
            wizard->findChild<QCheckBox*>("CheckBoxIgnoreFirstRow")->setChecked(true);
            next->click();
        }
        if (page() == "TabSheetOverview")
            next->click();
        result->lastPage = page();
        if (next->text() == QStringLiteral("Schließen")) {
            next->click();
            result->done = true;
        } else {
            wizard->reject();
        }
    });
}

struct TFile {
    const char* name;
    QString text;
    QList<QStringList> rows;  // Email, Last Name, First Name, Notiz of each row
    qint64 unclosedLine;      // 0 for a well-formed file
};

const QString kHeader = QStringLiteral("Status;Email;Last Name;First Name;Notiz;\r\n");

const TFile kFiles[] = {
    {"quoted CR LF, LF and CR, doubled quotes, separators inside quotes, no final line end",
     kHeader + "0;dora@example.de;Groß;Dora;\"Zeile eins\r\nZeile zwei\";\r\n"
               "0;emil@example.de;\"Mehr\nzeilig\";Emil;\"vor\rnach\";\r\n"
               "0;fritz@example.de;Fuß;\"Er sagte \"\"Grüß\ndich\"\"\";\"Straße 1; Köln €\"",
     {{"dora@example.de", "Groß", "Dora", "Zeile eins\r\nZeile zwei"},
      {"emil@example.de", "Mehr\nzeilig", "Emil", "vor\rnach"},
      {"fritz@example.de", "Fuß", "Er sagte \"Grüß\ndich\"", "Straße 1; Köln €"}},
     0},
    {"empty fields, a quote inside an unquoted value",
     kHeader + "0;o.brien@example.ie;O\"Brien;;;\r\n0;lena@example.de;;Lena;Ü;\r\n",
     {{"o.brien@example.ie", "O\"Brien", "", ""}, {"lena@example.de", "", "Lena", "Ü"}},
     0},
    {"a stray quote at the start",
     "\"" + kHeader + "0;a@example.de;A;Anna;;\r\n0;b@example.de;B;Berta;;\r\n", {}, 1},
    {"a stray quote in the middle",
     kHeader + "0;a@example.de;A;Anna;;\r\n0;b@example.de;\"B;Berta;;\r\n0;c@example.de;C;Cäsar;;\r\n",
     {{"a@example.de", "A", "Anna", ""}}, 3},
    {"a stray quote in the last line",
     kHeader + "0;a@example.de;A;Anna;;\r\n0;b@example.de;B;Berta;;\r\n0;c@example.de;C;\"Cäsar",
     {{"a@example.de", "A", "Anna", ""}, {"b@example.de", "B", "Berta", ""}}, 4},
};

class DelimitedFilesTest : public RecipientsPageTest {
protected:
    // The rows of the open list: Email, Last Name, First Name and Notiz, as stored.
    QList<QStringList> ListRows()
    {
        QList<QStringList> rows;
        const QString table = db::QuoteName(Grid()->TableName());
        const bool notiz = Conn().Scalar("SELECT count(*) FROM pragma_table_info(?) WHERE name = 'Notiz'", {Grid()->TableName()}).toInt() > 0;
        const QString sql = "SELECT Email, \"Last Name\", \"First Name\", " + QString(notiz ? "Notiz" : "NULL") + " FROM " + table
                            + " ORDER BY _ID";
        for (const QVariantList& r : Conn().Select(sql)) {
            QStringList row;
            for (const QVariant& v : r)
                row << v.toString();
            rows << row;
        }
        return rows;
    }

    void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // The import through the recipients page into a new list with the column Notiz.
    TImport Import(const QString& path, const QString& mapping)
    {
        form.reset();
        form = Make();
        inputs.push_back(QStringLiteral("Notiz"));
        form->MenuAddColumnClick();
        {
            settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
            s.WriteString(TImportWizardForm::SettingsSection, "CSVAssociations", mapping);
            s.WriteString(TImportWizardForm::SettingsSection, "CSVSeparator", "0");
        }
        QuietWizardDialogs dialogs;
        form->ImportWizardDialogs = &dialogs;
        ShowRecipientsPage();
        TImport result;
        DriveImport(path, &result);
        form->SpeedButtonImportClick();
        result.messages = dialogs.messages;
        form->ImportWizardDialogs = nullptr;
        return result;
    }
};

} // namespace

TEST_F(DelimitedFilesTest, OneTableThroughListFileImportAndGrid)
{
    struct Encoding {
        const char* name;
        QByteArray (*bytes)(const QString&);
    };
    const Encoding encodings[] = {
        {"UTF-8", [](const QString& t) { return t.toUtf8(); }},
        {"UTF-8 with byte-order mark", [](const QString& t) { return "\xEF\xBB\xBF" + t.toUtf8(); }},
        {"Windows-1252", &Windows1252},
    };
    for (const TFile& file : kFiles) {
        for (const Encoding& encoding : encodings) {
            SCOPED_TRACE(std::string(file.name) + ", " + encoding.name);
            const QString path = dir.file("liste.csv");
            WriteFile(path, encoding.bytes(file.text));

            // The list file, through "Öffnen".
            form.reset();
            form = Make();
            ShowRecipientsPage();
            const QString before = Grid()->TableName();
            shown.clear();
            fileAnswer = path;
            form->SpeedButtonLoadrecipients->click();
            if (file.unclosedLine == 0) {
                EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
                EXPECT_EQ(ListRows(), file.rows);
            } else {
                // A damaged file is refused whole: the open list stays as it was.
                EXPECT_EQ(shown, QStringList({"Die Datei \"" + path + "\" ist beschädigt: " + Unclosed(file.unclosedLine)
                                              + " Die Empfängerliste wurde nicht geladen."}));
                EXPECT_EQ(Grid()->TableName(), before) << "a refused file leaves the open list";
                EXPECT_TRUE(ListRows().isEmpty());
            }

            // The import: Email, Last Name, First Name, Notiz from the file's columns 1 to 4.
            const TImport import = Import(path, "4\r\n3\r\n2\r\n1\r\n");
            if (file.unclosedLine == 0) {
                EXPECT_TRUE(import.done) << import.messages.join('\n').toStdString();
                EXPECT_TRUE(import.messages.isEmpty()) << import.messages.join('\n').toStdString();
                EXPECT_EQ(ListRows(), file.rows);
            } else {
                // Named before anything is imported: the preview (the first line) or the count
                // on leaving the mapping page.
                EXPECT_FALSE(import.done);
                EXPECT_EQ(import.messages, QStringList({Unclosed(file.unclosedLine)}));
                EXPECT_EQ(import.lastPage, file.unclosedLine == 1 ? "TabSheetCSVFiles" : "TabSheetCSVAssociations");
                EXPECT_TRUE(ListRows().isEmpty());
            }

            // The grid, from cell (0, 0); a cell no field reaches keeps its text.
            grid::TZedEzeravIvur g;
            g.StoreFixedCells = true;
            g.SetColCount(6);
            g.SetRowCount(6);
            g.SetCells(5, 5, "bleibt");
            try {
                g.LoadFromCSV(path);
                EXPECT_EQ(file.unclosedLine, 0) << "no error";
                EXPECT_EQ(g.RowCount(), file.rows.size() + 1);
                EXPECT_EQ(g.Cells(1, 0), "Email");
                for (int r = 0; r < file.rows.size(); ++r) {
                    QStringList cells;
                    for (int c = 1; c <= 4; ++c)
                        cells << g.Cells(c, r + 1);
                    EXPECT_EQ(cells, file.rows[r]) << "row " << r;
                }
            } catch (const grid::EZodUvuzError& e) {
                EXPECT_EQ(e.message(), Unclosed(file.unclosedLine));
                EXPECT_EQ(g.RowCount(), 6) << "the grid stays as it was";
                EXPECT_EQ(g.Cells(1, 1), "");
                EXPECT_EQ(g.Cells(5, 5), "bleibt");
            }
        }
    }
}

namespace {

using qlytest::StallMeter;

// The process's peak memory since the last ResetPeakMemory, in MB (VmHWM).
qint64 PeakMemoryMB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

bool ResetPeakMemory()
{
    QFile refs("/proc/self/clear_refs");
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace

// A list of 1,000,000 rows (66 MB) with one stray quote, before its first byte or in its middle:
// the wizard names the line before anything is imported, the window runs on meanwhile, and the
// peak memory stays that of the same file without the quote (read up to the overview). Times,
// pauses and memory are printed for the record, not asserted.
TEST_F(DelimitedFilesTest, AMillionRowsWithOneStrayQuote)
{
    enum class Quote { None, Start, Middle };
    // Written piece by piece: the test holds none of it in memory.
    auto writeList = [&](const QString& path, Quote quote) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray out = quote == Quote::Start ? "\"" : "";
        out += "Status;Email;Last Name;First Name;Notiz;\r\n";
        for (int i = 0; i < 1'000'000; ++i) {
            const QByteArray n = QByteArray::number(i).rightJustified(7, '0');
            out += "0;user" + n + "@example.de;" + (quote == Quote::Middle && i == 499'999 ? "\"" : "") + "Nachname " + n
                   + ";Vorname " + n + ";Notiz;\r\n";
            if (out.size() > (1 << 20)) {
                ASSERT_EQ(f.write(out), out.size());
                out.clear();
            }
        }
        ASSERT_EQ(f.write(out), out.size());
    };
    struct Case {
        const char* name;
        Quote quote;
        bool ignoreFirstRow;
        QStringList messages;
        const char* page;  // where the wizard stands then
    };
    const Case cases[] = {
        {"without the quote", Quote::None, true, {}, "TabSheetOverview"},
        {"a quote before the first byte, first row ignored", Quote::Start, true, {Unclosed(1)}, "TabSheetCSVFiles"},
        {"a quote before the first byte, first row read", Quote::Start, false, {Unclosed(1)}, "TabSheetCSVFiles"},
        {"a quote in row 500,000", Quote::Middle, true, {Unclosed(500'001)}, "TabSheetCSVAssociations"},
    };
    qint64 goodPeak = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file("million.csv");
        writeList(path, c.quote);
        form.reset();
        form = Make();
        {
            settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
            s.WriteString(TImportWizardForm::SettingsSection, "CSVAssociations", "1\r\n");
            s.WriteString(TImportWizardForm::SettingsSection, "CSVSeparator", "0");
            s.WriteBool(TImportWizardForm::SettingsSection, "CSVIgnoreFirstRow", c.ignoreFirstRow);
        }
        QuietWizardDialogs dialogs;
        form->ImportWizardDialogs = &dialogs;
        ShowRecipientsPage();
        const bool reset = ResetPeakMemory();
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        qint64 told = -1;
        QString page;
        // Up to the overview (whose count reads the whole file), then "Abbrechen".
        desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard"), [&](TImportWizardForm* wizard) {
            auto* next = wizard->findChild<QPushButton*>("ButtonNext");
            next->click();
            wizard->findChild<QLineEdit*>("EditCSVFilename")->setText(path);
            next->click();
            if (wizard->findChild<QStackedWidget*>()->currentWidget()->objectName() == "TabSheetCSVAssociations")
                next->click();
            told = clock.elapsed();
            page = wizard->findChild<QStackedWidget*>()->currentWidget()->objectName();
            wizard->reject();
        });
        form->SpeedButtonImportClick();
        form->ImportWizardDialogs = nullptr;
        const qint64 peak = PeakMemoryMB();
        EXPECT_EQ(dialogs.messages, c.messages);
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(Conn().Scalar("SELECT count(*) FROM " + db::QuoteName(Grid()->TableName())).toInt(), 0);
        std::printf("%s: %.2f s to the message (or the overview), longest pause of the window %lld ms, peak memory %lld MB\n",
                    c.name, double(told) / 1000.0, static_cast<long long>(stalls.Longest()), static_cast<long long>(peak));
        RecordProperty(std::string(c.name) + " ms", int(told));
        RecordProperty(std::string(c.name) + " longest pause ms", int(stalls.Longest()));
        RecordProperty(std::string(c.name) + " peak MB", int(peak));
        if (!reset || peak < 0)
            continue;  // no peak to compare on this system
        if (c.messages.isEmpty())
            goodPeak = peak;
        else if (goodPeak > 0) {
            EXPECT_LE(peak, goodPeak + 32) << "the quoted rest of the file is not held";
        }
    }
}

// A UTF-8 list with one line another program appended in Windows-1252 (as `printf 'B\xe4cker'
// >> liste.csv` does), also as its last line without a line end ending in "ß"; a UTF-8 list whose
// last character is cut, and a UTF-16 list with an odd last byte, through "Öffnen" and the
// import: the appended lines read as written and named, the cut files refused whole in German
// (the open list and the target as they were).
TEST_F(DelimitedFilesTest, LinesInAnotherEncodingReadRightACutLastCharacterIsRefused)
{
    QByteArray rows;
    QList<QStringList> expected;
    for (int i = 1; i <= 2000; ++i) {
        rows += QStringLiteral("0;p%1@example.de;Müller%1;Jörg;Köln;\r\n").arg(i).toUtf8();
        expected << QStringList{QStringLiteral("p%1@example.de").arg(i), QStringLiteral("Müller%1").arg(i),
                                QString::fromUtf8("Jörg"), QString::fromUtf8("Köln")};
    }
    const QByteArray header = kHeader.toUtf8();
    const QString path = dir.file("liste.csv");
    const QString foreign = QStringLiteral("Die Zeile 2002 der Datei \"%1\" ist nicht in UTF-8 geschrieben wie der Rest der "
                                           "Datei; sie wurde als Windows-1252 gelesen.")
                                .arg(path);
    const QString cut = QStringLiteral("Die Datei \"%1\" ist beschädigt: Sie endet mitten in einem Zeichen (Zeile 2002).").arg(path);
    QByteArray utf16("\xFF\xFE");
    for (QChar c : QString::fromUtf8(header + rows))
        utf16 += char(c.unicode() & 0xFF), utf16 += char(c.unicode() >> 8);
    const struct {
        const char* name;
        QByteArray bytes;
        QList<QStringList> rows;   // empty: refused
        QString message;
    } files[] = {
        {"a Windows-1252 line appended", header + rows + "0;neu@x.de;B\xe4" "cker;J\xfcrgen;M\xfcnchen;\r\n",
         expected + QList<QStringList>{{"neu@x.de", QString::fromUtf8("Bäcker"), QString::fromUtf8("Jürgen"), QString::fromUtf8("München")}},
         foreign},
        {"a Windows-1252 last line ending in \"Weiß\" without a line end", header + rows + "0;w@x.de;Hans;Anna;Wei\xdf",
         expected + QList<QStringList>{{"w@x.de", "Hans", "Anna", QString::fromUtf8("Weiß")}}, foreign},
        {"UTF-8 cut inside its last character", header + rows + "0;c@x.de;M\xC3\xBCller;J\xC3", {}, cut},
        {"UTF-16 with an odd last byte", utf16 + "\x41", {}, cut},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        WriteFile(path, file.bytes);

        form.reset();
        form = Make();
        ShowRecipientsPage();
        shown.clear();
        fileAnswer = path;
        form->SpeedButtonLoadrecipients->click();
        EXPECT_EQ(shown, QStringList{file.rows.isEmpty() ? file.message + " Die Empfängerliste wurde nicht geladen." : file.message});
        const QList<QStringList> listed = ListRows();
        EXPECT_EQ(listed.size(), file.rows.size());
        EXPECT_EQ(listed, file.rows);

        const TImport import = Import(path, "4\r\n3\r\n2\r\n1\r\n");
        EXPECT_EQ(import.done, !file.rows.isEmpty());
        EXPECT_EQ(import.messages, QStringList{file.message});
        if (file.rows.isEmpty()) {
            EXPECT_EQ(import.lastPage, "TabSheetCSVFiles");
        }
        const QList<QStringList> imported = ListRows();
        EXPECT_EQ(imported.size(), file.rows.size());
        EXPECT_EQ(imported, file.rows);
    }
}

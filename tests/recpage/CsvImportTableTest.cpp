// CSV files as spreadsheet and address programs write them, imported through the recipients page
// and the wizard into a new list: every value arrives in the list table exactly as the file holds
// it, line breaks inside quoted values included, whatever the file's encoding.
#include "RecipientsPageFixture.h"
#include "importwizard/AssociationBox.h"
#include "importwizard/ImportWizardForm.h"
#include "importwizard/WizardDialogs.h"
#include "platform/settings/RegIniFile.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringEncoder>
#include <QTimer>
#include "ModalWatch.h"

using namespace pagetest;

namespace {

template <typename T>
T* Child(QWidget* w, const char* name)
{
    T* found = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Once the wizard is shown: CSV source, the file, the header row skipped; the preview's values
// (preview row 1) are kept, then the run and "Schließen".
void DriveImport(const QString& path, QStringList* preview, bool* done, bool noDuplicates = false)
{
    desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard"), [=](TImportWizardForm* wizard) {
        QPushButton* next = Child<QPushButton>(wizard, "ButtonNext");
        next->click();
        Child<QLineEdit>(wizard, "EditCSVFilename")->setText(path);
        Child<QRadioButton>(wizard, noDuplicates ? "RadioButtonCSVNoDuplicates" : "RadioButtonCSVAllowDuplicates")->setChecked(true);
        next->click();
        Child<QCheckBox>(wizard, "CheckBoxIgnoreFirstRow")->setChecked(true);
        const auto& rows = wizard->AssociationBox()->Rows();
        if (!rows.isEmpty()) {
            for (int i = 0; i < rows[0]->fComboBox->count(); ++i)
                preview->append(rows[0]->fComboBox->itemText(i));
        }
        next->click();
        next->click();
        if (next->text() == QStringLiteral("Schließen")) {
            next->click();
            *done = true;
        } else {
            wizard->reject();
        }
    });
}

QByteArray Utf16(const QString& text, bool littleEndian)
{
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        bytes += littleEndian ? lo : hi;
        bytes += littleEndian ? hi : lo;
    }
    return bytes;
}

} // namespace

TEST_F(RecipientsPageTest, CsvValuesArriveExactlyInTheListTable)
{
    // Multi-line cells as a spreadsheet writes them (CR LF, LF and a lone CR inside quotes),
    // doubled quotes across a line break, a separator inside quotes, a last record without line
    // end. (A quote left open: DelimitedFilesTest.)
    const QString sheet = QStringLiteral(
        "Email;Nachname;Vorname;Notiz\r\n"
        "dora@example.de;Groß;Dora;\"Zeile eins\r\nZeile zwei\"\r\n"
        "emil@example.de;\"Mehr\nzeilig\";Emil;\"vor\rnach\"\r\n"
        "fritz@example.de;Fuß;\"Er sagte \"\"Grüß\ndich\"\"\";\"Straße 1; Köln €\"");
    const QList<QStringList> sheetRows = {
        {"dora@example.de", "Groß", "Dora", "Zeile eins\r\nZeile zwei"},
        {"emil@example.de", "Mehr\nzeilig", "Emil", "vor\rnach"},
        {"fritz@example.de", "Fuß", "Er sagte \"Grüß\ndich\"", "Straße 1; Köln €"},
    };
    QStringEncoder latin1(QStringEncoder::Latin1);
    QByteArray windows1252 = latin1(sheet);
    windows1252.replace("K\xF6ln ?", "K\xF6ln \x80");  // "€" is no Latin-1 character: its Windows-1252 byte
    struct Case {
        const char* name;
        QByteArray bytes;
        QList<QStringList> rows;
    };
    const Case cases[] = {
        {"UTF-8", sheet.toUtf8(), sheetRows},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + sheet.toUtf8(), sheetRows},
        {"Windows-1252", windows1252, sheetRows},
        {"UTF-16 LE", Utf16(sheet, true), sheetRows},
        {"UTF-16 BE", Utf16(sheet, false), sheetRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        form = Make();
        inputs.push_back(QStringLiteral("Notiz"));
        form->MenuAddColumnClick();
        const QString path = dir.file("adressen.csv");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        {
            settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
            s.WriteString(TImportWizardForm::SettingsSection, "CSVAssociations", "3\r\n2\r\n1\r\n0\r\n");
            s.WriteString(TImportWizardForm::SettingsSection, "CSVSeparator", "0");
        }
        QuietWizardDialogs dialogs;
        form->ImportWizardDialogs = &dialogs;
        ShowRecipientsPage();
        QStringList preview;
        bool done = false;
        DriveImport(path, &preview, &done);
        form->SpeedButtonImportClick();
        ASSERT_TRUE(done) << dialogs.messages.join('\n').toStdString();
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
        // The preview shows the first record after the header as one row of four values.
        EXPECT_EQ(preview, c.rows.first());

        const QList<QVariantList> stored = Conn().Select(
            "SELECT CAST(\"Email\" AS BLOB), CAST(\"Last Name\" AS BLOB), CAST(\"First Name\" AS BLOB), "
            "CAST(\"Notiz\" AS BLOB) FROM " + db::QuoteName(Grid()->TableName()) + " ORDER BY \"_ID\"");
        ASSERT_EQ(stored.size(), c.rows.size());
        for (int r = 0; r < stored.size(); ++r) {
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(stored[r][col].toByteArray(), c.rows[r][col].toUtf8()) << "row " << r << ", column " << col;
        }
    }
}

// "Keine Duplikate": an address is the same whatever the case of its letters and the form of its
// umlauts (composed or a letter and its mark), letters beyond the first plane included; every
// value of a row kept arrives as the file holds it (a lone surrogate of a UTF-16 file as the
// replacement character).
TEST_F(RecipientsPageTest, CsvWithoutDuplicatesKeepsTheFirstOfEachAddressExactly)
{
    const QString deseret = QString::fromUcs4(U"\U00010400"), deseretSmall = QString::fromUcs4(U"\U00010428");
    const QString lone = QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b");
    QString text = QStringLiteral("Email;Nachname\r\n"
                                        "müller@x.de;Müller\r\n"
                                        "MÜLLER@X.DE;groß\r\n"
                                        "mu\u0308ller@x.de;zerlegt\r\n") +
                         deseret + QStringLiteral("@x.de;") + deseret + QStringLiteral("\r\n") + deseretSmall +
                         QStringLiteral("@X.DE;klein\r\n"
                                        "\u00E9mile@x.de;\U0001F600 \u00E9\r\n"
                                        "E\u0301MILE@x.de;zerlegt gro\u00DF\r\n"
                                        "ascii@x.de;Ascii\r\n"
                                        "ASCII@x.de;gross\r\n"
                                        ";ohne Adresse\r\n"
                                        ";ohne Adresse\r\n"
                                        "lone@x.de;") +
                         lone + QStringLiteral("\r\n");
    text.replace(QStringLiteral("\r\n"), QStringLiteral(";v\r\n")); // a value for "First Name"
    const QList<QStringList> kept = {
        {"müller@x.de", "Müller"},
        {deseret + "@x.de", deseret},
        {"\u00E9mile@x.de", "\U0001F600 \u00E9"},
        {"ascii@x.de", "Ascii"},
        {"", "ohne Adresse"},
        {"", "ohne Adresse"},
        {"lone@x.de", "a\uFFFDb"},
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QList<Case> cases = {{"UTF-16 LE", Utf16(text, true)}};
    // (The UTF-8 file cannot hold a lone surrogate: its row is left out there.)
    QString utf8Text = text;
    utf8Text.replace(QStringLiteral("lone@x.de;") + lone + QStringLiteral(";v\r\n"), QString());
    cases.append({"UTF-8", utf8Text.toUtf8()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        form = Make();
        const QString path = dir.file("adressen.csv");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        {
            settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
            s.WriteString(TImportWizardForm::SettingsSection, "CSVAssociations", "2\r\n1\r\n0\r\n");
            s.WriteString(TImportWizardForm::SettingsSection, "CSVSeparator", "0");
        }
        QuietWizardDialogs dialogs;
        form->ImportWizardDialogs = &dialogs;
        ShowRecipientsPage();
        QStringList preview;
        bool done = false;
        DriveImport(path, &preview, &done, true);
        form->SpeedButtonImportClick();
        ASSERT_TRUE(done) << dialogs.messages.join('\n').toStdString();
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
        const QList<QVariantList> stored = Conn().Select("SELECT CAST(\"Email\" AS BLOB), CAST(\"Last Name\" AS BLOB) FROM " +
                                                         db::QuoteName(Grid()->TableName()) + " ORDER BY \"_ID\"");
        const qsizetype expected = c.bytes.startsWith("\xFF\xFE") ? kept.size() : kept.size() - 1;
        ASSERT_EQ(stored.size(), expected);
        for (int r = 0; r < stored.size(); ++r) {
            for (int col = 0; col < 2; ++col)
                EXPECT_EQ(stored[r][col].toByteArray(), kept[r][col].toUtf8()) << "row " << r << ", column " << col;
        }
        // A second import of the same file into the list adds nothing: the stored keys find them all.
        done = false;
        DriveImport(path, &preview, &done, true);
        form->SpeedButtonImportClick();
        ASSERT_TRUE(done);
        EXPECT_EQ(Conn().Scalar("SELECT COUNT(*) FROM " + db::QuoteName(Grid()->TableName())).toLongLong(),
                  expected + 2); // (the rows without an address are no duplicates)
    }
}

// A source file the wizard reads again at a later step (the CSV file at "Fertigstellen", the
// Access file at "Fertigstellen", the workbook when its sheet is chosen) may be removed, or a
// named pipe, a folder or a socket may take its place, after its page was left. The later step
// then gives the reason the file page gives for the same file ("Weiter"), nothing waits on the
// pipe, nothing is imported, and the same button imports once the file is back.
#include "WizardTestSupport.h"
#include "WorkbookMaker.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace wiztest;

namespace {

const QByteArray kPeople = "Name;Email;Vorname\r\n"
                           "Meier;meier@x.de;Hans\r\n"
                           "Schulz;schulz@x.de;Eva\r\n";

// What may stand at the file's name: each puts it in place of a file that is there.
struct Change {
    const char* what;
    std::function<void(const QString&)> make;
};

int g_socket = -1;

const Change kChanges[] = {
    {"removed", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
    {"a named pipe",
     [](const QString& path) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
     }},
    {"a folder",
     [](const QString& path) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_TRUE(QDir().mkdir(path));
     }},
    {"a socket",
     [](const QString& path) {
         ASSERT_TRUE(QFile::remove(path));
         g_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const QByteArray name = QFile::encodeName(path);
         ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
         std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
         ASSERT_EQ(::bind(g_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
     }},
};

// Puts the file back as it was (whatever took its place removed first).
void Restore(const QString& path, const QString& original)
{
    QDir().rmdir(path);
    QFile::remove(path);
    if (g_socket >= 0) {
        ::close(g_socket);
        g_socket = -1;
    }
    ASSERT_TRUE(QFile::copy(original, path));
}

// One source: how the file page is reached, and how far a good file is taken before the change.
struct Source {
    const char* name;
    int row;                  // on the source page
    const char* fileEdit;     // the file page's name box
    const char* laterPage;    // the page whose button reads the file again
    bool imports;             // that button is "Fertigstellen"
};

class SourceChangedTest : public WizardTest {
protected:
    void Click(QPushButton* button)
    {
        QApplication::processEvents();
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    // A new wizard on the file page of the source, with the name typed in.
    void ToFilePage(const Source& s, const QString& path)
    {
        Make();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        Find<QListWidget>("ListBoxSourceType")->setCurrentRow(s.row);
        Click(Next());
        auto* edit = Find<QLineEdit>(s.fileEdit);
        ASSERT_TRUE(edit->isVisible());
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, path);
    }
    // From the file page to the page that reads the file again.
    void ToLaterPage(const Source& s)
    {
        Click(Next());
        if (QString(s.name) == "Access") {
            ASSERT_EQ(Page(), "TabSheetDBType");
            auto* tables = Find<QComboBox>("ComboBoxTables");
            tables->setCurrentIndex(tables->findText("Shippers"));
            Click(Next());
            form->AssociationBox()->SetSelectedItems({"1", "-1", "-1"});
            Click(Next());
        } else if (QString(s.name) == "Excel") {
            ASSERT_EQ(Page(), "TabSheetXLSSheetSelect");
            Find<QListWidget>("ListBoxXLSSheets")->setCurrentRow(0);
        } else if (QString(s.name) == "CSV") {
            ASSERT_EQ(Page(), "TabSheetCSVAssociations");
            Click(Next());
        }
        ASSERT_EQ(Page(), s.laterPage);
    }
};

} // namespace

TEST_F(SourceChangedTest, AFileChangedAfterItsPageIsToldAtTheNextReadAsItsPageTellsIt)
{
    const QString csv = dir.file("quelle.csv");
    WriteFile("quelle.csv", kPeople);
    const QString xls = dir.file("quelle.xls");
    MakeWorkbook(xls, {SheetSpec{"Kunden", {Cell(0, 0, "Email"), Cell(1, 0, "a@x.de"), Cell(2, 0, "b@x.de")}}});
    const QString nwind = qlytest::externalFixture("access/nwind.mdb");

    QList<std::pair<Source, QString>> sources = {
        {{"CSV", 0, "EditCSVFilename", "TabSheetOverview", true}, csv},
        {{"Excel", 2, "EditXLSFileName", "TabSheetXLSSheetSelect", false}, xls},
    };
    if (!nwind.isEmpty()) {
        QFile::copy(nwind, dir.file("quelle.mdb"));
        sources.append({{"Access", 3, "EditXLSFileName", "TabSheetOverview", true}, dir.file("quelle.mdb")});
    } else {
        std::printf("Access rows left out: %s\n", qlytest::missingFixtureMessage("access/nwind.mdb").c_str());
    }

    for (const auto& [s, path] : sources) {
        const QString original = dir.file(QStringLiteral("original-") + s.name);
        ASSERT_TRUE(QFile::copy(path, original));
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(s.name) + ", " + change.what);
            const qlytest::HangGuard guard(std::string(s.name) + " with " + change.what);

            // What the file page says of the changed file.
            change.make(path);
            ToFilePage(s, path);
            dialogs.messages.clear();
            Click(Next());
            ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join('\n').toStdString();
            const QString pageSays = dialogs.messages[0];
            EXPECT_EQ(pageSays == QStringLiteral("Der angegebene Dateiname existiert nicht."),
                      QString(change.what) == "removed") << pageSays.toStdString();
            Restore(path, original);

            // The same change after the page was left with the good file.
            ToFilePage(s, path);
            ToLaterPage(s);
            change.make(path);
            dialogs.messages.clear();
            owner.rows.clear();
            Click(Next());
            EXPECT_EQ(dialogs.messages, QStringList({pageSays}));
            EXPECT_TRUE(owner.rows.isEmpty());
            EXPECT_EQ(Page(), s.laterPage) << "the page stays";
            EXPECT_TRUE(Next()->isEnabled());

            // The file back: the same button goes on.
            Restore(path, original);
            dialogs.messages.clear();
            Click(Next());
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
            if (s.imports) {
                EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
                EXPECT_FALSE(owner.rows.isEmpty());
            } else {
                EXPECT_EQ(Page(), "TabSheetCSVAssociations");
            }
            form.reset();
        }
    }
}

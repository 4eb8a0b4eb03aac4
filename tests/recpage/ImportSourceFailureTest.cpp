// A foreign source that fails in the middle of an import through the recipients page (an ODBC
// driver's error at the third record): the source is read whole before a row goes out, so the
// list gets none of its rows, and the one message names the source's cause. (The same source
// without the fault: ForeignSourceFaults in the wizard's tests.)
#include "RecipientsPageFixture.h"
#include "../importwizard/OdbcTestSupport.h"
#include "importwizard/ImportWizardForm.h"
#include "platform/app/KnownError.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include "ModalWatch.h"

using namespace pagetest;

namespace {

class SourceDialogs : public QuietWizardDialogs {
public:
    QString connection;
    QString PromptDataSource(QWidget*, const QString&) override { return connection; }
};

} // namespace

TEST_F(RecipientsPageTest, ASourceFailingInTheMiddleOfTheReadImportsNothingAndIsToldOnce)
{
    odbctest::OdbcSource source;
    {
        db::Connection other;
        other.Open(source.database);
        other.Execute("CREATE TABLE Liste (EMail TEXT, n INTEGER)");
        other.Execute("INSERT INTO Liste VALUES ('a@x.de', 1), ('b@x.de', 2), ('c@x.de', -9223372036854775808), ('d@x.de', 4)");
        other.Execute("CREATE VIEW Fehlerhaft AS SELECT EMail, abs(n) AS n FROM Liste");
    }
    SourceDialogs dialogs;
    dialogs.connection = source.driverConnection + ";StepAPI=1";
    form->ImportWizardDialogs = &dialogs;
    ShowRecipientsPage();
    const auto runImport = [&] {
        QString raised;
        desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard"), [&](TImportWizardForm* wizard) {
            auto* next = wizard->findChild<QPushButton*>("ButtonNext");
            auto* sources = wizard->findChild<QListWidget*>("ListBoxSourceType");
            sources->setCurrentItem(sources->findItems("Datenbankverbindung / Microsoft Access Datei", Qt::MatchExactly).value(0));
            next->click();
            wizard->findChild<QComboBox*>("ComboBoxTables")->setEditText("Fehlerhaft");
            next->click();   // the mapping (EMail found by its name)
            next->click();   // the overview
            try {
                wizard->ButtonNextClick();   // "Fertigstellen", as the window's boundary meets it
            } catch (...) {
                raised = platform::KnownErrorText(std::current_exception());
                if (raised.isEmpty())
                    raised = "REPORTER";
            }
            wizard->reject();
        });
        form->SpeedButtonImportClick();
        return raised;
    };
    qlytest::HangGuard guard("the import of a failing source");
    EXPECT_EQ(runImport(), QString()) << "the wizard tells the source's failure itself";
    ASSERT_EQ(dialogs.messages.size(), 1) << dialogs.messages.join('\n').toStdString();
    EXPECT_TRUE(dialogs.messages[0].startsWith("Die Datenbank hat einen Fehler gemeldet.")) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(dialogs.messages[0].endsWith("Es wurde nichts importiert.")) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    EXPECT_EQ(Emails(), QStringList()) << "rows of a source that failed went into the list";
    std::printf("[import, source fails] -> %s\n", qPrintable(dialogs.messages.value(0).section('\n', 0, 0)));
}

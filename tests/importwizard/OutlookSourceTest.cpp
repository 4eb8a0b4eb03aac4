// The Outlook source: the six steps, the folder dialog, the property lists, the run and its
// summary, over a scripted data file; then the same paths over real files.
#include "../outlook/OutlookFiles.h"
#include "FakeOutlook.h"
#include "WizardTestSupport.h"
#include "importwizard/OutlookFolderDialog.h"
#include "ModalWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <QFileInfo>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using namespace wiztest;

namespace {

const QString kFound = QStringLiteral("  Einträge gefunden.");
const QString kNoValid = QStringLiteral(
    "In diesem Verzeichnis wurden keine gültigen Einträge gefunden. Bitte wählen Sie ein anderes Verzeichnis.");
const QString kFailedSentence = QStringLiteral(
    " Objekte konnten nicht importiert werden in Quillory.\r Leider gibt Outlook keine weiteren Informationen zu "
    "diesen Objekten zurück.\r");
const QString kBlankSentence = QStringLiteral(" Objekt(e) hatte(n) weder Namen noch Adresse.");

std::optional<quint32> FolderNamed(const outlook::TFolderNode& node, const QString& name)
{
    if (node.name == name)
        return node.id;
    for (const outlook::TFolderNode& child : node.children) {
        if (auto id = FolderNamed(child, name))
            return id;
    }
    return std::nullopt;
}

class OutlookTest : public WizardTest {
protected:
    FakeStore store;
    QString savedName;
    QStringList openedFiles;

    void SetUp() override
    {
        savedName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("Quillory"));
        // Earlier tests' settings stay out.
        Settings().EraseSection(TImportWizardForm::SettingsSection);
        dialogs.openFileAnswer = QStringLiteral("/daten/outlook.pst");
    }
    void TearDown() override
    {
        form.reset();
        Settings().EraseSection(TImportWizardForm::SettingsSection);
        QCoreApplication::setApplicationName(savedName);
    }

    // A wizard over the scripted file (real = true: over libpff).
    void MakeOutlook(const QStringList& descriptions = {"Email", "Last Name", "First Name"}, bool real = false)
    {
        Make(descriptions);
        form->SetImportTypes(TImportTypes::All());
        if (!real)
            form->SetOutlookOpener([this](const QString& name) -> std::unique_ptr<outlook::IDataFile> {
                openedFiles.append(name);
                if (name.endsWith(".txt"))
                    throw outlook::EOutlookError("not a data file");
                ++store.opened;
                return std::make_unique<FakeFile>(store);
            });
    }
    void PickFolder(const QString& name)
    {
        dialogs.pickFolder = [name](const outlook::TFolderNode& root) { return FolderNamed(root, name); };
    }
    // Source page -> Outlook page (the six steps run).
    void GoToOutlookPage()
    {
        form->show();
        Find<QListWidget>("ListBoxSourceType")->setCurrentRow(1);
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetConnectToOutlook");
    }
    TProgressLabel* Line(const char* name) const { return Find<TProgressLabel>(name); }
    QString Status(const char* name) const
    {
        QLabel* status = Line(name)->StatusLabel();
        return status ? status->text() : QStringLiteral("<none>");
    }
    QStringList Statuses() const
    {
        QStringList s;
        for (const char* n : {"PLCreate", "PLConnecting", "PLCheckVersion", "PLLogon", "PLSelectFolder", "PLSearchContacts"})
            s.append(Status(n));
        return s;
    }
    QString Description(int n) const
    {
        return Find<QLabel>(n == 1 ? "LabelOutlookDescription1" : "LabelOutlookDescription2")->text();
    }
    QComboBox* Selector() const { return Find<QComboBox>("ComboBoxDefaultAll"); }
    // Maps the rows (in target order) to the property names given; "" maps nothing.
    void MapRows(const QStringList& names)
    {
        const auto& rows = form->AssociationBox()->Rows();
        for (int t = 0; t < names.size(); ++t) {
            TAssociationRow* row = rows[rows.size() - 1 - t];
            row->SetItemIndex(row->fComboBox->findText(names[t]));
        }
    }
    // Outlook page -> mapping -> overview -> run.
    void Run(const QStringList& names)
    {
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetCSVAssociations");
        MapRows(names);
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetOverview");
        Next()->click();
    }
};

} // namespace

TEST_F(OutlookTest, SixStepsOverAContactsFolder)
{
    PickFolder("Kontakte");
    store.Add("Kontakte", {Contact("a@x.de"), Contact("b@x.de")});
    store.Add("Kalender", {Other()});
    MakeOutlook();
    GoToOutlookPage();
    EXPECT_EQ(dialogs.lastFilter, "Outlook-Datendateien (*.pst *.ost)|*.pst;*.ost");
    EXPECT_EQ(openedFiles, QStringList({"/daten/outlook.pst"}));
    EXPECT_EQ(Statuses(), QStringList({"Erledigt.", "Erledigt.", "Erledigt.", "Erledigt.", "Erledigt.", "2" + kFound}));
    // The dialog saw the store with its folders and their counts.
    ASSERT_EQ(dialogs.folderTrees.size(), 1);
    EXPECT_EQ(dialogs.folderTrees[0].name, "Persönliche Ordner");
    EXPECT_EQ(dialogs.folderTrees[0].children.size(), 2);
    EXPECT_EQ(dialogs.folderTrees[0].children[0].itemCount, 2);
    EXPECT_EQ(Description(1), "Import aus Microsoft Outlook wurde erfolgreich vorbereitet.");
    EXPECT_EQ(Description(2), "Bitte drücken Sie \"Weiter\" um fortzufahren.");
    EXPECT_TRUE(Next()->isVisible());
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_FALSE(Button("ButtonRetry")->isVisible());
    EXPECT_EQ(dialogs.waitDepth, 0);
}

TEST_F(OutlookTest, FailingStepsStopThePreparationWithNextDisabled)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QStringList statuses;
        int folderDialogs;
    };
    const QString f = "Fehlgeschlagen.", d = "Erledigt.", none = "<none>";
    const QList<Case> cases = {
        {"file dialog cancelled", [this] { dialogs.openFileAnswer.clear(); }, {f, none, none, none, none, none}, 0},
        {"not a data file", [this] { dialogs.openFileAnswer = "/daten/liste.txt"; }, {f, none, none, none, none, none}, 0},
        {"no message store", [this] { store.failStore = true; }, {d, f, none, none, none, none}, 0},
        {"unknown layout", [this] { store.type = outlook::TFileType::Other; }, {d, d, f, none, none, none}, 0},
        {"folders unreadable", [this] { store.failTree = true; }, {d, d, d, f, none, none}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store = FakeStore();
        store.Add("Kontakte", {Contact("a@x.de")});
        dialogs = ScriptedDialogs();
        dialogs.openFileAnswer = "/daten/outlook.pst";
        PickFolder("Kontakte");
        c.arrange();
        MakeOutlook();
        GoToOutlookPage();
        QStringList statuses = Statuses();
        for (QString& s : statuses)
            s.replace("...", "");
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_FALSE(Next()->isEnabled());
        EXPECT_EQ(dialogs.folderTrees.size(), c.folderDialogs);
        EXPECT_EQ(dialogs.waitDepth, 0);
        // Back leads to the source page and Next works again.
        Back()->click();
        EXPECT_EQ(Page(), "TabSheetSelectSource");
        EXPECT_TRUE(Next()->isEnabled());
    }
}

TEST_F(OutlookTest, UnreadableLayoutFailsItsLineButGoesOn)
{
    store.failType = true;
    store.Add("Kontakte", {Contact("a@x.de")});
    PickFolder("Kontakte");
    MakeOutlook();
    GoToOutlookPage();
    EXPECT_EQ(Status("PLCheckVersion"), "Fehlgeschlagen.");
    EXPECT_EQ(Status("PLSearchContacts"), "1" + kFound);
    EXPECT_TRUE(Next()->isEnabled());
}

TEST_F(OutlookTest, CancelledFolderDialogOffersRetryAndRetryStartsOver)
{
    store.Add("Kontakte", {Contact("a@x.de")});
    store.Add("Posteingang", {});
    PickFolder("Posteingang");
    MakeOutlook();
    GoToOutlookPage();
    // An empty folder: the count fails its line and another folder is asked for.
    EXPECT_EQ(Status("PLSearchContacts"), "0" + kFound);
    EXPECT_EQ(Line("PLSearchContacts")->StatusLabel()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(Description(1), "Keine Einträge gefunden in diesem Verzeichnis.");
    EXPECT_EQ(Description(2), "Bitte wählen Sie ein anderes Verzeichnis.");
    EXPECT_TRUE(Button("ButtonRetry")->isVisible());
    EXPECT_FALSE(Next()->isVisible());

    // Retry opens the file anew; the folder dialog is cancelled this time.
    dialogs.pickFolder = nullptr;
    Button("ButtonRetry")->click();
    EXPECT_EQ(store.opened, 2);
    EXPECT_EQ(Status("PLSelectFolder"), "Fehlgeschlagen.");
    EXPECT_EQ(Status("PLSearchContacts"), "Fehlgeschlagen.");
    EXPECT_TRUE(Button("ButtonRetry")->isVisible());
    EXPECT_FALSE(Next()->isVisible());
    EXPECT_FALSE(Next()->isEnabled());

    PickFolder("Kontakte");
    Button("ButtonRetry")->click();
    EXPECT_EQ(Status("PLSearchContacts"), "1" + kFound);
    EXPECT_FALSE(Button("ButtonRetry")->isVisible());
    EXPECT_TRUE(Next()->isVisible());
    EXPECT_TRUE(Next()->isEnabled());

    // Back from a page with Retry shows Next again.
    dialogs.pickFolder = nullptr;
    Button("ButtonRetry")->click();
    Back()->click();
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    EXPECT_TRUE(Next()->isVisible());
    EXPECT_FALSE(Button("ButtonRetry")->isVisible());
}

TEST_F(OutlookTest, MappingLooksPastUnusableItemsAndSwitchesLists)
{
    FakeItemData broken = Contact("x@x.de");
    broken.unreadable = true;
    store.Add("Kontakte", {Other(), broken, Contact("a@x.de", "Meier", "Anna")});
    PickFolder("Kontakte");
    MakeOutlook();
    GoToOutlookPage();
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_TRUE(Selector()->isVisible());
    EXPECT_FALSE(Find<QCheckBox>("CheckBoxIgnoreFirstRow")->isVisible());
    EXPECT_FALSE(Find<QWidget>("UpDown1")->isVisible());
    EXPECT_EQ(Selector()->currentText(), "Standardwerte");
    EXPECT_EQ(PreviewValues(), QStringList({"CompanyName", "Department", "Email1Address", "FirstName", "LastName", "Title"}));
    // The automatic mapping finds the address.
    EXPECT_EQ(Mapping(), QStringList({"-1", "-1", "2"}));
    MapRows({"Email1Address", "LastName", "CompanyName"});

    Selector()->setCurrentIndex(1);
    const QStringList all = PreviewValues();
    ASSERT_EQ(all.size(), 121);
    EXPECT_EQ(all[102], "Profession");
    EXPECT_EQ(all[103], "Profession");
    EXPECT_EQ(all[30], "Email1Address");
    EXPECT_EQ(Mapping(), QStringList({QString::number(all.indexOf("CompanyName")), QString::number(all.indexOf("LastName")), "30"}));

    // Back to the standard list: a name it lacks maps to nothing.
    MapRows({"Email1Address", "Spouse", "FirstName"});
    Selector()->setCurrentIndex(0);
    EXPECT_EQ(Mapping(), QStringList({"3", "-1", "2"}));
}

TEST_F(OutlookTest, FolderWithoutContactsOrMailsReturnsToTheSourcePage)
{
    FakeItemData broken = Contact("x@x.de");
    broken.unreadable = true;
    store.Add("Kalender", {Other(), Other(), broken});
    PickFolder("Kalender");
    MakeOutlook();
    GoToOutlookPage();
    Next()->click();
    EXPECT_EQ(dialogs.messages, QStringList({kNoValid}));
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_FALSE(Back()->isEnabled());
}

TEST_F(OutlookTest, RunCountsFailedAndBlankItems)
{
    FakeItemData blank;
    store.Add("Kontakte", {Contact("a@x.de", "Größer", "Jürgen"), Other(), Other(), blank, Contact("b@x.de")});
    PickFolder("Kontakte");
    MakeOutlook();
    GoToOutlookPage();
    Next()->click();
    // The overview: the hint, the folder's count as the maximum.
    MapRows({"Email1Address", "LastName", "FirstName"});
    Next()->click();
    EXPECT_EQ(Find<QLabel>("LabelFileCaption")->text(), "Hinweise:");
    EXPECT_TRUE(Find<QLabel>("LabelHint")->isVisible());
    EXPECT_FALSE(Find<QLabel>("LabelOptionsValue")->isVisible());
    EXPECT_FALSE(Find<QLabel>("LabelSeparatorCaption")->isVisible());
    EXPECT_EQ(Panel()->Max(), 5);
    EXPECT_EQ(Stored("MSOAssociations"), "3\r\n4\r\n2\r\n");
    Next()->click();
    EXPECT_EQ(owner.rows, QList<QStringList>({{"a@x.de", "Größer", "Jürgen"}, {"b@x.de", "", ""}}));
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], "3" + kFailedSentence + "1" + kBlankSentence);
    EXPECT_EQ(Panel()->Position(), 5);
    EXPECT_EQ(Next()->text(), "Schließen");
    EXPECT_EQ(owner.runStarts, 1);
    EXPECT_EQ(owner.runEnds, 1);
}

// An item the file cannot give (its blocks damaged) makes the folder unreadable: nothing of it is
// imported, the message names the file and the item, and "Fertigstellen" stays to try again.
TEST_F(OutlookTest, AnUnreadableItemRefusesTheWholeFolder)
{
    FakeItemData broken = Contact("x@x.de");
    broken.unreadable = true;
    store.Add("Kontakte", {Contact("a@x.de", "Größer", "Jürgen"), Other(), Contact("c@x.de"), broken});
    PickFolder("Kontakte");
    MakeOutlook();
    GoToOutlookPage();
    Next()->click();
    MapRows({"Email1Address", "LastName", "FirstName"});
    Next()->click();
    Next()->click();
    EXPECT_TRUE(owner.rows.isEmpty());
    EXPECT_EQ(dialogs.messages, QStringList({"Die Datei \"/daten/outlook.pst\" ist beschädigt: Das Element 4 des Ordners "
                                             "kann nicht gelesen werden (unreadable item).\r\n\r\nEs wurde nichts importiert."}));
    EXPECT_EQ(owner.runStarts, 0);
    EXPECT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Next()->text(), "Fertigstellen");
    EXPECT_TRUE(Next()->isEnabled());
}

TEST_F(OutlookTest, SummaryHoldsOnlyWhatHappened)
{
    struct Case {
        QList<FakeItemData> items;
        QStringList messages;
    };
    const QList<Case> cases = {
        {{Contact("a@x.de"), FakeItemData()}, {"1" + kBlankSentence}},
        {{Contact("a@x.de"), Contact("b@x.de")}, {}},
        {{Contact("a@x.de"), Other()}, {"1" + kFailedSentence}},
    };
    for (const Case& c : cases) {
        store = FakeStore();
        store.Add("Kontakte", c.items);
        dialogs = ScriptedDialogs();
        dialogs.openFileAnswer = "/daten/outlook.pst";
        PickFolder("Kontakte");
        MakeOutlook();
        GoToOutlookPage();
        Run({"Email1Address"});
        EXPECT_EQ(dialogs.messages, c.messages);
    }
}

TEST_F(OutlookTest, AddressesOfOtherSystemsAreResolvedFromTheItem)
{
    FakeItemData exchange = Contact("/o=Firma/ou=Verwaltung/cn=meier", "Meier");
    exchange.smtp = {{"/o=Firma/ou=Verwaltung/cn=meier", "meier@firma.de"}};
    FakeItemData unresolved = Contact("/o=Firma/ou=Verwaltung/cn=huber", "Huber");
    FakeItemData implausible = Contact("x400:abc", "Alt");
    implausible.smtp = {{"x400:abc", "a@b"}};
    store.Add("Kontakte", {exchange, unresolved, implausible});
    PickFolder("Kontakte");
    MakeOutlook();
    GoToOutlookPage();
    Run({"Email1Address", "LastName", ""});
    EXPECT_EQ(owner.rows, QList<QStringList>({{"meier@firma.de", "Meier", ""},
                                              {"/o=Firma/ou=Verwaltung/cn=huber", "Huber", ""},
                                              {"x400:abc", "Alt", ""}}));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(OutlookTest, MailFolderGivesSendersWithoutTheListSelector)
{
    FakeItemData exchange = Mail("/o=Firma/ou=Verwaltung/cn=meier", "Meier, Hans");
    exchange.smtp = {{"/o=Firma/ou=Verwaltung/cn=meier", "meier@firma.de"}};
    store.Add("Posteingang", {Mail("anna@beispiel.de", "Anna Ähnlich"), exchange,
                              Mail("/o=Firma/ou=Verwaltung/cn=huber", "Huber"), Contact("c@x.de", "Kontakt")});
    PickFolder("Posteingang");
    MakeOutlook({"Email", "Name"});
    GoToOutlookPage();
    Next()->click();
    EXPECT_FALSE(Selector()->isVisible());
    EXPECT_EQ(PreviewValues(), QStringList({"E-Mail-Adressen der Absender", "Namen der Absender"}));
    MapRows({"E-Mail-Adressen der Absender", "Namen der Absender"});
    Next()->click();
    Next()->click();
    // A contact among the mails reads no mail values: it counts as blank.
    EXPECT_EQ(owner.rows, QList<QStringList>({{"anna@beispiel.de", "Anna Ähnlich"},
                                              {"meier@firma.de", "Meier, Hans"},
                                              {"/o=Firma/ou=Verwaltung/cn=huber", "Huber"}}));
    EXPECT_EQ(dialogs.messages, QStringList({"1" + kBlankSentence}));
}

TEST_F(OutlookTest, SettingsAndDuplicates)
{
    // A mapping stored from "Alle Werte" applies by position to the standard list.
    Store("MSOAssociations", "-1\r\n4\r\n30\r\n");
    Store("OutlookAllowDuplicates", "0");
    store.Add("Kontakte", {Contact("a@x.de", "A"), Contact("b@x.de", "B"), Contact("a@x.de", "C")});
    PickFolder("Kontakte");
    MakeOutlook();
    GoToOutlookPage();
    EXPECT_TRUE(Find<QRadioButton>("RadioButtonOutlookNoDuplicates")->isChecked());
    Next()->click();
    EXPECT_EQ(Selector()->currentText(), "Standardwerte");
    // Position 30 is beyond the standard list, position 4 is its "LastName".
    EXPECT_EQ(Mapping(), QStringList({"-1", "4", "-1"}));
    MapRows({"Email1Address", "LastName", ""});
    Next()->click();
    Next()->click();
    EXPECT_EQ(owner.rows, QList<QStringList>({{"a@x.de", "A", ""}, {"b@x.de", "B", ""}}));
    EXPECT_EQ(owner.duplicateTests.size(), 3);
    EXPECT_EQ(owner.duplicateTests[0].first, "Email");
    EXPECT_EQ(Stored("OutlookAllowDuplicates"), "0");

    // The next wizard restores the choice; leaving the page stores the other one.
    form.reset();
    MakeOutlook();
    GoToOutlookPage();
    EXPECT_TRUE(Find<QRadioButton>("RadioButtonOutlookNoDuplicates")->isChecked());
    Find<QRadioButton>("RadioButtonOutlookAllowDuplicates")->setChecked(true);
    Back()->click();
    EXPECT_EQ(Stored("OutlookAllowDuplicates"), "1");
}

TEST_F(OutlookTest, CancelDuringARunKeepsTheRowsAndShowsTheSummary)
{
    QList<FakeItemData> items{Other()};
    for (int i = 0; i < 20; ++i)
        items.append(Contact(QStringLiteral("u%1@x.de").arg(i)));
    store.Add("Kontakte", items);
    PickFolder("Kontakte");
    MakeOutlook();
    owner.onRow = [this](QStringList&) {
        if (owner.rows.size() == 3)
            Cancel()->click();
    };
    QTimer::singleShot(0, form.get(), [&] {
        GoToOutlookPage();
        Run({"Email1Address"});
    });
    QTimer::singleShot(10000, form.get(), [&] { form->done(42); });  // never hang
    EXPECT_EQ(form->ShowModal(), QDialog::Rejected);
    EXPECT_EQ(owner.rows.size(), 3);
    EXPECT_EQ(dialogs.messages, QStringList({"1" + kFailedSentence}));
    EXPECT_EQ(owner.runEnds, 1);
}

// An item libpff does not return (a damaged file): the run and the mapping page wait in the
// window's event loop, end after the time limit with the German cause and keep the rows handed
// out so far; "Abbrechen" ends a run at once.
TEST_F(OutlookTest, AnItemThatIsNeverReadEndsTheWorkAndTheWindowStaysLive)
{
    constexpr int kLimit = 1000;
    TImportWizardForm::SetOutlookTimeLimit(kLimit);
    struct Case {
        const char* what;
        int hangAt;         // the position whose reading never ends
        bool cancel;        // "Abbrechen" is pressed 200 ms into the hang
        bool onMapping;     // the hang comes on the way to the mapping page
    };
    const QList<Case> cases = {
        {"run, time limit", 3, false, false},
        {"run, Abbrechen", 3, true, false},
        {"mapping page, time limit", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> armed{false}, release{false}, hanging{false}, left{false};
        store = FakeStore();
        QList<FakeItemData> items;
        for (int i = 1; i <= 5; ++i)
            items.append(Contact(QStringLiteral("u%1@x.de").arg(i)));
        store.Add("Kontakte", items);
        store.onItem = [&, c](int position) {
            if (!armed || position != c.hangAt)
                return;
            hanging = true;
            // Loops, as libpff does on some damaged files, until the test releases it; ends on
            // its own after ten times the limit of processor time, so that a window that waits
            // for it fails the test instead of hanging it (by its own processor time, not the
            // clock: on a starved machine the limit takes long by the clock).
            const auto usedMs = [] {
                timespec t{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
            };
            const qint64 start = usedMs();
            while (!release && usedMs() - start < 10 * kLimit) {
            }
            left = true;
        };
        dialogs = ScriptedDialogs();
        dialogs.openFileAnswer = "/daten/outlook.pst";
        owner = FakeOwner();
        PickFolder("Kontakte");
        MakeOutlook();
        GoToOutlookPage();
        if (!c.onMapping) {
            Next()->click();
            MapRows({"Email1Address"});
            Next()->click();
            ASSERT_EQ(Page(), "TabSheetOverview");
        }
        armed = true;

        bool cancelled = false;
        int ticksWhileHanging = 0;
        QElapsedTimer hangClock;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (hanging && !left)
                ++ticksWhileHanging;
            if (hanging && !hangClock.isValid()) {
                hangClock.start();
                if (qEnvironmentVariableIsSet("QLY_SCREENSHOT_DIR"))
                    form->grab().save(qEnvironmentVariable("QLY_SCREENSHOT_DIR") + "/outlook-waiting-"
                                      + QString::number(c.hangAt) + ".png");
            }
            if (c.cancel && !cancelled && hangClock.isValid() && hangClock.elapsed() > 200) {
                cancelled = true;
                Cancel()->click();
            }
        });
        ticker.start();
        Next()->click();
        // The step still hangs when the wizard has gone on: it was given up (Abbrechen, the time
        // limit), not waited for.
        const bool stepEndedFirst = left;
        ticker.stop();
        release = true;
        // The reading thread is out of the hook before the next case replaces the store (it
        // touches the store no more after the hook: the item was copied before it).
        while (hanging && !left)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        EXPECT_TRUE(hanging);
        EXPECT_FALSE(stepEndedFirst) << "the wizard waited for the hanging step";
        // A window blocked by the step does not run its timers while the step hangs.
        EXPECT_GE(ticksWhileHanging, 3) << "the window stood still while the step hung";
        if (c.cancel) {
            ASSERT_TRUE(cancelled);
            EXPECT_TRUE(dialogs.messages.isEmpty());
        } else {
            EXPECT_EQ(dialogs.messages,
                      QStringList({c.onMapping ? QStringLiteral("Die Datei ist beschädigt oder kann nicht gelesen werden.")
                                               : QStringLiteral("Die Datei \"/daten/outlook.pst\" ist beschädigt oder kann nicht "
                                                                "gelesen werden: Das Element 3 des Ordners kommt nicht.\r\n\r\n"
                                                                "Es wurde nichts importiert.")}));
        }
        if (c.onMapping) {
            EXPECT_EQ(Page(), "TabSheetSelectSource");
            EXPECT_TRUE(Next()->isEnabled());
        } else {
            // The folder was not read whole: nothing of it went out.
            EXPECT_TRUE(owner.rows.isEmpty());
            EXPECT_EQ(owner.runStarts, 0);
        }
    }
    TImportWizardForm::SetOutlookTimeLimit(8000);
}

// An item that takes long by the clock but does not loop (libpff on a busy machine, a slow disk)
// is waited for, on the mapping page and in the run: the file is not called damaged.
TEST_F(OutlookTest, AnItemSlowByTheClockIsWaitedFor)
{
    constexpr int kLimit = 300;
    TImportWizardForm::SetOutlookTimeLimit(kLimit);
    for (const int slowAt : {1, 3}) {
        SCOPED_TRACE(slowAt);
        store = FakeStore();
        QList<FakeItemData> items;
        for (int i = 1; i <= 5; ++i)
            items.append(Contact(QStringLiteral("u%1@x.de").arg(i)));
        store.Add("Kontakte", items);
        std::atomic<int> slowReads{0};
        store.onItem = [&slowReads, slowAt](int position) {
            if (position == slowAt && slowReads++ < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(4 * kLimit));
        };
        dialogs = ScriptedDialogs();
        dialogs.openFileAnswer = "/daten/outlook.pst";
        owner = FakeOwner();
        PickFolder("Kontakte");
        MakeOutlook();
        GoToOutlookPage();
        Run({"Email1Address"});
        EXPECT_GE(slowReads, 1);
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(" | ").toStdString();
        EXPECT_EQ(owner.rows.size(), 5);
    }
    TImportWizardForm::SetOutlookTimeLimit(8000);
}

// ---- real files -----------------------------------------------------------------------------

namespace {

// The values readpst writes for the contacts of a file, as "EMAIL|family|given" lines.
QStringList ReadpstContacts(const QString& pst, const QString& folder)
{
    const QString exe = QStandardPaths::findExecutable("readpst");
    if (exe.isEmpty())
        return {};
    QTemporaryDir dir;
    QProcess p;
    p.start(exe, {"-q", "-j", "0", "-r", "-o", dir.path(), pst});
    // A readpst that did not end (or crashed) is a failure, not a skip for want of the tool.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "readpst did not end well within 120 s: " << p.readAllStandardError().toStdString();
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    QFile f(dir.path() + "/Personal Folders/" + folder + "/contacts");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList result;
    QString email, family, given;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
        if (line.startsWith("EMAIL"))
            email = line.section(':', 1).trimmed();
        else if (line.startsWith("N:")) {
            family = line.mid(2).section(';', 0, 0);
            given = line.mid(2).section(';', 1, 1);
        } else if (line.startsWith("END:VCARD")) {
            result.append(email + "|" + family + "|" + given);
            email.clear();
        }
    }
    return result;
}

} // namespace

TEST_F(OutlookTest, DistListFileContactsGiveTheRowReadpstWrites)
{
    QLY_EXTERNAL_FIXTURE(pst, "outlook/dist-list.pst");
    dialogs.openFileAnswer = pst;
    PickFolder("Contacts");
    MakeOutlook({"Email", "Last Name", "First Name"}, true);
    GoToOutlookPage();
    EXPECT_EQ(Statuses(), QStringList({"Erledigt.", "Erledigt.", "Erledigt.", "Erledigt.", "Erledigt.", "2" + kFound}));
    EXPECT_EQ(dialogs.folderTrees[0].name, "Personal Folders");
    EXPECT_EQ(Description(1), "Import aus Microsoft Outlook wurde erfolgreich vorbereitet.");
    EXPECT_EQ(Description(2), "Bitte drücken Sie \"Weiter\" um fortzufahren.");
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_TRUE(Selector()->isVisible());
    EXPECT_EQ(Selector()->currentText(), "Standardwerte");
    MapRows({"Email1Address", "LastName", "FirstName"});
    Next()->click();
    Next()->click();
    ASSERT_EQ(owner.rows.size(), 1);
    EXPECT_EQ(owner.rows[0], QStringList({"contact1@rjohnson.id.au", "1", "contact"}));
    // The distribution list is the one item that fails.
    EXPECT_EQ(dialogs.messages, QStringList({"1" + kFailedSentence}));

    const QStringList peer = ReadpstContacts(pst, "Contacts");
    if (peer.isEmpty())
        GTEST_SKIP() << "readpst (pst-utils) is not installed";
    EXPECT_EQ(peer, QStringList({owner.rows[0].join("|")}));
}

TEST_F(OutlookTest, DistListFileCalendarAndInbox)
{
    QLY_EXTERNAL_FIXTURE(pst, "outlook/dist-list.pst");
    dialogs.openFileAnswer = pst;
    PickFolder("Calendar");
    MakeOutlook({"Email"}, true);
    GoToOutlookPage();
    EXPECT_EQ(Status("PLSearchContacts"), "1" + kFound);
    Next()->click();
    EXPECT_EQ(dialogs.messages, QStringList({kNoValid}));
    EXPECT_EQ(Page(), "TabSheetSelectSource");

    PickFolder("Inbox");
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetConnectToOutlook");
    EXPECT_EQ(Status("PLSearchContacts"), "0" + kFound);
    EXPECT_TRUE(Button("ButtonRetry")->isVisible());
    EXPECT_FALSE(Next()->isVisible());
    EXPECT_EQ(Description(1), "Keine Einträge gefunden in diesem Verzeichnis.");
    EXPECT_EQ(Description(2), "Bitte wählen Sie ein anderes Verzeichnis.");

    // Cancelling the folder dialog fails the last two lines.
    dialogs.pickFolder = nullptr;
    Button("ButtonRetry")->click();
    EXPECT_EQ(Status("PLSelectFolder"), "Fehlgeschlagen.");
    EXPECT_EQ(Status("PLSearchContacts"), "Fehlgeschlagen.");
    EXPECT_TRUE(Button("ButtonRetry")->isVisible());
}

// A folder whose only contact lies in a block that no longer matches its check sum: the search
// for the mapping's first item tells the damage, naming the file; the folder that truly holds no
// contact (Calendar) keeps "no valid entries".
TEST_F(OutlookTest, DistListFileWithAZeroedContactBlockIsToldAsDamaged)
{
    QLY_EXTERNAL_FIXTURE(source, "outlook/dist-list.pst");
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // The page that holds the contact's properties (found by zeroing each page of the file).
    constexpr qsizetype kPage = 187 * 512;
    ASSERT_GT(bytes.size(), kPage + 512);
    bytes.replace(kPage, 512, QByteArray(512, '\0'));
    const QString pst = dir.file("zerstoert.pst");
    QFile out(pst);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    dialogs.openFileAnswer = pst;
    PickFolder("Contacts");
    MakeOutlook({"Email"}, true);
    GoToOutlookPage();
    Next()->click();
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith("Die Datei \"" + pst + "\" ist beschädigt: Das Element 2 des Ordners kann nicht gelesen werden (Der Block bei Byte "))
        << dialogs.messages[0].toStdString();
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    EXPECT_TRUE(owner.rows.isEmpty());

    dialogs.messages.clear();
    PickFolder("Calendar");
    Next()->click();
    Next()->click();
    EXPECT_EQ(dialogs.messages, QStringList({kNoValid}));
}

TEST_F(OutlookTest, PasswordedFileListsItsFoldersWithoutAQuestion)
{
    QLY_EXTERNAL_FIXTURE(pst, "outlook/passworded.pst");
    dialogs.openFileAnswer = pst;
    PickFolder("Contacts");
    MakeOutlook({"Email"}, true);
    GoToOutlookPage();
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(dialogs.inputs.size(), 0u);
    ASSERT_EQ(dialogs.folderTrees.size(), 1);
    EXPECT_TRUE(FolderNamed(dialogs.folderTrees[0], "Contacts").has_value());
    EXPECT_EQ(Status("PLLogon"), "Erledigt.");
}

// Every layout of the writer (Unicode and ANSI personal folders files, offline folders files)
// imports alike.
TEST_F(OutlookTest, WriterFileContactsFolderCountsFailedAndBlankItems)
{
    for (const QString& format : qlytest::OutlookFormats()) {
        SCOPED_TRACE(format.toStdString());
        const QString pst = dir.file(format.endsWith("ost") ? "gemischt.ost" : "gemischt.pst");
        const QJsonObject expected = qlytest::MakeOutlookFile("mixed", pst, 0, format);
        dialogs = ScriptedDialogs();
        owner = FakeOwner();
        dialogs.openFileAnswer = pst;
        PickFolder("Kontakte");
        MakeOutlook({"Email", "Last Name", "First Name"}, true);
        GoToOutlookPage();
        // The folder dialog shows the IPM subtree only.
        EXPECT_FALSE(FolderNamed(dialogs.folderTrees.value(0), "Freebusy Data").has_value());
        EXPECT_EQ(Statuses(), QStringList({"Erledigt.", "Erledigt.", "Erledigt.", "Erledigt.", "Erledigt.", "5" + kFound}));
        Run({"Email1Address", "LastName", "FirstName"});
        QList<QStringList> rows;
        for (const QJsonValue& row : expected["contacts"].toArray())
            rows.append(row.toVariant().toStringList());
        // The distribution list and the appointment fail, the blank contact is counted, the Exchange
        // address is resolved from the contact.
        EXPECT_EQ(owner.rows, rows);
        EXPECT_EQ(dialogs.messages, QStringList({"3" + kFailedSentence + "1" + kBlankSentence}));
    }
}

TEST_F(OutlookTest, WriterFileMailFolderGivesItsSenders)
{
    for (const QString& format : qlytest::OutlookFormats()) {
        SCOPED_TRACE(format.toStdString());
        const QString pst = dir.file(format.endsWith("ost") ? "gemischt.ost" : "gemischt.pst");
        const QJsonObject expected = qlytest::MakeOutlookFile("mixed", pst, 0, format);
        dialogs = ScriptedDialogs();
        owner = FakeOwner();
        dialogs.openFileAnswer = pst;
        PickFolder("Posteingang");
        MakeOutlook({"Email", "Name"}, true);
        GoToOutlookPage();
        Next()->click();
        EXPECT_FALSE(Selector()->isVisible());
        EXPECT_EQ(PreviewValues(), QStringList({"E-Mail-Adressen der Absender", "Namen der Absender"}));
        MapRows({"E-Mail-Adressen der Absender", "Namen der Absender"});
        Next()->click();
        Next()->click();
        QList<QStringList> rows;
        for (const QJsonValue& row : expected["mails"].toArray())
            rows.append(row.toVariant().toStringList());
        EXPECT_EQ(owner.rows, rows);
        // The delivery report is of no usable class.
        EXPECT_EQ(dialogs.messages, QStringList({"1" + kFailedSentence}));
    }
}

TEST_F(OutlookTest, TenThousandContacts)
{
    const QString pst = dir.file("kontakte.pst");
    ASSERT_EQ(qlytest::MakeOutlookFile("contacts", pst, 10000)["count"].toInt(), 10000);
    dialogs.openFileAnswer = pst;
    PickFolder("Kontakte");
    MakeOutlook({"Email", "Last Name", "First Name"}, true);
    GoToOutlookPage();
    EXPECT_EQ(Status("PLSearchContacts"), "10000" + kFound);
    Run({"Email1Address", "LastName", "FirstName"});
    ASSERT_EQ(owner.rows.size(), 10000);
    EXPECT_EQ(owner.rows[0], QStringList({"person0@beispiel.de", "Müller0", "Jörg"}));
    // Every 50th contact repeats the address of the 17th before it.
    EXPECT_EQ(owner.rows.last(), QStringList({"person9982@beispiel.de", "Müller9999", "Jörg"}));
    EXPECT_EQ(Panel()->Position(), 10000);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST(OutlookFolderDialog, ShowsTheTreeAndAnswersTheSelection)
{
    outlook::TFolderNode root{0x8002, "Personal Folders", 0, {{0x8062, "Contacts", 2, {{0x8082, "Alt", 0, {}}}},
                                                             {0x8042, "Calendar", 1, {}}}};
    importwizard::TOutlookFolderDialog dialog(root);
    EXPECT_EQ(dialog.windowTitle(), "Ordner auswählen");
    QTreeWidget* tree = dialog.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    EXPECT_EQ(top->text(0), "Personal Folders");
    ASSERT_EQ(top->childCount(), 2);
    EXPECT_EQ(top->child(0)->text(0), "Contacts");
    EXPECT_EQ(top->child(0)->text(1), "2");
    EXPECT_EQ(top->child(0)->child(0)->text(0), "Alt");
    EXPECT_EQ(dialog.SelectedFolder(), std::optional<quint32>(0x8002));
    tree->setCurrentItem(top->child(1));
    EXPECT_EQ(dialog.SelectedFolder(), std::optional<quint32>(0x8042));
    EXPECT_EQ(dialog.findChild<QPushButton*>("ButtonCancel")->text(), "Abbrechen");
}

// Pictures of the Outlook page, the folder dialog, the overview and the summary, beside the test
// binary (screenshots/, or QLY_SCREENSHOT_DIR), and the checks that nothing on them is cut.
TEST_F(OutlookTest, PicturesOfThePagesAndDialogs)
{
    const QString dir = qEnvironmentVariableIsSet("QLY_SCREENSHOT_DIR")
                            ? qEnvironmentVariable("QLY_SCREENSHOT_DIR")
                            : QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    outlook::TFolderNode tree;
    dialogs.pickFolder = [&](const outlook::TFolderNode& root) {
        tree = root;
        return FolderNamed(root, "Kontakte");
    };
    store.Add("Kontakte", {Contact("a@x.de"), FakeItemData(), Other()});
    store.Add("Posteingang", {Mail("a@x.de", "A")});
    store.Add("Gelöschte Elemente", {});
    MakeOutlook();
    GoToOutlookPage();
    // The longest texts of every line: the failed text, and the count on the last line.
    Find<TProgressLabel>("PLSelectFolder")->ShowFailed();
    QCoreApplication::processEvents();  // the layouts follow the new texts
    QWidget* page = Find<QWidget>("TabSheetConnectToOutlook");
    for (TProgressLabel* line : page->findChildren<TProgressLabel*>()) {
        QLabel* status = line->StatusLabel();
        ASSERT_NE(status, nullptr);
        EXPECT_LE(line->x() + status->x() + status->width(), 437) << line->objectName().toStdString();
    }
    // The description lines (the first wraps) fit their box.
    QLabel* second = Find<QLabel>("LabelOutlookDescription2");
    EXPECT_LE(second->fontMetrics().horizontalAdvance(second->text()), second->width());
    EXPECT_LE(second->geometry().bottom(), second->parentWidget()->contentsRect().bottom());
    EXPECT_GE(second->y(), Find<QLabel>("LabelOutlookDescription1")->geometry().bottom());
    for (TProgressLabel* line : page->findChildren<TProgressLabel*>())
        EXPECT_GE(line->height(), line->DescriptionLabel()->sizeHint().height()) << line->objectName().toStdString();
    EXPECT_TRUE(form->grab().save(dir + "/outlook-page.png"));

    importwizard::TOutlookFolderDialog folders(tree, form.get());
    folders.show();
    folders.Tree()->expandAll();
    EXPECT_TRUE(folders.grab().save(dir + "/outlook-folders.png"));
    folders.hide();

    Next()->click();
    MapRows({"Email1Address", "LastName", "FirstName"});
    EXPECT_TRUE(form->grab().save(dir + "/outlook-mapping.png"));
    Next()->click();
    QLabel* hint = Find<QLabel>("LabelHint");
    EXPECT_LE(hint->x() + hint->width(), hint->parentWidget()->width());
    EXPECT_TRUE(form->grab().save(dir + "/outlook-overview.png"));

    // The summary in the real message box.
    importwizard::TQtWizardDialogs real;
    bool grabbed = false;
    desktoptest::whenModal<QMessageBox>(QStringLiteral("the summary message box"), [&](QMessageBox* box) {
        grabbed = box->grab().save(dir + "/outlook-summary.png");
        box->close();
    });
    real.ShowMessage(form.get(), "1" + kFailedSentence + "1" + kBlankSentence);
    EXPECT_TRUE(grabbed);
}

TEST(OutlookAddresses, PlausibleNeedsAtDotAndMoreThanSixCharacters)
{
    const QList<QPair<QString, bool>> cases = {{"ab@c.de", true}, {"a@b.de", false}, {"abcdefg@x", false},
                                               {"abc.defg", false}, {"/o=Firma/cn=x", false}, {"", false}};
    for (const auto& [text, plausible] : cases)
        EXPECT_EQ(TImportWizardForm::IsPlausibleAddress(text), plausible) << text.toStdString();
}

// Truncated and bit-flipped copies of a file of the project's writer: each preparation ends
// within seconds, a failed step says why in the description lines, the window keeps running its
// events, and nothing floods the standard error.
TEST_F(OutlookTest, DamagedFilesEndWithAGermanCause)
{
    const QString pst = dir.file("gemischt.pst");
    qlytest::MakeOutlookFile("mixed", pst);
    QFile f(pst);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    QList<QPair<QString, QByteArray>> damages;
    for (qsizetype cut : {qsizetype(300), qsizetype(600), whole.size() / 4, whole.size() / 2, whole.size() - 512})
        damages.append({QStringLiteral("cut at %1").arg(cut), whole.left(cut)});
    for (int block : {1, 2, 5, 9, 20}) {
        QByteArray flipped = whole;
        for (qsizetype i = block * 512; i < std::min<qsizetype>(flipped.size(), block * 512 + 512); i += 3)
            flipped[i] = char(flipped[i] ^ 0xA5);
        damages.append({QStringLiteral("block %1 flipped").arg(block), flipped});
    }
    for (const auto& [name, bytes] : damages) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.file("kaputt.pst");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        dialogs.openFileAnswer = path;
        dialogs.messages.clear();
        owner = FakeOwner();
        PickFolder("Kontakte");
        MakeOutlook({"Email", "Last Name", "First Name"}, true);
        form->show();
        QCoreApplication::processEvents();
        auto guard = std::make_unique<qlytest::HangGuard>("reading " + name.toStdString() + " never ended");
        std::fflush(stderr);
        const int savedErr = ::dup(STDERR_FILENO);
        const QString errPath = dir.file("stderr.txt");
        const int errFd = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errFd, STDERR_FILENO);
        ::close(errFd);
        Find<QListWidget>("ListBoxSourceType")->setCurrentRow(1);
        Next()->click();
        if (Next()->isVisible() && Next()->isEnabled() && Status("PLSearchContacts").endsWith(kFound)) {
            try {
                form->ButtonNextClick();
                if (Page() == "TabSheetCSVAssociations") {
                    MapRows({"Email1Address", "LastName", "FirstName"});
                    form->ButtonNextClick();
                    if (Page() == "TabSheetOverview")
                        form->ButtonNextClick();
                }
            } catch (const std::exception&) {
                // Reaches the general handling; what matters here is that it ends.
            }
        }
        guard.reset();
        std::fflush(stderr);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedErr);
        EXPECT_LT(QFileInfo(errPath).size(), 4096);
        const QStringList statuses = Statuses();
        const int failedAt = int(statuses.indexOf(QStringLiteral("Fehlgeschlagen.")));
        if (failedAt >= 0 && failedAt < 4) {  // a step that reads the file failed
            EXPECT_TRUE(Description(1).startsWith("Die Datei")) << Description(1).toStdString();
            if (qEnvironmentVariableIsSet("QLY_SCREENSHOT_DIR"))
                form->grab().save(qEnvironmentVariable("QLY_SCREENSHOT_DIR") + "/outlook-damaged-" + QString::number(failedAt) + ".png");
        }
        RecordProperty((name + " steps").toStdString(), statuses.join('|').toStdString());
    }
}

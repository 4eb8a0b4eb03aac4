// The wizard's pages, buttons and CSV runs, driven with a fake owner.
#include "WizardTestSupport.h"

#include "core/FileIdentity.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

using namespace wiztest;

namespace {

const QString kNoFileName = QStringLiteral("Bitte geben Sie die für den Import benötigte Datei an.");
const QString kNoSuchFile = QStringLiteral("Der angegebene Dateiname existiert nicht.");
const QString kNoColumn = QStringLiteral("Bitte geben Sie mindestens eine Spalte an.");

const QByteArray kPeople = "Name;Email;Vorname\r\n"
                           "Meier;meier@x.de;Hans\r\n"
                           "\r\n"
                           "   \r\n"
                           ";;\r\n"
                           "Schulz;schulz@x.de;Eva\r\n"
                           "Meier;meier@x.de;Karl\r\n";

QStringList ItemTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

} // namespace

TEST_F(WizardTest, SourceListOffersTheChosenTypes)
{
    Make();
    form->show();
    auto* list = Find<QListWidget>("ListBoxSourceType");
    EXPECT_EQ(ItemTexts(list), QStringList({"Comma Separated Values (CSV)",
                                            "Datenbankverbindung / Microsoft Access Datei",
                                            "Microsoft Excel Datei", "Microsoft Access Datei"}));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(Find<QLabel>("LabelDescription")->text().startsWith("Eine CSV Datei (Comma Separated Values)"));
    EXPECT_FALSE(Back()->isEnabled());
    EXPECT_FALSE(Button("ButtonRetry")->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Import Wizard"));
    EXPECT_EQ(form->size(), QSize(445, 292));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);

    Make();
    form->SetImportTypes(TImportTypes::All());
    form->show();
    list = Find<QListWidget>("ListBoxSourceType");
    EXPECT_EQ(ItemTexts(list),
              QStringList({"Comma Separated Values (CSV)", "Micosoft Outlook Verzeichnis",
                           "Datenbankverbindung / Microsoft Access Datei", "Microsoft Excel Datei",
                           "Microsoft Access Datei"}));
    list->setCurrentRow(1);
    EXPECT_EQ(Find<QLabel>("LabelDescription")->text(),
              QStringLiteral("Diese Option erlaubt Ihnen den direkten Import von Kontakten aus MS Outlook.\n\nHinweis: "
                             "\nUnterstützt Outlook 98 oder höher."));

    // No types: an empty list, and Next changes no page.
    Make();
    form->SetImportTypes({});
    form->show();
    EXPECT_EQ(Find<QListWidget>("ListBoxSourceType")->count(), 0);
    Next()->click();
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(WizardTest, NextRefusesWithoutFileOrMapping)
{
    const QString noAddress = WriteFile("names.csv", "Meier;Hans\r\n");
    Make();
    form->show();
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVFiles");
    auto* edit = Find<QLineEdit>("EditCSVFilename");

    struct Case {
        QString fileName;
        QString message;
    };
    // A folder is said as such, not as a file that is not there.
    const Case cases[] = {{QString(), kNoFileName},
                          {dir.file("missing.csv"), kNoSuchFile},
                          {dir.path(), QStringLiteral("„%1“ ist ein Ordner, keine Datei.").arg(dir.path())}};
    for (const Case& c : cases) {
        dialogs.messages.clear();
        edit->setText(c.fileName);
        Next()->click();
        EXPECT_EQ(dialogs.messages, QStringList({c.message})) << c.fileName.toStdString();
        EXPECT_EQ(Page(), "TabSheetCSVFiles");
        EXPECT_EQ(edit->text(), c.fileName);
        EXPECT_TRUE(Next()->isEnabled());
        EXPECT_TRUE(Back()->isEnabled());
        EXPECT_EQ(Next()->text(), QStringLiteral("Weiter >"));
    }

    // Nothing looks like an address: nothing is mapped and Next asks for a column.
    dialogs.messages.clear();
    edit->setText(noAddress);
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_EQ(Mapping(), QStringList({"-1", "-1", "-1"}));
    Next()->click();
    EXPECT_EQ(dialogs.messages, QStringList({kNoColumn}));
    EXPECT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_EQ(Next()->text(), QStringLiteral("Weiter >"));
}

TEST_F(WizardTest, BackAndNextCaptions)
{
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    GoToOverview(path);
    EXPECT_EQ(Next()->text(), QStringLiteral("Fertigstellen"));
    Back()->click();
    EXPECT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_EQ(Next()->text(), QStringLiteral("Weiter >"));
    Back()->click();
    EXPECT_EQ(Page(), "TabSheetCSVFiles");
    EXPECT_TRUE(Back()->isEnabled());
    Back()->click();
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    EXPECT_FALSE(Back()->isEnabled());

    Next()->click();
    Next()->click();
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetOverview");
    Next()->click();
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_TRUE(Next()->isDefault());
    EXPECT_FALSE(Back()->isEnabled());
    EXPECT_FALSE(Cancel()->isEnabled());
    EXPECT_FALSE(Button("ButtonRetry")->isVisible());
    EXPECT_EQ(dialogs.waitCursorShown, 1);
    EXPECT_EQ(dialogs.waitDepth, 0);

    // Esc does nothing once only "Schließen" is left; "Schließen" closes with OK.
    form->reject();
    EXPECT_TRUE(form->isVisible());
    Next()->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

TEST_F(WizardTest, CsvRunHandsOutMappedRowsAndTestsDuplicates)
{
    // Email from the second column, Last Name from the first, First Name from the third.
    Store("CSVAssociations", "2\r\n0\r\n1\r\n");
    const QString path = WriteFile("people.csv", kPeople);

    // First with the overview's maximum, then with room to count every step.
    for (const bool roomForSteps : {false, true}) {
        owner = FakeOwner();
        Make();
        GoToOverview(path);
        EXPECT_TRUE(Find<QRadioButton>("RadioButtonCSVNoDuplicates")->isChecked());
        EXPECT_TRUE(Find<QCheckBox>("CheckBoxIgnoreFirstRow")->isChecked());
        EXPECT_EQ(Panel()->Max(), 4);
        EXPECT_EQ(Find<QLabel>("LabelSeparatorValue")->text(), QStringLiteral("; (Semikolon)"));
        EXPECT_EQ(Find<QLabel>("LabelOptionsValue")->text(), QStringLiteral("Keine Duplikate erstellen"));
        EXPECT_EQ(Find<QLabel>("LabelIgnoreFirstRowValue")->text(), QStringLiteral("Ja"));
        EXPECT_EQ(Find<QLabel>("LabelTypeValue")->text(), QStringLiteral("Comma Separated Values (CSV)"));
        if (roomForSteps)
            Panel()->SetMax(100);
        Next()->click();

        EXPECT_EQ(owner.duplicateTests.size(), 3);
        for (const auto& test : owner.duplicateTests)
            EXPECT_EQ(test.first, QStringLiteral("Email"));
        ASSERT_EQ(owner.rows.size(), 2);
        EXPECT_EQ(owner.rows[0], QStringList({"meier@x.de", "Meier", "Hans"}));
        EXPECT_EQ(owner.rows[1], QStringList({"schulz@x.de", "Schulz", "Eva"}));
        EXPECT_EQ(Panel()->Position(), roomForSteps ? 5 : 4);
        EXPECT_EQ(owner.runStarts, 1);
        EXPECT_EQ(owner.runEnds, 1);
        EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    }
}

TEST_F(WizardTest, AllowDuplicatesAndUnmappedColumns)
{
    const QString path = WriteFile("people.csv", "a@x.de;A\r\na@x.de;B\r\n");
    Store("CSVAllowDuplicates", "1");
    Make();
    GoToMapping(path);
    Find<QCheckBox>("CheckBoxIgnoreFirstRow")->setChecked(false);
    EXPECT_EQ(Mapping(), QStringList({"-1", "-1", "0"}));
    Next()->click();
    EXPECT_EQ(Find<QLabel>("LabelIgnoreFirstRowValue")->text(), QStringLiteral("Nein"));
    EXPECT_EQ(Panel()->Max(), 2);
    Next()->click();
    EXPECT_TRUE(owner.duplicateTests.isEmpty());
    EXPECT_EQ(owner.rows, QList<QStringList>({{"a@x.de", "", ""}, {"a@x.de", "", ""}}));
}

TEST_F(WizardTest, CancelInsideARowEndsTheRunAndTheDialog)
{
    QByteArray many = "Email\r\n";
    for (int i = 0; i < 10; ++i)
        many += "user" + QByteArray::number(i) + "@x.de\r\n";
    const QString path = WriteFile("many.csv", many);
    Make();
    owner.onRow = [this](QStringList&) {
        if (owner.rows.size() == 2)
            Cancel()->click();
    };
    QTimer::singleShot(0, form.get(), [&] {
        Next()->click();
        Find<QLineEdit>("EditCSVFilename")->setText(path);
        Next()->click();
        Next()->click();
        Next()->click();
    });
    QTimer::singleShot(10000, form.get(), [&] { form->done(42); });  // never hang
    const int result = form->ShowModal();
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(owner.rows.size(), 2);
    EXPECT_EQ(owner.runStarts, 1);
    EXPECT_EQ(owner.runEnds, 1);
    EXPECT_TRUE(form->Cancelled());
    EXPECT_EQ(dialogs.waitDepth, 0);
}

TEST_F(WizardTest, EscapeAndCloseCancelOutsideARun)
{
    Make();
    form->show();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_TRUE(form->Cancelled());

    Make();
    form->show();
    form->setResult(QDialog::Accepted);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_TRUE(form->Cancelled());
}

TEST_F(WizardTest, EmptyFileWithFirstRowIgnoredKeepsMaximumZero)
{
    // The file was mapped and then emptied by another program before the overview counted it.
    const QString path = WriteFile("people.csv", "Email\r\na@x.de\r\n");
    Make();
    GoToMapping(path);
    EXPECT_EQ(PreviewValues(), QStringList({"a@x.de"}));
    WriteFile("people.csv", "");
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Panel()->Max(), 0);
    EXPECT_EQ(Find<QLabel>("LabelIgnoreFirstRowValue")->text(), QStringLiteral("Ja"));
    Next()->click();
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    EXPECT_EQ(Panel()->Position(), 0);
    EXPECT_TRUE(owner.rows.isEmpty());
    EXPECT_EQ(owner.runEnds, 1);

    // An empty file shows no preview values, so nothing can be mapped.
    Make();
    GoToMapping(path);
    EXPECT_TRUE(PreviewValues().isEmpty());
    EXPECT_EQ(Mapping(), QStringList({"-1", "-1", "-1"}));
}

TEST_F(WizardTest, FileGoneAtRunStartLeavesFinishEnabled)
{
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    GoToOverview(path);
    QFile::remove(path);
    int messagesUnderWaitCursor = 0;
    dialogs.onMessage = [&] { messagesUnderWaitCursor += dialogs.waitDepth; };
    Next()->click();
    EXPECT_EQ(dialogs.messages, QStringList({kNoSuchFile}));
    EXPECT_EQ(messagesUnderWaitCursor, 0);
    EXPECT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Next()->text(), QStringLiteral("Fertigstellen"));
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_FALSE(Back()->isEnabled());
    EXPECT_TRUE(Cancel()->isEnabled());
    EXPECT_EQ(owner.runStarts, 0);
    EXPECT_TRUE(owner.rows.isEmpty());
    EXPECT_EQ(dialogs.waitDepth, 0);

    // The file is back: the same button runs the import.
    WriteFile("people.csv", kPeople);
    Next()->click();
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    EXPECT_EQ(owner.rows.size(), 2);
}

// The run imports the file as it is at "Fertigstellen": a file changed after the overview
// counted it is read again, also when the change kept its size and its modification time.
TEST_F(WizardTest, AFileChangedAfterTheOverviewIsImportedAsItIsNow)
{
    Store("CSVAssociations", "-1\r\n1\r\n0\r\n");
    const QByteArray before = "Email;Name\r\nmeier@x.de;Meier\r\n";
    enum Change { Rewritten, TimeSetBack, RenamedOver };
    struct Case {
        const char* name;
        QByteArray now;
        Change change;
        QList<QStringList> rows;
        QStringList messages;
    };
    const Case cases[] = {
        {"unchanged", before, Rewritten, {{"meier@x.de", "Meier", ""}}, {}},
        {"other rows of the same size", "Email;Name\r\nmaier@x.de;Maier\r\n", Rewritten, {{"maier@x.de", "Maier", ""}}, {}},
        {"the same size and modification time", "Email;Name\r\nmaier@x.de;Maier\r\n", TimeSetBack, {{"maier@x.de", "Maier", ""}}, {}},
        {"another file of the same size and time renamed over it", "Email;Name\r\nmaier@x.de;Maier\r\n", RenamedOver,
         {{"maier@x.de", "Maier", ""}}, {}},
        // Windows-1252 now, in as many bytes: the text's kind is read again too.
        {"another encoding in the same size and modification time", "Email;Name\r\nmeier@x.de;J\xe4ger\r\n", TimeSetBack,
         {{"meier@x.de", "J\u00e4ger", ""}}, {}},
        {"a row more", "Email;Name\r\nmeier@x.de;Meier\r\nschulz@x.de;Schulz\r\n", Rewritten,
         {{"meier@x.de", "Meier", ""}, {"schulz@x.de", "Schulz", ""}}, {}},
        {"a quote that never closes", "Email;Name\r\n\"maier@x.de;Maier\r\n", Rewritten, {},
         {QStringLiteral("Zeile 2: Ein Anführungszeichen wird nicht geschlossen.\r\n\r\nEs wurde nichts importiert.")}},
    };
    // Fine stamps, and stamps of whole seconds (as ext2 or FAT keep them), where a rewrite within
    // the same second keeps size and every stamp.
    for (const qint64 step : {qint64(0), qint64(1000000000)}) {
        SCOPED_TRACE(step ? "whole-second stamps" : "fine stamps");
        core::FileStampStepForTests = step;
        const auto fine = qScopeGuard([] { core::FileStampStepForTests = 0; });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString path = WriteFile("people.csv", before);
            owner = FakeOwner();
            dialogs.messages.clear();
            QTest::qWait(150);   // the file older than a fine stamp's step when the overview reads it
            Make();
            GoToOverview(path);
            ASSERT_EQ(Panel()->Max(), 1);
            const QDateTime modified = QFileInfo(path).lastModified();
            QTest::qWait(20);   // a later time for the change, as a later edit has
            const QString written = WriteFile(c.change == RenamedOver ? "other.csv" : "people.csv", c.now);
            if (c.change != Rewritten) {
                QFile f(written);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
            }
            if (c.change == RenamedOver) {
                ASSERT_EQ(::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()), 0);
            }
            Next()->click();
            EXPECT_EQ(owner.rows, c.rows);
            EXPECT_EQ(dialogs.messages, c.messages);
            if (c.messages.isEmpty())
                EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
            else
                EXPECT_EQ(Page(), "TabSheetOverview");
        }
    }
}

// The encoding is told again from the file as it is: a rewrite in another encoding that keeps
// the size and the modification time is read in the new one.
TEST_F(WizardTest, AFileRewrittenInAnotherEncodingIsReadInIt)
{
    Store("CSVAssociations", "-1\r\n1\r\n0\r\n");
    const QByteArray before = "Email;Name\r\nm@x.de;M\xc3\xbc\r\n";   // UTF-8 "Mü"
    const QByteArray now = "Email;Name\r\nm@x.de;M\xfc" "e\r\n";      // Windows-1252 "Müe", the same size
    ASSERT_EQ(before.size(), now.size());
    const QString path = WriteFile("people.csv", before);
    QTest::qWait(150);
    Make();
    GoToOverview(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    QTest::qWait(20);
    WriteFile("people.csv", now);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    Next()->click();
    EXPECT_EQ(owner.rows, QList<QStringList>({{"m@x.de", QString::fromUtf8("M\xc3\xbc" "e"), ""}}));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('|').toStdString();
}

TEST_F(WizardTest, FileGoneWhileMappingGoesBackToTheFilePage)
{
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    GoToMapping(path);
    QFile::remove(path);
    Find<QToolButton>("UpDown1Next")->click();
    EXPECT_EQ(dialogs.messages, QStringList({kNoSuchFile}));
    EXPECT_EQ(Page(), "TabSheetCSVFiles");
    EXPECT_EQ(Next()->text(), QStringLiteral("Weiter >"));
}

TEST_F(WizardTest, ReplaceOptionOnlyWithItsEvent)
{
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    form->show();
    EXPECT_FALSE(Find<QRadioButton>("RadioButtonCSVReplaceDuplicates")->isVisible());

    Make();
    int raised = 0;
    QObject* sender = form.get();
    form->OnReplaceDoubles = [&](QObject* s) {
        ++raised;
        sender = s;
    };
    form->show();
    Next()->click();
    auto* replace = Find<QRadioButton>("RadioButtonCSVReplaceDuplicates");
    EXPECT_TRUE(replace->isVisible());
    replace->setChecked(true);
    Find<QLineEdit>("EditCSVFilename")->setText(path);
    Next()->click();
    Next()->click();
    EXPECT_EQ(Find<QLabel>("LabelOptionsValue")->text(), QStringLiteral("Duplikate durch neue Einträge ersetzten"));
    Next()->click();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(sender, nullptr);
    EXPECT_TRUE(owner.duplicateTests.isEmpty());
    EXPECT_EQ(owner.rows.size(), 3);
}

TEST_F(WizardTest, FailingReceiverEndsTheRunAndTheWizardCanBeClosed)
{
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    owner.onRow = [this](QStringList&) {
        if (owner.rows.size() == 2)
            throw std::runtime_error("disk full");
    };
    GoToOverview(path);
    // What the application's error handling would receive from the button.
    EXPECT_THROW(form->ButtonNextClick(), std::runtime_error);
    EXPECT_EQ(owner.rows.size(), 2);
    EXPECT_EQ(owner.runStarts, 1);
    EXPECT_EQ(owner.runEnds, 1);  // the receiver can commit what it took
    EXPECT_EQ(dialogs.waitDepth, 0);
    // The run is over, as after its last row: never a wizard whose every way on is grey.
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_FALSE(Back()->isEnabled());
}

// A run that cannot begin (the receiver's start raises: the database held by another program)
// leaves the overview ready for another "Fertigstellen"; declined by the user, nothing more is
// raised; the next try runs.
TEST_F(WizardTest, ARunThatCannotBeginLeavesTheOverviewReadyToTryAgain)
{
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    int starts = 0;
    form->OnRunStart = [&] {
        ++starts;
        if (starts == 1)
            throw std::runtime_error("database is locked");
        if (starts == 2)
            throw TImportWizardForm::TRunDeclined();
    };
    GoToOverview(path);
    EXPECT_THROW(form->ButtonNextClick(), std::runtime_error);
    EXPECT_NO_THROW(form->ButtonNextClick());
    EXPECT_EQ(Next()->text(), QStringLiteral("Fertigstellen"));
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_TRUE(Back()->isEnabled());
    EXPECT_TRUE(owner.rows.isEmpty());
    EXPECT_EQ(owner.runEnds, 0);
    form->ButtonNextClick();
    EXPECT_EQ(starts, 3);
    EXPECT_EQ(owner.rows.size(), 2); // the second Meier left out as a duplicate (the default)
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
}

// The rows a run read are told once its bulk has begun (a store forgets a hint given outside
// one), before the first row goes out.
TEST_F(WizardTest, TheRunTellsHowManyRowsItReadAfterItBegan)
{
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    QStringList events;
    form->OnRunStart = [&] { events << "start"; };
    form->OnRowsAhead = [&](qint64 rows) { events << QStringLiteral("ahead %1 rows, %2 out").arg(rows).arg(owner.rows.size()); };
    GoToOverview(path);
    form->ButtonNextClick();
    ASSERT_EQ(events.size(), 2) << events.join(" | ").toStdString();
    EXPECT_EQ(events[0], "start");
    EXPECT_TRUE(events[1].endsWith(", 0 out")) << events[1].toStdString();
    EXPECT_FALSE(events[1].startsWith("ahead 0 ")) << events[1].toStdString();
    EXPECT_EQ(owner.rows.size(), 2);
}

TEST_F(WizardTest, ReturnAloneRunsTheWizardFromFileToFinish)
{
    Store("CSVAssociations", "2\r\n0\r\n1\r\n");
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const auto focus = [] { return QApplication::focusWidget(); };
    const auto pressReturn = [&] { QTest::keyClick(focus(), Qt::Key_Return); };
    auto* fileName = Find<QLineEdit>("EditCSVFilename");

    EXPECT_EQ(focus(), Find<QListWidget>("ListBoxSourceType")) << "the first input, not Abbrechen";
    pressReturn();
    ASSERT_EQ(Page(), "TabSheetCSVFiles");
    EXPECT_EQ(focus(), fileName);
    // A refusal and the file dialog give the focus back to the file field.
    pressReturn();
    EXPECT_EQ(dialogs.messages, QStringList({QStringLiteral("Bitte geben Sie die für den Import benötigte Datei an.")}));
    EXPECT_EQ(focus(), fileName);
    dialogs.openFileAnswer = QString();
    Find<QToolButton>("SpeedButtonFilenameDialog")->setFocus();
    QTest::keyClick(focus(), Qt::Key_Space);
    EXPECT_EQ(focus(), fileName);
    QTest::keyClicks(fileName, path);
    pressReturn();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_TRUE(form->AssociationBox()->isAncestorOf(focus()));
    pressReturn();
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Next()->text(), QStringLiteral("Fertigstellen"));
    pressReturn();
    EXPECT_EQ(owner.rows.size(), 2);
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    pressReturn();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->Cancelled());
}

// After each of the wizard's dialogs and each rebuild of its page, the focus is back on the
// input the user was on, never on "Abbrechen": the separator guess after the file dialog and the
// boxes made anew after "Feld hinzufügen", the preview arrows and "Erste Zeile ignorieren" all
// make the page busy for a moment, which passes the focus on to the one enabled button.
TEST_F(WizardTest, DialogsAndRebuildsGiveTheFocusBackToTheInput)
{
    Store("CSVAssociations", "2\r\n0\r\n1\r\n");
    const QString path = WriteFile("people.csv", kPeople);
    Make();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const auto focus = [] { return QApplication::focusWidget(); };
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVFiles");
    auto* fileName = Find<QLineEdit>("EditCSVFilename");
    ASSERT_EQ(focus(), fileName);

    // "..." by mouse and by key: a file chosen, its separator guessed.
    dialogs.openFileAnswer = path;
    Find<QComboBox>("BegrenzerComboBox")->setCurrentIndex(2);
    QTest::mouseClick(Find<QToolButton>("SpeedButtonFilenameDialog"), Qt::LeftButton);
    EXPECT_EQ(focus(), fileName) << (focus() ? focus()->objectName().toStdString() : "none");
    EXPECT_EQ(fileName->text(), path);
    EXPECT_EQ(Find<QComboBox>("BegrenzerComboBox")->currentText(), QStringLiteral(";"));
    Find<QToolButton>("SpeedButtonFilenameDialog")->setFocus();
    QTest::keyClick(focus(), Qt::Key_Space);
    EXPECT_EQ(focus(), fileName);
    QTest::keyClick(focus(), Qt::Key_Return);
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");

    // The user on the box of "Last Name" (the second target column).
    const auto rowBox = [&](int target) {
        return form->AssociationBox()->findChild<QWidget*>(QStringLiteral("AssociationRow%1").arg(target))->findChild<QComboBox*>();
    };
    const auto onBox = [&](int target) { return focus() && (focus() == rowBox(target) || rowBox(target)->isAncestorOf(focus())); };
    QTest::mouseClick(rowBox(1)->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(onBox(1));
    const QStringList mapped = Mapping();
    ASSERT_EQ(mapped, QStringList({"2", "0", "1"}));

    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"Feld hinzufügen", [&] {
             dialogs.inputs.push_back(QStringLiteral("Firma"));
             QTest::mouseClick(Button("ButtonAddField"), Qt::LeftButton);
         }},
        {"the next preview row", [&] { QTest::mouseClick(Find<QToolButton>("UpDown1Next"), Qt::LeftButton); }},
        {"the previous preview row", [&] { QTest::mouseClick(Find<QToolButton>("UpDown1Prev"), Qt::LeftButton); }},
        {"a refused column name", [&] {
             owner.acceptColumns = false;
             dialogs.inputs.push_back(QStringLiteral("Email"));
             QTest::mouseClick(Button("ButtonAddField"), Qt::LeftButton);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_TRUE(onBox(1)) << (focus() ? focus()->objectName().toStdString() : "none");
        EXPECT_NE(focus(), Cancel());
    }
    EXPECT_EQ(owner.newColumns, QStringList({"Firma", "Email"}));
    EXPECT_EQ(Mapping(), QStringList({"-1", "2", "0", "1"})) << "the new column maps nothing, the others keep theirs";

    // "Erste Zeile ignorieren" by key reads the file again; the focus stays on the box.
    auto* ignore = Find<QCheckBox>("CheckBoxIgnoreFirstRow");
    ignore->setFocus();
    QTest::keyClick(ignore, Qt::Key_Space);
    EXPECT_FALSE(ignore->isChecked());
    EXPECT_EQ(focus(), ignore);
    QTest::keyClick(ignore, Qt::Key_Space);

    // Return from the box goes on with the mapping kept.
    QTest::mouseClick(rowBox(1)->lineEdit(), Qt::LeftButton);
    QTest::keyClick(focus(), Qt::Key_Return);
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Mapping(), QStringList({"-1", "2", "0", "1"}));
    EXPECT_EQ(focus(), Next());
    QTest::keyClick(focus(), Qt::Key_Return);
    ASSERT_EQ(owner.rows.size(), 2);
    EXPECT_EQ(owner.rows[0], QStringList({"meier@x.de", "Meier", "Hans", ""}));
}

TEST_F(WizardTest, TabReachesAbbrechenFromThePage)
{
    Make();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QStringList reached;
    for (int i = 0; i < 6 && QApplication::focusWidget() != Cancel(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(reached, QStringList({"ButtonNext", "ButtonCancel"})) << "Zurück is off on the first page";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(form->Cancelled());
}

// The wizard at its fixed size: the overview's values inside their box, the progress panel's
// counters apart from the time captions, the sheet page's description inside its box. Pictures
// land in screenshots/ beside the binary (or in QLY_SCREENSHOT_DIR).
#include "WizardTestSupport.h"
#include "WorkbookMaker.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

using namespace wiztest;

namespace {

// The environment variable overrides the default folder, which is taken from the current working
// directory. The folder is made on each call.
QString ShotDir()
{
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots"));
    // mkpath's result is ignored, so a folder that cannot be made only shows as a failed save.
    QDir().mkpath(out);
    return out;
}

// Where a label's text is drawn, in the coordinates of `in`.
QRect TextRect(const QLabel* label, const QWidget* in)
{
    // Width is the advance of the whole text in the label's font and height the label's full
    // height, measured from the label's left edge. Example: a label at (10, 5) in `in` whose text
    // advances 120 px gives QRect(10, 5, 120, label height).
    const QRect text(QPoint(0, 0), QSize(label->fontMetrics().horizontalAdvance(label->text()), label->height()));
    // Only the origin is mapped, since mapping between widgets only shifts coordinates and keeps
    // the size.
    return QRect(label->mapTo(in, text.topLeft()), text.size());
}

// Adds no state of its own; each test uses the form, dialogs and owner of WizardTest.
class SummaryLayoutTest : public WizardTest {
protected:
    // Every shown value of the overview lies inside the options box, right of its caption.
    void ExpectValuesInsideTheBox()
    {
        auto* box = Find<QGroupBox>("GroupBoxOverviewOptions");
        // contentsRect is in the box's own coordinates, the same ones TextRect(…, box) yields, so
        // right edges compare directly.
        const QRect inner = box->contentsRect();
        const std::pair<const char*, const char*> rows[] = { { "LabelTypeCaption", "LabelTypeValue" },
                                                             { "LabelFileCaption", "LabelFileValue" },
                                                             { "LabelOptionsCaption", "LabelOptionsValue" },
                                                             { "LabelSeparatorCaption", "LabelSeparatorValue" },
                                                             { "LabelIgnoreFirstRowCaption", "LabelIgnoreFirstRowValue" } };
        for (auto [captionName, valueName] : rows) {
            const QLabel* caption = Find<QLabel>(captionName);
            const QLabel* value = Find<QLabel>(valueName);
            // A hidden value skips its whole row, caption included, so rows absent for an import
            // type are not measured.
            if (value->isHidden())
                continue;
            const QRect v = TextRect(value, box);
            EXPECT_LE(v.right(), inner.right()) << valueName << " " << value->text().toStdString();
            // Fails when a long caption runs into the value column or a value starts left of its
            // caption's end.
            EXPECT_FALSE(v.intersects(TextRect(caption, box))) << valueName;
        }
    }
};

} // namespace

TEST_F(SummaryLayoutTest, LongCsvPathAndSixDigitCounters)
{
    // The folder is made first, since QFile in WriteFile opens the file but makes no folders.
    const QString folder = dir.file("Kundenlisten des Vertriebs 2026/Messe Frankfurt und Umgebung");
    QDir().mkpath(folder);
    const QString path = WriteFile("Kundenlisten des Vertriebs 2026/Messe Frankfurt und Umgebung/"
                                   "Teilnehmerliste der Herbstveranstaltung.csv",
                                   "Name;Email;Vorname\r\nMeier;meier@x.de;Hans\r\n");
    Make();
    form->OnReplaceDoubles = [](QObject*) {};
    form->show();
    // Source page, then the CSV file page where the options are set, then two more Nexts reach the
    // overview.
    Next()->click();
    Find<QRadioButton>("RadioButtonCSVReplaceDuplicates")->setChecked(true);
    Find<QLineEdit>("EditCSVFilename")->setText(path);
    Next()->click();
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetOverview");
    // The longest option stands whole; the path is shortened to the box and whole in the tip.
    EXPECT_EQ(Find<QLabel>("LabelOptionsValue")->text(), QStringLiteral("Duplikate durch neue Einträge ersetzten"));
    const QLabel* file = Find<QLabel>("LabelFileValue");
    // Only the file name's end is checked, since shortening to the box may drop the front of the
    // path.
    EXPECT_TRUE(file->text().endsWith(QStringLiteral("tung.csv"))) << file->text().toStdString();
    EXPECT_EQ(file->toolTip(), path);
    ExpectValuesInsideTheBox();

    // SetMax comes first, so the left counter is max minus position: 999999 - 123456 = 876543, and
    // both counters carry six digits.
    Panel()->SetMax(999999);
    Panel()->SetPosition(123456);
    EXPECT_EQ(Panel()->LeftText(), QStringLiteral("876543"));
    EXPECT_EQ(Panel()->DoneText(), QStringLiteral("123456"));
    const std::pair<const char*, const char*> sideBySide[] = { { "LabelLeft", "LabelCaptionTimeLeft" },
                                                               { "LabelDone", "LabelCaptionTimeNeeded" } };
    for (auto [counterName, captionName] : sideBySide) {
        const QRect counter = TextRect(Panel()->findChild<QLabel*>(counterName), Panel());
        const QRect caption = TextRect(Panel()->findChild<QLabel*>(captionName), Panel());
        // Each counter's text must end before the time caption beside it starts.
        EXPECT_LT(counter.right(), caption.left()) << counterName;
    }
    for (const char* valueName : { "LabelTimeLeft", "LabelTimeNeeded" })
        EXPECT_LE(TextRect(Panel()->findChild<QLabel*>(valueName), Panel()).right(), Panel()->contentsRect().right());
    // grab renders the wizard into a pixmap without the screen; save returns false when the folder
    // is missing or cannot be written.
    EXPECT_TRUE(form->grab().save(ShotDir() + "/wizard-overview-csv.png"));
}

TEST_F(SummaryLayoutTest, ExcelSheetPageAndOverview)
{
    const QString folder = dir.file("Kundenlisten des Vertriebs 2026/Messe Frankfurt und Umgebung");
    QDir().mkpath(folder);
    const QString xls = folder + "/Adressen.xls";
    // The sheet name has spaces and a non-ASCII letter; cells start empty and are filled next.
    SheetSpec north{"Kunden Norddeutschland Dänemark", {}};
    north.cells = { Cell(0, 0, "Email"), Cell(1, 0, "a@x.de") };
    SheetSpec fair{"Interessenten Messe", {}};
    fair.cells = { Cell(0, 0, "Email"), Cell(1, 0, "b@x.de") };
    MakeWorkbook(xls, { north, fair });
    Make();
    form->show();
    // Row 2 of the source list is the entry that leads to the Excel file page, as the next field
    // shows.
    Find<QListWidget>("ListBoxSourceType")->setCurrentRow(2);
    Next()->click();
    Find<QLineEdit>("EditXLSFileName")->setText(xls);
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetXLSSheetSelect");
    // The description flows inside its box.
    auto* description = Find<QLabel>("LabelXLSSheetDescription");
    auto* descriptionBox = Find<QGroupBox>("GroupBoxXLSSheetDescription");
    EXPECT_TRUE(description->wordWrap());
    EXPECT_LE(description->geometry().right(), descriptionBox->contentsRect().right());
    // The height the wrapped text needs at its current width fits the label, so no line is cut at
    // the bottom.
    EXPECT_LE(description->heightForWidth(description->width()), description->height());
    // simplified folds line breaks and runs of spaces, so the check holds however the text is
    // broken.
    EXPECT_EQ(description->text().simplified(),
              QStringLiteral("Excel Dateien können aus mehreren Arbeitsblättern bestehen. Bitte wählen Sie das "
                             "Arbeitsblatt, dass die benötigten Informationen Ihrer Empfänger enthält."));
    EXPECT_TRUE(form->grab().save(ShotDir() + "/wizard-sheets.png"));

    // Row 0 is the first sheet given to MakeWorkbook; the second Next passes the page that lies
    // between the sheet page and the overview.
    Find<QListWidget>("ListBoxXLSSheets")->setCurrentRow(0);
    Next()->click();
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Find<QLabel>("LabelFileCaption")->text(), QStringLiteral("Die Datei :"));
    const QLabel* sheet = Find<QLabel>("LabelSeparatorValue");
    const QString sheetName = QStringLiteral("Kunden Norddeutschland Dänemark");
    // Either the whole name shows or it is shortened with the whole name in the tip.
    EXPECT_TRUE(sheet->text() == sheetName || sheet->toolTip() == sheetName) << sheet->text().toStdString();
    ExpectValuesInsideTheBox();
    EXPECT_TRUE(form->grab().save(ShotDir() + "/wizard-overview-xls.png"));
}

// The wizard at the desktop fonts a user may choose: the pages grow with the font, so every
// label, button, field and box of a page has the room its text needs and stays in the window.
// Pictures: wizard-<points>-<page>.png.
TEST_F(SummaryLayoutTest, LargerFontsCutNothing)
{
    const QString path = WriteFile("people.csv", "Name;Email;Vorname\r\nMeier;meier@x.de;Hans\r\n");
    // The application font and palette are saved so they can be restored after the loop.
    const QFont original = QApplication::font();
    const QPalette light = QApplication::palette();
    // Only six roles are set; the others keep a default-built palette's colours.
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
        dark.setColor(role, QColor(45, 45, 45));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, Qt::white);
    // 0: the usual font in a dark colour scheme (pictures wizard-dark-<page>.png).
    for (int points : {9, 11, 12, 14, 0}) {
        SCOPED_TRACE(points);
        QFont font = original;
        font.setPointSize(points ? points : 9);
        QApplication::setFont(font);
        QApplication::setPalette(points ? light : dark);
        // Make replaces the form, so each round lays out a new wizard under the font and palette
        // just set.
        Make();
        form->show();
        const auto check = [&] {
            // Pending layout and show events are handled first, so sizes are final when measured.
            QApplication::processEvents();
            QWidget* page = Find<QStackedWidget>("PageControlImportWizard")->currentWidget();
            const QString variant = points ? QString::number(points) : QStringLiteral("dark");
            EXPECT_TRUE(form->grab().save(QStringLiteral("%1/wizard-%2-%3.png").arg(ShotDir(), variant, page->objectName())));
            // Every descendant of the current page plus the three wizard buttons, which lie
            // outside the page.
            QList<QWidget*> shown = page->findChildren<QWidget*>();
            shown << Next() << Back() << Cancel();
            // A list shows its entries whole: broken into lines where one is longer than the
            // list is wide, never cut, with no scroll bar to the side.
            for (QListWidget* list : page->findChildren<QListWidget*>()) {
                for (int i = 0; i < list->count(); ++i) {
                    const QRect item = list->visualItemRect(list->item(i));
                    // The text is wrapped to 8 px less than the viewport and a height of 1000 that
                    // never limits it. Example: a 300 px viewport wraps at 292 px.
                    const QRect need = list->fontMetrics().boundingRect(QRect(0, 0, list->viewport()->width() - 8, 1000),
                                                                        Qt::TextWordWrap, list->item(i)->text());
                    EXPECT_GE(item.height(), need.height()) << list->item(i)->text().toStdString();
                    EXPECT_LE(need.width(), list->viewport()->width()) << list->item(i)->text().toStdString();
                }
                EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << list->objectName().toStdString();
            }
            // Room for each text (an indicator's worth more for check boxes and radio buttons),
            // a line high, inside the window.
            for (QWidget* w : shown) {
                // isVisibleTo(form) judges visibility against the wizard, so children of a hidden
                // parent are left out.
                if (!w->isVisibleTo(form.get()))
                    continue;
                const QFontMetrics fm = w->fontMetrics();
                QString text;
                int extra = 0;
                if (auto* label = qobject_cast<QLabel*>(w)) {
                    // Wrapped labels need no one-line width, and the file value is shortened to
                    // its box.
                    if (label->wordWrap() || label->objectName() == "LabelFileValue")  // elided with a tip
                        continue;
                    text = label->text();
                } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    text = button->text();
                    // Example: a radio button whose text advances 100 px at a line height of 15
                    // needs 115 px; a push button with the same text needs 104.
                    extra = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) ? fm.height() : 4;
                } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                    text = combo->currentText();
                    extra = 16;
                } else if (!qobject_cast<QLineEdit*>(w)) {
                    continue;
                }
                const std::string name = page->objectName().toStdString() + ": " + w->objectName().toStdString();
                if (!text.isEmpty()) {
                    EXPECT_GE(w->width(), fm.horizontalAdvance(text) + extra) << name << " " << text.toStdString();
                }
                EXPECT_GE(w->height(), fm.height()) << name;
                // The widget's whole rectangle, mapped into the wizard's coordinates, must lie
                // inside the wizard.
                const QRect inWindow(w->mapTo(form.get(), QPoint(0, 0)), w->size());
                EXPECT_TRUE(form->rect().contains(inWindow)) << name;
            }
        };
        check();
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetCSVFiles");
        // The separator list shows its longest entry whole.
        auto* separators = Find<QComboBox>("BegrenzerComboBox");
        // The combo is at least as wide as its own size hint.
        EXPECT_GE(separators->width(), separators->sizeHint().width());
        check();
        Find<QLineEdit>("EditCSVFilename")->setText(path);
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetCSVAssociations");
        check();
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetOverview");
        check();
        // The wizard is destroyed before the next round changes the font.
        form.reset();
    }
    // The saved font and palette are put back for the tests that follow.
    QApplication::setFont(original);
    QApplication::setPalette(light);
}

// A font so large that the wizard would be larger than its screen (the offscreen screen is 800 x
// 600): the window keeps to the screen, its buttons stay in their row inside it, and every
// control of every page a CSV import passes scrolls into view whole above them.
TEST_F(SummaryLayoutTest, AFontLargerThanTheScreenScrollsThePages)
{
    const QString path = WriteFile("people.csv", "Name;Email;Vorname\r\nMeier;meier@x.de;Hans\r\n");
    const QFont original = QApplication::font();
    QFont font = original;
    font.setPointSize(24);
    QApplication::setFont(font);
    Make();
    // Set before show, so the first page is laid out with TImportTypes::All().
    form->SetImportTypes(TImportTypes::All());
    form->show();
    // Waiting for the window to be exposed lets the platform settle its size before it is compared
    // with the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // availableGeometry leaves out screen areas reserved by the desktop.
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_LE(form->width(), screen.width());
    EXPECT_LE(form->height(), screen.height());
    auto* box = Find<QScrollArea>("ScrollBoxWizard");
    const auto check = [&] {
        QApplication::processEvents();
        QWidget* page = Find<QStackedWidget>("PageControlImportWizard")->currentWidget();
        EXPECT_TRUE(form->grab().save(QStringLiteral("%1/wizard-24-%2.png").arg(ShotDir(), page->objectName())));
        QList<QPushButton*> buttons;
        // Only buttons visible in the wizard take part, whichever page they are on.
        for (QPushButton* b : form->findChildren<QPushButton*>())
            if (b->isVisibleTo(form.get()))
                buttons << b;
        for (QPushButton* b : buttons) {
            EXPECT_TRUE(form->rect().contains(QRect(b->mapTo(form.get(), QPoint(0, 0)), b->size()))) << b->objectName().toStdString();
            EXPECT_FALSE(b->geometry().intersects(box->geometry())) << b->objectName().toStdString() << " lies over the pages";
            // Every pair is checked both ways; a button paired with itself is skipped by the
            // equality test.
            for (QPushButton* other : buttons)
                EXPECT_TRUE(b == other || !b->geometry().intersects(other->geometry()))
                    << b->objectName().toStdString() << " / " << other->objectName().toStdString();
        }
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // Skipped are widgets without tab focus and those whose direct parent is a scroll
            // area, such as a list's viewport, which scroll with their parent.
            if (!w->isVisibleTo(form.get()) || !(w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
                continue;
            // With zero margins the box scrolls just enough to bring w into its viewport, where
            // its whole rectangle is then checked.
            box->ensureWidgetVisible(w, 0, 0);
            const QRect shown(w->mapTo(box->viewport(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(box->viewport()->rect().contains(shown)) << page->objectName().toStdString() << ": " << w->objectName().toStdString();
        }
    };
    check();
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVFiles");
    check();
    Find<QLineEdit>("EditCSVFilename")->setText(path);
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    // The button must be visible on the mapping page before check(), so a hidden one fails here.
    ASSERT_TRUE(Button("ButtonAddField")->isVisible());
    check();
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetOverview");
    check();
    // The wizard is destroyed before the font is restored.
    form.reset();
    QApplication::setFont(original);
}

// Each page of the main window at the design size (792 x 513) and maximized (1600 x 1000):
// pictures beside the test binary (screenshots/, or QLY_SCREENSHOT_DIR) and geometry checks:
// no text cut or run into another, the extra room given to what holds content, the button
// groups at their size.
#include "app/MainForm.h"
#include "controls/shell/OrvFileList.h"
#include "mailing/MailingLog.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/views/RecipientsGrid.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>
#include <map>

namespace {

// The window's design size. The tests check the window both at this size and maximized.
const QSize kDesign(792, 513);
const QSize kMaximized(1600, 1000);

// SetUp builds a window with a saved profile, five recipients and a subject, then shows it.
// TearDown destroys it, deletes the settings and checks that no exception was reported.
class LayoutTest : public ::testing::Test {
protected:
    qlytest::TempDir dir;
    QStringList errors;
    std::unique_ptr<app::TMainForm> f;

    void SetUp() override
    {
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        // Any question is answered No, so nothing blocks the set-up.
        site.messageBox = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
        site.onException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                errors << QString::fromUtf8(ex.what());
            }
        };
        f = std::make_unique<app::TMainForm>(site);
        // A profile named by a long address, a few recipients, a subject and a mail.
        f->EditFrom->setText(QStringLiteral("anna.mustermann@beispiel-firma.de"));
        f->EditName->setText(QStringLiteral("Anna Mustermann"));
        f->SpeedButtonSaveUserClick();
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(f->ListStore().InsertRow({ QString::number(i % 3), QStringLiteral("person%1@beispiel.de").arg(i),
                                                   QStringLiteral("Muster"), QStringLiteral("Erika") }));
        // The grid is reopened so it shows the rows just inserted.
        f->Grid()->Reopen();
        f->ComboBoxSubject->setEditText(QStringLiteral("Einladung für %First Name%"));
        f->show();
        // Geometry is only meaningful once the window is on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    }
    void TearDown() override
    {
        // The window goes first, so anything written while it is destroyed is removed with the
        // folder.
        f.reset();
        // The saved profile and window place stay out of the next test of this process.
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }

    // Shows a page at a size and keeps its picture.
    void Show(QWidget* page, QSize size, const QString& variant = QString())
    {
        f->resize(size);
        f->BackGroundBottom->setCurrentWidget(page);
        // Pending layout events run before the size is checked and the picture taken.
        QApplication::processEvents();
        const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots"));
        QDir().mkpath(out);
        // Fails if the window's minimum size kept it from taking the requested size.
        ASSERT_EQ(f->size(), size);
        // A page named P at the design size is saved as layout-P-792.png, and with the variant
        // "-plain" as layout-P-plain-792.png.
        EXPECT_TRUE(f->grab().save(QStringLiteral("%1/layout-%2%3-%4.png").arg(out, page->objectName(), variant).arg(size.width())));
    }

    // Every shown label and button of the page has the room its text needs, and no two with a
    // text and the same parent overlap.
    static void ExpectNothingCut(QWidget* page)
    {
        // Widgets are grouped by parent because geometry is relative to the parent, so only
        // siblings can be compared.
        std::map<QWidget*, QList<QWidget*>> byParent;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(page) || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
                continue;
            const auto* label = qobject_cast<QLabel*>(w);
            // Wrapping labels may be narrower than their one-line hint, and empty labels need no
            // room.
            if (label && (label->wordWrap() || label->text().isEmpty()))
                continue;
            const QSize need = w->minimumSizeHint();
            EXPECT_GE(w->width(), need.width()) << page->objectName().toStdString() << ": " << w->objectName().toStdString();
            // Two pixels of height short of the hint are tolerated.
            EXPECT_GE(w->height(), need.height() - 2) << page->objectName().toStdString() << ": " << w->objectName().toStdString();
            const auto* button = qobject_cast<QAbstractButton*>(w);
            if ((label && !label->text().isEmpty()) || (button && !button->text().isEmpty()))
                byParent[w->parentWidget()] << w;
        }
        // Every pair of texted siblings is checked once, with j starting after i.
        for (auto& [parent, widgets] : byParent)
            for (int i = 0; i < widgets.size(); ++i)
                for (int j = i + 1; j < widgets.size(); ++j)
                    EXPECT_FALSE(widgets[i]->geometry().intersects(widgets[j]->geometry()))
                        << widgets[i]->objectName().toStdString() << " / " << widgets[j]->objectName().toStdString();
    }
    // Finds a group box by its exact title. A missing title is reported as a failure and yields
    // nullptr.
    QGroupBox* Group(QWidget* page, const QString& title) const
    {
        for (QGroupBox* g : page->findChildren<QGroupBox*>())
            if (g->title() == title)
                return g;
        ADD_FAILURE() << title.toStdString();
        return nullptr;
    }
};

} // namespace

TEST_F(LayoutTest, SenderPage)
{
    QWidget* page = f->TabSender;
    Show(page, kDesign);
    ExpectNothingCut(page);
    // The profile box shows the whole address.
    ASSERT_EQ(f->ComboBoxUserSelect->currentText(), QStringLiteral("anna.mustermann@beispiel-firma.de"));
    // The combo box must be at least 30 px wider than its current text.
    EXPECT_GE(f->ComboBoxUserSelect->width(),
              f->ComboBoxUserSelect->fontMetrics().horizontalAdvance(f->ComboBoxUserSelect->currentText()) + 30);
    for (QLineEdit* field : { f->EditFrom, f->EditName, f->EditReplyTo, f->EditSmtpServer, f->EditUserName, f->EditPassword })
        EXPECT_GE(field->height(), field->minimumSizeHint().height()) << field->objectName().toStdString();
    // These heights at the design size are the baseline for the maximized checks.
    const int signatureAtDesign = f->MemoSignature->height();
    const int senderGroup = Group(page, QStringLiteral("Absender Informationen"))->height();
    const int sendGroup = Group(page, QStringLiteral("Versand Optionen"))->height();
    const int helpGroup = Group(page, QStringLiteral("Konfigurations Hilfe"))->height();

    Show(page, kMaximized);
    ExpectNothingCut(page);
    EXPECT_GT(f->MemoSignature->height(), 3 * signatureAtDesign) << "the signature takes the extra height";
    EXPECT_EQ(Group(page, QStringLiteral("Absender Informationen"))->height(), senderGroup);
    EXPECT_EQ(Group(page, QStringLiteral("Versand Optionen"))->height(), sendGroup);
    // At least 300 px more: only the help group grows, while the other two keep their height.
    EXPECT_GT(Group(page, QStringLiteral("Konfigurations Hilfe"))->height(), helpGroup + 300) << "the help text takes the extra height";
}

TEST_F(LayoutTest, RecipientsPage)
{
    QWidget* page = f->TabRecipients;
    auto* grid = f->Grid();
    // The sum of all column widths, compared with the visible grid width at the end.
    auto columnsWidth = [&] {
        int sum = 0;
        for (int i = 0; i < grid->Columns()->Count(); ++i)
            sum += grid->Columns()->Items(i)->Width();
        return sum;
    };
    Show(page, kDesign);
    // The button groups' sizes at the design size must hold at both sizes.
    const QSize listGroups[] = { Group(page, QStringLiteral("Listen Operationen"))->size(),
                                 Group(page, QStringLiteral("Dateisystem Operationen"))->size() };
    for (QSize size : { kDesign, kMaximized }) {
        Show(page, size);
        ExpectNothingCut(page);
        // The Status title stands whole in its column.
        xdb::TXColumn* status = grid->Columns()->Items(0);
        ASSERT_EQ(status->FieldName(), QStringLiteral("Status"));
        // The Status column is at least 4 px wider than its title in the title's own font.
        EXPECT_GE(status->Width(), QFontMetrics(status->Title()->Font().Font()).horizontalAdvance(QStringLiteral("Status")) + 4);
        // The grid takes the page's width and the height left by the rows above and below.
        EXPECT_GE(grid->width(), page->width() - 30);
        // Up to 140 px of the page's height may go to the rows above and below the grid.
        EXPECT_GE(grid->height(), page->height() - 140);
        EXPECT_EQ(Group(page, QStringLiteral("Listen Operationen"))->size(), listGroups[0]);
        EXPECT_EQ(Group(page, QStringLiteral("Dateisystem Operationen"))->size(), listGroups[1]);
    }
    // Maximized the columns keep their widths (the grid does not stretch them) and leave room.
    EXPECT_GT(grid->viewport()->width(), columnsWidth());
}

TEST_F(LayoutTest, ContentPage)
{
    QWidget* page = f->TabContent;
    ASSERT_TRUE(f->RadioButtonHtmlMail->isChecked());
    // The editor's height without its toolbar, which is found by the object name "ToolBar".
    auto editingHeight = [&] {
        const QToolBar* bar = f->ORVHTMLEditor1->findChild<QToolBar*>(QStringLiteral("ToolBar"));
        return f->ORVHTMLEditor1->height() - (bar ? bar->height() : 0);
    };
    Show(page, kDesign);
    ExpectNothingCut(page);
    ASSERT_TRUE(f->ORVHTMLEditor1->isVisible());
    EXPECT_GE(editingHeight(), page->height() / 2) << "the editor gets the room of the page";
    EXPECT_GE(f->OrvFileListAttachments->height(), 50);
    const int attachmentsAtDesign = f->OrvFileListAttachments->height();
    const int editorAtDesign = editingHeight();
    QGroupBox* bodyButtons = Group(page, QStringLiteral("E-Mail Inhalt"));
    const QSize bodyButtonsSize = bodyButtons->size();

    Show(page, kMaximized);
    ExpectNothingCut(page);
    EXPECT_GE(editingHeight(), page->height() / 2);
    // Maximizing gives the editor more than 300 extra pixels.
    EXPECT_GT(editingHeight(), editorAtDesign + 300);
    EXPECT_GT(f->OrvFileListAttachments->height(), attachmentsAtDesign);
    EXPECT_GT(f->OrvFileListAttachments->width(), page->width() / 2);
    EXPECT_EQ(bodyButtons->size(), bodyButtonsSize) << "the button group keeps its size";

    // The plain text body and the source view take the same place.
    f->RadioButtonPlainTextMail->setChecked(true);
    QApplication::processEvents();
    ASSERT_TRUE(f->MemoMailBody->isVisible());
    EXPECT_GE(f->MemoMailBody->height(), page->height() / 2);
    // Saved with the "-plain" variant so it does not overwrite the HTML picture.
    Show(page, kDesign, QStringLiteral("-plain"));
    EXPECT_GE(f->MemoMailBody->height(), page->height() / 2);
}

TEST_F(LayoutTest, PreviewAndMailingPages)
{
    // Filled in the first loop pass, which is at the design size. The maximized pass compares
    // against it.
    std::map<QString, QSize> groupsAtDesign;
    for (QSize size : { kDesign, kMaximized }) {
        Show(f->TabPreview, size);
        // The preview is filled, then the page is shown again so the picture and checks see its
        // content.
        f->TabPreviewShow();
        QApplication::processEvents();
        Show(f->TabPreview, size);
        ExpectNothingCut(f->TabPreview);
        // The body is whichever of the two preview panels is shown.
        QWidget* body = f->PanelWebBrowserP->isVisible() ? f->PanelWebBrowserP : f->PanelPBody;
        EXPECT_GE(body->height(), f->TabPreview->height() / 2) << size.width();
        EXPECT_GE(body->width(), f->TabPreview->width() - 30);

        Show(f->TabSendMail, size);
        ExpectNothingCut(f->TabSendMail);
        EXPECT_GE(f->MemoLogFile->height(), f->TabSendMail->height() / 2) << size.width();
        EXPECT_GE(f->MemoLogFile->width(), f->TabSendMail->width() - 50);
        for (const char* title : { "Log Datei Operationen", "Versand Steuerung" }) {
            QGroupBox* g = Group(f->TabSendMail, QString::fromUtf8(title));
            if (size == kDesign)
                groupsAtDesign[g->title()] = g->size();
            EXPECT_EQ(g->size(), groupsAtDesign[g->title()]) << title << " keeps its size";
        }
    }
}

namespace {
// A dark palette: grey backgrounds and white text on every text role.
QPalette DarkPalette()
{
    QPalette dark;
    for (auto role : { QPalette::Window, QPalette::Button })
        dark.setColor(role, QColor(53, 53, 53));
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    dark.setColor(QPalette::Midlight, QColor(70, 70, 70));
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText, QPalette::BrightText })
        dark.setColor(role, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::ToolTipBase, QColor(53, 53, 53));
    dark.setColor(QPalette::ToolTipText, Qt::white);
    return dark;
}
} // namespace

// The desktop fonts a user may choose: the window grows to what its labels, fields and buttons
// need, and at its smallest nothing is cut. Pictures: font-<points>-<page>.png.
TEST_F(LayoutTest, LargerFontsGrowTheWindowAndCutNothing)
{
    const QFont original = QApplication::font();
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots"));
    QDir().mkpath(out);
    // Starts as an invalid size with negative width and height, so the first pass's comparisons
    // always hold.
    QSize smallest;
    for (int points : { 9, 11, 12, 14 }) {
        SCOPED_TRACE(points);
        // The window is destroyed and its settings removed before the font changes. SetUp then
        // builds the window under the new font.
        f.reset();
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
        QFont font = original;
        font.setPointSize(points);
        QApplication::setFont(font);
        SetUp();
        for (QWidget* page : { f->TabSender, f->TabRecipients, f->TabContent, f->TabPreview, f->TabSendMail }) {
            f->BackGroundBottom->setCurrentWidget(page);
            if (page == f->TabPreview)
                f->TabPreviewShow();
            // The window shrinks to its minimum so each page is checked at its tightest.
            f->resize(f->minimumSize()); // the smallest the user can make it
            QApplication::processEvents();
            EXPECT_TRUE(f->grab().save(QStringLiteral("%1/font-%2-%3.png").arg(out).arg(points).arg(page->objectName())));
            ExpectNothingCut(page);
            for (QLineEdit* field : page->findChildren<QLineEdit*>()) {
                // (A combo box's own field is as high as the box lets it be.)
                if (field->isVisibleTo(page) && !qobject_cast<QComboBox*>(field->parentWidget())) {
                    EXPECT_GE(field->height(), field->minimumSizeHint().height()) << field->objectName().toStdString();
                }
            }
        }
        // Panel1 is checked as well, at the same smallest size.
        ExpectNothingCut(f->Panel1);
        EXPECT_GE(f->minimumWidth(), smallest.width()) << "a larger font never makes the window smaller";
        EXPECT_GE(f->minimumHeight(), smallest.height());
        // Each font's minimum becomes the bar for the next, larger one.
        smallest = f->minimumSize();
    }
    // At 14 points the minimum height exceeds the design height of 513.
    EXPECT_GT(smallest.height(), kDesign.height()) << "14 points need more than the design size";
    QApplication::setFont(original);
}

// A dark colour scheme: the preview's texts (black on a light window) take the scheme's text
// colour. Pictures: dark-<page>.png.
TEST_F(LayoutTest, DarkPaletteKeepsThePreviewReadable)
{
    // The scheme is the desktop's when the program starts.
    const QPalette original = QApplication::palette();
    // The window is rebuilt after the palette is set, since the palette is the one in force when
    // the program starts.
    f.reset();
    QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
    QApplication::setPalette(DarkPalette());
    SetUp();
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots"));
    QDir().mkpath(out);
    // Moves the recipients' data set to record 2 before the pages, the preview among them, are
    // shown.
    f->ListStore().DataSet().SetRecNo(2);
    for (QWidget* page : { f->TabSender, f->TabRecipients, f->TabContent, f->TabPreview, f->TabSendMail }) {
        f->BackGroundBottom->setCurrentWidget(page);
        if (page == f->TabPreview)
            f->TabPreviewShow();
        QApplication::processEvents();
        EXPECT_TRUE(f->grab().save(QStringLiteral("%1/dark-%2.png").arg(out, page->objectName())));
    }
    for (QLabel* label : { f->LabelPFrom, f->LabelPSubject })
        EXPECT_GT(label->palette().color(QPalette::WindowText).lightness(), 200) << label->objectName().toStdString();
    QApplication::setPalette(original);
}

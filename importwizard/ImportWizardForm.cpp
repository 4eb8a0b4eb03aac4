#include "importwizard/ImportWizardForm.h"
#include "core/UserFile.h"

#include "core/DelimitedRecords.h"

#include "controls/ORVForm.h"
#include "controls/ProgressPanel.h"
#include "importwizard/AssociationBox.h"
#include "importwizard/ImportRules.h"
#include "importwizard/StagedRows.h"
#include "importwizard/dataaccess/ChildWork.h"
#include "importwizard/dataaccess/ForeignDb.h"
#include "platform/settings/RegIniFile.h"
#include "spreadsheet/XLSBook.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

using namespace importwizard;

const QString TImportWizardForm::SettingsSection = QStringLiteral("ImportWizard");

namespace {

const QString kNext = QStringLiteral("Weiter >");
const QString kFinish = QStringLiteral("Fertigstellen");
const QString kClose = QStringLiteral("Schließen");
const QString kNoFileName = QStringLiteral("Bitte geben Sie die für den Import benötigte Datei an.");
const QString kNoColumn = QStringLiteral("Bitte geben Sie mindestens eine Spalte an.");
const QString kNoSheet = QStringLiteral("Bitte geben Sie das benötigte Arbeitsblatt an.");
const QString kNoTable = QStringLiteral("Bitte bestimmen Sie eine Tabelle für den Import.");

// The wizard whose window the waits for child processes keep alive.
TImportWizardForm* gWaitingWizard = nullptr;

struct SourceText {
    TImportType type;
    QString item;
    QString description;
};

const SourceText kSources[] = {
    {itCSV, QStringLiteral("Comma Separated Values (CSV)"),
     QStringLiteral("Eine CSV Datei (Comma Separated Values) enthält eine Tabelle als eine Serie von ASCII Zeichen, "
                    "wobei die Werte einer Spalte durch Trennzeichen getrennt werden und jeder neue Datensatz in "
                    "einer neuen Zeile beginnt.")},
    {itOutlook, QStringLiteral("Micosoft Outlook Verzeichnis"),
     QStringLiteral("Diese Option erlaubt Ihnen den direkten Import von Kontakten aus MS Outlook.\r\rHinweis: "
                    "\rUnterstützt Outlook 98 oder höher.")},
    {itDatabase, QStringLiteral("Datenbankverbindung / Microsoft Access Datei"),
     QStringLiteral("Nutzen Sie Verbindungen zu Datenbanken wie Microsoft Access oder SQL Server. Sie können alle "
                    "auf Ihrem System installierten ADO Treiber benutzen.")},
    {itExcel, QStringLiteral("Microsoft Excel Datei"),
     QStringLiteral("Diese Option erlaubt Ihnen Kontake direkt aus MS Excel Dateien zu importieren. \r\rHinweis: "
                    "\rEs wird keine Excel Installation benötigt.")},
    {itAccess, QStringLiteral("Microsoft Access Datei"),
     QStringLiteral("Diese Option erlaubt Ihnen Kontake direkt aus MS Access Dateien zu importieren.")},
};

QPixmap SidePicture()
{
    QPixmap pixmap(126, 226);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, 0, 226);
    gradient.setColorAt(0, QColor(38, 84, 150));
    gradient.setColorAt(1, QColor(170, 200, 235));
    p.fillRect(pixmap.rect(), gradient);
    p.setPen(QColor(255, 255, 255, 160));
    for (int i = 0; i < 5; ++i)
        p.drawRect(18 + i * 6, 150 - i * 22, 90 - i * 12, 60 - i * 4);
    return pixmap;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

void SetLabel(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

// A value label 5 pixels right of its caption when the caption reaches beyond 60 pixels.
void PlaceValue(const QLabel* caption, QLabel* value)
{
    const int right = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
    if (right > 60)
        value->move(right + 5, value->y());
}

} // namespace

// ---- creation ----------------------------------------------------------------------------

QString TImportWizardForm::SettingsKeyPath()
{
    return QStringLiteral("Software\\ORV Software\\") + QCoreApplication::applicationName();
}

TImportWizardForm::TImportWizardForm(QWidget* owner)
    : QDialog(owner)
    , FDialogs(&FQtDialogs)
{
    setProperty("HelpContext", 6); // F1 in the wizard opens the wizard's help page
    FOutlookOpener = outlook::OpenDataFile;
    // FormCreate
    FSettings = std::make_unique<settings::TRegIniFile>(SettingsKeyPath());
    FImportTypes = {itCSV, itDatabase, itExcel, itAccess};
    BuildWindow();
    // The input the user is on, remembered for the time after dialogs, busy work and rebuilds.
    FFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (FKeepDepth == 0 && IsPageInput(now))
            RememberInput(now);
    });
    // Files read by child processes (Access) keep the window painting and "Abbrechen" live; the
    // newest wizard is the one the user works with.
    gWaitingWizard = this;
    dataaccess::TChildWork::SetWaitHook([this] { KeepWindowAlive(); });
}

TImportWizardForm::~TImportWizardForm()
{
    disconnect(FFocusWatch);
    // FormDestroy: the query and the connection close before the window goes.
    FQuery.reset();
    FConnection.reset();
    if (gWaitingWizard == this) {
        gWaitingWizard = nullptr;
        dataaccess::TChildWork::SetWaitHook(nullptr);
    }
    // The Outlook objects go with the window.
    FOutlookItem.reset();
    FOutlookFolder.reset();
    FOutlookFile.reset();
}

void TImportWizardForm::SetDialogs(IWizardDialogs* dialogs)
{
    FDialogs = dialogs ? dialogs : &FQtDialogs;
}

void TImportWizardForm::SetOutlookOpener(TOutlookOpener opener)
{
    FOutlookOpener = opener ? std::move(opener) : TOutlookOpener(outlook::OpenDataFile);
}

void TImportWizardForm::BuildWindow()
{
    setObjectName(QStringLiteral("ImportWizardForm"));
    setWindowTitle(QStringLiteral("Import Wizard"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(445, 292);

    // The pages and the picture beside them lie on one canvas above the buttons; on a screen
    // smaller than the window would be, the canvas scrolls (FitToScreen).
    ScrollBoxWizard = new QScrollArea(this);
    ScrollBoxWizard->setObjectName(QStringLiteral("ScrollBoxWizard"));
    ScrollBoxWizard->setFrameShape(QFrame::NoFrame);
    ScrollBoxWizard->setFocusPolicy(Qt::NoFocus);
    ScrollBoxWizard->setGeometry(0, 0, 445, 250);
    WizardCanvas = new QWidget;
    WizardCanvas->setObjectName(QStringLiteral("WizardCanvas"));
    WizardCanvas->resize(445, 250);
    ScrollBoxWizard->setWidget(WizardCanvas);

    PageControlImportWizard = new QStackedWidget(WizardCanvas);
    PageControlImportWizard->setObjectName(QStringLiteral("PageControlImportWizard"));
    PageControlImportWizard->setGeometry(0, 0, 445, 250);

    auto makePage = [this](const QString& name) {
        auto* page = new QWidget;
        page->setObjectName(name);
        PageControlImportWizard->addWidget(page);
        return page;
    };
    TabSheetSelectSource = makePage(QStringLiteral("TabSheetSelectSource"));
    TabSheetCSVFiles = makePage(QStringLiteral("TabSheetCSVFiles"));
    TabSheetXLSFiles = makePage(QStringLiteral("TabSheetXLSFiles"));
    TabSheetXLSSheetSelect = makePage(QStringLiteral("TabSheetXLSSheetSelect"));
    TabSheetDBType = makePage(QStringLiteral("TabSheetDBType"));
    TabSheetConnectToOutlook = makePage(QStringLiteral("TabSheetConnectToOutlook"));
    TabSheetCSVAssociations = makePage(QStringLiteral("TabSheetCSVAssociations"));
    TabSheetOverview = makePage(QStringLiteral("TabSheetOverview"));

    // The picture of the left strip stands beside every page.
    ImageSide = new QLabel(WizardCanvas);
    ImageSide->setObjectName(QStringLiteral("ImageSide"));
    ImageSide->setFrameShape(QFrame::Box);
    ImageSide->setGeometry(8, 8, 128, 228);
    ImageSide->setPixmap(SidePicture());
    ImageSide->raise();

    BuildSourcePage();
    BuildCsvPage();
    BuildXlsPages();
    BuildDbPage();
    BuildOutlookPage();
    BuildMappingPage();
    BuildOverviewPage();

    auto makeButton = [this](const QString& name, const QString& text, int x, int w) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        button->setGeometry(x, 258, w, 25);
        return button;
    };
    // Made after the pages, so that Tab goes from a page's inputs to the buttons, "Abbrechen" last.
    ButtonAddField = makeButton(QStringLiteral("ButtonAddField"), QStringLiteral("Feld hinzufügen"), 8, 120);
    ButtonAddField->hide();
    ButtonBack = makeButton(QStringLiteral("ButtonBack"), QStringLiteral("< Zurück"), 185, 84);
    ButtonNext = makeButton(QStringLiteral("ButtonNext"), kNext, 271, 84);
    ButtonRetry = makeButton(QStringLiteral("ButtonRetry"), QStringLiteral("Wiederholen"), 271, 84);
    ButtonRetry->hide();
    ButtonCancel = makeButton(QStringLiteral("ButtonCancel"), QStringLiteral("Abbrechen"), 357, 80);
    // Return moves on ("Fertigstellen" on the overview, "Schließen" after the run); a focused
    // button takes Return itself, and Escape cancels.
    ButtonNext->setDefault(true);

    connect(ButtonNext, &QPushButton::clicked, this, [this] { ButtonNextClick(); });
    connect(ButtonBack, &QPushButton::clicked, this, [this] { ButtonBackClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
    connect(ButtonAddField, &QPushButton::clicked, this, [this] { AddAColumn(); });
    connect(ButtonRetry, &QPushButton::clicked, this, [this] { ButtonRetryClick(); });

    GrowWithFont();

    FPageHooks.insert(TabSheetSelectSource, {[this] { TabSheetSelectSourceShow(); }, [this] { TabSheetSelectSourceHide(); }});
    FPageHooks.insert(TabSheetCSVFiles, {[this] { TabSheetCSVFilesShow(); }, [this] { TabSheetCSVFilesHide(); }});
    FPageHooks.insert(TabSheetXLSFiles, {[this] { TabSheetXLSFilesShow(); }, [this] { TabSheetXLSFilesHide(); }});
    FPageHooks.insert(TabSheetXLSSheetSelect, {nullptr, [this] { TabSheetXLSSheetSelectHide(); }});
    FPageHooks.insert(TabSheetDBType, {[this] { TabSheetDBTypeShow(); }, [this] { TabSheetDBTypeHide(); }});
    FPageHooks.insert(TabSheetConnectToOutlook,
                      {[this] { TabSheetConnectToOutlookShow(); }, [this] { TabSheetConnectToOutlookHide(); }});
    FPageHooks.insert(TabSheetCSVAssociations,
                      {[this] { TabSheetCSVAssociationsShow(); }, [this] { TabSheetCSVAssociationsHide(); }});
    FPageHooks.insert(TabSheetOverview, {[this] { TabSheetOverviewShow(); }, nullptr});
}

void TImportWizardForm::BuildSourcePage()
{
    QWidget* page = TabSheetSelectSource;
    MakeLabel(page, QStringLiteral("LabelSelectSource"), QStringLiteral("Bitte wählen Sie die Art des Imports"), 144, 8);
    ListBoxSourceType = new QListWidget(page);
    ListBoxSourceType->setObjectName(QStringLiteral("ListBoxSourceType"));
    ListBoxSourceType->setGeometry(144, 28, 293, 86);
    WrapEntries(ListBoxSourceType);
    connect(ListBoxSourceType, &QListWidget::currentRowChanged, this, [this] { ListBoxSourceTypeClick(); });

    GroupBoxDescription = new QGroupBox(QStringLiteral("Beschreibung"), page);
    GroupBoxDescription->setObjectName(QStringLiteral("GroupBoxDescription"));
    GroupBoxDescription->setGeometry(144, 118, 293, 128);
    LabelDescription = new QLabel(GroupBoxDescription);
    LabelDescription->setObjectName(QStringLiteral("LabelDescription"));
    LabelDescription->setWordWrap(true);
    LabelDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(GroupBoxDescription);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(LabelDescription);
}

void TImportWizardForm::BuildCsvPage()
{
    QWidget* page = TabSheetCSVFiles;
    MakeLabel(page, QStringLiteral("LabelCSVFilename"), QStringLiteral("Dateiname:"), 144, 8);
    EditCSVFilename = new QLineEdit(page);
    EditCSVFilename->setObjectName(QStringLiteral("EditCSVFilename"));
    EditCSVFilename->setGeometry(144, 26, 237, 23);
    SpeedButtonFilenameDialog = new QToolButton(page);
    SpeedButtonFilenameDialog->setObjectName(QStringLiteral("SpeedButtonFilenameDialog"));
    SpeedButtonFilenameDialog->setText(QStringLiteral("..."));
    SpeedButtonFilenameDialog->setToolTip(QStringLiteral("Empfängerliste aus Datei laden"));
    SpeedButtonFilenameDialog->setGeometry(385, 26, 24, 23);
    SpeedButtonOpenImportEditor = new QToolButton(page);
    SpeedButtonOpenImportEditor->setObjectName(QStringLiteral("SpeedButtonOpenImportEditor"));
    SpeedButtonOpenImportEditor->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    SpeedButtonOpenImportEditor->setToolTip(QStringLiteral("Im Editor öffnen"));
    SpeedButtonOpenImportEditor->setGeometry(413, 26, 24, 23);
    connect(SpeedButtonFilenameDialog, &QToolButton::clicked, this, [this] { SpeedButtonFilenameDialogClick(); });
    connect(SpeedButtonOpenImportEditor, &QToolButton::clicked, this, [this] { SpeedButtonOpenImportEditorClick(); });

    auto* options = new QGroupBox(QStringLiteral("Optionen"), page);
    options->setObjectName(QStringLiteral("GroupBoxCSVOptions"));
    options->setGeometry(144, 58, 293, 106);
    auto* layout = new QVBoxLayout(options);
    RadioButtonCSVAllowDuplicates = new QRadioButton(QStringLiteral("Duplikate zulassen"), options);
    RadioButtonCSVAllowDuplicates->setObjectName(QStringLiteral("RadioButtonCSVAllowDuplicates"));
    RadioButtonCSVNoDuplicates = new QRadioButton(QStringLiteral("Keine Duplikate erstellen"), options);
    RadioButtonCSVNoDuplicates->setObjectName(QStringLiteral("RadioButtonCSVNoDuplicates"));
    RadioButtonCSVReplaceDuplicates = new QRadioButton(QStringLiteral("Duplikate durch neue Einträge ersetzten"), options);
    RadioButtonCSVReplaceDuplicates->setObjectName(QStringLiteral("RadioButtonCSVReplaceDuplicates"));
    layout->addWidget(RadioButtonCSVAllowDuplicates);
    layout->addWidget(RadioButtonCSVNoDuplicates);
    layout->addWidget(RadioButtonCSVReplaceDuplicates);
    RadioButtonCSVNoDuplicates->setChecked(true);

    BegrenzerComboBox = new QComboBox(page);
    BegrenzerComboBox->setObjectName(QStringLiteral("BegrenzerComboBox"));
    BegrenzerComboBox->setToolTip(QStringLiteral("Wählen Sie ein Trennzeichen"));
    BegrenzerComboBox->addItems({QStringLiteral(";"), QStringLiteral(":"), QStringLiteral(","), QStringLiteral("\tTab")});
    BegrenzerComboBox->setCurrentIndex(0);
    // 80 pixels, or what the longest entry ("Tab" behind its tab character) needs.
    const int separatorWidth = std::max(80, BegrenzerComboBox->sizeHint().width());
    BegrenzerComboBox->setGeometry(144, 172, separatorWidth, 23);
    MakeLabel(page, QStringLiteral("LabelSeparator"), QStringLiteral("Trennzeichen"), 144 + separatorWidth + 8, 176);
}

void TImportWizardForm::BuildMappingPage()
{
    QWidget* page = TabSheetCSVAssociations;
    MakeLabel(page, QStringLiteral("LabelAssociations"), QStringLiteral("Bitte weisen Sie die Spalten zu:"), 144, 8);
    FAssociationBox = new TAssociationBox(page);
    FAssociationBox->setObjectName(QStringLiteral("AssociationBox"));
    FAssociationBox->setGeometry(144, 28, 293, 186);

    CheckBoxIgnoreFirstRow = new QCheckBox(QStringLiteral("Erste Zeile ignorieren"), page);
    CheckBoxIgnoreFirstRow->setObjectName(QStringLiteral("CheckBoxIgnoreFirstRow"));
    CheckBoxIgnoreFirstRow->setGeometry(144, 222, 200, 22);
    CheckBoxIgnoreFirstRow->setChecked(true);
    connect(CheckBoxIgnoreFirstRow, &QCheckBox::toggled, this, [this] { CheckBoxIgnoreFirstRowClick(); });

    UpDown1 = new QWidget(page);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    UpDown1->setToolTip(QStringLiteral("Ausgewählte Reihen ansehen"));
    UpDown1->setGeometry(393, 220, 44, 24);
    auto* prev = new QToolButton(UpDown1);
    prev->setObjectName(QStringLiteral("UpDown1Prev"));
    prev->setArrowType(Qt::LeftArrow);
    prev->setGeometry(0, 0, 22, 24);
    auto* next = new QToolButton(UpDown1);
    next->setObjectName(QStringLiteral("UpDown1Next"));
    next->setArrowType(Qt::RightArrow);
    next->setGeometry(22, 0, 22, 24);
    connect(prev, &QToolButton::clicked, this, [this] { UpDown1Click(btPrev); });
    connect(next, &QToolButton::clicked, this, [this] { UpDown1Click(btNext); });

    // The Outlook source's list selector, in the place of "Erste Zeile ignorieren".
    ComboBoxDefaultAll = new QComboBox(page);
    ComboBoxDefaultAll->setObjectName(QStringLiteral("ComboBoxDefaultAll"));
    ComboBoxDefaultAll->addItems({QStringLiteral("Standardwerte"), QStringLiteral("Alle Werte")});
    ComboBoxDefaultAll->setCurrentIndex(0);
    ComboBoxDefaultAll->setGeometry(144, 220, 130, 23);
    ComboBoxDefaultAll->hide();
    connect(ComboBoxDefaultAll, &QComboBox::currentIndexChanged, this, [this] { ComboBoxDefaultAllSelect(); });
}

void TImportWizardForm::BuildOverviewPage()
{
    QWidget* page = TabSheetOverview;
    QLabel* heading = MakeLabel(page, QStringLiteral("LabelOverview"), QStringLiteral("Import Übersicht"), 144, 8);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->adjustSize();

    auto* box = new QGroupBox(QStringLiteral("Optionen"), page);
    box->setObjectName(QStringLiteral("GroupBoxOverviewOptions"));
    box->setGeometry(144, 26, 293, 114);
    // Like the progress panel below it, a smaller font lets the longest option ("Duplikate durch
    // neue Einträge ersetzten") stand whole beside its caption.
    QFont boxFont = box->font();
    boxFont.setPointSizeF(QFontInfo(boxFont).pointSizeF() * 0.75);
    box->setFont(boxFont);
    QFont boldValue = boxFont;
    boldValue.setBold(true);
    auto value = [&](const QString& name, int y) {
        QLabel* label = MakeLabel(box, name, QString(), 66, y);
        label->setFont(boldValue);
        return label;
    };
    QLabel* typeCaption = MakeLabel(box, QStringLiteral("LabelTypeCaption"), QStringLiteral("Typ:"), 8, 20);
    LabelTypeValue = value(QStringLiteral("LabelTypeValue"), 20);
    LabelFileCaption = MakeLabel(box, QStringLiteral("LabelFileCaption"), QStringLiteral("Datei:"), 8, 38);
    LabelFileValue = value(QStringLiteral("LabelFileValue"), 38);
    LabelHint = MakeLabel(box, QStringLiteral("LabelHint"), QString(), 66, 38);
    LabelHint->hide();
    LabelOptionsCaption = MakeLabel(box, QStringLiteral("LabelOptionsCaption"), QStringLiteral("Optionen:"), 8, 56);
    LabelOptionsValue = value(QStringLiteral("LabelOptionsValue"), 56);
    LabelSeparatorCaption = MakeLabel(box, QStringLiteral("LabelSeparatorCaption"), QStringLiteral("Trennzeichen:"), 8, 74);
    LabelSeparatorValue = value(QStringLiteral("LabelSeparatorValue"), 74);
    LabelIgnoreFirstRowCaption =
        MakeLabel(box, QStringLiteral("LabelIgnoreFirstRowCaption"), QStringLiteral("Erste Zeile ignorieren:"), 8, 92);
    LabelIgnoreFirstRowValue = value(QStringLiteral("LabelIgnoreFirstRowValue"), 92);
    // The values stand right of the captions of the first rows, whatever the font.
    int valueX = 66;
    for (const QLabel* caption : {typeCaption, LabelFileCaption, LabelOptionsCaption})
        valueX = std::max(valueX, caption->x() + caption->width() + 6);
    for (QLabel* label : {LabelTypeValue, LabelFileValue, LabelHint, LabelOptionsValue, LabelSeparatorValue,
                          LabelIgnoreFirstRowValue})
        label->move(valueX, label->y());

    ProgressPanelImport = new TProgressPanel(page);
    ProgressPanelImport->setObjectName(QStringLiteral("ProgressPanelImport"));
    ProgressPanelImport->setTitle(QStringLiteral("Fortschritt"));
    // A smaller font keeps the four German captions and their values apart on the narrow page.
    QFont small = ProgressPanelImport->font();
    small.setPointSizeF(QFontInfo(small).pointSizeF() * 0.8);
    ProgressPanelImport->setFont(small);
    ProgressPanelImport->setGeometry(142, 144, 299, 100);
    ProgressPanelImport->SetCaptionLeft(QStringLiteral("Reihen verbleibend: "));
    ProgressPanelImport->SetCaptionDone(QStringLiteral("Reihen erledigt: "));
    ProgressPanelImport->SetCaptionTimeLeft(QStringLiteral("Zeit verbleibend: "));
    ProgressPanelImport->SetCaptionTimeNeeded(QStringLiteral("Zeit benötigt: "));
    ProgressPanelImport->SetDateTimeFormat(QStringLiteral("nn:ss"));
    ProgressPanelImport->SetMin(0);
    ProgressPanelImport->SetMax(0);
    ProgressPanelImport->SetStep(1);
}

namespace {

void ScaleGeometry(QWidget* w, qreal f)
{
    const QRect g = w->geometry();
    w->setGeometry(qRound(g.x() * f), qRound(g.y() * f), qRound(g.width() * f), qRound(g.height() * f));
}

// The children the parent does not lay out itself, and theirs where the child is a plain
// container or frame placed by hand.
void ScaleChildren(QWidget* parent, qreal f)
{
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || (parent->layout() && parent->layout()->indexOf(child) >= 0))
            continue;
        // A one-line label is already as large as its text at this font: it only moves.
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->wordWrap() && label->frameShape() == QFrame::NoFrame) {
            label->move(qRound(label->x() * f), qRound(label->y() * f));
            continue;
        }
        ScaleGeometry(child, f);
        const QMetaObject* kind = child->metaObject();
        if (!child->layout() && (kind == &QWidget::staticMetaObject || kind == &QGroupBox::staticMetaObject))
            ScaleChildren(child, f);
    }
}

} // namespace

void TImportWizardForm::GrowWithFont()
{
    // The pages are placed for the desktop's usual font; a larger one (the user's setting or a
    // scaled screen's logical dots) widens and heightens everything in proportion.
    // The window is placed in pixels (not scaled to the screen's dots per inch): the font's own
    // growth with the dots is the scale.
    const qreal f = OrvFontScale(font(), 96);
    if (f > 1.0) {
        for (int i = 0; i < PageControlImportWizard->count(); ++i)
            ScaleChildren(PageControlImportWizard->widget(i), f);
        ScaleChildren(this, f);
        ScaleGeometry(WizardCanvas, f);
        ScaleChildren(WizardCanvas, f);
        ImageSide->setScaledContents(true);
    }
    FSourceListPlace = ListBoxSourceType->geometry();
    FDescriptionPlace = GroupBoxDescription->geometry();
    FCanvasPlace = WizardCanvas->geometry();
    FPagesPlace = PageControlImportWizard->geometry();
    FImagePlace = ImageSide->geometry();
    FFullSize = QSize(qRound(445 * std::max(f, 1.0)), qRound(292 * std::max(f, 1.0)));
    FButtonPlaces.clear();
    for (QPushButton* button : {ButtonAddField, ButtonBack, ButtonNext, ButtonRetry, ButtonCancel})
        FButtonPlaces.append({button, button->geometry()});
    FitToScreen();
}

void TImportWizardForm::FitToScreen()
{
    if (FFullSize.isEmpty())
        return;
    // As large as the pages need, at most the room on the screen: then the pages scroll above
    // the buttons, which keep their row at the bottom right ("Feld hinzufügen" at the left).
    const QSize full = FFullSize + QSize(0, FGrowth);
    const QSize size = full.boundedTo(OrvScreenRoom(this));
    const QSize cut = full - size;
    if (this->size() != size || minimumSize() != size)
        setFixedSize(size);
    // Too narrow for the whole row, "Feld hinzufügen" takes a row of its own above the others.
    int lift = 0;
    QRect addField, back;
    for (const auto& [button, place] : std::as_const(FButtonPlaces)) {
        if (button == ButtonAddField)
            addField = place;
        else if (button == ButtonBack)
            back = place.translated(-cut.width(), 0);
    }
    const int gap = back.y() - FCanvasPlace.height();
    if (addField.right() + gap > back.left())
        lift = addField.height() + gap;
    ScrollBoxWizard->setGeometry(0, 0, size.width(), WizardCanvas->height() - cut.height() - lift);
    for (const auto& [button, place] : std::as_const(FButtonPlaces)) {
        if (button == ButtonAddField)
            button->move(place.x(), place.y() + FGrowth - cut.height() - lift);
        else
            button->move(place.x() - cut.width(), place.y() + FGrowth - cut.height());
    }
}

// ---- settings ----------------------------------------------------------------------------
// A settings file that cannot be read or written never stops the wizard: reads fall back to
// their defaults and failed writes are dropped.

namespace {

int ReadInt(settings::TRegIniFile& s, const QString& name, int def)
{
    try {
        return s.ReadInteger(TImportWizardForm::SettingsSection, name, def);
    } catch (const settings::ERegistryException&) {
        return def;
    }
}

template <typename Write>
void Store(Write&& write)
{
    try {
        write();
    } catch (const settings::ERegistryException&) {
    }
}

} // namespace

// ---- page machine ------------------------------------------------------------------------

void TImportWizardForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FitToScreen();
    if (!event->spontaneous())
        FormShow();
}

void TImportWizardForm::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // The window manager's frame is known once it has placed the window.
    FitToScreen();
}

void TImportWizardForm::FitSourceList()
{
    // The list as tall as its entries need (a large font wraps the long ones), taken from the
    // description box below it as far as that box keeps room for its longest text.
    if (!FSourceListPlace.isValid())
        return;
    ListBoxSourceType->setGeometry(FSourceListPlace);
    ListBoxSourceType->doItemsLayout();
    int need = 2 * ListBoxSourceType->frameWidth();
    for (int i = 0; i < ListBoxSourceType->count(); ++i)
        need += ListBoxSourceType->visualItemRect(ListBoxSourceType->item(i)).height();
    const int extra = need - FSourceListPlace.height();
    const QMargins margins = GroupBoxDescription->layout()->contentsMargins();
    const int textWidth = FDescriptionPlace.width() - (GroupBoxDescription->width() - GroupBoxDescription->contentsRect().width())
                          - margins.left() - margins.right();
    int text = 0;
    for (const SourceText& source : kSources) {
        const QString shown = QString(source.description).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        text = std::max(text, LabelDescription->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, shown).height());
    }
    const int used = FDescriptionPlace.height() - GroupBoxDescription->contentsRect().height() + margins.top() + margins.bottom() + text;
    const int more = std::max(0, extra);
    const int take = std::clamp(FDescriptionPlace.height() - used, 0, more);
    // What the box cannot give, the window grows by (its pages scroll where the screen has no room).
    FGrowth = more - take;
    ListBoxSourceType->setGeometry(FSourceListPlace.adjusted(0, 0, 0, more));
    GroupBoxDescription->setGeometry(FDescriptionPlace.adjusted(0, more, 0, FGrowth));
    WizardCanvas->resize(FCanvasPlace.size() + QSize(0, FGrowth));
    PageControlImportWizard->setGeometry(FPagesPlace.adjusted(0, 0, 0, FGrowth));
    ImageSide->setScaledContents(true);
    ImageSide->setGeometry(FImagePlace.adjusted(0, 0, 0, FGrowth));
    FitToScreen();
}

void TImportWizardForm::WrapEntries(QListWidget* list)
{
    // An entry longer than the list is wide breaks into lines instead of being cut.
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
}

void TImportWizardForm::FormShow()
{
    ListBoxSourceType->clear();
    for (const SourceText& source : kSources) {
        if (!FImportTypes.Contains(source.type))
            continue;
        auto* item = new QListWidgetItem(source.item, ListBoxSourceType);
        item->setData(Qt::UserRole, int(source.type));
    }
    ListBoxSourceType->setCurrentRow(-1);
    FitSourceList();
    ButtonRetry->hide();
    ButtonNext->show();
    FPreviewRow = 1;
    ListBoxSourceTypeClick();
    RadioButtonCSVReplaceDuplicates->setVisible(bool(OnReplaceDoubles));
    FCurrentPage = nullptr;
    SetActivePage(TabSheetSelectSource);
    ButtonBack->setEnabled(false);
}

void TImportWizardForm::SetActivePage(QWidget* page)
{
    // A page change stores the choices of the page left and what the page shown writes (the
    // overview its mapping) in one write of the settings file (each write is a durable
    // replacement of the file), not one for each value or page.
    FSettings->DeferWrites(true);
    const auto endDeferring = [this] {
        try {
            FSettings->DeferWrites(false);
        } catch (const settings::ERegistryException&) {
            // As a page's own write: its choices are not kept for the next run.
        }
    };
    try {
        if (FCurrentPage) {
            const PageHooks hooks = FPageHooks.value(FCurrentPage);
            if (hooks.leave)
                hooks.leave();
        }
        FCurrentPage = page;
        PageControlImportWizard->setCurrentWidget(page);
        const PageHooks hooks = FPageHooks.value(page);
        if (hooks.enter)
            hooks.enter();
    } catch (...) {
        endDeferring();
        throw;
    }
    endDeferring();
    FocusFirstInput();
}

QWidget* TImportWizardForm::FirstInput() const
{
    QWidget* page = PageControlImportWizard->currentWidget();
    if (!page)
        return nullptr;
    // The page's controls in tab order; its small buttons ("...") are no input.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (page->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
            && !qobject_cast<QToolButton*>(w))
            return w;
    return nullptr;
}

void TImportWizardForm::FocusFirstInput()
{
    FLastInput = nullptr;
    FLastInputPage = nullptr;
    FLastInputPath.clear();
    RestoreInput();
}

TImportWizardForm::TKeepInput::TKeepInput(TImportWizardForm* form) : FForm(form)
{
    ++FForm->FKeepDepth;
}

TImportWizardForm::TKeepInput::~TKeepInput()
{
    if (--FForm->FKeepDepth == 0)
        FForm->RestoreInput();
}

bool TImportWizardForm::IsPageInput(const QWidget* w) const
{
    const QWidget* page = PageControlImportWizard->currentWidget();
    return w && page && page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !qobject_cast<const QToolButton*>(w);
}

namespace {

// A widget's names from below the page down to it; a child without a name is its class and its
// place among its parent's children of that class.
QStringList NamesBelow(const QWidget* page, const QWidget* w)
{
    QStringList names;
    for (; w && w != page; w = w->parentWidget()) {
        QString name = w->objectName();
        if (name.isEmpty()) {
            const QWidget* parent = w->parentWidget();
            const auto siblings = parent ? parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly) : QList<QWidget*>();
            int place = 0;
            for (const QWidget* s : siblings) {
                if (s == w)
                    break;
                if (s->metaObject() == w->metaObject())
                    ++place;
            }
            name = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + QString::number(place);
        }
        names.prepend(name);
    }
    return names;
}

QWidget* FindBelow(QWidget* page, const QStringList& names)
{
    QWidget* w = page;
    for (const QString& name : names) {
        QWidget* found = nullptr;
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (NamesBelow(w, child).constFirst() == name) {
                found = child;
                break;
            }
        }
        if (!found)
            return nullptr;
        w = found;
    }
    return w;
}

} // namespace

void TImportWizardForm::RememberInput(QWidget* w)
{
    // An editable box's own field stands for its box.
    if (w && qobject_cast<QComboBox*>(w->parentWidget()))
        w = w->parentWidget();
    FLastInput = w;
    FLastInputPage = PageControlImportWizard->currentWidget();
    FLastInputPath = NamesBelow(FLastInputPage, w);
}

void TImportWizardForm::RestoreInput()
{
    QWidget* page = PageControlImportWizard->currentWidget();
    const auto takes = [this](QWidget* w) { return IsPageInput(w) && w->isVisibleTo(this) && w->isEnabled(); };
    QWidget* target = FLastInput && takes(FLastInput) ? FLastInput.data() : nullptr;
    if (!target && page && FLastInputPage == page && !FLastInputPath.isEmpty()) {
        // Made anew by a rebuild: the input of the same names.
        QWidget* same = FindBelow(page, FLastInputPath);
        target = same && takes(same) ? same : nullptr;
    }
    if (!target)
        target = FirstInput();
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
        ScrollBoxWizard->ensureWidgetVisible(target);
        RememberInput(target);
    } else if (ButtonNext->isVisible() && ButtonNext->isEnabled()) {
        // A page without inputs (the overview): Return goes on.
        ButtonNext->setFocus(Qt::OtherFocusReason);
    }
}

int TImportWizardForm::SelectedSourceIndex() const
{
    return ListBoxSourceType->currentRow();
}

void TImportWizardForm::ShowMessage(const QString& text)
{
    TKeepInput keep(this);
    FDialogs->ShowMessage(this, text);
}

void TImportWizardForm::Refuse(const QString& message)
{
    ShowMessage(message);
}

void TImportWizardForm::ListBoxSourceTypeClick()
{
    QListWidgetItem* item = ListBoxSourceType->currentItem();
    if (!item)
        return;
    const int type = item->data(Qt::UserRole).toInt();
    for (const SourceText& source : kSources) {
        if (source.type == type) {
            // The texts break their lines with CR.
            LabelDescription->setText(QString(source.description).replace(QLatin1Char('\r'), QLatin1Char('\n')));
            break;
        }
    }
}

void TImportWizardForm::TabSheetSelectSourceShow()
{
    const int index = ReadInt(*FSettings, QStringLiteral("SourceSelection"), 0);
    ListBoxSourceType->setCurrentRow(index >= 0 && index < ListBoxSourceType->count() ? index : -1);
    ListBoxSourceTypeClick();
}

void TImportWizardForm::TabSheetSelectSourceHide()
{
    const int index = SelectedSourceIndex();
    if (index >= 0)
        Store([&] { FSettings->WriteInteger(SettingsSection, QStringLiteral("SourceSelection"), index); });
}

void TImportWizardForm::ButtonNextClick()
{
    // A new page gives the focus to its first input once it is filled; a refusal leaves it where
    // the user was; buttons greyed during a run pass it on to "Schließen".
    TKeepInput keep(this);
    ButtonBack->setEnabled(true);
    if (ButtonNext->text() == kClose) {
        done(QDialog::Accepted);
        return;
    }
    QListWidgetItem* item = ListBoxSourceType->currentItem();
    if (!item)
        return;
    FImportType = TImportType(item->data(Qt::UserRole).toInt());

    QWidget* page = PageControlImportWizard->currentWidget();
    if (page == TabSheetSelectSource) {
        switch (FImportType) {
        case itCSV:
            SetActivePage(TabSheetCSVFiles);
            break;
        case itDatabase:
            AskForDataSource();
            // Without a connection and its tables the wizard stays on the source page.
            if (PageControlImportWizard->currentWidget() != TabSheetDBType)
                return;
            break;
        case itExcel:
        case itAccess:
            SetActivePage(TabSheetXLSFiles);
            break;
        case itOutlook:
            SetActivePage(TabSheetConnectToOutlook);
            repaint();
            if (!PrepareImportFromOutlook()) {
                ButtonNext->setEnabled(false);
                return;
            }
            break;
        }
    } else if (page == TabSheetCSVFiles) {
        const QString fileName = EditCSVFilename->text();
        if (fileName.isEmpty()) {
            Refuse(kNoFileName);
            return;
        }
        if (!QFileInfo(fileName).isFile()) {
            // A folder or a named pipe is said as such; only a missing file is "not there".
            Refuse(core::NamedFileProblem(fileName));
            return;
        }
        if (const QString refusal = CsvRefusal(); !refusal.isEmpty()) {
            Refuse(refusal);
            return;
        }
        ShowMappingControls(true, true);
        SetActivePage(TabSheetCSVAssociations);
        // Loading "Erste Zeile ignorieren" may already have filled the page, or gone back when the
        // file could not be read.
        if (PageControlImportWizard->currentWidget() == TabSheetCSVAssociations)
            AssociateCSVFiles(FPreviewRow);
    } else if (page == TabSheetXLSFiles) {
        const QString fileName = EditXLSFileName->text();
        if (fileName.isEmpty()) {
            Refuse(kNoFileName);
            return;
        }
        if (!QFileInfo(fileName).isFile()) {
            Refuse(core::NamedFileProblem(fileName));
            return;
        }
        if (FImportType == itExcel) {
            // Not a workbook, encrypted, not readable or changed while read: the page stays.
            if (!GetXLSSheets())
                return;
            SetActivePage(TabSheetXLSSheetSelect);
        } else {
            OpenAccessFile();
        }
    } else if (page == TabSheetXLSSheetSelect) {
        if (ListBoxXLSSheets->currentRow() < 0) {
            Refuse(kNoSheet);
            return;
        }
        ShowMappingControls(true, true);
        SetActivePage(TabSheetCSVAssociations);
        AssociateXLSRows(FPreviewRow);
    } else if (page == TabSheetDBType) {
        if (ComboBoxTables->currentText().isEmpty()) {
            Refuse(kNoTable);
            return;
        }
        // The table is opened before the mapping page shows: a table that cannot be read (a
        // damaged file) is named while its page stays.
        try {
            OpenTableQuery();
        } catch (const TWorkCancelled&) {
            return;
        }
        ShowMappingControls(true, false);
        SetActivePage(TabSheetCSVAssociations);
        AssociateDBRows(FPreviewRow);
    } else if (page == TabSheetConnectToOutlook) {
        ShowMappingControls(false, false, true);
        SetActivePage(TabSheetCSVAssociations);
        AssociateOutlook();
    } else if (page == TabSheetCSVAssociations) {
        if (!MapsAnyColumn(FAssociationBox->GetSelectedItems())) {
            Refuse(kNoColumn);
            return;
        }
        if (FImportType == itExcel)
            ProgressPanelImport->SetMax(CountXLSRows());
        if (FImportType == itCSV) {
            // The whole file is read once here: a quote that never closes is named before
            // anything is imported.
            try {
                ProgressPanelImport->SetMax(CountCsvRecords());
            } catch (const core::EUnclosedQuote& e) {
                Refuse(e.Message());
                return;
            } catch (const core::ECutRecord& e) {
                Refuse(e.Message(EditCSVFilename->text()));
                return;
            } catch (const TWorkCancelled&) {
                return;
            } catch (const std::exception&) {
                // unreadable: the run says so
            }
        }
        SetActivePage(TabSheetOverview);
        ButtonNext->setText(kFinish);
    } else if (page == TabSheetOverview) {
        ButtonNext->setEnabled(false);
        ButtonBack->setEnabled(false);
        FRunNotStarted = false;
        try {
            if (!DoImport()) {
                ButtonNext->setEnabled(true);
                FocusFirstInput();
                return;
            }
        } catch (const TRunDeclined&) {
            ButtonBack->setEnabled(true);
            ButtonNext->setEnabled(true);
            return;
        } catch (...) {
            // Never a wizard without a way on: a run that did not begin can be started again,
            // one that began and failed is over.
            if (FRunNotStarted) {
                ButtonBack->setEnabled(true);
                ButtonNext->setEnabled(true);
            } else {
                SetFinished();
                ButtonNext->setEnabled(true);
            }
            throw;
        }
    }
    ButtonNext->setEnabled(true);
}

void TImportWizardForm::ButtonBackClick()
{
    TKeepInput keep(this);
    ButtonNext->setEnabled(true);
    ButtonNext->setText(kNext);
    QWidget* page = PageControlImportWizard->currentWidget();
    if (page == TabSheetCSVFiles || page == TabSheetXLSFiles || page == TabSheetDBType
        || page == TabSheetConnectToOutlook) {
        if (FImportType == itDatabase || FImportType == itAccess)
            CloseConnection();
        SetActivePage(TabSheetSelectSource);
        ButtonBack->setEnabled(false);
    } else if (page == TabSheetXLSSheetSelect) {
        SetActivePage(TabSheetXLSFiles);
    } else if (page == TabSheetCSVAssociations) {
        switch (FImportType) {
        case itCSV:
            SetActivePage(TabSheetCSVFiles);
            break;
        case itOutlook:
            SetActivePage(TabSheetConnectToOutlook);
            break;
        case itExcel:
            SetActivePage(TabSheetXLSSheetSelect);
            break;
        case itDatabase:
        case itAccess:
            SetActivePage(TabSheetDBType);
            CloseConnection();
            SetActivePage(TabSheetSelectSource);
            ButtonBack->setEnabled(false);
            break;
        }
    } else if (page == TabSheetOverview) {
        SetActivePage(TabSheetCSVAssociations);
    }
    if (ButtonRetry->isVisible()) {
        ButtonRetry->hide();
        ButtonNext->show();
    }
}

void TImportWizardForm::ButtonCancelClick()
{
    SetCancelled();
    done(QDialog::Rejected);
}

void TImportWizardForm::reject()
{
    if (ButtonCancel->isEnabled())
        ButtonCancelClick();
}

void TImportWizardForm::SetCancelled()
{
    FCancelled = true;
}

void TImportWizardForm::SetFinished()
{
    ButtonNext->setText(kClose);
    ButtonNext->setDefault(true);
    ButtonBack->setEnabled(false);
    ButtonCancel->setEnabled(false);
}

// ---- overview ----------------------------------------------------------------------------

QString TImportWizardForm::SelectedOption(std::initializer_list<const QRadioButton*> options) const
{
    for (const QRadioButton* radio : options) {
        if (radio->isChecked())
            return radio->text();
    }
    return QString();
}

void TImportWizardForm::TabSheetOverviewShow()
{
    QListWidgetItem* item = ListBoxSourceType->currentItem();
    if (!item)
        return;
    ProgressPanelImport->show();
    try {
        SetLabel(LabelTypeValue, item->text());
        QString valueName;
        switch (FImportType) {
        case itCSV:
            valueName = QStringLiteral("CSVAssociations");
            break;
        case itExcel:
            valueName = QStringLiteral("XLSAssociations");
            break;
        case itDatabase:
        case itAccess:
            valueName = QStringLiteral("DBAssociations");
            break;
        case itOutlook:
            valueName = QStringLiteral("MSOAssociations");
            break;
        }
        Store([&] { FSettings->WriteString(SettingsSection, valueName, JoinMapping(FAssociationBox->GetSelectedItems())); });
        switch (FImportType) {
        case itCSV:
            OverviewCsv();
            break;
        case itExcel:
            OverviewXls();
            break;
        case itDatabase:
        case itAccess:
            OverviewDb();
            break;
        case itOutlook:
            OverviewOutlook();
            break;
        }
    } catch (const TWorkCancelled&) {
        // "Abbrechen" ended the count: the wizard closes.
    } catch (const std::exception& e) {
        // The count could not be taken: no figure stands for it, and the user is told why.
        // "Fertigstellen" stays; the run reads the source anew.
        ProgressPanelImport->hide();
        QString cause;
        if (const auto* db = dynamic_cast<const dataaccess::EForeignDbError*>(&e))
            cause = db->Message();
        else if (const auto* known = dynamic_cast<const platform::EKnownError*>(&e))
            cause = known->Text();
        else
            cause = QString::fromUtf8(e.what());
        ShowMessage(QStringLiteral("Die Anzahl der Datensätze konnte nicht gelesen werden.\r\n\r\n") + cause);
    }
    FitOverviewValues();
}

void TImportWizardForm::FitOverviewValues()
{
    // The first values stand right of the widest of their captions (the second caption changes
    // with the source); a path, provider or sheet list too long for the box is shortened in its
    // middle and shows the whole text as its tip.
    QWidget* box = LabelTypeValue->parentWidget();
    int valueX = 66;
    for (const QLabel* caption : { box->findChild<const QLabel*>(QStringLiteral("LabelTypeCaption")),
                                   static_cast<const QLabel*>(LabelFileCaption), static_cast<const QLabel*>(LabelOptionsCaption) }) {
        if (caption && !caption->isHidden())
            valueX = std::max(valueX, caption->x() + caption->fontMetrics().horizontalAdvance(caption->text()) + 6);
    }
    for (QLabel* value : { LabelTypeValue, LabelFileValue, LabelHint, LabelOptionsValue })
        value->move(valueX, value->y());
    const int right = box->contentsRect().right() - 4;
    LabelSeparatorValue->setToolTip(QString()); // the file value's tip is set with its text
    for (QLabel* value : { LabelFileValue, LabelSeparatorValue }) {
        const QString text = value->text();
        const int room = right - value->x();
        if (value->fontMetrics().horizontalAdvance(text) <= room)
            continue;
        if (value->toolTip().isEmpty())
            value->setToolTip(text);
        SetLabel(value, value->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    }
}

namespace {

// The rows of the overview every source sets: the second row's caption and value, the options,
// the fourth row, and whether the last row is shown.
void SetOverviewRow(QLabel* caption, QLabel* value, const QString& captionText, bool visible = true)
{
    SetLabel(caption, captionText);
    caption->setVisible(visible);
    value->setVisible(visible);
}

} // namespace

void TImportWizardForm::OverviewCsv()
{
    const QString fileName = EditCSVFilename->text();
    SetOverviewRow(LabelFileCaption, LabelFileValue, QStringLiteral("Datei:"));
    LabelHint->hide();
    SetOverviewRow(LabelOptionsCaption, LabelOptionsValue, QStringLiteral("Optionen:"));
    SetLabel(LabelOptionsValue,
             SelectedOption({RadioButtonCSVAllowDuplicates, RadioButtonCSVNoDuplicates, RadioButtonCSVReplaceDuplicates}));
    SetOverviewRow(LabelSeparatorCaption, LabelSeparatorValue, QStringLiteral("Trennzeichen:"));
    SetLabel(LabelSeparatorValue, SeparatorDescription(CsvSeparator()));
    SetOverviewRow(LabelIgnoreFirstRowCaption, LabelIgnoreFirstRowValue, QStringLiteral("Erste Zeile ignorieren:"));

    PlaceValue(LabelSeparatorCaption, LabelSeparatorValue);
    PlaceValue(LabelIgnoreFirstRowCaption, LabelIgnoreFirstRowValue);
    SetLabel(LabelFileValue, ShortFileName(fileName));
    LabelFileValue->setToolTip(fileName.size() > 30 ? fileName : QString());

    // The maximum is the count taken when the mapping page was left.
    const bool ignoreFirst = CheckBoxIgnoreFirstRow->isChecked();
    SetLabel(LabelIgnoreFirstRowValue, ignoreFirst ? QStringLiteral("Ja") : QStringLiteral("Nein"));
    if (ignoreFirst)
        ProgressPanelImport->SetMax(ProgressPanelImport->Max() - 1);
}

void TImportWizardForm::OverviewXls()
{
    const QString fileName = EditXLSFileName->text();
    SetOverviewRow(LabelFileCaption, LabelFileValue, QStringLiteral("Die Datei :"));
    LabelHint->hide();
    SetOverviewRow(LabelOptionsCaption, LabelOptionsValue, QStringLiteral("Optionen:"));
    SetLabel(LabelOptionsValue, SelectedOption({RadioButtonXLSAllowDuplicates, RadioButtonXLSNoDuplicates,
                                                RadioButtonXLSReplaceDuplicates}));
    SetOverviewRow(LabelSeparatorCaption, LabelSeparatorValue, QStringLiteral("Arbeitsblatt:"));
    QStringList sheets;
    for (const QListWidgetItem* sheet : ListBoxXLSSheets->selectedItems())
        sheets.append(sheet->text());
    SetLabel(LabelSeparatorValue, sheets.join(QStringLiteral(", ")));
    SetOverviewRow(LabelIgnoreFirstRowCaption, LabelIgnoreFirstRowValue, QStringLiteral("Erste Zeile ignorieren:"));

    PlaceValue(LabelSeparatorCaption, LabelSeparatorValue);
    PlaceValue(LabelIgnoreFirstRowCaption, LabelIgnoreFirstRowValue);
    SetLabel(LabelFileValue, ShortFileName(fileName));
    LabelFileValue->setToolTip(fileName.size() > 30 ? fileName : QString());

    // The maximum is the count taken when the mapping page was left.
    const bool ignoreFirst = CheckBoxIgnoreFirstRow->isChecked();
    SetLabel(LabelIgnoreFirstRowValue, ignoreFirst ? QStringLiteral("Ja") : QStringLiteral("Nein"));
    if (ignoreFirst)
        ProgressPanelImport->SetMax(ProgressPanelImport->Max() - 1);
}

void TImportWizardForm::OverviewDb()
{
    SetOverviewRow(LabelFileCaption, LabelFileValue, QStringLiteral("Provider:"));
    LabelHint->hide();
    SetOverviewRow(LabelOptionsCaption, LabelOptionsValue, QStringLiteral("Optionen:"));
    SetLabel(LabelOptionsValue,
             SelectedOption({RadioButtonDBAllowDuplicates, RadioButtonDBNoDuplicates, RadioButtonDBReplaceDuplicates}));
    SetOverviewRow(LabelSeparatorCaption, LabelSeparatorValue, QStringLiteral("Tabelle:"));
    SetLabel(LabelSeparatorValue, ComboBoxTables->currentText());
    SetOverviewRow(LabelIgnoreFirstRowCaption, LabelIgnoreFirstRowValue, QStringLiteral("Erste Zeile ignorieren:"), false);

    PlaceValue(LabelSeparatorCaption, LabelSeparatorValue);
    SetLabel(LabelIgnoreFirstRowValue,
             CheckBoxIgnoreFirstRow->isChecked() ? QStringLiteral("Ja") : QStringLiteral("Nein"));
    // A provider that cannot be named does not keep the count from being taken.
    QString provider;
    try {
        provider = FConnection->ProviderName();
    } catch (const std::exception&) {
    }
    SetLabel(LabelFileValue, ShortFileName(provider));
    LabelFileValue->setToolTip(provider.size() > 30 ? provider : QString());

    // The run reads the query opened here; a server that holds the table keeps only this call
    // waiting, off the window's thread.
    TBusy busy(this);
    FQuery->SetSQL(TableQueryText());
    auto count = std::make_shared<int>(0);
    dataaccess::TForeignQuery* query = FQuery.get();
    DbWork([query, count] {
        query->Open();
        *count = query->RecordCount();
    });
    ProgressPanelImport->SetMax(*count);
}

// ---- the run -----------------------------------------------------------------------------

void TImportWizardForm::RefuseRun(const QString& message)
{
    FRunRefusal = message;
}

bool TImportWizardForm::DoImport()
{
    bool ran = true;
    FRunRefusal.clear();
    FDialogs->BeginWaitCursor();
    try {
        switch (FImportType) {
        case itCSV:
            ran = ImportFromCSV();
            break;
        case itExcel:
            ImportFromXLS();
            break;
        case itDatabase:
        case itAccess:
            ran = ImportFromDB();
            break;
        case itOutlook:
            ran = ImportFromOutlook();
            break;
        }
    } catch (...) {
        FDialogs->EndWaitCursor();
        throw;
    }
    FDialogs->EndWaitCursor();
    // Nothing was handed out: the source says why, "Fertigstellen" tries again, "Abbrechen"
    // gives up.
    if (!ran)
        ShowRowsKept(0);   // nothing of what was read went in
    if (!FRunRefusal.isEmpty())
        ShowMessage(std::exchange(FRunRefusal, QString()));
    return ran;
}

void TImportWizardForm::ShowRowsKept(qint64 rows)
{
    // Shown at once: the panel holds back a figure that follows the last one too closely, and
    // this one is the run's last.
    const int rate = ProgressPanelImport->RefreshRate();
    ProgressPanelImport->SetRefreshRate(-1);
    ProgressPanelImport->SetPosition(int(std::clamp<qint64>(ProgressPanelImport->Min() + rows, ProgressPanelImport->Min(), ProgressPanelImport->Max())));
    ProgressPanelImport->SetRefreshRate(rate);
}

const QString TImportWizardForm::kNothingImported = QStringLiteral("\r\n\r\nEs wurde nichts importiert.");

int TImportWizardForm::HandOutStaged(importwizard::TStagedRows& staged, bool noDuplicates)
{
    // The source was read whole: its rows go out now, with the progress counted again.
    int failed = 0;
    ProgressPanelImport->SetPosition(ProgressPanelImport->Min());
    ProgressPanelImport->Start();
    staged.Rewind();
    // The window's events and the progress are seen to every few rows: a row takes a few
    // microseconds, and reading the clock for each (both do) was a noticeable part of that. A
    // cancel seen there stops the run before the next row, as before.
    constexpr int kRowsPerLook = 32;
    int unstepped = 0;
    const auto stepProgress = [&] {
        const qint64 room = qint64(ProgressPanelImport->Max()) - ProgressPanelImport->Position();
        const qint64 n = std::min(qint64(std::exchange(unstepped, 0)) * ProgressPanelImport->Step(), room);
        if (n > 0)
            ProgressPanelImport->StepBy(int(n));
    };
    const auto rowDone = [&] {
        if (++unstepped < kRowsPerLook)
            return;
        ProcessMessages();
        stepProgress();
    };
    Bracketed([&] {
        // (Told once the run's bulk has begun: the store forgets a hint given outside one.)
        if (OnRowsAhead)
            OnRowsAhead(staged.Count());
        importwizard::TStagedRows::TKind kind;
        if (OnRowOutputUtf8) {
            // The rows as they were kept, without a text of their own.
            QList<QByteArrayView> values;
            while (!Cancelled() && staged.NextUtf8(kind, values)) {
                if (kind == importwizard::TStagedRows::Row) {
                    const bool dropped = noDuplicates && (OnDoRowOutputUtf8 ? OnDoRowOutputUtf8(values.value(0))
                                                          : OnDoRowOutput && OnDoRowOutput(QStringLiteral("Email"),
                                                                                           QString::fromUtf8(values.value(0))));
                    if (!dropped)
                        OnRowOutputUtf8(values);
                } else if (kind == importwizard::TStagedRows::Failed) {
                    ++failed;
                }
                rowDone();
            }
            stepProgress();
            return;
        }
        QStringList row;
        while (!Cancelled() && staged.Next(kind, row)) {
            if (kind == importwizard::TStagedRows::Row)
                HandOutRow(row, noDuplicates);
            else if (kind == importwizard::TStagedRows::Failed)
                ++failed;
            rowDone();
        }
        stepProgress();
    });
    return failed;
}

void TImportWizardForm::HandOutRow(QStringList& row, bool noDuplicates)
{
    if (noDuplicates && OnDoRowOutput && OnDoRowOutput(QStringLiteral("Email"), row.value(0)))
        return;
    if (OnRowOutput)
        OnRowOutput(row);
}

void TImportWizardForm::ProcessMessages()
{
    // Often enough for a smooth window and a prompt "Abbrechen", seldom enough not to slow the run.
    if (FMessagesTimer.isValid() && FMessagesTimer.elapsed() < 10)
        return;
    // While a source is read off the window's thread, the panel shows how far it has come.
    if (FReadProgress)
        ProgressPanelImport->SetPosition(std::min(int(*FReadProgress), ProgressPanelImport->Max()));
    QCoreApplication::processEvents();
    FMessagesTimer.start();
}

// The main window's content and preview pages: the HTML editor, the attachment lists, the
// preview's recipient line, navigator and browser, and the page objects that carry their
// behaviour (ContentPage.cpp, PreviewPage.cpp).
#include "app/MainForm.h"

#include "app/ContentPage.h"
#include "app/PreviewPage.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/HtmlPreview.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "platform/db/ExtADODataSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

// Sets up the HTML editor, hands the form's widgets to a new TContentPage and wires the page's
// callbacks back to the form. Every callback captures this, so the page relies on the form that is
// its parent.
void TMainForm::BuildContentControls()
{
    // HTML editor: no file operations, no overwrite question, source view on, all items.
    ORVHTMLEditor1->ShowFileOperations = false;
    ORVHTMLEditor1->AskBeforeSave = false;
    ORVHTMLEditor1->ShowSourceCode = true;
    ORVHTMLEditor1->SecureFontsOnly = false;
    ORVHTMLEditor1->ToolBarButtons = kAllEditorButtons;

    // The struct copies the widget pointers as they stand now, so each of these widgets must
    // already exist; one made later is never seen by the page.
    TContentPageControls cc;
    cc.ComboBoxSubject = ComboBoxSubject;
    cc.SpeedButtonNewMailForSubject = SpeedButtonNewMailForSubject;
    cc.SpeedButtonSaveMailToDB = SpeedButtonSaveMailToDB;
    cc.SpeedButtonRemoveMailFromSubject = SpeedButtonRemoveMailFromSubject;
    cc.SpeedButtonInsertField = SpeedButtonInsertField;
    cc.MemoMailBody = MemoMailBody;
    cc.ORVHTMLEditor1 = ORVHTMLEditor1;
    cc.SpeedButtonAttachment = SpeedButtonAttachment;
    cc.SpeedButtonRemoveAttachment = SpeedButtonRemoveAttachment;
    cc.SpeedButtonLoadMail = SpeedButtonLoadMail;
    cc.SpeedButtonPasteMail = SpeedButtonPasteMail;
    cc.SpeedButtonSaveMail = SpeedButtonSaveMail;
    FContentPage = new TContentPage(cc, ADOConnection1, this);
    FContentPage->setObjectName(QStringLiteral("ContentPage"));
    // The icon is dropped; an empty caption falls back to the window title.
    FContentPage->MessageBox = [this](QMessageBox::Icon, const QString& caption, const QString& text,
                                      QMessageBox::StandardButtons buttons) {
        return MessageBox(caption.isEmpty() ? windowTitle() : caption, text, buttons);
    };
    // Exceptions from the page reach the form's handler only when one is set; otherwise they are
    // dropped.
    FContentPage->OnApplicationException = [this](std::exception_ptr e) {
        if (OnApplicationException)
            OnApplicationException(e);
    };
    // The field names come from the open data set; when it is closed they are the column names of
    // the store's table, read through the connection; with no store the list is empty.
    FContentPage->FieldNames = [this]() -> QStringList {
        if (!FListStore)
            return {};
        const db::TExtADODataSet& ds = FListStore->DataSet();
        if (ds.Active())
            return ds.FieldNames();
        return ADOConnection1.ColumnNames(FListStore->TableName());
    };
    // The attachment list is made when the page is first shown or a mail with attachments is
    // loaded (a start shows the recipients page, and the list is a shell view of its own).
    FContentPage->MakeAttachmentList = [this] {
        // The list is parented to PanelAttachments and added to its layout, so that panel must
        // already have a layout.
        OrvFileListAttachments = new TOrvFileList(PanelAttachments);
        OrvFileListAttachments->setObjectName(QStringLiteral("OrvFileListAttachments"));
        OrvFileListAttachments->SetViewStyle(vsSmallIcon);
        // Read-only with drag and drop on and no shell context menu: files can be dragged but not
        // renamed or changed in the list.
        OrvFileListAttachments->ReadOnly = true;
        OrvFileListAttachments->SetOleDragDrop(true);
        OrvFileListAttachments->ShellContextMenu = false;
        // Every column as wide as its texts ("PDF-Dokument", long folders), scrolled sideways
        // when the list is narrower.
        OrvFileListAttachments->SetScrollBars(TScrollStyle::ssBoth);
        OrvFileListAttachments->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        PanelAttachments->layout()->addWidget(OrvFileListAttachments);
        return OrvFileListAttachments;
    };
    // The form's own eventFilter now receives every event of the content tab.
    TabContent->installEventFilter(this);
    // Both values are read at each call, so a change to the check box or the signature text after
    // this point still counts.
    FContentPage->GetSignatureOn = [this] { return CheckBoxSignature->isChecked(); };
    FContentPage->GetSignature = [this] { return MemoSignature->toPlainText(); };

}

void TMainForm::EnsurePreviewPage()
{
    // The preview's browser, attachment overview and navigator are made when the page is first
    // shown: a start shows the sender page, and most sessions never look at a preview.
    if (FPreviewPage)
        return;
    // Preview: the recipient line (address, first and last name side by side) in LabelPTo's place.
    auto* to = new QHBoxLayout(LabelPTo);
    to->setContentsMargins(0, 0, 0, 0);
    to->setSpacing(0);
    // Pointers to the form's members, so the loop assigns the form's fields and not copies.
    for (QLabel** l : {&DBTextTo, &DBTextFirstName, &DBTextLastName}) {
        *l = new QLabel(LabelPTo);
        to->addWidget(*l);
    }
    to->addStretch(1);
    DBTextTo->setObjectName(QStringLiteral("DBTextTo"));
    DBTextFirstName->setObjectName(QStringLiteral("DBTextFirstName"));
    DBTextLastName->setObjectName(QStringLiteral("DBTextLastName"));
    // The height follows a child label's size hint, so the line keeps one text line of height even
    // while its labels are empty.
    LabelPTo->setMinimumHeight(DBTextTo->sizeHint().height());

    DBNavigator1 = new QWidget(TabPreview);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    auto* nav = new QHBoxLayout(DBNavigator1);
    nav->setContentsMargins(0, 0, 0, 0);
    // Each row gives the form field to fill, its object name, the button text and the tooltip.
    struct { QToolButton** button; const char* name; const char* text; const char* hint; } navButtons[] = {
        {&DBNavigatorFirst, "DBNavigatorFirst", "|◀", "Erster Datensatz"},
        {&DBNavigatorPrior, "DBNavigatorPrior", "◀", "Vorheriger Datensatz"},
        {&DBNavigatorNext, "DBNavigatorNext", "▶", "Nächster Datensatz"},
        {&DBNavigatorLast, "DBNavigatorLast", "▶|", "Letzter Datensatz"},
    };
    for (const auto& b : navButtons) {
        *b.button = new QToolButton(DBNavigator1);
        (*b.button)->setObjectName(QLatin1String(b.name));
        (*b.button)->setText(QString::fromUtf8(b.text));
        (*b.button)->setToolTip(QString::fromUtf8(b.hint));
        nav->addWidget(*b.button);
    }
    nav->addStretch(1);
    // Index 1 puts the navigator right under the tab's first item. If the tab's layout is not a
    // QVBoxLayout, the navigator joins no layout and stays a bare child of TabPreview.
    if (auto* v = qobject_cast<QVBoxLayout*>(TabPreview->layout()))
        v->insertWidget(1, DBNavigator1);

    WebBrowserP = new THtmlPreview(PanelWebBrowserP);
    WebBrowserP->setObjectName(QStringLiteral("WebBrowserP"));
    PanelWebBrowserP->layout()->setContentsMargins(0, 0, 0, 0);
    PanelWebBrowserP->layout()->addWidget(WebBrowserP);

    OrvFileListAttOverview = new TOrvFileList(TabPreview);
    OrvFileListAttOverview->setObjectName(QStringLiteral("OrvFileListAttOverview"));
    OrvFileListAttOverview->SetViewStyle(vsSmallIcon);
    OrvFileListAttOverview->SetOleDragDrop(false);
    OrvFileListAttOverview->SetScrollBars(TScrollStyle::ssBoth);
    OrvFileListAttOverview->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    OrvFileListAttOverview->setBackgroundRole(QPalette::Button);
    // At most 90 pixels high, and hidden until something shows it.
    OrvFileListAttOverview->setMaximumHeight(90);
    OrvFileListAttOverview->setVisible(false);
    TabPreview->layout()->addWidget(OrvFileListAttOverview);

    TPreviewPageControls pc;
    pc.LabelPFrom = LabelPFrom;
    pc.DBTextTo = DBTextTo;
    pc.DBTextFirstName = DBTextFirstName;
    pc.DBTextLastName = DBTextLastName;
    pc.LabelPSubject = LabelPSubject;
    pc.LabelPreviewPosition = LabelPreviewPosition;
    pc.NavFirst = DBNavigatorFirst;
    pc.NavPrior = DBNavigatorPrior;
    pc.NavNext = DBNavigatorNext;
    pc.NavLast = DBNavigatorLast;
    pc.PanelWebBrowserP = PanelWebBrowserP;
    pc.WebBrowserP = WebBrowserP;
    pc.PanelPBody = PanelPBody;
    pc.MemoPBody = MemoPBody;
    pc.OrvFileListAttOverview = OrvFileListAttOverview;
    // The preview page takes a reference to the content page, so BuildContentControls must have
    // run before this.
    FPreviewPage = new TPreviewPage(pc, *FContentPage, this);
    FPreviewPage->setObjectName(QStringLiteral("PreviewPage"));
    // A null data set is returned while there is no list store.
    FPreviewPage->ListDataSet = [this]() -> const db::TExtADODataSet* { return FListStore ? &FListStore->DataSet() : nullptr; };
    FPreviewPage->From = [this] { return EditFrom->text(); };
    FPreviewPage->Name = [this] { return EditName->text(); };
    FPreviewPage->OnApplicationException = [this](std::exception_ptr e) {
        if (OnApplicationException)
            OnApplicationException(e);
    };
}

void TMainForm::FillSubjectList(int index)
{
    // The form's current temporary file name is handed over before each call, so the page never
    // works with an old one.
    FContentPage->TempFileName = TempFileName;
    FContentPage->FillSubjectList(index);
}

void TMainForm::ClearMail()
{
    FContentPage->TempFileName = TempFileName;
    FContentPage->ClearMail();
}

void TMainForm::SpeedButtonSaveMailToDBClick()
{
    FContentPage->SpeedButtonSaveMailToDBClick();
}

void TMainForm::FillAttachmentOverview()
{
    // Builds the preview page first if needed, then hands it the content page's attachment paths.
    EnsurePreviewPage();
    FPreviewPage->FillAttachmentOverview(FContentPage->AttachmentPaths());
}

void TMainForm::TabPreviewShow()
{
    EnsurePreviewPage();
    FPreviewPage->TabPreviewShow();
}

void TMainForm::TabPreviewHide()
{
    // Does nothing when the preview page was never built.
    if (FPreviewPage)
        FPreviewPage->TabPreviewHide();
}

} // namespace app

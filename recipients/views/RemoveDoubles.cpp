/*
 * A dialog that lists the rows of the recipients list sharing an address, preselects all but one
 * row per address, and lets the user delete or block the selected rows. Each showing runs
 * FormShow, which calls MyRefresh and then AutoSelect. MyRefresh gets a TDuplicateRows from
 * TRecipientListStore::FindDuplicates, and ShowFound opens its statement in the dialog's own
 * dataset. AutoSelect then selects FFound.autoSelected, holding each selected row as a bookmark
 * made of its 8-byte key. Deleting and blocking go through the list grid's store; the dialog then
 * shows the rows anew and tells the list grid. FSelecting and FSelectedCount let a click move the
 * radio choice to the custom selection only when the user changed it.
 */
#include "recipients/views/RemoveDoubles.h"
#include "platform/app/KnownError.h"
#include "recipients/RecipientListStore.h"
#include "recipients/views/RecipientsGrid.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstring>

namespace recipients {

namespace {

// Sets the wait cursor for one scope and restores it on every way out, including the exceptions
// MyRefresh lets through. Copying is deleted so that each set is restored exactly once.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The bookmark is the key's raw bytes in memory order (sizeof key, 8 bytes). SelectedIds reads
// them back with memcpy, so both must keep the same layout.
db::TBookmark BookmarkOfKey(qint64 key) { return db::TBookmark(reinterpret_cast<const char*>(&key), sizeof key); }

} // namespace

void TDoublesGrid::MouseDown(tk::TMouseButton button, xdb::TShiftState shift, int x, int y)
{
    // A plain click on a row toggles it, like Ctrl+click, so the automatic selection is kept.
    if (button == tk::mbLeft && !(shift & tk::ssShift))
        shift |= tk::ssCtrl;
    xdb::TXDBGrid::MouseDown(button, shift, x, y);
    // Raised after the base class has applied the toggle, so the handler already sees the new
    // selection count.
    if (button == tk::mbLeft && OnCellClick)
        OnCellClick();
}

// Builds the widgets and binds grid, source and dataset. The first search happens in showEvent,
// not here.
TRemoveDoublesForm::TRemoveDoublesForm(QWidget* parent)
    : QDialog(parent), FDataSet(std::make_unique<db::TExtADODataSet>()), FDataSource(std::make_unique<db::TDataSource>())
{
    setObjectName(QStringLiteral("RemoveDoublesForm"));
    setWindowTitle(QStringLiteral("Suche nach Duplikaten"));
    setProperty("HelpContext", 7); // F1 in the dialog opens the help page on duplicates
    resize(720, 420);
    FDataSet->SetParamCheck(false);
    // Blocking rows changes the status of many of them: a refresh re-reads them all.
    FDataSet->SetRefreshType(db::rtResyncAll);
    FDataSource->SetDataSet(FDataSet.get());

    auto* v = new QVBoxLayout(this);
    Panel1 = new QLabel(QStringLiteral(" Duplikate gefunden in der Liste  "), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    v->addWidget(Panel1);
    XDBGridDoubles = new TDoublesGrid(this);
    XDBGridDoubles->setObjectName(QStringLiteral("XDBGridDoubles"));
    // Nothing sorts the dialog's rows, so a title click shows no sort marker either.
    XDBGridDoubles->SetOptions((XDBGridDoubles->Options() | xdb::dgMultiSelect) &
                               ~(xdb::dgEditing | xdb::dgAlwaysShowEditor | xdb::dgMarkerAutoToggle));
    XDBGridDoubles->SetReadOnly(true);
    // The columns are the ones BuildColumns adds, not ones derived from the fields.
    XDBGridDoubles->Columns()->SetState(xdb::csCustomized);
    XDBGridDoubles->SetDataSource(FDataSource.get());
    XDBGridDoubles->OnCellClick = [this] { XDBGridDoublesCellClick(); };
    // Cell clicks and row selections go to the same handler, which only decides whether the radio
    // choice becomes custom.
    XDBGridDoubles->OnRowSelect = [this](xdb::TXCustomDBGrid*, xdb::TSelectAction) { XDBGridDoublesCellClick(); };
    v->addWidget(XDBGridDoubles, 1);

    auto* bottom = new QHBoxLayout;
    auto* radios = new QVBoxLayout;
    RadioExceptOne = new QRadioButton(QStringLiteral("Alle ausser einem Eintrag je Vorkomniss auswählen "), this);
    RadioExceptOne->setObjectName(QStringLiteral("RadioExceptOne"));
    RadioCustom = new QRadioButton(QStringLiteral("Benutzerdefinierte Auswahl"), this);
    RadioCustom->setObjectName(QStringLiteral("RadioCustom"));
    radios->addWidget(RadioExceptOne);
    radios->addWidget(RadioCustom);
    bottom->addLayout(radios, 1);
    ButtonRemove = new QPushButton(QStringLiteral("Löschen"), this);
    ButtonRemove->setObjectName(QStringLiteral("ButtonRemove"));
    ButtonBlock = new QPushButton(QStringLiteral("Blockieren"), this);
    ButtonBlock->setObjectName(QStringLiteral("ButtonBlock"));
    ButtonClose = new QPushButton(QStringLiteral("Schließen"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    // With autoDefault off, Enter in the dialog does not press a focused button such as the delete
    // button.
    for (QPushButton* b : { ButtonRemove, ButtonBlock, ButtonClose }) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    v->addLayout(bottom);

    connect(ButtonClose, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { ButtonRemoveClick(); });
    connect(ButtonBlock, &QPushButton::clicked, this, [this] { ButtonBlockClick(); });
    // Only the automatic choice is connected; RadioCustom is set from code and runs nothing when
    // clicked.
    connect(RadioExceptOne, &QRadioButton::clicked, this, [this] { RadioExceptOneClick(); });
}

// Members are destroyed before QDialog deletes its child widgets, so the grid would otherwise
// still point to a destroyed data source during its own destruction.
TRemoveDoublesForm::~TRemoveDoublesForm()
{
    XDBGridDoubles->SetDataSource(nullptr);
    FDataSource->SetDataSet(nullptr);
}

void TRemoveDoublesForm::SetConnection(db::Connection* connection)
{
    // Closed first so no open result stays tied to the previous connection.
    FDataSet->Close();
    FDataSet->SetConnection(connection);
}

void TRemoveDoublesForm::SetTableName(const QString& table) { FTableName = table; }

void TRemoveDoublesForm::SetControlsEnabled(bool on)
{
    // ButtonClose is left out on purpose, so the dialog can always be closed even when nothing was
    // found.
    for (QWidget* w : std::initializer_list<QWidget*>{ XDBGridDoubles, ButtonRemove, ButtonBlock, RadioExceptOne, RadioCustom })
        w->setEnabled(on);
}

// The first column is a checkbox column; after it comes one read-only column per field whose name
// does not start with "_". Status gets the list grid's status images (null without a list grid)
// and the width that its title needs.
void TRemoveDoublesForm::BuildColumns()
{
    xdb::TXDBGridColumns* cols = XDBGridDoubles->Columns();
    cols->BeginUpdate();
    cols->Clear();
    xdb::TXColumn* check = cols->Add();
    check->SetCheckBox(true);
    check->Title()->SetCaption(QStringLiteral("löschen"));
    check->SetWidth(41);
    tk::TImageList* images = FListGrid ? FListGrid->ImageListStatus() : nullptr;
    for (const QString& name : FFieldNames) {
        if (name.startsWith(QLatin1Char('_')))
            continue;
        xdb::TXColumn* c = cols->Add();
        c->SetFieldName(name);
        c->SetReadOnly(true);
        c->SetShowEdit(false);
        if (name.compare(QLatin1String("Status"), Qt::CaseInsensitive) == 0) {
            c->SetImages(images);
            c->SetImageDraw(xdb::idCenter);
            c->SetAlignment(xdb::taCenter);
            c->SetTransparent(true);
            c->SetWidth(TRecipientsGrid::StatusWidth(*c, *XDBGridDoubles));
        } else {
            c->SetWidth(TRecipientsGrid::ColumnWidth);
        }
    }
    cols->EndUpdate();
}

void TRemoveDoublesForm::MyRefresh()
{
    WaitCursor wait;
    FDataSet->Close();
    // Cleared before anything can fail, so a missing connection or an error leaves an empty dialog
    // rather than stale rows.
    FFound = {};
    db::Connection* conn = FDataSet->GetConnection();
    if (!conn)
        return;
    try {
        ShowFound(TRecipientListStore::FindDuplicates(*conn, FTableName));
    } catch (const db::EDatabaseError& e) {
        // Another program's hold is asked about where the event entered ("Wiederholen"); any
        // other refusal (the disk full while a list of an older program gets its address keys)
        // is told as the search that did not happen.
        if (e.IsBusy())
            throw;
        // Rethrows the current error with this text as the action that did not happen.
        platform::RethrowWithAction(QStringLiteral("Die Duplikate wurden nicht gesucht."));
    }
}

// Takes over the found set and opens its statement. When the set is empty it only shows the
// message and disables the controls, keeping the old columns; otherwise it enables them and
// rebuilds the columns.
void TRemoveDoublesForm::ShowFound(TDuplicateRows found)
{
    FDataSet->Close();
    FFound = std::move(found);
    FDataSet->SetCommandText(FFound.statement);
    FDataSet->SetKnownKeys(FFound.shown, db::TReadStamp{FFound.dataVersion, FFound.totalChanges});
    FDataSet->Open();
    const bool named = !FListName.isEmpty();
    if (FDataSet->IsEmpty()) {
        Panel1->setText(named ? QStringLiteral(" Es konnten keine Duplikate in der Liste \"") + FListName +
                                    QStringLiteral("\" gefunden werden.")
                              : QStringLiteral(" Es konnten keine Duplikate in der ungespeicherten Liste gefunden werden."));
        SetControlsEnabled(false);
        return;
    }
    SetControlsEnabled(true);
    FDataSource->SetEnabled(true);
    Panel1->setText(named ? QStringLiteral(" Folgende Duplikate wurden in der Liste \"") + FListName + QStringLiteral("\" an:")
                          : QStringLiteral(" Folgende Duplikate wurden in der ungespeicherten Tabelle gefunden:"));
    BuildColumns();
}

// Replaces the whole selection with the automatic one and records its size as the baseline for
// XDBGridDoublesCellClick. FSelecting keeps that handler quiet while the rows are selected here.
void TRemoveDoublesForm::AutoSelect()
{
    WaitCursor wait;
    FSelecting = true;
    xdb::TXBookmarkList* rows = XDBGridDoubles->SelectedRows();
    rows->Clear();
    // All but the last row of each address (in the shown order) become selected.
    for (qint64 id : std::as_const(FFound.autoSelected))
        rows->AppendInOrder(BookmarkOfKey(id));
    XDBGridDoubles->InvalidateSelection();
    FSelectedCount = rows->Count();
    FSelecting = false;
}

// Keys in the order of the selected-rows list; bookmarks shorter than 8 bytes are skipped.
QList<qint64> TRemoveDoublesForm::SelectedIds() const
{
    QList<qint64> ids;
    for (const db::TBookmark& b : XDBGridDoubles->SelectedRows()->List()) {
        qint64 key = 0;
        if (b.size() >= qsizetype(sizeof key)) {
            std::memcpy(&key, b.constData(), sizeof key);
            ids << key;
        }
    }
    return ids;
}

// MyRefresh must come first because AutoSelect reads FFound.autoSelected. setChecked does not emit
// clicked, so the radio button does not run AutoSelect a second time.
void TRemoveDoublesForm::FormShow()
{
    MyRefresh();
    AutoSelect();
    RadioExceptOne->setChecked(true);
}

void TRemoveDoublesForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every showing, so reopening the dialog searches again.
    FormShow();
}

void TRemoveDoublesForm::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    FDataSet->Close();
    FFound = {};
    // The duplicates kept for this connection are dropped only after the dataset reading them is
    // closed.
    if (db::Connection* conn = FDataSet->GetConnection()) {
        try {
            TRecipientListStore::ForgetDuplicates(*conn);
        } catch (const db::EDatabaseError&) {
            // only memory of this connection; the next refresh fills the table anew
        }
    }
    if (FListGrid)
        FListGrid->RefreshIfChanged();
}

void TRemoveDoublesForm::RadioExceptOneClick() { AutoSelect(); }

void TRemoveDoublesForm::XDBGridDoublesCellClick()
{
    // Example: AutoSelect picks 5 rows, and the user clicks one row off, leaving 4, so the choice
    // becomes custom. Clicking it back on gives 5 again, but the radio button is not set back.
    if (FSelecting || !FDataSet->Active())
        return;
    if (XDBGridDoubles->SelectedRows()->Count() != FSelectedCount)
        RadioCustom->setChecked(true);
}

void TRemoveDoublesForm::ButtonBlockClick()
{
    if (!FListGrid || !FListGrid->Store())
        return;
    const QList<qint64> ids = SelectedIds();
    {
        WaitCursor wait;
        // One statement per batch in one transaction; the dialog's rows show the new status.
        FListGrid->Store()->SetStatusOfIds(ids, 2);
        FDataSet->Refresh();
    }
    // Marked changed first, because RefreshIfChanged re-reads the list only for a changed grid.
    FListGrid->SetChanged(true);
    FListGrid->RefreshIfChanged();
}

void TRemoveDoublesForm::ButtonRemoveClick()
{
    if (!FListGrid || !FListGrid->Store())
        return;
    const QList<qint64> ids = SelectedIds();
    {
        WaitCursor wait;
        // The returned count is used, with the previous found set and the keys, to work out the
        // remaining duplicates without a new full search.
        const qint64 deleted = FListGrid->Store()->DeleteRows(ids);
        FDataSet->Close();
        if (db::Connection* conn = FDataSet->GetConnection())
            ShowFound(TRecipientListStore::DuplicatesAfterDelete(*conn, FTableName, FFound, ids, deleted));
    }
    // The kept selection is checked against the reopened rows; the dialog does not select
    // automatically again after a delete.
    XDBGridDoubles->SelectedRows()->Validate();
    // DeleteRows has read the list again.
    FListGrid->RowsDeletedInStore();
}

} // namespace recipients

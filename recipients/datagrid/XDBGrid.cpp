/*
 * A data-aware grid built on a toolkit grid, with a data link, a style, scroll settings and
 * columns that call back into it. The link passes dataset events to the grid: activation,
 * scrolling, record, data and layout changes, and writing back an edit. InternalLayout maps
 * dataset fields to columns, then sets fixed columns, title rows, row heights and stretched
 * widths. Layout runs under a counted lock (BeginLayout/EndLayout) or later through a posted
 * event. m_titleOffset and m_indicatorOffset convert between grid rows and columns and data rows
 * and columns. With dgForceSequence, m_seqPos, m_seqRow and m_seqCount number the records and
 * place the grid's own vertical bar.
 */
#include "recipients/datagrid/XDBGrid.h"
#include "recipients/datagrid/XDBGridPickText.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QMessageBox>
#include <QScrollBar>
#include <QScopeGuard>
#include <algorithm>

namespace xdb {

namespace {

// The deferred layout: posted once, run from the event loop.
const QEvent::Type kLayoutEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// ================================================================== TXGridStyle

void TXGridStyle::Changed(bool refreshEditor)
{
    // A style with no grid only keeps its values. With a grid, every change lays the grid out
    // again, and refreshEditor also invalidates the in-place editor.
    if (!m_grid)
        return;
    m_grid->LayoutChanged();
    if (refreshEditor)
        m_grid->InvalidateEditor();
}

void TXGridStyle::SetDataRowSpace(int value)
{
    // tk::ChangeValue answers false when the value is already stored, so setting the same spacing
    // again does nothing. A real change turns the style into vsCustom, so it no longer claims to
    // be a preset.
    if (!tk::ChangeValue(m_dataRowSpace, value))
        return;
    m_visualStyle = vsCustom;
    Changed(true);
}

void TXGridStyle::SetHeaderRowSpace(int value)
{
    if (!tk::ChangeValue(m_headerRowSpace, value))
        return;
    m_visualStyle = vsCustom;
    Changed(true);
}

void TXGridStyle::SetTitleColMargin(int value)
{
    if (!tk::ChangeValue(m_titleColMargin, value))
        return;
    m_visualStyle = vsCustom;
    // This is the only spacing setter that passes false, so a changed title margin leaves the
    // editor as it is.
    Changed(false);
}

void TXGridStyle::SetTitleRowSpace(int value)
{
    if (!tk::ChangeValue(m_titleRowSpace, value))
        return;
    m_visualStyle = vsCustom;
    Changed(true);
}

void TXGridStyle::SetVisualStyle(TVisualStyle value)
{
    // Choosing vsDefault again is never skipped, because its preset depends on ThemedFixedCells at
    // this moment. SetFixedTheme relies on this to apply the preset again when themes switch on or
    // off.
    if (value == m_visualStyle && value != vsDefault)
        return;
    TVisualStyle resolved = value;
    // Example: vsDefault on a grid with themed fixed cells resolves to vsXPStyle, which gives data
    // 4, header 8, title margin 1 and title 8.
    if (value == vsDefault)
        resolved = m_grid && m_grid->ThemedFixedCells() ? vsXPStyle : vsStandard;
    switch (resolved) {
    case vsStandard:
        m_dataRowSpace = 3;
        m_headerRowSpace = 4;
        m_titleColMargin = 0;
        m_titleRowSpace = 4;
        break;
    case vsXPStyle:
        m_dataRowSpace = 4;
        m_headerRowSpace = 8;
        m_titleColMargin = 1;
        m_titleRowSpace = 8;
        break;
    // vsCustom, and anything else that is not a preset, keeps the four spacings as they are and
    // only changes the stored style.
    default:
        break;
    }
    // The requested value is stored, not the resolved one, so a default style stays vsDefault and
    // can be resolved again later.
    m_visualStyle = value;
    Changed(true);
}

// ================================================================== TXScrollProp

void TXScrollProp::SetAutoHidden(tk::TScrollStyle value)
{
    // Setting the same value does nothing. A change redraws the vertical bar of an attached grid,
    // which reads AutoHidden to decide whether the bar hides when every record fits.
    if (value == m_autoHidden)
        return;
    m_autoHidden = value;
    if (m_grid)
        m_grid->UpdateScrollBar();
}

void TXScrollProp::SetThumbBar(tk::TScrollStyle value)
{
    // UpdateScrollBar reads ThumbBar to choose a page the size of the visible rows, or 1.
    if (value == m_thumbBar)
        return;
    m_thumbBar = value;
    if (m_grid)
        m_grid->UpdateScrollBar();
}

// ================================================================== TXGridDataLink

TXGridDataLink::TXGridDataLink(TXCustomDBGrid* grid)
    : m_grid(grid)
{
    SetVisualControl(true);
}

TXGridDataLink::~TXGridDataLink()
{
    // Removes every free notification the link registered for its watched fields, so a field freed
    // later no longer calls a callback that captures this link.
    ClearMapping();
}

db::TField* TXGridDataLink::Fields(int i) const
{
    // i is a slot of the field map. A -1 slot, left by a name that matched no field, and an index
    // the dataset no longer has both give nullptr.
    const int index = FieldIndex(i);
    db::TDataSet* ds = DataSet();
    if (index < 0 || !ds || index >= ds->FieldCount())
        return nullptr;
    return ds->Fields(index);
}

void TXGridDataLink::ClearMapping()
{
    // The map and the watched list are cleared together. Each watched field appears once, so each
    // one is unsubscribed once here.
    m_fieldMap.clear();
    for (db::TField* f : m_watched)
        f->RemoveFreeNotification(m_grid);
    m_watched.clear();
}

bool TXGridDataLink::AddMapping(const QString& fieldName)
{
    // While the map is full, its capacity doubles, starting at 8 entries. The size check throws
    // before the map can grow past the limit.
    constexpr size_t kMaxMapEntries = 268435455;
    if (m_fieldMap.size() >= kMaxMapEntries)
        throw EInvalidGridOperation(QStringLiteral("Grid requested to display more than 256 columns"));
    if (m_fieldMap.size() == m_fieldMap.capacity())
        m_fieldMap.reserve(std::max<size_t>(8, m_fieldMap.capacity() * 2));
    db::TDataSet* ds = DataSet();
    db::TField* field = nullptr;
    // In a sparse map, used for persistent columns, FindField may find nothing, and the column
    // then keeps an empty slot. Otherwise the names come from the dataset's own visible fields
    // (DefineFieldMap) and go through FieldByName.
    if (ds)
        field = m_sparseMap ? ds->FindField(fieldName) : ds->FieldByName(fieldName);
    if (field) {
        m_fieldMap.push_back(field->Index());
        // Several columns may show one field. The watched list holds it once, so ClearMapping
        // removes its notification only once.
        if (std::find(m_watched.begin(), m_watched.end(), field) == m_watched.end())
            m_watched.push_back(field);
        // When the field is freed, it leaves the watched list, each column that pointed to it is
        // unbound, and the layout is posted for later (DeferLayout) instead of running inside the
        // notification.
        field->FreeNotification(m_grid, [this, grid = m_grid](db::TField* f) {
            // A field going away unbinds its columns and lays the grid out again.
            std::erase(m_watched, f);
            for (int i = 0; i < grid->Columns()->Count(); ++i) {
                TXColumn* c = grid->Columns()->Items(i);
                if (c->m_field == f)
                    c->m_field = nullptr;
            }
            grid->DeferLayout();
        });
    } else {
        // A -1 slot keeps slot i in line with column i in a sparse map, so later columns do not
        // shift onto the wrong fields.
        m_fieldMap.push_back(-1);
    }
    return field != nullptr;
}

bool TXGridDataLink::DefaultFields() const
{
    // With no dataset this is false. A non-sparse map always counts as default. A sparse map
    // counts only when every column name matched a field, that is, when no slot is -1.
    db::TDataSet* ds = DataSet();
    if (!ds)
        return false;
    if (m_sparseMap)
        return std::find(m_fieldMap.begin(), m_fieldMap.end(), -1) == m_fieldMap.end();
    return true;
}

void TXGridDataLink::Reset()
{
    // A pending edit is dropped by redrawing from the record (RecordChanged with null invalidates
    // the whole grid and checks the editor text). With no pending edit, the dataset's own edit is
    // cancelled. Either way the link is no longer modified.
    if (m_modified)
        RecordChanged(nullptr);
    else if (db::TDataSet* ds = DataSet())
        ds->Cancel();
    m_modified = false;
}

void TXGridDataLink::ActiveChanged()
{
    // A dataset that only reads forward is refused when it becomes active, because the grid moves
    // backwards through MoveBy with negative counts and First.
    if (Active()) {
        db::TDataSet* ds = DataSet();
        if (ds && ds->IsUniDirectional())
            throw db::EDatabaseError(QStringLiteral("Operation not allowed on a unidirectional dataset"));
    }
    m_grid->LinkActive(Active());
    // After any activation, data or record change, the grid's edit text no longer belongs to the
    // record, so the link's modified flag is cleared.
    m_modified = false;
}

void TXGridDataLink::DataSetChanged()
{
    m_grid->DataChanged();
    m_modified = false;
}

void TXGridDataLink::DataSetScrolled(int distance)
{
    m_grid->Scroll(distance);
}

void TXGridDataLink::EditingChanged()
{
    m_grid->EditingChanged();
}

void TXGridDataLink::FocusControl(db::TField*& field)
{
    m_grid->FocusControlField(field);
}

void TXGridDataLink::LayoutChanged()
{
    // m_inLinkLayout marks a layout that the link started. The value before the call is restored,
    // whether the call returns or throws, so nested notifications leave it as they found it. The
    // base notification runs only after the grid's layout succeeded.
    const bool was = m_grid->m_inLinkLayout;
    m_grid->m_inLinkLayout = true;
    try {
        m_grid->LayoutChanged();
    } catch (...) {
        m_grid->m_inLinkLayout = was;
        throw;
    }
    m_grid->m_inLinkLayout = was;
    db::TDataLink::LayoutChanged();
}

void TXGridDataLink::RecordChanged(db::TField* field)
{
    m_grid->RecordChanged(field);
    m_modified = false;
}

void TXGridDataLink::UpdateData()
{
    // The grid's edit text is written to the field only when it was modified. A throw clears
    // m_inUpdateData but keeps m_modified, so the edit stays pending. Only a successful write
    // clears both.
    m_inUpdateData = true;
    try {
        if (m_modified)
            m_grid->UpdateData();
    } catch (...) {
        m_inUpdateData = false;
        throw;
    }
    m_modified = false;
    m_inUpdateData = false;
}

// ================================================================== TXCustomDBGrid

TXCustomDBGrid::TXCustomDBGrid(QWidget* parent)
    : tk::TCustomGrid(parent)
{
    // The indicator strip is cut into 16×16 images and the check boxes into 13×13 images, with
    // olive as the mask colour. The marker list starts empty and is filled when Markers() is first
    // used.
    m_indicators = std::make_unique<tk::TImageList>(16, 16);
    m_indicators->AddMasked(IndicatorStrip(), gfx::clOlive);
    m_checkBoxes = std::make_unique<tk::TImageList>(13, 13);
    m_checkBoxes->AddMasked(CheckBoxStrip(), gfx::clOlive);
    m_markers = std::make_unique<tk::TImageList>(16, 16);

    // Grid, title and header fonts all start from the widget's font. Each font's changes go to
    // FontChangedHandler, which can tell them apart by the address of the font.
    m_font.SetFont(font());
    m_font.OnChange = [this](tk::TFont* f) { FontChangedHandler(f); };
    m_titleFont.SetFont(font());
    m_titleFont.OnChange = [this](tk::TFont* f) { FontChangedHandler(f); };
    m_headerFont.SetFont(font());
    m_headerFont.OnChange = [this](tk::TFont* f) { FontChangedHandler(f); };

    // Columns, link, bookmarks, style and scroll settings all exist before SetOptions and
    // LayoutChanged below, which use them.
    m_columns = CreateColumns();
    m_dataLink = CreateDataLink();
    m_bookmarks = std::make_unique<TXBookmarkList>(this);
    m_gridStyle = CreateGridStyle();
    m_scrollProp = CreateScrollProp();

    SetColor(gfx::clWindow);
    SetColCount(2);
    SetRowCount(2);
    // The toolkit keeps only the horizontal bar. The vertical bar belongs to the grid: it starts
    // at the coarse range 0..4 and is always shown until UpdateScrollBar sets it from the data.
    tk::TCustomGrid::SetScrollBars(tk::ssHorizontal);
    verticalScrollBar()->setRange(0, 4);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Without thumb tracking the records follow the thumb where it is let go.
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this, [this] {
        // While the thumb is dragged without tracking, ScrollBarAction ignores SliderMove, so the
        // move made on release is the one that reaches the records.
        if (!(m_options & dgThumbTracking))
            ScrollBarAction(Qt::Vertical, QAbstractSlider::SliderMove);
    });
    // Clearing the options first makes every flag count as changed in SetOptions, so the toolkit
    // options and the layout are set from scratch.
    m_options = 0;
    // Korean input composes in the editor, so there the editor stays shown.
    SetOptions(kDefaultGridOptions |
               (QLocale::system().language() == QLocale::Korean ? TXDBGridOptions(dgAlwaysShowEditor) : 0));
    // Only marks the marker images stale; they are drawn when first used.
    RebuildMarkerImages();
    UpdateScrollBarLook();
    // Rows dragged from grids are offered to OnDragOver.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Without a data source this still lays out one column, because InternalLayout creates at
    // least one default column.
    LayoutChanged();
}

TXCustomDBGrid::~TXCustomDBGrid()
{
    // From here on, m_destroying makes the data source notification, ColumnsChanged, DeferLayout
    // and InternalLayout do nothing while the parts are taken down.
    m_destroying = true;
    FreeNestedGrids();
    // Leave the MasterGrid ring; grids that followed this one keep no master.
    for (const QPointer<TXCustomDBGrid>& s : m_slaves)
        if (s)
            s->m_masterGrid = nullptr;
    m_slaves.clear();
    // Called after the followers were released, so no grid is left pointing to this one as its
    // master.
    LeaveRing();
    delete m_hintWindow;
    m_hintWindow = nullptr;
    // Unsubscribe from fields and the data source before the link and columns go.
    m_dataLink->ClearMapping();
    if (db::TDataSource* source = m_dataLink->DataSource())
        source->RemoveFreeNotification(this);
    m_dataLink->SetDataSource(nullptr);
    // Each image list's free notification writes null through a pointer to one of this grid's
    // members (RebindImageList). Unsubscribing keeps a later free from writing into a destroyed
    // grid.
    for (tk::TImageList* l : {m_titleImages, m_titleMarkers, m_indicatorImages})
        if (l)
            l->RemoveFreeNotification(this);
    // The columns are destroyed while link, style and lists still exist, before the members are
    // destroyed on their own.
    m_columns.reset();
}

std::unique_ptr<TXDBGridColumns> TXCustomDBGrid::CreateColumns()
{
    return std::make_unique<TXDBGridColumns>(this);
}

std::unique_ptr<TXGridDataLink> TXCustomDBGrid::CreateDataLink()
{
    return std::make_unique<TXGridDataLink>(this);
}

std::unique_ptr<TXGridStyle> TXCustomDBGrid::CreateGridStyle()
{
    return std::make_unique<TXGridStyle>(this);
}

std::unique_ptr<TXScrollProp> TXCustomDBGrid::CreateScrollProp()
{
    return std::make_unique<TXScrollProp>(this);
}

// ------------------------------------------------------------------ data source

void TXCustomDBGrid::SetDataSource(db::TDataSource* value)
{
    // Setting the same source does nothing. A dataset that only reads forward is refused before
    // any state changes. Bookmarks of the old dataset are cleared before the switch.
    if (value == m_dataLink->DataSource())
        return;
    if (value && value->DataSet() && value->DataSet()->IsUniDirectional())
        throw db::EDatabaseError(QStringLiteral("Operation not allowed on a unidirectional dataset"));
    m_bookmarks->Clear();
    if (db::TDataSource* old = m_dataLink->DataSource())
        old->RemoveFreeNotification(this);
    m_dataLink->SetDataSource(value);
    // If the new source is freed, the grid sets its source to null, unless the grid is itself
    // being destroyed.
    if (value)
        value->FreeNotification(this, [this](db::TDataSource*) {
            if (!m_destroying)
                SetDataSource(nullptr);
        });
    LayoutChanged();
}

db::TField* TXCustomDBGrid::SelectedField() const
{
    // Converts the current grid column to a data column. The indicator column and an index out of
    // range both give nullptr.
    const int index = SelectedIndex();
    if (index < 0 || index >= m_columns->Count())
        return nullptr;
    return m_columns->Items(index)->Field();
}

int TXCustomDBGrid::SelectedIndex() const
{
    return GridColToDataCol(Col());
}

void TXCustomDBGrid::SetSelectedIndex(int index)
{
    MoveCol(DataColToGridCol(index), 0);
}

int TXCustomDBGrid::RecordCount() const
{
    // An inactive link counts as 0 records.
    if (!m_dataLink->Active())
        return 0;
    return m_dataLink->DataSet()->RecordCount();
}

int TXCustomDBGrid::RecordNumber() const
{
    // Gives -1 when the link is inactive. With dgForceSequence, m_seqPos is the number of the
    // record in buffer row m_seqRow. Example: with m_seqPos 10 at row 2, drawing row 5 gives 13.
    // In insert state, rows below the current record give one less, here 12, because the new
    // record does not count yet.
    if (!m_dataLink->Active())
        return -1;
    if (m_options & dgForceSequence) {
        // The drawn row's offset from the current record.
        const int n = m_seqPos + (m_dataLink->ActiveRecord() - m_seqRow);
        return m_dataLink->DataSet()->State() == db::dsInsert && m_dataLink->ActiveRecord() > m_seqRow ? n - 1 : n;
    }
    return m_dataLink->DataSet()->RecNo();
}

TXColumn* TXCustomDBGrid::FindColumn(const QString& name) const
{
    // Matches the field name case-insensitively and returns the first such column, or nullptr.
    for (int i = 0; i < m_columns->Count(); ++i) {
        TXColumn* c = m_columns->Items(i);
        if (c->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return nullptr;
}

TXColumn* TXCustomDBGrid::ColumnByFieldName(const QString& name) const
{
    // The same lookup as FindColumn, but a missing name throws EInvalidGridOperation.
    if (TXColumn* c = FindColumn(name))
        return c;
    throw EInvalidGridOperation(QStringLiteral("Field '%1' not found").arg(name));
}

// ------------------------------------------------------------------ properties

void TXCustomDBGrid::SetOptions(TXDBGridOptions value)
{
    // Translates the grid's flags into toolkit flags. Each grid flag may set one or two toolkit
    // flags; dgColLines, for example, turns on both fixed and normal vertical lines.
    int toolkit = 0;
    if (value & dgColLines)
        toolkit |= tk::goFixedVertLine | tk::goVertLine;
    if (value & dgRowLines)
        toolkit |= tk::goFixedHorzLine | tk::goHorzLine;
    if (value & dgColumnResize)
        toolkit |= tk::goColSizing | tk::goColMoving;
    if (value & dgRowResize)
        toolkit |= tk::goRowSizing;
    if (value & dgTabs)
        toolkit |= tk::goTabs;
    // Row selection removes dgEditing and dgAlwaysShowEditor from the value itself, so they are
    // not stored either. Example: dgRowSelect|dgEditing is stored as dgRowSelect alone.
    if (value & dgRowSelect) {
        toolkit |= tk::goRowSelect;
        value &= ~(dgEditing | dgAlwaysShowEditor);
    }
    if (value & dgEditing)
        toolkit |= tk::goEditing;
    if (value & dgAlwaysShowEditor)
        toolkit |= tk::goAlwaysShowEditor;
    if (value & dgThumbTracking)
        toolkit |= tk::goThumbTracking;
    // changed is taken after that masking. The call ends early only when neither the grid flags
    // nor the toolkit flags differ.
    const TXDBGridOptions changed = value ^ m_options;
    if (changed == 0 && toolkit == GridOptions())
        return;
    SetGridOptions(toolkit);
    // Turning multi-select off drops the bookmark selection.
    if ((m_options & dgMultiSelect) && !(value & dgMultiSelect))
        m_bookmarks->Clear();
    m_options = value;
    // These flags change the grid's shape and need a new layout. The flags in the next test change
    // cell geometry, so the editor is invalidated. Marker flags realign the sort markers.
    // dgForceSequence restarts the numbering and the bar.
    constexpr TXDBGridOptions layoutOptions =
        dgEditing | dgAlwaysShowEditor | dgTitles | dgIndicator | dgColLines | dgRowLines | dgRowSelect |
        dgAlwaysShowSelection | dgMultiSelect | dgInternalSelect | dgRowScroll | dgTitleHeaders | dgTitleWidthOff |
        dgIndicatorMarkOff | dgMarkerAutoAlign | dgForceSequence;
    if (changed & layoutOptions)
        LayoutChanged();
    if (changed & (dgTitles | dgIndicator | dgColLines | dgRowLines | dgTitleHeaders | dgTitleWidthOff))
        InvalidateEditor();
    if (changed & (dgMarkerAutoSwitch | dgMarkerAutoToggle | dgMarkerAscendOnly))
        m_columns->RealignMarkers();
    if (changed & dgForceSequence) {
        ResetSequence();
        UpdateScrollBar();
    }
    InvalidateGrid();
}

void TXCustomDBGrid::SetReadOnly(bool value)
{
    if (value == m_readOnly)
        return;
    m_readOnly = value;
    // When no outer lock is held, this Begin/End pair runs a full InternalLayout, which calls
    // SetColumnAttributes again. Inside an outer lock it only counts down, and the outer EndLayout
    // does the layout.
    BeginLayout();
    SetColumnAttributes();
    EndLayout();
    InvalidateGrid();
}

void TXCustomDBGrid::SetFixedCols(int value)
{
    // A negative count becomes 0. InternalLayout may change the count again: it caps it at one
    // less than the number of columns and widens it to cover a whole column sub-tree.
    value = std::max(0, value);
    if (value == m_fixedCols)
        return;
    m_fixedCols = value;
    LayoutChanged();
    CopyLayoutToFollower();
}

void TXCustomDBGrid::SetFixedColor(TColor value)
{
    if (value == m_fixedColor)
        return;
    m_fixedColor = value;
    // Filler and header colours follow the fixed colour until they are set on their own
    // (SetFillerColor, SetHeaderColor).
    if (!m_fillerColorSet)
        m_fillerColor = value;
    if (!m_headerColorSet)
        m_headerColor = value;
    SetGridFixedColor(value);
    InvalidateGrid();
}

void TXCustomDBGrid::SetFixedTheme(TFixedTheme value)
{
    if (value == m_fixedTheme)
        return;
    // Only a switch between no theme and some theme can change ThemedFixedCells. Only then is a
    // vsDefault style applied again with its new spacings. Markers are always rebuilt, because the
    // auto marker styles depend on themes.
    const bool wasNone = m_fixedTheme == ftNone;
    m_fixedTheme = value;
    if ((wasNone != (value == ftNone)) && m_gridStyle->VisualStyle() == vsDefault)
        m_gridStyle->SetVisualStyle(vsDefault);
    RebuildMarkerImages();
    InvalidateGrid();
}

void TXCustomDBGrid::SetGridFont(const tk::TFont& value)
{
    m_font.Assign(value);
}

void TXCustomDBGrid::SetParentFont(bool value)
{
    // Turning this on copies the widget's font into title and header fonts, starting from a copy
    // of the grid font. Turning it off changes no font.
    if (value == m_parentFont)
        return;
    m_parentFont = value;
    if (value) {
        tk::TFont f = m_font;
        f.SetFont(font());
        m_titleFont.Assign(f);
        m_headerFont.Assign(f);
    }
}

void TXCustomDBGrid::SetTitleFont(const tk::TFont& value)
{
    m_titleFont.Assign(value);
}

void TXCustomDBGrid::SetHeaderFont(const tk::TFont& value)
{
    m_headerFont.Assign(value);
}

void TXCustomDBGrid::FontChangedHandler(tk::TFont* f)
{
    // A new grid font changes row heights, so it runs a full layout. A title or header font only
    // sizes title rows, so the layout runs only when titles are shown.
    if (f == &m_font) {
        BeginLayout();
        EndLayout();
        return;
    }
    // A title or header font of its own ends following the grid font.
    m_parentFont = false;
    if (m_options & dgTitles)
        LayoutChanged();
}

void TXCustomDBGrid::SetTitleLinesCount(int value)
{
    // At least one title line.
    value = std::max(1, value);
    if (value == m_titleLinesCount)
        return;
    m_titleLinesCount = value;
    LayoutChanged();
}

void TXCustomDBGrid::SetHeaderLinesCount(int value)
{
    // At least one header line per band.
    value = std::max(1, value);
    if (value == m_headerLinesCount)
        return;
    m_headerLinesCount = value;
    LayoutChanged();
}

void TXCustomDBGrid::SetLinesCount(int value)
{
    // A negative count is ignored and 0 becomes 1. The result is then kept between m_linesCountMin
    // and m_linesCountMax, where a max of -1 means no upper bound. Example: min 2, max 4: 7
    // becomes 4, and 0 becomes 1, then 2.
    if (value < 0)
        return;
    value = std::max(1, value);
    value = std::max(value, m_linesCountMin);
    if (m_linesCountMax >= 0)
        value = std::min(value, m_linesCountMax);
    if (value == m_linesCount)
        return;
    m_linesCount = value;
    LayoutChanged();
}

void TXCustomDBGrid::SetLinesCountMin(int value)
{
    // A negative minimum is ignored. The minimum is at least 1 and never above a set maximum. A
    // current count below it is raised.
    if (value < 0)
        return;
    value = std::max(1, value);
    if (m_linesCountMax >= 0)
        value = std::min(value, m_linesCountMax);
    m_linesCountMin = value;
    if (m_linesCount < value)
        SetLinesCount(value);
}

void TXCustomDBGrid::SetLinesCountMax(int value)
{
    // -1 means no maximum, and values below -1 are ignored. A set maximum is never below the
    // minimum, and a current count above it is lowered.
    if (value < -1)
        return;
    if (value >= 0)
        value = std::max(value, m_linesCountMin);
    m_linesCountMax = value;
    if (value >= 0 && m_linesCount > value)
        SetLinesCount(value);
}

namespace {
void RebindImageList(tk::TImageList*& slot, tk::TImageList* value, TXCustomDBGrid* grid)
{
    // The old list stops notifying the grid. The new list's callback holds the address of the
    // grid's member slot, so freeing the list sets that slot to null and repaints the grid.
    if (slot)
        slot->RemoveFreeNotification(grid);
    slot = value;
    if (slot) {
        tk::TImageList** where = &slot;
        slot->FreeNotification(grid, [where, grid](tk::TFreeNotifier*) {
            *where = nullptr;
            grid->InvalidateGrid();
        });
    }
}
} // namespace

void TXCustomDBGrid::SetTitleImages(tk::TImageList* value)
{
    // Title images can change title sizes, so this runs a layout. Markers and indicator images
    // below only need a repaint.
    RebindImageList(m_titleImages, value, this);
    LayoutChanged();
}

void TXCustomDBGrid::SetTitleMarkers(tk::TImageList* value)
{
    RebindImageList(m_titleMarkers, value, this);
    InvalidateGrid();
}

void TXCustomDBGrid::SetIndicatorImages(tk::TImageList* value)
{
    RebindImageList(m_indicatorImages, value, this);
    InvalidateGrid();
}

void TXCustomDBGrid::SetMarkerStyle(TMarkerStyle value)
{
    if (value == m_markerStyle)
        return;
    // Both marker settings only mark the images stale. Markers() draws them again when first used
    // and compares them with the last build.
    m_markerStyle = value;
    RebuildMarkerImages();
    InvalidateGrid();
}

void TXCustomDBGrid::SetMarkerTransparent(TMarkerTransparent value)
{
    if (value == m_markerTransparent)
        return;
    m_markerTransparent = value;
    RebuildMarkerImages();
    InvalidateGrid();
}

void TXCustomDBGrid::SetHeaderColor(TColor value)
{
    // The flag is set even when the colour is unchanged, so from then on SetFixedColor no longer
    // overrides the header colour.
    m_headerColorSet = true;
    if (value == m_headerColor)
        return;
    m_headerColor = value;
    InvalidateGrid();
}

void TXCustomDBGrid::SetFillerColor(TColor value)
{
    // As with the header colour, this ends the filler colour's link to the fixed colour.
    m_fillerColorSet = true;
    if (value == m_fillerColor)
        return;
    m_fillerColor = value;
    InvalidateGrid();
}

void TXCustomDBGrid::SetFillerIndex(int value)
{
    // The filler index only affects the top-left cell, so only that cell is repainted.
    if (tk::ChangeValue(m_fillerIndex, value))
        InvalidateCell(0, 0);
}

void TXCustomDBGrid::SetScrollBars(tk::TScrollStyle value)
{
    // Only the horizontal policy is set here. The vertical bar is shown, hidden and sized by
    // UpdateScrollBar from the same value.
    m_scrollBars = value;
    setHorizontalScrollBarPolicy((value == tk::ssHorizontal || value == tk::ssBoth) ? Qt::ScrollBarAsNeeded
                                                                                     : Qt::ScrollBarAlwaysOff);
    UpdateScrollBar();
}

void TXCustomDBGrid::SetIndicatorWidth(int value)
{
    // The indicator column is at least 11 pixels wide.
    value = std::max(11, value);
    if (value == m_indicatorWidth)
        return;
    m_indicatorWidth = value;
    SetColumnAttributes();
    CopyLayoutToFollower();
}

void TXCustomDBGrid::SetStripeColor(TColor value)
{
    if (tk::ChangeValue(m_stripeColor, value))
        InvalidateGrid();
}

void TXCustomDBGrid::SetSelectionColor(TColor value)
{
    if (tk::ChangeValue(m_selectionColor, value))
        InvalidateGrid();
}

void TXCustomDBGrid::SetSelectRowColor(TColor value)
{
    if (tk::ChangeValue(m_selectRowColor, value))
        InvalidateGrid();
}

void TXCustomDBGrid::SetSelectCellColor(TColor value)
{
    if (tk::ChangeValue(m_selectCellColor, value))
        InvalidateGrid();
}

void TXCustomDBGrid::SetResizeOptions(TXResizeOptions value)
{
    // Without roColumnResize, the optimal and default width options are dropped as well.
    if (!(value & roColumnResize))
        value &= ~(roOptimalWidth | roDefaultWidth);
    m_resizeOptions = value;
}

void TXCustomDBGrid::SetWheelScrollRows(int value)
{
    // Values below -1 become -1.
    m_wheelScrollRows = std::max(-1, value);
}

THotButtons TXCustomDBGrid::GetHotButtons() const
{
    // hbAuto chooses buttons by m_fixedStyle. The table has six entries, so m_fixedStyle must lie
    // in 0..5.
    if (m_hotButtons != hbAuto)
        return m_hotButtons;
    static constexpr THotButtons table[] = {hbBump, hbBump, hbLowered, hbRaised, hbTile, hbTile};
    return table[m_fixedStyle];
}

bool TXCustomDBGrid::ThemedFixedCells() const
{
    return m_fixedTheme != ftNone && tk::ThemesEnabled();
}

TMarkerStyle TXCustomDBGrid::ResolvedMarkerStyle() const
{
    // The auto styles follow the fixed cells. Themed cells get msRaisedMild, or msRaisedGray for
    // the gray variant. Otherwise the table for m_fixedStyle decides; for example, msAutoGray with
    // fixed style 2 gives msRaisedGray.
    if (m_markerStyle == msAuto || m_markerStyle == msAutoGray) {
        if (ThemedFixedCells())
            return m_markerStyle == msAuto ? msRaisedMild : msRaisedGray;
        static constexpr TMarkerStyle autoTable[] = {msDefault, msSoft, msRaisedDark, msFlat, msRaisedMild, msMild};
        static constexpr TMarkerStyle grayTable[] = {msSoft, msSoft, msRaisedGray, msGray, msRaisedGray, msGray};
        return m_markerStyle == msAuto ? autoTable[m_fixedStyle] : grayTable[m_fixedStyle];
    }
    return m_markerStyle;
}

void TXCustomDBGrid::RebuildMarkerImages()
{
    // Drawn when first used: a grid on a page not shown yet (the program's start) draws no
    // title markers, and drawing them brings a font of its own in.
    m_markersStale = true;
}

tk::TImageList* TXCustomDBGrid::Markers() const
{
    // Markers() is const, but it builds the images lazily on the first call after
    // RebuildMarkerImages.
    if (!m_markersStale)
        return m_markers.get();
    m_markersStale = false;
    const TMarkerStyle style = ResolvedMarkerStyle();
    // mtAuto makes markers transparent only for styles ordered at or before msRaisedMild in the
    // enumeration.
    const bool transparent = m_markerTransparent == mtTrue ||
                             (m_markerTransparent == mtAuto && style <= msRaisedMild);
    // When the resolved style and transparency equal the last build, the existing images are kept
    // and nothing is drawn.
    if (m_markers->Count() > 0 && style == m_builtMarkerStyle && transparent == m_builtMarkerTransparent)
        return m_markers.get();
    m_builtMarkerStyle = style;
    m_builtMarkerTransparent = transparent;
    m_markers->Clear();
    m_markers->AddMasked(MarkerStripFor(style, transparent, palette()), gfx::clOlive);
    return m_markers.get();
}

// ------------------------------------------------------------------ layout

void TXCustomDBGrid::BeginLayout()
{
    // Only the outermost BeginLayout starts a column update. Nested calls only count.
    ++m_layoutLock;
    if (m_layoutLock == 1)
        m_columns->BeginUpdate();
}

void TXCustomDBGrid::EndLayout()
{
    // An EndLayout without a matching BeginLayout is ignored.
    if (m_layoutLock <= 0)
        return;
    if (m_layoutLock == 1) {
        // The lock stays held while the columns report their changes, so they do not lay out again.
        try {
            InternalLayout();
        } catch (...) {
            m_columns->EndUpdate();
            m_layoutLock = 0;
            throw;
        }
        m_columns->EndUpdate();
        m_layoutLock = 0;
    } else {
        // An inner EndLayout only counts down. The outermost one does the layout.
        --m_layoutLock;
    }
}

void TXCustomDBGrid::DeferLayout()
{
    // At most one layout event is pending at a time, and none is posted while the grid is
    // destroyed.
    if (m_layoutPending || m_destroying)
        return;
    m_layoutPending = true;
    QCoreApplication::postEvent(this, new QEvent(kLayoutEvent));
}

bool TXCustomDBGrid::GuardedEvent(QEvent* e)
{
    if (e->type() == kLayoutEvent) {
        // InternalLayout clears m_layoutPending, so an event that arrives after a layout has
        // already run is dropped.
        if (!m_layoutPending)
            return true;
        if (m_layoutLock > 0 || m_inLayout) {
            // A layout is running: try again later.
            QCoreApplication::postEvent(this, new QEvent(kLayoutEvent));
            return true;
        }
        // The flag is cleared before the layout, so a DeferLayout call during this layout posts a
        // new event.
        m_layoutPending = false;
        LayoutChanged();
        return true;
    }
    return tk::TCustomGrid::GuardedEvent(e);
}

void TXCustomDBGrid::changeEvent(QEvent* e)
{
    tk::TCustomGrid::changeEvent(e);
    // Enabled state only needs a repaint. A changed direction is passed to the follower grid.
    if (e->type() == QEvent::EnabledChange)
        InvalidateGrid();
    else if (e->type() == QEvent::LayoutDirectionChange)
        CopyLayoutToFollower();
    else if (e->type() == QEvent::FontChange && m_parentFont) {
        // With parent font on, all three fonts take the widget's font inside one layout, so there
        // is a single relayout instead of one per font.
        BeginLayout();
        m_font.SetFont(font());
        m_titleFont.SetFont(font());
        m_headerFont.SetFont(font());
        // FontChangedHandler turns m_parentFont off when the title or header font changes, so it
        // is set back on here.
        m_parentFont = true;
        EndLayout();
    }
}

void TXCustomDBGrid::LayoutChanged()
{
    // Inside a lock nothing happens now; the outermost EndLayout lays out anyway.
    if (m_layoutLock > 0)
        return;
    BeginLayout();
    EndLayout();
}

void TXCustomDBGrid::ColumnsChanged(TXColumn* column)
{
    if (m_destroying)
        return;
    // A null column means the set of columns changed, so the grid lays out in full and passes its
    // layout to the follower.
    if (!column) {
        LayoutChanged();
        CopyLayoutToFollower();
        return;
    }
    // A single column only brings its width into the grid column and repaints it, and only when it
    // maps to an existing grid column.
    const int col = DataColToGridCol(column->Index());
    if (col >= 0 && col < ColCount()) {
        const int w = column->Width();
        if (w != ColWidths(col))
            tk::TCustomGrid::SetColWidths(col, w);
        InvalidateCol(col);
    }
    // Widths, visibility and expansion go around a MasterGrid ring.
    CopyLayoutToFollower();
}

void TXCustomDBGrid::DefineFieldMap()
{
    // Called only while the link is active, so ds is not null here.
    db::TDataSet* ds = m_dataLink->DataSet();
    // Customized columns make a sparse map, one slot per column in column order. Otherwise each
    // visible field of the dataset gets a slot, by its full name and in field order.
    if (m_columns->State() == csCustomized) {
        m_dataLink->SetSparseMap(true);
        for (int i = 0; i < m_columns->Count(); ++i)
            m_dataLink->AddMapping(m_columns->Items(i)->FieldName());
    } else {
        m_dataLink->SetSparseMap(false);
        for (int i = 0; i < ds->FieldCount(); ++i) {
            db::TField* f = ds->Fields(i);
            if (f->Visible())
                m_dataLink->AddMapping(f->FullName());
        }
    }
}

void TXCustomDBGrid::RebuildVisibleColumns()
{
    // The showing columns in column order, as used for title depth, stretching and tile checks in
    // Scroll.
    m_visibleColumns.clear();
    for (int i = 0; i < m_columns->Count(); ++i)
        if (m_columns->Items(i)->Showing())
            m_visibleColumns.push_back(m_columns->Items(i));
}

int TXCustomDBGrid::TextHeight(const tk::TFont& font) const
{
    return QFontMetrics(font.Font()).height();
}

int TXCustomDBGrid::DefaultRowHeightForLines() const
{
    // Example: line width 1, text height 16, 2 lines and data row space 3 give 1 + 32 + 3 = 36
    // pixels.
    const int line = (m_options & dgRowLines) ? GridLineWidth() : 0;
    return line + TextHeight(m_font) * m_linesCount + m_gridStyle->DataRowSpace();
}

void TXCustomDBGrid::InternalLayout()
{
    if (m_destroying)
        return;
    // The scope guard clears m_inLayout even when the layout throws. m_layoutPending is cleared
    // because this layout covers any request that was posted.
    m_inLayout = true;
    const auto done = qScopeGuard([this] { m_inLayout = false; });
    m_layoutPending = false;
    // 1. Mixed persistent and default columns: the default ones go.
    bool anyStored = false, anyDefault = false;
    // The ternary picks which flag to set for each column. When stored and default columns are
    // mixed, the default ones are deleted from the end, so deleting does not skip indexes.
    for (int i = 0; i < m_columns->Count(); ++i)
        (m_columns->Items(i)->Stored() ? anyStored : anyDefault) = true;
    if (anyStored && anyDefault)
        for (int i = m_columns->Count() - 1; i >= 0; --i)
            if (!m_columns->Items(i)->Stored())
                m_columns->Delete(i);
    // 2. Field map.
    m_indicatorOffset = (m_options & dgIndicator) ? 1 : 0;
    // The mapping is rebuilt from nothing on every layout, and only for an active link.
    m_dataLink->ClearMapping();
    if (m_dataLink->Active())
        DefineFieldMap();
    // 3. Bind columns.
    const bool persistent = m_columns->State() == csCustomized;
    // Persistent columns only drop their cached field here.
    if (persistent) {
        for (int i = 0; i < m_columns->Count(); ++i)
            m_columns->Items(i)->DropField();
    } else {
        db::TDataSet* ds = m_dataLink->DataSet();
        // Default columns whose field no longer has a slot are deleted, from the end. With no
        // dataset at all, DefaultFields is false, and this branch also runs.
        if (m_dataLink->Active() || !m_dataLink->DefaultFields()) {
            for (int i = m_columns->Count() - 1; i >= 0; --i) {
                TXColumn* c = m_columns->Items(i);
                bool found = false;
                for (int k = 0; k < m_dataLink->FieldCount() && !found; ++k)
                    found = c->m_field && m_dataLink->Fields(k) == c->m_field;
                if (!found)
                    m_columns->Delete(i);
            }
        } else {
            m_columns->Clear();
        }
        // For each slot, the column bound to its field is looked for at or after that position. If
        // none is found, a default column is added. The column is then moved into place, so column
        // order ends up equal to map order. At least one column is made even with an empty map.
        const int mapCount = std::max(1, m_dataLink->FieldCount());
        for (int i = 0; i < mapCount; ++i) {
            db::TField* f = m_dataLink->Fields(i);
            int at = -1;
            for (int k = i; k < m_columns->Count() && at < 0; ++k)
                if (m_columns->Items(k)->m_field == f && f)
                    at = k;
            if (at < 0) {
                TXColumn* c = m_columns->AddDefault();
                c->SetField(f);
                at = m_columns->Count() - 1;
            }
            if (at != i)
                m_columns->Move(at, i);
        }
        (void)ds;
    }
    // 4. Showing columns, column count.
    RebuildVisibleColumns();
    SetColCount(m_columns->Count() + m_indicatorOffset);
    // 5. Sub-trees and fixed columns.
    int fixed = m_indicatorOffset;
    if (m_dataLink->Active() || persistent) {
        const int n = m_columns->Count();
        // Processed from right to left, so the children's expansions are final when the parent
        // reads them. A column's m_expandCols grows to cover its children's ranges and is capped
        // by the columns to its right. Example with 5 columns: column 1 expands 2 and column 0
        // expands 1; column 0 becomes max(1, 1 + 2) = 3.
        for (int i = n - 1; i >= 0; --i) {
            TXColumn* c = m_columns->Items(i);
            int ec = std::min(c->m_expandCols, n - 1 - i);
            if (ec > 0) {
                for (int k = i + 1; k <= i + ec && k < n; ++k)
                    ec = std::max(ec, k - i + m_columns->Items(k)->m_expandCols);
                ec = std::min(ec, n - 1 - i);
            }
            c->m_expandCols = ec;
        }
        // The fixed count is at most one less than the number of columns.
        m_fixedCols = std::min(m_fixedCols, std::max(0, n - 1));
        if (m_fixedCols > 0) {
            // The fixed area covers the whole sub-tree of its last column.
            TXColumn* last = m_columns->Items(m_fixedCols - 1);
            // The fixed area grows to the end of the whole sub-tree of the last fixed column's
            // root. If that would reach the last column, the fixed area shrinks to before the
            // root. Example with 6 columns: 2 fixed, root 0 expands 3, so end 4 and 4 fixed; if
            // root 0 expands 5, end 6 and 0 fixed.
            TXColumn* root = last;
            while (TXColumn* p = root->ParentColumn())
                root = p;
            const int rootIndex = root->Index();
            const int end = rootIndex + root->m_expandCols + 1;
            if (end >= n)
                m_fixedCols = rootIndex;
            else
                m_fixedCols = std::max(m_fixedCols, end);
        }
        fixed += m_fixedCols;
    }
    // The toolkit's fixed columns include the indicator and leave at least one column free to
    // scroll.
    tk::TCustomGrid::SetFixedCols(std::min(fixed, ColCount() - 1));
    // 6. An editor that cannot show switches dgAlwaysShowEditor off.
    if (m_options & dgAlwaysShowEditor) {
        // Only the first showing column after the fixed ones is checked, because of the break. If
        // its editor cannot show, the option is dropped for the whole grid.
        for (int i = m_fixedCols; i < m_columns->Count(); ++i) {
            TXColumn* c = m_columns->Items(i);
            if (!c->Showing())
                continue;
            if (!c->CanShowEditor()) {
                m_options &= ~dgAlwaysShowEditor;
                SetGridOptions(GridOptions() & ~tk::goAlwaysShowEditor);
                HideEditor();
            }
            break;
        }
    }
    // 7. Title rows.
    if (m_options & dgTitles) {
        // One title row per level plus one. Example: a deepest showing level of 2 gives 3 title
        // rows.
        int deepest = 0;
        for (TXColumn* c : m_visibleColumns)
            deepest = std::max(deepest, c->Level());
        m_titleOffset = 1 + deepest;
    } else {
        m_titleOffset = 0;
    }
    // 8. Markers, rows and row heights.
    RebuildMarkerImages();
    // UpdateRowCount runs here so the title rows exist before their heights are set. It runs again
    // after the heights change, because the rows that fit, and with them the link's buffer, depend
    // on the heights.
    UpdateRowCount();
    SetDefaultRowHeight(DefaultRowHeightForLines());
    if (m_options & dgTitles) {
        const int rowLine = (m_options & dgRowLines) ? GridLineWidth() : 0;
        // A header band's height is the header text times its lines, plus the header spacing, plus
        // the row line.
        m_headerHeight = (m_options & dgTitleHeaders)
                             ? TextHeight(m_headerFont) * m_headerLinesCount + m_gridStyle->HeaderRowSpace() + rowLine
                             : 0;
        // need holds the tallest title for each level. Columns that are hidden, or that have an
        // ancestor hidden or collapsed, are left out.
        std::vector<int> need(size_t(m_titleOffset), 0);
        for (int i = 0; i < m_columns->Count(); ++i) {
            TXColumn* c = m_columns->Items(i);
            if (!c->Visible())
                continue;
            const int level = c->Level();
            if (level >= m_titleOffset)
                continue;
            bool ancestorsShown = true;
            for (TXColumn* p = c->ParentColumn(); p; p = p->ParentColumn())
                if (!p->Visible() || !p->Expanded())
                    ancestorsShown = false;
            if (!ancestorsShown)
                continue;
            // Example: title font height 15, 2 lines, spacing 4 and one header band of 20 give 30
            // + 4 + 20 = 54.
            const int bands = (m_options & dgTitleHeaders) ? c->Title()->HeaderCount() : 0;
            const int h = TextHeight(c->Title()->Font()) * m_titleLinesCount + m_gridStyle->TitleRowSpace() +
                          bands * m_headerHeight;
            need[size_t(level)] = std::max(need[size_t(level)], h);
        }
        // If no column set a height, the first title row takes one line of the title font.
        if (std::all_of(need.begin(), need.end(), [](int h) { return h == 0; }))
            need[0] = TextHeight(m_titleFont) + m_gridStyle->TitleRowSpace();
        // Every title row is at least 1 pixel high.
        for (int r = 0; r < m_titleOffset && r < RowCount(); ++r)
            SetRowHeights(r, std::max(1, need[size_t(r)]));
    } else {
        m_headerHeight = 0;
    }
    UpdateRowCount();
    // 9. Current column, bars, attributes.
    const int dataCol = GridColToDataCol(Col());
    // If the current column is no longer showing, the cursor moves to the nearest showing column,
    // looking right first, in the same row.
    if (dataCol >= 0 && dataCol < m_columns->Count() && !m_columns->Items(dataCol)->Showing()) {
        const int next = FirstShowingColumnFrom(dataCol);
        if (next >= 0)
            MoveColRow(DataColToGridCol(next), Row(), false, false);
    }
    UpdateScrollBar();
    // m_inLayout is cleared around UpdateStretchWidths and set again afterwards. The scope guard
    // still clears it when the layout ends.
    if (Stretching()) {
        m_inLayout = false;
        UpdateStretchWidths();
        m_inLayout = true;
    }
    SetColumnAttributes();
    UpdateActive();
    InvalidateGrid();
}

int TXCustomDBGrid::FirstShowingColumnFrom(int dataCol) const
{
    // Searches right from dataCol, including dataCol itself, then left. Gives -1 when no column is
    // showing.
    for (int i = dataCol; i < m_columns->Count(); ++i)
        if (m_columns->Items(i)->Showing())
            return i;
    for (int i = dataCol - 1; i >= 0; --i)
        if (m_columns->Items(i)->Showing())
            return i;
    return -1;
}

void TXCustomDBGrid::SetColumnAttributes()
{
    // Every column in range gets its width again, and a tab stop only where its cell could be
    // edited. A column that is not showing, read-only or unbound, a calculated or read-only field,
    // or an inactive link gives no tab stop.
    for (int i = 0; i < m_columns->Count(); ++i) {
        const int col = DataColToGridCol(i);
        if (col >= ColCount())
            continue;
        TXColumn* c = m_columns->Items(i);
        db::TField* f = c->Field();
        SetTabStops(col, c->Showing() && !c->ReadOnly() && m_dataLink->Active() && f &&
                             f->FieldKind() != db::fkCalculated && !f->ReadOnly());
        tk::TCustomGrid::SetColWidths(col, c->Width());
    }
    // The indicator column never takes a tab stop and keeps m_indicatorWidth.
    if (m_indicatorOffset > 0 && ColCount() > 0)
        SetTabStops(0, false);
    if ((m_options & dgIndicator) && ColCount() > 0)
        tk::TCustomGrid::SetColWidths(0, m_indicatorWidth);
}

void TXCustomDBGrid::UpdateRowCount()
{
    // The flag stops nested calls while the row count is being changed. The scope guard clears it
    // on every exit.
    if (m_inUpdateRowCount)
        return;
    m_inUpdateRowCount = true;
    const auto done = qScopeGuard([this] { m_inUpdateRowCount = false; });
    // At least one data row below the titles is kept, even with no records.
    if (RowCount() <= m_titleOffset)
        SetRowCount(m_titleOffset + 1);
    tk::TCustomGrid::SetFixedRows(m_titleOffset);
    if (m_dataLink->Active() && m_dataLink->RecordCount() > 0) {
        // 1000 rows for a moment let VisibleRowCount measure how many rows fit, whatever the old
        // count was. The link buffers that many records, and the grid then keeps one row per
        // record in the link, plus the title rows.
        SetRowCount(1000);
        SetTopRow(m_titleOffset);
        m_dataLink->SetBufferCount(VisibleRowCount());
        SetRowCount(std::max(1, m_dataLink->RecordCount()) + m_titleOffset);
        if (m_options & dgRowSelect)
            SetTopRow(FixedRows());
        UpdateActive();
    } else {
        SetRowCount(m_titleOffset + 1);
    }
}

void TXCustomDBGrid::UpdateActive()
{
    if (!m_dataLink->Active())
        return;
    // The link's active record plus the title rows gives the grid row. Moving there hides the
    // editor unless it always shows.
    const int row = m_dataLink->ActiveRecord() + m_titleOffset;
    if (row != Row() && row < RowCount()) {
        if (!(m_options & dgAlwaysShowEditor))
            HideEditor();
        MoveColRow(Col(), row, false, false);
    }
    // If the field's text has changed under a visible editor, for example after a move, the editor
    // is refreshed.
    if (EditorVisible()) {
        TXColumn* c = nullptr;
        const int dc = SelectedIndex();
        if (dc >= 0 && dc < m_columns->Count())
            c = m_columns->Items(dc);
        if (c && c->Field() && ColGetText(c, c->Field()->EditText(), tkEdit) != m_editText)
            InvalidateEditor();
    }
}

void TXCustomDBGrid::Resized()
{
    // Inside a layout, the row count is left to the layout itself.
    if (!m_inLayout)
        UpdateRowCount();
    UpdateScrollBar();
    UpdateStretchWidths();
}

bool TXCustomDBGrid::SelectCell(int col, int row)
{
    (void)row;
    const int dc = GridColToDataCol(col);
    (void)dc;
    return true;
}

// ------------------------------------------------------------------ link notifications

void TXCustomDBGrid::LinkActive(bool value)
{
    // Any activation change drops nested grids, the selection anchor and an ongoing selection.
    if (!value)
        HideEditor();
    FreeNestedGrids();
    m_bookmarks->SetActive(value);
    m_selectionAnchor.clear();
    m_selecting = false;
    // Activation recounts the record numbers. Deactivation sets all three counters to 0.
    if (value)
        ResetSequence();
    else
        m_seqCount = m_seqPos = m_seqRow = 0;
    LayoutChanged();
    UpdateScrollBar();
    UpdateRowCount();
    if (m_stretchMode)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (value && (m_options & dgAlwaysShowEditor))
        ShowEditor();
    // Default columns get the stored order again (without OrderChanged).
    if (value && m_columns->State() == csDefault && !m_orderFieldsStored.isEmpty()) {
        // The stored order is applied to default columns again with OnOrderChanged switched off,
        // so no order change is reported. The handler comes back whether or not SetOrderFields
        // throws.
        const QString stored = m_orderFieldsStored;
        const auto handler = OnOrderChanged;
        OnOrderChanged = nullptr;
        try {
            SetOrderFields(stored);
        } catch (...) {
            OnOrderChanged = handler;
            throw;
        }
        OnOrderChanged = handler;
    }
}

void TXCustomDBGrid::DataChanged()
{
    if (!m_dataLink->Active())
        return;
    // After a requery: vanished records leave the selection (checked when it is next used, by the
    // dataset's snapshot number) and a vanished anchor is cleared.
    if (!m_selectionAnchor.isEmpty() && !m_dataLink->DataSet()->BookmarkValid(m_selectionAnchor))
        SetSelectionAnchor(db::TBookmark());
    // The row count is updated before the numbering, so the sequence below reads the new buffer.
    UpdateRowCount();
    if (Numbered() && !m_inResetSequence) {
        // A jump, a requery or a changed record count: the position is taken again.
        db::TDataSet* ds = m_dataLink->DataSet();
        // An empty dataset counts 0 records. At the first or last record with an unchanged count,
        // the position is known without counting. Any other change is counted again by
        // ResetSequence.
        if (ds->IsEmpty()) {
            m_seqCount = m_seqPos = 0;
        } else if (ds->Bof() && m_seqCount > 0 && ds->RecordCount() == m_seqCount) {
            m_seqPos = 1;
        } else if (ds->Eof() && m_seqCount > 0 && ds->RecordCount() == m_seqCount) {
            m_seqPos = m_seqCount;
        } else {
            ResetSequence();
        }
        // m_seqRow records the buffer row whose number m_seqPos now holds.
        m_seqRow = m_dataLink->ActiveRecord();
    }
    UpdateScrollBar();
    UpdateActive();
    InvalidateEditor();
    InvalidateGrid();
}

void TXCustomDBGrid::RecordChanged(db::TField* field)
{
    // With no field the whole grid is repainted; otherwise only the columns bound to that field.
    if (!field) {
        InvalidateGrid();
    } else {
        for (int i = 0; i < m_columns->Count(); ++i)
            if (m_columns->Items(i)->m_field == field)
                InvalidateCol(DataColToGridCol(i));
    }
    // A visible editor whose text no longer equals the field's edit text is refreshed.
    const int dc = SelectedIndex();
    if (EditorVisible() && dc >= 0 && dc < m_columns->Count()) {
        TXColumn* c = m_columns->Items(dc);
        if (c->Field() && ColGetText(c, c->Field()->EditText(), tkEdit) != m_editText)
            InvalidateEditor();
    }
}

void TXCustomDBGrid::EditingChanged()
{
    // Without an indicator column there is no mark to redraw.
    if (!(m_options & dgIndicator))
        return;
    // The other rows' marks of an extended selection come and go with the edit.
    if ((m_options & dgMultiSelect) && (m_options & dgExtendedSelect) && !m_selectionAnchor.isEmpty())
        InvalidateCol(0);
    else
        RepaintIndicatorRow();
}

void TXCustomDBGrid::UpdateData()
{
    // The editor's text goes through ColSetText, which runs OnColSetText and then PickSetText,
    // into the current column's field. Without a field, nothing is written.
    const int dc = SelectedIndex();
    if (dc < 0 || dc >= m_columns->Count())
        return;
    TXColumn* c = m_columns->Items(dc);
    if (db::TField* f = c->Field())
        f->SetEditText(ColSetText(c, m_editText));
}

void TXCustomDBGrid::FocusControlField(db::TField*& field)
{
    // The caller's field pointer is cleared only when the grid moved to the field's column and
    // took the focus. Otherwise it is left for the caller.
    if (!field)
        return;
    for (int i = 0; i < m_columns->Count(); ++i) {
        if (m_columns->Items(i)->Field() == field) {
            MoveCol(DataColToGridCol(i), 0);
            if (SelectedIndex() == i && AcquireFocus()) {
                field = nullptr;
                setFocus();
                ShowEditor();
            }
            return;
        }
    }
}

void TXCustomDBGrid::RepaintIndicatorRow()
{
    // Both the current row's indicator and the last drawn one (m_indicatorRow) are repainted, so
    // the old mark goes away.
    if (m_indicatorOffset > 0) {
        InvalidateCell(0, Row());
        if (m_indicatorRow >= 0)
            InvalidateCell(0, m_indicatorRow);
    }
}

void TXCustomDBGrid::Scroll(int distance)
{
    if (!m_dataLink->Active())
        return;
    if (Numbered() && !m_inResetSequence) {
        // Records moved: the window's shift plus the current record's move inside it.
        const int row = m_dataLink->ActiveRecord();
        // The new position is the old one plus the window's move plus the current record's move
        // inside the buffer, kept within 1..count. Example: m_seqPos 10 at row 3, distance 2, now
        // at row 4: 10 + 2 + 1 = 13.
        m_seqPos = std::clamp(m_seqPos + distance + (row - m_seqRow), m_seqCount > 0 ? 1 : 0, m_seqCount);
        m_seqRow = row;
    }
    const int oldRow = Row();
    // A current record below the last grid row means the row count is out of date.
    if (m_dataLink->ActiveRecord() + m_titleOffset >= RowCount())
        UpdateRowCount();
    UpdateActive();
    UpdateScrollBar();
    InvalidateRow(oldRow);
    InvalidateRow(Row());
    if (distance != 0) {
        const bool editor = EditorVisible();
        if (editor)
            HideEditor();
        bool tiles = false;
        for (TXColumn* c : m_visibleColumns)
            if (c->ImageDraw() == idTileCol || c->ImageDraw() == idTileGrid)
                tiles = true;
        // Tiled images, stripes, or a jump of at least a screen repaint everything. Otherwise the
        // pixels are scrolled by whole rows of default height plus line width, and the indicator
        // column is repainted.
        if (tiles || std::abs(distance) >= VisibleRowCount() || m_stripeColor != gfx::clNone) {
            InvalidateGrid();
        } else {
            ScrollDataRows(distance, DefaultRowHeight() + RowLineWidth());
            if (m_indicatorOffset > 0)
                InvalidateCol(0);
        }
        // An always-shown editor comes back after the move.
        if (editor && (m_options & dgAlwaysShowEditor))
            ShowEditor();
    }
}

// ------------------------------------------------------------------ vertical bar

void TXCustomDBGrid::UpdateScrollBars()
{
    // The toolkit's horizontal bar; the vertical bar is the grid's own.
    const int savedMin = verticalScrollBar()->minimum();
    // The toolkit's update also recalculates the vertical bar. Its range, page and value are saved
    // and put back with signals blocked, so the bar keeps the grid's own position.
    const int savedMax = verticalScrollBar()->maximum();
    const int savedPos = verticalScrollBar()->value();
    const int savedPage = verticalScrollBar()->pageStep();
    tk::TCustomGrid::UpdateScrollBars();
    const QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setRange(savedMin, savedMax);
    verticalScrollBar()->setPageStep(savedPage);
    verticalScrollBar()->setValue(savedPos);
}

void TXCustomDBGrid::UpdateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    // Signals are blocked, so setting range, page and value here emits no slider signals.
    const QSignalBlocker block(bar);
    const bool vertical = m_scrollBars == tk::ssVertical || m_scrollBars == tk::ssBoth;
    if (!vertical) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return;
    }
    const bool autoHide = m_scrollProp->AutoHidden() == tk::ssVertical || m_scrollProp->AutoHidden() == tk::ssBoth;
    const bool thumb = m_scrollProp->ThumbBar() == tk::ssVertical || m_scrollProp->ThumbBar() == tk::ssBoth;
    // With no active data, the bar is hidden when auto-hide is on; otherwise it stays visible at
    // 0.
    if (!m_dataLink->Active()) {
        if (autoHide) {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        } else {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            bar->setValue(0);
        }
        return;
    }
    db::TDataSet* ds = m_dataLink->DataSet();
    int min = 0, max = 4, page = 1, pos = 2;
    // With dgForceSequence, the bar runs 1..count with the numbered position. The first and last
    // records pin it to the ends. A thumb bar makes the page one screen of rows.
    if (m_options & dgForceSequence) {
        min = 1;
        max = std::max(1, m_seqCount);
        page = thumb ? VisibleRowCount() : 1;
        pos = ds->Bof() ? 1 : ds->Eof() ? max : std::max(1, m_seqPos);
    } else if (ds->IsSequenced()) {
        const int count = ds->RecordCount();
        min = 1;
        max = std::max(1, count);
        page = thumb ? VisibleRowCount() : 1;
        // While a record is inserted, the bar keeps its present value.
        pos = ds->State() == db::dsInsert ? bar->value() : std::max(1, ds->RecNo());
    } else {
        // Five coarse positions: 0 .. 4 without a page, 0 .. 5 with a page of 2; the bar's
        // last position is the maximum less the page plus one, 4 either way.
        max = 4;
        // Without a thumb bar the page is 1, so 0..4 covers the five positions that
        // ScrollBarAction reads.
        page = thumb ? 2 : 1;
        pos = ds->Bof() ? 0 : ds->Eof() ? max : 2;
    }
    // Auto-hide hides the bar once every record fits in the visible rows.
    if (autoHide && ((m_options & dgForceSequence) ? m_seqCount : ds->RecordCount()) <= VisibleRowCount()) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return;
    }
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Only values that differ are set.
    if (bar->minimum() != min || bar->maximum() != max)
        bar->setRange(min, max);
    if (bar->pageStep() != page)
        bar->setPageStep(page);
    if (bar->value() != pos)
        bar->setValue(pos);
}

void TXCustomDBGrid::ScrollBarAction(Qt::Orientation orientation, int action)
{
    // Only the vertical bar moves records, and only with an active link.
    if (orientation != Qt::Vertical || !m_dataLink->Active())
        return;
    db::TDataSet* ds = m_dataLink->DataSet();
    QScrollBar* bar = verticalScrollBar();
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        // Example: with the active record at buffer row 3, MoveBy(-4) goes one record above the
        // top row.
        ds->MoveBy(-(m_dataLink->ActiveRecord() + 1));
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        // Example: with 10 records buffered and the active one at row 3, MoveBy(7) goes one record
        // below the last buffered row.
        ds->MoveBy(m_dataLink->RecordCount() - m_dataLink->ActiveRecord());
        break;
    case QAbstractSlider::SliderPageStepSub:
        ds->MoveBy(-VisibleRowCount());
        break;
    case QAbstractSlider::SliderPageStepAdd:
        ds->MoveBy(VisibleRowCount());
        break;
    case QAbstractSlider::SliderToMinimum:
        ds->First();
        break;
    case QAbstractSlider::SliderToMaximum:
        ds->Last();
        break;
    case QAbstractSlider::SliderMove: {
        // During an untracked drag nothing moves. The release handler in the constructor sends
        // SliderMove again.
        if (!(m_options & dgThumbTracking) && bar->isSliderDown())
            return;
        const int p = bar->sliderPosition();
        // Thumb positions are record numbers. The ends go to First and Last, and between them the
        // move is the difference from m_seqPos.
        if (m_options & dgForceSequence) {
            if (p <= 1)
                ds->First();
            else if (p < m_seqCount)
                ds->MoveBy(p - m_seqPos);
            else
                ds->Last();
        } else if (ds->IsSequenced()) {
            if (p <= 1)
                ds->First();
            else if (p < ds->RecordCount())
                ds->SetRecNo(p);
            else
                ds->Last();
        } else {
            // Coarse mode: 0 and 4 go to the ends, 1 and 3 move a page, and 2, the middle, does
            // nothing.
            switch (p) {
            case 0: ds->First(); break;
            case 1: ds->MoveBy(-VisibleRowCount()); break;
            case 3: ds->MoveBy(VisibleRowCount()); break;
            case 4: ds->Last(); break;
            default: break;
            }
        }
        break;
    }
    default:
        break;
    }
    // The bar is set from the data again, and the thumb is put back on the bar's value, where it
    // may not be after a drag.
    UpdateScrollBar();
    bar->setSliderPosition(bar->value());
}

void TXCustomDBGrid::ScrollBarChanged(Qt::Orientation orientation, int value)
{
    // Vertical changes come through ScrollBarAction instead.
    if (orientation == Qt::Horizontal)
        tk::TCustomGrid::ScrollBarChanged(orientation, value);
}

void TXCustomDBGrid::TopLeftChanged()
{
    // The data rows never scroll in the toolkit's sense: the top row stays below the titles.
    if (TopRow() != FixedRows() && m_dataLink->Active())
        SetTopRow(FixedRows());
    // The top row is forced back below the titles, so data rows scroll only through the dataset.
    if (LeftCol() != m_lastLeftCol) {
        // A new first scrollable column: titles repainted, the ring follows, OnColumnScroll.
        m_lastLeftCol = LeftCol();
        InvalidateTitles();
        CopyLayoutToFollower();
        if (OnColumnScroll)
            OnColumnScroll(this, LeftCol() - m_indicatorOffset);
    }
}

// ------------------------------------------------------------------ update lock

void TXCustomDBGrid::BeginUpdate()
{
    // Only the outermost BeginUpdate saves the bookmark and buffer row and disables the dataset's
    // controls. Nested calls only count.
    if (m_updateLock++ > 0)
        return;
    m_updateBookmark.clear();
    m_updateDataSet = nullptr;
    if (m_dataLink->Active()) {
        db::TDataSet* ds = m_dataLink->DataSet();
        m_updateBookmark = ds->GetBookmark();
        m_updateRow = m_dataLink->ActiveRecord();
        ds->DisableControls();
        m_updateDataSet = ds;
    }
}

void TXCustomDBGrid::EndUpdate(bool keepCurrent)
{
    if (m_updateLock <= 0)
        return;
    // Only the outermost EndUpdate restores anything, and only when BeginUpdate disabled a
    // dataset.
    if (--m_updateLock > 0)
        return;
    db::TDataSet* ds = m_updateDataSet;
    m_updateDataSet = nullptr;
    if (!ds)
        return;
    try {
        ds->EnableControls();
    } catch (...) {
        // A failed refresh of the view must not stop the caller's clean-up.
    }
    // If the link was closed or moved to another dataset in the meantime, the position is not
    // restored.
    if (!m_dataLink->Active() || m_dataLink->DataSet() != ds)
        return;
    try {
        // keepCurrent stays on the dataset's current record and only puts it back on the saved
        // buffer row. Otherwise the saved record is restored. The row is kept inside the present
        // buffer.
        const db::TBookmark bookmark = keepCurrent ? ds->GetBookmark() : m_updateBookmark;
        const db::TBookmark current = ds->GetBookmark();
        const int row = std::clamp(m_updateRow, 0, std::max(0, m_dataLink->BufferCount() - 1));
        // Restore only a record that still exists; otherwise stay where the dataset is.
        if (!bookmark.isEmpty() && ds->BookmarkValid(bookmark) &&
            (bookmark != current || m_dataLink->ActiveRecord() != row)) {
            // The active row is set before GotoBookmark, so the record lands on the row it was on
            // before.
            m_dataLink->SetActiveRecord(row);
            ds->GotoBookmark(bookmark, 0);
        }
    } catch (...) {
        // Only the position is not restored: the grid stays on the record the dataset is on.
    }
    m_updateBookmark.clear();
}

// ------------------------------------------------------------------ text of fields

QString TXCustomDBGrid::ColGetText(TXColumn* column, const QString& text, TTextKind kind)
{
    QString result;
    // Auto-number columns show the record number with a dot, for example 12 as "12.". An inactive
    // link gives -1 and an empty text. Report text is taken from the field instead. OnColGetText
    // may still change the result.
    if (column && column->AutoNumber() && kind != tkReport) {
        const int n = RecordNumber();
        result = n < 0 ? QString() : QString::number(n) + QLatin1Char('.');
    } else {
        result = PickGetText(column, text);
    }
    if (OnColGetText)
        OnColGetText(column, result, kind);
    return result;
}

QString TXCustomDBGrid::ColSetText(TXColumn* column, const QString& text)
{
    // OnColSetText may change the text first; PickSetText then converts it for the column's field.
    QString result = text;
    if (OnColSetText)
        OnColSetText(column, result);
    return PickSetText(column, result, column ? column->Field() : nullptr);
}

QString TXCustomDBGrid::GetEditText(int col, int row)
{
    (void)row;
    const int dc = GridColToDataCol(col);
    QString text;
    if (dc >= 0 && dc < m_columns->Count()) {
        TXColumn* c = m_columns->Items(dc);
        if (db::TField* f = c->Field())
            text = ColGetText(c, f->EditText(), tkEdit);
    }
    // m_editText is the editor's last text. UpdateActive and RecordChanged compare against it to
    // see whether the field changed under the editor.
    m_editText = text;
    return text;
}

void TXCustomDBGrid::SetEditText(int col, int row, const QString& value)
{
    (void)col;
    (void)row;
    // Marking the link modified is what makes UpdateData write the text back later.
    m_editText = value;
    m_dataLink->Modified();
}

bool TXCustomDBGrid::CanEditModify()
{
    // The checks stop at the first one that fails. The last step, m_dataLink->Edit(), already puts
    // the dataset into edit state and marks the link modified.
    const int dc = SelectedIndex();
    if (m_readOnly || !m_dataLink->Active() || dc < 0 || dc >= m_columns->Count())
        return false;
    TXColumn* c = m_columns->Items(dc);
    db::TField* f = c->Field();
    if (!f || c->ReadOnly() || !f->CanModify() || m_dataLink->ReadOnly() || !EditableFieldType(f))
        return false;
    const bool editing = m_dataLink->Edit();
    if (editing)
        m_dataLink->Modified();
    return editing;
}

bool TXCustomDBGrid::CanEditShow() const
{
    // The base class is asked only when the current cell is a data column with an active link and
    // an editor that can show.
    const int dc = GridColToDataCol(Col());
    if (dc < 0 || dc >= m_columns->Count() || !m_dataLink->Active())
        return false;
    if (!m_columns->Items(dc)->CanShowEditor())
        return false;
    return tk::TCustomGrid::CanEditShow();
}

QString TXCustomDBGrid::OrderFields() const
{
    // Default columns with no open dataset report the stored order. Otherwise the order comes from
    // the sort list, e.g. "Name DESC,City".
    if (m_columns->State() == csDefault && !(m_dataLink->DataSet() && m_dataLink->DataSet()->Active()))
        return m_orderFieldsStored;
    QStringList parts;
    for (TXColumn* c : m_columns->SortList()) {
        QString p = c->FieldName();
        if (c->Title()->Marker() == tmDescend)
            p += QStringLiteral(" DESC");
        parts << p;
    }
    return parts.join(QLatin1Char(','));
}

void TXCustomDBGrid::MarkerLock()
{
    // Locks nest. The order is saved only by the first lock, and OrderChanged fires at most once,
    // at the last unlock, and only if the order differs.
    if (m_markerLock++ == 0)
        m_markerOrderBefore = OrderFields();
}

void TXCustomDBGrid::MarkerUnlock()
{
    if (m_markerLock <= 0)
        return;
    if (--m_markerLock == 0) {
        InvalidateGrid();
        if (OrderFields() != m_markerOrderBefore)
            OrderChanged();
    }
}

void TXCustomDBGrid::OrderChanged()
{
    if (OnOrderChanged)
        OnOrderChanged(this);
}

void TXCustomDBGrid::TitleClick(TXColumn* column)
{
    if (OnTitleClick)
        OnTitleClick(column);
}

void TXCustomDBGrid::ColEnter()
{
    if (OnColEnter)
        OnColEnter(this);
}

void TXCustomDBGrid::ColExit()
{
    if (OnColExit)
        OnColExit(this);
}

void TXCustomDBGrid::DoEnter()
{
    if (OnEnter)
        OnEnter(this);
}

QRect TXCustomDBGrid::ColumnCellRect(TXColumn* column, int dataRow) const
{
    // dataRow counts from the first row below the titles.
    return CellRect(DataColToGridCol(column->Index()), dataRow + m_titleOffset);
}

// ------------------------------------------------------------------ stretch mode

void TXCustomDBGrid::SetStretchMode(bool value)
{
    if (value == m_stretchMode)
        return;
    m_stretchMode = value;
    // Stretching hides the horizontal bar and scrolls back to the first free column. Turning it
    // off gives the bar its setting again and clears every stretched width to -1.
    if (value) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        SetLeftCol(tk::TCustomGrid::FixedCols());
    } else {
        SetScrollBars(m_scrollBars);
        for (int i = 0; i < m_columns->Count(); ++i)
            m_columns->Items(i)->m_stretchWidth = -1;
    }
    LayoutChanged();
}

void TXCustomDBGrid::SetStretchWidthMin(int value)
{
    // -1 means no bound, and values below -1 are ignored. Minimum and maximum are never allowed to
    // cross.
    if (value < -1)
        return;
    if (value >= 0 && m_stretchWidthMax >= 0)
        value = std::min(value, m_stretchWidthMax);
    m_stretchWidthMin = value;
    UpdateStretchWidths();
}

void TXCustomDBGrid::SetStretchWidthMax(int value)
{
    if (value < -1)
        return;
    if (value >= 0 && m_stretchWidthMin >= 0)
        value = std::max(value, m_stretchWidthMin);
    m_stretchWidthMax = value;
    UpdateStretchWidths();
}

void TXCustomDBGrid::UpdateStretchWidths()
{
    // The m_inStretch flag stops nested calls while the widths are set. Without showing columns
    // there is nothing to share.
    if (!Stretching() || m_inStretch)
        return;
    m_inStretch = true;
    const auto done = qScopeGuard([this] { m_inStretch = false; });
    const int line = (m_options & dgColLines) ? GridLineWidth() : 0;
    const std::vector<TXColumn*>& cols = m_visibleColumns;
    const size_t n = cols.size();
    if (n == 0)
        return;
    // The space to share is the viewport width, minus one line per column and the indicator column
    // with its line.
    int avail = viewport()->width() - int(n) * line;
    if (m_options & dgIndicator)
        avail -= m_indicatorWidth + line;
    std::vector<qint64> share(n);
    std::vector<int> fixed(n, -1);      // width a column was fixed at, -1 while it shares
    std::vector<bool> atLower(n, false);
    // Shares come from each column's base width, at least 1, so no column is left without a share.
    for (size_t i = 0; i < n; ++i)
        share[i] = std::max(1, cols[i]->WidthBase());
    // A column with either bound of its own uses both of its own bounds, where -1 means none. A
    // column with neither uses the grid's bounds.
    auto lowerOf = [&](TXColumn* c) {
        if (c->WidthMin() >= 0 || c->WidthMax() >= 0)
            return c->WidthMin();
        return m_stretchWidthMin;
    };
    auto upperOf = [&](TXColumn* c) {
        if (c->WidthMin() >= 0 || c->WidthMax() >= 0)
            return c->WidthMax();
        return m_stretchWidthMax;
    };
    bool freed = false;
    // Each pass shares what is left among the free columns. A column whose share falls below its
    // lower bound, or above its upper bound, is fixed at that bound. The passes repeat until no
    // column is newly fixed.
    for (;;) {
        qint64 total = 0;
        int remaining = avail;
        for (size_t i = 0; i < n; ++i) {
            if (fixed[i] >= 0)
                remaining -= fixed[i];
            else
                total += share[i];
        }
        if (total == 0) {
            // Nothing left to share but space remains: free the columns held at a lower bound once.
            if (remaining > 0 && !freed) {
                // Once every column is fixed but space remains, the columns held at a lower bound
                // are freed, only once, so they can share the extra space.
                freed = true;
                bool any = false;
                for (size_t i = 0; i < n; ++i)
                    if (atLower[i]) {
                        fixed[i] = -1;
                        atLower[i] = false;
                        any = true;
                    }
                if (any)
                    continue;
            }
            break;
        }
        // With no space left, the remaining free columns get the grid minimum further down.
        if (remaining <= 0)
            break;
        bool anyFixed = false;
        for (size_t i = 0; i < n; ++i) {
            if (fixed[i] >= 0)
                continue;
            const int w = int(qint64(remaining) * share[i] / total);
            const int lo = lowerOf(cols[i]);
            const int hi = upperOf(cols[i]);
            if (lo >= 0 && w < lo) {
                fixed[i] = lo;
                atLower[i] = true;
                anyFixed = true;
            } else if (hi >= 0 && w > hi) {
                fixed[i] = hi;
                anyFixed = true;
            }
        }
        if (!anyFixed)
            break;
    }
    qint64 total = 0;
    int remaining = avail;
    for (size_t i = 0; i < n; ++i) {
        if (fixed[i] >= 0)
            remaining -= fixed[i];
        else
            total += share[i];
    }
    // The carry passes each division's remainder on, so the free widths add up to exactly the
    // space left. Example: 100 pixels over three equal shares give 33, 33 and 34.
    qint64 carry = 0;
    for (size_t i = 0; i < n; ++i) {
        int w;
        if (fixed[i] >= 0) {
            w = fixed[i];
        } else if (remaining > 0 && total > 0) {
            const qint64 exact = qint64(remaining) * share[i] + carry;
            w = int(exact / total);
            carry = exact % total;
        } else {
            // With no space or no shares left, a free column gets the grid minimum, or 0 when
            // there is none.
            w = std::max(0, m_stretchWidthMin);
        }
        // The stretched widths go to the grid columns through SetColumnAttributes.
        cols[i]->m_stretchWidth = w;
    }
    SetColumnAttributes();
    InvalidateGrid();
}

// ------------------------------------------------------------------ widths and heights

void TXCustomDBGrid::ColWidthsChanged()
{
    // Only widths the user changed reach the columns; the layout sets them itself.
    if (m_layoutLock > 0 || m_inLayout || m_inStretch ||
        !(m_dataLink->Active() || m_columns->State() == csCustomized)) {
        // Widths the layout or stretching set, and widths with no data or persistent columns
        // behind them, only reach the toolkit.
        tk::TCustomGrid::ColWidthsChanged();
        return;
    }
    // Widths the user dragged are copied into the showing columns inside one layout lock, so the
    // columns' change reports cause a single layout.
    BeginLayout();
    for (int i = 0; i < m_columns->Count(); ++i) {
        TXColumn* c = m_columns->Items(i);
        const int w = ColWidths(DataColToGridCol(i));
        if (c->Showing() && w != c->Width() && w > 0)
            c->SetWidth(w);
    }
    EndLayout();
    tk::TCustomGrid::ColWidthsChanged();
    CopyLayoutToFollower();
    if (OnColumnResize)
        OnColumnResize(this);
}

void TXCustomDBGrid::ColumnMoved(int fromIndex, int toIndex)
{
    // The toolkit moved a grid column: the column (with its sub-tree) follows, then the layout.
    if (m_inColumnMoved)
        return;
    // The flag stops the undoing MoveColumn below from coming back in here. The scope guard clears
    // it on every exit.
    m_inColumnMoved = true;
    const auto guard = qScopeGuard([this] { m_inColumnMoved = false; });
    const int from = GridColToDataCol(fromIndex);
    const int to = GridColToDataCol(toIndex);
    // A move outside the data columns, or one that ColumnMoving refuses, is undone by moving the
    // grid column back.
    if (from < 0 || to < 0 || from >= m_columns->Count() || to >= m_columns->Count() || !ColumnMoving(from, to)) {
        // Refused: the toolkit's move is undone.
        MoveColumn(toIndex, fromIndex);
        return;
    }
    // With row select and row scroll, the first scrollable column is put back after the move.
    const int leftCol = LeftCol();
    BeginLayout();
    m_columns->Items(from)->SetIndex(to);
    EndLayout();
    if ((m_options & dgRowSelect) && (m_options & dgRowScroll))
        SetLeftCol(leftCol);
    // The follower grid makes the same move when it has both indexes.
    TXCustomDBGrid* follower = FollowerGrid();
    if (follower && from < follower->Columns()->Count() && to < follower->Columns()->Count())
        follower->Columns()->Items(from)->SetIndex(to);
    if (OnColumnMoved)
        OnColumnMoved(this, from, to);
}

void TXCustomDBGrid::RowHeightsChanged()
{
    // Only a user's resize of a data row counts, not the layout's own changes. The first row whose
    // height differs from the default sets the line count for every row.
    if ((m_options & dgRowResize) && !m_inLayout && m_layoutLock == 0) {
        // The first data row the user sized sets the lines of every row.
        const int before = DefaultRowHeight();
        for (int r = m_titleOffset; r < RowCount(); ++r) {
            const int h = RowHeights(r);
            if (h == before)
                continue;
            BeginLayout();
            SetLinesCount(LinesForRowHeight(h));
            EndLayout();
            InvalidateEditor();
            // OnRowResize fires only when the default height changed by more than a row line,
            // which is how a resize that snapped back to the same lines is left out.
            if (std::abs(DefaultRowHeight() - before) > RowLineWidth() && OnRowResize)
                OnRowResize(this);
            break;
        }
    }
    // The toolkit is told in every case, whether or not lines changed.
    tk::TCustomGrid::RowHeightsChanged();
}

} // namespace xdb

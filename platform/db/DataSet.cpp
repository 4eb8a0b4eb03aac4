/*
 * Keeps a cursor over rows that subclass hooks (InternalOpen, InternalGetValue, InternalPost and
 * the like) supply, and routes changes to whatever displays them. TDataSet holds the state
 * (inactive, browse, edit, insert), a window of buffered rows around the current position, and an
 * edit buffer of column values for the row being changed. TField reads and writes one column of
 * the current row through its dataset and converts values to its type on the way in and out. Each
 * change leaves TDataSet as a data event, goes to each attached TDataSource, and then reaches that
 * source's TDataLink objects, visual links first. Links report how many rows they show, and the
 * dataset sizes its window to the largest of them.
 */
#include "DataSet.h"
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace db {

namespace {
// Free-notification lists: one callback per subscriber, replaced when it subscribes again.
template <class List, class Callback>
void AddSubscriber(List& list, const void* subscriber, Callback onFree)
{
    // The subscriber address is only compared here, never dereferenced.
    for (auto& n : list)
        if (n.first == subscriber) {
            n.second = std::move(onFree);
            return;
        }
    list.emplace_back(subscriber, std::move(onFree));
}

template <class List>
void RemoveSubscriber(List& list, const void* subscriber)
{
    // Removes every entry for the subscriber. A subscriber that is not in the list leaves the list
    // unchanged.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& n) { return n.first == subscriber; }),
               list.end());
}
}

namespace {

// Messages for the EDatabaseError raised by the Check* guards, Delete and UpdateRecord.
const char* kClosed = "Cannot perform this operation on a closed dataset";
const char* kOpen = "Cannot perform this operation on an open dataset";
const char* kNotEditing = "Dataset not in edit or insert mode";
const char* kEmpty = "Cannot perform this operation on an empty dataset";
const char* kReadOnlyDataSet = "Cannot modify a read-only dataset";

// Both states mean the current row lives in m_editBuffer rather than in the stored rows.
bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

bool IsIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD; }

// A null or invalid value reads as 0. A double must be whole and below 9.2e18 in magnitude, so the
// cast stays within qint64: 3.0 gives 3 and 3.5 throws. Any other type is parsed as trimmed text,
// so " 42 " gives 42 and "4x" throws.
qint64 ToInteger(const QVariant& v, const QString& nameForError)
{
    (void)nameForError;
    if (v.isNull() || !v.isValid())
        return 0;
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return v.toLongLong();
    case QMetaType::ULongLong:
        return qint64(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
            return qint64(d);
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
    }
    default: {
        const QString s = v.toString().trimmed();
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        return n;
    }
    }
}

// Null reads as 0. Text is parsed first in the C locale and then in the user's locale, so "1,5"
// fails the first pass and gives 1.5 under a locale whose decimal separator is a comma.
double ToFloat(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return 0;
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return v.toDouble();
    default: {
        QString s = v.toString().trimmed();
        bool ok = false;
        double d = s.toDouble(&ok);
        if (!ok) {
            d = QLocale().toDouble(s, &ok);
            if (!ok)
                throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
        }
        return d;
    }
    }
}

// Strings are matched after trimming and lowercasing: "Yes" gives true and "no" gives false. Other
// text falls back to a number test, so "2.5" gives true and "maybe" throws. A non-string is true
// when its double value is nonzero.
bool ToBoolean(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return false;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("no") || s == QLatin1String("0"))
            return false;
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (ok)
            return d != 0;
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(v.toString()));
    }
    return v.toDouble() != 0;
}

} // namespace

// ================================================================== TField

TField::TField(TDataSet* dataSet, const QString& fieldName, TFieldType type, int size, int dataIndex)
    : m_dataSet(dataSet), m_fieldName(fieldName), m_dataType(type), m_size(size), m_dataIndex(dataIndex)
{
    // Every integer and float type starts right-aligned. Every other type starts left-aligned.
    m_alignment = IsNumeric() ? taRightJustify : taLeftJustify;
}

// The list is moved out before the loop, so a callback that calls RemoveFreeNotification cannot
// change the list being walked. Each callback receives this field while it is still whole.
TField::~TField()
{
    auto notifies = std::move(m_freeNotifies);
    for (auto& n : notifies)
        if (n.second)
            n.second(this);
}

// Finds the position by identity. It returns -1 without a dataset, and also once the field is no
// longer in the dataset's list, as happens during DestroyFields.
int TField::Index() const
{
    if (!m_dataSet)
        return -1;
    for (int i = 0; i < m_dataSet->FieldCount(); ++i)
        if (m_dataSet->Fields(i) == this)
            return i;
    return -1;
}

void TField::SetIndex(int index)
{
    if (m_dataSet)
        m_dataSet->MoveField(this, index);
}

// An inactive dataset has no links to refresh. Properties that change column geometry send
// deLayoutChange, and the others send deDataSetChange.
void TField::PropertyChanged(bool layoutAffected)
{
    if (m_dataSet && m_dataSet->Active())
        m_dataSet->DataEvent(layoutAffected ? deLayoutChange : deDataSetChange, 0);
}

void TField::SetDisplayLabel(const QString& label)
{
    // A label equal to the field name is stored as empty, so setting the name as the label is the
    // same as clearing it.
    const QString v = label == m_fieldName ? QString() : label;
    if (v != m_displayLabel) {
        m_displayLabel = v;
        PropertyChanged(true);
    }
}

int TField::DisplayWidth() const
{
    // Any width of zero or more was set explicitly and wins. A negative width falls back to a
    // width per type, so an ftString of size 0 gets 20.
    if (m_displayWidth >= 0)
        return m_displayWidth;
    switch (m_dataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
        return m_size > 0 ? m_size : 20;
    case ftSmallint:
    case ftWord:
        return 6;
    case ftInteger:
    case ftAutoInc:
        return 11;
    case ftLargeint:
        return 15;
    case ftBoolean:
        return 5;
    case ftDate:
    case ftTime:
        return 10;
    case ftDateTime:
        return 18;
    case ftGuid:
        return 38;
    default:
        return 10;
    }
}

void TField::SetDisplayWidth(int width)
{
    if (width != m_displayWidth) {
        m_displayWidth = width;
        PropertyChanged(true);
    }
}

void TField::SetAlignment(TAlignment alignment)
{
    if (alignment != m_alignment) {
        m_alignment = alignment;
        PropertyChanged(false);
    }
}

void TField::SetReadOnly(bool value)
{
    if (value != m_readOnly) {
        m_readOnly = value;
        PropertyChanged(true);
    }
}

void TField::SetVisible(bool value)
{
    if (value != m_visible) {
        m_visible = value;
        PropertyChanged(true);
    }
}

bool TField::CanModify() const
{
    // Both the field's own flag and the dataset's must allow the change.
    return !m_readOnly && m_dataSet && m_dataSet->CanModify();
}

bool TField::IsBlob() const
{
    return m_dataType == ftBlob || m_dataType == ftMemo;
}

bool TField::IsNumeric() const
{
    return IsIntegerType(m_dataType) || IsFloatType(m_dataType);
}

bool TField::IsText() const
{
    return m_dataType == ftString || m_dataType == ftFixedChar || m_dataType == ftWideString || m_dataType == ftMemo;
}

QVariant TField::Value() const
{
    return m_dataSet ? m_dataSet->GetFieldValue(this) : QVariant();
}

// An inserted row has no earlier value. On the row being edited, the snapshot taken by Edit
// answers. Anywhere else the stored value is already the old one.
QVariant TField::OldValue() const
{
    if (!m_dataSet)
        return QVariant();
    const TDataSet* ds = m_dataSet;
    if (ds->m_state == dsInsert)
        return QVariant();
    if (ds->m_state == dsEdit && ds->CurrentPosition() == ds->m_editPos)
        return ds->m_oldBuffer.value(m_dataIndex);
    return Value();
}

bool TField::IsNull() const
{
    const QVariant v = Value();
    return !v.isValid() || v.isNull();
}

QString TField::AsString() const
{
    // A nested-dataset field always shows this fixed marker instead of a value.
    if (m_dataType == ftDataSet)
        return QStringLiteral("(DATASET)");
    const QVariant v = Value();
    if (!v.isValid() || v.isNull())
        return QString();
    // Boolean fields store 1 or 0, so both numeric branches turn them into "True" or "False".
    // Doubles use 15 significant digits, so 0.1 prints as "0.1" and not as its full binary
    // expansion.
    switch (v.typeId()) {
    case QMetaType::Double:
        if (m_dataType == ftBoolean)
            return v.toDouble() != 0 ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        if (m_dataType == ftBoolean)
            return v.toLongLong() != 0 ? QStringLiteral("True") : QStringLiteral("False");
        return QString::number(v.toLongLong());
    // Byte arrays are decoded as UTF-8, which mirrors the encoding ConvertForWrite uses for blobs
    // given as text.
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

int TField::AsInteger() const
{
    return int(ToInteger(Value(), m_fieldName));
}

qint64 TField::AsLargeInt() const
{
    return ToInteger(Value(), m_fieldName);
}

double TField::AsFloat() const
{
    return ToFloat(Value());
}

bool TField::AsBoolean() const
{
    return ToBoolean(Value());
}

// Turns a caller's value into the stored form for this field's type. Blank text for a numeric or
// boolean field becomes null. For example, "40000" for an ftSmallint throws with the range -32768
// to 32767.
QVariant TField::ConvertForWrite(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    const bool isText = value.typeId() == QMetaType::QString;
    if (IsIntegerType(m_dataType)) {
        if (isText && value.toString().trimmed().isEmpty())
            return QVariant();
        const qint64 n = ToInteger(value, m_fieldName);
        qint64 lo = 0, hi = 0;
        bool ranged = true;
        switch (m_dataType) {
        case ftSmallint: lo = -32768; hi = 32767; break;
        case ftWord: lo = 0; hi = 65535; break;
        case ftInteger:
        case ftAutoInc: lo = INT32_MIN; hi = INT32_MAX; break;
        default: ranged = false;
        }
        if (ranged && (n < lo || n > hi))
            throw EConvertError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                                    .arg(n).arg(DisplayName()).arg(lo).arg(hi));
        // Every integer width is stored as qlonglong, so readers see one integer type.
        return QVariant(qlonglong(n));
    }
    if (IsFloatType(m_dataType)) {
        if (isText && value.toString().trimmed().isEmpty())
            return QVariant();
        return QVariant(ToFloat(value));
    }
    if (m_dataType == ftBoolean) {
        if (isText && value.toString().trimmed().isEmpty())
            return QVariant();
        // Booleans are stored as the integer 1 or 0 and not as bool, which AsString relies on.
        return QVariant(qlonglong(ToBoolean(value) ? 1 : 0));
    }
    // Binary types keep a QByteArray as it is and take any other value as its UTF-8 text.
    if (m_dataType == ftBlob || m_dataType == ftBytes || m_dataType == ftVarBytes) {
        if (value.typeId() == QMetaType::QByteArray)
            return value;
        return QVariant(value.toString().toUtf8());
    }
    if (m_dataType == ftVariant)
        return value;
    // text, dates and anything else are stored as text
    if (value.typeId() == QMetaType::Double)
        return QVariant(QString::number(value.toDouble(), 'g', 15));
    return QVariant(value.toString());
}

// Conversion runs before the dataset sees the value, so a conversion error leaves the edit buffer
// as it was.
void TField::SetValue(const QVariant& value)
{
    if (!m_dataSet)
        throw EDatabaseError(QStringLiteral("Field '%1' has no dataset").arg(m_fieldName));
    // SetFieldValue throws unless the dataset is in edit or insert state.
    m_dataSet->SetFieldValue(this, ConvertForWrite(value));
}

void TField::SetAsString(const QString& value) { SetValue(QVariant(value)); }
void TField::SetAsInteger(qint64 value) { SetValue(QVariant(qlonglong(value))); }
void TField::SetAsFloat(double value) { SetValue(QVariant(value)); }
void TField::SetAsBoolean(bool value) { SetValue(QVariant(qlonglong(value ? 1 : 0))); }
void TField::Clear() { SetValue(QVariant()); }

QString TField::DisplayText() const
{
    // The true flag asks the OnGetText handler for display text. EditText passes false for the
    // text used while editing.
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField*>(this), text, true);
        return text;
    }
    return AsString();
}

QString TField::EditText() const
{
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField*>(this), text, false);
        return text;
    }
    return AsString();
}

// An OnSetText handler replaces the default string conversion entirely and must write the value
// itself.
void TField::SetEditText(const QString& text)
{
    if (OnSetText)
        OnSetText(this, text);
    else
        SetAsString(text);
}

// Integer fields accept ASCII digits and signs. Float fields also accept exponent letters, '.' and
// the locale's decimal point. Every other type accepts any character.
bool TField::IsValidChar(QChar c) const
{
    if (IsIntegerType(m_dataType))
        return c.isDigit() && c.unicode() < 128 ? true : (c == QLatin1Char('+') || c == QLatin1Char('-'));
    if (IsFloatType(m_dataType)) {
        if (c.unicode() < 128 && c.isDigit())
            return true;
        return c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('E') || c == QLatin1Char('e') ||
               c == QLatin1Char('.') || c == QLocale().decimalPoint().at(0);
    }
    return true;
}

void TField::FocusControl()
{
    if (m_dataSet && m_dataSet->Active()) {
        TField* ref = this;
        // The address of a local pointer is passed as the event info. TDataSource::NotifyLinks
        // stops delivering the event once a link has set that pointer to null.
        m_dataSet->DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(&ref));
    }
}

void TField::FreeNotification(const void* subscriber, std::function<void(TField*)> onFree)
{
    AddSubscriber(m_freeNotifies, subscriber, std::move(onFree));
}

void TField::RemoveFreeNotification(const void* subscriber)
{
    RemoveSubscriber(m_freeNotifies, subscriber);
}

// ================================================================== TDataSet

TDataSet::TDataSet() = default;

// Set first, so DetachDataSource does not recompute buffer counts while the sources unlink.
TDataSet::~TDataSet()
{
    m_destroying = true;
    // A subclass closes in its own destructor (CloseForDestroy); here only the links are let go.
    auto sources = m_dataSources;
    // Iterates over a copy because SetDataSet(nullptr) calls DetachDataSource, which erases from
    // m_dataSources.
    for (TDataSource* s : sources)
        s->SetDataSet(nullptr);
    DestroyFields();
}

// Lets the derived destructor close through its own InternalClose while that override still
// exists, and suppresses the Before/AfterClose events.
void TDataSet::CloseForDestroy()
{
    m_destroying = true;
    if (m_state != dsInactive) {
        try {
            DoClose();
        } catch (...) {
            // Destroyed all the same: a close that fails holds nothing that could be kept.
        }
    }
}

void TDataSet::CheckActive() const
{
    if (m_state == dsInactive)
        throw EDatabaseError(QString::fromLatin1(kClosed));
}

void TDataSet::CheckInactive() const
{
    if (m_state != dsInactive)
        throw EDatabaseError(QString::fromLatin1(kOpen));
}

void TDataSet::CheckCanModify() const
{
    if (!CanModify())
        throw EDatabaseError(QString::fromLatin1(kReadOnlyDataSet));
}

bool TDataSet::IsEmpty() const
{
    // m_recordCount counts the rows in the buffered window, and it is zero only when the dataset
    // has no rows.
    return m_state == dsInactive || m_recordCount == 0;
}

void TDataSet::SetActive(bool value)
{
    if (value == Active())
        return;
    if (value)
        DoOpen();
    else
        DoClose();
}

// On any failure the partial open is undone, the fields are destroyed and the error is rethrown.
// The state has not left dsInactive by then, because SetState(dsBrowse) comes only after the try
// block.
void TDataSet::DoOpen()
{
    if (!m_destroying)
        Fire(BeforeOpen, this);
    m_modified = false;
    m_editBuffer.clear();
    m_oldBuffer.clear();
    m_changed.clear();
    m_editPos = -1;
    try {
        InternalOpen();
        CreateLookupFields();
    } catch (...) {
        try {
            InternalClose();
        } catch (...) {
            // The open's own failure is the one passed on.
        }
        DestroyFields();
        throw;
    }
    // The window size must be known before PlaceWindow fills the window from the first row.
    UpdateBufferCount();
    PlaceWindow(0, 0);
    m_bof = true;
    // An empty result opens with Bof and Eof both true.
    m_eof = InternalRecordCount() == 0;
    SetState(dsBrowse);
    Fire(AfterOpen, this);
    // AfterScroll needs a current row, so an empty dataset does not fire it.
    if (!IsEmpty())
        Fire(AfterScroll, this);
}

void TDataSet::DoClose()
{
    if (!m_destroying)
        Fire(BeforeClose, this);
    m_editBuffer.clear();
    m_oldBuffer.clear();
    m_changed.clear();
    m_editPos = -1;
    // The state changes before InternalClose, so the sources and links go inactive while the rows
    // can still be reached.
    SetState(dsInactive);
    try {
        InternalClose();
    } catch (...) {
        // Closing only lets go of the statement and the rows read; nothing unwritten is held.
    }
    // Leaves the window empty and both ends flagged, which matches a dataset that is not open.
    m_first = m_recordCount = m_activeRecord = 0;
    m_bof = m_eof = true;
    DestroyFields();
    if (!m_destroying)
        Fire(AfterClose, this);
}

void TDataSet::SetState(TDataSetState state)
{
    // Every state change clears m_modified, so modification tracking restarts with each edit or
    // insert.
    if (m_state != state) {
        m_state = state;
        m_modified = false;
        DataEvent(deUpdateState, 0);
    }
}

// ------------------------------------------------------------------ window

void TDataSet::PlaceWindow(int position, int active)
{
    // Fits the window to the target row. position is an absolute row, and active is the slot it
    // should take within the window. Both are clamped, and m_first is then limited so the window
    // never runs past the last row.
    const int n = InternalRecordCount();
    if (n <= 0) {
        m_first = m_recordCount = m_activeRecord = 0;
        NotifyLinksRange();
        return;
    }
    position = std::clamp(position, 0, n - 1);
    m_recordCount = std::min(m_bufferCount, n);
    active = std::clamp(active, 0, m_recordCount - 1);
    // Example with n=100 and m_bufferCount=10: position 50 in slot 3 gives m_first 47. Position 98
    // in slot 0 gives clamp(98, 0, 90) = 90, so the row lands in slot 8.
    m_first = std::clamp(position - active, 0, n - m_recordCount);
    m_activeRecord = position - m_first;
    NotifyLinksRange();
}

void TDataSet::NotifyLinksRange()
{
    // Only active links are told, so each one can re-clamp its own first record against the new
    // window.
    for (TDataSource* s : m_dataSources)
        for (TDataLink* l : s->DataLinks())
            if (l->Active())
                l->UpdateRange();
}

void TDataSet::SetActiveRecord(int index)
{
    if (m_recordCount == 0)
        return;
    // Moves within the buffered window only. It sends no event and does not change the stored
    // rows.
    m_activeRecord = std::clamp(index, 0, m_recordCount - 1);
}

void TDataSet::UpdateBufferCount()
{
    // The window holds at least one row and grows to the largest BufferCount among all links.
    int count = 1;
    for (TDataSource* s : m_dataSources)
        for (TDataLink* l : s->DataLinks())
            count = std::max(count, l->BufferCount());
    if (count == m_bufferCount)
        return;
    // The current row and its slot are captured before the size changes, so PlaceWindow keeps the
    // same row current.
    const int pos = CurrentPosition();
    const int active = m_activeRecord;
    m_bufferCount = count;
    if (m_state != dsInactive && pos >= 0)
        PlaceWindow(pos, active);
}

// Rebuilds the window around the current row after the rows beneath it may have changed, and tells
// every link.
void TDataSet::Resync(TResyncMode mode)
{
    CheckActive();
    const int pos = CurrentPosition();
    int active = m_activeRecord;
    if (mode & rmCenter)
        active = (std::min(m_bufferCount, InternalRecordCount()) - 1) / 2;
    PlaceWindow(pos < 0 ? 0 : pos, active);
    if (m_recordCount > 0)
        m_bof = m_eof = false;
    else
        m_bof = m_eof = true;
    DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh()
{
    // Any pending edit is posted or cancelled before the rows are reloaded.
    CheckBrowseMode();
    InternalRefresh();
    Resync(0);
}

// ------------------------------------------------------------------ navigation

void TDataSet::First()
{
    // Ends any edit first. Every navigation method below does the same through CheckBrowseMode.
    CheckBrowseMode();
    Fire(BeforeScroll, this);
    PlaceWindow(0, 0);
    m_bof = true;
    m_eof = m_recordCount == 0;
    DataEvent(deDataSetChange, 0);
    Fire(AfterScroll, this);
}

void TDataSet::Last()
{
    CheckBrowseMode();
    Fire(BeforeScroll, this);
    const int n = InternalRecordCount();
    // The last row goes in the bottom slot, so a grid shows the rows that lead up to it.
    PlaceWindow(n - 1, m_bufferCount - 1);
    m_eof = true;
    m_bof = m_recordCount == 0;
    DataEvent(deDataSetChange, 0);
    Fire(AfterScroll, this);
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    int result = 0;
    Fire(BeforeScroll, this);
    // Moving past an end that is already reached does nothing and returns 0. Even so, BeforeScroll
    // has already fired.
    if ((distance > 0 && !m_eof) || (distance < 0 && !m_bof)) {
        m_bof = m_eof = false;
        const int n = InternalRecordCount();
        const int pos = CurrentPosition();
        if (n == 0 || pos < 0) {
            m_bof = m_eof = true;
        } else {
            // Example: the window starts at 3 with 3 rows, the current row is 5, the distance is 4
            // and n is 100. The target is 9, which is beyond 3+3-1, so m_first becomes 9-3+1 = 7
            // and the row takes slot 2. The result is 4.
            qint64 target = qint64(pos) + distance;
            if (target > n - 1) {
                target = n - 1;
                m_eof = true;
            }
            if (target < 0) {
                target = 0;
                m_bof = true;
            }
            // Returns the distance actually moved once the target is clamped, so a caller can tell
            // a partial move.
            result = int(target) - pos;
            const int oldFirst = m_first;
            if (target >= m_first + m_recordCount)
                m_first = int(target) - m_recordCount + 1;
            else if (target < m_first)
                m_first = int(target);
            m_activeRecord = int(target) - m_first;
            // The info carries how far the window moved, which TDataLink::AdjustFirst uses to keep
            // each link's view steady.
            DataEvent(deDataSetScroll, m_first - oldFirst);
        }
        Fire(AfterScroll, this);
    }
    return result;
}

int TDataSet::RecNo() const
{
    // Returns a 1-based number. An inserted row has no number yet, so the result is -1.
    if (m_state == dsInactive || m_state == dsInsert || m_recordCount == 0)
        return -1;
    return CurrentPosition() + 1;
}

void TDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    const int n = InternalRecordCount();
    if (n == 0 || value == RecNo())
        return;
    Fire(BeforeScroll, this);
    // Clamps the number to 1..n and centres the row in the window.
    PlaceWindow(std::clamp(value, 1, n) - 1, (std::min(m_bufferCount, n) - 1) / 2);
    m_bof = m_eof = false;
    DataEvent(deDataSetChange, 0);
    Fire(AfterScroll, this);
}

int TDataSet::RecordCount() const
{
    if (m_state == dsInactive)
        return 0;
    // One row is left out of the count while PendingPosition reports a row, zero or above.
    return InternalRecordCount() - (PendingPosition() >= 0 ? 1 : 0);
}

// ------------------------------------------------------------------ bookmarks

TBookmark TDataSet::GetBookmark() const
{
    // An empty bookmark means there is no current stored row.
    if (m_state == dsInactive || m_state == dsInsert || m_recordCount == 0)
        return TBookmark();
    return InternalBookmark(CurrentPosition());
}

// recNo is 1-based and the range is clipped to the rows there are. Example with 6 rows: recNo 3
// and count 5 hand positions 2 to 5 to InternalBookmarks.
void TDataSet::ForEachBookmark(int recNo, int count, const std::function<void(QByteArrayView)>& take) const
{
    if (m_state == dsInactive || count <= 0)
        return;
    const int first = std::max(recNo - 1, 0);
    const int end = int(std::min<qint64>(qint64(recNo) - 1 + count, InternalRecordCount()));
    if (first < end)
        InternalBookmarks(first, end, take);
}

void TDataSet::InternalBookmarks(int first, int end, const std::function<void(QByteArrayView)>& take) const
{
    // Positions whose bookmark is empty are skipped and not passed to take.
    for (int p = first; p < end; ++p) {
        const TBookmark b = InternalBookmark(p);
        if (!b.isEmpty())
            take(b);
    }
}

void TDataSet::GotoBookmark(const TBookmark& bookmark, TResyncMode mode)
{
    CheckBrowseMode();
    // An empty bookmark and one that no longer matches a row both fail with "Record not found".
    const int pos = bookmark.isEmpty() ? -1 : InternalBookmarkPosition(bookmark);
    if (pos < 0)
        throw EDatabaseError(QStringLiteral("Record not found"));
    Fire(BeforeScroll, this);
    PlaceWindow(pos, (mode & rmCenter) ? (std::min(m_bufferCount, InternalRecordCount()) - 1) / 2 : m_activeRecord);
    m_bof = m_eof = false;
    DataEvent(deDataSetChange, 0);
    Fire(AfterScroll, this);
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    if (m_state == dsInactive || bookmark.isEmpty())
        return false;
    return InternalBookmarkPosition(bookmark) >= 0;
}

int TDataSet::BookmarkRecNo(const TBookmark& bookmark) const
{
    if (m_state == dsInactive || bookmark.isEmpty())
        return -1;
    const int pos = InternalBookmarkPosition(bookmark);
    return pos < 0 ? -1 : pos + 1;
}

// Orders bookmarks that match no row by their raw bytes, so the result is still a consistent
// order.
int TDataSet::InternalCompareMissing(const TBookmark& a, const TBookmark& b) const
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Empty bookmarks sort first. Bookmarks of rows that still exist sort by position and come before
// bookmarks that match no row.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() ? (b.isEmpty() ? 0 : -1) : 1;
    if (a == b)
        return 0;
    const int pa = m_state == dsInactive ? -1 : InternalBookmarkPosition(a);
    const int pb = m_state == dsInactive ? -1 : InternalBookmarkPosition(b);
    if (pa >= 0 && pb >= 0)
        return pa < pb ? -1 : (pa > pb ? 1 : 0);
    if (pa >= 0)
        return -1;
    if (pb >= 0)
        return 1;
    return InternalCompareMissing(a, b);
}

// ------------------------------------------------------------------ editing

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    // Links push their pending control text into the record before the decision to post or cancel.
    DataEvent(deCheckBrowseMode, 0);
    if (IsEditState(m_state)) {
        UpdateRecord();
        // An edit in which no field changed is cancelled rather than posted.
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

// Asks the links to copy control contents into the edit buffer. It throws outside edit or insert
// state.
void TDataSet::UpdateRecord()
{
    if (!IsEditState(m_state))
        throw EDatabaseError(QString::fromLatin1(kNotEditing));
    DataEvent(deUpdateRecord, 0);
}

void TDataSet::Edit()
{
    if (IsEditState(m_state))
        return;
    CheckActive();
    // Editing an empty dataset starts an insert instead.
    if (m_recordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeEdit, this);
    const int pos = CurrentPosition();
    QVector<QVariant> buffer;
    // The buffer covers every column up to the highest DataIndex. Lookup fields use -1 and add
    // nothing.
    int columns = 0;
    for (const auto& f : m_fields)
        columns = std::max(columns, f->DataIndex() + 1);
    buffer.resize(columns);
    for (int i = 0; i < columns; ++i)
        buffer[i] = InternalGetValue(pos, i);
    m_editBuffer = buffer;
    // Two copies: m_editBuffer takes the changes, and m_oldBuffer stays as it was for OldValue.
    m_oldBuffer = buffer;
    m_changed.clear();
    m_editPos = pos;
    InternalEdit(pos);
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    Fire(AfterEdit, this);
}

void TDataSet::Insert() { BeginInsertAppend(false); }
void TDataSet::Append() { BeginInsertAppend(true); }

// Both paths add a placeholder row at the target position and place the window on it. Field values
// collect in m_editBuffer until Post.
void TDataSet::BeginInsertAppend(bool append)
{
    CheckBrowseMode();
    CheckCanModify();
    Fire(BeforeInsert, this);
    Fire(BeforeScroll, this);
    int columns = 0;
    for (const auto& f : m_fields)
        columns = std::max(columns, f->DataIndex() + 1);
    QVector<QVariant> buffer(columns);
    InternalInitRecord(buffer);
    const int n = InternalRecordCount();
    int pos;
    int active;
    // Appending, or inserting into an empty dataset, puts the new row after the last one in the
    // bottom slot. Inserting puts it at the current row, which moves down by one.
    if (append || n == 0) {
        pos = n;
        active = m_bufferCount - 1;
    } else {
        pos = CurrentPosition();
        active = m_activeRecord;
    }
    InternalInsertPlaceholder(pos);
    m_editPos = pos;
    m_editBuffer = buffer;
    m_changed.clear();
    PlaceWindow(pos, active);
    m_bof = m_eof = false;
    SetState(dsInsert);
    Fire(OnNewRecord, this);
    // Cleared after OnNewRecord, so defaults set there do not count as changes. A row that only
    // has defaults is cancelled by CheckBrowseMode.
    m_modified = false;
    DataEvent(deDataSetChange, 0);
    Fire(AfterInsert, this);
    Fire(AfterScroll, this);
}

void TDataSet::CheckRequiredFields()
{
    for (const auto& f : m_fields) {
        // Only writable data fields are checked. The first empty one gets focus, and the error
        // names it.
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData) {
            const QVariant v = m_editBuffer.value(f->DataIndex());
            if (!v.isValid() || v.isNull()) {
                f->FocusControl();
                throw EDatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->DisplayName()));
            }
        }
    }
}

void TDataSet::Post()
{
    UpdateRecord();
    // A link's update can end the edit itself, and then there is nothing left to post.
    if (!IsEditState(m_state))
        return;
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforePost, this);
    CheckRequiredFields();
    const bool inserting = m_state == dsInsert;
    try {
        InternalPost(m_editPos, inserting, m_editBuffer, m_changed); // raises: state and buffer stay
    } catch (const EUpdateConflict&) {
        // Another program changed the row: its current values replace the refused edit.
        Cancel();
        throw;
    }
    // The position and slot are saved before the buffers are cleared, so the posted row stays
    // current.
    const int pos = m_editPos;
    const int active = m_activeRecord;
    m_editBuffer.clear();
    m_oldBuffer.clear();
    m_changed.clear();
    m_editPos = -1;
    PlaceWindow(pos, active);
    SetState(dsBrowse);
    // Rebuilds the window, because posting can change the row's values or the row set.
    Resync(0);
    Fire(AfterPost, this);
}

void TDataSet::Cancel()
{
    // Does nothing outside edit or insert state, so calling it twice is harmless.
    if (!IsEditState(m_state))
        return;
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeCancel, this);
    const int pos = m_editPos;
    int active = m_activeRecord;
    if (m_state == dsInsert) {
        InternalRemovePlaceholder(pos);
        // The record current before the insert is current again.
        const int n = InternalRecordCount();
        // Example: after an append to 5 rows the placeholder was position 5. Once it is removed n
        // is 5, so the slot moves up one and the window is placed on row 4, the row current
        // before.
        if (pos >= n)
            active -= 1;
    }
    m_editBuffer.clear();
    m_oldBuffer.clear();
    m_changed.clear();
    m_editPos = -1;
    PlaceWindow(std::min(pos, InternalRecordCount() - 1), active);
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterCancel, this);
}

void TDataSet::Delete()
{
    CheckActive();
    // Deleting a row that was never posted only discards it.
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (m_recordCount == 0)
        throw EDatabaseError(QString::fromLatin1(kEmpty));
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeDelete, this);
    DoBeforeDelete();
    Fire(BeforeScroll, this);
    const int pos = CurrentPosition();
    const int active = m_activeRecord;
    InternalDelete(pos);
    // Counts the change to the row set, as AfterNewSnapshot does.
    ++m_snapshotNumber;
    m_editBuffer.clear();
    m_oldBuffer.clear();
    m_changed.clear();
    m_editPos = -1;
    PlaceWindow(std::min(pos, InternalRecordCount() - 1), active);
    SetState(dsBrowse);
    Resync(0);
    Fire(AfterDelete, this);
    Fire(AfterScroll, this);
}

QVariant TDataSet::GetFieldValue(const TField* field) const
{
    if (m_state == dsInactive || m_recordCount == 0)
        return QVariant();
    // A lookup field has no stored column. Its value is found in another dataset by means of this
    // row's key fields.
    if (field->m_fieldKind == fkLookup) {
        TDataSet* lookup = field->m_lookupDataSet;
        if (!lookup || !lookup->Active())
            return QVariant();
        QVariantList keys;
        for (TField* k : GetFieldList(field->m_keyFields))
            keys << GetFieldValue(k);
        if (keys.isEmpty())
            return QVariant();
        // Any null key makes the lookup value null without a search.
        for (const QVariant& k : keys)
            if (!k.isValid() || k.isNull())
                return QVariant();
        // A single key is passed as a plain value, and several keys are passed as a list.
        return lookup->Lookup(field->m_lookupKeyFields, keys.size() == 1 ? keys[0] : QVariant(keys),
                              field->m_lookupResultField);
    }
    // Any other field with a negative DataIndex has no column and reads as null.
    if (field->m_dataIndex < 0)
        return QVariant();
    const int pos = CurrentPosition();
    // On the row being edited the edit buffer answers, so unposted changes are visible.
    if (IsEditState(m_state) && pos == m_editPos)
        return m_editBuffer.value(field->DataIndex());
    return InternalReadValue(pos, field->DataIndex());
}

void TDataSet::SetFieldValue(TField* field, const QVariant& value)
{
    if (!IsEditState(m_state))
        throw EDatabaseError(QString::fromLatin1(kNotEditing));
    // The reverse lookup: the displayed value is searched for in the lookup dataset, and its key
    // fields are copied into this row's key fields. A value that is not found sets those keys to
    // null.
    if (field->m_fieldKind == fkLookup) {
        // The record of the lookup dataset that shows this value gives the key fields their values.
        TDataSet* lookup = field->m_lookupDataSet;
        const QList<TField*> keys = GetFieldList(field->m_keyFields);
        QVariant found;
        if (value.isValid() && !value.isNull() && lookup && lookup->Active())
            found = lookup->Lookup(field->m_lookupResultField, value, field->m_lookupKeyFields);
        // Several keys take their values from the list in order. Missing entries read as null.
        const QVariantList values = keys.size() == 1 ? QVariantList{found} : found.toList();
        for (int i = 0; i < keys.size(); ++i)
            keys[i]->SetValue(values.value(i));
        DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
        return;
    }
    if (field->ReadOnly())
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayName()));
    if (CurrentPosition() != m_editPos) // a data link left the active record elsewhere
        PlaceWindow(m_editPos, m_editPos - m_first);
    const int idx = field->DataIndex();
    if (idx < 0)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(field->DisplayName()));
    // OnValidate runs before the value is stored, so a validator that throws leaves the buffer
    // unchanged.
    if (field->OnValidate)
        field->OnValidate(field);
    if (idx >= m_editBuffer.size())
        m_editBuffer.resize(idx + 1);
    m_editBuffer[idx] = value;
    // m_changed lists each column once, in the order it first changed, for InternalPost and
    // ChangedFields.
    if (!m_changed.contains(idx))
        m_changed.append(idx);
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(field));
}

// ------------------------------------------------------------------ locate, filter

bool TDataSet::Locate(const QString& keyFields, const QVariant& value, TLocateOptions options)
{
    CheckBrowseMode();
    int pos = -1;
    try {
        // Names are separated by ';'. Several names need a list value with one entry for each
        // name.
        const QStringList names = keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (names.size() == 1) {
            if (const TField* f = FindField(names[0].trimmed()))
                pos = InternalLocate(f, value, options);
        } else if (names.size() > 1) {
            QList<const TField*> fields;
            for (TField* f : GetFieldList(keyFields))
                fields << f;
            const QVariantList values = value.toList();
            if (values.size() == fields.size())
                pos = InternalLocateFields(fields, values, options);
        }
    } catch (const EDatabaseError& e) {
        // The database itself failing (the disk, another program's hold) is no "not found": the
        // caller's action tells it. A value that cannot be compared is not found.
        if (e.IsKnown())
            throw;
        pos = -1;
    } catch (...) {
        // A key of the wrong kind: not found.
        pos = -1;
    }
    if (pos < 0)
        return false;
    GotoPosition(pos);
    return true;
}

void TDataSet::GotoPosition(int pos)
{
    Fire(BeforeScroll, this);
    // A located row is centred in the window, as with SetRecNo.
    PlaceWindow(pos, (std::min(m_bufferCount, InternalRecordCount()) - 1) / 2);
    m_bof = m_eof = false;
    DataEvent(deDataSetChange, 0);
    Fire(AfterScroll, this);
}

int TDataSet::InternalLocateFields(const QList<const TField*>& fields, const QVariantList& values,
                                   TLocateOptions options)
{
    // The default search handles one key only. A subclass that supports several keys overrides
    // this.
    return fields.size() == 1 && values.size() == 1 ? InternalLocate(fields[0], values[0], options) : -1;
}

// Returns null when the dataset is inactive, the arguments do not match, no row matches or the
// search fails. It returns one value for one result field and a list for several. The current row
// never moves.
QVariant TDataSet::Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields)
{
    if (m_state == dsInactive)
        return QVariant();
    try {
        const QList<TField*> keys = GetFieldList(keyFields);
        const QList<TField*> results = GetFieldList(resultFields);
        QList<const TField*> fields;
        for (TField* f : keys)
            fields << f;
        const QVariantList values = keys.size() == 1 ? QVariantList{keyValues} : keyValues.toList();
        if (fields.isEmpty() || results.isEmpty() || values.size() != fields.size())
            return QVariant();
        const int pos = InternalLocateFields(fields, values, 0);
        if (pos < 0)
            return QVariant();
        if (results.size() == 1)
            return InternalGetValue(pos, results[0]->DataIndex());
        QVariantList out;
        for (const TField* f : results)
            out << InternalGetValue(pos, f->DataIndex());
        return out;
    } catch (...) {
        return QVariant(); // a failed search counts as not found
    }
}

void TDataSet::SetFilter(const QString& text)
{
    // The adjusted text is what is compared and stored, so two spellings that adjust to the same
    // text cause no reload.
    const QString filter = AdjustFilterText(text);
    if (filter == m_filter)
        return;
    if (Active() && m_filtered)
        CheckBrowseMode();
    const QString old = m_filter;
    m_filter = filter;
    // The filter is reapplied only while it is in effect. On failure the previous text is put back
    // before the error is rethrown.
    if (Active() && m_filtered) {
        try {
            InternalFilterChanged();
        } catch (...) {
            m_filter = old;
            throw;
        }
    }
}

void TDataSet::SetFiltered(bool value)
{
    if (value == m_filtered)
        return;
    // A pending edit is resolved before the visible rows change.
    if (Active())
        CheckBrowseMode();
    m_filtered = value;
    if (Active()) {
        try {
            InternalFilterChanged();
        } catch (...) {
            // Restores the flag, so it always matches the rows actually shown.
            m_filtered = !value;
            throw;
        }
    }
}

// Called when the rows are replaced as a whole. It drops any edit and returns to the first row.
void TDataSet::AfterNewSnapshot(bool layoutChanged)
{
    ++m_snapshotNumber;
    m_editBuffer.clear();
    m_oldBuffer.clear();
    m_changed.clear();
    m_editPos = -1;
    // The layout event goes out first, so links rebuild their columns before they redraw the data.
    if (layoutChanged)
        DataEvent(deLayoutChange, 0);
    PlaceWindow(0, 0);
    m_bof = true;
    m_eof = m_recordCount == 0;
    DataEvent(deDataSetChange, 0);
    if (!IsEmpty())
        Fire(AfterScroll, this);
}

// ------------------------------------------------------------------ controls and events

void TDataSet::DisableControls()
{
    // Calls nest, and only the outermost call records the starting state and the default event to
    // replay.
    if (m_disableCount == 0) {
        m_disableState = m_state;
        m_enableEvent = deDataSetChange;
    }
    ++m_disableCount;
}

void TDataSet::EnableControls()
{
    if (m_disableCount == 0)
        return;
    // The last EnableControls replays one state update if the state changed, then one data event
    // if the dataset stayed open throughout.
    if (--m_disableCount == 0) {
        if (m_disableState != m_state)
            DataEvent(deUpdateState, 0);
        if (m_disableState != dsInactive && m_state != dsInactive)
            DataEvent(m_enableEvent, 0);
    }
}

void TDataSet::DataEvent(TDataEvent event, std::intptr_t info)
{
    // Marks the record modified and fires the field's OnChange before any source or link sees the
    // change.
    if (event == deFieldChange) {
        m_modified = true;
        TField* f = reinterpret_cast<TField*>(info);
        if (f && f->OnChange)
            f->OnChange(f);
    }
    if (m_disableCount == 0) {
        // Iterates over a copy and skips any source that an earlier handler detached.
        const auto sources = m_dataSources;
        for (TDataSource* s : sources)
            if (std::find(m_dataSources.begin(), m_dataSources.end(), s) != m_dataSources.end())
                s->DataEvent(event, info);
    } else if ((event == deUpdateState && m_state == dsInactive) || event == deLayoutChange) {
        m_enableEvent = deLayoutChange;
    }
}

void TDataSet::AttachDataSource(TDataSource* source)
{
    // Attaching the same source twice is ignored.
    if (std::find(m_dataSources.begin(), m_dataSources.end(), source) == m_dataSources.end())
        m_dataSources.push_back(source);
}

void TDataSet::DetachDataSource(TDataSource* source)
{
    m_dataSources.erase(std::remove(m_dataSources.begin(), m_dataSources.end(), source), m_dataSources.end());
    // A source that leaves may have held the link with the largest buffer, so the window is sized
    // again.
    if (!m_destroying)
        UpdateBufferCount();
}

// ------------------------------------------------------------------ fields

TField* TDataSet::AddField(const QString& name, TFieldType type, int size, int dataIndex)
{
    // The dataset owns every field, and the raw pointer it returns stays valid until
    // DestroyFields.
    m_fields.push_back(std::make_unique<TField>(this, name, type, size, dataIndex));
    return m_fields.back().get();
}

void TDataSet::SetupField(TField* field, const QString& origin, bool readOnly, bool visible, bool required)
{
    // Writes directly and sends no PropertyChanged events, for use while fields are being built.
    field->m_origin = origin;
    field->m_readOnly = readOnly;
    field->m_visible = visible;
    field->m_required = required;
}

void TDataSet::DestroyFields()
{
    while (!m_fields.empty()) {
        // Each field leaves the list before it is destroyed, so its free-notification callbacks
        // see it removed.
        std::unique_ptr<TField> f = std::move(m_fields.back());
        m_fields.pop_back();
        f.reset();
    }
}

TField* TDataSet::Fields(int index) const
{
    // Throws on a bad index instead of returning null.
    if (index < 0 || index >= int(m_fields.size()))
        throw EDatabaseError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_fields[size_t(index)].get();
}

QList<TField*> TDataSet::ChangedFields() const
{
    QList<TField*> fields;
    if (m_state != dsEdit && m_state != dsInsert)
        return fields;
    // Keeps the m_changed order and reports only data fields, the first for each column.
    for (int idx : m_changed)
        for (const auto& f : m_fields)
            if (f->DataIndex() == idx && f->FieldKind() == fkData) {
                fields << f.get();
                break;
            }
    return fields;
}

TField* TDataSet::FindField(const QString& name) const
{
    // Matches names without regard to case, and the first match wins.
    for (const auto& f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& name) const
{
    TField* f = FindField(name);
    if (!f)
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

QList<TField*> TDataSet::GetFieldList(const QString& names) const
{
    QList<TField*> out;
    for (const QString& n : names.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << FieldByName(n.trimmed());
    return out;
}

TField* TDataSet::AddLookupField(const QString& name, TFieldType type, int size, const QString& keyFields,
                                 TDataSet* lookupDataSet, const QString& lookupKeyFields,
                                 const QString& lookupResultField)
{
    // The definition is kept and makes a field on every open. While the dataset is closed, none
    // exists yet and the result is null.
    m_lookupDefs.push_back({name, type, size, keyFields, lookupDataSet, lookupKeyFields, lookupResultField});
    if (!Active())
        return nullptr;
    CreateLookupFields();
    DataEvent(deLayoutChange, 0);
    return FindField(name);
}

void TDataSet::CreateLookupFields()
{
    for (const LookupDef& d : m_lookupDefs) {
        // Skips names already in use, so calling this again does not duplicate fields.
        if (FindField(d.name))
            continue;
        // DataIndex -1 keeps lookup fields out of the edit buffers and the row reads.
        TField* f = AddField(d.name, d.type, d.size, -1);
        f->m_fieldKind = fkLookup;
        f->m_keyFields = d.keyFields;
        f->m_lookupDataSet = d.lookupDataSet;
        f->m_lookupKeyFields = d.lookupKeyFields;
        f->m_lookupResultField = d.lookupResultField;
    }
}

QStringList TDataSet::FieldNames() const
{
    QStringList names;
    for (const auto& f : m_fields)
        names << f->FieldName();
    return names;
}

void TDataSet::MoveField(TField* field, int newIndex)
{
    const int old = field->Index();
    if (old < 0)
        return;
    // The target is clamped to the list, so a large index moves the field to the end.
    newIndex = std::clamp(newIndex, 0, int(m_fields.size()) - 1);
    if (newIndex == old)
        return;
    std::unique_ptr<TField> f = std::move(m_fields[size_t(old)]);
    m_fields.erase(m_fields.begin() + old);
    m_fields.insert(m_fields.begin() + newIndex, std::move(f));
    if (Active())
        DataEvent(deLayoutChange, 0);
}

// ================================================================== TDataSource

TDataSource::~TDataSource()
{
    // Links are unlinked through a copy, because SetDataSource(nullptr) removes each one from
    // m_links.
    auto links = m_links;
    for (TDataLink* l : links)
        l->SetDataSource(nullptr);
    if (m_dataSet)
        m_dataSet->DetachDataSource(this);
    auto notifies = std::move(m_freeNotifies);
    for (auto& n : notifies)
        if (n.second)
            n.second(this);
}

void TDataSource::FreeNotification(const void* subscriber, std::function<void(TDataSource*)> onFree)
{
    AddSubscriber(m_freeNotifies, subscriber, std::move(onFree));
}

void TDataSource::RemoveFreeNotification(const void* subscriber)
{
    RemoveSubscriber(m_freeNotifies, subscriber);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->DetachDataSource(this);
    m_dataSet = dataSet;
    if (m_dataSet) {
        // AttachDataSource does not resize the window, so this source's links are counted here.
        m_dataSet->AttachDataSource(this);
        m_dataSet->UpdateBufferCount();
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool value)
{
    if (value == m_enabled)
        return;
    m_enabled = value;
    UpdateState();
}

void TDataSource::Edit()
{
    // Starts an edit only when AutoEdit is on and the dataset is browsing.
    if (m_autoEdit && m_state == dsBrowse && m_dataSet)
        m_dataSet->Edit();
}

void TDataSource::UpdateState()
{
    // A disabled source, or one with no dataset, reports dsInactive to its links.
    SetState(m_enabled && m_dataSet ? m_dataSet->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState state)
{
    if (m_state == state)
        return;
    const TDataSetState prior = m_state;
    m_state = state;
    NotifyLinks(deUpdateState, 0);
    if (OnStateChange)
        OnStateChange(this);
    // Coming out of dsInactive also raises a data change, so handlers draw the first row.
    if (prior == dsInactive && OnDataChange)
        OnDataChange(this, nullptr);
}

void TDataSource::NotifyLinks(TDataEvent event, std::intptr_t info)
{
    // Visual links are served before non-visual ones. A link removed during delivery is skipped.
    const auto links = m_links;
    for (int pass = 0; pass < 2; ++pass) {
        const bool visual = pass == 0;
        for (TDataLink* l : links) {
            if (l->VisualControl() != visual)
                continue;
            if (std::find(m_links.begin(), m_links.end(), l) == m_links.end())
                continue;
            // Once a link has claimed focus by clearing the shared field pointer, no other link
            // gets the event.
            if (event == deFocusControl && *reinterpret_cast<TField**>(info) == nullptr)
                return;
            l->DataEvent(event, info);
        }
    }
}

void TDataSource::DataEvent(TDataEvent event, std::intptr_t info)
{
    // State events are not forwarded as they arrive. The source derives its own state, and
    // SetState tells the links.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (m_state == dsInactive)
        return;
    NotifyLinks(event, info);
    switch (event) {
    case deFieldChange:
        if (OnDataChange)
            OnDataChange(this, reinterpret_cast<TField*>(info));
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(this);
        break;
    default:
        break;
    }
}

void TDataSource::AddDataLink(TDataLink* link)
{
    m_links.push_back(link);
    if (m_dataSet)
        m_dataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link)
{
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
    // Removing a link may shrink the dataset's window.
    if (m_dataSet)
        m_dataSet->UpdateBufferCount();
}

// ================================================================== TDataLink

TDataLink::~TDataLink()
{
    // Unregistering here keeps a destroyed link out of the source's list.
    if (m_dataSource)
        m_dataSource->RemoveDataLink(this);
    m_dataSource = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == m_dataSource)
        return;
    if (m_dataSource)
        m_dataSource->RemoveDataLink(this);
    m_dataSource = source;
    if (m_dataSource)
        m_dataSource->AddDataLink(this);
    // Recomputes active and editing for the new source, and for a null source both become false.
    UpdateState();
}

void TDataLink::SetReadOnly(bool value)
{
    if (value == m_readOnly)
        return;
    m_readOnly = value;
    UpdateState();
}

void TDataLink::SetBufferCount(int value)
{
    // The size is at least 1. The range is fitted before and after the dataset resizes, because
    // the resize moves the window.
    value = std::max(1, value);
    if (value == m_bufferCount)
        return;
    m_bufferCount = value;
    if (m_active) {
        UpdateRange();
        if (TDataSet* ds = DataSet())
            ds->UpdateBufferCount();
        UpdateRange();
    }
}

int TDataLink::RecordCount() const
{
    TDataSet* ds = DataSet();
    if (!m_active || !ds)
        return 0;
    // Example: 10 buffered rows, first record 8 and buffer count 4 give 2 rows. The result never
    // goes below 0.
    return std::clamp(ds->BufferRecordCount() - m_firstRecord, 0, m_bufferCount);
}

int TDataLink::ActiveRecord() const
{
    TDataSet* ds = DataSet();
    if (!m_active || !ds)
        return 0;
    // Converts the dataset's window slot into this link's own slot.
    return ds->ActiveRecord() - m_firstRecord;
}

void TDataLink::SetActiveRecord(int value)
{
    TDataSet* ds = DataSet();
    if (m_active && ds)
        ds->SetActiveRecord(value + m_firstRecord);
}

bool TDataLink::Bof() const
{
    TDataSet* ds = DataSet();
    // With no dataset, both ends are reported as reached.
    return ds ? ds->Bof() : true;
}

bool TDataLink::Eof() const
{
    TDataSet* ds = DataSet();
    return ds ? ds->Eof() : true;
}

bool TDataLink::Edit()
{
    if (m_dataSource && !m_readOnly)
        m_dataSource->Edit();
    // The result is true only if the state change made by the source has already reached this link
    // through UpdateState.
    return m_editing;
}

void TDataLink::UpdateRecord()
{
    // Field changes made by its own UpdateData do not call back into RecordChanged.
    m_updating = true;
    try {
        UpdateData();
    } catch (...) {
        m_updating = false;
        throw;
    }
    m_updating = false;
}

void TDataLink::UpdateRange()
{
    AdjustFirst(0);
}

// Keeps the link's view inside the dataset window and makes sure it shows the active row,
// following the window shift first. Example: a 10-row window, a 4-row link, active row 6 and first
// record 0 give lo 3 and hi 6, so the first record becomes 3 and the result is 3.
int TDataLink::AdjustFirst(int datasetShift)
{
    TDataSet* ds = DataSet();
    if (!ds)
        return 0;
    const int active = ds->ActiveRecord();
    const int oldFirst = m_firstRecord;
    int f = m_firstRecord - datasetShift;
    const int lo = std::max(0, active - m_bufferCount + 1);
    const int hi = std::max(lo, std::min(active, std::max(0, ds->BufferCount() - m_bufferCount)));
    f = std::clamp(f, lo, hi);
    m_firstRecord = f;
    return datasetShift + f - oldFirst;
}

void TDataLink::SetActive(bool value)
{
    if (value == m_active)
        return;
    m_active = value;
    // A link that changes state starts at the top of the window.
    m_firstRecord = 0;
    if (value)
        UpdateRange();
    ActiveChanged();
}

void TDataLink::SetEditing(bool value)
{
    if (value == m_editing)
        return;
    m_editing = value;
    EditingChanged();
}

void TDataLink::UpdateState()
{
    // Active needs an enabled source with a dataset that is not inactive. Editing also needs a
    // link that is not read-only and a source in edit or insert state.
    const bool active = m_dataSource && m_dataSource->Enabled() && m_dataSource->DataSet() &&
                        m_dataSource->State() != dsInactive;
    SetActive(active);
    SetEditing(active && !m_readOnly && IsEditState(m_dataSource->State()));
}

void TDataLink::DataEvent(TDataEvent event, std::intptr_t info)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!m_active)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        // While UpdateRecord runs, the record events it causes are not echoed back.
        if (!m_updating)
            RecordChanged(reinterpret_cast<TField*>(info));
        break;
    case deDataSetChange:
        AdjustFirst(0);
        DataSetChanged();
        break;
    case deLayoutChange:
        AdjustFirst(0);
        LayoutChanged();
        break;
    case deDataSetScroll:
        // Passes the link's own scroll amount, derived from the dataset's shift.
        DataSetScrolled(AdjustFirst(int(info)));
        break;
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    case deFocusControl:
        FocusControl(*reinterpret_cast<TField**>(info));
        break;
    default:
        break;
    }
}

} // namespace db

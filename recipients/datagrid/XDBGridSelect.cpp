// The selection of the data grid: the sorted bookmark list, the anchor, the gestures of mouse and
// keyboard that change it, and deleting the selected records.
#include "recipients/datagrid/XDBGrid.h"
#include "recipients/datagrid/XDBGridEdit.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <utility>

namespace xdb {

namespace {
// Folds any comparison result to -1, 0 or 1, so callers can test it against a direction. For
// example, a CompareBookmarks result of 7 becomes 1, which MoveSelecting then compares with
// -direction.
int Sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}
} // namespace

// ================================================================== TXBookmarkList::Store

namespace {
// 2 MiB is both the alignment and the rounding unit for large blocks. Only blocks of at least
// twice this size, 4 MiB, take the aligned path in AllocateBlock and the std::free path in
// FreeBlock.
constexpr size_t kHugePage = size_t(2) << 20;
// From this size on, reserveServingEvents has the block's pages written aside (1 MB: a selection
// of about 100,000 records).
constexpr size_t kTouchAsideFrom = size_t(1) << 20;
// Set by reserveServingEvents for the one allocation it asks for.
thread_local bool t_touchAside = false;

// Writes every page of the block on a helper thread (the system clears each page as it is first
// touched: for tens of megabytes that is the longest part of making a selection of every row)
// while this thread serves its events, user input excepted. Without a thread the pages are left
// to be touched as they are written.
void TouchAside(char* block, size_t bytes)
{
    // This loop runs on the calling thread. It ends only when the helper thread's queued quit is
    // processed, so exec returns after every page has been written.
    QEventLoop loop;
    std::thread toucher;
    // Creating the thread may throw std::system_error. Then nothing was started and nothing needs
    // joining, so the function returns at once and the pages are touched later, when the bookmarks
    // are written.
    try {
        toucher = std::thread([block, bytes, &loop] {
            constexpr size_t page = 4096;
            // One write per 4096 bytes touches each page once. For example, a 6 MiB block takes
            // 1536 writes. The bytes are zeroed here before any bookmark is written into them.
            for (size_t at = 0; at < bytes; at += page)
                block[at] = 0;
            // The quit is queued to the loop, which lives on the calling thread, so it takes
            // effect only when exec reaches it in that thread's event queue.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        return;
    }
    // Joined before the loop ends, should an event handled meanwhile raise.
    const auto join = qScopeGuard([&toucher] { toucher.join(); });
    // (The quit is queued: the loop runs the events posted before it even when the pages are
    // done first.)
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
} // namespace

// Returns raw memory for a block of the requested bytes. t_touchAside is cleared on every call, so
// only the first allocation after reserveServingEvents sets it can have its pages written aside.
// Blocks under 4 MiB come from operator new. Larger ones are rounded up to a multiple of 2 MiB and
// aligned to 2 MiB, so each kind must be released by FreeBlock with the same bytes.
void* TXBookmarkList::Store::AllocateBlock(size_t bytes)
{
    // Pages are written aside only when all of these hold: the flag was set, the block is at least
    // 1 MiB, an application object exists, and the call is on the application's main thread. That
    // loop is the one whose events are served meanwhile.
    const bool aside = std::exchange(t_touchAside, false) && bytes >= kTouchAsideFrom && QCoreApplication::instance() &&
                       QThread::currentThread() == QCoreApplication::instance()->thread();
    void* p = nullptr;
    size_t made = bytes;
    // Example: a 3 MiB request goes to operator new unchanged. A 5 MiB request is rounded up to 6
    // MiB and aligned to 2 MiB.
    if (bytes < 2 * kHugePage) {
        p = ::operator new(bytes);
    } else {
        // Rounding up to whole 2 MiB units: (5 MiB + 2 MiB - 1) / 2 MiB = 3 units, so 6 MiB is
        // allocated.
        made = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        // A failed posix_memalign is reported as std::bad_alloc, the same way operator new fails,
        // so callers see one kind of failure.
        if (posix_memalign(&p, kHugePage, made) != 0)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        // Only advice to the system. Its result is ignored, and the block works the same either
        // way.
        madvise(p, made, MADV_HUGEPAGE);
#endif
    }
    // TouchAside runs events, and an event handler may throw. The block is then released here and
    // the exception passes on, so the memory is not lost.
    if (aside) {
        try {
            TouchAside(static_cast<char*>(p), made);
        } catch (...) {
            // The requested bytes, not the rounded size, go to FreeBlock. Its test uses the same 4
            // MiB threshold on the same value, so it picks the release that matches how the block
            // was made.
            FreeBlock(p, bytes);
            throw;
        }
    }
    return p;
}

// Must get the same bytes that were passed to AllocateBlock. The size test alone decides between
// operator delete and std::free, and it has to match the branch taken when the block was made.
void TXBookmarkList::Store::FreeBlock(void* p, size_t bytes) noexcept
{
    if (bytes < 2 * kHugePage)
        ::operator delete(p);
    else
        std::free(p);
}

// Each slot is m_stride bytes: a 16-bit length in host byte order, then the bookmark, then zero
// padding. The result wraps the bytes without copying, so it stays valid only until the store is
// resized, reallocated or freed. Example: with stride 10, slot 3 starts at byte 30.
QByteArray TXBookmarkList::Store::view(size_t i) const
{
    const char* p = m_data.data() + i * m_stride;
    quint16 n;
    // The length is read with memcpy because a slot's offset need not be aligned for quint16.
    std::memcpy(&n, p, sizeof n);
    return QByteArray::fromRawData(p + sizeof n, n);
}

// The caller must have called fit first, so that the stride is at least 2 + b.size(). The length
// is narrowed to 16 bits, and fit rejects anything longer than 65535 bytes.
void TXBookmarkList::Store::write(size_t i, QByteArrayView b)
{
    char* p = m_data.data() + i * m_stride;
    const quint16 n = quint16(b.size());
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + sizeof n, b.data(), size_t(b.size()));
}

// Widens the stride so that a bookmark of the given length fits, and never narrows it. A length
// over 65535 cannot be stored in the 16-bit prefix, so it throws.
void TXBookmarkList::Store::fit(qsizetype length)
{
    if (length > 0xFFFF)
        throw EInvalidGridOperation(QStringLiteral("Bookmark too long"));
    const size_t need = sizeof(quint16) + size_t(length);
    // Example: stride 10 and length 8 give need 10, so nothing changes.
    if (need <= m_stride)
        return;
    // With no slots stored, only the stride changes and there is nothing to reformat.
    if (m_data.empty()) {
        m_stride = need;
        return;
    }
    // A longer bookmark than before: every slot grows.
    const std::vector<db::TBookmark> list = all();
    m_stride = need;
    assign(list);
}

// Capacity is counted in bytes: count slots at the stride as it stands after fit.
void TXBookmarkList::Store::reserve(size_t count, qsizetype length)
{
    fit(length);
    m_data.reserve(count * m_stride);
}

// Works like reserve, but a large new block may have its pages written on a helper thread while
// events are served. Those events can change the grid or close the dataset, so every caller checks
// the data link again afterwards.
void TXBookmarkList::Store::reserveServingEvents(size_t count, qsizetype length)
{
    fit(length);
    // If the capacity already suffices, no allocation will happen. The flag is then not set, so it
    // cannot linger and apply to some unrelated later allocation.
    if (count * m_stride <= m_data.capacity())
        return;
    // AllocateBlock consumes the flag on its first allocation. It is cleared here as well, both on
    // success and when reserve throws, in case no allocation read it.
    t_touchAside = true;
    try {
        m_data.reserve(count * m_stride);
    } catch (...) {
        t_touchAside = false;
        throw;
    }
    t_touchAside = false;
}

// Appends up to count bookmarks, each exactly length bytes, supplied by each. They are written
// straight into slots sized up front. Returns false and restores the old size if a bookmark has
// another length, if more than count arrive, or if the slots are wider. If fewer than count
// arrive, only the slots written are kept.
bool TXBookmarkList::Store::appendEqual(size_t count, qsizetype length,
                                        const std::function<void(const std::function<void(QByteArrayView)>&)>& each)
{
    fit(length);
    // Example: earlier 10-byte bookmarks made the stride 12. For length 8 the needed size is 10,
    // which differs from 12, so this returns false without appending.
    if (m_stride != sizeof(quint16) + size_t(length))
        return false; // slots wider than the bookmarks: the bytes would not fill them
    const size_t had = m_data.size();
    // The size is set once, so the writes below go through a raw pointer. end marks the room for
    // exactly count slots.
    m_data.resize(had + count * m_stride);
    char* p = m_data.data() + had;
    char* const end = m_data.data() + m_data.size();
    const quint16 n = quint16(length);
    bool equal = true;
    each([&](QByteArrayView b) {
        // After the first failure every later callback does nothing. The enumeration may still run
        // to its end, but nothing more is written.
        if (!equal || p == end || b.size() != length) {
            equal = false;
            return;
        }
        std::memcpy(p, &n, sizeof n);
        std::memcpy(p + sizeof n, b.data(), size_t(length));
        p += m_stride;
    });
    // On success the store is trimmed to the slots actually written. On failure everything
    // appended is dropped and the size returns to had.
    m_data.resize(equal ? size_t(p - m_data.data()) : had);
    return equal;
}

// Opens a zeroed slot at i and shifts the later slots along. fit runs first so that the offset is
// computed with the final stride.
void TXBookmarkList::Store::insert(size_t i, QByteArrayView b)
{
    fit(b.size());
    m_data.insert(m_data.begin() + std::ptrdiff_t(i * m_stride), m_stride, 0);
    write(i, b);
}

// Appends without any order check. Callers that use it keep the list sorted themselves by
// appending in display order.
void TXBookmarkList::Store::push_back(QByteArrayView b)
{
    fit(b.size());
    const size_t i = size();
    m_data.resize(m_data.size() + m_stride);
    write(i, b);
}

// Removes slot i and shifts the later slots back. i is not checked and must be below size().
void TXBookmarkList::Store::erase(size_t i)
{
    const auto first = m_data.begin() + std::ptrdiff_t(i * m_stride);
    m_data.erase(first, first + std::ptrdiff_t(m_stride));
}

// Copies each bookmark out as its own TBookmark through at(). It is used where later steps change
// the store while the bookmarks are still needed.
std::vector<db::TBookmark> TXBookmarkList::Store::all() const
{
    std::vector<db::TBookmark> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        out.push_back(at(i));
    return out;
}

// Refills the store from the list. Each push_back calls fit, so the stride stays at least as wide
// as the longest bookmark, and it is never reduced.
void TXBookmarkList::Store::assign(const std::vector<db::TBookmark>& list)
{
    m_data.clear();
    for (const db::TBookmark& b : list)
        push_back(b);
}

// ================================================================== TXBookmarkList

TXBookmarkList::TXBookmarkList(TXCustomDBGrid* grid)
    : m_grid(grid)
{
}

// The dataset is reached through the grid's data link and may be null, which every caller here
// checks.
db::TDataSet* TXBookmarkList::DataSet() const
{
    return m_grid->DataLink()->DataSet();
}

// Validate runs first, so bookmarks that no longer name records are dropped before the count is
// taken.
int TXBookmarkList::Count()
{
    Validate();
    return int(m_list.size());
}

// The index is checked against the list after validation. Any index outside 0 to size-1 throws.
db::TBookmark TXBookmarkList::Items(int index)
{
    Validate();
    if (index < 0 || index >= int(m_list.size()))
        throw EInvalidGridOperation(QStringLiteral("List index out of bounds (%1)").arg(index));
    return m_list.at(size_t(index));
}

std::vector<db::TBookmark> TXBookmarkList::List()
{
    Validate();
    return m_list.all();
}

// Passes views into the store itself. The callback must not change the selection, or the views it
// receives become invalid.
void TXBookmarkList::ForEach(const std::function<void(QByteArrayView)>& take)
{
    Validate();
    for (size_t i = 0; i < m_list.size(); ++i)
        take(m_list.view(i));
}

// Does not validate. The taken bookmarks stay exactly as they were at Take, whatever happened to
// the dataset since.
void TXBookmarkList::TTaken::ForEach(const std::function<void(QByteArrayView)>& take) const
{
    for (size_t i = 0; i < m_list.size(); ++i)
        take(m_list.view(i));
}

// Moves the selection out and leaves an empty list. The list's snapshot is set to the current one,
// so Validate has nothing to redo. The taken part keeps the old snapshot for Restore. The grid is
// notified and repainted only if something was selected.
TXBookmarkList::TTaken TXBookmarkList::Take()
{
    Validate();
    TTaken taken;
    taken.m_list = std::move(m_list);
    taken.m_snapshot = m_snapshot;
    // The moved-from store is reset to a defined empty state before it is used again.
    m_list = Store();
    if (db::TDataSet* ds = DataSet())
        m_snapshot = ds->SnapshotNumber();
    if (taken.m_list.empty())
        return taken;
    Changed();
    m_grid->RowSelect(saClear);
    m_grid->InvalidateGrid();
    return taken;
}

// Puts a taken selection back, but only into an empty list. The old snapshot returns with it, so
// if the dataset changed since Take, the next Validate checks the restored bookmarks.
void TXBookmarkList::Restore(TTaken&& taken)
{
    if (taken.m_list.empty() || !m_list.empty())
        return; // (a selection made since stays)
    m_list = std::move(taken.m_list);
    taken.m_list = Store();
    m_snapshot = taken.m_snapshot;
    Changed();
    m_grid->InvalidateGrid();
}

// The snapshot is updated even when the list is already empty, so a later Validate treats the
// current dataset state as already checked.
void TXBookmarkList::Clear()
{
    if (db::TDataSet* ds = DataSet())
        m_snapshot = ds->SnapshotNumber();
    if (m_list.empty())
        return;
    m_list.clear();
    Changed();
    m_grid->RowSelect(saClear);
    m_grid->InvalidateGrid();
}

// Without a dataset, bookmarks are ordered by their bytes. With one, the dataset's order is used,
// folded to -1, 0 or 1. This must be the same order that m_list is sorted by.
int TXBookmarkList::Compare(const db::TBookmark& a, const db::TBookmark& b) const
{
    db::TDataSet* ds = DataSet();
    if (!ds)
        return a < b ? -1 : (b < a ? 1 : 0);
    return Sign(ds->CompareBookmarks(a, b));
}

db::TBookmark TXBookmarkList::CurrentRow() const
{
    // The list must be active and the dataset open, or this throws. The returned bookmark can
    // still be empty, and every caller treats that as no record.
    if (!m_active || !DataSet() || !DataSet()->Active())
        throw EInvalidGridOperation(QStringLiteral("Cannot perform this operation on a closed dataset"));
    return DataSet()->GetBookmark();
}

// Binary search for the lower bound. index receives the first slot not less than bookmark, which
// is where it would be inserted. Example: for [A, C, E] and D, lo goes 0, 2 and the search stops
// with lo 2, so index is 2 and the result is not found.
bool TXBookmarkList::Find(const db::TBookmark& bookmark, int& index)
{
    Validate();
    // A repeated query for the same bookmark is answered from the last search, without any
    // comparisons.
    if (m_cacheValid && bookmark == m_cacheBookmark) {
        index = m_cacheIndex;
        return m_cacheFound;
    }
    int lo = 0, hi = int(m_list.size()) - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = Compare(m_list.view(size_t(mid)), bookmark);
        if (c < 0) {
            lo = mid + 1;
        } else {
            // On a match the search keeps going left, so lo lands on the first equal slot rather
            // than on any one of them.
            hi = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    index = lo;
    m_cacheBookmark = bookmark;
    m_cacheIndex = lo;
    m_cacheFound = found;
    m_cacheValid = true;
    return found;
}

bool TXBookmarkList::CurrentRowSelected()
{
    int index;
    return Find(CurrentRow(), index);
}

// Does nothing for an empty bookmark or when the row is already in the wanted state. Otherwise it
// inserts at the index Find returned, which keeps the list sorted. Only the current row is
// repainted.
void TXBookmarkList::SetCurrentRowSelected(bool value)
{
    const db::TBookmark bookmark = CurrentRow();
    if (bookmark.isEmpty())
        return;
    int index;
    if (Find(bookmark, index) == value)
        return;
    if (value)
        m_list.insert(size_t(index), bookmark);
    else
        m_list.erase(size_t(index));
    Changed();
    m_grid->RowSelect(value ? saSelect : saUnselect);
    m_grid->InvalidateRow(m_grid->Row());
}

// Refuses empty and duplicate bookmarks. It sends no RowSelect and repaints nothing; callers do
// that themselves.
bool TXBookmarkList::Insert(const db::TBookmark& bookmark)
{
    if (bookmark.isEmpty())
        return false;
    int index;
    if (Find(bookmark, index))
        return false;
    m_list.insert(size_t(index), bookmark);
    Changed();
    return true;
}

bool TXBookmarkList::Remove(const db::TBookmark& bookmark)
{
    int index;
    if (!Find(bookmark, index))
        return false;
    m_list.erase(size_t(index));
    Changed();
    return true;
}

// The caller must supply bookmarks in display order, because nothing here checks it. Empty
// bookmarks are skipped.
void TXBookmarkList::AppendInOrder(QByteArrayView bookmark)
{
    if (bookmark.isEmpty())
        return;
    m_list.push_back(bookmark);
    Changed();
}

// Deletes the selected records from the end of the list back to its start, with the dataset's
// controls disabled. The guard enables them again even if a delete throws. Each bookmark is popped
// only after it has been handled, so after an exception the bookmarks not yet reached stay
// selected.
void TXBookmarkList::Delete()
{
    db::TDataSet* ds = DataSet();
    // Validate runs before the emptiness test, so stale bookmarks are dropped first and do not
    // count as a selection.
    Validate();
    if (!ds || m_list.empty())
        return;
    bool deleted = false;
    ds->DisableControls();
    {
        const auto enable = qScopeGuard([ds] { ds->EnableControls(); });
        while (!m_list.empty()) {
            // A copy is taken because the slot is popped before the next loop test.
            const db::TBookmark bookmark = m_list.at(m_list.size() - 1);
            // Only a bookmark that still names a record is deleted; never another row.
            if (ds->BookmarkValid(bookmark)) {
                ds->GotoBookmark(bookmark);
                ds->Delete();
                deleted = true;
            }
            m_list.pop_back();
            Changed();
        }
        // Recording the dataset's snapshot after the deletes keeps the next Validate from
        // rescanning the list, which is already empty.
        m_snapshot = ds->SnapshotNumber();
    }
    // The grid hears one saDelete for the whole batch, and only if at least one record was
    // actually deleted.
    if (deleted)
        m_grid->RowSelect(saDelete);
}

void TXBookmarkList::SetActive(bool value)
{
    // Clearing first means no selection survives a change of the active state.
    Clear();
    m_active = value;
}

// Runs only when the dataset's snapshot number differs from the last one seen. It drops bookmarks
// that are no longer valid and sorts again if the dataset's order changed. m_validating blocks
// re-entry from the dataset calls and handlers reached from here.
void TXBookmarkList::Validate()
{
    db::TDataSet* ds = DataSet();
    if (m_validating || !ds || !ds->Active() || ds->SnapshotNumber() == m_snapshot)
        return;
    // The new snapshot is recorded before the empty check, so an empty list is marked up to date
    // as well.
    m_snapshot = ds->SnapshotNumber();
    if (m_list.empty())
        return;
    m_validating = true;
    const auto done = qScopeGuard([this] { m_validating = false; });
    std::vector<db::TBookmark> list = m_list.all();
    const size_t before = list.size();
    std::erase_if(list, [ds](const db::TBookmark& b) { return !ds->BookmarkValid(b); });
    // One pass of neighbour comparisons checks the order. Because the test is strict, equal
    // neighbours count as unsorted; the stable sort then runs and keeps both.
    bool sorted = true;
    for (size_t i = 1; i < list.size() && sorted; ++i)
        sorted = ds->CompareBookmarks(list[i - 1], list[i]) < 0;
    if (!sorted)
        std::stable_sort(list.begin(), list.end(),
                         [ds](const db::TBookmark& a, const db::TBookmark& b) { return ds->CompareBookmarks(a, b) < 0; });
    // The list is rewritten, and the grid notified and repainted, only when something was dropped
    // or the order changed.
    if (list.size() != before || !sorted) {
        m_list.assign(list);
        Changed();
        m_grid->RowSelect(saRefresh);
        m_grid->InvalidateGrid();
    }
}

// ================================================================== grid operations

void TXCustomDBGrid::RowSelect(TSelectAction action)
{
    // No events are sent while the grid is being destroyed or when no handler is set.
    if (!m_destroying && OnRowSelect)
        OnRowSelect(this, action);
}

// Returns false when the link or the list is inactive or the current record has no bookmark.
// Otherwise the answer comes from a binary search.
bool TXCustomDBGrid::IsSelectedRecord()
{
    if (!m_dataLink->Active() || !m_bookmarks->Active())
        return false;
    const db::TBookmark b = m_dataLink->DataSet()->GetBookmark();
    if (b.isEmpty())
        return false;
    int index;
    return m_bookmarks->Find(b, index);
}

void TXCustomDBGrid::SetSelectionAnchor(const db::TBookmark& bookmark)
{
    m_selectionAnchor = bookmark;
    // Column 0 is repainted only when the dgIndicator option is on.
    if (m_options & dgIndicator)
        InvalidateCol(0);
}

int TXCustomDBGrid::CompareToAnchor() const
{
    // Gives -1, 0 or 1 for the current record against the anchor, in the same order the selection
    // is sorted by.
    return m_bookmarks->Compare(m_dataLink->DataSet()->GetBookmark(), m_selectionAnchor);
}

// Removes the current record if it is selected and inserts it otherwise. Either way one RowSelect
// is sent and only this row is repainted.
void TXCustomDBGrid::ToggleCurrent()
{
    const db::TBookmark b = m_bookmarks->CurrentRow();
    if (b.isEmpty())
        return;
    if (m_bookmarks->Remove(b)) {
        RowSelect(saUnselect);
    } else {
        m_bookmarks->Insert(b);
        RowSelect(saSelect);
    }
    InvalidateRow(Row());
}

void TXCustomDBGrid::SelectCurrent()
{
    // CurrentRow throws on a closed dataset. Nothing is sent or repainted if the record was
    // already selected.
    if (m_bookmarks->Insert(m_bookmarks->CurrentRow())) {
        RowSelect(saSelect);
        InvalidateRow(Row());
    }
}

void TXCustomDBGrid::SelectAll()
{
    if (!m_dataLink->Active())
        return;
    db::TDataSet* ds = m_dataLink->DataSet();
    // Posts any pending edit before the records are read.
    ds->CheckBrowseMode();
    // Taken in one pass (nobody watches each record): the block for every bookmark is made first,
    // before the selection changes; a large one is put in memory while the window runs on.
    TXBookmarkList::Store block;
    // The large block is made ahead only when no handler watches each record. With a handler, the
    // later reserve makes it. All bookmarks are assumed to be as long as the current one.
    if (!OnRowSelect && !ds->IsEmpty()) {
        const qsizetype length = ds->GetBookmark().size();
        if (length > 0)
            block.reserveServingEvents(size_t(std::max(0, ds->RecordCount())), length);
        // Events served during the reservation may close or replace the dataset, so the link and
        // the dataset are read again.
        if (!m_dataLink->Active())
            return; // the list was closed meanwhile
        ds = m_dataLink->DataSet();
        ds->CheckBrowseMode();
    }
    BeginUpdate();
    {
        const auto end = qScopeGuard([this] { EndUpdate(); });
        // The prepared block replaces the old selection. clear empties it but keeps its capacity
        // and stride.
        m_bookmarks->m_list = std::move(block);
        m_bookmarks->m_list.clear();
        // The new list is marked as matching this dataset state, so Validate does not check it
        // again.
        m_bookmarks->m_snapshot = ds->SnapshotNumber();
        m_bookmarks->Changed();
        RowSelect(saClear);
        // The records come in display order, so the list stays sorted by appending.
        ds->First();
        // If the block is already big enough this reserve allocates nothing. With a handler it is
        // the first and only reservation.
        if (!ds->Eof())
            m_bookmarks->m_list.reserve(size_t(std::max(0, ds->RecordCount())), ds->GetBookmark().size());
        if (OnRowSelect) {
            // The handler is told of each record as the current one.
            while (!ds->Eof()) {
                m_bookmarks->AppendInOrder(ds->GetBookmark());
                RowSelect(saSelect);
                // A MoveBy result of 0 means the dataset did not move, so the walk ends even if
                // Eof was not set.
                if (ds->MoveBy(1) == 0)
                    break;
            }
        } else if (!ds->Eof()) {
            // Nobody watches each record: the bookmarks are taken in one pass, without moving
            // through every record (all of one length, as a dataset makes them, straight into
            // the block), and the last record becomes the current one as after a walk.
            const int count = ds->RecordCount();
            // The enumeration covers record numbers 1 to count. It is wrapped so appendEqual can
            // run it as its bookmark source.
            const auto each = [ds, count](const std::function<void(QByteArrayView)>& take) { ds->ForEachBookmark(1, count, take); };
            const qsizetype length = ds->GetBookmark().size();
            // If the bookmarks differ in length, appendEqual restores the old, empty size. The
            // list is then filled again one bookmark at a time, in the same order.
            if (length <= 0 || !m_bookmarks->m_list.appendEqual(size_t(std::max(0, count)), length, each))
                ds->ForEachBookmark(1, count, [this](QByteArrayView b) { m_bookmarks->AppendInOrder(b); });
            m_bookmarks->Changed();
            ds->Last();
        }
    }
    // The anchor becomes the current record after the selection: the last record on the fast path,
    // and wherever the walk ended otherwise.
    SetSelectionAnchor(ds->GetBookmark());
    InvalidateGrid();
}

void TXCustomDBGrid::InvertSelection()
{
    if (!m_dataLink->Active())
        return;
    db::TDataSet* ds = m_dataLink->DataSet();
    ds->CheckBrowseMode();
    // Validate first, so the old list holds only valid bookmarks in display order, which the
    // positional merge below depends on.
    m_bookmarks->Validate();
    // Nobody watches each record: the block of the new selection is made first, before the
    // selection changes (a large one is put in memory while the window runs on), and the
    // bookmarks are read by record number without moving through every record.
    const bool oneGo = !OnRowSelect && !ds->IsEmpty();
    TXBookmarkList::Store block;
    if (oneGo) {
        const qsizetype length = ds->GetBookmark().size();
        // The new selection holds at most every record not selected before. Example: 1000 records
        // with 300 selected need a block for 700.
        const size_t count = size_t(std::max(0, ds->RecordCount())), had = m_bookmarks->m_list.size();
        if (length > 0 && count > had)
            block.reserveServingEvents(count - had, length);
        if (!m_dataLink->Active())
            return; // the list was closed meanwhile
        ds = m_dataLink->DataSet();
        ds->CheckBrowseMode();
        m_bookmarks->Validate();
    }
    BeginUpdate();
    {
        const auto end = qScopeGuard([this] { EndUpdate(); });
        // Merge the records in order with the sorted list: records in the list leave it, the
        // others join.
        TXBookmarkList::Store old = std::move(m_bookmarks->m_list);
        m_bookmarks->m_list = std::move(block);
        m_bookmarks->m_list.clear();
        m_bookmarks->Changed();
        size_t j = 0;
        if (oneGo) {
            // Works because old is a subset of the records in display order: j moves on only when
            // the next record equals old[j], so each record is matched at most once. Equality here
            // is bytewise, not through Compare.
            ds->ForEachBookmark(1, ds->RecordCount(), [&](QByteArrayView b) {
                if (j < old.size() && QByteArrayView(old.view(j)) == b)
                    ++j;
                else
                    m_bookmarks->m_list.push_back(b);
            });
            // The last record becomes the current one, as after a walk.
            ds->Last();
        } else {
            ds->First();
            while (!ds->Eof()) {
                const db::TBookmark b = ds->GetBookmark();
                if (j < old.size() && old.view(j) == b) {
                    ++j;
                    // With a handler, each record is reported as the current one while the walk
                    // passes it.
                    RowSelect(saUnselect);
                } else {
                    m_bookmarks->m_list.push_back(b);
                    RowSelect(saSelect);
                }
                if (ds->MoveBy(1) == 0)
                    break;
            }
        }
        m_bookmarks->Changed();
    }
    InvalidateGrid();
}

// Both range actions share MarkRangeToAnchor. The member pointer is only compared, to choose
// between select and toggle.
void TXCustomDBGrid::SelectRange() { MarkRangeToAnchor(&TXCustomDBGrid::SelectCurrent); }

void TXCustomDBGrid::ToggleRange() { MarkRangeToAnchor(&TXCustomDBGrid::ToggleCurrent); }

// Walks from the current record towards the selection anchor, marking every record on the way
// (the anchor included); the anchor is the current record when there is none yet. The records of
// the walk are gathered first and merged into the sorted selection in one pass, so a range over
// a million records costs one walk, not an insertion into the list per record.
void TXCustomDBGrid::MarkRangeToAnchor(void (TXCustomDBGrid::*mark)())
{
    if (!m_dataLink->Active())
        return;
    db::TDataSet* ds = m_dataLink->DataSet();
    ds->CheckBrowseMode();
    // mark is never called; it only decides whether records already selected are kept or dropped.
    const bool toggle = mark == &TXCustomDBGrid::ToggleCurrent;
    std::vector<db::TBookmark> range;
    m_bookmarks->Validate();
    // An empty selection and a forward walk: the records go straight into the list in order.
    bool direct = false;
    size_t directCount = 0;
    // A range whose length is known by record numbers: the block of the new selection (the range
    // and what was selected before, at most) is made first, before anything moves or changes (a
    // large one is put in memory while the window runs on).
    TXBookmarkList::Store block;
    // The block is made ahead only when there is an anchor, the dataset has record numbers and the
    // current record has one. Its size bound is the old selection plus the range. Example: at
    // record 50 with the anchor at 20 and 10 selected, room for 10 + 30 + 1 = 41.
    if (!m_selectionAnchor.isEmpty() && ds->IsSequenced() && ds->RecNo() > 0) {
        const int there = ds->BookmarkRecNo(m_selectionAnchor);
        const qsizetype length = ds->GetBookmark().size();
        if (there > 0 && length > 0) {
            block.reserveServingEvents(m_bookmarks->m_list.size() + size_t(std::abs(ds->RecNo() - there)) + 1, length);
            // The served events may have closed or changed the list, so the link, the dataset and
            // the selection are checked again.
            if (!m_dataLink->Active())
                return; // the list was closed meanwhile
            ds = m_dataLink->DataSet();
            ds->CheckBrowseMode();
            m_bookmarks->Validate();
        }
    }
    // Changes are collected here and reported only after the new list is complete.
    std::vector<TSelectAction> events;
    BeginUpdate();
    {
        const auto end = qScopeGuard([this] { EndUpdate(); });
        // Without an anchor, the current record becomes the anchor, so the range is just that
        // record.
        if (m_selectionAnchor.isEmpty())
            m_selectionAnchor = ds->GetBookmark();
        // Adds the current record: straight into the list in direct mode, otherwise to range for
        // the merge that follows.
        const auto take = [&] {
            const db::TBookmark b = m_bookmarks->CurrentRow();
            if (b.isEmpty())
                return;
            if (direct) {
                m_bookmarks->m_list.push_back(b);
                ++directCount;
            } else {
                range.push_back(b);
            }
        };
        // The direction is fixed before anything moves. The jump to the anchor below changes the
        // current record.
        const int c = CompareToAnchor();
        const int here = ds->IsSequenced() ? ds->RecNo() : -1;
        int there = -1;
        // Finding the anchor's record number moves the dataset onto the anchor. When the current
        // record is the anchor (c is 0), no jump is made and only that record is taken below.
        if (c != 0 && here > 0 && ds->BookmarkValid(m_selectionAnchor)) {
            ds->GotoBookmark(m_selectionAnchor);
            there = ds->RecNo();
        }
        if (there > 0) {
            // Record numbers known: the bookmarks are read by record number from the lower end,
            // without moving the dataset and without comparisons.
            m_bookmarks->CurrentRow(); // raises on a closed dataset, as marking a record does
            // Example: here 50 and there 20 give low 20 and count 31, which covers records 20 to
            // 50 inclusive.
            const int low = std::min(here, there), count = std::abs(here - there) + 1;
            // With no selection, the range in record order becomes the list as it is, with no
            // merge.
            direct = m_bookmarks->m_list.empty();
            if (direct) {
                m_bookmarks->m_list = std::move(block);
                m_bookmarks->m_list.clear();
                // Since the block is already big enough, this reserve normally allocates nothing.
                m_bookmarks->m_list.reserve(size_t(count), ds->GetBookmark().size());
                ds->ForEachBookmark(low, count, [&](QByteArrayView b) {
                    m_bookmarks->m_list.push_back(b);
                    ++directCount;
                });
            } else {
                // Merged (select) or told apart (toggle) with the sorted selection in one pass,
                // straight into the new block: no copy of a bookmark of its own per record. The
                // selection changes only once the new one is whole.
                const TXBookmarkList::Store& old = m_bookmarks->m_list;
                TXBookmarkList::Store merged = std::move(block);
                merged.clear();
                merged.reserve(old.size() + size_t(count), ds->GetBookmark().size());
                // (Each change is told to an OnRowSelect handler afterwards.)
                const auto AddEvent = [&](TSelectAction e) {
                    if (OnRowSelect)
                        events.push_back(e);
                };
                size_t i = 0;
                ds->ForEachBookmark(low, count, [&](QByteArrayView b) {
                    // r wraps the callback's bytes without copying. It is valid only during this
                    // callback.
                    const db::TBookmark r = QByteArray::fromRawData(b.data(), b.size());
                    int cmp = -1;
                    // cmp starts at -1, so once old is exhausted the record falls to the else
                    // branch and is added as newly selected.
                    while (i < old.size() && (cmp = m_bookmarks->Compare(old.view(i), r)) < 0)
                        merged.push_back(old.view(i++));
                    // A record in both lists is dropped and reported as saUnselect when toggling,
                    // and kept once when selecting.
                    if (i < old.size() && cmp == 0) {
                        if (toggle)
                            AddEvent(saUnselect);
                        else
                            merged.push_back(old.view(i));
                        ++i;
                    } else {
                        merged.push_back(b);
                        AddEvent(saSelect);
                    }
                });
                // Selected bookmarks after the end of the range are copied over unchanged.
                for (; i < old.size(); ++i)
                    merged.push_back(old.view(i));
                m_bookmarks->m_list = std::move(merged);
            }
        } else if (c > 0) {
            // Walks backwards while the record lies after the anchor. range is gathered in
            // descending order and reversed below.
            while (CompareToAnchor() > 0 && !ds->Bof()) {
                take();
                if (ds->MoveBy(-1) == 0)
                    break;
            }
        } else if (c < 0) {
            while (CompareToAnchor() < 0 && !ds->Eof()) {
                take();
                if (ds->MoveBy(1) == 0)
                    break;
            }
        }
        // The walk stops on the anchor, which is then taken too. Example: current 5 and anchor 2
        // with c > 0 gather 5, 4, 3, then 2, and the reverse gives [2, 3, 4, 5].
        if (there <= 0) {
            if (CompareToAnchor() == 0)
                take();
            if (c > 0)
                std::reverse(range.begin(), range.end());
        }
    }
    // Merge (select) or symmetric difference (toggle) of two lists in display order.
    TXBookmarkList::Store& list = m_bookmarks->m_list;
    const size_t had = list.size();
    std::vector<db::TBookmark> merged;
    size_t selected = 0; // records newly selected, when that is all that changed
    // In direct mode only new selections happened, so they are reported as that many saSelect
    // events.
    if (direct) {
        selected = directCount;
    } else if (had == 0 && !range.empty()) {
        list.reserve(range.size(), range.front().size());
        for (const db::TBookmark& b : range)
            list.push_back(b);
        selected = range.size();
    } else if (!range.empty()) {
        const std::vector<db::TBookmark> old = list.all();
        merged.reserve(old.size() + range.size());
        size_t i = 0, j = 0;
        while (i < old.size() || j < range.size()) {
            // When one side is exhausted, the other side's element is forced through by a fixed
            // comparison result.
            const int cmp = i >= old.size() ? 1 : j >= range.size() ? -1 : m_bookmarks->Compare(old[i], range[j]);
            if (cmp < 0) {
                merged.push_back(old[i++]);
            } else if (cmp > 0) {
                merged.push_back(range[j++]);
                events.push_back(saSelect);
            } else {
                if (toggle)
                    events.push_back(saUnselect);
                else
                    merged.push_back(old[i]);
                ++i;
                ++j;
            }
        }
        list.assign(merged);
    }
    m_bookmarks->Changed();
    // The handler hears the changes only after the list is final: the direct selections first,
    // then the collected events in order.
    if (OnRowSelect) {
        for (size_t k = 0; k < selected; ++k)
            RowSelect(saSelect);
        for (TSelectAction e : events)
            RowSelect(e);
    }
    InvalidateGrid();
}

void TXCustomDBGrid::ClearSelectionAndAnchor()
{
    m_bookmarks->Clear();
    // The empty anchor makes the next range start from the current record.
    SetSelectionAnchor(db::TBookmark());
}

void TXCustomDBGrid::DeleteRecords()
{
    // Nothing happens when deleting is switched off, the grid is read-only, the link is inactive,
    // the dataset is empty or it cannot be modified.
    if ((m_options & dgAllowDeleteOff) || m_readOnly || !m_dataLink->Active())
        return;
    db::TDataSet* ds = m_dataLink->DataSet();
    if (ds->IsEmpty() || !ds->CanModify())
        return;
    // Count validates the list, so stale bookmarks do not count toward choosing the wording or the
    // kind of delete.
    const int count = m_bookmarks->Count();
    if (m_options & dgConfirmDelete) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Bestätigung"),
                        count < 2 ? QStringLiteral("Delete record?") : QStringLiteral("Delete all selected records?"),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("ConfirmDelete"));
        box.setDefaultButton(QMessageBox::Ok);
        if (box.exec() != QMessageBox::Ok)
            return;
    }
    // With no selection the current record is deleted; otherwise every selected record is.
    if (count == 0)
        ds->Delete();
    else
        m_bookmarks->Delete();
}

// ------------------------------------------------------------------ keyboard

void TXCustomDBGrid::ClearOnMove()
{
    // Moving without Shift clears a multi-selection unless auto-unselect is off. It always ends
    // keyboard range mode.
    if ((m_options & dgMultiSelect) && !(m_options & dgAutoUnselectOff))
        m_bookmarks->Clear();
    m_selecting = false;
}

// Shift moves in multi-select extend the selection from an anchor. The first one selects the
// current record, anchors it, moves, and selects the new record. Later moves back toward the
// anchor unselect the record they leave; moves away select the record they reach.
void TXCustomDBGrid::MoveSelecting(bool select, int direction, TShiftState shift)
{
    db::TDataSet* ds = m_dataLink->DataSet();
    BeginLayout();
    const auto end = qScopeGuard([this] { EndLayout(); });
    if ((m_options & dgMultiSelect) && select && (shift & tk::ssShift)) {
        if (!m_selecting) {
            SelectCurrent();
            SetSelectionAnchor(ds->GetBookmark());
            m_selecting = true;
            ds->MoveBy(direction);
            SelectCurrent();
        } else if (CompareToAnchor() == -direction) {
            if (m_bookmarks->Remove(m_bookmarks->CurrentRow()))
                RowSelect(saUnselect);
            ds->MoveBy(direction);
        } else {
            ds->MoveBy(direction);
            SelectCurrent();
        }
    } else {
        ClearOnMove();
        ds->MoveBy(direction);
    }
}

void TXCustomDBGrid::NextRow(bool select, TShiftState shift)
{
    db::TDataSet* ds = m_dataLink->DataSet();
    // An untouched inserted record is cancelled by moving down, unless it already sits at the end,
    // where Down does nothing.
    if (ds->State() == db::dsInsert && !ds->Modified() && !m_dataLink->IsModified()) {
        if (m_dataLink->Eof())
            return;
        ds->Cancel();
    } else {
        MoveSelecting(select, 1, shift);
    }
    // Example: Down on the last record moves past it, which sets Eof. Then, with editing allowed,
    // a new record is appended.
    if (!(m_options & dgAllowInsertOff) && m_dataLink->Eof() && ds->CanModify() && !m_readOnly &&
        (m_options & dgEditing))
        ds->Append();
}

void TXCustomDBGrid::PriorRow(bool select, TShiftState shift)
{
    db::TDataSet* ds = m_dataLink->DataSet();
    // An untouched appended record at the end is cancelled instead of moving up.
    if (ds->State() == db::dsInsert && !ds->Modified() && m_dataLink->Eof() && !m_dataLink->IsModified())
        ds->Cancel();
    else
        MoveSelecting(select, -1, shift);
}

void TXCustomDBGrid::MoveCol(int col, int direction)
{
    // Posts the edit of the column being left.
    if (m_dataLink->Active() && m_dataLink->Editing())
        m_dataLink->UpdateRecord();
    const int first = tk::TCustomGrid::FixedCols();
    // Example: with 1 fixed column and 6 columns, col 9 is clamped to 5.
    col = std::clamp(col, first, ColCount() - 1);
    if (direction != 0) {
        // Skips zero-width columns in the given direction. If every column that way is hidden,
        // nothing moves.
        while (col >= first && col < ColCount() && ColWidths(col) <= 0)
            col += direction;
        if (col < first || col >= ColCount())
            return;
    }
    if (col == Col())
        return;
    // ColExit may call back into MoveCol. m_inColExit stops that recursion, and if ColExit moved
    // the column itself, this move is dropped.
    if (!m_inColExit) {
        m_inColExit = true;
        const int before = Col();
        try {
            ColExit();
        } catch (...) {
            m_inColExit = false;
            throw;
        }
        m_inColExit = false;
        if (Col() != before)
            return;
    }
    if (!(m_options & dgAlwaysShowEditor))
        HideEditor();
    // Moves the focus first, then runs ColEnter for the new column.
    MoveColRow(col, Row(), false, true);
    ColEnter();
}

void TXCustomDBGrid::KeyDown(int& key, TShiftState shift)
{
    m_lastShift = shift;
    // The handler runs first and can cancel the key by setting it to 0.
    if (OnKeyDown)
        OnKeyDown(this, key, shift);
    if (key == 0 || !m_dataLink->Active())
        return;
    db::TDataSet* ds = m_dataLink->DataSet();
    int k = key;
    // Left and right are swapped in right-to-left layouts, so the keys follow the screen.
    if (layoutDirection() == Qt::RightToLeft) {
        if (k == Qt::Key_Left)
            k = Qt::Key_Right;
        else if (k == Qt::Key_Right)
            k = Qt::Key_Left;
    }
    const int firstCol = tk::TCustomGrid::FixedCols();
    if (shift & tk::ssCtrl) {
        switch (k) {
        case Qt::Key_PageUp:
        case Qt::Key_Up:
            ClearOnMove();
            // Example: with ActiveRecord 7, MoveBy(-7) moves to the first row in the window.
            ds->MoveBy(-m_dataLink->ActiveRecord());
            break;
        case Qt::Key_PageDown:
        case Qt::Key_Down:
            ClearOnMove();
            // Example: 20 buffered rows and ActiveRecord 7 give MoveBy(12), which moves to the
            // window's last row.
            ds->MoveBy(m_dataLink->RecordCount() - 1 - m_dataLink->ActiveRecord());
            break;
        case Qt::Key_Home:
            ClearOnMove();
            ds->First();
            break;
        case Qt::Key_End:
            ClearOnMove();
            ds->Last();
            break;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // The first or last column with a tab stop.
            const int step = k == Qt::Key_Left ? 1 : -1;
            int col = k == Qt::Key_Left ? firstCol : ColCount() - 1;
            while (col >= firstCol && col < ColCount() && !TabStops(col))
                col += step;
            if (col >= firstCol && col < ColCount())
                MoveCol(col, 0);
            break;
        }
        case Qt::Key_Delete:
            DeleteRecords();
            break;
        default:
            // Ctrl keys not handled here leave the key to others.
            return;
        }
        return;
    }
    switch (k) {
    case Qt::Key_Tab: {
        if (shift & tk::ssAlt)
            return;
        // The next (Shift: the previous) column with a tab stop; past the end the next row.
        const int step = (shift & tk::ssShift) ? -1 : 1;
        int col = Col() + step;
        while (col >= firstCol && col < ColCount() && !TabStops(col))
            col += step;
        if (col >= firstCol && col < ColCount()) {
            MoveCol(col, 0);
        } else if (step > 0) {
            NextRow(false, 0);
            int first = firstCol;
            while (first < ColCount() - 1 && !TabStops(first))
                ++first;
            MoveCol(first, 0);
        } else {
            PriorRow(false, 0);
            int last = ColCount() - 1;
            while (last > firstCol && !TabStops(last))
                --last;
            MoveCol(last, 0);
        }
        break;
    }
    case Qt::Key_Escape:
        m_dataLink->Reset();
        ClearOnMove();
        if (!(m_options & dgAlwaysShowEditor))
            HideEditor();
        break;
    case Qt::Key_PageUp:
        ClearOnMove();
        // PageUp and PageDown move by the number of visible rows.
        ds->MoveBy(-VisibleRowCount());
        break;
    case Qt::Key_PageDown:
        ClearOnMove();
        ds->MoveBy(VisibleRowCount());
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        // With one column or with row selection, Home and End go to the first or last record.
        // Otherwise they go to the first or last visible column.
        if (m_columns->Count() == 1 || (m_options & dgRowSelect)) {
            ClearOnMove();
            if (k == Qt::Key_Home)
                ds->First();
            else
                ds->Last();
        } else if (k == Qt::Key_Home) {
            MoveCol(firstCol, 1);
        } else {
            MoveCol(ColCount() - 1, -1);
        }
        break;
    case Qt::Key_Left:
        // With row selection, Left and Right move rows without extending the selection.
        if (m_options & dgRowSelect)
            PriorRow(false, shift);
        else
            MoveCol(Col() - 1, -1);
        break;
    case Qt::Key_Right:
        if (m_options & dgRowSelect)
            NextRow(false, shift);
        else
            MoveCol(Col() + 1, 1);
        break;
    case Qt::Key_Up:
        // Up and Down pass select as true, so holding Shift extends the selection.
        PriorRow(true, shift);
        break;
    case Qt::Key_Down:
        NextRow(true, shift);
        break;
    case Qt::Key_Insert:
        // The same conditions as for appending a record.
        if (!(m_options & dgAllowInsertOff) && ds->CanModify() && !m_readOnly && (m_options & dgEditing)) {
            ClearOnMove();
            ds->Insert();
        }
        break;
    case Qt::Key_F2: {
        // F2 acts only on a column that can show an editor.
        const int dc = SelectedIndex();
        if (dc >= 0 && dc < m_columns->Count() && m_columns->Items(dc)->CanShowEditor()) {
            ShowEditor();
            // F2 edits the text that is there: the caret goes to its end, nothing is selected,
            // so typing appends.
            if (tk::TInplaceEdit* editor = InplaceEditor(); editor && editor->isVisible()) {
                editor->deselect();
                editor->end(false);
            }
        }
        break;
    }
    default:
        break;
    }
}

// ------------------------------------------------------------------ mouse

void TXCustomDBGrid::MouseSelect(TShiftState shift)
{
    // Ends keyboard range mode. The tests are ordered and the first match wins: with extended
    // select, Shift+Ctrl+Alt selects all, because Shift with Alt is tested first.
    m_selecting = false;
    if (!(m_options & dgMultiSelect))
        return;
    const bool ext = m_options & dgExtendedSelect;
    const bool keep = m_options & dgAutoUnselectOff;
    const bool sh = shift & tk::ssShift, alt = shift & tk::ssAlt, ctrl = shift & tk::ssCtrl;
    db::TDataSet* ds = m_dataLink->DataSet();
    if (ext && sh && alt) {
        SelectAll();
    } else if (ext && ctrl && alt) {
        InvertSelection();
    } else if ((ext || keep) && alt) {
        ClearSelectionAndAnchor();
    } else if (ext && sh && ctrl) {
        ToggleRange();
    } else if (ext && sh) {
        SelectRange();
    } else if (ctrl) {
        ToggleCurrent();
        SetSelectionAnchor(ds->GetBookmark());
    } else if (!keep) {
        m_bookmarks->Clear();
        SelectCurrent();
        SetSelectionAnchor(ds->GetBookmark());
    }
}

void TXCustomDBGrid::MouseDown(tk::TMouseButton button, TShiftState shift, int x, int y)
{
    // m_hintKind is reset to 0 on every press.
    m_lastShift = shift;
    m_hintKind = 0;
    if (auto* editor = qobject_cast<TXDBGridInplaceEdit*>(InplaceEditor()))
        editor->ForgetLastCell();
    {
        // A double click on a column border: its optimal width; the middle button: its default.
        int sizeIndex, sizePos, sizeOfs;
        // The sizing test is used only to find the column border under the mouse.
        const bool onBorder = CalcSizingState(x, y, sizeIndex, sizePos, sizeOfs) == tk::gsColSizing;
        const int sc = onBorder ? GridColToDataCol(sizeIndex) : -1;
        TXColumn* sized = sc >= 0 && sc < m_columns->Count() ? m_columns->Items(sc) : nullptr;
        if (sized && button == tk::mbLeft && (shift & tk::ssDouble) && (m_resizeOptions & roOptimalWidth)) {
            sized->SetWidthBase(OptimalWidth(sized));
            return;
        }
        if (sized && button == tk::mbMiddle && (m_resizeOptions & roDefaultWidth)) {
            sized->SetWidthBase(sized->DefaultWidth());
            return;
        }
    }
    int index, pos, ofs;
    // A single left press on a sizing zone posts the edit and leaves the sizing to the base grid.
    if (button == tk::mbLeft && !(shift & tk::ssDouble) &&
        CalcSizingState(x, y, index, pos, ofs) != tk::gsNormal) {
        if (m_dataLink->Active() && m_dataLink->Editing())
            m_dataLink->UpdateRecord();
        tk::TCustomGrid::MouseDown(button, shift, x, y);
        return;
    }
    const tk::TGridCoord cell = MouseCoord(x, y);
    // A press outside any cell goes to the base grid and then to the handler.
    if (cell.X < 0 || cell.Y < 0) {
        tk::TCustomGrid::MouseDown(button, shift, x, y);
        if (OnMouseDown)
            OnMouseDown(this, button, shift, x, y);
        return;
    }
    if (cell.Y < m_titleOffset) {
        const int dc = GridColToDataCol(cell.X);
        const TitleHit hit = TitleHitAt(QPoint(x, y));
        if (m_dragKind == dkDock && hit.filler && button == tk::mbLeft) {
            // A press on the filler cell starts docking once the mouse moves.
            m_dragPress = QPoint(x, y);
            m_dockPress = true;
            return;
        }
        // A left press on the titles is recorded here, and MouseUp compares it with the release.
        if (button == tk::mbLeft) {
            m_titlePress = hit;
            m_titlePressed = true;
            m_titlePressPoint = QPoint(x, y);
        }
        if ((m_options & dgTitleButtons) && button == tk::mbLeft) {
            // The filler with FillerButton and the expand button of a title without button are
            // pressed like title buttons.
            if ((hit.filler && m_fillerButton) ||
                (hit.column && hit.band < 0 && hit.expandButton && !hit.column->Title()->Button()))
                return;
            m_pressedTitle = dc >= 0 && dc < m_columns->Count() ? m_columns->Items(dc) : nullptr;
            // The pressed title button is drawn pressed, and MouseUp performs the click.
            // OnMouseDown is not called in that case.
            if (m_pressedTitle && m_pressedTitle->Title()->Button() && hit.band < 0) {
                m_titleShownPressed = true;
                InvalidateTitles();
                return;
            }
            m_pressedTitle = nullptr;
        }
        if ((m_options & dgColumnResize) && button == tk::mbLeft) {
            if (m_dataLink->Active() && m_dataLink->Editing())
                m_dataLink->UpdateRecord();
            tk::TCustomGrid::MouseDown(button, shift, x, y);
        }
        if (OnMouseDown)
            OnMouseDown(this, button, shift, x, y);
        return;
    }
    if (button == tk::mbLeft) {
        m_pressedCell = cell;
        m_pressedOnFocus = cell.X == Col() && cell.Y == Row();
    }
    if (button == tk::mbLeft && m_dataLink->Active()) {
        // Whether the focus cell was pressed is worked out before the move below changes it.
        const bool wasFocusCell = cell.X == Col() && cell.Y == Row();
        {
            BeginLayout();
            const auto end = qScopeGuard([this] { EndLayout(); });
            if (m_dataLink->Editing())
                m_dataLink->UpdateRecord();
            HideEditor();
            // Example: a click on row 5 while the focus is on row 3 calls MoveBy(2).
            m_dataLink->DataSet()->MoveBy(cell.Y - Row());
            if (cell.X >= tk::TCustomGrid::FixedCols())
                MoveCol(cell.X, 0);
            // The selection changes inside the same BeginLayout/EndLayout pair as the move.
            MouseSelect(shift);
        }
        // A click with a selecting modifier does not open the editor.
        const bool keyed = ((m_options & dgExtendedSelect) || (m_options & dgAutoUnselectOff)) &&
                           (shift & (tk::ssShift | tk::ssAlt | tk::ssCtrl));
        const int dc = GridColToDataCol(cell.X);
        TXColumn* column = dc >= 0 && dc < m_columns->Count() ? m_columns->Items(dc) : nullptr;
        // The editor opens only when it is always shown, or on a plain single click on the already
        // focused cell of an editable column that is not a check box.
        if ((m_options & dgAlwaysShowEditor) ||
            (wasFocusCell && !keyed && column && !column->IsCheckBox() && column->ShowEdit() &&
             (m_options & dgEditing) && !(shift & tk::ssDouble))) {
            ShowEditor();
        } else {
            InvalidateEditor();
        }
        // With DragRows a press on a data row of a scrollable column starts a drag of rows once
        // the mouse moves.
        if (m_dragRows && m_dragKind == dkDrag && cell.X >= tk::TCustomGrid::FixedCols()) {
            m_dragPress = QPoint(x, y);
            m_dockPress = false;
            return;
        }
    }
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void TXCustomDBGrid::MouseUp(tk::TMouseButton button, TShiftState shift, int x, int y)
{
    // All press state is copied to locals and cleared first, so every return path leaves it reset.
    m_dragPress = QPoint(-1, -1);
    m_dockPress = false;
    TXColumn* pressed = m_pressedTitle;
    m_pressedTitle = nullptr;
    const tk::TGridCoord pressedCell = m_pressedCell;
    m_pressedCell = tk::TGridCoord();
    // The state is read before the base MouseUp, which may end sizing or moving.
    const tk::TGridState state = GridState();
    const bool titlePressed = m_titlePressed;
    const TitleHit press = m_titlePress;
    m_titlePressed = false;
    m_titlePress = TitleHit();
    const bool shownPressed = m_titleShownPressed;
    m_titleShownPressed = false;
    if (shownPressed)
        InvalidateTitles();
    if (button == tk::mbLeft)
        SetHotTitle(nullptr, false);
    tk::TCustomGrid::MouseUp(button, shift, x, y);
    if (button == tk::mbRight) {
        // The menu of what was clicked pops up at the mouse.
        if (QMenu* menu = PopupMenuAt(QPoint(x, y)))
            DropMenu(menu, viewport()->mapToGlobal(QPoint(x, y)), true);
        return;
    }
    // A title click counts only if the mouse moved no more than the drag distance across and press
    // and release hit the same part.
    if (button == tk::mbLeft && titlePressed && state != tk::gsColSizing && state != tk::gsRowSizing &&
        std::abs(x - m_titlePressPoint.x()) <= QApplication::startDragDistance()) {
        const TitleHit release = TitleHitAt(QPoint(x, y));
        if (release.filler == press.filler && release.column == press.column && release.band == press.band &&
            (press.filler || press.column)) {
            if (press.filler) {
                FillerClick();
                return;
            }
            if (press.band >= 0) {
                HeaderClick(press.column, press.band);
                return;
            }
            if (press.expandButton && release.expandButton) {
                ExpandClick(press.column);
                return;
            }
            // Without title buttons the title click happens here. With them, it takes the
            // pressed-title path below.
            if (!(m_options & dgTitleButtons)) {
                if ((m_options & dgMarkerAutoToggle) && press.column->Title()->AutoToggle())
                    m_columns->ToggleMarker(press.column, shift & tk::ssCtrl);
                TitleClick(press.column);
                return;
            }
        }
    }
    // Only left releases that do not end sizing or moving go on.
    if (button != tk::mbLeft || state == tk::gsColSizing || state == tk::gsRowSizing || state == tk::gsColMoving)
        return;
    if (!pressed && pressedCell.Y >= m_titleOffset) {
        // A click released on a data cell.
        const tk::TGridCoord cell = MouseCoord(x, y);
        const int dc = GridColToDataCol(pressedCell.X);
        // A press in a fixed column with no data column is an indicator click, but only if it is
        // released on the same cell.
        if (dc < 0) {
            if (cell == pressedCell)
                IndicatorClick();
            return;
        }
        TXColumn* column = dc < m_columns->Count() ? m_columns->Items(dc) : nullptr;
        if (column && column->IsCheckBox()) {
            if (!(cell == pressedCell))
                return;
            // Example: with ctSelectClick, the check box toggles only when the press was on the
            // cell that already had the focus.
            const bool toggles = (!column->Field() || (m_options & dgEditing)) && column->ShowEdit() &&
                                 (column->CheckBoxToggle() == ctOnCellClick ||
                                  (column->CheckBoxToggle() == ctSelectClick && m_pressedOnFocus));
            if (toggles)
                ToggleCheckBox(column);
            CellClick(column);
            return;
        }
        const int focus = SelectedIndex();
        // The click reports the focused column when there is one, and otherwise the pressed
        // column.
        CellClick(focus >= 0 && focus < m_columns->Count() ? m_columns->Items(focus) : column);
        return;
    }
    if (!pressed)
        return;
    const tk::TGridCoord cell = MouseCoord(x, y);
    // The release must be on the titles and over the same column as the press.
    if (cell.Y < 0 || cell.Y >= m_titleOffset || GridColToDataCol(cell.X) != pressed->Index())
        return;
    if ((m_options & dgMarkerAutoToggle) && pressed->Title()->AutoToggle())
        m_columns->ToggleMarker(pressed, shift & tk::ssCtrl);
    TitleClick(pressed);
}

void TXCustomDBGrid::MouseMove(TShiftState shift, int x, int y)
{
    m_lastShift = shift;
    // A drag begins once the left button has moved past the start distance. m_dockPress chooses
    // between docking and dragging rows.
    if (m_dragPress.x() >= 0 && (shift & tk::ssLeft) &&
        (QPoint(x, y) - m_dragPress).manhattanLength() > QApplication::startDragDistance()) {
        const bool dock = m_dockPress;
        const QPoint from = viewport()->mapToGlobal(m_dragPress);
        m_dragPress = QPoint(-1, -1);
        m_dockPress = false;
        if (dock)
            StartDocking(from);
        else
            StartRowDrag();
        return;
    }
    // Dragging a pressed title sideways turns into a column move. The base grid gets a press
    // replayed at the original point.
    if (m_pressedTitle && (m_options & dgColumnResize) && !(m_options & dgRightMoving) &&
        (m_resizeOptions & roColumnMoving) &&
        DataColToGridCol(m_pressedTitle->Index()) >= tk::TCustomGrid::FixedCols() &&
        std::abs(x - m_titlePressPoint.x()) > QApplication::startDragDistance()) {
        // The title press turns into moving the column, from where it started.
        m_pressedTitle = nullptr;
        m_titleShownPressed = false;
        InvalidateTitles();
        tk::TCustomGrid::MouseDown(tk::mbLeft, shift, m_titlePressPoint.x(), m_titlePressPoint.y());
    }
    const TitleHit hit = TitleHitAt(QPoint(x, y));
    if (m_pressedTitle) {
        // The pressed look follows whether the mouse is still over the pressed title.
        const bool over = hit.column == m_pressedTitle && hit.band < 0;
        if (over != m_titleShownPressed) {
            m_titleShownPressed = over;
            InvalidateTitles();
        }
    } else if (!(shift & tk::ssLeft)) {
        int index, pos, ofs;
        // A title is shown hot only while the grid is idle and the mouse is not over a sizing
        // border.
        const bool hotAllowed = (m_options & dgTitleButtons) && GridState() == tk::gsNormal &&
                                CalcSizingState(x, y, index, pos, ofs) == tk::gsNormal;
        TXColumn* hot = hotAllowed && hit.column && hit.band < 0 && (hit.column->Title()->Button() || hit.expandButton)
                            ? hit.column
                            : nullptr;
        SetHotTitle(hot, hotAllowed && hit.filler && m_fillerButton);
    }
    tk::TCustomGrid::MouseMove(shift, x, y);
}

void TXCustomDBGrid::KeyPress(QChar& key)
{
    const int dc = SelectedIndex();
    TXColumn* column = dc >= 0 && dc < m_columns->Count() ? m_columns->Items(dc) : nullptr;
    // Space or Enter on a check box column toggles it and consumes the key.
    if ((key == QLatin1Char(' ') || key == QLatin1Char('\r')) && column && column->IsCheckBox() &&
        column->CheckBoxToggle() != ctCustomToggle && (!column->Field() || (m_options & dgEditing)) &&
        column->ShowEdit()) {
        ToggleCheckBox(column);
        key = QChar();
        return;
    }
    const bool enter = key == QLatin1Char('\r');
    // Enter posts the edit unless the editor is always shown.
    if (enter && !(m_options & dgAlwaysShowEditor) && m_dataLink->Active() && m_dataLink->Editing())
        m_dataLink->UpdateRecord();
    // Enter switches the editor on and off.
    if (enter && !(GridOptions() & tk::goAlwaysShowEditor)) {
        if (EditorMode())
            HideEditor();
        else if (column && column->CanShowEditor())
            ShowEditor();
        key = QChar();
        return;
    }
    if (column && !column->CanShowEditor())
        return;    // no editor opens in this column
    if (EditorVisible())
        return;    // the editor types the character itself
    tk::TCustomGrid::KeyPress(key);
}

void TXCustomDBGrid::keyPressEvent(QKeyEvent* event)
{
    tk::TInplaceEdit* editor = InplaceEditor();
    const QString text = event->text();
    // The guard: a key the editor does not take comes back to the grid as its parent.
    if (!m_forwardingKey && editor && editor->isVisible() && !text.isEmpty() && text.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        m_forwardingKey = true;
        const auto reset = qScopeGuard([this] { m_forwardingKey = false; });
        QApplication::sendEvent(editor, event);
        return;
    }
    tk::TCustomGrid::keyPressEvent(event);
}

void TXCustomDBGrid::CellClick(TXColumn* column)
{
    if (OnCellClick)
        OnCellClick(column);
}

bool TXCustomDBGrid::CanModifyColumn(TXColumn* column)
{
    // The last step calls Edit on the data link, so a check that passes may put the dataset into
    // edit mode.
    if (m_readOnly || !m_dataLink->Active() || !column || column->ReadOnly())
        return false;
    db::TField* f = column->Field();
    return f && f->CanModify() && m_dataLink->Edit();
}

void TXCustomDBGrid::ToggleCheckBox(TXColumn* column)
{
    if (!column || !m_dataLink->Active())
        return;
    if (db::TField* f = column->Field()) {
        if (!CanModifyColumn(column))
            return;
        // Text that does not match the checked text, ignoring case, counts as unchecked and
        // becomes checked.
        const QString text = ColGetText(column, f->EditText(), tkEdit);
        const bool checked = text.compare(column->CheckedText(), Qt::CaseInsensitive) == 0;
        f->SetAsString(ColSetText(column, checked ? column->UncheckedText() : column->CheckedText()));
    } else if (!(m_options & dgMultiSelect)) {
        ToggleCurrent();
    }
    InvalidateRow(Row());
}

bool TXCustomDBGrid::DoMouseWheel(TShiftState shift, int notches, const QPoint& pos)
{
    // The handlers come first. The method reports handled in every case.
    bool handled = false;
    if (notches < 0 && OnMouseWheelDown)
        OnMouseWheelDown(this, shift, pos, handled);
    else if (notches > 0 && OnMouseWheelUp)
        OnMouseWheelUp(this, shift, pos, handled);
    if (handled || !m_dataLink->Active())
        return true;
    db::TDataSet* ds = m_dataLink->DataSet();
    if (ds->State() == db::dsInsert && !ds->Modified() && !m_dataLink->IsModified()) {
        // An untouched inserted record: wheel down cancels it unless it is at the end, wheel up
        // cancels it at the end.
        // At the end: an appended record sits on the window's last row (the dataset does not set
        // Eof while inserting).
        const bool atEnd = m_dataLink->Eof() || m_dataLink->ActiveRecord() >= m_dataLink->RecordCount() - 1;
        // Example: wheel down (notches < 0) on an untouched insert in the middle of the window
        // cancels it.
        if ((notches < 0 && !atEnd) || (notches > 0 && atEnd))
            ds->Cancel();
        return true;
    }
    ds->CheckBrowseMode();
    HideEditor();
    // A positive setting is used as it is, zero takes the system's wheel lines, and a negative
    // setting scrolls a whole buffer.
    int rows = m_wheelScrollRows > 0 ? m_wheelScrollRows
               : m_wheelScrollRows == 0 ? WheelScrollLines()
                                        : m_dataLink->BufferCount();
    BeginUpdate();
    {
        const auto end = qScopeGuard([this] { EndUpdate(true); });
        // Example: 2 notches up with 3 rows each give MoveBy(-6).
        ds->MoveBy(-notches * rows);
    }
    if (m_options & dgAlwaysShowEditor)
        ShowEditor();
    return true;
}

void TXCustomDBGrid::TimedScroll(int direction)
{
    if (!m_dataLink->Active()) {
        tk::TCustomGrid::TimedScroll(direction);
        return;
    }
    db::TDataSet* ds = m_dataLink->DataSet();
    // -1 moves to just above the window's first row. 1 moves to just below its last: with 20
    // buffered rows and ActiveRecord 7, MoveBy(13) is one row past row 19. Other directions go to
    // the base grid.
    if (direction == -1)
        ds->MoveBy(-(m_dataLink->ActiveRecord() + 1));
    else if (direction == 1)
        ds->MoveBy(m_dataLink->RecordCount() - m_dataLink->ActiveRecord());
    else
        tk::TCustomGrid::TimedScroll(direction);
}

} // namespace xdb

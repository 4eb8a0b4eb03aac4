/*
 * Keeps a list of top-level tree items, one per file path, filled by folder searches on a worker
 * thread, by dropped files and by shell change notices, and kept in step with the file system as
 * files are deleted, renamed or created. A path-to-count index mirrors the items for quick
 * duplicate checks; it is updated on add and rename, and through the model's row-removal and reset
 * signals whenever an item leaves. When file following is on, the folders of listed files are
 * watched. Thumbnails are made on the global thread pool and matched back by path and fill
 * generation through a shared token that the destructor nulls. Check boxes mirror the selection
 * list of an optional shared link, and drags out report the resulting operation.
 */
#include "platform/app/EventGuard.h"
#include "controls/shell/OrvFileList.h"

#include "controls/FileDropTarget.h"
#include "controls/shell/OrvThumbnails.h"
#include "core/UserFile.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QThreadPool>

namespace {

// Column 0 holds the item's full path under this role; FindPath and GetItemPath read it back, and
// FindPath compares it case-sensitively.
constexpr int kPathRole = TOrvFileList::PathRole;
// A numeric sort key: AddFile sets it on column 2 (file size, -1 for folders) and column 4
// (modification time in ms since the epoch).
constexpr int kSortRole = Qt::UserRole + 2;
// Kept apart from the shown icon so that leaving thumbnail mode or drawing a placeholder can get
// the file's icon back.
constexpr int kIconRole = Qt::UserRole + 4; // the file's own icon
const QColor kSilver(192, 192, 192);

// Items compare by the sort value of their column (size and time as numbers), then by name.
class TFileItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Size 100 against 2000 compares as numbers, so 100 comes first even though "2000" sorts
    // before "100" as text. With a -1 size, folders come before files in ascending order.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // With no tree the item sorts by column 0.
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(c, kSortRole), b = other.data(c, kSortRole);
        // Equal or missing sort values fall through to text comparison instead of reporting the
        // items as equal.
        if (a.isValid() && b.isValid() && a != b)
            return a.toLongLong() < b.toLongLong();
        const int r = text(c).compare(other.text(c), Qt::CaseInsensitive);
        if (r != 0)
            return r < 0;
        // Items whose column text is the same are ordered by name, so ties do not depend on
        // insertion order.
        return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
    }
};

// Draws an item's check-state image in front of its icon while the list shows check boxes.
class TStateDelegate : public QStyledItemDelegate {
public:
    // The list becomes the delegate's QObject parent, so the delegate is deleted with it.
    explicit TStateDelegate(TOrvFileList* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const TOrvSelectionStateImageList* images = m_list->StateImages();
        // Other columns, lists without an image list and lists with check boxes off are drawn as
        // usual.
        if (index.column() != 0 || !images || !m_list->Checkboxes()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const int state = index.data(TOrvFileList::StateRole).toInt();
        const int s = TOrvSelectionStateImageList::Size;
        // Only states above ssUnused up to ssGrayed get an image; the text is still moved right
        // below, so rows line up whether or not an image is drawn.
        if (state > ssUnused && state <= ssGrayed)
            painter->drawPixmap(option.rect.left() + 1, option.rect.top() + (option.rect.height() - s) / 2,
                                images->Image(TOrvSelectionState(state)));
        QStyleOptionViewItem rest(option);
        // The image area is Size pixels plus a 2-pixel gap, the same amount sizeHint adds to the
        // width.
        rest.rect.setLeft(option.rect.left() + s + 2);
        QStyledItemDelegate::paint(painter, rest, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Widening the hint by the image area keeps the name from being clipped by the space that
        // paint reserves.
        if (index.column() == 0 && m_list->Checkboxes())
            size.setWidth(size.width() + TOrvSelectionStateImageList::Size + 2);
        return size;
    }

private:
    TOrvFileList* m_list;
};

} // namespace

TOrvFileList::TOrvFileList(QWidget* parent) : TGuardedScrollArea(parent)
{
    m_vantry.ShowErrorMessages = false;
    m_clock.start();
    // Now measures milliseconds since construction; ShellChanged and StartSearch use it for the
    // 5-second re-search limit, and callers may replace it.
    Now = [this] { return m_clock.elapsed(); };
    setItemDelegate(new TStateDelegate(this));
    // The path index follows every way an item can leave the list.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex& parent, int first, int last) {
        // Only top-level rows are indexed, so removals of child rows are ignored.
        if (parent.isValid())
            return;
        // The paths are read here, before the rows go; once they are removed the items can no
        // longer be asked for their paths.
        for (int r = first; r <= last; ++r)
            if (QTreeWidgetItem* item = topLevelItem(r))
                Unindex(GetItemPath(item));
    });
    // A reset removes every item at once, so the whole index is emptied and any followed folders
    // are dropped, which switches the watch off.
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_pathIndex.clear();
        if (m_followFiles && !m_followedFolders.isEmpty()) {
            m_followedFolders.clear();
            WatchFollowedFolders();
        }
    });
    // The notifier is configured while disabled and only switched on after its filter and
    // recursion are set.
    m_notifier = new TOrvShellChangeNotifier(this);
    m_notifier->SetEnabled(false);
    m_notifier->SetEventFilter(NotifySet(neFileChange, neFileCreate, neFileDelete, neFileRename, neDriveAdd, neDriveRemove,
                                         neShellDriveAdd, neFolderCreate, neFolderDelete, neFolderRename, neFolderUpdate));
    m_notifier->OnChange = [this](TOrvShellChangeNotifier* sender, TNotificationEvent event, const QString& p1, const QString& p2) {
        ShellChanged(sender, event, p1, p2);
    };
    m_notifier->SetRecursive(true);
    m_notifier->SetEnabled(true);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(true);
    SetOleDragDrop(true);
    header()->setSectionsClickable(true);
    // Header clicks sort; a second click on the same column reverses the order (see SortByColumn).
    connect(header(), &QHeaderView::sectionClicked, this, [this](int index) { SortByColumn(index); });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (OnChange)
            OnChange();
    });
    // Columns are built last, from the current details setting.
    CreateColumns();
}

TOrvFileList::~TOrvFileList()
{
    // The items go with the tree after this object's members: no index upkeep then.
    disconnect(model(), nullptr, this, nullptr);
    *m_token = nullptr;
    if (m_link)
        m_link->Leave(this);
    m_link = nullptr;
    // Deleting the notifier here means no further change notice reaches ShellChanged while the
    // rest of the object is taken down.
    delete m_notifier;
    m_notifier = nullptr;
    // The callbacks are cleared before StopSearch, because the events it processes can run the
    // search's Progress and Ended handlers, which then call no outside code.
    OnDeletion = nullptr;
    OnChange = nullptr;
    OnEndSearch = nullptr;
    OnSearchProgress = nullptr;
    StopSearch();
    // The state is still held here only when a stop had already been requested; setting Released
    // lets the running thread finish without this object.
    if (m_searchState)
        m_searchState->Released = true;
}

void TOrvFileList::CreateColumns()
{
    // Dropping all columns first clears old headers before the new set is built.
    setColumnCount(0);
    QStringList captions;
    QList<shell::TShellColumn> cols;
    for (int i = 0;; ++i) {
        // Captions are requested by index until an empty one comes back; columns with a width of 0
        // or less are left out.
        const QString caption = m_vantry.DetailsText(i, true);
        if (caption.isEmpty())
            break;
        shell::TShellColumn info = m_vantry.ColumnInfo(i);
        info.Caption = caption;
        if (info.Width > 0)
            cols << info;
        // Without details only the name column is kept.
        if (!m_details)
            break;
        // With details an "In Folder" column of width 150 follows the name, so vantry detail
        // column c appears at tree column c + 1; with captions Name, Size, Type the columns become
        // Name, In Folder, Size, Type.
        if (i == 0)
            cols << shell::TShellColumn{QStringLiteral("In Folder"), info.Alignment, 150};
    }
    setColumnCount(int(cols.size()));
    for (int i = 0; i < cols.size(); ++i) {
        captions << cols[i].Caption;
        headerItem()->setTextAlignment(i, cols[i].Alignment | Qt::AlignVCenter);
    }
    setHeaderLabels(captions);
    for (int i = 0; i < cols.size(); ++i)
        setColumnWidth(i, cols[i].Width);
    // AddFile uses this count to know how many detail texts to fill.
    m_columnCount = int(cols.size());
    if (OnCreateColumns)
        OnCreateColumns();
}

void TOrvFileList::SetDetails(bool on)
{
    m_details = on;
    CreateColumns();
}

QTreeWidgetItem* TOrvFileList::FindPath(const QString& path) const
{
    // A linear scan with exact string comparison; the first match is returned.
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->data(0, kPathRole).toString() == path)
            return topLevelItem(i);
    return nullptr;
}

bool TOrvFileList::ContainsPath(const QString& path) const
{
    // Uses the count index, so the check does not walk the items.
    return m_pathIndex.value(path) > 0;
}

void TOrvFileList::IndexPath(const QString& path)
{
    // Counts rather than flags, so a path present twice needs two Unindex calls before it stops
    // counting as contained.
    ++m_pathIndex[path];
    if (!m_followFiles)
        return;
    const QString folder = shell::ExtractFilePath(path);
    // Each folder is watched once, however many of its files are listed.
    if (folder.isEmpty() || m_followedFolders.contains(folder))
        return;
    m_followedFolders << folder;
    WatchFollowedFolders();
}

void TOrvFileList::Unindex(const QString& path)
{
    auto it = m_pathIndex.find(path);
    // Unknown paths are ignored; a count reaching 0 removes the entry.
    if (it != m_pathIndex.end() && --it.value() <= 0)
        m_pathIndex.erase(it);
    // When the last listed path is gone, the followed folders are dropped and the watch goes off.
    if (m_followFiles && m_pathIndex.isEmpty() && !m_followedFolders.isEmpty()) {
        m_followedFolders.clear();
        WatchFollowedFolders();
    }
}

void TOrvFileList::Repath(QTreeWidgetItem* item, const QString& path)
{
    // The item follows its file: opening it and a later delete notice use the new path.
    item->setText(0, shell::ExtractFileName(path));
    // The old path is unindexed before the new one is stored, since GetItemPath reads the item's
    // current data.
    Unindex(GetItemPath(item));
    item->setData(0, kPathRole, path);
    IndexPath(path);
    item->setText(1, shell::ExtractFilePath(path));
}

void TOrvFileList::SetFollowFiles(bool on)
{
    // Switching on narrows the notifier to non-recursive delete and rename notices and collects
    // the folders of the items already listed; switching off leaves the folder list empty, which
    // disables the watch.
    m_followFiles = on;
    m_followedFolders.clear();
    if (on) {
        m_notifier->SetEnabled(false);
        m_notifier->SetRecursive(false);
        m_notifier->SetEventFilter(NotifySet(neFileDelete, neFileRename, neFolderDelete, neFolderRename));
        for (int i = 0; i < topLevelItemCount(); ++i) {
            const QString folder = shell::ExtractFilePath(GetItemPath(topLevelItem(i)));
            if (!folder.isEmpty() && !m_followedFolders.contains(folder))
                m_followedFolders << folder;
        }
    }
    WatchFollowedFolders();
}

void TOrvFileList::WatchFollowedFolders()
{
    // No folder, no watch (an empty folder list would stand for the drives).
    m_notifier->SetEnabled(false);
    // The folders are set while the notifier is disabled, then it is enabled only when there is at
    // least one folder.
    m_notifier->SetDirectories(m_followedFolders);
    m_notifier->SetEnabled(!m_followedFolders.isEmpty());
}

void TOrvFileList::AddFile(const QString& path)
{
    // Duplicate paths are ignored.
    if (ContainsPath(path))
        return;
    // The first item of an empty list starts a new fill generation, so thumbnails still on their
    // way from an earlier fill are discarded by ThumbnailReady.
    if (topLevelItemCount() == 0)
        ++m_fillGeneration;
    auto* item = new TFileItem(this);
    item->setData(0, kPathRole, path);
    // The path is indexed before anything that can throw, so a failing lookup still leaves the
    // item and its index entry in step.
    IndexPath(path);
    item->setText(1, shell::ExtractFilePath(path));
    try {
        m_vantry.SetObjectName(path);
        item->setText(0, m_vantry.ObjectName());
        item->setIcon(0, m_vantry.Icon());
        item->setData(0, kIconRole, m_vantry.Icon());
        if (m_details)
            for (int c = 1; c <= m_columnCount - 2; ++c) {
                item->setText(c + 1, m_vantry.DetailsText(c));
                const QTreeWidgetItem* h = headerItem();
                item->setTextAlignment(c + 1, Qt::Alignment(h->textAlignment(c + 1)));
            }
        const QFileInfo fi(path);
        // The sort keys are only set when their columns exist.
        if (m_columnCount > 2)
            item->setData(2, kSortRole, fi.isDir() ? qint64(-1) : fi.size());
        if (m_columnCount > 4)
            item->setData(4, kSortRole, fi.lastModified().toMSecsSinceEpoch());
    } catch (const EVantryError&) {
        // On a lookup error the name comes from the path and the detail columns are left blank.
        item->setText(0, shell::ExtractFileName(path));
        for (int c = 2; c < m_columnCount; ++c)
            item->setText(c, QString());
    }
    if (m_thumbnails)
        ShowPlaceholder(item);
    // The state is set before the callbacks so they see the item's check state.
    RefreshState(item);
    if (OnAddItem) {
        bool canAdd = true;
        OnAddItem(item, canAdd);
        if (!canAdd) {
            // A vetoed item is deleted, and its removal from the model unindexes its path.
            DeleteItem(item);
            return;
        }
    }
    // OnAddPath is only asked when OnAddItem accepted the item.
    if (OnAddPath) {
        bool canAdd = true;
        OnAddPath(path, canAdd);
        if (!canAdd)
            DeleteItem(item);
    }
}

QString TOrvFileList::GetItemPath(QTreeWidgetItem* item) const
{
    // A null item gives an empty path.
    return item ? item->data(0, kPathRole).toString() : QString();
}

QString TOrvFileList::GetItemPath(int index) const
{
    return GetItemPath(topLevelItem(index));
}

void TOrvFileList::Clear()
{
    // clear() goes through the model reset handler set up in the constructor, which empties the
    // path index.
    clear();
}

void TOrvFileList::DeleteItem(QTreeWidgetItem* item)
{
    // Null is ignored.
    if (!item)
        return;
    // The drop target is forgotten first so it is not read after the item is gone.
    if (item == m_dropTarget)
        m_dropTarget = nullptr;
    // OnDeletion runs while the item still exists; the delete that follows removes its row and
    // unindexes its path.
    if (OnDeletion)
        OnDeletion(item);
    delete item;
}

void TOrvFileList::DeleteSelected()
{
    // The selection is copied first, because deleting items changes what selectedItems returns.
    const QList<QTreeWidgetItem*> items = selectedItems();
    for (QTreeWidgetItem* item : items)
        DeleteItem(item);
}

void TOrvFileList::SelectAll()
{
    selectAll();
    setFocus();
}

QStringList TOrvFileList::SelectedPaths() const
{
    QStringList paths;
    // Paths come in list order, not in the order they were selected.
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected())
            paths << GetItemPath(topLevelItem(i));
    return paths;
}

bool TOrvFileList::ExecuteVerb(const QString& verb)
{
    const QStringList paths = SelectedPaths();
    // With no selection no verb runs and false is returned.
    if (paths.isEmpty())
        return false;
    m_vantry.MultiObjects = paths;
    return m_vantry.ExecuteVerb(verb);
}

void TOrvFileList::ShowShellContextMenu(const QPoint& screenPoint, QString& verb)
{
    // The verb starts empty so the caller sees an empty verb when nothing is shown or chosen.
    verb.clear();
    const QStringList paths = SelectedPaths();
    if (paths.isEmpty())
        return;
    m_vantry.MultiObjects = paths;
    m_vantry.ShowContextMenu(screenPoint, PopupMenu, verb);
    // Choosing "delete" in the shell menu takes the selected items out of the list and reports the
    // operation.
    if (verb.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0)
        DoOperation(sopDelete | sopRemove, paths, QString());
}

void TOrvFileList::DoOperation(TOrvShellOperations operation, const QStringList& files, const QString& destination)
{
    // sopDelete removes the selected items rather than the ones in files, with painting held off
    // until all are gone.
    if (operation & sopDelete) {
        setUpdatesEnabled(false);
        DeleteSelected();
        setUpdatesEnabled(true);
    }
    // OnOperation is only called for a non-empty file list.
    if (!files.isEmpty() && OnOperation)
        OnOperation(operation, files, destination);
    // Other lists on the link are told about operations that move, delete, remove or rename files.
    if ((operation & (sopMove | sopDelete | sopRemove | sopRename)) && m_link)
        m_link->TellOthers(this);
}

void TOrvFileList::SortByColumn(int index)
{
    // Clicking column 2 three times sorts ascending, then descending, then ascending; the
    // comparison uses the unclamped index.
    m_descending = index == m_sortColumn && !m_descending;
    // An index past the last column sorts by column 0.
    m_sortColumn = index >= columnCount() ? 0 : index;
    sortItems(m_sortColumn, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(m_sortColumn, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TOrvFileList::SetViewStyle(TViewStyle style)
{
    const TViewStyle before = m_viewStyle;
    m_viewStyle = style;
    // Only the report view shows the column headers; the picture view shows names only.
    setHeaderHidden(style != vsReport);
    // Columns are only hidden or shown when entering or leaving the icon view.
    if (style == vsIcon || before == vsIcon) {
        for (int c = 1; c < columnCount(); ++c)
            setColumnHidden(c, style == vsIcon);
        if (style == vsIcon) {
            // The name width is saved and the column widened to at least the thumbnail width plus
            // 200.
            m_savedNameWidth = columnWidth(0);
            setColumnWidth(0, std::max(m_savedNameWidth, m_thumbSize.width() + 200));
        } else if (m_savedNameWidth > 0) {
            setColumnWidth(0, m_savedNameWidth);
        }
    }
}

void TOrvFileList::SetScrollBars(TScrollStyle style)
{
    m_scrollBars = style;
    // Each bar appears as needed only when the style asks for it; otherwise it is always off.
    setVerticalScrollBarPolicy(style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TOrvFileList::keyPressEvent(QKeyEvent* e)
{
    if (OnKeyDown) {
        // OnKeyDown receives the key in a variable it may set to 0, which swallows the key press.
        int key = e->key();
        OnKeyDown(key, e->modifiers());
        if (key == 0) {
            e->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(e);
}

void TOrvFileList::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The base class runs first so the selection reflects the click before the callbacks run.
    QTreeWidget::mouseDoubleClickEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    // Without OnDblClick, a double click on an item runs the default verb on the selection.
    if (OnDblClick)
        OnDblClick();
    else if (itemAt(e->position().toPoint()))
        ExecuteVerb(QStringLiteral("default"));
}

void TOrvFileList::contextMenuEvent(QContextMenuEvent* e)
{
    QTreeWidgetItem* item = nullptr;
    QPoint point = e->globalPos();
    if (e->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard only a selected current item counts, and the menu opens at its
        // bottom-right corner.
        item = currentItem() && currentItem()->isSelected() ? currentItem() : nullptr;
        if (item)
            point = viewport()->mapToGlobal(visualItemRect(item).bottomRight());
    } else {
        item = itemAt(e->pos());
    }
    // The shell menu acts on the whole selection, not only on the item under the point.
    if (item && ShellContextMenu) {
        QString verb;
        ShowShellContextMenu(point, verb);
    } else if (PopupMenu) {
        PopupMenu->exec(point);
    }
    e->accept();
}

// ---- following the file system --------------------------------------------------------------

void TOrvFileList::ShellChanged(TOrvShellChangeNotifier*, TNotificationEvent event, const QString& path1, const QString& path2)
{
    // The items below a deleted or renamed folder, last to first.
    auto below = [this](const QString& folder) {
        QList<QTreeWidgetItem*> items;
        // The trailing slash keeps "/a" from matching "/ab/x.txt" while "/a/x.txt" still matches.
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        for (int i = topLevelItemCount() - 1; i >= 0; --i)
            if (GetItemPath(topLevelItem(i)).startsWith(prefix))
                items << topLevelItem(i);
        return items;
    };
    switch (event) {
    case neFileDelete:
    case neFolderDelete: {
        bool deleted = false;
        if (QTreeWidgetItem* item = FindPath(path1)) {
            DeleteItem(item);
            deleted = true;
        }
        // A deleted folder also takes the items below it.
        if (event == neFolderDelete && !path1.isEmpty())
            for (QTreeWidgetItem* item : below(path1)) {
                DeleteItem(item);
                deleted = true;
            }
        // The list is only sorted again in thumbnail mode and when something was removed.
        if (deleted && m_thumbnails && m_sortColumn >= 0)
            sortItems(m_sortColumn, m_descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        break;
    }
    case neFileRename:
    case neFolderRename:
        if (QTreeWidgetItem* item = FindPath(path1))
            Repath(item, path2);
        if (event == neFolderRename && !path1.isEmpty() && !path2.isEmpty())
            for (QTreeWidgetItem* item : below(path1))
                Repath(item, path2 + GetItemPath(item).mid(path1.size()));
        break;
    case neFileCreate:
    case neFolderCreate: {
        TFindData data;
        // A created path is only added when it is not listed yet, its find data can be read and it
        // matches the search options.
        if (!path1.isEmpty() && !ContainsPath(path1) && FindDataOf(path1, data) && SearchOptions.Matches(data))
            AddFile(path1);
        break;
    }
    case neFolderUpdate: {
        if (path1.isEmpty())
            break; // no folder named: nothing to read again
        // The scan runs from the end, so deleting an item does not shift the rows still to be
        // visited.
        for (int i = topLevelItemCount() - 1; i >= 0; --i) {
            QTreeWidgetItem* item = topLevelItem(i);
            QString folder = shell::ExtractFilePath(GetItemPath(item));
            // "/d/f.txt" gives "/d/", chopped to "/d" to compare with the notice's folder; a root
            // of one character is kept as it is.
            if (folder.size() > 1)
                folder.chop(1);
            if (folder == path1 && !shell::ObjectExists(GetItemPath(item)))
                DeleteItem(item);
        }
        const qint64 now = Now ? Now() : m_clock.elapsed();
        // After a search of "/d" at 10000 ms, an update of "/d" at 12000 is skipped and one at
        // 15000 starts a new search; another folder is always searched.
        if (!m_searched || now >= m_lastSearchTime + 5000 || m_lastSearchFolder != path1) {
            // The update search is not recursive, and the option stays off for later searches.
            SearchOptions.RecursiveSearch = false;
            StartSearch(path1);
        }
        break;
    }
    default:
        break;
    }
}

void TOrvFileList::StartSearch(const QString& folder)
{
    // Any running search is stopped first, so only one search feeds the list.
    StopSearch();
    // The watch is registered once the search runs (below), so reading the folder tree for the
    // watch and the search overlap.
    const bool refresh = m_notifier->Enabled();
    m_notifier->SetEnabled(false);
    // "*" sets an empty directory list for the notifier.
    m_notifier->SetDirectories(folder == QLatin1String("*") ? QStringList() : QStringList{folder});
    m_searchFolder = folder;
    m_lastSearchFolder = folder;
    m_lastSearchTime = Now ? Now() : m_clock.elapsed();
    m_searched = true;

    auto* thread = new TOrvFileSearchThread(SearchOptions, folder);
    thread->Enumerate = SearchEnumerator;
    // Found paths go through AddFile, so duplicates are skipped.
    thread->Found = [this](const QString& path) { AddFile(path); };
    // Progress is only wired when a handler is set now, and the handler is checked again when
    // called, since the destructor clears it.
    if (OnSearchProgress)
        thread->Progress = [this](const QString& path) {
            if (OnSearchProgress)
                OnSearchProgress(path);
        };
    TOrvFileSearchThread* self = thread;
    // Ended compares against its own thread, so the end of an older search does not clear a newer
    // one.
    thread->Ended = [this, self] {
        if (m_search != self)
            return;
        m_search = nullptr;
        m_searchState.reset();
        if (OnEndSearch)
            OnEndSearch();
    };
    m_search = thread;
    // The state is shared with the thread; StopSearch and the destructor use it to stop or release
    // the thread.
    m_searchState = thread->Shared();
    thread->start();
    // The notifier goes back to the enabled state it had before the search.
    m_notifier->SetEnabled(refresh);
}

void TOrvFileList::StopSearch()
{
    if (!m_search)
        return;
    const std::shared_ptr<TOrvFileSearchThread::State> state = m_searchState;
    // A stop already requested is not waited for again; this also holds when StopSearch is reached
    // again from the events processed below.
    if (state->Stop)
        return;
    state->Stop = true;
    QElapsedTimer waited;
    waited.start();
    // Events other than user input are processed for up to 2000 ms so the thread's Ended handler
    // can run and clear m_search; between checks the loop sleeps 10 ms.
    while (m_search && waited.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (m_search)
            QThread::msleep(10);
    }
    if (m_search) {
        // Still blocked in a file-system call: let it go; it deletes itself when it ends.
        state->Released = true;
        m_search = nullptr;
        m_searchState.reset();
    }
}

// ---- thumbnails -------------------------------------------------------------------------------

QPixmap TOrvFileList::FramedPixmap(const QImage& image, const QIcon& icon) const
{
    QPixmap pm(m_thumbSize);
    // A thumbnail gets the palette's base color behind it; a placeholder with only an icon stays
    // transparent.
    pm.fill(image.isNull() ? QColor(Qt::transparent) : palette().color(QPalette::Base));
    QPainter p(&pm);
    if (!image.isNull()) {
        // A 120x60 image in a 120x90 frame is drawn at (0, 15).
        p.drawImage((m_thumbSize.width() - image.width()) / 2, (m_thumbSize.height() - image.height()) / 2, image);
    } else if (!icon.isNull()) {
        const int s = 32; // the large icon
        // In a 120x90 frame the 32-pixel icon is drawn at (44, 29).
        icon.paint(&p, QRect((m_thumbSize.width() - s) / 2, (m_thumbSize.height() - s) / 2, s, s));
    }
    p.setPen(kSilver);
    p.setBrush(Qt::NoBrush);
    // A 1-pixel silver border is drawn on the frame's outer pixels.
    p.drawRect(0, 0, m_thumbSize.width() - 1, m_thumbSize.height() - 1);
    return pm;
}

void TOrvFileList::ShowPlaceholder(QTreeWidgetItem* item)
{
    item->setIcon(0, QIcon(FramedPixmap(QImage(), item->data(0, kIconRole).value<QIcon>())));
    // False marks an item still waiting for its thumbnail.
    item->setData(0, ThumbnailRole, false);
    // The job captures a copy of the token, the path and the current generation, never the item,
    // so it can finish after the item or the list is gone.
    const std::shared_ptr<TOrvFileList*> token = m_token;
    const quint32 generation = m_fillGeneration;
    const QString path = GetItemPath(item);
    QThreadPool::globalInstance()->start(new TOrvThumbnailThread(path, m_thumbSize, [token, path, generation](const QImage& image) {
        if (*token)
            (*token)->ThumbnailReady(path, generation, image);
    }));
}

void TOrvFileList::ThumbnailReady(const QString& path, quint32 generation, const QImage& image)
{
    // Null images, results from an older fill and results arriving after thumbnails were switched
    // off are dropped.
    if (image.isNull() || generation != m_fillGeneration || !m_thumbnails)
        return;
    // The item is looked up again by path; if it was deleted or renamed meanwhile, the result is
    // dropped.
    QTreeWidgetItem* item = FindPath(path);
    if (!item)
        return;
    item->setIcon(0, QIcon(FramedPixmap(image, QIcon())));
    item->setData(0, ThumbnailRole, true);
}

void TOrvFileList::SetThumbnails(bool on)
{
    if (on == m_thumbnails)
        return;
    m_thumbnails = on;
    if (on) {
        // The view style is saved so switching thumbnails off restores it.
        m_savedViewStyle = m_viewStyle;
        SetViewStyle(vsIcon);
        setIconSize(m_thumbSize);
        for (int i = 0; i < topLevelItemCount(); ++i)
            ShowPlaceholder(topLevelItem(i));
    } else {
        setIconSize(QSize());
        SetViewStyle(m_savedViewStyle);
        for (int i = 0; i < topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = topLevelItem(i);
            // Each item gets back its own icon and loses the thumbnail flag.
            item->setIcon(0, item->data(0, kIconRole).value<QIcon>());
            item->setData(0, ThumbnailRole, QVariant());
        }
    }
    viewport()->update();
}

// ---- check boxes ------------------------------------------------------------------------------

void TOrvFileList::SetShellLink(TOrvShellLink* link)
{
    // Setting the same link again does nothing.
    if (link == m_link)
        return;
    if (m_link)
        m_link->Leave(this);
    m_link = link;
    if (m_link)
        m_link->Join(this);
    // Without a link the check boxes are switched off.
    if (!m_link && m_checkboxes)
        SetCheckboxes(false);
    UpdateCheckStates();
}

void TOrvFileList::SetCheckboxes(bool on)
{
    // Check boxes without a link are refused and stay off.
    if (on && !m_link)
        on = false; // the check boxes show the link's selection: nothing to show without one
    m_checkboxes = on;
    // The state image list is created when check boxes go on and freed when they go off.
    if (on && !m_stateImages)
        m_stateImages = std::make_unique<TOrvSelectionStateImageList>();
    else if (!on)
        m_stateImages.reset();
    for (int i = 0; i < topLevelItemCount(); ++i)
        RefreshState(topLevelItem(i));
    viewport()->update();
}

void TOrvFileList::RefreshState(QTreeWidgetItem* item)
{
    // The state comes from the link's selection list by path; without check boxes or a link it is
    // cleared.
    if (m_checkboxes && m_link)
        item->setData(0, StateRole, int(m_link->SelectionList().State(GetItemPath(item))));
    else
        item->setData(0, StateRole, QVariant());
}

void TOrvFileList::UpdateCheckStates()
{
    // A disabled list is left as it is.
    if (!isEnabled())
        return;
    if (topLevelItemCount() <= 300) {
        for (int i = 0; i < topLevelItemCount(); ++i)
            RefreshState(topLevelItem(i));
        return;
    }
    // Many items: the states are read again as the items are drawn.
    for (int i = 0; i < topLevelItemCount(); ++i)
        RefreshState(topLevelItem(i));
    // The view is scrolled to the current item, or to the first one when none is current.
    QTreeWidgetItem* current = currentItem() ? currentItem() : topLevelItem(0);
    viewport()->update();
    if (current)
        scrollToItem(current);
}

QRect TOrvFileList::StateImageRect(QTreeWidgetItem* item) const
{
    // Without check boxes there is no image, and an empty rect is returned.
    if (!item || !m_checkboxes || !m_stateImages)
        return QRect();
    const QRect r = visualItemRect(item);
    const int s = TOrvSelectionStateImageList::Size;
    const int left = visualRect(indexFromItem(item, 0)).left();
    // Matches where TStateDelegate draws the image: 1 pixel in from the name cell's left edge and
    // centered vertically.
    return QRect(left + 1, r.top() + (r.height() - s) / 2, s, s);
}

void TOrvFileList::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_checkboxes && m_link) {
        QTreeWidgetItem* item = itemAt(e->position().toPoint());
        if (item && StateImageRect(item).contains(e->position().toPoint())) {
            const QString path = GetItemPath(item);
            TOrvSelectionList& sel = m_link->SelectionList();
            const TOrvSelectionState state = sel.State(path);
            // Items in state ssNone cannot be toggled; the click is still consumed so the
            // selection does not change.
            if (state != ssNone) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                sel.BeginUpdate();
                // A checked path is removed; any other state is added, so grayed and unchecked
                // both become checked.
                if (state == ssChecked)
                    sel.Remove(path);
                else
                    sel.Add(path);
                // Begin and end bracket the change so the selection list is updated as one step.
                sel.EndUpdate();
                QApplication::restoreOverrideCursor();
                // The item's state is read back from the list before OnCheckStateChanged reports
                // it.
                RefreshState(item);
                if (OnCheckStateChanged)
                    OnCheckStateChanged(this, indexOfTopLevelItem(item), path,
                                        TOrvSelectionState(item->data(0, StateRole).toInt()));
            }
            e->accept();
            return;
        }
    }
    QTreeWidget::mousePressEvent(e);
}

// ---- drag and drop ----------------------------------------------------------------------------

void TOrvFileList::SetOleDragDrop(bool on)
{
    m_oleDragDrop = on;
    // Both the widget and its viewport must accept drops for drops over the items to arrive.
    setAcceptDrops(on);
    viewport()->setAcceptDrops(on);
    setDragEnabled(on);
    setDragDropMode(on ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(false);
}

void TOrvFileList::dragEnterEvent(QDragEnterEvent* e)
{
    // The enter must be accepted, or no move and no drop follow.
    if (!m_oleDragDrop || !e->mimeData() || !e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    e->setDropAction(KeepingDropAnswer(Qt::CopyAction, e->possibleActions()));
    e->accept();
}

void TOrvFileList::dragMoveEvent(QDragMoveEvent* e)
{
    if (!m_oleDragDrop || !e->mimeData() || !e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    // The item under the cursor is kept as the drop target; leaving, dropping and deleting that
    // item clear it.
    m_dropTarget = itemAt(e->position().toPoint());
    e->setDropAction(KeepingDropAnswer(Qt::CopyAction, e->possibleActions()));
    e->accept();
}

void TOrvFileList::dragLeaveEvent(QDragLeaveEvent* e)
{
    m_dropTarget = nullptr;
    e->accept();
}

void TOrvFileList::dropEvent(QDropEvent* e)
{
    if (!m_oleDragDrop || !e->mimeData()) {
        e->ignore();
        return;
    }
    QStringList files, unreadable;
    // Local URLs that map to a readable path are added; local URLs that do not are reported by
    // their shown name; other URLs that fail are ignored.
    for (const QUrl& url : e->mimeData()->urls()) {
        QString path, shown;
        if (core::LocalFileOfUrl(url, path, &shown))
            files << path;
        else if (url.isLocalFile())
            unreadable << shown;
    }
    // Never a move: the source keeps its files.
    e->setDropAction(KeepingDropAnswer(Qt::CopyAction, e->possibleActions()));
    e->accept();
    // The target is read before the tracked one is cleared.
    QTreeWidgetItem* target = itemAt(e->position().toPoint());
    m_dropTarget = nullptr;
    try {
        bool execute = true;
        // OnBeforeShellDrop may change the file list and can stop the drop by setting execute to
        // false.
        if (OnBeforeShellDrop)
            OnBeforeShellDrop(this, target, files, execute);
        if (execute) {
            for (const QString& f : files)
                AddFile(f);
            // Unreadable names are only reported when the drop goes ahead.
            if (OnUnreadableName)
                for (const QString& shown : unreadable)
                    OnUnreadableName(shown);
        }
    } catch (...) {
        // A failing drop adds nothing more.
    }
}

namespace {

// Watches the mouse during a drag out of the list: another button pressed beside the one that
// drags cancels the drag (the drag manager would take its release for the drop). That button's
// release is kept from the window as well.
class TDragButtonWatch : public platform::TGuardedEvents<QObject> {
public:
    // The watch is installed on the application, so it sees presses and releases from every
    // window.
    explicit TDragButtonWatch(Qt::MouseButton dragButton) : m_dragButton(dragButton) {}
    bool Cancelled() const { return m_cancelled; }
    // The cancelling button is still down: its release is yet to come.
    bool AwaitsRelease() const { return m_eat != Qt::NoButton && (QGuiApplication::mouseButtons() & m_eat); }

protected:
    bool GuardedEventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease)
            return false;
        const Qt::MouseButton button = static_cast<QMouseEvent*>(e)->button();
        // The first press of another button cancels the drag and marks that button to be
        // swallowed.
        if (e->type() == QEvent::MouseButtonPress && !m_cancelled && button != m_dragButton) {
            m_cancelled = true;
            m_eat = button;
            QDrag::cancel();
            return true;
        }
        // The swallowed button's release ends the watch, which deletes itself.
        if (e->type() == QEvent::MouseButtonRelease && m_eat != Qt::NoButton && button == m_eat) {
            m_eat = Qt::NoButton;
            deleteLater();
            return true;
        }
        // Other events of the swallowed button are filtered too; everything else passes.
        return m_eat != Qt::NoButton && button == m_eat;
    }

private:
    const Qt::MouseButton m_dragButton;
    Qt::MouseButton m_eat = Qt::NoButton;
    bool m_cancelled = false;
};

} // namespace

void TOrvFileList::startDrag(Qt::DropActions)
{
    if (!m_oleDragDrop)
        return;
    QStringList files;
    QList<QUrl> urls;
    // The dragged files are the selected items in list order.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (!item->isSelected())
            continue;
        const QString path = GetItemPath(item);
        files << path;
        urls << QUrl::fromLocalFile(path);
    }
    // With nothing selected no drag starts.
    if (urls.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setUrls(urls);
    // On the heap and left to the drag manager: a program that takes the drop asks for the
    // files after the drag has returned here, and the drag object answers it until then.
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // Copy and link only: a plain drag onto a folder would otherwise move the attachment away.
    const Qt::DropActions allowed = Qt::CopyAction | Qt::LinkAction;
    Qt::DropAction done;
    // A DragExecutor runs the drag in place of exec; the drag object is then deleted later.
    if (DragExecutor) {
        done = DragExecutor(*drag, allowed);
        drag->deleteLater();
    } else {
        auto* watch = new TDragButtonWatch(Qt::LeftButton);
        qApp->installEventFilter(watch);
        done = drag->exec(allowed, Qt::CopyAction);
        if (watch->Cancelled())
            done = Qt::IgnoreAction;
        // A watch still waiting for the cancelling button's release stays alive and deletes itself
        // on that release; otherwise it is deleted now.
        if (!watch->AwaitsRelease())
            delete watch;
    }
    // A refused or cancelled drag reports nothing.
    if (done == Qt::IgnoreAction)
        return;
    TOrvShellOperations operation = sopDrag;
    // Copy adds sopCopy and move adds sopMove and sopRemove; a link is reported as sopDrag alone.
    if (done == Qt::CopyAction)
        operation |= sopCopy;
    else if (done == Qt::MoveAction)
        operation |= sopMove | sopRemove;
    DoOperation(operation, files, QString());
}

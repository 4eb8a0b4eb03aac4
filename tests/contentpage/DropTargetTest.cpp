/*
 * Tests TDropFileTarget by sending synthetic drag-enter and drop events to a registered QWidget
 * and checking whether the drop is accepted, which action is answered to the source, and which
 * files the OnDrop callback saw. SetUp registers the target and, on each OnDrop call, counts the
 * drop and copies drop.Files. The tests cover file order and a forced copy under modifier keys,
 * refusing text and web URLs, and moving or removing the registration.
 */
#include "controls/FileDropTarget.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The mime data holds only local-file URLs, in the given order; the caller owns it until
// DragAndDrop takes it over.
QMimeData* FileData(const QStringList& paths)
{
    auto* d = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    d->setUrls(urls);
    return d;
}

struct Drop : ::testing::Test {
    QWidget target;
    TDropFileTarget drop;
    QStringList dropped;
    int drops = 0;
    void SetUp() override
    {
        drop.Register(&target);
        drop.OnDrop = [this](TDragType, const QPoint&) {
            ++drops;
            // Copied here because the test expects drop.Files to be empty once the drop has
            // returned.
            dropped = drop.Files;
        };
    }
    // Enters and drops; the answers to the source.
    std::pair<bool, Qt::DropAction> DragAndDrop(QMimeData* data, Qt::KeyboardModifiers keys,
                                                Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
    {
        // Owns the data for both events, so it is freed on either return path.
        std::unique_ptr<QMimeData> owned(data);
        QDragEnterEvent enter(QPoint(5, 5), offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(&target, &enter);
        // A refused enter ends the drag, so no drop event is sent, as with a real drag.
        if (!enter.isAccepted())
            return {false, Qt::IgnoreAction};
        QDropEvent dropEvent(QPointF(5, 5), offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(&target, &dropEvent);
        return {dropEvent.isAccepted(), dropEvent.dropAction()};
    }
};

TEST_F(Drop, FilesArriveInOrderAndShiftStillCopies)
{
    EXPECT_TRUE(target.acceptDrops());
    for (Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                       Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier)}) {
        // No modifiers, Shift, and Shift with Ctrl must all be answered with a copy.
        const auto [accepted, action] = DragAndDrop(FileData({"/tmp/b.txt", "/tmp/a.pdf", "/tmp/c.doc"}), keys);
        EXPECT_TRUE(accepted);
        // Never "move": the file manager would delete the user's file.
        EXPECT_EQ(action, Qt::CopyAction);
    }
    EXPECT_EQ(drops, 3);
    EXPECT_EQ(dropped, QStringList({"/tmp/b.txt", "/tmp/a.pdf", "/tmp/c.doc"}));
    EXPECT_TRUE(drop.Files.isEmpty()); // cleared after the drop

    // A source that offers no copy: a link, or no action at all; the files are taken either way.
    for (const auto& [offered, answered] : {std::pair{Qt::DropActions(Qt::MoveAction | Qt::LinkAction), Qt::LinkAction},
                                            std::pair{Qt::DropActions(Qt::MoveAction), Qt::IgnoreAction}}) {
        const auto [accepted, action] = DragAndDrop(FileData({"/tmp/d.pdf"}), {}, offered);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(action, answered);
        EXPECT_EQ(dropped, QStringList{"/tmp/d.pdf"});
        dropped.clear();
    }
    // Three drops from the first loop plus two from the second.
    EXPECT_EQ(drops, 5);
}

TEST_F(Drop, TextIsRefused)
{
    auto* text = new QMimeData;
    text->setText(QStringLiteral("nur Text"));
    EXPECT_FALSE(DragAndDrop(text, {}).first);
    auto* web = new QMimeData;
    web->setUrls({QUrl(QStringLiteral("https://example.org/datei.txt"))});
    EXPECT_FALSE(DragAndDrop(web, {}).first);
    EXPECT_EQ(drops, 0);
}

TEST_F(Drop, RegisterOnceAndUnregister)
{
    drop.Register(&target);
    EXPECT_TRUE(drop.Registered());
    QWidget other;
    drop.Register(&other);
    EXPECT_EQ(drop.Target(), &other);
    // Registering with a second widget moves the target, so the first widget no longer accepts
    // drops.
    EXPECT_FALSE(target.acceptDrops());
    drop.Unregister();
    EXPECT_FALSE(drop.Registered());
    EXPECT_FALSE(other.acceptDrops());
    EXPECT_FALSE(DragAndDrop(FileData({"/tmp/x.txt"}), {}).first);
    // With no drag types allowed, a registered target still refuses files.
    drop.Dragtypes = 0;
    drop.Register(&target);
    EXPECT_FALSE(DragAndDrop(FileData({"/tmp/x.txt"}), {}).first); // no effect allowed
}

} // namespace

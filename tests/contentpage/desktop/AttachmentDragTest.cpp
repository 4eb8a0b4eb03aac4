// The content page's attachment list and another program on a real X server, the pointer moved
// by xdotool: files dragged out arrive at the other program, a program that offers only a move
// keeps the files it drags onto the list, and the right button cancels a drag.
// AttachmentDrag.UnderXvfb starts this program again under xvfb-run on the xcb platform, where
// the AttachmentDragInner test does the work with the whole window.
#include "DesktopDrag.h"
#include "WindowDriver.h"
#include "controls/shell/OrvFileList.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kInnerVar = "QLY_ATTACHMENT_DRAG_INNER";

using desktoptest::saveScreen;

bool WaitFor(const std::function<bool()>& done, int ms = 15000) { return desktoptest::waitFor(done, ms); }

bool Xdo(const QStringList& args) { return desktoptest::xdo(args, 20000); }

using desktoptest::AppSource;
using desktoptest::AppTarget;
using desktoptest::PeerSource;
using desktoptest::PeerTarget;
QStringList MoveTo(QPoint to) { return desktoptest::moveTo(to); }

class AttachmentDragInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside AttachmentDrag.UnderXvfb, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        flowtest::ForgetSettings();
    }
    void TearDown() override
    {
        if (!qEnvironmentVariableIsEmpty(kInnerVar))
            Xdo({"mouseup", "1", "mouseup", "3"});
    }
    qlytest::TempDir dir;
};

TEST_F(AttachmentDragInner, FilesGoOutWholeComeInAsACopyAndTheRightButtonCancels)
{
    QDir().mkpath(dir.file("Quelle"));
    const QString angebot = dir.file("Quelle/Angebot.pdf"), plan = dir.file("Quelle/Plan.txt");
    qlytest::writeFileBytes(angebot, "%PDF-1.4\n");
    qlytest::writeFileBytes(plan, "Plan\n");

    flowtest::BoxAnswerer boxes;
    auto f = flowtest::StartWindow(dir);
    f->setGeometry(10, 30, 760, 620);
    f->activateWindow();
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    TOrvFileList* list = f->OrvFileListAttachments;
    ASSERT_TRUE(WaitFor([&] { return list->isVisible() && f->windowHandle()->isExposed(); }));
    desktoptest::DragPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(800, 40), {angebot, plan})) << peer.Output().toStdString();
    const QPoint listCenter = list->viewport()->mapToGlobal(list->viewport()->rect().center());

    // 1. The other program drags both files onto the list, offering only a move.
    ASSERT_TRUE(desktoptest::drag(peer.Zone("source").center(), listCenter, PeerSource(peer), AppTarget(list)));
    ASSERT_TRUE(WaitFor([&] { return !peer.Lines("SOURCE").isEmpty(); })) << peer.Output().toStdString();
    EXPECT_NE(peer.Lines("SOURCE").value(0), QString::number(int(Qt::MoveAction))) << "the list answered a move";
    EXPECT_TRUE(peer.Lines("DELETED").isEmpty()) << peer.Output().toStdString();
    EXPECT_TRUE(QFile::exists(angebot));
    EXPECT_TRUE(QFile::exists(plan));
    // The other program's drag ends as it sends the drop, and says so through a pipe that may be
    // read here before the drop itself has come in from the X server.
    ASSERT_TRUE(WaitFor([&] { return list->Count() >= 2; })) << list->Count();
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetItemPath(0), angebot);
    EXPECT_EQ(list->GetItemPath(1), plan);
    saveScreen("attachments-dropped.png");

    // 2. Both dragged out onto the other program: it reads both files at the drop.
    list->clearSelection();
    // On the file's name (the row runs on beyond the visible part).
    auto onName = [&](int i) {
        const QRect r = list->visualItemRect(list->topLevelItem(i));
        return list->viewport()->mapToGlobal(QPoint(r.left() + 40, r.center().y()));
    };
    const QPoint first = onName(0), second = onName(1);
    ASSERT_TRUE(Xdo(MoveTo(first) + QStringList{"click", "1", "sleep", "0.6"} + MoveTo(second)
                    + QStringList{"keydown", "shift", "click", "1", "keyup", "shift", "sleep", "0.6"}));
    ASSERT_TRUE(WaitFor([&] { return list->selectedItems().size() == 2; }));
    ASSERT_TRUE(desktoptest::drag(first, peer.Zone("drop").center(), AppSource(list), PeerTarget(peer)));
    ASSERT_TRUE(WaitFor([&] { return !peer.Lines("DROP").isEmpty(); })) << peer.Output().toStdString();
    const QString expected = QStringLiteral("2 ") + angebot + QLatin1Char('|') + plan;
    EXPECT_TRUE(peer.Lines("ENTER").value(0).endsWith(expected)) << peer.Output().toStdString();
    const QString dropped = peer.Lines("DROP").value(0);
    EXPECT_TRUE(dropped.endsWith(expected)) << "what the other program got at the drop: " << dropped.toStdString();
    // Copy and link are offered, never a move.
    EXPECT_EQ(dropped.section(QLatin1Char(' '), 0, 0), QString::number(int(Qt::CopyAction | Qt::LinkAction)));
    EXPECT_EQ(list->Count(), 2);
    EXPECT_TRUE(QFile::exists(angebot) && QFile::exists(plan));

    // 3. The right button pressed during a drag cancels it: nothing dropped, no menu.
    const int enters = int(peer.Lines("ENTER").size());
    ASSERT_TRUE(desktoptest::drag(first, peer.Zone("drop").center(), AppSource(list), PeerTarget(peer),
                                  {"mousedown", "3", "sleep", "0.3", "mouseup", "3", "sleep", "0.3"}));
    WaitFor([] { return false; }, 1000);
    EXPECT_GT(peer.Lines("ENTER").size(), enters) << "the drag reached the other program";
    EXPECT_EQ(peer.Lines("DROP").size(), 1) << peer.Output().toStdString();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(list->Count(), 2);
    saveScreen("attachments-after-cancel.png");

    boxes.fallback = QMessageBox::No;
    f->close();
}

// A named pipe called like a text file, dragged from a file manager onto the plain-text body:
// refused at once with the reason, the window goes on, the body keeps what was typed. (Opening
// it the usual way would wait until another program writes to the pipe.)
TEST_F(AttachmentDragInner, ANamedPipeDroppedOnTheBodyIsRefusedAndNeverWaitedOn)
{
    const QString pipe = dir.file("brief.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    flowtest::BoxAnswerer boxes;
    boxes.fallback = QMessageBox::Ok;
    boxes.onShow = [](QMessageBox* box) {
        if (box->text().contains(QStringLiteral("Pipe")))
            saveScreen("fifo-refused.png");
    };
    auto f = flowtest::StartWindow(dir);
    f->setGeometry(10, 30, 760, 620);
    f->activateWindow();
    QTest::mouseClick(f->RadioButtonPlainTextMail, Qt::LeftButton);
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    QPlainTextEdit* body = f->findChild<QPlainTextEdit*>(QStringLiteral("MemoMailBody"));
    ASSERT_TRUE(body);
    ASSERT_TRUE(WaitFor([&] { return body->isVisible() && f->windowHandle()->isExposed(); }));
    QTest::mouseClick(body->viewport(), Qt::LeftButton);
    QTest::keyClicks(body, QStringLiteral("Getippt"));
    desktoptest::DragPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(800, 40), {pipe}, true)) << peer.Output().toStdString();

    // The window keeps turning while the drop is handled: a timer that stops ticking would show
    // a main thread asleep in open().
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    ASSERT_TRUE(desktoptest::drag(peer.Zone("source").center(), body->viewport()->mapToGlobal(body->viewport()->rect().center()),
                                  PeerSource(peer), AppTarget(body)));
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }, 30000)) << "no message about the pipe";
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(" | ").toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("benannte Pipe"))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("brief.txt"))) << boxes.texts[0].toStdString();
    // A thread asleep in open() would sleep until another program writes to the pipe: the ticks
    // go on (a busy machine only slows them).
    const int before = ticks;
    EXPECT_TRUE(WaitFor([&] { return ticks > before + 3; }, 10000)) << "the window stopped";
    EXPECT_EQ(body->toPlainText(), QStringLiteral("Getippt"));
    EXPECT_EQ(boxes.texts.size(), 1);
    // The window still takes typing.
    QTest::keyClicks(body, QStringLiteral("!"));
    EXPECT_EQ(body->toPlainText(), QStringLiteral("Getippt!"));

    boxes.fallback = QMessageBox::No;
    f->close();
}

// Four files dragged from a file manager onto the attachment list, one named in Latin-1 bytes
// (as on an old disk): the three others are listed, the fourth is refused with a German
// sentence naming it as the user knows it (its bytes read as Windows-1252).
TEST_F(AttachmentDragInner, AFileNamedInLatin1BytesIsRefusedWithItsName)
{
    QDir().mkpath(dir.file("Alt"));
    QStringList dragged;
    for (const char* name : {"Alt/eins.txt", "Alt/zwei.txt", "Alt/drei.txt"}) {
        dragged << dir.file(QLatin1String(name));
        qlytest::writeFileBytes(dragged.last(), "Inhalt\n");
    }
    const QByteArray latin1 = QFile::encodeName(dir.file("Alt")) + "/Gr\xfc\xdf" "e an B\xe4r.txt";
    {
        const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    dragged.insert(2, QString::fromLatin1("file://" + latin1.toPercentEncoding("/")));

    flowtest::BoxAnswerer boxes;
    boxes.fallback = QMessageBox::Ok;
    boxes.onShow = [](QMessageBox* box) {
        if (box->text().contains(QStringLiteral("UTF-8")))
            saveScreen("attachment-latin1-name.png");
    };
    auto f = flowtest::StartWindow(dir);
    f->setGeometry(10, 30, 760, 620);
    f->activateWindow();
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    TOrvFileList* list = f->OrvFileListAttachments;
    ASSERT_TRUE(WaitFor([&] { return list->isVisible() && f->windowHandle()->isExposed(); }));
    desktoptest::DragPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(800, 40), dragged, true)) << peer.Output().toStdString();
    ASSERT_TRUE(desktoptest::drag(peer.Zone("source").center(), list->viewport()->mapToGlobal(list->viewport()->rect().center()),
                                  PeerSource(peer), AppTarget(list)));
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts.isEmpty(); }, 10000)) << "no word about the fourth file";
    EXPECT_EQ(boxes.texts.value(0).toStdString(),
              QString::fromUtf8("Der Name der Datei „%1/Grüße an Bär.txt“ ist nicht in UTF-8 geschrieben; Quillory kann "
                                "sie deshalb nicht lesen. Bitte geben Sie der Datei einen neuen Namen (z. B. im "
                                "Dateimanager).")
                  .arg(dir.file("Alt"))
                  .toStdString());
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->GetItemPath(0), dragged.at(0));
    EXPECT_EQ(list->GetItemPath(1), dragged.at(1));
    EXPECT_EQ(list->GetItemPath(2), dragged.at(3));

    boxes.fallback = QMessageBox::No;
    f->close();
}

// 5,000 files dragged from a file manager onto the attachment list: all of them are listed when
// the drop is done (the time is printed), "Speichern" stores all of them, and a second drop right
// after is taken as well.
TEST_F(AttachmentDragInner, FiveThousandFilesDroppedAreListedAndStoredWhole)
{
    QDir().mkpath(dir.file("Viele"));
    QStringList files;
    for (int i = 0; i < 5000; ++i) {
        files << dir.file(QStringLiteral("Viele/Anlage %1.pdf").arg(i, 4, 10, QLatin1Char('0')));
        qlytest::writeFileBytes(files.last(), "%PDF-1.4\n");
    }
    const QString more = dir.file("Nachtrag.txt");
    qlytest::writeFileBytes(more, "Nachtrag\n");

    flowtest::BoxAnswerer boxes;
    auto f = flowtest::StartWindow(dir);
    f->setGeometry(10, 30, 760, 620);
    f->activateWindow();
    QTest::mouseClick(f->RadioButtonPlainTextMail, Qt::LeftButton);
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    f->ComboBoxSubject->setEditText(QStringLiteral("Viele Anlagen"));
    TOrvFileList* list = f->OrvFileListAttachments;
    ASSERT_TRUE(WaitFor([&] { return list->isVisible() && f->windowHandle()->isExposed(); }));
    desktoptest::DragPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(800, 40), files, true)) << peer.Output().toStdString();
    const QPoint listCenter = list->viewport()->mapToGlobal(list->viewport()->rect().center());

    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(desktoptest::drag(peer.Zone("source").center(), listCenter, PeerSource(peer), AppTarget(list)));
    ASSERT_TRUE(WaitFor([&] { return list->Count() == 5000; }, 60000)) << list->Count();
    std::printf("5000 files listed %lld ms after the drag began\n",
                static_cast<long long>(t.elapsed()));

    desktoptest::DragPeer second;
    ASSERT_TRUE(second.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(800, 300), {more}, true)) << second.Output().toStdString();
    ASSERT_TRUE(desktoptest::drag(second.Zone("source").center(), listCenter, PeerSource(second), AppTarget(list)));
    ASSERT_TRUE(WaitFor([&] { return list->Count() == 5001; }, 20000)) << list->Count();

    const QPoint save = f->SpeedButtonSaveMailToDB->mapToGlobal(f->SpeedButtonSaveMailToDB->rect().center());
    t.restart();
    ASSERT_TRUE(Xdo(MoveTo(save) + QStringList{"click", "1", "sleep", "0.3"}));
    ASSERT_TRUE(WaitFor([&] { return !f->SpeedButtonSaveMailToDB->isEnabled(); }, 20000));
    std::printf("stored with its 5001 attachments %lld ms after the click was sent\n", static_cast<long long>(t.elapsed()));
    EXPECT_EQ(f->Connection().Scalar("SELECT count(*) FROM Attachments").toInt(), 5001);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();

    boxes.fallback = QMessageBox::No;
    f->close();
}

TEST(AttachmentDrag, UnderXvfb)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    const QStringList missing = desktoptest::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(desktoptest::desktopEnvironment(kInnerVar),
                                                               QStringLiteral("AttachmentDragInner.*"), 240000,
                                                               QStringLiteral("1280x720x24"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 4 tests");
}

} // namespace

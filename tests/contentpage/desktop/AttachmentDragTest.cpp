// The content page's attachment list and another program on a real X server, the pointer moved
// by xdotool: files dragged out arrive at the other program, a program that offers only a move
// keeps the files it drags onto the list, and the right button cancels a drag.
// AttachmentDrag.UnderXvfb starts this program again under xvfb-run on the xcb platform, where
// the AttachmentDragInner test does the work with the whole window.
#include "DesktopSession.h"
#include "WindowDriver.h"
#include "controls/shell/OrvFileList.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

constexpr const char* kInnerVar = "QLY_ATTACHMENT_DRAG_INNER";

using desktoptest::saveScreen;

bool WaitFor(const std::function<bool()>& done, int ms = 15000) { return desktoptest::waitFor(done, ms); }

// A drag the chain starts runs inside the call: it gets more time than a plain click.
bool Xdo(const QStringList& args) { return desktoptest::xdo(args, 20000); }

QStringList Move(QPoint to) { return {"mousemove", QString::number(to.x()), QString::number(to.y()), "sleep", "0.05"}; }

// A left-button drag from one point to another in small steps; extra commands run at the target
// before the button goes up.
QStringList DragChain(QPoint from, QPoint to, const QStringList& atTarget = {})
{
    QStringList chain = Move(from);
    chain << "mousedown" << "1" << "sleep" << "0.2";
    for (int i = 1; i <= 12; ++i)
        chain << Move(from + (to - from) * i / 12);
    chain << "sleep" << "0.4" << atTarget << "mouseup" << "1" << "sleep" << "0.3";
    return chain;
}

// The other program, its zones and its reports.
class Peer {
public:
    bool Start(QPoint at, const QStringList& sourceFiles)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAllStandardOutput(); });
        m_process.start(QStringLiteral(QLY_DRAG_PEER), QStringList{QString::number(at.x()), QString::number(at.y())} + sourceFiles);
        return m_process.waitForStarted(5000) && WaitFor([this] { return !Zone("drop").isEmpty() && !Zone("source").isEmpty(); });
    }
    ~Peer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    QStringList Lines(const QString& word) const
    {
        QStringList out;
        for (const QString& l : QString::fromUtf8(m_out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (l.startsWith(word + QLatin1Char(' ')))
                out << l.mid(word.size() + 1);
        return out;
    }
    QRect Zone(const QString& name) const
    {
        for (const QString& l : Lines(QStringLiteral("ZONE"))) {
            const QStringList f = l.split(QLatin1Char(' '));
            if (f.size() == 5 && f[0] == name)
                return QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
        }
        return QRect();
    }
    QString Output() const { return QString::fromUtf8(m_out); }

private:
    QProcess m_process;
    QByteArray m_out;
};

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
    Peer peer;
    ASSERT_TRUE(peer.Start(QPoint(800, 40), {angebot, plan})) << peer.Output().toStdString();
    const QPoint listCenter = list->viewport()->mapToGlobal(list->viewport()->rect().center());

    // 1. The other program drags both files onto the list, offering only a move.
    ASSERT_TRUE(Xdo(DragChain(peer.Zone("source").center(), listCenter)));
    ASSERT_TRUE(WaitFor([&] { return !peer.Lines("SOURCE").isEmpty(); })) << peer.Output().toStdString();
    EXPECT_NE(peer.Lines("SOURCE").value(0), QString::number(int(Qt::MoveAction))) << "the list answered a move";
    EXPECT_TRUE(peer.Lines("DELETED").isEmpty()) << peer.Output().toStdString();
    EXPECT_TRUE(QFile::exists(angebot));
    EXPECT_TRUE(QFile::exists(plan));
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
    ASSERT_TRUE(Xdo(Move(first) + QStringList{"click", "1", "sleep", "0.6"} + Move(second)
                    + QStringList{"keydown", "shift", "click", "1", "keyup", "shift", "sleep", "0.6"}));
    ASSERT_TRUE(WaitFor([&] { return list->selectedItems().size() == 2; }));
    ASSERT_TRUE(Xdo(DragChain(first, peer.Zone("drop").center())));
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
    ASSERT_TRUE(Xdo(DragChain(first, peer.Zone("drop").center(), {"mousedown", "3", "sleep", "0.3", "mouseup", "3", "sleep", "0.3"})));
    WaitFor([] { return false; }, 1000);
    EXPECT_GT(peer.Lines("ENTER").size(), enters) << "the drag reached the other program";
    EXPECT_EQ(peer.Lines("DROP").size(), 1) << peer.Output().toStdString();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(list->Count(), 2);
    saveScreen("attachments-after-cancel.png");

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
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 1 test");
}

} // namespace

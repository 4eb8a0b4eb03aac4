// The clipboard between processes on a real X server: these tests run under xvfb-run on the xcb
// platform (their CTest names say so) and use Debian's xclip as the other program.
#include "DesktopSession.h"
#include "grid/GridStartup.h"
#include "grid/ZodUvuz.h"
#include "platform/grid/WinCompat.h"
#include "platform/app/KnownError.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs a program while this process keeps serving the clipboard; its standard output.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
               int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(10);
    }
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

using desktoptest::waitFor;

std::unique_ptr<grid::TZedEzeravIvur> makeGrid(int cols, int rows)
{
    auto g = std::make_unique<grid::TZedEzeravIvur>();
    g->SetColCount(cols);
    g->SetRowCount(rows);
    g->SetGridOptions(g->GridOptions() | tk::goEditing);
    return g;
}

bool haveX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
QString xclip() { return QStandardPaths::findExecutable("xclip"); }

} // namespace

TEST(ClipboardXvfb, OtherProgramsSeeTheFormsAndTheText)
{
    if (!haveX() || xclip().isEmpty())
        GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xclip";
    auto a = makeGrid(3, 3);
    a->Navigation()->AllowFmtClipboard = true;
    a->Navigation()->AllowRTFClipboard = true;
    a->SetCells(0, 0, "{\\rtf1 R}");
    a->SetCells(1, 0, QString::fromUtf8("Müller"));
    // A block goes by its text form (and the grid's own form); rich text goes with one cell.
    a->CopyRangeToClipboard(tk::TGridRect{0, 0, 1, 0}, false);
    QByteArray targets = run(xclip(), {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_TRUE(targets.contains("text/plain")) << targets.constData();
    EXPECT_FALSE(targets.contains("text/rtf")) << targets.constData();
    EXPECT_TRUE(targets.contains("TZedEzeravIvur Cells")) << targets.constData();
    EXPECT_EQ(run(xclip(), {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"}),
              QString::fromUtf8("R\tMüller").toUtf8());
    a->CopyRangeToClipboard(tk::TGridRect{0, 0, 0, 0}, false);
    targets = run(xclip(), {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_TRUE(targets.contains("text/rtf")) << targets.constData();
    EXPECT_EQ(run(xclip(), {"-selection", "clipboard", "-t", "text/rtf", "-o"}), QByteArray("{\\rtf1 R}"));
}

TEST(ClipboardXvfb, TextFromAnotherProgramPastes)
{
    if (!haveX() || xclip().isEmpty())
        GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xclip";
    QGuiApplication::clipboard()->setText("before");
    ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() == "before"; })) << "the clipboard did not take \"before\"";
    // xclip keeps serving the selection from a child of its own.
    run(xclip(), {"-selection", "clipboard", "-i"}, QByteArray("1\t2\n3\t4\n"));
    ASSERT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text() == "1\t2\n3\t4\n"; }));
    auto g = makeGrid(2, 2);
    EXPECT_EQ(g->PasteFromClipboardAt(0, 0), 5);
    EXPECT_EQ(g->Cells(1, 1), "4");
}

// The child half of the next test: pastes the private form and prints the cell's colour.
TEST(ClipboardXvfb, ChildPastesTheCellForm)
{
    if (qEnvironmentVariableIsEmpty("QLY_XVFB_CHILD"))
        GTEST_SKIP() << "runs as the second process of PrivateFormReachesASecondProcess";
    auto b = makeGrid(4, 4);
    b->Navigation()->AllowFmtClipboard = true;
    const QString mime = grid::TZedEzeravIvur::CellFormMime();
    ASSERT_TRUE(waitFor([&] {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        return m && m->hasFormat(mime);
    }));
    EXPECT_EQ(b->PasteFromClipboardAt(1, 1), 1);
    const grid::TCellProperties* p = b->CellPropertiesOrNull(1, 1);
    std::printf("CHILD %s %x\n", qPrintable(b->Cells(1, 1)), p ? unsigned(p->BrushColor()) : 0u);
}

TEST(ClipboardXvfb, PrivateFormReachesASecondProcess)
{
    if (!haveX())
        GTEST_SKIP() << "needs the xcb platform (xvfb-run)";
    auto a = makeGrid(3, 3);
    a->Navigation()->AllowFmtClipboard = true;
    a->SetCells(2, 2, "farbig");
    a->GetCellProperties(2, 2)->SetBrushColor(0x00AA55);
    a->CopyRangeToClipboard(tk::TGridRect{2, 2, 2, 2}, false);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QLY_XVFB_CHILD", "1");
    child.setProcessEnvironment(env);
    int code = -1;
    child.setProgram(QCoreApplication::applicationFilePath());
    const QByteArray out = [&] {
        QProcess& p = child;
        p.setArguments({"--gtest_filter=ClipboardXvfb.ChildPastesTheCellForm"});
        p.start();
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            p.waitForFinished(10);
        }
        code = p.exitCode();
        return p.readAllStandardOutput();
    }();
    EXPECT_EQ(code, 0) << out.constData();
    EXPECT_TRUE(out.contains("CHILD farbig 55aa00") || out.contains("CHILD farbig aa55")) << out.constData();
}

// Another program owns the clipboard with a damaged private cell form (84 bytes that are no
// stream of ours). Ctrl+V, typed on the X server into a grid under this test program's plain
// QApplication: one German message, the grid unchanged, the program alive, and the next paste of
// text from that program goes in.
TEST(ClipboardXvfb, ADamagedCellFormPastedWithCtrlVIsToldAndTheHostGoesOn)
{
    if (!haveX() || xclip().isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "needs the xcb platform (xvfb-run), xclip and xdotool";
    auto g = makeGrid(4, 4);
    g->Navigation()->AllowFmtClipboard = true;
    g->Navigation()->AllowClipboardShortCuts = true;
    g->resize(400, 200);
    g->show();
    g->activateWindow();
    ASSERT_TRUE(waitFor([&] { return g->isActiveWindow(); }));
    g->setFocus();
    g->FocusCell(1, 1, true);

    QByteArray damaged = "TPF0";
    quint32 x = 77;
    while (damaged.size() < 84) {
        x = x * 1103515245u + 12345u;
        damaged += char(x >> 24);
    }
    const QString mime = grid::TZedEzeravIvur::CellFormMime();
    QProcess owner;   // xclip serves the selection until another program takes it
    owner.start(xclip(), {"-selection", "clipboard", "-t", mime, "-i"});
    ASSERT_TRUE(owner.waitForStarted());
    owner.write(damaged);
    owner.closeWriteChannel();
    ASSERT_TRUE(waitFor([&] {
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        return m && m->hasFormat(mime);
    })) << "the other program's form did not arrive";

    QStringList boxes;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                boxes << box->objectName() + "|" + box->text();
                box->done(QMessageBox::Ok);
            }
    });
    reader.start(20);
    // The user clicks a cell of the grid (not the current one, whose click would open its
    // editor) and presses Ctrl+V there.
    const QPoint cell = g->viewport()->mapToGlobal(g->CellRect(2, 2).center());
    const auto clickAndPaste = [&] {
        return desktoptest::xdo({"mousemove", "--sync", QString::number(cell.x()), QString::number(cell.y()), "click", "1"}) &&
               desktoptest::xdo({"key", "ctrl+v"});
    };
    ASSERT_TRUE(clickAndPaste());
    ASSERT_TRUE(waitFor([&] { return !boxes.isEmpty(); }, 20000))
        << "no message; focus " << (QApplication::focusWidget() ? qPrintable(QApplication::focusWidget()->metaObject()->className()) : "none")
        << ", active " << g->isActiveWindow() << ", cell " << qPrintable(g->Cells(1, 1));
    desktoptest::runFor(300);  // a check that no second message follows
    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].startsWith("KnownError|Die Zellen in der Zwischenablage sind beschädigt: ")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].endsWith("Es wurde nichts eingefügt.")) << boxes[0].toStdString();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(g->Cells(c, r), QString()) << c << "," << r;

    // The next paste, text from the other program, goes in.
    QProcess text;
    text.start(xclip(), {"-selection", "clipboard", "-i"});
    ASSERT_TRUE(text.waitForStarted());
    text.write("a\tb");
    text.closeWriteChannel();
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == "a\tb"; }));
    // (The pointer is still on the cell and the grid has the focus back: the key alone.)
    ASSERT_TRUE(desktoptest::xdo({"key", "ctrl+v"}));
    EXPECT_TRUE(waitFor([&] { return g->Cells(2, 2) == "a" && g->Cells(3, 2) == "b"; })) << g->Cells(2, 2).toStdString();
    owner.kill();
    text.kill();
    owner.waitForFinished();
    text.waitForFinished();
}

// A whole grid's cell form that another program owns on the clipboard, cut to 60 % (its last
// records gone): Ctrl+V in the grid is refused whole with a German message, and every one of the
// grid's 55 cells stays as it was. The whole form, served the same way, pastes.
TEST(ClipboardXvfb, ACutCellFormFromAnotherProgramIsRefusedWhole)
{
    if (!haveX() || xclip().isEmpty())
        GTEST_SKIP() << "needs the xcb platform (xvfb-run) and xclip";
    auto g = makeGrid(11, 5);
    g->Navigation()->AllowFmtClipboard = true;
    g->Navigation()->AllowClipboardShortCuts = true;
    g->StoreFixedCells = true;
    QStringList before;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 11; ++c) {
            g->SetCells(c, r, QStringLiteral("z%1s%2").arg(r).arg(c));
            before << g->Cells(c, r);
        }
    g->CopyRangeToClipboard(tk::TGridRect{0, 0, 10, 4}, false);
    // The form as another program sees it on the clipboard, under its X target.
    const QByteArray targets = run(xclip(), {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    QString target;
    for (const QByteArray& t : targets.split('\n'))
        if (t.contains("TZedEzeravIvur Cells"))
            target = QString::fromUtf8(t.trimmed());
    ASSERT_FALSE(target.isEmpty()) << targets.constData();
    const QByteArray form = run(xclip(), {"-selection", "clipboard", "-t", target, "-o"});
    ASSERT_GT(form.size(), 1000);

    g->resize(700, 200);
    g->show();
    ASSERT_TRUE(desktoptest::waitFor([&] { return g->windowHandle() && g->windowHandle()->isExposed(); }));
    QApplication::setActiveWindow(g.get());
    g->setFocus();
    // What the user sees of a paste: the text of a known failure, raised from the key or shown by
    // the grid's own guard (its box is read and closed while it waits for the user).
    auto pasteByKey = [&] {
        QString told;
        QTimer reader;
        QObject::connect(&reader, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    told = box->text();
                    box->done(QMessageBox::Ok);
                }
        });
        reader.start(20);
        try {
            QTest::keyClick(g.get(), Qt::Key_V, Qt::ControlModifier);
        } catch (const platform::EKnownError& e) {
            told = e.message();
        }
        return told;
    };
    for (int percent : {60, 100}) {
        SCOPED_TRACE(percent);
        // xclip takes the clipboard and serves the bytes from a child of its own.
        const QByteArray served = form.left(form.size() * percent / 100);
        run(xclip(), {"-selection", "clipboard", "-t", target, "-i"}, served);
        ASSERT_TRUE(desktoptest::waitFor([&] {
            const QMimeData* m = QGuiApplication::clipboard()->mimeData();
            return m && m->hasFormat(grid::TZedEzeravIvur::CellFormMime())
                   && m->data(grid::TZedEzeravIvur::CellFormMime()).size() == served.size();
        }));
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 11; ++c)
                g->SetCells(c, r, before[r * 11 + c]);
        g->SetCells(3, 3, QStringLiteral("geändert"));
        g->SetSelection(tk::TGridRect{0, 0, 0, 0});
        const QString told = pasteByKey();
        if (percent < 100) {
            EXPECT_TRUE(told.startsWith(QStringLiteral("Die Zellen in der Zwischenablage sind beschädigt: ")))
                << told.toStdString();
            EXPECT_TRUE(told.endsWith(QStringLiteral("Es wurde nichts eingefügt."))) << told.toStdString();
            EXPECT_EQ(g->Cells(3, 3), QStringLiteral("geändert")) << "a refused paste changes nothing";
        } else {
            EXPECT_TRUE(told.isEmpty()) << told.toStdString();
            EXPECT_EQ(g->Cells(3, 3), before[3 * 11 + 3]);
        }
        int same = 0;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 11; ++c)
                same += g->Cells(c, r) == before[r * 11 + c] ? 1 : 0;
        EXPECT_EQ(same, percent < 100 ? 54 : 55);
        EXPECT_EQ(g->ColCount(), 11);
        EXPECT_EQ(g->RowCount(), 5);
    }
}

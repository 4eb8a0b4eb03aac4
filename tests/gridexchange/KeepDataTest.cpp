// Data that must survive the grid's exchange paths: awkward texts through the text stream after a
// paste and after a workbook load, the footer's calculations while rows come and go, footer and
// search bar together, highlighting that never reaches the stored texts, UTF-16 CSV files, rich
// text dragged as plain text, and caller formats of the progress bar.
#include "ExchangeFixture.h"

#include "grid/GridSearchBar.h"
#include "grid/ZodUvuzFooter.h"
#include "grid/exchange/DragData.h"
#include "grid/footer/FooterPanel.h"
#include "grid/minihtml/MiniHTML.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace xtest;
using grid::TZedEzeravIvur;

namespace {

// Builds the path under the source tree's tests/gridexchange/data directory; the name is appended
// as Latin-1, so only plain ASCII file names come through unchanged.
QString keptDataFile(const char* name) { return QStringLiteral(QLY_SOURCE_DIR "/tests/gridexchange/data/") + QLatin1String(name); }

// The texts the stream has to give back as they were (the workbook holds the same, its last one
// cut to a cell's 32767 characters).
QStringList awkwardTexts()
{
    // Grows by ten characters per pass ("Zeile ", ü, €, CR, LF) until it reaches 1 << 20 =
    // 1048576: 104858 passes, so 1048580 characters, far beyond the 32767 a workbook cell keeps.
    QString big;
    while (big.size() < (1 << 20))
        big += QStringLiteral("Zeile \u00fc\u20ac\r\n");
    // The order matters: the workbook test compares every entry but the last by its index and
    // checks only the last one's length. The NUL entry is built with an explicit length of 10 so
    // the NUL stays inside the string instead of ending it.
    return {QStringLiteral("zeile1\nzeile2"),
            QStringLiteral("a\rb"),
            QStringLiteral("a\r\nb"),
            QStringLiteral("tab\there"),
            QStringLiteral("\"quoted\" and \"\"double\"\""),
            QString::fromUtf16(u"nul\0inside", 10),
            QStringLiteral("\x08 backspace and \x1B escape"),
            QStringLiteral("\n\x1B" "starts with LF ESC"),
            big};
}

// Quotes a field the CSV way: every quote is doubled and the whole is wrapped, so `a"b` becomes
// `"a""b"`, and line breaks and tabs inside stay part of one pasted cell.
QString quotedField(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

// Saves the grid to the text stream and loads it into a new grid.
std::unique_ptr<TZedEzeravIvur> throughStream(TZedEzeravIvur& g)
{
    // The buffer is read and written in place; it lives only until the copy has loaded.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    g.SaveToStream(buffer);
    // Saving leaves the position at the end; without the seek the load would read nothing.
    buffer.seek(0);
    // The 2×2 size does not matter: the stream's first line sets the column and row counts.
    auto copy = makeGrid(2, 2);
    // With multi-line cells off, a load keeps only a cell's first line (see the stream round-trip
    // test), so the copy would lose the line breaks.
    copy->Multilinecells = true;
    // Copied so that both grids agree on whether fixed cells are part of the stream.
    copy->StoreFixedCells = g.StoreFixedCells;
    copy->LoadFromStream(buffer);
    return copy;
}

void expectSameCells(TZedEzeravIvur& a, TZedEzeravIvur& b)
{
    // ASSERT leaves only this helper, not the calling test, when the sizes differ.
    ASSERT_EQ(a.RowCount(), b.RowCount());
    ASSERT_EQ(a.ColCount(), b.ColCount());
    // EXPECT_TRUE with == rather than EXPECT_EQ, so a failure prints just the first 40 characters
    // of each side instead of the megabyte text.
    for (int r = 0; r < a.RowCount(); ++r)
        for (int c = 0; c < a.ColCount(); ++c)
            EXPECT_TRUE(a.Cells(c, r) == b.Cells(c, r))
                << "cell " << c << "," << r << ": " << a.Cells(c, r).left(40).toStdString() << " / "
                << b.Cells(c, r).left(40).toStdString();
}

} // namespace

TEST(KeepData, AwkwardTextsPastedComeBackFromTheStreamExactly)
{
    const QStringList texts = awkwardTexts();
    // One fixed row plus one normal row for each text.
    auto g = makeGrid(2, int(texts.size()) + 1);
    g->Multilinecells = true;
    g->Navigation()->AllowClipboardShortCuts = true;
    g->resize(400, 300);
    g->show();
    // The Ctrl+V shortcut reaches the grid only when its window is active and it holds the focus.
    QApplication::setActiveWindow(g.get());
    g->setFocus();
    QStringList lines;
    for (const QString& t : texts)
        lines << quotedField(t);
    // Rows are joined with CRLF outside the quotes; the CR and LF inside a quoted field belong to
    // that field.
    QGuiApplication::clipboard()->setText(lines.join(QLatin1String("\r\n")));
    g->FocusCell(1, 1, true);
    QTest::keyClick(g.get(), Qt::Key_V, Qt::ControlModifier);
    for (int i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(g->Cells(1, 1 + i) == texts[i]) << "pasted text " << i << ": " << g->Cells(1, 1 + i).left(30).toStdString();
    auto copy = throughStream(*g);
    expectSameCells(*g, *copy);
}

TEST(KeepData, AwkwardTextsOfAWorkbookComeBackFromTheStreamExactly)
{
    auto g = makeGrid(2, 2);
    g->StoreFixedCells = false;   // A1 goes to the first normal cell
    g->LoadFromXLS(keptDataFile("awkward-texts.xls"));
    const QStringList texts = awkwardTexts();
    // Stops before the last text, which the workbook holds cut to a cell's 32767 characters; only
    // that length is checked.
    for (int i = 0; i + 1 < texts.size(); ++i)
        ASSERT_TRUE(g->Cells(1, 1 + i) == texts[i]) << "workbook text " << i << ": " << g->Cells(1, 1 + i).left(30).toStdString();
    ASSERT_EQ(g->Cells(1, int(texts.size())).size(), 32767);
    auto copy = throughStream(*g);
    expectSameCells(*g, *copy);
}

TEST(KeepData, FooterKeepsItsCalculationWhenRowsAreAddedAtTheEnd)
{
    // Each block builds its own grid: rows 1 to 3 hold 1, 2 and 3, and the footer below them sums
    // column 1 to 6. The "%g" float format shows the sum as "6", not with decimals.
    auto footered = [] {
        auto g = makeGrid(3, 5);   // rows 1..3 data, row 4 the footer
        g->resize(400, 300);
        for (int r = 1; r <= 3; ++r)
            g->SetCells(1, r, QString::number(r));
        g->SetFloatFormat(QStringLiteral("%g"));
        g->FloatingFooter()->SetVisible(true);
        g->SetFooterCalc(1, 1);
        g->CalcFooter(-1);
        return g;
    };
    {   // more rows by count: the footer row stays last, the new rows are empty data rows
        auto g = footered();
        ASSERT_EQ(g->Cells(1, 4), "6");
        // Rows 0 to 7: the footer moves to row 7, and the old footer row 4 becomes an empty data
        // row, so the new sum is 1+2+3+10 = 16.
        g->SetRowCount(8);
        g->SetCells(1, 4, "10");
        g->CalcFooter(-1);
        EXPECT_EQ(column(*g, 1, 1), QStringList({"1", "2", "3", "10", "", "", "16"}));
    }
    {   // a paste at the last data row that runs past it
        auto g = footered();
        g->show();
        QApplication::setActiveWindow(g.get());
        g->setFocus();
        // Without row growth the three pasted lines would be cut at the footer; with it, rows 3 to
        // 5 take 30, 40 and 50 and the footer sums 1+2+30+40+50 = 123.
        g->Navigation()->AllowClipboardRowGrow = true;
        g->Navigation()->AllowClipboardShortCuts = true;
        QGuiApplication::clipboard()->setText(QStringLiteral("30\r\n40\r\n50"));
        g->FocusCell(1, 3, true);
        QTest::keyClick(g.get(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(column(*g, 1, 1), QStringList({"1", "2", "30", "40", "50", "123"}));
    }
    {   // a CSV file with another number of lines
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("werte.csv"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a;5\r\nb;6\r\nc;7\r\nd;8\r\ne;9\r\n");
        f.close();
        auto g = footered();
        // Lines start at row 1, leaving fixed row 0 untouched; five lines plus the footer give the
        // six entries checked.
        g->StoreFixedCells = false;
        g->LoadFromCSV(path);
        EXPECT_EQ(column(*g, 2, 1), QStringList({"5", "6", "7", "8", "9", ""}));
        // Column 2 gets its own sum, 5+6+7+8+9 = 35, while column 1 now holds only letters and
        // sums to 0.
        g->SetFooterCalc(2, 1);
        g->CalcFooter(-1);
        EXPECT_EQ(g->Cells(2, g->RowCount() - 1), "35");
        EXPECT_EQ(g->Cells(1, g->RowCount() - 1), "0");   // column 1 holds no numbers now
    }
}

TEST(KeepData, FooterAndSearchBarAreStackedUnderTheCells)
{
    QWidget window;
    window.resize(520, 320);
    // A child of a plain window rather than a fixture grid, so its geometry inside the window can
    // be set and measured.
    auto* g = new TZedEzeravIvur(&window);
    g->setGeometry(10, 10, 500, 300);
    g->SetColCount(4);
    g->SetRowCount(30);
    for (int r = 1; r < 29; ++r)
        g->SetCells(1, r, QString::number(r));
    g->FloatingFooter()->SetVisible(true);
    g->SetFooterCalc(1, 1);
    grid::GridSearchFooter(g)->SetVisible(true);
    g->CalcFooter(-1);
    window.show();
    // Lets the pending layout run before any geometry is read.
    QApplication::processEvents();
    grid::TFooterPanel* footer = g->FooterPanel();
    auto* search = grid::GridSearchPanel(g);
    ASSERT_TRUE(footer->isVisible());
    ASSERT_TRUE(search->isVisible());
    const QRect cells = g->viewport()->geometry();
    EXPECT_EQ(footer->geometry().top(), cells.bottom() + 1);
    EXPECT_EQ(search->geometry().top(), footer->geometry().bottom() + 1);
    EXPECT_EQ(search->height(), 32);
    EXPECT_LE(search->geometry().bottom(), g->contentsRect().bottom());
    EXPECT_FALSE(footer->geometry().intersects(search->geometry()));
    // A screenshot is saved only when QLY_SHOTS names a directory.
    if (const QString shots = qEnvironmentVariable("QLY_SHOTS"); !shots.isEmpty())
        window.grab().save(shots + QStringLiteral("/footer-and-search.png"));
    // Either one alone takes only its own room.
    grid::GridSearchFooter(g)->SetVisible(false);
    EXPECT_EQ(g->viewport()->geometry().bottom() + 1, footer->geometry().top());
    // Hiding the 32-pixel search bar gives those pixels back to the cells.
    EXPECT_EQ(g->viewport()->geometry().height(), cells.height() + 32);
}

TEST(KeepData, HighlightingMarksTheViewAndNotTheTexts)
{
    auto g = makeGrid(3, 4);
    g->resize(500, 300);
    // The angle brackets and markup check that the view escapes stored text before it adds its own
    // marks.
    g->SetCells(1, 1, QStringLiteral("1 < 2 > b"));
    g->SetCells(2, 2, QStringLiteral("<b>bold</b> b"));
    g->Navigation()->AllowClipboardShortCuts = true;
    auto* bar = grid::GridSearchPanel(g.get());
    grid::GridSearchFooter(g.get())->SetVisible(true);
    g->show();
    QApplication::processEvents();
    auto* edit = bar->findChild<QLineEdit*>(QStringLiteral("SearchEdit"));
    auto* highlight = bar->findChild<QToolButton*>(QStringLiteral("SearchHighlight"));
    ASSERT_TRUE(edit && highlight);
    QTest::keyClicks(edit, "b");
    // Made checkable before the click, so the click leaves highlighting switched on.
    highlight->setCheckable(true);
    QTest::mouseClick(highlight, Qt::LeftButton);
    EXPECT_EQ(g->HighlightedText(), "b");
    // The stored texts stay; the view shows the plain text's characters, the found ones marked.
    EXPECT_EQ(g->Cells(1, 1), "1 < 2 > b");
    EXPECT_EQ(g->Cells(2, 2), "<b>bold</b> b");
    QString shown = g->Cells(1, 1);
    int kind = 0;
    // The return value and kind tell whether the view marks this cell. Shown gets marked-up text
    // whose < and > come back only through entity decoding, as the next check proves.
    ASSERT_TRUE(g->ViewHighlight(1, 1, shown, kind));
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(shown.contains(QLatin1String("<hi>b</hi>")));
    EXPECT_EQ(minihtml::DecodeEntities(minihtml::MiniHTMLToText(shown)), "1 < 2 > b");
    // Copies and streams carry the stored texts.
    g->SetSelection(tk::TGridRect{1, 1, 2, 2});
    g->setFocus();
    QTest::keyClick(g.get(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QLatin1String("1 < 2 > b"))) << copied.toStdString();
    EXPECT_FALSE(copied.contains(QLatin1String("<hi>")));
    auto copy = throughStream(*g);
    EXPECT_EQ(copy->Cells(1, 1), "1 < 2 > b");
    // Closing the bar leaves nothing marked.
    auto* close = bar->findChild<QToolButton*>(QStringLiteral("SearchClose"));
    ASSERT_TRUE(close);
    // Closing the bar clears the search text, so ViewHighlight reports nothing for the cell.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(g->HighlightedText().isEmpty());
    shown = g->Cells(1, 1);
    kind = 0;
    EXPECT_FALSE(g->ViewHighlight(1, 1, shown, kind));
}

TEST(KeepData, UnicodeCsvFilesWithAByteOrderMarkLoadAsText)
{
    QTemporaryDir dir;
    for (const bool bigEndian : {false, true}) {
        const QString path = dir.filePath(bigEndian ? QStringLiteral("be.csv") : QStringLiteral("le.csv"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text = QStringLiteral("Name;Stra\u00dfe\r\nM\u00fcller;Hauptstr. 1\r\n");
        QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        // Every character here lies in the Basic Multilingual Plane, so each QChar becomes exactly
        // two bytes, ordered to match the byte-order mark.
        for (const QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
        }
        f.write(bytes);
        f.close();
        auto g = makeGrid(3, 2);
        g->StoreFixedCells = false;
        g->LoadFromCSV(path);
        EXPECT_EQ(row(*g, 1, 1), QStringList({"Name", "Stra\u00dfe"}));
        EXPECT_EQ(row(*g, 2, 1), QStringList({"M\u00fcller", "Hauptstr. 1"}));
    }
}

TEST(KeepData, DraggedRichTextCellOffersItsPlainText)
{
    auto g = makeGrid(3, 3);
    g->resize(400, 300);
    g->DragDropSettings()->OleDropSource = true;
    g->DragDropSettings()->SetOleDropRTF(true);
    g->SetCells(1, 1, QStringLiteral("{\\rtf1\\ansi Hallo \\b Welt\\b0\\par}"));
    g->SetSelection(tk::TGridRect{1, 1, 1, 1});
    QString plain, rich;
    // DragExecutor is a static hook shared by all grids; it is saved here and restored right after
    // the drag so later tests start a real drag.
    const auto saved = TZedEzeravIvur::DragExecutor();
    TZedEzeravIvur::DragExecutor() = [&](QMimeData* data, Qt::DropActions, TZedEzeravIvur*, const QPixmap&, QPoint) {
        // The hook owns the mime data, so it is freed here. IgnoreAction ends the drag at once,
        // with no event loop.
        std::unique_ptr<QMimeData> owned(data);
        plain = QString::fromUtf8(data->data(grid::exchange::TextMime()));
        rich = QString::fromLatin1(data->data(grid::exchange::RTFMime()));
        return Qt::IgnoreAction;
    };
    g->StartOleDrag(1, 1);
    TZedEzeravIvur::DragExecutor() = saved;
    g->DragDropSettings()->SetOleDropRTF(false);
    EXPECT_TRUE(plain.contains(QLatin1String("Hallo Welt"))) << plain.toStdString();
    EXPECT_FALSE(plain.contains(QLatin1String("rtf")));
    EXPECT_TRUE(rich.startsWith(QLatin1String("{\\rtf1")));
}

TEST(KeepData, ProgressBarAndFooterTakeAnyCallerFormat)
{
    struct Case {
        const char* format;
        double value;
        const char* text;
    };
    // Each case gives a format, a value and the expected text: %s, %n and %p stay literal, a lone
    // % stays, and %d takes the whole part (3.14159 gives 3).
    for (const Case& c : {Case{"Wert %s", 42, "Wert %s"}, Case{"%d %%", 42, "42 %"}, Case{"%5.1f", 2.24, "  2.2"},
                          Case{"%n%p", 7, "%n%p"}, Case{"%04x", 255, "00ff"}, Case{"%", 1, "%"},
                          Case{"%.2f of %d", 3.14159, "3.14 of 3"}}) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(grid::FormatNumber(QString::fromLatin1(c.format), c.value), QString::fromLatin1(c.text));
        QImage image(120, 20, QImage::Format_RGB32);
        QPainter p(&image);
        // Nothing is checked on the drawing; every format must pass through the progress bar
        // without failing.
        grid::DrawProgressBar(p, image.rect(), 0xFF0000, 0xFFFFFF, 0xFFFFFF, 0, int(c.value), 0, 0, 0, 100,
                              QString::fromLatin1(c.format), gfx::clNone);
    }
    // The footer's numbers follow the grid's float format the same way.
    auto g = makeGrid(3, 4);
    g->SetCells(1, 1, "2");
    g->SetCells(1, 2, "3");
    // The footer sum 2+3 runs through the same formatting, so %s stays literal and %.1f gives 5.0.
    g->SetFloatFormat(QStringLiteral("Summe %s %.1f"));
    g->FloatingFooter()->SetVisible(true);
    g->SetFooterCalc(1, 1);
    g->CalcFooter(-1);
    EXPECT_EQ(g->Cells(1, 3), "Summe %s 5.0");
}

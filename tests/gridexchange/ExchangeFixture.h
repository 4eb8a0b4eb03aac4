#pragma once
// Grids for the exchange tests.
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"

#include <QStringList>
#include <ostream>
#include <memory>

namespace xtest {

inline std::unique_ptr<grid::TZedEzeravIvur> makeGrid(int cols = 5, int rows = 5)
{
    auto g = std::make_unique<grid::TZedEzeravIvur>();
    g->SetColCount(cols);
    g->SetRowCount(rows);
    g->SetGridOptions(g->GridOptions() | tk::goEditing);
    return g;
}

inline QStringList column(grid::TZedEzeravIvur& g, int col, int from = 0)
{
    QStringList out;
    for (int r = from; r < g.RowCount(); ++r)
        out << g.Cells(col, r);
    return out;
}

inline QStringList row(grid::TZedEzeravIvur& g, int r, int from = 0)
{
    QStringList out;
    for (int c = from; c < g.ColCount(); ++c)
        out << g.Cells(c, r);
    return out;
}

// Records: column 0 an ID, 1 Name, 2 Gruppe ("A" or "B"), 3 Wert; row 0 and column 0 fixed; a
// drop target and a drag source.
inline std::unique_ptr<grid::TZedEzeravIvur> records(int n)
{
    auto g = makeGrid(4, n + 1);
    g->SetFixedRows(1);
    g->SetFixedCols(1);
    g->resize(600, 400);
    g->DragDropSettings()->SetOleDropTarget(true);
    g->DragDropSettings()->OleDropSource = true;
    g->SetCells(1, 0, "Name");
    g->SetCells(2, 0, "Gruppe");
    g->SetCells(3, 0, "Wert");
    for (int i = 1; i <= n; ++i) {
        g->SetCells(0, i, QStringLiteral("id%1").arg(i));
        g->SetCells(1, i, QStringLiteral("n%1").arg(i));
        g->SetCells(2, i, i % 2 ? "A" : "B");
        g->SetCells(3, i, QStringLiteral("w%1").arg(i));
    }
    return g;
}

// Every record's row as "id|name|group|value", in the order the grid holds them, once the view
// is plain again (filter off, groups expanded and ended, hidden rows shown, ranges split).
inline QStringList plainRecords(grid::TZedEzeravIvur& g)
{
    g.SetFilterActive(false);
    g.ExpandAll();
    g.UnHideRowsAll();
    g.UnGroup();
    g.UnmergeAllColumns();
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 0; c < g.ColCount(); ++c)
            if (g.IsMergedCell(c, r))
                g.SplitCells(g.BaseCell(c, r).x(), g.BaseCell(c, r).y());
    QStringList out;
    for (int r = g.FixedRows(); r < g.RowCount(); ++r)
        out << row(g, r).join('|');
    return out;
}

// Sets the grid locale for the scope.
class LocaleScope {
public:
    explicit LocaleScope(QChar decimal, QChar date = QLatin1Char('.'), QString dateFormat = QStringLiteral("dd.MM.yyyy"))
        : m_saved(grid::CurrentGridLocale())
    {
        grid::GridLocale l = m_saved;
        l.decimalSeparator = decimal;
        l.thousandSeparator = decimal == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
        l.dateSeparator = date;
        l.shortDateFormat = dateFormat;
        grid::SetGridLocale(l);
    }
    ~LocaleScope() { grid::SetGridLocale(m_saved); }
private:
    grid::GridLocale m_saved;
};

} // namespace xtest

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

// Filtering the string grid's rows: rows that fail the filter conditions are hidden.
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"

#include <cmath>

namespace grid {

// Folds the conditions into one result in list order, each with its own operation. foSHORT returns
// false at the first failing condition and otherwise resets the result to true. For example, a
// first condition with foNONE that matches gives true, and a second with foXOR that also matches
// gives true != true, which is false.
bool TZedEzeravIvur::RowMatchesFilter(int row)
{
    bool result = true;
    for (int i = 0; i < m_filter.Count(); ++i) {
        const TFilterData& f = m_filter.Items(i);
        // fcNormal tests the stored cell text; any other data kind tests the text as displayed.
        QString text = f.Data == fcNormal ? Cells(f.Column, row) : DisplayText(f.Column, row);
        if (!f.Prefix.isEmpty() && text.startsWith(f.Prefix))
            text.remove(0, f.Prefix.size());
        if (!f.Suffix.isEmpty()) {
            const qsizetype at = text.indexOf(f.Suffix);
            // The suffix is chopped only where its first occurrence ends the text.
            if (at >= 0 && at + f.Suffix.size() == text.size())
                text.chop(f.Suffix.size());
        }
        bool match = false;
        try {
            // A condition that throws while being matched counts as no match rather than stopping
            // the filter.
            match = MatchFilterExpression(f.Condition, text, f.CaseSensitive);
        } catch (const std::exception&) {
            match = false;
        }
        switch (f.Operation) {
        case foSHORT:
            if (!match)
                return false;
            result = true;
            break;
        case foNONE:
            result = match;
            break;
        case foAND:
            result = result && match;
            break;
        case foXOR:
            result = result != match;
            break;
        case foOR:
            result = result || match;
            break;
        }
    }
    return result;
}

// Tests the rows between the fixed rows and the footers and hides all failing rows in one call
// after the loop. Progress is reported in whole percent: 3 of 8 rows gives 37.5, which rounds to
// 38.
void TZedEzeravIvur::ApplyFilter()
{
    endEditBeforeLayout();
    const int total = RowCount() - FixedFooters() - FixedRows();
    std::vector<int> hide;
    int n = 0;
    auto progress = [&] {
        if (OnFilterProgress && total > 0)
            OnFilterProgress(this, short(std::nearbyint(double(n) / total * 100.0)));
    };
    for (int r = FixedRows(); r <= RowCount() - FixedFooters() - 1; ++r) {
        if (!RowMatchesFilter(r))
            hide.push_back(RealRowIndex(r));
        ++n;
        progress();
    }
    HideRowList(hide);
    // A last report is made after the hiding.
    progress();
}

void TZedEzeravIvur::SetFilterActive(bool value)
{
    if (value != m_filterActive) {
        endEditBeforeLayout();
        m_filterActive = value;
        if (value) {
            // The fixed-row count is saved so that switching the filter off can restore it.
            m_filterFixedRows = FixedRows();
            BeginUpdate();
            try {
                ApplyFilter();
            } catch (...) {
                EndUpdate();
                throw;
            }
            EndUpdate();
        } else {
            UnHideRowsAll();
            SetFixedRows(m_filterFixedRows);
            if (SelectionHidden())
                UnHideSelection();
        }
    }
    // The footer is recalculated on every call, even when the value did not change.
    CalcFooter(-1);
}

} // namespace grid

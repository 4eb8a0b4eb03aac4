// What the content page tests need of the editor's source memo, in a unit of its own (the memo's
// names do not mix with those of the page's other controls).
#include "htmleditor/memo/ZedMemo.h"

#include <QPoint>
#include <QWidget>

namespace contenttest {

// The point of the memo's viewport just behind the first occurrence of a text (a click there
// puts the caret behind it); (-1,-1) when the memo does not show it.
QPoint SourcePointBehind(QWidget* memoWidget, const QString& text)
{
    auto* memo = qobject_cast<TZedMemo*>(memoWidget);
    if (!memo)
        return QPoint(-1, -1);
    for (int row = 0; row < memo->Lines().Count(); ++row) {
        const int col = int(memo->LineText(row).indexOf(text));
        if (col >= 0)
            return memo->CellOrigin(TZedPos{col + int(text.length()), row}) + QPoint(1, memo->CellHeight() / 2);
    }
    return QPoint(-1, -1);
}

QWidget* SourceViewport(QWidget* memoWidget)
{
    auto* memo = qobject_cast<TZedMemo*>(memoWidget);
    return memo ? memo->viewport() : nullptr;
}

QString SourceText(QWidget* memoWidget)
{
    auto* memo = qobject_cast<TZedMemo*>(memoWidget);
    return memo ? memo->Lines().Text() : QString();
}

}  // namespace contenttest

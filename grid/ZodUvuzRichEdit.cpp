/*
 * Hosts the grid's rich-text cell editor on the grid's viewport, hidden until the grid shows it.
 * Its document reports each change of its laid-out size, and requestResize then grows the current
 * row while typing when the grid sizes rows by height. Escape hands the cancel to the grid, and Up
 * or Down is passed back to the grid when cells hold a single line. Losing the focus ends the edit
 * only when the focus goes to the grid or its viewport.
 */
#include "grid/ZodUvuzRichEdit.h"

#include "grid/ZodUvuz.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QTextDocument>
#include <cmath>

namespace grid {

TRichInplaceEdit::TRichInplaceEdit(TZedEzeravIvur* grid) : VOdoZozaRere(grid), m_owner(grid)
{
    setObjectName(QStringLiteral("RichEdit"));
    setParent(grid->viewport());
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(2);   // the formatting rectangle inset by 2 on every side
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { requestResize(); });
    hide();
}

void TRichInplaceEdit::requestResize()
{
    UpdateRequestedSize();
    TZedEzeravIvur* g = m_owner;
    // No growth while locked or hidden, or when the grid's size-while-typing height is off.
    if (!g || Locked() || !isVisible() || !g->SizeWhileTyping()->Height)
        return;
    const int row = g->Row();
    const QRect cell = g->CellRect(g->Col(), row);
    const int req = ReqHeight();
    // Rows only grow, and only while the taller editor still fits in the viewport: with the cell
    // top at 100, a required height of 40 and a viewport 130 high, 140 > 130 stops it. Otherwise
    // the editor takes the height plus 4 and the row plus 5.
    if (req <= g->RowHeights(row) || cell.top() + req > g->viewport()->height())
        return;
    resize(width(), req + 4);
    g->SetRowHeights(row, req + 5);
    if (g->OnEndRowSize)
        g->OnEndRowSize(g, row);
}

void TRichInplaceEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    TZedEzeravIvur* g = m_owner;
    if (g && key == Qt::Key_Escape && g->EditorControlActive()) {
        // Escape gives the cell back the text it had: nothing typed is stored.
        g->cancelRichEdit(event->modifiers());
        return;
    }
    VOdoZozaRere::keyPressEvent(event);
    // The editor handles the arrow first; then the grid takes the focus and gets a fresh copy of
    // the key, so the move goes to another row.
    if (g && (key == Qt::Key_Up || key == Qt::Key_Down) && !g->WordWrap() && !g->Multilinecells) {
        g->setFocus();
        QKeyEvent e(QEvent::KeyPress, key, event->modifiers());
        QApplication::sendEvent(g, &e);
    }
}

void TRichInplaceEdit::focusOutEvent(QFocusEvent* event)
{
    TZedEzeravIvur* g = m_owner;
    // Focus passing to any other widget leaves the edit open.
    if (g && (QApplication::focusWidget() == g || QApplication::focusWidget() == g->viewport()))
        g->EndInplaceEdit();
    VOdoZozaRere::focusOutEvent(event);
}

} // namespace grid

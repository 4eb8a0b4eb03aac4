/*
 * A strip kept just below a scroll area's viewport: the grid paints it and gives its hints through
 * IFooterHost, and ExpandFooterTemplate fills in column tags of a preview template. The panel
 * starts hidden. SetPanelHeight shows it, reserves the host's bottom margin and places it. The
 * viewport's resize and move events re-place it, and horizontal scrolling repaints it. Tooltips
 * ask the host for the column under the mouse and its hint, and moving the mouse to another column
 * hides the old hint.
 */
#include "grid/footer/FooterPanel.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

namespace grid {

TFooterPanel::TFooterPanel(IFooterHost* host, QAbstractScrollArea* area)
    : TGuardedEvents(area), m_host(host), m_area(area)
{
    setObjectName(QStringLiteral("FooterPanel"));
    setMouseTracking(true);
    hide();
    m_viewport = area->viewport();
    m_viewport->installEventFilter(this);
    connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
}

void TFooterPanel::SetPanelHeight(int height)
{
    // A negative height counts as 0, which hides the panel and gives the host a zero margin.
    m_height = std::max(0, height);
    m_host->SetFooterMargin(m_height);
    setVisible(m_height > 0);
    place();
    update();
}

void TFooterPanel::place()
{
    if (!m_viewport)
        return;
    const QRect vp = m_viewport->geometry();
    setGeometry(vp.x(), vp.y() + vp.height(), vp.width(), m_height);
}

bool TFooterPanel::GuardedEventFilter(QObject* watched, QEvent* event)
{
    // The event is passed on, not consumed, so the viewport still handles its own resize and move.
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QWidget::eventFilter(watched, event);
}

void TFooterPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_host->PaintFooter(painter, rect());
}

bool TFooterPanel::GuardedEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int col = m_host->FooterColumnAt(help->pos().x());
        m_hintColumn = col;
        // An empty hint, a position over no column or ShowHints off all hide any tooltip. The
        // event counts as handled either way.
        const QString hint = col >= 0 && ShowHints ? m_host->FooterHint(col) : QString();
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, this);
        return true;
    }
    return QWidget::event(event);
}

void TFooterPanel::mouseMoveEvent(QMouseEvent* event)
{
    const int col = m_host->FooterColumnAt(event->position().toPoint().x());
    // A hint stays only while the mouse stays over the column it was shown for.
    if (col != m_hintColumn) {
        QToolTip::hideText();
        m_hintColumn = col;
    }
    QWidget::mouseMoveEvent(event);
}

void TFooterPanel::leaveEvent(QEvent* event)
{
    m_hintColumn = -1;
    QWidget::leaveEvent(event);
}

QString ExpandFooterTemplate(const QString& tmpl, const std::function<QString(int col)>& columnText)
{
    QString out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = tmpl.indexOf(QLatin1String("<#"), pos);
        if (open < 0) {
            out += QStringView(tmpl).mid(pos);
            break;
        }
        const qsizetype close = tmpl.indexOf(QLatin1Char('>'), open + 2);
        if (close < 0) {
            out += QStringView(tmpl).mid(pos);   // an unclosed tag and the rest stay
            break;
        }
        out += QStringView(tmpl).mid(pos, open - pos);
        bool ok = false;
        // A tag such as "<#2>" is replaced by columnText(2). One such as "<#x>" fails to parse and
        // adds nothing, so "Sum: <#2> of <#x>" gives "Sum: " + columnText(2) + " of ".
        const int col = QStringView(tmpl).mid(open + 2, close - open - 2).toInt(&ok);
        if (ok)
            out += columnText(col);
        pos = close + 1;
    }
    return out;
}

} // namespace grid

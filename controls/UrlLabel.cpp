/*
 * Makes a label act as a link: underlined, coloured, opening a target when a left click is
 * released inside it, with a Copy menu on right click. All colouring goes through ShowColor, which
 * adjusts the colour against the parent's palette, and changeEvent runs it again after palette or
 * parent changes. Every label opens targets through one shared Opener.
 */
#include "controls/UrlLabel.h"
#include "platform/grid/GridColors.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>

// A function-local static built on first call, so a replacement assigned through the returned
// reference applies to every label.
std::function<bool(const QString&)>& TUrlLabel::Opener()
{
    static std::function<bool(const QString&)> opener = [](const QString& target) {
        return QDesktopServices::openUrl(QUrl::fromUserInput(target));
    };
    return opener;
}

TUrlLabel::TUrlLabel(QWidget* parent) : TGuardedEvents(parent)
{
    setCursor(Qt::PointingHandCursor);
    ShowColor(FTextColor);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    FMenu = new QMenu(this);
    FMenu->addAction(QStringLiteral("Copy"), this, [this] { QApplication::clipboard()->setText(text()); });
}

void TUrlLabel::ShowColor(const QColor& color)
{
    FTextColor = color;
    // Read against the colours the label would have without its own.
    const QPalette scheme = parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, tk::ReadableOn(color, scheme, QPalette::Window));
    FColoring = true;
    // setPalette sends a PaletteChange event; FColoring makes changeEvent skip that event so
    // ShowColor does not call itself again.
    setPalette(pal);
    FColoring = false;
}

void TUrlLabel::changeEvent(QEvent* e)
{
    QLabel::changeEvent(e);
    if ((e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) && !FColoring)
        ShowColor(FTextColor);
}

void TUrlLabel::Click()
{
    if (OnClick)
        OnClick();
    // The target is the trimmed URL, or the caption when the URL is blank. OnClick runs first and
    // cannot stop the opening.
    const QString target = FURL.trimmed().isEmpty() ? text() : FURL.trimmed();
    if (!target.trimmed().isEmpty() && Opener())
        Opener()(target.trimmed());
}

void TUrlLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        FSavedColor = FTextColor;
        ShowColor(FActiveColor);
    }
    QLabel::mousePressEvent(e);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent* e)
{
    QLabel::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton)
        return;
    if (FSavedColor.isValid()) {
        ShowColor(FSavedColor);
        FSavedColor = QColor();
    }
    // A press inside followed by a release outside restores the colour but does not click.
    if (rect().contains(e->position().toPoint()))
        Click();
}

void TUrlLabel::contextMenuEvent(QContextMenuEvent* e)
{
    FMenu->popup(e->globalPos());
    e->accept();
}

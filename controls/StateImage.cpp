/*
 * Builds a 16 by 16 mark from three stacked labels of the same size, one per picture, and switches
 * between them by showing one label and hiding the others. Each label starts with a drawn round
 * mark. The setters replace a label's pixmap without changing which label is visible.
 */
#include "controls/StateImage.h"

#include <QLabel>
#include <QPainter>

TStateImage::TStateImage(QWidget* parent) : TGuardedEvents(parent)
{
    setFixedSize(16, 16);
    auto make = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(0, 0, 16, 16);
        l->setAlignment(Qt::AlignCenter);
        l->setAttribute(Qt::WA_TranslucentBackground);
        return l;
    };
    FGreen = make("ImageGreen");
    FGrey = make("ImageGrey");
    FYellow = make("ImageYellow");
    FGreen->setPixmap(DefaultMark(QColor(0, 170, 0)));
    FGrey->setPixmap(DefaultMark(QColor(160, 160, 160)));
    FYellow->setPixmap(DefaultMark(QColor(230, 200, 0)));
    // Raised to the top, so yellow covers the other two until ShowGreen or ShowGrey hides it.
    FYellow->raise();
}

QPixmap TStateImage::DefaultMark(const QColor& colour)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour.darker(160), 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    // The tick follows from the colour itself, since green must exceed red by more than 50. The
    // default green (0,170,0) passes; grey (160,160,160) and yellow (230,200,0) do not.
    if (colour.green() > colour.red() + 50) { // a tick on the green mark
        p.setPen(QPen(Qt::white, 2));
        p.drawPolyline(QPolygonF({ QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5.5) }));
    }
    return pm;
}

QPixmap TStateImage::ImageGreen() const { return FGreen->pixmap(); }
void TStateImage::SetImageGreen(const QPixmap& pm) { FGreen->setPixmap(pm); }
QPixmap TStateImage::ImageGrey() const { return FGrey->pixmap(); }
void TStateImage::SetImageGrey(const QPixmap& pm) { FGrey->setPixmap(pm); }
QPixmap TStateImage::ImageYellow() const { return FYellow->pixmap(); }
void TStateImage::SetImageYellow(const QPixmap& pm) { FYellow->setPixmap(pm); }

void TStateImage::ShowGreen()
{
    FGreen->show();
    FGrey->hide();
    FYellow->hide();
}

void TStateImage::ShowGrey()
{
    FGrey->show();
    FGreen->hide();
    FYellow->hide();
}

// isVisibleTo(this) reads each label's own shown or hidden state, so the answer holds even while
// the whole mark is off screen.
bool TStateImage::GreenShown() const { return FGreen->isVisibleTo(this); }
bool TStateImage::GreyShown() const { return FGrey->isVisibleTo(this); }
bool TStateImage::YellowShown() const { return FYellow->isVisibleTo(this); }

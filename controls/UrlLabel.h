#pragma once
// TUrlLabel: a label that opens its URL (or its caption) when clicked.
#include "platform/app/EventGuard.h"
#include <QColor>
#include <QLabel>
#include <functional>

class QMenu;

class TUrlLabel : public platform::TGuardedEvents<QLabel> {
    Q_OBJECT
public:
    explicit TUrlLabel(QWidget* parent = nullptr);

    QString URL() const { return FURL; }
    void SetURL(const QString& url) { FURL = url; }
    QColor ActiveColor() const { return FActiveColor; }
    void SetActiveColor(const QColor& c) { FActiveColor = c; }
    // The colour the text is in (blue, the active colour while the left button is down); a dark
    // colour scheme shows it lighter, as far as the window needs to keep it readable.
    QColor TextColor() const { return FTextColor; }
    QMenu* CopyMenu() const { return FMenu; }

    // Opens a target; replaceable (tests, other shells). Default: the desktop's opener.
    static std::function<bool(const QString&)>& Opener();

    std::function<void()> OnClick;

protected:
    virtual void Click();
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void ShowColor(const QColor& color);

    QString FURL;
    QColor FTextColor = QColor(0, 0, 0xFF);
    bool FColoring = false;
    QColor FActiveColor = QColor(0x80, 0x00, 0x80);
    QColor FSavedColor;
    QMenu* FMenu;
};

/*
 * Turns the drag events of one registered widget into callbacks. An event filter on that widget
 * checks the data's formats on enter and answers the source with an effect picked from Dragtypes,
 * which OnGetDropEffect may change. On a drop it reads the data, unless that was done on enter,
 * and calls OnDrop. TDropFileTarget accepts a drag only if it carries at least one local-file URL,
 * and splits the URLs into paths and unreadable names. The read data is cleared on leave and after
 * each drop.
 */
#include "controls/FileDropTarget.h"
#include "core/UserFile.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <stdexcept>

TDropTarget::TDropTarget(QObject* owner) : TGuardedEvents(owner) {}

TDropTarget::~TDropTarget()
{
    try {
        Unregister();
    } catch (...) {
        // The controls it watched are going with it; there is nothing left to release.
    }
}

void TDropTarget::Register(QWidget* control)
{
    // Registering the same control again does nothing. Any other control is unregistered first, so
    // at most one control is watched.
    if (control && control == m_target && m_registered)
        return;
    if (m_target)
        Unregister();
    if (!control)
        throw std::runtime_error("Failed to Register ");
    m_target = control;
    control->setAcceptDrops(true);
    control->installEventFilter(this);
    m_registered = true;
}

void TDropTarget::Unregister()
{
    // The flag is cleared before the null check, so it is false even when the watched widget is
    // already gone and the QPointer is null.
    m_registered = false;
    if (!m_target)
        return;
    m_target->removeEventFilter(this);
    m_target->setAcceptDrops(false);
    m_target = nullptr;
}

Qt::DropAction TDropTarget::GetDropEffect(Qt::KeyboardModifiers keys) const
{
    Qt::DropAction effect = Qt::IgnoreAction;
    // The first allowed type wins, in the order copy, move, link. For example, Dragtypes 6 (move
    // and link) gives a move.
    if (Dragtypes & (1u << dtCopy))
        effect = Qt::CopyAction;
    else if (Dragtypes & (1u << dtMove))
        effect = Qt::MoveAction;
    else if (Dragtypes & (1u << dtLink))
        effect = Qt::LinkAction;
    if (OnGetDropEffect)
        OnGetDropEffect(keys, effect);
    return effect;
}

bool TDropTarget::GuardedEventFilter(QObject* watched, QEvent* e)
{
    // Events of other objects, and any event after Unregister, pass through untouched.
    if (watched != m_target || !m_registered)
        return QObject::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::DragEnter: {
        auto* ev = static_cast<QDragEnterEvent*>(e);
        ClearData();
        // This is remembered so that DragMove can refuse the drag without checking the formats
        // again.
        m_dataValid = HasValidFormats(ev->mimeData());
        Qt::DropAction effect = GetDropEffect(ev->modifiers());
        if (!m_dataValid) {
            ev->ignore();
            return true;
        }
        // With GetDataOnEnter the data is read once, here, and a failed read refuses the whole
        // drag.
        if (GetDataOnEnter && !GetData(ev->mimeData()))
            effect = Qt::IgnoreAction;
        if (effect == Qt::IgnoreAction) {
            ev->ignore();
        } else {
            ev->setDropAction(KeepingDropAnswer(effect, ev->possibleActions()));
            ev->accept();
        }
        // This is reached only for valid formats, including when the effect was refused.
        if (OnEnter)
            OnEnter(ev->position().toPoint());
        return true;
    }
    case QEvent::DragMove: {
        auto* ev = static_cast<QDragMoveEvent*>(e);
        if (!m_dataValid) {
            ev->ignore();
            return true;
        }
        const Qt::DropAction effect = GetDropEffect(ev->modifiers());
        if (effect == Qt::IgnoreAction) {
            ev->ignore();
        } else {
            ev->setDropAction(KeepingDropAnswer(effect, ev->possibleActions()));
            ev->accept();
        }
        if (OnDragOver)
            OnDragOver(ev->position().toPoint());
        return true;
    }
    case QEvent::DragLeave:
        ClearData();
        m_dataValid = false;
        if (OnLeave)
            OnLeave();
        return true;
    case QEvent::Drop: {
        auto* ev = static_cast<QDropEvent*>(e);
        // The formats are checked again here rather than trusting m_dataValid.
        Qt::DropAction effect = HasValidFormats(ev->mimeData()) ? GetDropEffect(ev->modifiers()) : Qt::IgnoreAction;
        if (effect != Qt::IgnoreAction && !GetDataOnEnter && !GetData(ev->mimeData()))
            effect = Qt::IgnoreAction;
        if (effect == Qt::IgnoreAction) {
            ev->ignore();
        } else {
            ev->setDropAction(KeepingDropAnswer(effect, ev->possibleActions()));
            ev->accept();
            if (OnDrop)
                OnDrop(effect == Qt::MoveAction ? dtMove : effect == Qt::LinkAction ? dtLink : dtCopy,
                       ev->position().toPoint());
        }
        // Cleared after OnDrop, so Files holds the drop only inside that callback.
        ClearData();
        m_dataValid = false;
        return true;
    }
    default:
        return QObject::eventFilter(watched, e);
    }
}

TDropFileTarget::TDropFileTarget(QObject* owner) : TDropTarget(owner) {}

bool TDropFileTarget::HasValidFormats(const QMimeData* data) const
{
    if (!data || !data->hasUrls())
        return false;
    // One local-file URL is enough to accept the drag; other URLs are skipped later.
    for (const QUrl& u : data->urls())
        if (u.isLocalFile())
            return true;
    return false;
}

bool TDropFileTarget::GetData(const QMimeData* data)
{
    Files.clear();
    UnreadableNames.clear();
    if (!data)
        return false;
    for (const QUrl& u : data->urls()) {
        QString path, shown;
        // URLs that are neither readable paths nor local files are dropped silently.
        if (core::LocalFileOfUrl(u, path, &shown))
            Files << path;
        else if (u.isLocalFile())
            UnreadableNames << shown;
    }
    return !Files.isEmpty() || !UnreadableNames.isEmpty();
}

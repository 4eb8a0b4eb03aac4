#pragma once
// Drags between programs on the virtual X server of a desktop test (DesktopSession.h): the
// pointer's path for xdotool, and the other program of tests/contentpage/desktop/DragPeer.cpp
// (a window with a drop zone and a drag source) with its reports.
#include "DesktopSession.h"

#include <QCursor>
#include <QDrag>
#include <QElapsedTimer>
#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace desktoptest {

// A drag is driven by what its two ends report, not by pauses: Qt starts a drag only once it has
// handled the moves past the drag distance with the button held, and a release drops only where
// the source was told the target takes the drag. A busy or stopped program only makes it slower.

// The end a drag starts from.
class DragSource {
public:
    virtual ~DragSource() = default;
    virtual void Arm() const = 0;        // before the pointer is pressed
    virtual bool Started() const = 0;    // its drag runs
    virtual bool Accepting() const = 0;  // it was told last that the target under the pointer takes the drag
    virtual QString Report() const = 0;  // for a failure
};

// The end a drag goes to.
class DragTarget {
public:
    virtual ~DragTarget() = default;
    virtual void Arm() const = 0;
    virtual bool Entered() const = 0;    // the drag has come over it since Arm()
    virtual QString Report() const = 0;
};

// A widget of this program as the drag's source: its drag runs once a QDrag made for it exists
// (QDrag's source is its parent, and exec() follows its making without the event loop between);
// the target takes it while the drag's cursor is one for a drop (Qt shows the forbidden cursor
// otherwise).
class AppSource : public DragSource {
public:
    explicit AppSource(QObject* source) : m_source(source) {}
    void Arm() const override
    {
        m_before.clear();
        for (QDrag* d : m_source->findChildren<QDrag*>())
            m_before << QPointer<QDrag>(d);
    }
    bool Started() const override
    {
        for (QDrag* d : m_source->findChildren<QDrag*>())
            if (std::none_of(m_before.begin(), m_before.end(), [d](const QPointer<QDrag>& p) { return p.data() == d; }))
                return true;
        return false;
    }
    bool Accepting() const override
    {
        const QCursor* c = QGuiApplication::overrideCursor();
        return c && (c->shape() == Qt::DragCopyCursor || c->shape() == Qt::DragMoveCursor || c->shape() == Qt::DragLinkCursor);
    }
    QString Report() const override
    {
        const QCursor* c = QGuiApplication::overrideCursor();
        return QStringLiteral("this program's drag %1, its cursor %2")
            .arg(Started() ? QStringLiteral("began") : QStringLiteral("did not begin"))
            .arg(c ? QString::number(int(c->shape())) : QStringLiteral("not set"));
    }

private:
    QObject* m_source;
    mutable QList<QPointer<QDrag>> m_before;
};

// A widget of this program as the drag's target: its drag enter or move events (or its children's).
class AppTarget : public QObject, public DragTarget {
public:
    explicit AppTarget(QWidget* target) : m_target(target) { QCoreApplication::instance()->installEventFilter(this); }
    void Arm() const override { m_seen = 0; }
    bool Entered() const override { return m_seen > 0; }
    QString Report() const override { return QStringLiteral("%1 drag events at the target").arg(m_seen); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)
            if (auto* w = qobject_cast<QWidget*>(watched); w && m_target && (w == m_target || m_target->isAncestorOf(w)))
                ++m_seen;
        return false;
    }

private:
    QPointer<QWidget> m_target;
    mutable int m_seen = 0;
};

inline QStringList moveTo(QPoint to)
{
    return {"mousemove", QString::number(to.x()), QString::number(to.y()), "sleep", "0.05"};
}

// A left-button drag from one point to another in twelve steps: pressed and moved a quarter of
// the way, on once the source's drag runs, released once the target has the drag and the source
// was told it takes it; extra commands run at the target before the button goes up. Each wait has
// a bound of its own; a failure says which end did not report, and the button goes up. Called
// while a drag of this program runs inside it, as in any event loop here (its steps go on from a
// timer).
inline ::testing::AssertionResult drag(QPoint from, QPoint to, const DragSource& source, const DragTarget& target,
                                       const QStringList& atTarget = {}, int boundMs = 60000)
{
    QStringList steps[3];
    steps[0] = moveTo(from) << "mousedown" << "1";
    for (int i = 1; i <= 12; ++i)
        steps[i <= 3 ? 0 : 1] << moveTo(from + (to - from) * i / 12);
    steps[2] = atTarget + QStringList{"mouseup", "1"};
    source.Arm();
    target.Arm();
    struct Run {
        int step = 0;   // even: xdotool runs the step's commands; odd: waits for the ends' report
        QProcess xdo;
        QElapsedTimer since;
        QElapsedTimer wiggled;
        int wiggles = 0;
        QTimer tick;
        QString failure;
        bool done = false;
        ~Run()
        {
            if (xdo.state() != QProcess::NotRunning) {
                xdo.kill();
                xdo.waitForFinished(1000);
            }
        }
    } run;
    const auto state = [&] { return source.Report() + QStringLiteral("; ") + target.Report(); };
    const auto start = [&](const QStringList& args) {
        run.xdo.start(QStringLiteral("xdotool"), args);
        run.since.start();
        run.wiggled.start();
    };
    const auto fail = [&](const QString& why) {
        run.failure = why + QStringLiteral(" (") + state() + QLatin1Char(')');
        run.step = 7;
        if (run.xdo.state() != QProcess::NotRunning) {
            run.xdo.kill();
            run.xdo.waitForFinished(1000);
        }
        start({QStringLiteral("mouseup"), QStringLiteral("1")});
    };
    QObject::connect(&run.tick, &QTimer::timeout, [&] {
        if (run.step % 2 == 0 || run.step == 7) {
            if (run.xdo.state() != QProcess::NotRunning) {
                if (run.since.elapsed() <= 20000)
                    return;
                if (run.step != 7)
                    return fail(QStringLiteral("xdotool did not end within 20 s"));
                run.xdo.kill();
            }
            if (run.step != 7 && (run.xdo.exitStatus() != QProcess::NormalExit || run.xdo.exitCode() != 0))
                return fail(QStringLiteral("xdotool failed: ") + QString::fromUtf8(run.xdo.readAllStandardError()));
            if (run.step == 7 || run.step == 4) {
                run.done = true;
                run.tick.stop();
                return;
            }
            ++run.step;
            run.since.start();
            return;
        }
        // (A wiggle at the target still running.)
        if (run.xdo.state() != QProcess::NotRunning) {
            if (run.wiggled.elapsed() > 20000)
                fail(QStringLiteral("xdotool did not end within 20 s"));
            return;
        }
        const bool ready = run.step == 1 ? source.Started() : target.Entered() && source.Accepting();
        if (ready) {
            ++run.step;
            start(steps[run.step / 2]);
        } else if (run.since.elapsed() > boundMs) {
            fail(run.step == 1 ? QStringLiteral("the drag did not begin within %1 s of the press and the first moves").arg(boundMs / 1000)
                               : QStringLiteral("the target did not take the drag within %1 s of the pointer's arrival").arg(boundMs / 1000));
        } else if (run.step == 3 && run.wiggled.elapsed() > 500) {
            // A source sends the target where the pointer is only on a move, and a source that
            // was busy may have skipped the last one: a pixel to and fro, as a hand does.
            const QPoint at = to + QPoint(run.wiggles++ % 2 == 0 ? 1 : 0, 0);
            run.xdo.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
            run.wiggled.start();
        }
    });
    start(steps[0]);
    run.tick.start(10);
    if (!waitFor([&] { return run.done; }, 2 * boundMs + 4 * 20000 + 10000))
        return ::testing::AssertionFailure() << "the drag did not end: " << state().toStdString();
    if (!run.failure.isEmpty())
        return ::testing::AssertionFailure() << run.failure.toStdString();
    return ::testing::AssertionSuccess();
}

// The other program, its zones and its reports. Its source drags the files it was started with,
// for a move only, or as a file manager offers them (copy, move, link) with `fileManager`.
class DragPeer {
public:
    // With `text` its source drags that text, as an editor offers its selection, instead of files.
    bool Start(const QString& program, QPoint at, const QStringList& sourceFiles, bool fileManager = false,
               const QString& text = QString())
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAllStandardOutput(); });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (fileManager)
            env.insert(QStringLiteral("QLY_DRAG_PEER_COPY"), QStringLiteral("1"));
        if (!text.isEmpty())
            env.insert(QStringLiteral("QLY_DRAG_PEER_TEXT"), text);
        m_process.setProcessEnvironment(env);
        m_process.start(program, QStringList{QString::number(at.x()), QString::number(at.y())} + sourceFiles);
        return m_process.waitForStarted(5000)
               && waitFor([this] { return !Zone("drop").isEmpty() && !Zone("source").isEmpty(); }, 15000);
    }
    ~DragPeer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    QStringList Lines(const QString& word) const
    {
        QStringList out;
        for (const QString& l : QString::fromUtf8(m_out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (l.startsWith(word + QLatin1Char(' ')))
                out << l.mid(word.size() + 1);
        return out;
    }
    QRect Zone(const QString& name) const
    {
        for (const QString& l : Lines(QStringLiteral("ZONE"))) {
            const QStringList f = l.split(QLatin1Char(' '));
            if (f.size() == 5 && f[0] == name)
                return QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt());
        }
        return QRect();
    }
    QString Output() const { return QString::fromUtf8(m_out); }

private:
    QProcess m_process;
    QByteArray m_out;
};

// The other program's source: its drag runs once it said "DRAG started"; the target takes it when
// the last answer it was told since ("ACTION") is a drop action.
class PeerSource : public DragSource {
public:
    explicit PeerSource(const DragPeer& peer) : m_peer(peer) {}
    void Arm() const override { m_drags = m_peer.Lines(QStringLiteral("DRAG")).size(); }
    bool Started() const override { return m_peer.Lines(QStringLiteral("DRAG")).size() > m_drags; }
    bool Accepting() const override
    {
        QString action;
        for (const QString& l : m_peer.Output().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (l.startsWith(QLatin1String("DRAG ")))
                action.clear();
            else if (l.startsWith(QLatin1String("ACTION ")))
                action = l.mid(7);
        return !action.isEmpty() && action != QLatin1String("0");
    }
    QString Report() const override { return QStringLiteral("the other program said: ") + m_peer.Output().right(1500).replace(QLatin1Char('\n'), QLatin1String(" / ")); }

private:
    const DragPeer& m_peer;
    mutable qsizetype m_drags = 0;
};

// The other program's drop zone: the drag has come over it once it said "ENTER" since Arm().
class PeerTarget : public DragTarget {
public:
    explicit PeerTarget(const DragPeer& peer) : m_peer(peer) {}
    void Arm() const override { m_enters = m_peer.Lines(QStringLiteral("ENTER")).size(); }
    bool Entered() const override { return m_peer.Lines(QStringLiteral("ENTER")).size() > m_enters; }
    QString Report() const override { return QStringLiteral("the other program said: ") + m_peer.Output().right(1500).replace(QLatin1Char('\n'), QLatin1String(" / ")); }

private:
    const DragPeer& m_peer;
    mutable qsizetype m_enters = 0;
};

} // namespace desktoptest

#pragma once
// Drags between programs on the virtual X server of a desktop test (DesktopSession.h): the
// pointer's path for xdotool, and the other program of tests/contentpage/desktop/DragPeer.cpp
// (a window with a drop zone and a drag source) with its reports.
#include "DesktopSession.h"

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>

namespace desktoptest {

inline QStringList moveTo(QPoint to)
{
    return {"mousemove", QString::number(to.x()), QString::number(to.y()), "sleep", "0.05"};
}

// A left-button drag from one point to another in small steps; extra commands run at the target
// before the button goes up.
inline QStringList dragChain(QPoint from, QPoint to, const QStringList& atTarget = {})
{
    QStringList chain = moveTo(from);
    chain << "mousedown" << "1" << "sleep" << "0.2";
    for (int i = 1; i <= 12; ++i)
        chain << moveTo(from + (to - from) * i / 12);
    chain << "sleep" << "0.4" << atTarget << "mouseup" << "1" << "sleep" << "0.3";
    return chain;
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

} // namespace desktoptest

// The other program of the attachment drag test: a small Qt window with a drop zone and a drag
// source. It reports on stdout, one line each:
//   ZONE drop|source x y w h           the zones on the screen, once shown
//   ENTER <possible actions> <files>   a drag entered the drop zone (the files it offers then)
//   DROP <possible actions> <files>    a drop: the files read from it at the drop
//   DRAG started                       its own drag began (its source's QDrag::exec runs)
//   ACTION <action>                    during its own drag: the target under the pointer takes it
//                                      with this action (0: it does not take it), at each change
//   SOURCE <action>                    its own drag ended with this action
//   DELETED <file>                     after a drag answered "move" it deletes its files, as a
//                                      file manager moving them would
// Arguments: x y (where the window goes) and the files its source drags (a path, or a file URL
// as it goes in the drag, its name's bytes percent-encoded), offered for a move only
// (with QLY_DRAG_PEER_COPY set in its environment: for a copy, a move or a link, as a file
// manager offers them). With QLY_DRAG_PEER_TEXT set its source drags that text instead, for a
// copy or a move as an editor offers its selection, and after a move it reports
//   DELETED <text>                     as an editor that deletes the moved selection
// It ends when its input closes.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QUrl>
#include <cstdio>
#include <unistd.h>

namespace {

void Say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString Files(const QMimeData* data)
{
    QStringList files;
    for (const QUrl& url : data->urls())
        files << url.toLocalFile();
    return QString::number(files.size()) + QLatin1Char(' ') + files.join(QLatin1Char('|'));
}

int Actions(Qt::DropActions a) { return int(a); }

class DropZone : public QLabel {
public:
    DropZone() : QLabel(QStringLiteral("Ablage"))
    {
        setAcceptDrops(true);
        setFrameShape(QFrame::Box);
        setMinimumSize(200, 200);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        Say(QStringLiteral("ENTER %1 %2").arg(Actions(e->possibleActions())).arg(Files(e->mimeData())));
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
    void dropEvent(QDropEvent* e) override
    {
        Say(QStringLiteral("DROP %1 %2").arg(Actions(e->possibleActions())).arg(Files(e->mimeData())));
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }
};

class SourceZone : public QLabel {
public:
    explicit SourceZone(QStringList files) : QLabel(QStringLiteral("Quelle")), m_files(std::move(files))
    {
        setFrameShape(QFrame::Box);
        setMinimumSize(200, 200);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { m_pressAt = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton) || (e->position().toPoint() - m_pressAt).manhattanLength() < 8)
            return;
        auto* data = new QMimeData;
        auto* drag = new QDrag(this);
        // What the drag's target answered: a release drops only once a target took the drag.
        QObject::connect(drag, &QDrag::actionChanged, [](Qt::DropAction a) { Say(QStringLiteral("ACTION %1").arg(int(a))); });
        Say(QStringLiteral("DRAG started"));
        if (const QString text = qEnvironmentVariable("QLY_DRAG_PEER_TEXT"); !text.isEmpty()) {
            data->setText(text);
            drag->setMimeData(data);
            const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
            Say(QStringLiteral("SOURCE %1").arg(int(done)));
            if (done == Qt::MoveAction)
                Say(QStringLiteral("DELETED ") + QString(text).replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1String("\r\n"), QLatin1String(" ")));
            return;
        }
        QList<QUrl> urls;
        for (const QString& f : m_files)
            urls << (f.startsWith(QLatin1String("file://")) ? QUrl::fromEncoded(f.toLatin1()) : QUrl::fromLocalFile(f));
        data->setUrls(urls);
        drag->setMimeData(data);
        // As a file manager: copy, move and link offered when QLY_DRAG_PEER_COPY is set.
        const bool fileManager = !qEnvironmentVariableIsEmpty("QLY_DRAG_PEER_COPY");
        const Qt::DropAction done = fileManager
                                        ? drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction)
                                        : drag->exec(Qt::MoveAction, Qt::MoveAction);
        Say(QStringLiteral("SOURCE %1").arg(int(done)));
        if (done == Qt::MoveAction)
            for (const QString& f : m_files)
                if (QFile::remove(f))
                    Say(QStringLiteral("DELETED ") + f);
    }

private:
    QStringList m_files;
    QPoint m_pressAt;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Peer"));
    auto* layout = new QHBoxLayout(&window);
    auto* drop = new DropZone;
    auto* source = new SourceZone(args.mid(3));
    layout->addWidget(drop);
    layout->addWidget(source);
    window.move(args.at(1).toInt(), args.at(2).toInt());
    window.show();
    // The zones once the window is on the screen.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed())
            return;
        poll.stop();
        for (auto [name, w] : {std::pair<const char*, QWidget*>{"drop", drop}, {"source", source}}) {
            const QPoint at = w->mapToGlobal(QPoint(0, 0));
            Say(QStringLiteral("ZONE %1 %2 %3 %4 %5").arg(QLatin1String(name)).arg(at.x()).arg(at.y()).arg(w->width()).arg(w->height()));
        }
    });
    poll.start(50);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            app.quit();
    });
    return app.exec();
}

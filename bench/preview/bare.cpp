// The bare peer of bench_preview: a plain QWebEngineView, 800 x 600, loading a newsletter file
// from disk once per recipient and waiting until its pictures (img.n) are shown, then a small
// document for 3 s. It draws like the program's views (Qt Quick's software scene graph, the
// engine flags of the environment) and adds nothing else: no profile, page, settings or
// scheme of its own.
//   bench_preview_bare <file.html> <pictures> <recipients>
#include "bench/preview/TreeMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cstdio>

namespace {
// Pauses by running a nested event loop, so timers, loads and the engine's replies keep being
// handled while the caller waits; a blocking sleep would stall them.
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the script in the application world and waits up to 10 s for its result; on timeout the
// result stays an empty QVariant, whose toInt() is 0.
QVariant Run(QWebEngineView& view, const QString& script)
{
    QVariant result;
    bool done = false;
    QEventLoop loop;
    view.page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        result = v;
        done = true;
        loop.quit();
    });
    // If the callback has already run, the loop is skipped, since nothing would quit it.
    if (!done) {
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

// The handler is connected before load() runs, so a loadFinished emitted early is not missed. It
// is disconnected afterwards because it captures this call's locals by reference.
bool LoadAndWait(QWebEngineView& view, const std::function<void()>& load)
{
    bool ok = false;
    QEventLoop loop;
    const auto c = QObject::connect(&view, &QWebEngineView::loadFinished, &loop, [&](bool success) {
        ok = success;
        loop.quit();
    });
    load();
    loop.exec();
    QObject::disconnect(c);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    // Fewer than three arguments end the run with code 2 and print nothing.
    if (argc < 4)
        return 2;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication application(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int pictures = std::atoi(argv[2]);
    const int recipients = std::atoi(argv[3]);
    // Counts the img.n pictures that have finished loading and decoded to a nonzero width.
    const QString shown = QStringLiteral("Array.prototype.filter.call(document.querySelectorAll('img.n'),"
                                         " function (i) { return i.complete && i.naturalWidth > 0; }).length");
    QWebEngineView view;
    view.resize(800, 600);
    view.show();
    const int self = int(QCoreApplication::applicationPid());
    for (int r = 0; r < recipients; ++r) {
        QElapsedTimer t;
        t.start();
        if (!LoadAndWait(view, [&] { view.load(QUrl::fromLocalFile(file)); }))
            std::printf("  bare view: the load failed\n");
        int count = 0;
        // Polls every 100 ms until all pictures show or 120 s have passed since the load began;
        // the load time counts toward that limit.
        while ((count = Run(view, shown).toInt()) < pictures && t.elapsed() < 120000)
            Wait(100);
        const double seconds = t.elapsed() / 1000.0;
        if (!qEnvironmentVariableIsEmpty("QLY_BENCH_SHOT")) {
            const QString shot = qEnvironmentVariable("QLY_BENCH_SHOT");
            for (int y : {0, 5000, 20000, 400000}) {
                Run(view, QStringLiteral("window.scrollTo(0, %1); 1").arg(y));
                Wait(1500);
                // With QLY_BENCH_SHOT=/tmp/a.png, load 2 at y 5000 saves /tmp/a-bare-2-5000.png.
                view.grab().save(QString(shot).replace(QStringLiteral(".png"), QStringLiteral("-bare-%1-%2.png").arg(r + 1).arg(y)));
            }
        }
        const bench::TTreeNow now = bench::TreeNow(self);
        // The " 1: " in the first load's line is what Measure in bench_preview looks for to take
        // its first-document peaks.
        std::printf("  bare view, load %d: %.2f s, %d of %d pictures shown, tree now RSS %.0f MB, PSS %.0f MB\n", r + 1,
                    seconds, count, pictures, now.rssKb / 1024.0, now.pssKb / 1024.0);
        std::fflush(stdout);
    }
    // Replacing the newsletter shows what the tree still holds once the large document is
    // released.
    LoadAndWait(view, [&] { view.setHtml(QStringLiteral("<html><body><p>Leer</p></body></html>")); });
    Wait(3000);
    const bench::TTreeNow now = bench::TreeNow(self);
    std::printf("  bare view, 3 s after a small document replaced it: tree RSS %.0f MB, PSS %.0f MB\n", now.rssKb / 1024.0,
                now.pssKb / 1024.0);
    return 0;
}

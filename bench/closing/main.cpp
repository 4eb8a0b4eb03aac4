// Starting and ending the program as a user meets it, against a bare Qt Widgets window
// (bench_bare_window), each run a new process with its own settings and data folders (the first
// run of each, not counted, creates them), the two in turn:
//   whole   start, show and end as a whole process (the program reports its shown window and
//           closes it, QLY_QUIT_AFTER_SHOW, so each run ends as a user's run ends and the next
//           start finds no journal of a gone run): launch to the reported window, and to the end of the
//           process; offscreen, and on the display too when there is one (the xcb platform,
//           where the window system's and OpenGL's libraries come in). Peak resident memory of
//           each process is read by /usr/bin/time, which starts it at once (a fork of this
//           benchmark would count this process's pages in the child's peak until it execs).
//   close   on a display (run it under xvfb-run): the window shown and left alone for a moment,
//           then closed as a window manager closes it (the WM_DELETE_WINDOW message of the X
//           protocol); from the message to the end of the process. Nothing needs asking: an
//           empty unsaved list, nothing edited.
// Prints each pair, medians and worst pairs, the difference program - bare window for closing
// (target: at most 20 ms) and the load average. Targets on the display: shown at most 1.15x the
// bare window (median; worst pair 1.5x), peak memory at most 1.5x; against a window with a menu,
// a table and German text (bench_menu_window, the fair floor for a window a user sees), shown at
// most 1.1x (worst pair 1.4x), peak memory at most 1.15x.
//   bench_closing [pairs]                  (the offscreen part only, without a display)
//   xvfb-run -a bench_closing [pairs]      (all parts)
//   QLY_BENCH_PROGRAM=<another build's quillory> bench_closing ...   (that build in place of ours,
//                                                                      e.g. one from before a change)
// On a shared machine pin it: taskset -c 2,3 xvfb-run -a bench_closing
#include "bench/common/BenchUtil.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace bench;

namespace {

struct Whole {
    double shown = -1, end = -1, cpu = 0;
    double peakMb = 0; // the process's peak resident memory, as /usr/bin/time read it
};

// Launch, the reported window, the end; on the platform given (offscreen or xcb).
Whole RunWhole(const QByteArray& program, QProcessEnvironment env, const char* platform = "offscreen")
{
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("QLY_QUIT_AFTER_SHOW", "1");
    Whole w;
    QTemporaryDir timeDir;
    const QByteArray timeFile = QFile::encodeName(timeDir.filePath("peak"));
    QElapsedTimer t;
    t.start();
    const Launched c = Launch("/usr/bin/time", env, {"-f", "%M %U %S", "-o", timeFile, program});
    QByteArray output;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c.out, buf, sizeof buf)) > 0) {
        output.append(buf, n);
        if (w.shown < 0 && output.contains("shown="))
            w.shown = Seconds(t);
    }
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    w.end = Seconds(t);
    QFile f(QString::fromLocal8Bit(timeFile));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        if (fields.size() >= 3) {
            w.peakMb = fields[0].toDouble() / 1024.0;
            w.cpu = fields[1].toDouble() + fields[2].toDouble();
        }
    }
    return w;
}

// Pairs of whole runs of the program and the bare window on one platform, printed.
void WholePairs(const QByteArray& program, const QByteArray& bare, const QProcessEnvironment& ours,
                const QProcessEnvironment& theirs, int pairs, const char* platform)
{
    RunWhole(program, ours, platform);
    RunWhole(bare, theirs, platform);
    std::vector<double> oEnd, bEnd, oShown, bShown, oExit, bExit, ratio, shownRatio, oMem, bMem, memRatio;
    for (int i = 0; i < pairs; ++i) {
        const Whole o = RunWhole(program, ours, platform), b = RunWhole(bare, theirs, platform);
        if (o.shown < 0 || b.shown < 0) {
            std::printf("  pair %d: no window reported (program %.3f, bare %.3f)\n", i + 1, o.shown, b.shown);
            continue;
        }
        oEnd.push_back(o.end);
        bEnd.push_back(b.end);
        oShown.push_back(o.shown);
        bShown.push_back(b.shown);
        oExit.push_back(o.end - o.shown);
        bExit.push_back(b.end - b.shown);
        ratio.push_back(o.end / b.end);
        shownRatio.push_back(o.shown / b.shown);
        oMem.push_back(o.peakMb);
        bMem.push_back(b.peakMb);
        memRatio.push_back(b.peakMb > 0 ? o.peakMb / b.peakMb : 0);
        std::printf("  pair %d: program shown %.3f s, ended %.3f s (CPU %.3f, peak %.1f MB); bare window shown %.3f s, "
                    "ended %.3f s (CPU %.3f, peak %.1f MB); shown ratio %.2f, whole ratio %.2f\n",
                    i + 1, o.shown, o.end, o.cpu, o.peakMb, b.shown, b.end, b.cpu, b.peakMb, shownRatio.back(), ratio.back());
        std::fflush(stdout);
    }
    if (ratio.empty())
        return;
    std::printf("  medians: program shown %.3f s, whole %.3f s (shown to end %.3f), peak %.1f MB; bare window shown %.3f s, "
                "whole %.3f s (shown to end %.3f), peak %.1f MB\n",
                Median(oShown), Median(oEnd), Median(oExit), Median(oMem), Median(bShown), Median(bEnd), Median(bExit),
                Median(bMem));
    std::printf("  shown ratio median %.2f, worst pair %.2f; whole ratio median %.2f, worst pair %.2f; peak memory ratio "
                "median %.2f, worst pair %.2f\n",
                Median(shownRatio), *std::max_element(shownRatio.begin(), shownRatio.end()), Median(ratio),
                *std::max_element(ratio.begin(), ratio.end()), Median(memRatio),
                *std::max_element(memRatio.begin(), memRatio.end()));
}

xcb_atom_t Atom(xcb_connection_t* x, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The viewable top-level window of the process, or 0.
xcb_window_t WindowOf(xcb_connection_t* x, xcb_window_t root, pid_t pid, xcb_atom_t pidAtom)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
    if (!tree)
        return 0;
    xcb_window_t found = 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_property_reply_t* p =
            xcb_get_property_reply(x, xcb_get_property(x, 0, kids[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (p && xcb_get_property_value_length(p) == 4 && *static_cast<uint32_t*>(xcb_get_property_value(p)) == uint32_t(pid)) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, kids[i]), nullptr);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE)
                found = kids[i];
            std::free(a);
        }
        std::free(p);
    }
    std::free(tree);
    return found;
}

// Shown, left alone for a moment, closed by the window manager's message: the seconds from the
// message to the end of the process, or -1.
double RunClose(const QByteArray& program, QProcessEnvironment env, xcb_connection_t* x, xcb_window_t root, int settleMs)
{
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QLY_QUIT_AFTER_SHOW");
    static const xcb_atom_t pidAtom = Atom(x, "_NET_WM_PID"), protocols = Atom(x, "WM_PROTOCOLS"),
                            deleteWindow = Atom(x, "WM_DELETE_WINDOW");
    const Launched c = Launch(program, env);
    ::close(c.out);
    QElapsedTimer wait;
    wait.start();
    xcb_window_t w = 0;
    while (!(w = WindowOf(x, root, c.pid, pidAtom)) && wait.elapsed() < 30000)
        QThread::msleep(5);
    if (!w) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
        return -1;
    }
    QThread::msleep(settleMs);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = protocols;
    ev.data.data32[0] = deleteWindow;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    QElapsedTimer t;
    t.start();
    xcb_send_event(x, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(x);
    int status = 0;
    while (::waitpid(c.pid, &status, WNOHANG) == 0) {
        if (t.elapsed() > 20000) {
            ::kill(c.pid, SIGKILL);
            ::waitpid(c.pid, nullptr, 0);
            return -1;
        }
        QThread::usleep(200);
    }
    return Seconds(t);
}

QProcessEnvironment Private(const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* d : {"config", "data", "cache", "state", "run"})
        QDir().mkpath(root + "/" + d);
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CACHE_HOME", root + "/cache");
    // The run journals live in the state folder: the user's own would hold every other run's
    // journals on this machine, and each start would read them all.
    env.insert("XDG_STATE_HOME", root + "/state");
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    QFile::setPermissions(root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QByteArray program = qEnvironmentVariableIsEmpty("QLY_BENCH_PROGRAM") ? QByteArray(QLY_PROGRAM)
                                                                               : qgetenv("QLY_BENCH_PROGRAM");
    const QByteArray bare(QLY_BARE_WINDOW);
    QTemporaryDir dir;
    const QProcessEnvironment ours = Private(dir.filePath("program")), theirs = Private(dir.filePath("bare"));
    std::printf("load average %s\nprogram %s\n", qPrintable(LoadAverage()), program.constData());

    std::printf("start, show and end as a whole process (offscreen)\n");
    WholePairs(program, bare, ours, theirs, pairs, "offscreen");

    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: the closing part needs one (xvfb-run -a bench_closing)\n");
        return 0;
    }
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::printf("cannot connect to the display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    std::printf("start, show and end as a whole process (on the display, xcb)\n");
    WholePairs(program, bare, ours, theirs, pairs, "xcb");
    // The fair floor of a window a user sees: a menu, a table, German text and Qt's German
    // translations (bench_menu_window). Targets: shown at most 1.1x (worst pair 1.4x), peak
    // memory at most 1.15x.
    const QByteArray menu(QLY_MENU_WINDOW);
    const QProcessEnvironment menuEnv = Private(dir.filePath("menu"));
    std::printf("start, show and end as a whole process (on the display, xcb), against a window with a menu, a table and "
                "German text\n");
    WholePairs(program, menu, ours, menuEnv, pairs, "xcb");
    const int settle = 1500;
    std::printf("window closed by the window manager's message to the end of the process (on the display, %d ms after "
                "the window appeared)\n",
                settle);
    RunClose(program, ours, x, root, settle);
    RunClose(bare, theirs, x, root, settle);
    std::vector<double> oc, bc, diff;
    for (int i = 0; i < pairs; ++i) {
        const double o = RunClose(program, ours, x, root, settle), b = RunClose(bare, theirs, x, root, settle);
        if (o < 0 || b < 0) {
            std::printf("  pair %d: a window did not appear or did not end (program %.3f, bare %.3f)\n", i + 1, o, b);
            continue;
        }
        oc.push_back(o);
        bc.push_back(b);
        diff.push_back(o - b);
        std::printf("  pair %d: program %.1f ms, bare window %.1f ms, difference %.1f ms\n", i + 1, o * 1e3, b * 1e3,
                    diff.back() * 1e3);
        std::fflush(stdout);
    }
    if (!diff.empty())
        std::printf("  medians: program %.1f ms, bare window %.1f ms; difference median %.1f ms, worst pair %.1f ms (target "
                    "<= 20 ms)\n",
                    Median(oc) * 1e3, Median(bc) * 1e3, Median(diff) * 1e3, *std::max_element(diff.begin(), diff.end()) * 1e3);
    xcb_disconnect(x);
    std::printf("load average %s\n", qPrintable(LoadAverage()));
    return 0;
}

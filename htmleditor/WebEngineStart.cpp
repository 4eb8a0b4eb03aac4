#include "htmleditor/WebEngineStart.h"
#include "platform/app/KnownError.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace htmleditor {

namespace {
bool g_started = false;
const TWebViewModule* g_module = nullptr;
const TWebViewModule* g_loaded = nullptr;

// The engine's own diagnostics (its start-up report, the sandbox and graphics notes of its
// threads, page console lines) go here as debug messages: QT_LOGGING_RULES="qly.webengine.debug=true".
Q_LOGGING_CATEGORY(lcWebEngine, "qly.webengine", QtWarningMsg)

// Set while the engine loads and makes a view: uncategorised messages of the main thread then
// come from the engine's start.
std::atomic<int> g_engineScope{0};
QtMessageHandler g_previousHandler = nullptr;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

bool IsEngineMessage(const QMessageLogContext& context)
{
    const char* category = context.category ? context.category : "default";
    if (std::strncmp(category, "qt.webengine", 12) == 0 || std::strcmp(category, "js") == 0)
        return true;
    if (std::strcmp(category, "default") != 0)
        return false;
    // The engine's threads log uncategorised; the program's own threads log under qly.*
    // categories. On the main thread only what comes while the engine loads or makes a view is
    // the engine's.
    const bool mainThread = !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
    return !mainThread || g_engineScope > 0;
}

void RouteEngineMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt hands back its own handler as the previous one when none was installed.
    const QtMessageHandler next = g_previousHandler ? g_previousHandler : [](QtMsgType t, const QMessageLogContext& c, const QString& m) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(t, c, m)));
    };
    if (type == QtFatalMsg || !IsEngineMessage(context)) {
        next(type, context, message);
        return;
    }
    if (!lcWebEngine().isDebugEnabled())
        return;
    const QString category = QString::fromLatin1(context.category ? context.category : "default");
    const QMessageLogContext routed(context.file, context.line, context.function, lcWebEngine().categoryName());
    next(QtDebugMsg, routed, QLatin1Char('[') + category + QLatin1String("] ") + message);
}

// The engine's start-up report reads the shared OpenGL context's format, which a program that
// draws the engine in software does not have: the report stays off whatever the rules say.
void KeepStartupReportOff(QLoggingCategory* category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (std::strcmp(category->categoryName(), "qt.webenginecontext") == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

struct TEngineScope {
    TEngineScope() { ++g_engineScope; }
    ~TEngineScope() { --g_engineScope; }
    TEngineScope(const TEngineScope&) = delete;
    TEngineScope& operator=(const TEngineScope&) = delete;
};

// The module's makers, run inside the engine's start scope: the engine starts with the first view.
TWebView* CreateEditorViewScoped(QWidget* parent, const QString& notice, std::function<void(const QString&)> onNotice)
{
    TEngineScope scope;
    return g_loaded->CreateEditorView(parent, notice, std::move(onNotice));
}

TWebView* CreatePreviewViewScoped(QWidget* parent)
{
    TEngineScope scope;
    return g_loaded->CreatePreviewView(parent);
}

// Whether the engine starts without its sandbox: by the variable or by the engine's own switch
// (set by whoever started the program, or by PrepareWebEngine for root).
bool SandboxOff()
{
    return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") || qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
}

// Whether this process may make a user namespace and another one inside it, which the engine's
// sandbox needs (the test the engine makes itself, in a child that ends at once). Where it may
// not (namespaces switched off for ordinary users), the engine ends the whole program at its
// start instead of starting without its sandbox.
bool UserNamespacesUsable()
{
    const QByteArray uidMap = QByteArray::number(::geteuid()) + ' ' + QByteArray::number(::geteuid()) + " 1\n";
    const QByteArray gidMap = QByteArray::number(::getegid()) + ' ' + QByteArray::number(::getegid()) + " 1\n";
    const QByteArray deny("deny");
    const pid_t pid = ::fork();
    if (pid < 0)
        return true;  // nothing known: the engine decides
    if (pid == 0) {
        // Only calls that are safe in the child of a process with threads (no allocation).
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(1);
        auto write = [](const char* file, const QByteArray& text) {
            const int fd = ::open(file, O_WRONLY);
            if (fd < 0)
                return false;
            const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
            ::close(fd);
            return ok;
        };
        write("/proc/self/setgroups", deny);
        if (!write("/proc/self/uid_map", uidMap) || !write("/proc/self/gid_map", gidMap))
            ::_exit(1);
        ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What stands in the way of the engine's start in this process ('' when nothing does): a start
// that meets any of these ends the whole program in the engine, without a word, so they are
// looked at before it is started.
QString EngineStartProblem(QString& detail)
{
    const QString name = QStringLiteral("QtWebEngineProcess");
    QStringList helpers;
    const QString helperFromEnv = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!helperFromEnv.isEmpty())
        helpers << helperFromEnv;  // the engine looks there alone then
    else
        helpers << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1Char('/') + name
                << QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    const bool helperFound = std::any_of(helpers.begin(), helpers.end(), [](const QString& path) {
        const QFileInfo info(path);
        return info.isFile() && info.isExecutable();
    });
    if (!helperFound) {
        detail = helpers.join(QStringLiteral(", "));
        return QStringLiteral("Das Programm %1 der Web-Engine wurde nicht gefunden. Bitte installieren Sie Qt WebEngine "
                              "vollständig.")
            .arg(name);
    }
    QStringList resourceFolders;
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_RESOURCES_PATH"))
        resourceFolders << qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
    const QString data = QLibraryInfo::path(QLibraryInfo::DataPath);
    const QString here = QCoreApplication::applicationDirPath();
    resourceFolders << data + QStringLiteral("/resources") << data << here + QStringLiteral("/resources") << here;
    const bool resourcesFound = std::any_of(resourceFolders.begin(), resourceFolders.end(), [](const QString& folder) {
        return QFileInfo::exists(folder + QStringLiteral("/qtwebengine_resources.pak"));
    });
    if (!resourcesFound) {
        detail = resourceFolders.join(QStringLiteral(", "));
        return QStringLiteral("Die Dateien der Web-Engine (qtwebengine_resources.pak) wurden nicht gefunden. Bitte installieren "
                              "Sie Qt WebEngine vollständig.");
    }
    if (!SandboxOff() && !UserNamespacesUsable()) {
        detail = QStringLiteral("unshare(CLONE_NEWUSER)");
        return QStringLiteral("Die Web-Engine kann ihre Sandbox auf diesem System nicht einrichten (Benutzer-Namensräume sind "
                              "abgeschaltet). Mit der Umgebungsvariablen QTWEBENGINE_DISABLE_SANDBOX=1 startet Quillory sie "
                              "ohne Sandbox.");
    }
    return QString();
}

QStringList ModuleCandidates()
{
    QStringList paths;
    if (QCoreApplication::instance())
        paths << QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kWebEngineModuleName);
#ifdef QLY_WEBENGINE_MODULE
    // Tests and benchmarks run from their own folders of the build tree.
    const QString built = QStringLiteral(QLY_WEBENGINE_MODULE);
    if (!paths.contains(built))
        paths << built;
#endif
    return paths;
}
} // namespace

void PrepareWebEngine()
{
    if (g_started)
        return;
    g_started = true;
    g_previousFilter = QLoggingCategory::installFilter(KeepStartupReportOff);
    g_previousHandler = qInstallMessageHandler(RouteEngineMessages);
    // The engine refuses its sandbox to root and ends the process at its start then: run as
    // root (an administrator's session, a container), it starts without, as the engine's
    // makers advise, unless the user chose otherwise.
    if ((::geteuid() == 0 || ::getuid() == 0) && !SandboxOff())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
    // The engine draws in software into the widget (the module sets Qt Quick's software scene
    // graph): the program makes no OpenGL context, so the window keeps its kind and nothing of
    // OpenGL is loaded at start. The engine's GPU stays off to match.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--disable-gpu"))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += "--disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

const TWebViewModule& WebEngineModule()
{
    if (g_module)
        return *g_module;
    PrepareWebEngine();
    static const QString kCannotStart = QStringLiteral("Die HTML-Ansicht kann nicht gestartet werden.");
    QString detail;
    const QString problem = EngineStartProblem(detail);
    if (!problem.isEmpty())
        throw platform::EKnownError(kCannotStart + QLatin1Char(' ') + problem, detail);
    QStringList problems;
    for (const QString& path : ModuleCandidates()) {
        if (!QFileInfo::exists(path)) {
            problems << path + QStringLiteral(": nicht gefunden");
            continue;
        }
        // Never unloaded: the engine keeps running until the program ends.
        TEngineScope scope;
        QLibrary library(path);
        using TEntry = const TWebViewModule* (*)();
        const auto entry = reinterpret_cast<TEntry>(library.resolve(kWebViewModuleEntry));
        const TWebViewModule* module = entry ? entry() : nullptr;
        if (!module) {
            problems << library.errorString();
            continue;
        }
        if (module->Version != kWebViewModuleVersion) {
            problems << path + QStringLiteral(": falsche Version");
            continue;
        }
        g_loaded = module;
        static const TWebViewModule scoped{module->Version, &CreateEditorViewScoped, &CreatePreviewViewScoped};
        g_module = &scoped;
        return *g_module;
    }
    // A module missing or of another build is a fault of the installation, not of the program:
    // told in German with what was found.
    throw platform::EKnownError(kCannotStart + QStringLiteral(" Ihr Modul fehlt oder passt nicht zu dieser Version von Quillory."),
                                problems.join(QStringLiteral("; ")));
}

bool WebEngineStarted()
{
    return g_started;
}

} // namespace htmleditor

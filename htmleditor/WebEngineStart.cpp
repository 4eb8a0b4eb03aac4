#include "htmleditor/WebEngineStart.h"
#include "platform/app/KnownError.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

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
    throw platform::EKnownError(QStringLiteral("Die HTML-Ansicht kann nicht gestartet werden."),
                                problems.join(QStringLiteral("; ")));
}

bool WebEngineStarted()
{
    return g_started;
}

} // namespace htmleditor

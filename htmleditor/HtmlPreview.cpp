#include "htmleditor/HtmlPreview.h"
#include "htmleditor/WebEngineStart.h"
#include "platform/app/KnownError.h"
#include "platform/app/WriteFailure.h"

#include <cerrno>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {
constexpr qsizetype kSetHtmlLimit = 1500 * 1024;
}

THtmlPreview::THtmlPreview(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The profile and the view come with the first document (EnsureView): starting the web
    // engine is left until a preview is shown.
}

void THtmlPreview::EnsureView()
{
    if (m_view)
        return;
    // A profile of its own with scripts off and only local requests let through; the view
    // refuses drops (a dropped file would replace the preview) and ignores link clicks.
    m_view = htmleditor::WebEngineModule().CreatePreviewView(this);
    m_view->Widget()->setObjectName(QStringLiteral("WebBrowserPView"));
    layout()->addWidget(m_view->Widget());
    // Shown and given its place at once (a widget added to a layout shows from the event loop,
    // at a child's default size of 100 x 30 until then): the engine lays the first document out
    // in the view's size, and a document laid out that narrow first takes far more memory.
    m_view->Widget()->show();
    // A renderer ended by the system (out of memory, killed) leaves an empty view: the copy comes
    // back by itself. Once per document, so a copy that takes its renderer down again is not
    // loaded over and over.
    m_view->OnRendererGone = [this] {
        if (m_hasDocument && !m_reloadedAfterCrash && !m_reloadQueued) {
            m_reloadQueued = true;
            QTimer::singleShot(0, this, [this] { ReloadAfterRendererGone(); });
        }
    };
}

void THtmlPreview::ReloadAfterRendererGone()
{
    // Not inside a wait for the view: a load running brings a document of its own, and a script
    // waiting is answered (or given up) first.
    if (m_busy > 0) {
        QTimer::singleShot(50, this, [this] { ReloadAfterRendererGone(); });
        return;
    }
    m_reloadQueued = false;
    if (!m_view || !m_view->RendererGone() || !m_hasDocument)
        return;
    const QString html = m_document;
    try {
        SetDocument(html);
    } catch (const std::exception&) {
        // Shown empty until the next document, as before.
    }
    m_reloadedAfterCrash = true;
}

QWidget* THtmlPreview::View()
{
    EnsureView();
    return m_view->Widget();
}

THtmlPreview::~THtmlPreview()
{
    // The page must go before its profile.
    if (m_view)
        delete m_view->Widget();
    m_view = nullptr;
}

int THtmlPreview::BlockedRequests() const
{
    return m_view ? m_view->BlockedRequests() : 0;
}

qint64 THtmlPreview::RendererProcessId() const
{
    return m_view ? m_view->RendererProcessId() : 0;
}

void THtmlPreview::SetDocument(const QString& html)
{
    EnsureView();
    const bool big = html.size() > kSetHtmlLimit / 2 && html.toUtf8().size() > kSetHtmlLimit;
    // The engine keeps a big document until the next one is laid out beside it (twice the
    // memory): it is let go first, with the process that laid it out.
    if (m_bigDocument)
        ReleaseDocument();
    std::unique_ptr<QTemporaryFile> file;
    if (big) {
        file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qly_preview_XXXXXX.html"));
        // A short write (a full temporary folder) is a failure too, told with its cause.
        const QByteArray bytes = html.toUtf8();
        if (!file->open() || file->write(bytes) != bytes.size() || !file->flush())
            throw platform::EKnownError(QStringLiteral("Die Vorschau kann nicht geladen werden."),
                                        platform::WriteFailure(file->fileName().isEmpty() ? file->fileTemplate() : file->fileName(), errno));
        file->close();
        Show([&] { m_view->Load(QUrl::fromLocalFile(file->fileName())); }, html.size());
    } else {
        Show([&] { m_view->SetHtml(html, QUrl(QStringLiteral("file:///"))); }, html.size());
    }
    m_bigDocument = big;
    m_hasDocument = true;
    m_document = html;
    m_reloadedAfterCrash = false;
}

void THtmlPreview::ReleaseDocument()
{
    if (!m_view || !m_bigDocument)
        return;
    m_bigDocument = false;
    m_hasDocument = false;
    m_document.clear();
    // An empty document in its place would leave the memory to the engine's next garbage
    // collection, which may come only once the next document has been laid out beside it.
    m_view->ReleaseRenderer();
}

void THtmlPreview::Show(const std::function<void()>& load, qsizetype characters)
{
    auto loaded = std::make_shared<std::optional<bool>>();
    QEventLoop loop;
    m_view->OnLoadFinished = [loaded, &loop](bool ok) {
        *loaded = ok;
        loop.quit();
    };
    const htmleditor::TLoadWaitEnd waitEnd{m_view};
    ++m_busy;
    const auto busyEnd = qScopeGuard([this] { --m_busy; });
    load();
    const qint64 waitMs = htmleditor::DocumentLoadWaitMs(30000, characters);
    QElapsedTimer t;
    t.start();
    while (!loaded->has_value() && t.elapsed() < waitMs) {
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!loaded->has_value())
        throw std::runtime_error("Could not assign \"about:blank\".");
}

QString THtmlPreview::DocumentHtml()
{
    return RunScript(QStringLiteral("document.documentElement.outerHTML")).toString();
}

QVariant THtmlPreview::RunScript(const QString& script)
{
    // A renderer that is gone answers nothing until the document is loaded again.
    if (!m_hasDocument || m_view->RendererGone())
        return QVariant();
    struct State {
        QVariant result;
        bool done = false;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    std::weak_ptr<State> weak = state;
    // Scripts of the page are off; this runs in the application's own world.
    m_view->RunJavaScript(script, true, [weak](const QVariant& v) {
        if (auto s = weak.lock()) {
            s->result = v;
            s->done = true;
            s->loop.quit();
        }
    });
    if (!state->done) {
        ++m_busy;
        QTimer::singleShot(10000, &state->loop, &QEventLoop::quit);
        state->loop.exec(QEventLoop::ExcludeUserInputEvents);
        --m_busy;
    }
    return state->result;
}

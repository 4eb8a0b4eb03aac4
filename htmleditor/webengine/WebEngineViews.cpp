// The web views of the HTML editor and the preview (see htmleditor/WebViewModule.h): the code
// that needs Qt WebEngine, built as a module of its own so the program starts without mapping
// the engine's libraries.
#include "htmleditor/WebViewModule.h"

#include <QWebEnginePage>
#include <QFile>
#include <QQuickWindow>
#include <QFileInfo>
#include <QMutex>
#include <QUrlQuery>
#include <QHash>
#include <QSet>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <atomic>

namespace {

using htmleditor::TWebView;

// Lets through only what stays on this machine.
class TInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("file") && scheme != QLatin1String("data") && scheme != QLatin1String("about") &&
            scheme != QLatin1String("qrc")) {
            info.block(true);
            ++Blocked;
        }
    }
    std::atomic<int> Blocked{0};
};

// Documents too large for setHtml() that an editor view loads from a file of its own: the picture
// scheme serves each at the address of its base (the folder of the file it came from), so that
// its pictures and links resolve as in a document given whole (as the main frame only, see
// TEditorInterceptor).
class TViewDocuments {
public:
    static void Add(const QString& servedAt, const QString& file)
    {
        QMutexLocker lock(&Mutex());
        Files().insert(servedAt, file);
    }
    // The file served at a path, or an empty text.
    static QString File(const QString& servedAt)
    {
        QMutexLocker lock(&Mutex());
        return Files().value(servedAt);
    }
    static bool Contains(const QString& servedAt) { return !File(servedAt).isEmpty(); }

private:
    static QMutex& Mutex()
    {
        static QMutex m;
        return m;
    }
    static QHash<QString, QString>& Files()
    {
        static QHash<QString, QString> files;
        return files;
    }
};

// Serves the picture scheme: a file whose first bytes are those of a PNG, GIF, JPEG, BMP or WebP
// picture, and an editor view's own large documents; nothing else of the disk.
class TPictureSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QString path = job->requestUrl().path();
        if (const QString document = TViewDocuments::File(path); !document.isEmpty()) {
            auto* file = new QFile(document, job);
            if (!file->open(QIODevice::ReadOnly)) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            job->reply("text/html", file);
            return;
        }
        auto* file = new QFile(path, job);
        if (!QFileInfo(path).isFile() || !file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QByteArray type = PictureType(file->peek(32));
        if (type.isEmpty()) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        job->reply(type, file);
    }

private:
    static QByteArray PictureType(const QByteArray& b)
    {
        if (b.startsWith("\x89PNG\r\n\x1A\n"))
            return "image/png";
        if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
            return "image/gif";
        if (b.startsWith("\xFF\xD8\xFF"))
            return "image/jpeg";
        if (b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
            return "image/webp";
        if (b.startsWith("BM") && b.size() >= 18)
            return "image/bmp";
        return QByteArray();
    }
};

TPictureSchemeHandler* PictureHandler()
{
    // One for the editor's profile (the default one), made with it.
    static TPictureSchemeHandler* handler = [] {
        auto* h = new TPictureSchemeHandler(QWebEngineProfile::defaultProfile());
        QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(htmleditor::kPictureScheme, h);
        return h;
    }();
    return handler;
}

bool IsLocalScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("file") || scheme == QLatin1String("filesystem")
        || scheme == QLatin1String(htmleditor::kPictureScheme);
}

// The editor's policy for what its document may fetch: nothing of this machine but pictures
// through the picture scheme (which serves picture files only) and the view's own documents as
// the page itself. Frames, objects, embeds, style sheets, scripts, fonts and media of local
// addresses are refused, whatever the document says.
class TEditorInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        if (!IsLocalScheme(url))
            return;
        const auto type = info.resourceType();
        const bool picture = url.scheme() == QLatin1String(htmleditor::kPictureScheme)
                          && type == QWebEngineUrlRequestInfo::ResourceTypeImage;
        const bool ownDocument = url.scheme() == QLatin1String(htmleditor::kPictureScheme)
                              && type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                              && TViewDocuments::Contains(url.path());
        if (picture || ownDocument)
            return;
        info.block(true);
        ++Blocked;
    }
    std::atomic<int> Blocked{0};
};

// A page that shows only what its view loads itself: the next main-frame navigation after
// ExpectLoad is the view's own load; every other one (a link clicked, a form sent, a refresh or
// redirect the document asks for, a reload) is refused, and the page stays as it was.
class TOwnLoadsPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    void ExpectLoad() { m_expectLoad = true; }
    int RefusedNavigations = 0;

protected:
    bool OwnLoad(NavigationType type)
    {
        const bool own = m_expectLoad && (type == NavigationTypeTyped || type == NavigationTypeOther);
        if (own)
            m_expectLoad = false;
        return own;
    }
    bool Refuse()
    {
        ++RefusedNavigations;
        return false;
    }

private:
    bool m_expectLoad = false;
};

// The page of the design view: the document's console notices come back as calls; a link
// clicked in the document never replaces the mail, nor does anything else the document asks
// for (a refresh, a form): the page shows only what the view loads itself, and its frames
// show nothing of this machine.
class TEditorPage : public TOwnLoadsPage {
public:
    TEditorPage(QObject* parent, QString notice, std::function<void(const QString&)> onNotice)
        : TOwnLoadsPage(parent), m_notice(std::move(notice)), m_onNotice(std::move(onNotice)) {}

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (message.startsWith(m_notice) && m_onNotice)
            m_onNotice(message);
    }
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        const bool accept = isMainFrame ? OwnLoad(type) : type != NavigationTypeLinkClicked && !IsLocalScheme(url);
        if (!accept)
            return Refuse();
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    QString m_notice;
    std::function<void(const QString&)> m_onNotice;
};

// The preview shows the mail as the view loaded it and nothing else: no link, form, refresh or
// reload of the document replaces it, and frames inside it show nothing (mail programs show
// none either).
class TPreviewPage : public TOwnLoadsPage {
public:
    using TOwnLoadsPage::TOwnLoadsPage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame || !OwnLoad(type))
            return Refuse();
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
};

class TEngineView final : public QWebEngineView, public TWebView {
public:
    explicit TEngineView(QWidget* parent) : QWebEngineView(parent)
    {
        setAcceptDrops(false); // a dropped file would replace the document
        connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
            // A document loaded has a renderer. A load asked for after the renderer was killed
            // during a load may be reported finished without being reported started.
            if (ok && RendererProcessId() > 0)
                m_rendererGone = false;
            // The engine's own widget comes with the first load and takes the drops.
            if (QWidget* proxy = focusProxy())
                proxy->setAcceptDrops(false);
            if (OnLoadFinished) {
                const auto notify = OnLoadFinished; // the call may replace it
                notify(ok);
            }
        });
        connect(this, &QWebEngineView::loadStarted, this, [this] { m_rendererGone = false; });
        connect(this, &QWebEngineView::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
                    m_rendererGone = true;
                    if (OnRendererGone) {
                        const auto notify = OnRendererGone;
                        notify();
                    }
                });
    }

    QWidget* Widget() override { return this; }
    void SetHtml(const QString& html, const QUrl& baseUrl) override
    {
        if (auto* own = dynamic_cast<TOwnLoadsPage*>(page()))
            own->ExpectLoad();
        setHtml(html, baseUrl);
    }
    void Load(const QUrl& url) override
    {
        if (!EditorPage) {
            if (auto* own = dynamic_cast<TOwnLoadsPage*>(page()))
                own->ExpectLoad();
            load(url);
            return;
        }
        // A file the editor wrote for a large document: through the picture scheme, so that the
        // page reads nothing of this machine but it and its pictures; served at the base folder
        // its query names (else at its own path).
        EditorPage->ExpectLoad();
        if (url.isLocalFile()) {
            const QString base = QUrl::fromPercentEncoding(
                QUrlQuery(url).queryItemValue(QStringLiteral("base"), QUrl::FullyEncoded).toLatin1());
            const QUrl at = htmleditor::PictureUrl(base.isEmpty() ? url.toLocalFile() : base);
            TViewDocuments::Add(at.path(), url.toLocalFile());
            load(at);
        } else {
            load(url);
        }
    }
    void RunJavaScript(const QString& script, bool applicationWorld,
                       std::function<void(const QVariant&)> result) override
    {
        page()->runJavaScript(script, applicationWorld ? QWebEngineScript::ApplicationWorld : QWebEngineScript::MainWorld,
                              result);
    }
    void TriggerAction(TAction action) override
    {
        switch (action) {
        case TAction::Copy: page()->triggerAction(QWebEnginePage::Copy); break;
        case TAction::Cut: page()->triggerAction(QWebEnginePage::Cut); break;
        case TAction::Paste: page()->triggerAction(QWebEnginePage::Paste); break;
        }
    }
    int BlockedRequests() const override
    {
        const auto* own = dynamic_cast<const TOwnLoadsPage*>(page());
        const int refused = own ? own->RefusedNavigations : 0;
        if (Interceptor)
            return Interceptor->Blocked.load() + refused;
        return EditorInterceptor ? EditorInterceptor->Blocked.load() + refused : 0;
    }
    qint64 RendererProcessId() const override { return page() ? page()->renderProcessPid() : 0; }
    bool RendererGone() const override { return m_rendererGone; }

    void ReleaseRenderer() override;

    TInterceptor* Interceptor = nullptr;
    QWebEngineProfile* PreviewProfile = nullptr;
    TEditorInterceptor* EditorInterceptor = nullptr;
    TEditorPage* EditorPage = nullptr;

private:
    bool m_rendererGone = false;
};

void SetNewPreviewPage(TEngineView* view);

void TEngineView::ReleaseRenderer()
{
    if (!PreviewProfile)
        return;
    // The old page goes after the view has let it go; its renderer, which no other page of the
    // profile uses, ends with it.
    QWebEnginePage* old = page();
    SetNewPreviewPage(this);
    delete old;
    m_rendererGone = false;
}

TWebView* CreateEditorView(QWidget* parent, const QString& notice, std::function<void(const QString&)> onNotice)
{
    auto* view = new TEngineView(parent);
    auto* page = new TEditorPage(view, notice, std::move(onNotice));
    auto* interceptor = new TEditorInterceptor(page);
    page->setUrlRequestInterceptor(interceptor);
    view->EditorPage = page;
    view->EditorInterceptor = interceptor;
    view->setPage(page);
    // The document is the user's mail, loaded from files, stored mails or the clipboard: its
    // scripts never run (the program's editing scripts run in the application's world) and it
    // reads no local file but the pictures it shows.
    QWebEngineSettings* s = view->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    PictureHandler();
    return view;
}

void SetPreviewSettings(QWebEngineSettings* s)
{
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}

// A new page of the preview's profile in the view.
void SetNewPreviewPage(TEngineView* view)
{
    auto* page = new TPreviewPage(view->PreviewProfile, view);
    SetPreviewSettings(page->settings());
    view->setPage(page);
}

TWebView* CreatePreviewView(QWidget* parent)
{
    auto* profile = new QWebEngineProfile(parent); // off the record, a profile of its own
    auto* interceptor = new TInterceptor(profile);
    profile->setUrlRequestInterceptor(interceptor);
    SetPreviewSettings(profile->settings());
    auto* view = new TEngineView(parent);
    view->Interceptor = interceptor;
    view->PreviewProfile = profile;
    SetNewPreviewPage(view);
    return view;
}

} // namespace

extern "C" Q_DECL_EXPORT const htmleditor::TWebViewModule* qly_web_view_module()
{
    // A scheme is registered, and the way the views draw chosen, before the engine's first class
    // is made. The views draw with Qt Quick's software scene graph: a view then needs no OpenGL
    // context and no other kind of native window than the program's window already has (an
    // OpenGL view would make the top-level window be destroyed and made again on its first use).
    static const bool registered = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QWebEngineUrlScheme scheme(htmleditor::kPictureScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
    static const htmleditor::TWebViewModule module{htmleditor::kWebViewModuleVersion, &CreateEditorView,
                                                   &CreatePreviewView};
    return &module;
}

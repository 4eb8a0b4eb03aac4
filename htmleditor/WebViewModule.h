#pragma once
// The web views of the HTML editor and the preview, as the web-engine module makes them.
//
// The program does not link the web engine: its libraries are large, and mapping and relocating
// them was most of a program start although the engine is only needed once the content or the
// preview page is shown. The code that touches the engine lives in a module of its own
// (quillory-webengine.so, beside the program), loaded on first need (WebEngineStart.h). This
// header is the whole contract between the module and the program: plain abstract classes and
// one entry function, nothing that needs the engine's headers. Module and program are built
// together; kWebViewModuleVersion guards against a stale module left beside a newer program.
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

class QWidget;

namespace htmleditor {

// A web view made by the module. The view is a child widget of the parent it was made for; this
// object is the view itself and goes with it.
class TWebView {
public:
    enum class TAction { Copy, Cut, Paste };

    virtual ~TWebView() = default;
    virtual QWidget* Widget() = 0;
    // Starts loading a document; OnLoadFinished reports its end.
    virtual void SetHtml(const QString& html, const QUrl& baseUrl) = 0;
    virtual void Load(const QUrl& url) = 0;
    // Runs a script in the document's own world (applicationWorld false) or in the application's
    // world, which also runs when the document's scripts are off. The result comes later, from
    // the event loop: a caller that may be gone by then guards itself (QPointer, weak_ptr).
    virtual void RunJavaScript(const QString& script, bool applicationWorld,
                               std::function<void(const QVariant&)> result) = 0;
    virtual void TriggerAction(TAction action) = 0;
    // Requests refused: the preview's that would have left the machine, the editor's for local
    // files other than pictures (and navigations it refused).
    virtual int BlockedRequests() const = 0;
    // The process that renders the document: its id (0 while there is none), and whether it
    // ended (crashed, killed) since the view's last load began. A view whose renderer ended
    // answers no script until it loads a document again.
    virtual qint64 RendererProcessId() const = 0;
    virtual bool RendererGone() const = 0;
    // The preview's view: puts a new empty page in place of the shown one, so that the process
    // that rendered it ends and gives all its memory back at once (a page merely emptied leaves
    // the old document's memory to the engine's next garbage collection, which may come only
    // after the next document has been laid out beside it). Does nothing for the editor's view.
    virtual void ReleaseRenderer() = 0;

    // Called at the end of every load with its success.
    std::function<void(bool ok)> OnLoadFinished;
    // Called when the renderer ends without being asked to.
    std::function<void()> OnRendererGone;
};

// Clears a view's OnLoadFinished at the end of a scope that waits for a load.
struct TLoadWaitEnd {
    TWebView* View;
    ~TLoadWaitEnd() { View->OnLoadFinished = nullptr; }
};

// The editor's design view: drops refused, the document's scripts off, link clicks and every
// navigation but the view's own loads ignored; onNotice runs with each console message the
// program's scripts write that begins with `notice`. Its documents are given a base URL of the
// picture scheme (kPictureScheme): the view reads no local file but the pictures that scheme
// serves (a large document given to Load as a local file is read through it too); frames,
// objects, style sheets and the like of local addresses are refused.
using TCreateEditorView = TWebView* (*)(QWidget* parent, const QString& notice,
                                        std::function<void(const QString& message)> onNotice);
// The preview's view: an off-the-record profile of its own (a child of parent; the view must be
// deleted before it), scripts off, nothing fetched that would leave the machine.
using TCreatePreviewView = TWebView* (*)(QWidget* parent);

struct TWebViewModule {
    int Version;
    TCreateEditorView CreateEditorView;
    TCreatePreviewView CreatePreviewView;
};

constexpr int kWebViewModuleVersion = 5;

// The URL scheme through which the editor's documents reach local pictures: "qly-picture:" and
// an absolute path ("qly-picture:///home/a/logo.png"). It serves picture files only.
constexpr const char* kPictureScheme = "qly-picture";
inline QUrl PictureUrl(const QString& absolutePath)
{
    QUrl url;
    url.setScheme(QLatin1String(kPictureScheme));
    url.setPath(absolutePath);
    return url;
}
// The module's one exported function: extern "C" const TWebViewModule* qly_web_view_module().
constexpr const char* kWebViewModuleEntry = "qly_web_view_module";

} // namespace htmleditor

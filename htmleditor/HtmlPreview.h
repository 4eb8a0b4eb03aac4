#pragma once
// THtmlPreview: a read-only web view for showing a finished HTML mail. Scripts are off and
// nothing is fetched from the network; local pictures (plain paths, file URLs) are shown.
#include <QVariant>
#include <QWidget>
#include <functional>

namespace htmleditor {
class TWebView;
}

class THtmlPreview : public QWidget {
    Q_OBJECT
public:
    explicit THtmlPreview(QWidget* parent = nullptr);
    ~THtmlPreview() override;

    // Replaces the shown document and waits until it is loaded; raises when the engine does not
    // load it in time.
    void SetDocument(const QString& html);
    // The shown document's HTML (for checks); empty before the first document.
    QString DocumentHtml();
    // The result of a script run in the application's world on the shown document (for checks);
    // invalid before the first document or when no result comes within 10 s.
    QVariant RunScript(const QString& script);
    bool HasDocument() const { return m_hasDocument; }
    // Lets a document too big to be given to the view whole go, with the engine's process that
    // laid it out (and all its memory); a small one stays. The view shows nothing until the
    // next document.
    void ReleaseDocument();
    // The web view (of the web-engine module); created (and the web engine started) by the
    // first document or this call.
    QWidget* View();
    bool ViewCreated() const { return m_view != nullptr; }
    // The number of requests refused because they would have left the machine.
    int BlockedRequests() const;
    // The engine's process that renders the shown document (0 while there is none).
    qint64 RendererProcessId() const;

private:
    void EnsureView();
    // Starts a load of a document of this many characters and waits until it is finished.
    void Show(const std::function<void()>& load, qsizetype characters);

    // The renderer ended without being asked: the shown document is loaded again, once.
    void ReloadAfterRendererGone();

    htmleditor::TWebView* m_view = nullptr;
    bool m_hasDocument = false;
    bool m_bigDocument = false;
    QString m_document;        // the shown document
    int m_busy = 0;            // waits for the view running
    bool m_reloadQueued = false;
    bool m_reloadedAfterCrash = false; // the shown document was loaded again after its renderer ended
};

#pragma once
// TORVHTMLEditor: the editor of an HTML mail body. A formatting tool bar along the top, a web view
// that shows the document in design (editing) mode, and a hidden source memo that takes the web
// view's place while the user edits the HTML source. Formatting is done by the document's own
// editing commands; the editor moves HTML in and out of the document, switches the source view
// and reports changes.
#include "platform/graphics/Graphics.h"

#include <QIcon>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QKeyEvent;
class QTemporaryFile;
class QTimer;
class QToolBar;
class QToolButton;
class TZedMemo;
class TZedWebMemoStyler;
namespace htmleditor {
class TWebView;
}

enum TORVHTMLEditorButton : unsigned {
    ebNew, ebLoad, ebSave, ebCopy, ebPaste, ebCut, ebBold, ebItalic, ebUnder, ebFont, ebHeight, ebFColor,
    ebLeft, ebCenter, ebRight, ebUnorderedList, ebOrderedList, ebInsertLink, ebInsertImage
};
using TORVHTMLEditorButtons = unsigned; // bit n = member n
constexpr TORVHTMLEditorButtons kAllEditorButtons = (1u << 19) - 1;
constexpr TORVHTMLEditorButtons EditorButton(TORVHTMLEditorButton b) { return 1u << unsigned(b); }

class TORVHTMLEditor : public QWidget {
    Q_OBJECT
public:
    explicit TORVHTMLEditor(QWidget* parent = nullptr);
    ~TORVHTMLEditor() override;

    // ---- properties (set before the control is first shown or CreateWnd runs)
    QStringList HTMLHeader;
    bool SecureFontsOnly = false;
    gfx::TColor SyntaxColor = gfx::clBlack;
    bool ShowFileOperations = false;
    bool AskBeforeSave = false;
    bool ShowSourceCode = false;
    TORVHTMLEditorButtons ToolBarButtons = kAllEditorButtons;

    // ---- events
    std::function<void()> OnChange;
    std::function<void()> OnSave;

    // ---- dialogs; replaceable (tests, embedding). Empty text / false for Cancel.
    std::function<void(const QString& text)> ShowError;         // error box with OK
    std::function<bool(const QString& text)> AskOverwrite;      // OK / Cancel
    std::function<QString()> AskOpenFile;
    std::function<QString()> AskSaveFile;
    std::function<QString()> AskLinkUrl;
    std::function<QString()> AskImageFile;
    std::function<bool(QColor& color)> AskColor;
    // Tells the user something (an information box with OK).
    std::function<void(const QString& text)> ShowNotice;

    // What the user is told when elements that load files of this machine were taken out of
    // the document (loaded, pasted or typed in the source view).
    static const QString LeftOutNotice;
    // How many such elements and addresses were taken out so far.
    int LeftOutCount() const { return m_leftOutTotal; }

    // Builds the tool bar and the first document; runs once, at the latest when first shown.
    void CreateWnd();

    // The document's HTML as one string. The list belongs to the editor. With the source view
    // open, the memo's text is applied to the document first. When the process that renders the
    // document does not answer (it crashed or was killed), the HTML as the document last
    // reported it (CurrentHTML).
    QStringList& GetHTML();
    // The document's HTML as the editor holds it, without asking the renderer: the document
    // reports every change to it (typing, formatting, pastes, loads); while the source view is
    // open, the memo's text. Usable when the renderer is gone or the program is ending.
    QString CurrentHTML() const;
    // Whether the process rendering the document ended since the document was loaded; its id
    // (0 when there is none).
    bool RendererGone() const;
    qint64 RendererProcessId() const;
    // How often the renderer ended on its own and the document was loaded again from what it
    // last reported; the notice the user sees then ('' until it first happened).
    int RendererRestarts() const { return m_rendererRestarts; }
    static const QString RendererGoneNotice;
    QWidget* RendererNoticeBar() const { return m_rendererNotice; }
    // Counts the document's reports of its HTML (each one is what CurrentHTML gives).
    int HtmlReports() const { return m_htmlReports; }
    // How many key presses the document said it has taken since it was loaded (told with each
    // report of its HTML and of its selection).
    int KeysTaken() const { return m_keysTaken; }
    // How many of the editor's scripts got no answer from the renderer (the wait ran out, or the
    // renderer ended meanwhile).
    int UnansweredScripts() const { return m_unanswered; }
    // Replaces the document (append false) or adds the text behind its content (append true).
    void SetHTML(const QString& text, bool append);
    void LoadFromFile(const QString& name);
    // Writes the document's HTML; false when nothing was written (Cancel, an error).
    bool SaveToFile(const QString& name);
    // Why the last SaveToFile failed, in German ('' when it did not, or the user declined).
    QString SaveProblem() const { return m_saveProblem; }
    void New();
    // Inserts text (as text, not markup) at the caret, or at the end of the body when the
    // document has no caret; into the memo while the source view is open.
    void InsertAtCaret(const QString& text);

    void RefreshToolBar();
    void ToggleSourceView();
    bool SourceViewShown() const;
    // The view the user writes in: the source memo while the source view is open, else the
    // design view (nullptr until it exists).
    QWidget* ShownView();

    // Creates the web view (and starts the web engine) unless it exists. Everything that needs
    // the document does this itself; until then a document set is kept and shown in the memo.
    void EnsureBrowser();
    bool BrowserCreated() const { return Browser != nullptr; }

    // ---- parts
    // The design view (a web view of the web-engine module); nullptr until it is first needed
    // (EnsureBrowser).
    QWidget* Browser = nullptr;
    QWidget* BrowserWidget() const { return Browser; }
    TZedMemo* Memo(); // the source memo, made on first need (EnsureMemo)
    QToolBar* ToolBar() const { return m_toolBar; } // nullptr until CreateWnd
    TZedWebMemoStyler* Styler() const { return m_styler.get(); } // nullptr until the memo exists

    enum class TItemKind { Button, Check, Divider, Combo };
    struct TToolItem {
        TItemKind Kind;
        QString Caption;   // the browser command of a button; empty for dividers and combos
        QString Hint;
        int ImageIndex = -1;
        QWidget* Widget = nullptr;
    };
    const std::vector<TToolItem>& ToolItems() const { return m_items; }
    // The item with the caption (a button), or nullptr.
    QToolButton* ToolButton(const QString& caption) const;
    QComboBox* FontNameCombo() const { return m_fontName; }
    QComboBox* FontSizeCombo() const { return m_fontSize; }
    // The button images, indices 0 to 17, by resource name "BUTTON_NEW" ... "BUTTON_VIEWSOURCE".
    static QStringList ImageNames();

    // How long a document load is waited for before "Could not assign ..." is raised (a big
    // document gets more, see DocumentLoadWaitMs).
    int LoadWaitMs = 30000;
    // Runs a script in the document and waits for its result (an invalid value after a timeout).
    QVariant RunScript(const QString& script, int timeoutMs = 10000);
    // A JavaScript string literal of the text.
    static QString JsString(const QString& text);
    // Incremented whenever RefreshToolBar has applied the document's state.
    int ToolBarRefreshCount() const { return m_refreshCount; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void DocumentChanged();
    void DoChange();
    // The document's HTML from the renderer, or as last reported when it does not answer.
    QString DocumentHtml();
    QString ReportedHtml() const;
signals:
    // The renderer ended: waits for its answers end.
    void RendererEnded();

protected:
    // Holds the keys typed while the renderer starts again (see RestartRenderer).
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QString m_saveProblem;
    void Notice(const QString& message);
    // Puts the caret (or selection) back where the document last reported it, or at the end.
    void RestoreSelection(const QString& selection);
    // The keys held while the renderer started again, to the document in the order typed.
    void DeliverHeldKeys();
    // The widget that hands key events to the document (nullptr before the view exists).
    QWidget* DocumentKeyTarget() const;
    // Forgets the keys handed to the document that it has said it took.
    void DropTakenKeys();
    // The renderer ended without being asked: the user is told in the editor, and the document
    // comes back from what it last reported, so typing goes on.
    void RestartRenderer();
    // Counts elements taken out of the document; the user is told once the editor is idle.
    void NoteLeftOut(int count);
    void TellLeftOut();
    void LoadDocument(const QString& html, const QUrl& baseUrl = QUrl());
    // Rewrites the document's relative picture references to absolute paths (resolved against
    // the document's base); true when one was changed.
    bool MakePictureSourcesAbsolute();
    // The view, with a renderer: one that ended is started again now.
    void EnsureRenderer();
    void FormatCommand(const QString& command);
    void DialogCommand(const QString& command);
    void ForeColorClick();
    void FontComboSelect(QComboBox* combo, const QString& command);
    void ExecCommand(const QString& command, const QString& jsValue);
    void EnsureMemo();
    void SetMemoText(const QString& text);
    void ApplyMemoToDocument();
    void MemoKeyDown(int& key, Qt::KeyboardModifiers shift);
    QToolButton* AddButton(const QString& caption, int image, bool check, const QString& hint,
                           const std::function<void()>& click);
    void AddDivider();
    QIcon MakeImage(int index) const;

    htmleditor::TWebView* m_web = nullptr; // Browser's engine side
    QToolBar* m_toolBar = nullptr;
    TZedMemo* m_memo = nullptr;
    std::unique_ptr<TZedWebMemoStyler> m_styler;
    QStringList m_result;
    std::vector<TToolItem> m_items;
    std::vector<QIcon> m_images;
    QToolButton* m_sourceButton = nullptr;
    QComboBox* m_fontName = nullptr;
    QComboBox* m_fontSize = nullptr;
    std::unique_ptr<QTemporaryFile> m_largeDocument;
    std::optional<QString> m_pendingHtml; // the document set before the view existed
    QUrl m_pendingBase;                   // and the folder its relative pictures are in
    std::optional<QString> m_pendingMemoText; // the memo's text set before the memo existed
    bool m_created = false;
    bool m_hasDocument = false;
    bool m_settingMemo = false;
    int m_refreshCount = 0;
    int m_leftOut = 0;       // taken out and not yet told
    int m_leftOutTotal = 0;
    int m_lastLoadLeftOut = 0; // taken out by the last LoadDocument
    int m_busy = 0;          // waits for the document running
    int m_unanswered = 0;    // scripts whose answer never came
    QString m_html;          // the document's HTML as last reported (CurrentHTML)
    QTimer* m_noticeTimer = nullptr;
    int m_rendererRestarts = 0;
    int m_htmlReports = 0;
    bool m_restartQueued = false;
    bool m_restarting = false; // RestartRenderer is running (and waiting for the renderer)
    // A dialog asks for a command's value (the link, the picture, the colour).
    int m_askingCommand = 0;
    struct TCommandAsked {
        TORVHTMLEditor* Editor;
        explicit TCommandAsked(TORVHTMLEditor* editor) : Editor(editor) { ++Editor->m_askingCommand; }
        ~TCommandAsked() { --Editor->m_askingCommand; }
        TCommandAsked(const TCommandAsked&) = delete;
        TCommandAsked& operator=(const TCommandAsked&) = delete;
    };
    QWidget* m_rendererNotice = nullptr;
    // The document had the keyboard focus (the last time the focus was anywhere in the program).
    bool m_documentFocused = false;
    // While the renderer starts again the editor takes the keys meant for the document.
    bool m_holdingKeys = false;
    // Key events and text of the input method (a character composed from a dead key), in the
    // order typed.
    std::vector<std::unique_ptr<QEvent>> m_heldKeys;
    // The keys handed to the document since it was loaded and not yet reported as taken
    // (presses, releases and input-method text, in order): a renderer that ends before it
    // reports a key has lost it, and the restarted document gets it again.
    std::deque<std::unique_ptr<QEvent>> m_handedKeys;
    int m_handedPressesDropped = 0; // presses taken off the front of m_handedKeys
    int m_keysTaken = 0;            // presses the document reported as taken
    // The document's state as last reported, one snapshot: the HTML, the selection in it and
    // m_keysTaken. What a restarted renderer is given.
    QString m_reportedHtml;
    QString m_selection;
};

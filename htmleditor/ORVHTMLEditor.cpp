#include "htmleditor/ORVHTMLEditor.h"
#include "platform/app/KnownError.h"
#include "core/DialogFolder.h"
#include "htmleditor/WebEngineStart.h"

#include "htmleditor/memo/ZedMemo.h"
#include "htmleditor/memo/ZedStyler.h"
#include "core/TextFile.h"
#include "core/UserFile.h"
#include "platform/app/WriteFailure.h"

#include <cerrno>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QInputDialog>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QSaveFile>
#include <QStyle>
#include <QTemporaryFile>
#include <QUrlQuery>
#include <QTimer>
#include <QScopeGuard>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

namespace {

// Console messages of the program's scripts in the document.
const QString kNoticePrefix = QStringLiteral("qly:");
const QString kChangeNotice = QStringLiteral("qly:document-changed");
const QString kLeftOutNotice = QStringLiteral("qly:left-out:");
// The document's state, one snapshot read at one moment: how many key presses the document has
// taken, the selection and, when it changed since the last report, the HTML (see kReportScript).
const QString kStateNotice = QStringLiteral("qly:state:");

// A reported selection as the restoring script takes it (numbers only), or an empty text when it
// is not one.
QString SelectionOf(const QString& reported)
{
    const QJsonArray a = QJsonDocument::fromJson(reported.toUtf8()).array();
    if (a.size() != 4)
        return QString();
    QJsonArray clean;
    for (qsizetype i = 0; i < 4; ++i) {
        if (i % 2 == 0) {
            if (!a[i].isArray())
                return QString();
            QJsonArray path;
            for (const QJsonValue& step : a[i].toArray()) {
                if (!step.isDouble() || step.toInteger(-1) < 0)
                    return QString();
                path.append(step.toInteger());
            }
            clean.append(path);
        } else {
            if (!a[i].isDouble() || a[i].toInteger(-1) < 0)
                return QString();
            clean.append(a[i].toInteger());
        }
    }
    return QString::fromUtf8(QJsonDocument(clean).toJson(QJsonDocument::Compact));
}

// Installed in every document after the clean-up script (with the design mode on): the document
// tells the program its state whenever it changes, so the program holds what was typed even when
// the renderer goes away before it is asked. Each report is one snapshot, read in one handler:
//   kStateNotice + <key presses taken> ':' <selection> [':' <HTML>]
// the selection being [anchor path, anchor offset, focus path, focus offset] (a path is the child
// indexes from the document element down to the node; empty when there is none), the HTML only
// when it changed since the last report. Reloading that HTML, putting that selection back and
// handing the keys after that count again gives the document as typed.
// A key is in flight from its keydown until its effect is done: its input event (a character comes
// in a later task than its keydown, a caret movement with the keydown's default action), its keyup
// or the next keydown. Reports are put off while a key is in flight, so none counts a key whose
// effect it does not carry, nor carries an effect whose key it does not count.
// Text of an input method (a character composed from a dead key) comes without a key: it counts
// as one. Returns the HTML as it stands.
const char* const kReportScript = R"JS(
(function (notice) {
  var keys = 0, flying = false, typed = false, owed = false, owedHtml = false, observer;
  function path(n) {
    var p = [];
    for (; n && n !== document.documentElement; n = n.parentNode) {
      var i = 0;
      for (var c = n.previousSibling; c; c = c.previousSibling) ++i;
      p.unshift(i);
    }
    return n ? p : null;
  }
  function selection() {
    var s = window.getSelection(), a = path(s.anchorNode), f = path(s.focusNode);
    return a && f ? JSON.stringify([a, s.anchorOffset, f, s.focusOffset]) : '';
  }
  function report(html) {
    if (observer.takeRecords().length) html = true;
    if (flying) {
      owed = true;
      owedHtml = owedHtml || html;
      return;
    }
    html = html || owedHtml;
    owed = owedHtml = false;
    console.log(notice + keys + ':' + selection() + (html ? ':' + document.documentElement.outerHTML : ''));
  }
  function land() {
    if (!flying) return;
    flying = false;
    report(false);
  }
  function take() {
    land();
    ++keys;
    flying = true;
  }
  window.addEventListener('keydown', function () { take(); typed = false; }, true);
  window.addEventListener('keypress', function () { typed = true; }, true);
  window.addEventListener('beforeinput', function (e) {
    if (e.inputType === 'insertText' && !typed) take();
    typed = false;
  }, true);
  window.addEventListener('input', land, true);
  window.addEventListener('keyup', land, true);
  document.addEventListener('selectionchange', function () { report(false); });
  observer = new MutationObserver(function () { report(true); });
  observer.observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
  return document.documentElement.outerHTML;
})(%1)
)JS";

// Installed in every document (in the application's world, so it runs with the document's
// scripts off): takes out what would load a file of this machine, now and whenever the document
// changes (a paste, an append, the source view applied). Elements that fetch their address
// (frames, objects, embeds, style sheet links, scripts, media, BASE, a refreshing META) go whole;
// other addresses (links, srcset, a table's background ...) lose the attribute; style sheets
// lose their local url()s and @imports. The mail's pictures (IMG src, BODY and TD background)
// stay: the mail embeds them or asks about them. Returns how many were taken out at once;
// later ones are told by the console message kLeftOutNotice + count.
// The rules match htmlmail::IsLocalAddress and htmlmail::MailHtml, which apply them again to
// what goes out.
const char* const kLocalContentScript = R"JS(
(function (notice) {
  var addressAttributes = ['src', 'href', 'xlink:href', 'data', 'poster', 'background', 'action', 'formaction',
    'codebase', 'archive', 'cite', 'longdesc', 'lowsrc', 'dynsrc', 'srcset', 'imagesrcset', 'manifest', 'icon',
    'profile', 'usemap', 'classid', 'ping'];
  var multiValued = {srcset: 1, imagesrcset: 1, ping: 1, archive: 1};
  var loading = {iframe: 1, frame: 1, object: 1, embed: 1, applet: 1, link: 1, script: 1, audio: 1, video: 1,
    source: 1, track: 1, base: 1, input: 1, param: 1, portal: 1, bgsound: 1};
  function isLocal(v) {
    v = String(v).replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
    if (!v) return false;
    if (v[0] === '\\') return true;
    if (v[0] === '/') return v.length < 2 || v[1] !== '/';
    var m = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(v);
    if (!m) return false;
    var scheme = m[1].toLowerCase();
    return scheme.length === 1 || scheme === 'file' || scheme === 'filesystem' || scheme === 'qly-picture';
  }
  function holdsLocal(name, v) {
    return multiValued[name] ? v.split(/[\s,]+/).some(isLocal) : isLocal(v);
  }
  function cssUnescaped(t) {
    return t.replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?|\\([\s\S])/g, function (all, hex, ch) {
      if (!hex) return ch;
      var c = parseInt(hex, 16);
      return c > 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) ? String.fromCodePoint(c) : '';
    });
  }
  // The CSS without local url()s and @imports; null when it has none.
  function cleanCss(css) {
    var changed = false;
    function local(a, b, c) {
      var address = a !== undefined ? a : b !== undefined ? b : c;
      return isLocal(cssUnescaped(address || ''));
    }
    var out = css.replace(/url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|((?:[^)\s\\]|\\[0-9a-fA-F]{1,6}\s?|\\.)*))\s*\)/gi,
      function (all, a, b, c) { if (!local(a, b, c)) return all; changed = true; return 'none'; });
    out = out.replace(/@import\s+(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')[^;]*;?/gi,
      function (all, a, b) { if (!local(a, b)) return all; changed = true; return ''; });
    return changed ? out : null;
  }
  function cleanElement(el) {
    if (!el.isConnected) return 0;
    var tag = el.localName, n = 0;
    var picture = tag === 'img' ? 'src' : tag === 'body' || tag === 'td' ? 'background' : null;
    if (tag === 'meta' && /^\s*refresh\s*$/i.test(el.getAttribute('http-equiv') || '')) {
      var content = el.getAttribute('content') || '', at = content.toLowerCase().indexOf('url');
      var target = at < 0 ? '' : content.substr(at + 3).trim();
      if (target[0] === '=') target = target.substr(1).trim();
      if (target.length >= 2 && (target[0] === '"' || target[0] === "'") && target[target.length - 1] === target[0])
        target = target.substr(1, target.length - 2);
      if (isLocal(target)) { el.remove(); return 1; }
    }
    if (tag === 'iframe' && el.hasAttribute('srcdoc')) {
      var inner = new DOMParser().parseFromString(el.getAttribute('srcdoc'), 'text/html');
      if (clean(inner) > 0) { el.remove(); return 1; }
    }
    var local = [];
    for (var i = 0; i < el.attributes.length; ++i) {
      var name = el.attributes[i].name.toLowerCase();
      if (name === picture) continue;
      var address = addressAttributes.indexOf(name) >= 0 || (tag === 'param' && name === 'value');
      if (address && holdsLocal(name, el.attributes[i].value)) local.push(el.attributes[i].name);
    }
    if (local.length && loading[tag]) { el.remove(); return 1; }
    local.forEach(function (name) { el.removeAttribute(name); ++n; });
    if (el.hasAttribute('style')) {
      var style = cleanCss(el.getAttribute('style'));
      if (style !== null) { el.setAttribute('style', style); ++n; }
    }
    if (tag === 'style') {
      var sheet = cleanCss(el.textContent);
      if (sheet !== null) { el.textContent = sheet; ++n; }
    }
    return n;
  }
  // A comment read as markup by some mail programs ("<!--[if mso]>...") goes when it refers
  // to a local address.
  function cleanComment(c) {
    if (!c.isConnected || c.data.indexOf('<') < 0) return 0;
    if (clean(new DOMParser().parseFromString(c.data, 'text/html')) === 0) return 0;
    c.remove();
    return 1;
  }
  function clean(root) {
    if (root.nodeType === 8) return cleanComment(root);
    var list = root.nodeType === 1 ? [root] : [];
    if (root.querySelectorAll) list = list.concat(Array.prototype.slice.call(root.querySelectorAll('*')));
    var n = 0;
    list.forEach(function (el) { n += cleanElement(el); });
    var comments = [], walker = (root.ownerDocument || root).createTreeWalker(root, NodeFilter.SHOW_COMMENT);
    while (walker.nextNode()) comments.push(walker.currentNode);
    comments.forEach(function (c) { n += cleanComment(c); });
    return n;
  }
  new MutationObserver(function (records) {
    var n = 0;
    records.forEach(function (r) {
      if (r.type === 'childList') {
        r.addedNodes.forEach(function (node) {
          if (node.nodeType === 1 || node.nodeType === 8) n += clean(node);
          else if (node.parentNode && node.parentNode.localName === 'style') n += cleanElement(node.parentNode);
        });
      } else if (r.type === 'attributes') {
        n += cleanElement(r.target);
      } else if (r.target.nodeType === 8) {
        n += cleanComment(r.target);
      } else if (r.target.parentNode && r.target.parentNode.localName === 'style') {
        n += cleanElement(r.target.parentNode);
      }
    });
    if (n > 0) console.log(notice + n);
  }).observe(document, {childList: true, subtree: true, attributes: true, characterData: true});
  return clean(document);
})(%1)
)JS";
const QString kEmptyDocument = QStringLiteral("<HTML><HEAD></HEAD><BODY></BODY></HTML>");
// setHtml() carries the document in a data URL, which the engine limits to 2 MB.
constexpr qsizetype kSetHtmlLimit = 1500 * 1024;

const char* const kImageNames[18] = {"NEW", "LOAD", "SAVE", "COPY", "CUT", "PASTE", "BOLD", "ITALIC", "UNDERLINE",
                                     "FORECOLOR", "JUSTIFYLEFT", "JUSTIFYCENTER", "JUSTIFYRIGHT",
                                     "INSERTUNORDEREDLIST", "INSERTORDEREDLIST", "CREATELINK", "INSERTIMAGE",
                                     "VIEWSOURCE"};

} // namespace

const QString TORVHTMLEditor::LeftOutNotice = QStringLiteral(
    "Die Mail enthielt Elemente, die Dateien dieses Computers laden (Rahmen, Objekte, Stilvorlagen oder "
    "Links). Sie wurden entfernt: Sie werden weder angezeigt noch mit der Mail versendet.");

TORVHTMLEditor::TORVHTMLEditor(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The tool bar comes with CreateWnd: a tool bar's extension button loads the style's icon,
    // and the first icon read makes Qt try every image format plugin, too much for a start.

    // The web view comes with the first need (EnsureBrowser): starting the web engine is the most
    // expensive part of a program start and the editor is often never shown. The source memo
    // comes when it is first needed too (EnsureMemo): its monospaced font is loaded then.
    resize(680, 400);

    ShowError = [this](const QString& text) { QMessageBox::critical(this, QString(), text, QMessageBox::Ok); };
    AskOverwrite = [this](const QString& text) {
        return QMessageBox::question(this, QStringLiteral("Bestätigung"), text, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    AskOpenFile = [this] {
        const QString file = QFileDialog::getOpenFileName(this, QString(), core::DialogStartFolder());
        core::RememberDialogFolder(file);
        return file;
    };
    AskSaveFile = [this] {
        const QString file = QFileDialog::getSaveFileName(this, QString(), core::DialogStartFolder(), QStringLiteral("HTML Dateien (*.html)"));
        core::RememberDialogFolder(file);
        return file;
    };
    AskLinkUrl = [this] {
        return QInputDialog::getText(this, QStringLiteral("Link einfügen/bearbeiten"), QStringLiteral("URL:"),
                                     QLineEdit::Normal, QStringLiteral("http://"));
    };
    AskImageFile = [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Bild einfügen"), core::DialogStartFolder(),
                                                          QStringLiteral("Bilder (*.png *.jpg *.jpeg *.gif *.bmp *.webp);;Alle Dateien (*)"));
        core::RememberDialogFolder(file);
        return file;
    };
    ShowNotice = [this](const QString& text) { QMessageBox::information(this, QString(), text, QMessageBox::Ok); };
    m_noticeTimer = new QTimer(this);
    m_noticeTimer->setSingleShot(true);
    connect(m_noticeTimer, &QTimer::timeout, this, [this] { TellLeftOut(); });
    AskColor = [this](QColor& color) {
        const QColor c = QColorDialog::getColor(color, this);
        if (!c.isValid())
            return false;
        color = c;
        return true;
    };
}

void TORVHTMLEditor::EnsureMemo()
{
    if (m_memo)
        return;
    m_styler = std::make_unique<TZedWebMemoStyler>();
    if (m_styler->AllStyles.Count() > 5) {
        m_styler->AllStyles[0]->Font.Color = 0xFF0000;
        m_styler->AllStyles[1]->Font.Color = 0xFF0000;
        QStringList& kw = m_styler->AllStyles[1]->KeyWords;
        kw << QStringLiteral("head") << QStringLiteral("body") << QStringLiteral("html") << QStringLiteral("title")
           << QStringLiteral("meta") << QStringLiteral("h1") << QStringLiteral("h2") << QStringLiteral("h3")
           << QStringLiteral("h4") << QStringLiteral("h5") << QStringLiteral("li") << QStringLiteral("ul")
           << QStringLiteral("ol") << QStringLiteral("input") << QStringLiteral("button");
        m_styler->AllStyles[2]->Font.Color = 0x008000;
        m_styler->AllStyles[3]->Font.Color = 0x008000;
        m_styler->AllStyles[4]->Font.Color = 0x808000;
        m_styler->AllStyles[5]->Font.Color = 0xFFFF00;
    }
    m_memo = new TZedMemo(this);
    m_memo->setObjectName(QStringLiteral("SourceMemo"));
    m_memo->setVisible(false);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_memo, 1);
    m_memo->SetSyntaxStyles(m_styler.get());
    m_memo->OnKeyDown = [this](int& key, Qt::KeyboardModifiers shift) { MemoKeyDown(key, shift); };
    m_memo->OnChange = [this] {
        if (!m_settingMemo)
            DoChange();
    };
    if (m_pendingMemoText) {
        const QString text = *m_pendingMemoText;
        m_pendingMemoText.reset();
        SetMemoText(text);
    }
}

TZedMemo* TORVHTMLEditor::Memo()
{
    EnsureMemo();
    return m_memo;
}

TORVHTMLEditor::~TORVHTMLEditor()
{
    // The memo refers to the styler; it goes first.
    delete m_memo;
    m_memo = nullptr;
}

void TORVHTMLEditor::showEvent(QShowEvent* e)
{
    CreateWnd();
    QWidget::showEvent(e);
}

void TORVHTMLEditor::EnsureBrowser()
{
    if (Browser)
        return;
    // Key releases and clicks in the document come back as console notices; the view refuses
    // drops (a dropped file would replace the mail) and ignores link clicks.
    m_web = htmleditor::WebEngineModule().CreateEditorView(this, kNoticePrefix,
                                                            [this](const QString& message) { Notice(message); });
    // Whether the document holds the keyboard focus of its window, as the focus moves. A window
    // going inactive takes it nowhere, and another window of the program (a message box, the link
    // dialog) has it only for a while: the focus comes back to the widget this window had, so the
    // answer stays as it was.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == window() && !(m_holdingKeys && now == this))
            m_documentFocused = Browser && (now == Browser || Browser->isAncestorOf(now));
    });
    installEventFilter(this);
    m_web->OnRendererGone = [this] {
        // The keys typed from now on wait in the editor until the document is back (the
        // engine's widget for the document goes with its renderer, and the focus with it).
        if (QWidget* focus = QApplication::focusWidget(); focus && Browser && (focus == Browser || Browser->isAncestorOf(focus)))
            m_documentFocused = true;
        // With a dialog of the program open, the editor becomes the widget the window gives the
        // focus back to when it closes.
        if (m_documentFocused && !m_holdingKeys) {
            m_holdingKeys = true;
            setFocus(Qt::OtherFocusReason);
        }
        emit RendererEnded();
        // After the waits for its answers have ended.
        if (!m_restartQueued) {
            m_restartQueued = true;
            QTimer::singleShot(0, this, [this] { RestartRenderer(); });
        }
    };
    Browser = m_web->Widget();
    Browser->setObjectName(QStringLiteral("Browser"));
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(m_memo ? box->indexOf(m_memo) : box->count(), Browser, 1);
    Browser->setVisible(!(m_memo && m_memo->isVisibleTo(this)));
    // The view gets its place now, not from the event loop (which lays out a hidden editor only
    // once it shows): the engine lays a document out in the size the view has at its load, and a
    // new view is a few pixels wide (a long mail laid out that narrow takes far more memory, and
    // is laid out again once shown).
    box->activate();
    if (m_pendingHtml) {
        const QString html = *m_pendingHtml;
        const QUrl base = m_pendingBase;
        m_pendingHtml.reset();
        m_pendingBase.clear();
        LoadDocument(html, base);
        if (!base.isEmpty() && MakePictureSourcesAbsolute())
            SetMemoText(DocumentHtml());
    }
}

QStringList TORVHTMLEditor::ImageNames()
{
    QStringList names;
    for (const char* n : kImageNames)
        names << QStringLiteral("BUTTON_") + QLatin1String(n);
    return names;
}

QIcon TORVHTMLEditor::MakeImage(int index) const
{
    // Plain drawn glyphs; the standard icons where the style has one.
    switch (index) {
    case 0: return style()->standardIcon(QStyle::SP_FileIcon);
    case 1: return style()->standardIcon(QStyle::SP_DialogOpenButton);
    case 2: return style()->standardIcon(QStyle::SP_DialogSaveButton);
    default: break;
    }
    static const char* const glyphs[18] = {"", "", "", "", "✂", "", "B", "I", "U", "A", "≡", "≡", "≡",
                                           "•", "1.", "", "▣", "</>"};
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(palette().color(QPalette::ButtonText));
    switch (index) {
    case 3: // copy: two sheets
        p.drawRect(2, 2, 8, 9);
        p.fillRect(6, 5, 8, 9, palette().color(QPalette::Base));
        p.drawRect(6, 5, 8, 9);
        return QIcon(pm);
    case 5: // paste: a board with a sheet
        p.drawRect(2, 3, 10, 11);
        p.drawRect(5, 1, 4, 3);
        p.fillRect(7, 7, 7, 8, palette().color(QPalette::Base));
        p.drawRect(7, 7, 7, 8);
        return QIcon(pm);
    case 15: // link: two rings
        p.setRenderHint(QPainter::Antialiasing);
        p.drawEllipse(1, 5, 8, 6);
        p.drawEllipse(7, 5, 8, 6);
        return QIcon(pm);
    default:
        break;
    }
    QFont f = font();
    f.setPixelSize(index == 17 ? 8 : 12);
    f.setBold(index == 6 || index == 17);
    f.setItalic(index == 7);
    f.setUnderline(index == 8);
    p.setFont(f);
    p.setPen(index == 9 ? QColor(Qt::red) : palette().color(QPalette::ButtonText));
    Qt::Alignment align = Qt::AlignCenter;
    if (index == 10)
        align = Qt::AlignLeft | Qt::AlignVCenter;
    else if (index == 12)
        align = Qt::AlignRight | Qt::AlignVCenter;
    p.drawText(pm.rect(), int(align), QString::fromUtf8(glyphs[index]));
    return QIcon(pm);
}

QToolButton* TORVHTMLEditor::AddButton(const QString& caption, int image, bool check, const QString& hint,
                                       const std::function<void()>& click)
{
    auto* b = new QToolButton(m_toolBar);
    b->setObjectName(QStringLiteral("ToolButton") + caption);
    b->setText(caption);
    b->setToolTip(hint);
    b->setCheckable(check);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (image >= 0 && image < int(m_images.size()))
        b->setIcon(m_images[size_t(image)]);
    connect(b, &QToolButton::clicked, this, [click] { click(); });
    m_toolBar->addWidget(b);
    m_items.push_back({check ? TItemKind::Check : TItemKind::Button, caption, hint, image, b});
    return b;
}

void TORVHTMLEditor::AddDivider()
{
    auto* d = new QFrame(m_toolBar);
    d->setObjectName(QStringLiteral("Divider"));
    d->setFrameShape(QFrame::VLine);
    d->setFrameShadow(QFrame::Sunken);
    d->setFixedWidth(10);
    m_toolBar->addWidget(d);
    m_items.push_back({TItemKind::Divider, QString(), QString(), -1, d});
}

QToolButton* TORVHTMLEditor::ToolButton(const QString& caption) const
{
    for (const TToolItem& it : m_items)
        if ((it.Kind == TItemKind::Button || it.Kind == TItemKind::Check) && it.Caption == caption)
            return static_cast<QToolButton*>(it.Widget);
    return nullptr;
}

void TORVHTMLEditor::CreateWnd()
{
    if (m_created)
        return;
    m_created = true;
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setIconSize(QSize(16, 16));
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_toolBar);
    for (int i = 0; i < 18; ++i)
        m_images.push_back(MakeImage(i));
    auto has = [this](TORVHTMLEditorButton b) { return (ToolBarButtons & EditorButton(b)) != 0; };
    auto fmt = [this](const QString& cmd) { return [this, cmd] { FormatCommand(cmd); }; };

    if (ShowFileOperations) {
        bool any = false;
        if (has(ebNew)) {
            AddButton(QStringLiteral("new"), 0, false, QStringLiteral("Eine neue HTML Mail erstellen."), [this] { New(); });
            any = true;
        }
        if (has(ebLoad)) {
            AddButton(QStringLiteral("load"), 1, false, QStringLiteral("Eine bestehende HTML Mail laden."), [this] {
                const QString name = AskOpenFile ? AskOpenFile() : QString();
                if (!name.isEmpty())
                    LoadFromFile(name);
            });
            any = true;
        }
        if (has(ebSave)) {
            AddButton(QStringLiteral("SaveAs"), 2, false, QStringLiteral("Die aktuelle Mail speichern."), [this] {
                if (OnSave)
                    OnSave();
                else
                    SaveToFile(QString());
            });
            any = true;
        }
        if (any)
            AddDivider();
    }
    if (has(ebCopy))
        AddButton(QStringLiteral("copy"), 3, false, QStringLiteral("Kopieren"), fmt(QStringLiteral("copy")));
    if (has(ebCut))
        AddButton(QStringLiteral("cut"), 4, false, QStringLiteral("Ausschneiden"), fmt(QStringLiteral("cut")));
    if (has(ebPaste))
        AddButton(QStringLiteral("paste"), 5, false, QStringLiteral("Einfügen"), fmt(QStringLiteral("paste")));
    if (has(ebCopy) || has(ebCut) || has(ebPaste))
        AddDivider();
    if (has(ebBold))
        AddButton(QStringLiteral("bold"), 6, true, QStringLiteral("Fett"), fmt(QStringLiteral("bold")));
    if (has(ebItalic))
        AddButton(QStringLiteral("italic"), 7, true, QStringLiteral("Kursiv"), fmt(QStringLiteral("italic")));
    if (has(ebUnder))
        AddButton(QStringLiteral("underline"), 8, true, QStringLiteral("Unterstrichen"), fmt(QStringLiteral("underline")));
    if (has(ebBold) || has(ebItalic) || has(ebUnder))
        AddDivider();
    if (has(ebFont)) {
        m_fontName = new QComboBox(m_toolBar);
        m_fontName->setObjectName(QStringLiteral("ComboBoxFontName"));
        m_fontName->setToolTip(QStringLiteral("Schriftart"));
        if (SecureFontsOnly)
            m_fontName->addItem(QStringLiteral("Arial"));
        else
            m_fontName->addItems(QFontDatabase::families());
        m_fontName->addItem(QStringLiteral("Helvetica"));
        m_fontName->addItem(QStringLiteral("Times New Roman"));
        connect(m_fontName, &QComboBox::activated, this,
                [this] { FontComboSelect(m_fontName, QStringLiteral("FontName")); });
        m_toolBar->addWidget(m_fontName);
        m_items.push_back({TItemKind::Combo, QString(), m_fontName->toolTip(), -1, m_fontName});
    }
    if (has(ebHeight)) {
        m_fontSize = new QComboBox(m_toolBar);
        m_fontSize->setObjectName(QStringLiteral("ComboBoxFontSize"));
        m_fontSize->setToolTip(QStringLiteral("Schriftgröße"));
        for (int i = 1; i <= 7; ++i)
            m_fontSize->addItem(QString::number(i));
        m_fontSize->setFixedWidth(40);
        connect(m_fontSize, &QComboBox::activated, this,
                [this] { FontComboSelect(m_fontSize, QStringLiteral("FontSize")); });
        m_toolBar->addWidget(m_fontSize);
        m_items.push_back({TItemKind::Combo, QString(), m_fontSize->toolTip(), -1, m_fontSize});
    }
    if (has(ebFColor))
        AddButton(QStringLiteral("ForeColor"), 9, false, QStringLiteral("Schriftfarbe"), [this] { ForeColorClick(); });
    if (has(ebFont) || has(ebHeight) || has(ebFColor))
        AddDivider();
    if (has(ebLeft))
        AddButton(QStringLiteral("JustifyLeft"), 10, true, QStringLiteral("Linksbündig"), fmt(QStringLiteral("JustifyLeft")));
    if (has(ebCenter))
        AddButton(QStringLiteral("JustifyCenter"), 11, true, QStringLiteral("Zentriert"), fmt(QStringLiteral("JustifyCenter")));
    if (has(ebRight))
        AddButton(QStringLiteral("JustifyRight"), 12, true, QStringLiteral("Rechtsbündig"), fmt(QStringLiteral("JustifyRight")));
    if (has(ebLeft) || has(ebCenter) || has(ebRight))
        AddDivider();
    if (has(ebUnorderedList))
        AddButton(QStringLiteral("InsertUnorderedList"), 13, true, QStringLiteral("Aufzählungszeichen"),
                  fmt(QStringLiteral("InsertUnorderedList")));
    if (has(ebOrderedList))
        AddButton(QStringLiteral("InsertOrderedList"), 14, true, QStringLiteral("Nummerierung"),
                  fmt(QStringLiteral("InsertOrderedList")));
    if (has(ebUnorderedList) || has(ebOrderedList))
        AddDivider();
    if (has(ebInsertLink)) {
        AddButton(QStringLiteral("CreateLink"), 15, false, QStringLiteral("Link einfügen/bearbeiten"),
                  [this] { DialogCommand(QStringLiteral("CreateLink")); });
        AddDivider();
    }
    if (has(ebInsertImage))
        AddButton(QStringLiteral("InsertImage"), 16, false, QStringLiteral("Bid einfügen/bearbeiten"),
                  [this] { DialogCommand(QStringLiteral("InsertImage")); });
    if (ShowSourceCode) {
        AddDivider();
        m_sourceButton = AddButton(QStringLiteral("HTMLCode"), 17, true, QStringLiteral("Quelltext"), [this] { ToggleSourceView(); });
    }
    EnsureBrowser();
    if (!m_hasDocument)
        New();
}

// ---- document in and out --------------------------------------------------------------------

QString TORVHTMLEditor::JsString(const QString& text)
{
    QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QVariant TORVHTMLEditor::RunScript(const QString& script, int timeoutMs)
{
    struct State {
        QVariant value;
        bool done = false;
        QEventLoop loop;
    };
    EnsureBrowser();
    // A renderer that is gone answers nothing until the next load starts another one.
    if (m_web->RendererGone())
        return QVariant();
    auto state = std::make_shared<State>();
    std::weak_ptr<State> weak = state;
    // The program's own scripts run in the application's world: the document's scripts are off.
    m_web->RunJavaScript(script, true, [weak](const QVariant& v) {
        if (auto s = weak.lock()) {
            s->value = v;
            s->done = true;
            s->loop.quit();
        }
    });
    if (!state->done) {
        ++m_busy;
        QTimer::singleShot(timeoutMs, &state->loop, &QEventLoop::quit);
        const QMetaObject::Connection gone = connect(this, &TORVHTMLEditor::RendererEnded, &state->loop, &QEventLoop::quit);
        state->loop.exec(QEventLoop::ExcludeUserInputEvents);
        disconnect(gone);
        --m_busy;
        if (!state->done)
            ++m_unanswered;
    }
    return state->value;
}

void TORVHTMLEditor::LoadDocument(const QString& html, const QUrl& baseUrl)
{
    // What the document holds once loaded, until it reports its parsed form.
    m_html = html;
    m_reportedHtml = html;
    m_selection.clear();
    // The keys handed to the old document are of no use to this one; the document counts the key
    // presses it takes from now on.
    m_handedKeys.clear();
    m_handedPressesDropped = 0;
    m_keysTaken = 0;
    if (!Browser) {
        // Kept until the view exists; the memo already shows it.
        m_pendingHtml = html;
        m_pendingBase = baseUrl;
        return;
    }
    auto loaded = std::make_shared<std::optional<bool>>();
    QEventLoop loop;
    htmleditor::TWebView* web = m_web;
    m_web->OnLoadFinished = [loaded, &loop, web](bool ok) {
        // The view counts its renderer as gone until this load has started (or has loaded): an
        // end reported while it still does is that of the load the killed renderer was running,
        // which the engine may report only now (the document of this load is not there yet).
        if (web->RendererGone())
            return;
        *loaded = ok;
        loop.quit();
    };
    const htmleditor::TLoadWaitEnd waitEnd{m_web};
    // Pictures (absolute paths, or relative to the loaded file's folder) come through the
    // picture scheme, the only local files the view reads.
    const QUrl base = baseUrl.isEmpty() ? htmleditor::PictureUrl(QStringLiteral("/")) : baseUrl;
    if (html.size() > kSetHtmlLimit / 2 && html.toUtf8().size() > kSetHtmlLimit) {
        // Too large for setHtml(): through a temporary file.
        auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qly_html_XXXXXX.html"));
        // The byte-order mark tells the engine the encoding of a document without a META.
        // A short write (a full temporary folder) is a failure too, told with its cause.
        const QByteArray bytes = "\xEF\xBB\xBF" + html.toUtf8();
        if (!file->open() || file->write(bytes) != bytes.size() || !file->flush())
            throw platform::EKnownError(QStringLiteral("Das Dokument kann nicht geladen werden."),
                                        platform::WriteFailure(file->fileName().isEmpty() ? file->fileTemplate() : file->fileName(), errno));
        file->close();
        // Served at the same base as a document given whole: its relative pictures and links
        // are found in the folder it came from, not in the temporary folder.
        QUrl at = QUrl::fromLocalFile(file->fileName());
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("base"), QString::fromLatin1(QUrl::toPercentEncoding(base.path())));
        at.setQuery(query);
        m_web->Load(at);
        m_largeDocument = std::move(file);
    } else {
        m_web->SetHtml(html, base);
        m_largeDocument.reset();
    }
    QElapsedTimer t;
    t.start();
    // The engine's first start can take a while on a busy machine.
    ++m_busy;
    const qint64 waitMs = htmleditor::DocumentLoadWaitMs(LoadWaitMs, html.size());
    // A renderer that ends during the load ends the wait: the restart that follows loads the
    // same document again.
    bool ended = false;
    const QMetaObject::Connection gone = connect(this, &TORVHTMLEditor::RendererEnded, &loop, [&] {
        ended = true;
        loop.quit();
    });
    while (!loaded->has_value() && !ended && t.elapsed() < waitMs) {
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    disconnect(gone);
    --m_busy;
    if (!loaded->has_value() && ended)
        return;
    if (!loaded->has_value())
        throw std::runtime_error("Could not assign \"about:blank\".");
    m_hasDocument = true;
    m_lastLoadLeftOut = RunScript(QString::fromLatin1(kLocalContentScript).arg(JsString(kLeftOutNotice))).toInt();
    NoteLeftOut(m_lastLoadLeftOut);
    RunScript(QStringLiteral("document.designMode = 'on';"
                             "document.addEventListener('keyup', function () { console.log(%1); });"
                             "document.addEventListener('click', function () { console.log(%1); });")
                  .arg(JsString(kChangeNotice)));
    if (const QVariant now = RunScript(QString::fromLatin1(kReportScript).arg(JsString(kStateNotice)));
        now.typeId() == QMetaType::QString)
        m_html = now.toString();
    // Until the document reports, the state to restore is the document as loaded.
    m_reportedHtml = m_html;
    // The keys handed to the document from now on are kept until it says it took them.
    if (QWidget* target = DocumentKeyTarget())
        target->installEventFilter(this);
    RefreshToolBar(); // the font boxes show the document's font before the caret first moves
}

bool TORVHTMLEditor::MakePictureSourcesAbsolute()
{
    // Only plain relative references: URLs (with a scheme), absolute and protocol-relative
    // paths stay as written.
    const QVariant changed = RunScript(QStringLiteral(
        "(function () { var n = 0;"
        " function fix(e, a) { var v = e.getAttribute(a); if (!v || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(v) || v[0] === '/')"
        "  return; var u = new URL(v, document.baseURI); if (u.protocol !== %1) return;"
        "  e.setAttribute(a, decodeURIComponent(u.pathname)); ++n; }"
        " document.querySelectorAll('img[src]').forEach(function (e) { fix(e, 'src'); });"
        " document.querySelectorAll('[background]').forEach(function (e) { fix(e, 'background'); });"
        " return n; })()")
                                           .arg(JsString(QLatin1String(htmleditor::kPictureScheme) + QLatin1Char(':'))));
    return changed.toInt() > 0;
}

void TORVHTMLEditor::SetMemoText(const QString& text)
{
    if (!m_memo) {
        m_pendingMemoText = text; // the memo takes it when it comes
        return;
    }
    m_settingMemo = true;
    m_memo->Lines().SetText(text);
    m_memo->LinesChanged();
    // The whole text came from outside: older undo records do not fit it any more.
    m_memo->ClearUndo();
    m_settingMemo = false;
}

void TORVHTMLEditor::ApplyMemoToDocument()
{
    LoadDocument(Memo()->Lines().Text());
}

void TORVHTMLEditor::SetHTML(const QString& text, bool append)
{
    const QString html = text.isEmpty() ? kEmptyDocument : text;
    if (append && m_pendingHtml)
        EnsureBrowser(); // appending needs the document itself
    if (!append || !m_hasDocument) {
        LoadDocument(html);
        // What was taken out is not in the source view either.
        SetMemoText(Browser && m_lastLoadLeftOut > 0 ? DocumentHtml()
                                                     : html);
        return;
    }
    // Appending: the memo's edits are part of the document first, and the memo shows the
    // whole result afterwards (never the appended piece alone).
    if (SourceViewShown())
        ApplyMemoToDocument();
    RunScript(QStringLiteral("(function (t) { var b = document.body || document.documentElement;"
                             " b.insertAdjacentHTML('beforeend', t); })(%1)")
                  .arg(JsString(html)));
    SetMemoText(DocumentHtml());
}

QStringList& TORVHTMLEditor::GetHTML()
{
    QString html;
    try {
        if (SourceViewShown())
            ApplyMemoToDocument();
        else if (!m_hasDocument && !m_pendingHtml)
            New();
        const QVariant v = RunScript(QStringLiteral("document.documentElement.outerHTML"));
        if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) {
            html = v.toString();
            m_html = html;
        }
    } catch (const std::exception&) {
        // The document could not be loaded again: what the editor holds stands.
    }
    if (html.isEmpty())
        html = CurrentHTML();
    m_result.clear();
    m_result << html;
    return m_result;
}

QString TORVHTMLEditor::CurrentHTML() const
{
    if (SourceViewShown() && m_memo)
        return m_memo->Lines().Text();
    return ReportedHtml();
}

QString TORVHTMLEditor::ReportedHtml() const
{
    if (m_pendingHtml)
        return *m_pendingHtml;
    return m_html.isEmpty() ? kEmptyDocument : m_html;
}

QString TORVHTMLEditor::DocumentHtml()
{
    const QVariant v = RunScript(QStringLiteral("document.documentElement.outerHTML"));
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) {
        m_html = v.toString();
        return m_html;
    }
    return ReportedHtml(); // the renderer did not answer
}

bool TORVHTMLEditor::RendererGone() const
{
    return m_web && m_web->RendererGone();
}

qint64 TORVHTMLEditor::RendererProcessId() const
{
    return m_web ? m_web->RendererProcessId() : 0;
}

void TORVHTMLEditor::LoadFromFile(const QString& name)
{
    if (name.isEmpty()) {
        SetHTML(HTMLHeader.join(QLatin1Char('\n')), false);
        return;
    }
    try {
        QFile f;
        core::OpenUserFile(f, name);   // a folder or a named pipe is refused, never waited on
        core::TTextFileKind kind;
        const QString text = core::ReadTextFile(f, 64 * 1024, &kind);
        QString header = HTMLHeader.join(QLatin1Char('\n'));
        if (!header.isEmpty())
            header += QLatin1Char('\n');
        // Pictures given relative to the file are found beside it, and keep being found once
        // the mail no longer comes from that file (stored, sent): their paths become absolute.
        const QString html = header.isEmpty() && text.isEmpty() ? kEmptyDocument : header + text;
        const QUrl folder = htmleditor::PictureUrl(QFileInfo(name).absolutePath() + QLatin1Char('/'));
        LoadDocument(html, folder);
        SetMemoText(html);
        if (Browser && (MakePictureSourcesAbsolute() || m_lastLoadLeftOut > 0))
            SetMemoText(DocumentHtml());
        // Lines read in another encoding, a last character cut: said once the document is shown.
        if (const QString notice = core::TextFileNotice(name, kind); !notice.isEmpty() && ShowNotice)
            ShowNotice(notice);
    } catch (const std::exception& e) {
        if (ShowError)
            ShowError(QStringLiteral("Fehler: ") + QString::fromStdString(e.what()));
    }
}

bool TORVHTMLEditor::SaveToFile(const QString& name)
{
    if (name.isEmpty()) {
        const QString chosen = AskSaveFile ? AskSaveFile() : QString();
        return chosen.isEmpty() ? false : SaveToFile(chosen);
    }
    try {
        if (AskBeforeSave && QFileInfo::exists(name) && AskOverwrite &&
            !AskOverwrite(QStringLiteral("Die Datei \"") + name + QStringLiteral("\" existiert bereits. Möchten Sie sie überschreiben?")))
            return false;
        const QString html = GetHTML().value(0);
        // Written beside the old file and renamed over it: a failed write leaves the old file,
        // and a folder or a pipe in its place is refused.
        m_saveProblem.clear();
        core::TUserFileWriter f(name);
        f.Write((html + QLatin1Char('\n')).toUtf8());
        f.Commit();
        return true;
    } catch (const platform::EKnownError& e) {
        m_saveProblem = e.Text();
        return false;
    }
}

void TORVHTMLEditor::New()
{
    LoadFromFile(QString());
}

void TORVHTMLEditor::InsertAtCaret(const QString& text)
{
    if (SourceViewShown()) {
        Memo()->InsertText(text);
        return; // the memo's change notice raises OnChange
    }
    if (!m_hasDocument && !m_pendingHtml)
        New();
    RunScript(QStringLiteral(
                  "(function (t) {"
                  " var n = document.createTextNode(t); var s = window.getSelection();"
                  " var b = document.body || document.documentElement;"
                  " if (s && s.rangeCount > 0 && b.contains(s.getRangeAt(0).startContainer)) {"
                  "  var r = s.getRangeAt(0); r.deleteContents(); r.insertNode(n);"
                  "  r.setStartAfter(n); r.collapse(true); s.removeAllRanges(); s.addRange(r);"
                  " } else { b.appendChild(n); }"
                  "})(%1)")
                  .arg(JsString(text)));
    DoChange();
}

// ---- commands -------------------------------------------------------------------------------

void TORVHTMLEditor::EnsureRenderer()
{
    EnsureBrowser();
    // A renderer that ended while a dialog was open comes back first, with the caret the command
    // is for and the keys typed before it.
    if (m_web->RendererGone())
        RestartRenderer();
}

void TORVHTMLEditor::ExecCommand(const QString& command, const QString& jsValue)
{
    EnsureRenderer();
    const QString script = QStringLiteral("document.execCommand(%1, false, %2)").arg(JsString(command), jsValue);
    // With keys held (typed while the renderer started again) the command is done before they go.
    if (m_holdingKeys)
        RunScript(script);
    else
        m_web->RunJavaScript(script, true, nullptr);
}

void TORVHTMLEditor::FormatCommand(const QString& command)
{
    if (SourceViewShown()) {
        if (command == QLatin1String("copy"))
            Memo()->CopyToClipboard();
        else if (command == QLatin1String("cut"))
            Memo()->CutToClipboard();
        else if (command == QLatin1String("paste"))
            Memo()->PasteFromClipboard();
    } else if (command == QLatin1String("copy")) {
        EnsureRenderer();
        m_web->TriggerAction(htmleditor::TWebView::TAction::Copy);
    } else if (command == QLatin1String("cut")) {
        EnsureRenderer();
        m_web->TriggerAction(htmleditor::TWebView::TAction::Cut);
        DoChange();
    } else if (command == QLatin1String("paste")) {
        EnsureRenderer();
        m_web->TriggerAction(htmleditor::TWebView::TAction::Paste);
        DoChange();
    } else {
        ExecCommand(command, QStringLiteral("null"));
        DoChange();
    }
    RefreshToolBar();
}

void TORVHTMLEditor::DialogCommand(const QString& command)
{
    QString value;
    {
        const TCommandAsked asked(this);
        if (command == QLatin1String("CreateLink"))
            value = AskLinkUrl ? AskLinkUrl() : QString();
        else
            value = AskImageFile ? AskImageFile() : QString(); // a plain local path: the mail builder embeds it
    }
    if (!value.isEmpty()) {
        ExecCommand(command, JsString(value));
        DoChange();
    }
    DeliverHeldKeys();
    RefreshToolBar();
}

void TORVHTMLEditor::ForeColorClick()
{
    QColor color(Qt::black);
    bool chosen = false;
    {
        const TCommandAsked asked(this);
        chosen = AskColor && AskColor(color);
    }
    if (chosen) {
        ExecCommand(QStringLiteral("ForeColor"), JsString(color.name()));
        DoChange();
    }
    DeliverHeldKeys();
    RefreshToolBar();
}

void TORVHTMLEditor::FontComboSelect(QComboBox* combo, const QString& command)
{
    ExecCommand(command, JsString(combo->currentText()));
    DoChange();
    RefreshToolBar();
}

void TORVHTMLEditor::RefreshToolBar()
{
    if (!m_hasDocument || !Browser)
        return;
    static const char* const states[8] = {"bold", "italic", "underline", "JustifyLeft", "JustifyRight",
                                          "JustifyCenter", "InsertUnorderedList", "InsertOrderedList"};
    QString script = QStringLiteral("(function () { var r = {};");
    for (const char* s : states)
        script += QStringLiteral(" r[%1] = document.queryCommandState(%1);").arg(JsString(QLatin1String(s)));
    script += QStringLiteral(" r.FontName = document.queryCommandValue('FontName');"
                             " r.FontSize = document.queryCommandValue('FontSize');"
                             " var st = document.body ? getComputedStyle(document.body) : null;"
                             " r.BodyFont = st ? st.fontFamily : ''; r.BodySize = st ? parseFloat(st.fontSize) : 16;"
                             " return r; })()");
    QPointer<TORVHTMLEditor> self(this);
    m_web->RunJavaScript(script, true, [self](const QVariant& v) {
        // A view going away answers its pending scripts with nothing, while the editor's own
        // widgets may already be gone.
        if (!self || v.typeId() != QMetaType::QVariantMap)
            return;
        const QVariantMap m = v.toMap();
        for (const TToolItem& it : self->m_items)
            if (it.Kind == TItemKind::Check && m.contains(it.Caption))
                static_cast<QToolButton*>(it.Widget)->setChecked(m.value(it.Caption).toBool());
        // Without a caret in text the command values are empty: the body's font stands for them.
        QString name = m.value(QStringLiteral("FontName")).toString();
        if (name.isEmpty())
            name = m.value(QStringLiteral("BodyFont")).toString().section(QLatin1Char(','), 0, 0);
        name = name.remove(QLatin1Char('"')).remove(QLatin1Char('\'')).trimmed();
        if (name == QLatin1String("serif") || name == QLatin1String("sans-serif") || name == QLatin1String("monospace")) {
            // A generic family: the font this machine uses for it.
            QFont generic;
            generic.setStyleHint(name == QLatin1String("serif") ? QFont::Serif
                                 : name == QLatin1String("monospace") ? QFont::Monospace : QFont::SansSerif);
            generic.setFamilies({name});
            name = QFontInfo(generic).family();
        }
        // Font lists name a family that several foundries ship as "Family [Foundry]"; the box and
        // the document know the family alone.
        if (name.endsWith(QLatin1Char(']')) && name.contains(QLatin1String(" [")))
            name.truncate(name.lastIndexOf(QLatin1String(" [")));
        QString size = m.value(QStringLiteral("FontSize")).toString();
        if (size.isEmpty()) {
            // The HTML sizes 1 to 7 in CSS pixels.
            // A body whose size the engine cannot tell (a document not laid out yet) answers NaN,
            // which arrives as nothing: that is the default size, not the smallest.
            double px = m.value(QStringLiteral("BodySize")).toDouble();
            if (!(px > 0))
                px = 16;
            const double steps[7] = {10, 13, 16, 18, 24, 32, 48};
            int best = 3;
            for (int i = 0; i < 7; ++i)
                if (qAbs(steps[i] - px) < qAbs(steps[best - 1] - px))
                    best = i + 1;
            size = QString::number(best);
        }
        if (QComboBox* box = self->m_fontName; box && !name.isEmpty()) {
            int i = box->findText(name, Qt::MatchFixedString);
            if (i < 0) {
                box->insertItem(0, name);
                i = 0;
            }
            box->setCurrentIndex(i);
        }
        if (self->m_fontSize)
            self->m_fontSize->setCurrentText(size);
        ++self->m_refreshCount;
    });
}

bool TORVHTMLEditor::SourceViewShown() const
{
    return (m_memo && m_memo->isVisibleTo(const_cast<TORVHTMLEditor*>(this))) ||
           (m_sourceButton && m_sourceButton->isChecked());
}

QWidget* TORVHTMLEditor::ShownView()
{
    if (SourceViewShown())
        return Memo();
    return Browser;
}

void TORVHTMLEditor::ToggleSourceView()
{
    EnsureMemo();
    const bool down = m_sourceButton ? m_sourceButton->isChecked() : !m_memo->isVisibleTo(this);
    EnsureBrowser();
    if (down) {
        const QString html = DocumentHtml();
        SetMemoText(html);
        Browser->setVisible(false);
        m_memo->setVisible(true);
    } else {
        const QString text = m_memo->Lines().Text();
        m_memo->setVisible(false);
        Browser->setVisible(true);
        SetHTML(text, false);
    }
    for (size_t i = 1; i < m_items.size(); ++i)
        m_items[i].Widget->setEnabled(!down);
    for (const char* c : {"copy", "paste", "cut", "HTMLCode"})
        if (QToolButton* b = ToolButton(QLatin1String(c)))
            b->setEnabled(true);
}

void TORVHTMLEditor::MemoKeyDown(int& key, Qt::KeyboardModifiers shift)
{
    if (key == Qt::Key_Z && (shift & Qt::ControlModifier)) {
        m_memo->Undo();
        key = 0;
    }
}

// ---- change notification --------------------------------------------------------------------

void TORVHTMLEditor::Notice(const QString& message)
{
    if (message == kChangeNotice)
        DocumentChanged();
    else if (message.startsWith(kLeftOutNotice))
        NoteLeftOut(message.mid(kLeftOutNotice.size()).toInt());
    else if (message.startsWith(kStateNotice)) {
        // One snapshot: the count, the selection and the HTML (when it changed) go together, so
        // the document restored from them is the one the count is about. A key that only moves
        // the caret (an arrow, Home) changes no HTML: the selection it left tells it was taken.
        const qsizetype countEnd = message.indexOf(QLatin1Char(':'), kStateNotice.size());
        if (countEnd < 0)
            return;
        bool number = false;
        const int keys = message.mid(kStateNotice.size(), countEnd - kStateNotice.size()).toInt(&number);
        if (!number)
            return;
        const qsizetype selectionEnd = message.indexOf(QLatin1Char(':'), countEnd + 1);
        m_selection = SelectionOf(message.mid(countEnd + 1, selectionEnd < 0 ? -1 : selectionEnd - countEnd - 1));
        if (selectionEnd >= 0) {
            m_html = message.mid(selectionEnd + 1);
            m_reportedHtml = m_html;
            ++m_htmlReports;
        }
        m_keysTaken = keys;
        DropTakenKeys();
    }
}

QWidget* TORVHTMLEditor::DocumentKeyTarget() const
{
    if (!Browser)
        return nullptr;
    return Browser->focusProxy() ? Browser->focusProxy() : Browser;
}

void TORVHTMLEditor::DropTakenKeys()
{
    // A release ahead of the first press not taken belongs to a press that was taken.
    while (!m_handedKeys.empty() &&
           (m_handedKeys.front()->type() == QEvent::KeyRelease || m_handedPressesDropped < m_keysTaken)) {
        if (m_handedKeys.front()->type() != QEvent::KeyRelease)
            ++m_handedPressesDropped;
        m_handedKeys.pop_front();
    }
}

bool TORVHTMLEditor::eventFilter(QObject* watched, QEvent* e)
{
    // Held keys are caught on the editor and, once the document has the focus again, on the
    // document until they are delivered: a key typed while the caret is put back must not pass
    // the keys typed before it.
    // The input method's text counts as a key; its composing states (shown, not yet typed) are
    // left to it: it gives the text when the composition ends.
    const bool key = e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease ||
                     (e->type() == QEvent::InputMethod && !static_cast<QInputMethodEvent*>(e)->commitString().isEmpty());
    const bool held = m_holdingKeys && (watched == this || (Browser && watched->isWidgetType() &&
                                                            (watched == Browser || Browser->isAncestorOf(static_cast<QWidget*>(watched)))));
    if (key && held) {
        m_heldKeys.emplace_back(e->clone());
        return true;
    }
    // A key on its way to the document: kept until the document reports it (a renderer that
    // ends first never took it).
    if (key && watched == DocumentKeyTarget())
        m_handedKeys.emplace_back(e->clone());
    return QWidget::eventFilter(watched, e);
}

void TORVHTMLEditor::RestoreSelection(const QString& selection)
{
    // The reloaded document is the one last reported, so the paths lead to the same nodes; one
    // that does not (a change not reported yet) puts the caret at the end.
    RunScript(QStringLiteral(
                  "(function (c) { var b = document.body || document.documentElement;"
                  " function at(p, o) { var n = document.documentElement;"
                  "  for (var i = 0; n && i < p.length; ++i) n = n.childNodes[p[i]];"
                  "  if (!n) return null; return [n, Math.min(o, n.nodeType === 3 ? n.length : n.childNodes.length)]; }"
                  " var a = c && at(c[0], c[1]), f = c && at(c[2], c[3]);"
                  " if (!a || !f) a = f = [b, b.childNodes.length];"
                  " window.focus(); window.getSelection().setBaseAndExtent(a[0], a[1], f[0], f[1]); return true; })(%1)")
                  .arg(selection.isEmpty() ? QStringLiteral("null") : selection));
}

void TORVHTMLEditor::DeliverHeldKeys()
{
    // Keys typed after a dialog for a command closed (while the renderer was started again) wait
    // for its command.
    if (!m_holdingKeys || m_askingCommand > 0)
        return;
    // A renderer that ended again meanwhile takes nothing: the keys wait for the next start.
    if (m_web && m_web->RendererGone())
        return;
    m_holdingKeys = false;
    std::vector<std::unique_ptr<QEvent>> keys = std::move(m_heldKeys);
    m_heldKeys.clear();
    if (!Browser)
        return;
    if (window()->focusWidget() == this)
        Browser->setFocus(Qt::OtherFocusReason);
    QWidget* target = Browser->focusProxy() ? Browser->focusProxy() : Browser;
    for (const auto& key : keys) {
        if (!target)
            break;
        QCoreApplication::sendEvent(target, key.get());
    }
}

const QString TORVHTMLEditor::RendererGoneNotice =
    QStringLiteral("Die Anzeige des Editors wurde unerwartet beendet (vom System beendet oder abgestürzt). Quillory hat die "
                   "Mail so wiederhergestellt, wie sie zuletzt geschrieben war. Sie können weiterschreiben.");

void TORVHTMLEditor::RestartRenderer()
{
    m_restartQueued = false;
    // A renderer that ends while a restart waits for the new one (the waits run the event loop)
    // is started again by that restart once it is out of its waits: a restart run inside another
    // would let the outer one put its older caret into the newer document.
    if (m_restarting)
        return;
    if (!m_web || !m_web->RendererGone()) {
        DeliverHeldKeys(); // a load since has brought the document back
        return;
    }
    m_restarting = true;
    const auto restarted = qScopeGuard([this] { m_restarting = false; });
    if (!m_rendererNotice) {
        auto* label = new QLabel(RendererGoneNotice, this);
        label->setObjectName(QStringLiteral("RendererNotice"));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("QLabel { background: #fff4c2; color: #000000; border: 1px solid #c8a800; padding: 4px; }"));
        auto* box = static_cast<QVBoxLayout*>(layout());
        box->insertWidget(m_toolBar ? box->indexOf(m_toolBar) + 1 : 0, label);
        // The notice goes once the user has seen it for a while after the last restart (an
        // earlier restart's time does not cut a later one's short).
        auto* hide = new QTimer(label);
        hide->setObjectName(QStringLiteral("RendererNoticeHide"));
        hide->setSingleShot(true);
        hide->setInterval(30000);
        connect(hide, &QTimer::timeout, label, &QWidget::hide);
        m_rendererNotice = label;
    }
    while (m_web->RendererGone()) {
        ++m_rendererRestarts;
        m_rendererNotice->show();
        m_rendererNotice->findChild<QTimer*>(QStringLiteral("RendererNoticeHide"))->start();
        // The keys handed to the document that it had not reported when it ended are lost with
        // it: they go to the new one again, after the HTML and the caret it reported and before
        // the keys held since. A restart that is cut short by the next end carries them on.
        if (!m_handedKeys.empty()) {
            m_heldKeys.insert(m_heldKeys.begin(), std::make_move_iterator(m_handedKeys.begin()),
                              std::make_move_iterator(m_handedKeys.end()));
            m_handedKeys.clear();
            m_holdingKeys = true;
        }
        // The last snapshot the document reported: the HTML, the caret in it and the keys it
        // counts (the keys after those are held above).
        const QString html = m_pendingHtml ? *m_pendingHtml : m_reportedHtml.isEmpty() ? ReportedHtml() : m_reportedHtml;
        const QString selection = m_selection;
        try {
            LoadDocument(html);
        } catch (const std::exception&) {
            // The next change of the mail loads it again; the keys go where the focus is.
            m_selection = selection;
            m_restarting = false;
            DeliverHeldKeys();
            return;
        }
        // Until the document reports the caret put back, the caret it had is the one to restore.
        m_selection = selection;
        if (m_web->RendererGone())
            continue;
        // The document had the focus of its window and nothing else in the window took it
        // meanwhile (a dialog of the program may hold it for now): it gets it back with the
        // caret where it was, then the keys typed meanwhile, in their order (those typed during
        // the waits of the load follow them from the event queue).
        QWidget* focus = window()->focusWidget();
        if (m_documentFocused && Browser && (!focus || focus == this || Browser->isAncestorOf(focus))) {
            if (QWidget* document = Browser->focusProxy())
                document->installEventFilter(this);
            Browser->setFocus(Qt::OtherFocusReason);
            RestoreSelection(selection);
        }
        DeliverHeldKeys();
    }
}

void TORVHTMLEditor::NoteLeftOut(int count)
{
    if (count <= 0)
        return;
    m_leftOut += count;
    m_leftOutTotal += count;
    if (!m_noticeTimer->isActive())
        m_noticeTimer->start(0);
}

void TORVHTMLEditor::TellLeftOut()
{
    if (m_busy > 0) { // not in the middle of a wait for the document
        m_noticeTimer->start(50);
        return;
    }
    if (m_leftOut == 0)
        return;
    m_leftOut = 0;
    if (ShowNotice)
        ShowNotice(LeftOutNotice);
}

void TORVHTMLEditor::DocumentChanged()
{
    RefreshToolBar();
    DoChange();
}

void TORVHTMLEditor::DoChange()
{
    if (OnChange)
        OnChange();
}

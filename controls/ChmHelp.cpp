/*
 * Reads compiled HTML help (.chm) files through chm_lib and shows them in a help window that works
 * without a network. TChmFile wraps one library handle and gives access to objects, records of the
 * #SYSTEM block, the context-id map and the table of contents. ParseChmContents turns that sitemap
 * into a tree of TChmTopic. TChmHelpWindow shows the tree beside a QTextBrowser whose pages and
 * pictures come only from the file. The tree and the browser keep each other in step through the
 * Selecting flag. TChmHelpBackend maps the HtmlHelp commands onto one reusable window and one
 * pop-up label. ChmHelpOpenUrl and ChmHelpMessage are replaceable handlers for external links and
 * messages.
 */
#include "platform/app/EventGuard.h"
#include "core/UserFile.h"
#include "controls/ChmHelp.h"

#include "core/TextFile.h"
#include "platform/settings/RegIniFile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QtEndian>
#include <chm_lib.h>

#include <vector>

// ---------------------------------------------------------------------------------------------
// TChmFile

TChmFile::TChmFile(const QString& fileName) : FFileName(fileName)
{
    // The library opens by name and would wait on a named pipe: the file is opened here without
    // waiting and only when it is a regular file, and the library opens that very file again
    // through its descriptor, so nothing can be swapped in between.
    QFile file;
    // TryOpenUserFile returns a problem text when the file cannot be used. The object then stays
    // without a handle, and every reader below checks for that.
    if (!core::TryOpenUserFile(file, fileName).isEmpty())
        return;
    // The library opens the /proc descriptor path while QFile still holds the file open. The
    // library's own descriptor refers to the same file even after QFile closes at the end of the
    // constructor.
    FHandle = chm_open(QStringLiteral("/proc/self/fd/%1").arg(file.handle()).toUtf8().constData());
}

TChmFile::~TChmFile()
{
    // The handle is null when opening failed, so only a handle that was really opened is closed.
    if (FHandle)
        chm_close(FHandle);
}

QByteArray TChmFile::Read(const QString& path) const
{
    if (!FHandle)
        return QByteArray();
    chmUnitInfo ui;
    const QByteArray p = path.toUtf8();
    if (chm_resolve_object(FHandle, p.constData(), &ui) != CHM_RESOLVE_SUCCESS)
        return QByteArray();
    // Objects over 64 MiB are treated like missing ones and give an empty result instead of a huge
    // allocation.
    if (ui.length > 64 * 1024 * 1024)
        return QByteArray();
    QByteArray data(qsizetype(ui.length), Qt::Uninitialized);
    // The library may deliver fewer bytes than announced, or a non-positive count on failure. The
    // buffer is cut to what was actually read, so a failed read gives an empty array.
    const LONGINT64 got = chm_retrieve_object(FHandle, &ui, reinterpret_cast<unsigned char*>(data.data()), 0, LONGINT64(ui.length));
    data.truncate(got > 0 ? qsizetype(got) : 0);
    return data;
}

bool TChmFile::Exists(const QString& path) const
{
    if (!FHandle)
        return false;
    chmUnitInfo ui;
    return chm_resolve_object(FHandle, path.toUtf8().constData(), &ui) == CHM_RESOLVE_SUCCESS;
}

static int CollectPage(chmFile*, chmUnitInfo* ui, void* context)
{
    const QString path = QString::fromUtf8(ui->path);
    // Only .htm and .html pages are collected, in any letter case. CHM_ENUMERATOR_CONTINUE makes
    // the library visit every object, and the list keeps the library's order.
    if (path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) || path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive))
        static_cast<QStringList*>(context)->append(path);
    return CHM_ENUMERATOR_CONTINUE;
}

QStringList TChmFile::Pages() const
{
    QStringList pages;
    if (FHandle)
        chm_enumerate(FHandle, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, CollectPage, &pages);
    return pages;
}

QByteArray TChmFile::SystemRecord(quint16 wanted) const
{
    // #SYSTEM: a 32-bit version, then records of (16-bit code, 16-bit length, data).
    const QByteArray sys = Read(QStringLiteral("/#SYSTEM"));
    // Skips the 32-bit version. For example, a record with code 2 and length 10 at offset 4 has
    // its data at 8..17, and the next record starts at 18.
    int pos = 4;
    while (pos + 4 <= sys.size()) {
        const quint16 code = qFromLittleEndian<quint16>(sys.constData() + pos);
        const quint16 len = qFromLittleEndian<quint16>(sys.constData() + pos + 2);
        pos += 4;
        // A record whose length runs past the end stops the search, and the result is empty.
        if (pos + len > sys.size())
            break;
        if (code == wanted) {
            // Only the text before the first NUL is returned, because the stored strings are
            // NUL-terminated.
            QByteArray text = sys.mid(pos, len);
            const int nul = text.indexOf('\0');
            if (nul >= 0)
                text.truncate(nul);
            return text;
        }
        pos += len;
    }
    return QByteArray();
}

static QString RootPath(const QByteArray& name)
{
    // Turns a stored name into a file path with a leading slash, so "index.htm" becomes
    // "/index.htm".
    const QString path = core::DecodeTextFile(name);
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QString TChmFile::DefaultTopic() const
{
    // Record 2 names the start page. Without it, the first page the enumeration found is used, and
    // a file with no pages gives an empty string.
    const QByteArray topic = SystemRecord(2);
    if (!topic.isEmpty())
        return RootPath(topic);
    const QStringList pages = Pages();
    return pages.isEmpty() ? QString() : pages.first();
}

QString TChmFile::Title() const
{
    // Record 3 holds the title. The result is empty when the record is missing.
    return core::DecodeTextFile(SystemRecord(3)).trimmed();
}

static int CollectContentsFile(chmFile*, chmUnitInfo* ui, void* context)
{
    const QString path = QString::fromUtf8(ui->path);
    if (path.endsWith(QLatin1String(".hhc"), Qt::CaseInsensitive)) {
        *static_cast<QString*>(context) = path;
        return CHM_ENUMERATOR_SUCCESS;
    }
    return CHM_ENUMERATOR_CONTINUE;
}

QList<TChmTopic> TChmFile::Contents() const
{
    if (!FHandle)
        return {};
    QString path;
    // Record 0 names the contents file, but it is used only if that object exists. Otherwise the
    // first .hhc in the file is taken instead.
    const QByteArray recorded = SystemRecord(0);
    if (!recorded.isEmpty() && Exists(RootPath(recorded)))
        path = RootPath(recorded);
    else
        chm_enumerate(FHandle, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, CollectContentsFile, &path);
    // A file without any contents object gives an empty tree.
    return path.isEmpty() ? QList<TChmTopic>() : ParseChmContents(Read(path));
}

QString TChmFile::TopicOfContext(quint32 context) const
{
    // #IVB: a 32-bit length, then pairs of (context id, offset of the page name in #STRINGS).
    const QByteArray ivb = Read(QStringLiteral("/#IVB"));
    const QByteArray strings = Read(QStringLiteral("/#STRINGS"));
    if (ivb.size() < 4)
        return QString();
    // The end is the smaller of the declared length and the real size. A declared length of 16 in
    // a large block gives end 20, so pairs are read at offsets 4 and 12.
    const int end = qMin(int(ivb.size()), 4 + int(qFromLittleEndian<quint32>(ivb.constData())));
    for (int pos = 4; pos + 8 <= end; pos += 8) {
        // Only the first pair with the wanted id counts: after a match the function returns,
        // whether or not a page is found.
        if (qFromLittleEndian<quint32>(ivb.constData() + pos) != context)
            continue;
        const quint32 offset = qFromLittleEndian<quint32>(ivb.constData() + pos + 4);
        // An offset outside #STRINGS, including an empty #STRINGS, gives no page.
        if (offset >= quint32(strings.size()))
            return QString();
        const int nul = strings.indexOf('\0', int(offset));
        // Takes the name up to its NUL, or to the end of #STRINGS when there is none.
        const QString name = QString::fromLatin1(strings.mid(int(offset), nul < 0 ? -1 : nul - int(offset)));
        // Some compilers record the page with the folder it was compiled from; the page is the
        // longest tail of that path that the file holds.
        const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Tries the longest tail first. "C:\proj\html\faq.htm" tests "/C:/proj/html/faq.htm", then
        // "/proj/html/faq.htm", then "/html/faq.htm", then "/faq.htm", and the first one that
        // exists is returned.
        for (int first = 0; first < parts.size(); ++first) {
            const QString candidate = QLatin1Char('/') + parts.mid(first).join(QLatin1Char('/'));
            if (Exists(candidate))
                return candidate;
        }
        return QString();
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Table of contents

namespace {

// The attributes of a tag's text ("param name=Name value='x'"), names in lower case.
QMap<QString, QString> TagAttributes(QStringView tag)
{
    // Matches a name, then "=", then a double-quoted, single-quoted or unquoted value. The
    // expression is built once, because the variable is static.
    static const QRegularExpression attribute(
        QStringLiteral(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re"));
    QMap<QString, QString> out;
    for (auto m = attribute.globalMatch(tag); m.hasNext();) {
        const QRegularExpressionMatch a = m.next();
        const QString name = a.captured(1).toLower();
        // When an attribute appears twice, the first occurrence wins.
        if (out.contains(name))
            continue;
        // captured(2) is the double-quoted value. An empty quoted value stays empty, since the
        // other forms only replace it when they captured something.
        QString value = a.captured(2);
        if (a.capturedLength(3) > 0)
            value = a.captured(3);
        else if (a.capturedLength(4) > 0)
            value = a.captured(4);
        out.insert(name, value);
    }
    return out;
}

QString DecodeEntities(const QString& text)
{
    // Text without "&" cannot hold an entity and is returned unchanged.
    if (!text.contains(QLatin1Char('&')))
        return text;
    // Decodes entities by reading the value as HTML, which also turns any markup in it into plain
    // text.
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

// A "Local" value as a page of the file: "faq.htm", "sub\\faq.htm" and
// "ms-its:Quillory.chm::/faq.htm" all name "/faq.htm" (an anchor is kept).
QString ContentsPage(QString local)
{
    local = local.trimmed();
    if (local.isEmpty())
        return QString();
    // Everything up to and including "::" is dropped, so "ms-its:help.chm::/faq.htm#a" becomes
    // "/faq.htm#a".
    const int inside = int(local.indexOf(QLatin1String("::")));
    if (inside >= 0)
        local = local.mid(inside + 2);
    // Backslashes become slashes and a leading slash is added, so "sub\faq.htm" becomes
    // "/sub/faq.htm".
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!local.startsWith(QLatin1Char('/')))
        local.prepend(QLatin1Char('/'));
    return local;
}

} // namespace

// Parses the sitemap with a simple tag scanner, not a full HTML parser. Text between tags is
// ignored; ul tags nest the lists, and object and param tags build one entry at a time.
QList<TChmTopic> ParseChmContents(const QByteArray& sitemap)
{
    const QString text = core::DecodeTextFile(sitemap);
    QList<TChmTopic> root;
    // The lists open at the point read; entries go into the last one.
    std::vector<QList<TChmTopic>*> lists;
    // inObject is true only inside an object of type text/sitemap. named and located record
    // whether that entry already has its name and page.
    bool inObject = false;
    TChmTopic entry;
    bool named = false, located = false;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), pos);
        if (open < 0)
            break;
        // A comment is skipped whole. A comment that is never closed ends the parse.
        if (QStringView(text).mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype end = text.indexOf(QLatin1String("-->"), open + 4);
            pos = end < 0 ? text.size() : end + 3;
            continue;
        }
        // The tag ends at the first ">" outside quotes.
        qsizetype close = open + 1;
        QChar quote;
        // Tracks quotes so that a ">" inside an attribute value does not end the tag. A tag that
        // is never closed runs to the end of the text.
        for (; close < text.size(); ++close) {
            const QChar c = text.at(close);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        const QStringView tag = QStringView(text).mid(open + 1, close - open - 1).trimmed();
        // Parsing goes on after the ">", or past the end when the tag was never closed.
        pos = close + 1;
        const bool closing = tag.startsWith(QLatin1Char('/'));
        const QStringView body = closing ? tag.mid(1).trimmed() : tag;
        qsizetype nameEnd = 0;
        // The tag name is the leading run of letters and digits, in lower case: "UL type=disc"
        // gives "ul", and "/OBJECT" gives "object" with closing set.
        while (nameEnd < body.size() && body.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        const QString tagName = body.left(nameEnd).toString().toLower();
        if (tagName == QLatin1String("ul")) {
            if (closing) {
                // A surplus closing </ul> is ignored instead of emptying the stack.
                if (!lists.empty())
                    lists.pop_back();
            } else if (lists.empty()) {
                // The outermost list fills the root.
                lists.push_back(&root);
            } else {
                // A nested list goes under the last entry of the enclosing list. If that list is
                // still empty, there is no entry to hold it, and its items join the enclosing
                // list.
                QList<TChmTopic>* current = lists.back();
                // a list inside an entry holds its children
                lists.push_back(current->isEmpty() ? current : &current->last().Children);
            }
        } else if (tagName == QLatin1String("object")) {
            if (!closing) {
                const QMap<QString, QString> attributes = TagAttributes(tag);
                // Only sitemap objects are collected; the params of other objects are ignored
                // because inObject stays false.
                inObject = attributes.value(QStringLiteral("type")).compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0;
                entry = TChmTopic();
                named = located = false;
            } else if (inObject) {
                inObject = false;
                // An entry with neither a name nor a page is dropped. An entry that appears
                // outside any ul goes to the root.
                if (named || located)
                    (lists.empty() ? &root : lists.back())->append(entry);
            }
        } else if (tagName == QLatin1String("param") && inObject) {
            const QMap<QString, QString> attributes = TagAttributes(tag);
            const QString param = attributes.value(QStringLiteral("name")).toLower();
            const QString value = attributes.value(QStringLiteral("value"));
            // An entry that names several pages shows the first.
            if (param == QLatin1String("name") && !named) {
                entry.Name = DecodeEntities(value).trimmed();
                named = true;
            } else if (param == QLatin1String("local") && !located) {
                entry.Local = ContentsPage(DecodeEntities(value));
                // located becomes true only for a non-empty page, so a later, non-empty Local can
                // still fill the entry.
                located = !entry.Local.isEmpty();
            }
        }
    }
    return root;
}

// ---------------------------------------------------------------------------------------------
// TChmHelpWindow

namespace {

// The page view: reads the pages and their pictures from the help file.
class TChmPageView : public platform::TGuardedScrollArea<QTextBrowser> {
public:
    explicit TChmPageView(QWidget* parent) : TGuardedScrollArea(parent) {}
    const TChmFile* File = nullptr;

protected:
    // Chm addresses and relative ones are read from the help file. HTML is decoded to text, and
    // other resources such as pictures are returned as raw bytes. An empty or missing object falls
    // through to the empty result.
    QVariant loadResource(int type, const QUrl& name) override
    {
        if (File && (name.scheme() == QLatin1String("chm") || name.isRelative())) {
            QString path = name.path();
            if (!path.startsWith(QLatin1Char('/')))
                path.prepend(QLatin1Char('/'));
            const QByteArray data = File->Read(path);
            if (!data.isEmpty()) {
                if (type == QTextDocument::HtmlResource)
                    return core::DecodeTextFile(data);
                return data;
            }
        }
        // Nothing outside the help file is loaded (no local files, no network).
        return QVariant();
    }
};

// The address of a page inside the window.
QUrl PageUrl(const QString& page)
{
    // "/faq.htm#setup" gives the address chm:/faq.htm with the fragment "setup"; a page without
    // "#" gets no fragment.
    QUrl url(QStringLiteral("chm:"));
    const int hash = int(page.indexOf(QLatin1Char('#')));
    url.setPath(hash < 0 ? page : page.left(hash));
    if (hash >= 0)
        url.setFragment(page.mid(hash + 1));
    return url;
}

// Each tree item keeps its page, anchor included, under this role.
constexpr int PageRole = Qt::UserRole;
const QSize DefaultSize(860, 600);

} // namespace

struct TChmHelpWindow::Viewer {
    std::unique_ptr<TChmFile> File;
    TChmPageView* View = nullptr;
    // Set while the window itself moves the tree's current item, so that the change does not open
    // the entry again.
    bool Selecting = false;  // the contents follow the page shown
};

std::function<void(const QUrl&)>& ChmHelpOpenUrl()
{
    // Returned by reference, so a caller can replace how external addresses are opened; by default
    // the desktop opens them.
    static std::function<void(const QUrl&)> open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return open;
}

QString TChmHelpWindow::SettingsKey() { return QStringLiteral("Software\\ORV Software\\Hilfe"); }

// A top-level window that deletes itself when closed, which is why the backend holds it through a
// QPointer.
TChmHelpWindow::TChmHelpWindow(QWidget* parent) : TGuardedEvents(parent, Qt::Window), d(std::make_unique<Viewer>())
{
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Hilfe"));

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("HelpToolBar"));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->setIconSize(QSize(24, 24));
    ActionHide = ToolBar->addAction(style()->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral("Ausblenden"));
    ActionHide->setObjectName(QStringLiteral("ActionHide"));
    ActionBack = ToolBar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Zurück"));
    ActionBack->setObjectName(QStringLiteral("ActionBack"));
    ActionBack->setShortcut(QKeySequence::Back);
    ActionForward = ToolBar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("Vorwärts"));
    ActionForward->setObjectName(QStringLiteral("ActionForward"));
    ActionForward->setShortcut(QKeySequence::Forward);
    // Both stay disabled until the browser reports history through the connections below.
    ActionBack->setEnabled(false);
    ActionForward->setEnabled(false);

    Splitter = new QSplitter(Qt::Horizontal, this);
    Splitter->setObjectName(QStringLiteral("HelpSplitter"));
    Splitter->setChildrenCollapsible(false);
    TreeContents = new QTreeWidget(Splitter);
    TreeContents->setObjectName(QStringLiteral("HelpContents"));
    TreeContents->setHeaderHidden(true);
    TreeContents->setColumnCount(1);
    TreeContents->setRootIsDecorated(true);
    // The page view is kept in d for its File pointer, and as Browser for everything else; both
    // point to the same object.
    d->View = new TChmPageView(Splitter);
    Browser = d->View;
    Browser->setObjectName(QStringLiteral("HelpBrowser"));
    // Links are followed here, never by the browser on its own (it would hand the help file's
    // own addresses to the desktop).
    Browser->setOpenLinks(false);
    Browser->setOpenExternalLinks(false);
    Splitter->addWidget(TreeContents);
    Splitter->addWidget(Browser);
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    // 230 + 630 = 860, the default window width.
    Splitter->setSizes({230, 630});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(Splitter, 1);

    connect(ActionHide, &QAction::triggered, this, [this] { SetContentsShown(!ContentsShown()); });
    connect(ActionBack, &QAction::triggered, this, &TChmHelpWindow::Back);
    connect(ActionForward, &QAction::triggered, this, &TChmHelpWindow::Forward);
    // Back and forward follow the browser's own history state.
    connect(Browser, &QTextBrowser::backwardAvailable, ActionBack, &QAction::setEnabled);
    connect(Browser, &QTextBrowser::forwardAvailable, ActionForward, &QAction::setEnabled);
    // Since the browser does not follow links itself, every clicked link goes through OpenLink.
    connect(Browser, &QTextBrowser::anchorClicked, this, &TChmHelpWindow::OpenLink);
    // Every page change, including back and forward, selects the matching contents entry.
    connect(Browser, &QTextBrowser::sourceChanged, this, &TChmHelpWindow::SelectEntryOf);
    connect(TreeContents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { ContentsEntryChosen(item); });
    connect(TreeContents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { ContentsEntryChosen(item); });
    // Moving through the tree with the keyboard opens entries, but not while SelectEntryOf is
    // moving the current item.
    connect(TreeContents, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!d->Selecting)
            ContentsEntryChosen(item);
    });

    // The size of the last help window.
    QSize size = DefaultSize;
    // A settings store that cannot be read leaves the default size.
    try {
        const settings::TRegIniFile store(SettingsKey());
        size = QSize(store.ReadInteger(QStringLiteral("Window"), QStringLiteral("Width"), DefaultSize.width()),
                     store.ReadInteger(QStringLiteral("Window"), QStringLiteral("Height"), DefaultSize.height()));
    } catch (const std::exception&) {
    }
    const QSize least(320, 240);
    // An invalid size, or one below 320 × 240, falls back to 860 × 600. The result is then capped:
    // 2000 × 1500 on an available 1920 × 1040 becomes 1920 × 1040.
    if (!size.isValid() || size.width() < least.width() || size.height() < least.height())
        size = DefaultSize;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    resize(size);
}

TChmHelpWindow::~TChmHelpWindow() = default;

void TChmHelpWindow::closeEvent(QCloseEvent* e)
{
    // The size is saved before the base handler runs, because the close deletes the window.
    SaveSize();
    QWidget::closeEvent(e);
}

void TChmHelpWindow::SaveSize() const
{
    try {
        settings::TRegIniFile store(SettingsKey());
        store.WriteInteger(QStringLiteral("Window"), QStringLiteral("Width"), width());
        store.WriteInteger(QStringLiteral("Window"), QStringLiteral("Height"), height());
    } catch (const std::exception&) {
        // a settings folder that cannot be written costs only the size
    }
}

bool TChmHelpWindow::OpenFile(const QString& chmFile)
{
    // The same file, already open, is reused, keeping its history and tree.
    if (d->File && d->File->FileName() == chmFile && d->File->IsOpen())
        return true;
    // The new file is opened before the old one is replaced, so a failure leaves the current file
    // and page as they were.
    auto file = std::make_unique<TChmFile>(chmFile);
    if (!file->IsOpen())
        return false;
    d->File = std::move(file);
    d->View->File = d->File.get();
    // The history is cleared, because its addresses refer to pages of the previous file.
    Browser->clearHistory();
    const QString title = d->File->Title();
    // Without a stored title, the window title becomes "Hilfe - " followed by the file name.
    setWindowTitle(title.isEmpty() ? QStringLiteral("Hilfe - ") + QFileInfo(chmFile).fileName() : title);
    FillContents();
    return true;
}

void TChmHelpWindow::FillContents()
{
    // Signals are blocked so that rebuilding the tree does not fire currentItemChanged and open
    // pages.
    const QSignalBlocker blocker(TreeContents);
    TreeContents->clear();
    // A std::function is used so that the lambda can call itself for each level of children.
    const std::function<void(QTreeWidgetItem*, const QList<TChmTopic>&)> add = [&](QTreeWidgetItem* parent,
                                                                                   const QList<TChmTopic>& topics) {
        for (const TChmTopic& topic : topics) {
            auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeContents);
            // An entry without a name shows its page instead.
            item->setText(0, topic.Name.isEmpty() ? topic.Local : topic.Name);
            item->setData(0, PageRole, topic.Local);
            item->setIcon(0, style()->standardIcon(topic.Children.isEmpty() ? QStyle::SP_FileIcon : QStyle::SP_DirIcon));
            add(item, topic.Children);
        }
    };
    // Without a file, the tree is simply emptied.
    add(nullptr, d->File ? d->File->Contents() : QList<TChmTopic>());
    TreeContents->expandAll();
}

bool TChmHelpWindow::ShowPage(const QString& chmFile, const QString& page)
{
    if (!OpenFile(chmFile))
        return false;
    // An empty page means the file's start page, and a leading slash is added.
    QString p = page.isEmpty() ? d->File->DefaultTopic() : page;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    const QUrl url = PageUrl(p);
    // The page is checked without its anchor. A missing page returns false and leaves the window
    // unchanged.
    if (!d->File->Exists(url.path()))
        return false;
    // For the page already shown, only its contents entry is selected again, instead of loading
    // the page once more.
    if (Browser->source() == url)
        SelectEntryOf(url);
    else
        Browser->setSource(url);
    return true;
}

bool TChmHelpWindow::ShowContents(const QString& chmFile)
{
    if (!ShowPage(chmFile, QString()))
        return false;
    // Showing the contents also unhides the tree when it was hidden.
    SetContentsShown(true);
    return true;
}

QString TChmHelpWindow::CurrentFile() const { return d->File ? d->File->FileName() : QString(); }

// The path only, without the anchor.
QString TChmHelpWindow::CurrentPage() const { return Browser->source().path(); }

QString TChmHelpWindow::toPlainText() const { return Browser->toPlainText(); }

bool TChmHelpWindow::ContentsShown() const { return !TreeContents->isHidden(); }

void TChmHelpWindow::SetContentsShown(bool shown)
{
    TreeContents->setHidden(!shown);
    // The button's label names what the next click does.
    ActionHide->setText(shown ? QStringLiteral("Ausblenden") : QStringLiteral("Einblenden"));
}

void TChmHelpWindow::Back() { Browser->backward(); }

void TChmHelpWindow::Forward() { Browser->forward(); }

void TChmHelpWindow::OpenLink(const QUrl& link)
{
    if (!d->File)
        return;
    // A relative link is resolved against the current page: "b.htm#x" clicked on chm:/sub/a.htm
    // gives chm:/sub/b.htm#x.
    const QUrl target = link.isRelative() ? Browser->source().resolved(link) : link;
    const QString scheme = target.scheme().toLower();
    // Web, mail and FTP addresses go to the replaceable external opener and never into the help
    // view.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
        || scheme == QLatin1String("ftp")) {
        ChmHelpOpenUrl()(target);
        return;
    }
    QString page;
    if (scheme == QLatin1String("chm")) {
        page = target.path();
    } else if (scheme == QLatin1String("ms-its") || scheme == QLatin1String("mk") || scheme == QLatin1String("its")) {
        // another way of naming a page of this file: "ms-its:Quillory.chm::/faq.htm"
        const QString whole = target.toString(QUrl::RemoveFragment);
        const int inside = int(whole.indexOf(QLatin1String("::")));
        if (inside < 0)
            return;
        page = ContentsPage(QUrl::fromPercentEncoding(whole.mid(inside + 2).toUtf8()));
    } else {
        // local files, scripts and anything else are not followed
        return;
    }
    if (!page.startsWith(QLatin1Char('/')))
        page.prepend(QLatin1Char('/'));
    // A link to a page the file lacks shows a message and keeps the current page.
    if (!d->File->Exists(page)) {
        ChmHelpMessage()(this, QStringLiteral("Die Seite \"%1\" fehlt in der Hilfedatei.").arg(page.mid(1)));
        return;
    }
    QUrl url = PageUrl(page);
    url.setFragment(target.fragment());
    Browser->setSource(url);
}

void TChmHelpWindow::ContentsEntryChosen(QTreeWidgetItem* item)
{
    // Selections made by SelectEntryOf are ignored, which prevents a loop between the tree and the
    // browser.
    if (!item || d->Selecting)
        return;
    const QString page = item->data(0, PageRole).toString();
    // Entries without a page, such as plain headings, do nothing.
    if (page.isEmpty())
        return;
    const QUrl url = PageUrl(page);
    if (!d->File || !d->File->Exists(url.path())) {
        ChmHelpMessage()(this, QStringLiteral("Die Seite \"%1\" fehlt in der Hilfedatei.").arg(url.path().mid(1)));
        return;
    }
    // The page is not reloaded when it is already shown.
    if (Browser->source() != url)
        Browser->setSource(url);
}

void TChmHelpWindow::SelectEntryOf(const QUrl& page)
{
    // The entry of the page itself, else one of the page with another anchor.
    QTreeWidgetItem* found = nullptr;
    QTreeWidgetItem* samePage = nullptr;
    // Paths are compared case-insensitively and anchors exactly. An exact match ends the search;
    // otherwise the first entry with the same path is remembered.
    for (QTreeWidgetItemIterator it(TreeContents); *it; ++it) {
        const QUrl entry = PageUrl((*it)->data(0, PageRole).toString());
        if (entry.path().compare(page.path(), Qt::CaseInsensitive) != 0)
            continue;
        if (entry.fragment() == page.fragment()) {
            found = *it;
            break;
        }
        if (!samePage)
            samePage = *it;
    }
    if (!found)
        found = samePage;
    // The flag covers setCurrentItem, whose currentItemChanged signal would otherwise open the
    // entry. When no entry matches, the selection is cleared.
    d->Selecting = true;
    if (found) {
        TreeContents->setCurrentItem(found);
        TreeContents->scrollToItem(found);
    } else {
        TreeContents->setCurrentItem(nullptr);
    }
    d->Selecting = false;
}

// ---------------------------------------------------------------------------------------------
// The backend

std::function<void(QWidget*, const QString&)>& ChmHelpMessage()
{
    // By default an information box titled "Hilfe" is shown. It is returned by reference, so a
    // caller can replace it.
    static std::function<void(QWidget*, const QString&)> show = [](QWidget* parent, const QString& text) {
        QMessageBox::information(parent, QStringLiteral("Hilfe"), text);
    };
    return show;
}

namespace {

// Reads the text of a pop-up topic (".topic <id>" blocks of the pop-up topics file).
QString PopupText(const TChmFile& file, const QString& topicsPath, quint32 id)
{
    // Collects the lines after ".topic <id>" up to the next ".topic" line. ".topic 20" matches id
    // 20, and a number that cannot be read counts as 0.
    const QString text = QString::fromLatin1(file.Read(topicsPath));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString out;
    bool inTopic = false;
    for (QString line : lines) {
        line.remove(QLatin1Char('\r'));
        if (line.startsWith(QLatin1String(".topic"), Qt::CaseInsensitive)) {
            // The next ".topic" after the wanted block ends it.
            if (inTopic)
                break;
            inTopic = line.mid(6).trimmed().toUInt() == id;
            continue;
        }
        if (inTopic)
            out += (out.isEmpty() ? QString() : QStringLiteral("\n")) + line;
    }
    return out.trimmed();
}

class TChmHelpBackend : public THtmlHelpBackend {
public:
    // There is no library to load; only the flag is set.
    bool LoadHHCtrl() override { return FLoaded = true; }
    bool HHCtrlLoaded() const override { return FLoaded; }
    void UnloadHHCtrl() override
    {
        // FWindow is a QPointer, so this also works when the window is already gone.
        delete FWindow;
        FLoaded = false;
    }

    QWidget* HtmlHelp(QWidget* caller, const QString& address, unsigned command, const THelpData& data) override
    {
        // The close is saved and deleted by the window itself; the pop-up is deleted directly.
        if (command == HH_CLOSE_ALL) {
            if (FWindow)
                FWindow->close();
            delete FPopup;
            return nullptr;
        }
        QString file = address, page;
        // "help.chm::/faq.htm" gives the file "help.chm" and the page "/faq.htm"; sep + 2 keeps
        // the slash.
        const int sep = address.indexOf(QLatin1String("::/"));
        if (sep >= 0) {
            file = address.left(sep);
            page = address.mid(sep + 2);
        }
        // A pop-up with id 0 shows the text passed in, and needs no file.
        if (command == HH_DISPLAY_TEXT_POPUP && data.popup.idString == 0)
            return ShowPopupText(caller, data.popup.pszText, data.popup.pt);
        // This is checked before the file is opened, so that a missing file gets its own message.
        if (!QFileInfo(file).isFile()) {
            ChmHelpMessage()(caller, QStringLiteral("Die Hilfedatei \"%1\" wurde nicht gefunden.").arg(QDir::toNativeSeparators(file)));
            return nullptr;
        }
        // A file that is there but cannot be read as a help file (damaged, of another kind, a
        // pipe in its place) is said as such, not as a missing page.
        if (const TChmFile probe(file); !probe.IsOpen()) {
            // The text of UserFileProblem is preferred; without it, the file is reported as
            // damaged or not a help file.
            const QString why = core::UserFileProblem(file);
            ChmHelpMessage()(caller, why.isEmpty() ? QStringLiteral("Die Hilfedatei \"%1\" ist beschädigt oder keine Hilfedatei.")
                                                         .arg(QDir::toNativeSeparators(file))
                                                   : why);
            return nullptr;
        }
        if (command == HH_DISPLAY_TEXT_POPUP) {
            TChmFile chm(file);
            // For a pop-up, the page part names the topics file inside the help file, and the id
            // chooses the block.
            const QString text = PopupText(chm, page, data.popup.idString);
            return text.isEmpty() ? nullptr : ShowPopupText(caller, text, data.popup.pt);
        }
        if (command == HH_HELP_CONTEXT) {
            TChmFile chm(file);
            // The context number is turned into a page through the #IVB map. An unknown number is
            // reported with its value.
            page = chm.TopicOfContext(quint32(data.number));
            if (page.isEmpty()) {
                ChmHelpMessage()(caller, QStringLiteral("Zu diesem Thema (Nummer %1) gibt es in der Hilfedatei keine Seite.").arg(data.number));
                return nullptr;
            }
        } else if (command != HH_DISPLAY_TOPIC) {
            // Every command other than a topic or a context drops the page, so the start page is
            // used.
            page.clear(); // contents and index open at the start page
        }
        // One window is reused. When it was closed and deleted, the QPointer is null and a new one
        // is made.
        if (!FWindow)
            FWindow = new TChmHelpWindow;
        // The contents command also unhides the tree.
        const bool shown = command == HH_DISPLAY_TOC ? FWindow->ShowContents(file) : FWindow->ShowPage(file, page);
        if (!shown) {
            // Without a page named, the file's start page is missing.
            ChmHelpMessage()(caller, page.isEmpty() ? QStringLiteral("Die Hilfedatei \"%1\" hat keine Startseite.")
                                                          .arg(QDir::toNativeSeparators(file))
                                                    : QStringLiteral("Die Seite \"%1\" fehlt in der Hilfedatei.").arg(page));
            return nullptr;
        }
        // The window is brought to the front even when it was already open.
        FWindow->show();
        FWindow->raise();
        return FWindow;
    }

private:
    QWidget* ShowPopupText(QWidget* caller, const QString& text, const QPoint& at)
    {
        if (text.isEmpty())
            return nullptr;
        // Only one pop-up exists at a time; the previous one is deleted first.
        delete FPopup;
        // A tool-tip window owned by the caller. It deletes itself when closed, and FPopup then
        // becomes null.
        auto* label = new QLabel(text, caller, Qt::ToolTip);
        label->setObjectName(QStringLiteral("HelpPopup"));
        label->setAttribute(Qt::WA_DeleteOnClose);
        label->setWordWrap(true);
        label->setMargin(6);
        label->setStyleSheet(QStringLiteral("QLabel { background: #ffffe1; color: black; border: 1px solid black; }"));
        label->adjustSize();
        // Being a top-level tool-tip window, it is moved to the given point.
        label->move(at);
        label->show();
        FPopup = label;
        return label;
    }

    bool FLoaded = false;
    // QPointer members become null when the window or pop-up deletes itself, so the checks and
    // deletes above never reach a freed object.
    QPointer<TChmHelpWindow> FWindow;
    QPointer<QLabel> FPopup;
};

}

// Each call returns a new backend with its own window and pop-up.
std::unique_ptr<THtmlHelpBackend> CreateChmHelpBackend() { return std::make_unique<TChmHelpBackend>(); }

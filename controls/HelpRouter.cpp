/*
 * Routes the program's help requests. The router installs HelpHook as the application's help
 * event, chaining to whatever hook was there before. An application-wide event filter turns F1 on
 * a widget with a help context into a HELP_CONTEXT request. HelpHook lets OnHelp and then the
 * previous hook answer first. Only while callHelp stays true does it choose a help file and hand
 * the command to the backend: HTML help on a .chm, or the older format on a .hlp. The backend sits
 * in one lazily created, replaceable slot.
 */
#include "controls/HelpRouter.h"

#include "platform/app/Application.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QWidget>

namespace {
// A function-local static, so the slot exists on first use whatever the order of static
// initialisation. SetHelpBackend destroys the previous backend, so a reference from an earlier
// HelpBackend() call must not be kept across it.
std::unique_ptr<THtmlHelpBackend>& BackendSlot()
{
    static std::unique_ptr<THtmlHelpBackend> backend;
    return backend;
}
THelpRouter* g_router = nullptr;
QString g_helpFile;
bool g_helpFileSet = false;

QString PopupTopicsName(const QString& topics) { return topics.isEmpty() ? QStringLiteral("CSHelp.txt") : topics; }
}

bool THtmlHelpBackend::WinHelp(QWidget*, const QString&, unsigned, const THelpData&) { return false; }

THtmlHelpBackend& HelpBackend()
{
    if (!BackendSlot())
        BackendSlot() = CreateChmHelpBackend();
    return *BackendSlot();
}

void SetHelpBackend(std::unique_ptr<THtmlHelpBackend> backend) { BackendSlot() = std::move(backend); }

THelpEvent& ApplicationOnHelp()
{
    static THelpEvent onHelp;
    return onHelp;
}

QString ApplicationHelpFile()
{
    // Until SetApplicationHelpFile has run, the application object's help file wins. After that
    // the stored name is used even when it is empty. Without an application object, the empty
    // stored name is returned.
    if (!g_helpFileSet)
        if (platform::Application* app = platform::Application::Instance())
            return app->HelpFile();
    return g_helpFile;
}

void SetApplicationHelpFile(const QString& file)
{
    g_helpFile = file;
    g_helpFileSet = true;
    if (platform::Application* app = platform::Application::Instance())
        app->SetHelpFile(file);
}

bool ApplicationHelpCommand(unsigned command, qintptr data)
{
    bool callHelp = true;
    if (ApplicationOnHelp())
        return ApplicationOnHelp()(command, data, callHelp);
    return false;
}

int WidgetHelpContext(const QWidget* w)
{
    // The nearest ancestor with a nonzero HelpContext wins. A missing property reads as 0, so 0
    // cannot serve as a context id.
    for (; w; w = w->parentWidget()) {
        const int ctx = w->property("HelpContext").toInt();
        if (ctx != 0)
            return ctx;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

THelpRouter::THelpRouter(QWidget* owner) : TGuardedEvents(owner), FOwner(owner)
{
    // Checked before anything is hooked, so a second router that throws leaves the first one's
    // hook and filter untouched.
    if (g_router)
        throw EHelpRouterError(QStringLiteral("Multiple instances of THelpRouter are not allowed"));
    FPreviousOnHelp = ApplicationOnHelp();
    ApplicationOnHelp() = [this](unsigned c, qintptr d, bool& call) { return HelpHook(c, d, call); };
    g_router = this;
    if (qApp)
        qApp->installEventFilter(this);
}

THelpRouter::~THelpRouter()
{
    ApplicationOnHelp() = FPreviousOnHelp;
    if (g_router == this)
        g_router = nullptr;
}

bool THelpRouter::GuardedEventFilter(QObject* watched, QEvent* e)
{
    // F1 on a control with a help context asks for that context.
    if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
        // Only F1 without modifiers counts. The event is eaten only when some widget up the parent
        // chain has a context; otherwise it travels on as usual.
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_F1 && k->modifiers() == Qt::NoModifier) {
            const int ctx = WidgetHelpContext(static_cast<QWidget*>(watched));
            if (ctx != 0) {
                ApplicationHelpCommand(HELP_CONTEXT, ctx);
                return true;
            }
        }
    }
    return false;
}

QWidget* THelpRouter::HelpWindowOwner() const
{
    QWidget* form = QApplication::activeWindow();
    if (!form)
        form = FOwner ? FOwner->window() : nullptr;
    return form;
}

QString THelpRouter::HelpFileInEffect() const
{
    if (!Helpfile.isEmpty())
        return Helpfile;
    if (QWidget* form = HelpWindowOwner()) {
        const QString own = form->property("HelpFile").toString();
        if (!own.isEmpty())
            return own;
    }
    return ApplicationHelpFile();
}

QString THelpRouter::ChangeFileExt(const QString& file, const QString& ext)
{
    // Both separators count, and a dot counts only after the last separator: "dir/app.hlp" gives
    // "dir/app.chm", while "dir.v2/manual" has no extension and becomes "dir.v2/manual.chm".
    const int slash = qMax(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        return file.left(dot) + ext;
    return file + ext;
}

bool THelpRouter::HelpHook(unsigned command, qintptr data, bool& callHelp)
{
    bool result = false;
    // OnHelp runs first and may clear callHelp. The previous hook is asked only while callHelp is
    // still true, and its result then replaces OnHelp's.
    if (OnHelp)
        result = OnHelp(command, data, callHelp);
    if (callHelp && FPreviousOnHelp)
        result = FPreviousOnHelp(command, data, callHelp);
    if (!callHelp)
        return result;

    const QString file = HelpFileInEffect();
    QWidget* owner = HelpWindowOwner();
    // With stMain a context popup becomes a plain context request. A popup position becomes
    // command 0, which the non-HTML branch answers true and the HTML switch answers false.
    if (ShowType == stMain) {
        if (command == HELP_CONTEXTPOPUP)
            command = HELP_CONTEXT;
        else if (command == HELP_SETPOPUP_POS)
            command = 0;
    }
    const bool html = HelpType == htHTMLhelp
        || (HelpType == htMixedMode && command != HELP_CONTEXTPOPUP && command != HELP_SETPOPUP_POS);
    THtmlHelpBackend& backend = HelpBackend();
    THelpData d;
    d.number = data;
    if (!html) {
        callHelp = false;
        if (command == 0)
            return true;
        QString target = ChangeFileExt(file, QStringLiteral(".hlp"));
        // A CHMPopupTopics naming a .hlp file becomes the target for popups. A name containing '/'
        // is used as given; otherwise it is taken beside the help file, e.g. "docs/app.chm" with
        // "pop.hlp" gives "docs/pop.hlp".
        if (HelpType == htMixedMode && command == HELP_CONTEXTPOPUP
            && QFileInfo(CHMPopupTopics).suffix().compare(QLatin1String("hlp"), Qt::CaseInsensitive) == 0) {
            if (CHMPopupTopics.contains(QLatin1Char('/')))
                target = CHMPopupTopics;
            else
                target = QFileInfo(file).path() + QLatin1Char('/') + CHMPopupTopics;
        }
        return backend.WinHelp(owner, target, command, d);
    }
    if (command == HELP_QUIT && !backend.HHCtrlLoaded())
        return true;
    callHelp = false;
    if (!backend.HHCtrlLoaded() && !backend.LoadHHCtrl())
        return false;
    const QString chm = ChangeFileExt(file, QStringLiteral(".chm"));
    QWidget* win = nullptr;
    switch (command) {
    case HELP_CONTEXT: win = backend.HtmlHelp(nullptr, chm, HH_HELP_CONTEXT, d); break;
    case HELP_QUIT: win = backend.HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, d); break;
    case HELP_CONTENTS:
    case HELP_FINDER: win = backend.HtmlHelp(nullptr, chm, HH_DISPLAY_TOC, d); break;
    case HELP_CONTEXTPOPUP: {
        // A position set by HELP_SETPOPUP_POS is used once and then reset to (0,0), which isNull
        // treats as unset, so the next popup follows the cursor. ShowPopup's own result is not
        // passed on.
        const QPoint at = FPopupPos.isNull() ? QCursor::pos() : FPopupPos;
        ShowPopup(at.x(), at.y(), QString(), quint32(data));
        FPopupPos = QPoint(0, 0);
        return true;
    }
    case HELP_SETPOPUP_POS:
        // The low 16 bits are x and the high 16 bits are y, each sign-extended: data 0xFFFF0010
        // gives (16, -1).
        FPopupPos = QPoint(qint16(data & 0xFFFF), qint16((data >> 16) & 0xFFFF));
        return false;
    case HELP_TAB: win = backend.HtmlHelp(nullptr, chm, data != 0 ? HH_DISPLAY_INDEX : HH_DISPLAY_TOC, d); break;
    case HELP_KEY:
    case HELP_PARTIALKEY:
        // data carries the address of the keyword text (a QString).
        d.text = data ? *reinterpret_cast<const QString*>(data) : QString();
        win = backend.HtmlHelp(nullptr, chm, HH_DISPLAY_INDEX, d);
        break;
    default: return false;
    }
    return win != nullptr;
}

void THelpRouter::ShowContents() { ApplicationHelpCommand(HELP_TAB, 0); }

// Replaces characters unfit for a topic file name, e.g. "Über Größe?" becomes "uber_Grose":
// umlauts turn into plain lowercase letters, ß into s, a space into an underscore, and '?' is
// dropped.
QString THelpRouter::CleanTopic(const QString& topic)
{
    QString out;
    out.reserve(topic.size());
    for (QChar c : topic) {
        switch (c.unicode()) {
        case ' ': case '%': case '.': out += QLatin1Char('_'); break;
        case '"': case '\'': case ',': case '/': case ':': case '?': case '\\': case '|': case 0x00BF: break;
        case '&': case '*': out += QLatin1Char('+'); break;
        case '<': case '>': out += QLatin1Char('~'); break;
        case '[': out += QLatin1Char('('); break;
        case ']': out += QLatin1Char(')'); break;
        case 0x00C4: case 0x00E4: out += QLatin1Char('a'); break;
        case 0x00D6: case 0x00F6: out += QLatin1Char('o'); break;
        case 0x00DC: case 0x00FC: out += QLatin1Char('u'); break;
        case 0x00DF: out += QLatin1Char('s'); break;
        default: out += c; break;
        }
    }
    return out;
}

bool THelpRouter::ShowTopic(const QString& file, const QString& topic)
{
    QString f = file.isEmpty() ? HelpFileInEffect() : file;
    THtmlHelpBackend& backend = HelpBackend();
    THelpData d;
    if (HelpType == htHTMLhelp || HelpType == htMixedMode) {
        if (!backend.HHCtrlLoaded() && !backend.LoadHHCtrl())
            return false;
        f = ChangeFileExt(f, QStringLiteral(".chm"));
        QString t = topic;
        // A topic already ending in .htm or .html is kept as is. Any other non-empty topic gets
        // .htm, after cleaning when ValidateID is set: file "app.hlp" with topic "Start Page"
        // gives "app.chm::/Start_Page.htm".
        if (!t.isEmpty() && QFileInfo(t).suffix().toLower().left(3) != QLatin1String("htm")) {
            if (ValidateID)
                t = CleanTopic(t);
            t += QStringLiteral(".htm");
        }
        const QString address = t.isEmpty() ? f : f + QStringLiteral("::/") + t;
        return backend.HtmlHelp(nullptr, address, HH_DISPLAY_TOPIC, d) != nullptr;
    }
    f = ChangeFileExt(f, QStringLiteral(".hlp"));
    if (!backend.WinHelp(HelpWindowOwner(), f, HELP_CONTENTS, d))
        return false;
    d.text = QStringLiteral("JumpID(\"\",\"%1\")").arg(topic.left(255));
    return backend.WinHelp(HelpWindowOwner(), f, HELP_COMMAND, d);
}

bool THelpRouter::ShowPopup(int x, int y, const QString& text, quint32 context)
{
    THtmlHelpBackend& backend = HelpBackend();
    if (!backend.HHCtrlLoaded() && !backend.LoadHHCtrl())
        return false;
    THelpData d;
    // Text and context exclude each other. With text, the id is 0 and no file is named. With only
    // a context, the id is looked up in the topics file inside the .chm, e.g.
    // "app.chm::/CSHelp.txt" when CHMPopupTopics is empty.
    d.popup.idString = text.isEmpty() ? context : 0;
    d.popup.pszText = text;
    d.popup.pt = QPoint(x, y);
    QString file;
    if (d.popup.idString != 0)
        file = ChangeFileExt(HelpFileInEffect(), QStringLiteral(".chm")) + QStringLiteral("::/") + PopupTopicsName(CHMPopupTopics);
    return backend.HtmlHelp(HelpWindowOwner(), file, HH_DISPLAY_TEXT_POPUP, d) != nullptr;
}

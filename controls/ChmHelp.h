#pragma once
// The compiled-help backend: shows the pages of a .chm file (read with chmlib) in our own help
// window, and the text pop-ups of its pop-up topics file as a small tool window.
//
// The help window is a contents pane (the file's table of contents) beside a page view, with
// back and forward. Links between the file's pages open in the window; links to the web go to
// the desktop's browser; other links (local files, scripts) are not followed.
#include "platform/app/EventGuard.h"
#include "controls/HelpRouter.h"

#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

struct chmFile;
class QAction;
class QSplitter;
class QTextBrowser;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// How the help backend tells the user that a file or page is missing (a message box unless
// replaced).
std::function<void(QWidget*, const QString&)>& ChmHelpMessage();
// How the help window hands a web address to the desktop (its browser or mail program) unless
// replaced.
std::function<void(const QUrl&)>& ChmHelpOpenUrl();

// One entry of a help file's table of contents.
struct TChmTopic {
    QString Name;
    QString Local;  // the page ("/faq.htm", maybe with "#anchor"); empty for a heading
    QList<TChmTopic> Children;
};

// Reads the table of contents (an HTML sitemap: nested lists of "text/sitemap" objects with the
// parameters "Name" and "Local"). Pages are given from the file's root ("/page.htm").
QList<TChmTopic> ParseChmContents(const QByteArray& sitemap);

// Read access to one .chm file.
class TChmFile {
public:
    explicit TChmFile(const QString& fileName);
    ~TChmFile();
    TChmFile(const TChmFile&) = delete;
    TChmFile& operator=(const TChmFile&) = delete;

    bool IsOpen() const { return FHandle != nullptr; }
    QString FileName() const { return FFileName; }
    // An object of the file ("/topic.htm"); empty when it is missing.
    QByteArray Read(const QString& path) const;
    bool Exists(const QString& path) const;
    // The start page: the default topic recorded in the file, else its first page.
    QString DefaultTopic() const;
    // The title recorded in the file; empty when none.
    QString Title() const;
    // The table of contents: the contents file recorded in the file, else its first ".hhc".
    QList<TChmTopic> Contents() const;
    // The page of a context id (from the file's context map); empty when unknown.
    QString TopicOfContext(quint32 context) const;
    // Every page of the file, in the file's order.
    QStringList Pages() const;

private:
    // The text of a record of the file's system data (0 contents file, 2 start page, 3 title).
    QByteArray SystemRecord(quint16 code) const;

    QString FFileName;
    chmFile* FHandle = nullptr;
};

// The help window: the contents pane beside the page view of one .chm file.
class TChmHelpWindow : public platform::TGuardedEvents<QWidget> {
    Q_OBJECT
public:
    explicit TChmHelpWindow(QWidget* parent = nullptr);
    ~TChmHelpWindow() override;
    // Opens a file at a page (empty: its start page) and selects the page's entry in the
    // contents; false when the file or the page is missing.
    bool ShowPage(const QString& chmFile, const QString& page);
    // Opens a file at its start page with the contents pane shown.
    bool ShowContents(const QString& chmFile);
    QString CurrentFile() const;
    // The page shown ("/faq.htm").
    QString CurrentPage() const;
    QString toPlainText() const;
    bool ContentsShown() const;

    // Follows a link of the page shown, as a click on it does.
    void OpenLink(const QUrl& link);
    void Back();
    void Forward();

    // Where the window keeps its size between runs.
    static QString SettingsKey();

    QToolBar* ToolBar;
    QAction* ActionHide;     // hides or shows the contents pane
    QAction* ActionBack;
    QAction* ActionForward;
    QSplitter* Splitter;
    QTreeWidget* TreeContents;
    QTextBrowser* Browser;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    bool OpenFile(const QString& chmFile);
    void FillContents();
    void SelectEntryOf(const QUrl& page);
    void SetContentsShown(bool shown);
    void ContentsEntryChosen(QTreeWidgetItem* item);
    void SaveSize() const;

    struct Viewer;
    std::unique_ptr<Viewer> d;
};

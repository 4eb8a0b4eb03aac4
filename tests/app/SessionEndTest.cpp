// Nothing the user typed or loaded is lost when the program is ended from outside: SIGTERM and
// SIGHUP (logout, shutdown) set the unsaved mail and the unsaved list aside, and the next start
// offers them back. The real window, real input, real message boxes and file dialogs.
#include "DesktopSession.h"
#include "SessionWindow.h"
#include "SmallDisk.h"
#include "app/KeptAside.h"
#include "app/ProgramStart.h"
#include "PermissionChecks.h"
#include "core/UserFile.h"
#include "recipients/RecipientListStore.h"
#include "app/RunJournal.h"
#include "core/OrvUtils.h"
#include "core/WorkJournal.h"
#include <QClipboard>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QMessageBox>
#include <QToolButton>
#include <QLabel>
#include <QSet>
#include <QTimer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <optional>

#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>

#include <QAbstractItemView>
#include <QDate>
#include <QPlainTextEdit>
#include <QRadioButton>

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "ModalWatch.h"

using namespace sessiontest;

namespace {

class SessionEnd : public ::testing::Test {
protected:
    qlytest::TempDir dir;
    std::unique_ptr<Clicker> clicker = std::make_unique<Clicker>();
    Window window{dir.path()};

    void TearDown() override { EXPECT_TRUE(window.errors.isEmpty()) << window.errors.join('\n').toStdString(); }

    // A case of a table with settings and state folders of its own (in its folder), for its life.
    struct CaseFolders {
        QByteArray config = qgetenv("XDG_CONFIG_HOME"), state = qgetenv("XDG_STATE_HOME");
        explicit CaseFolders(const qlytest::TempDir& folder)
        {
            qputenv("XDG_CONFIG_HOME", folder.file("config").toUtf8());
            qputenv("XDG_STATE_HOME", folder.file("state").toUtf8());
        }
        ~CaseFolders()
        {
            qputenv("XDG_CONFIG_HOME", config);
            qputenv("XDG_STATE_HOME", state);
        }
    };

    // A stored list "Kunden" of `rows` rows, a cell of it typed in the grid and then every row
    // changed by another program, open when SIGTERM ended the run: its backup holds every row and
    // its lock stays. `table` is the list's table.
    void LeaveChangedLongList(int rows, QString& table)
    {
        QByteArray csv = "Status;Email;Last Name;First Name;\r\n";
        csv.reserve(rows * 40);
        for (int i = 1; i <= rows; ++i)
            csv += "0;kunde" + QByteArray::number(i) + "@x.de;M\xc3\xbcller " + QByteArray::number(i) + ";J\xc3\xb6rg;\r\n";
        qlytest::writeFileBytes(dir.file("lang.csv"), csv);
        app::TMainForm& f = window.Start();
        window.LoadList(*clicker, dir.file("lang.csv"));
        QLineEdit* name = f.ComboBoxFavorites->lineEdit();
        QTest::mouseClick(name, Qt::LeftButton);
        QTest::keyClicks(name, "Kunden");
        window.Click(f.SpeedButtonSaveFavorite);
        table = f.OpenListTable();
        ASSERT_TRUE(table.startsWith("RL"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.ListStore().RowCount() == rows; }, 60000));
        // A cell typed in the grid and posted, then every row changed (the list's backup takes each).
        const std::vector<int> columns = window.TypedColumns();
        ASSERT_FALSE(columns.empty());
        window.TypeIntoCell(columns.front(), 1, "neu@x.de");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        if (f.Grid()->DataSet()->State() != db::dsBrowse)
            QTest::keyClick(f.Grid(), Qt::Key_Down); // leaving the row posts it
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Grid()->DataSet()->State() == db::dsBrowse; }, 10000));
        {
            db::Connection c;
            c.Open(f.Connection().FileName());
            c.SetBusyTimeout(20000);
            c.Execute("UPDATE " + db::QuoteName(table) + " SET \"First Name\" = 'Geändert'");
        }
        std::atomic<int> ended{0};
        auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
        std::raise(SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended != 0; }, 20000));
        signals_.reset();
        window.form.reset();
    }

    // A list file of rows and two attachment files.
    void MakeFiles()
    {
        qlytest::writeFileBytes(dir.file("kunden.csv"), "Status;Email;Last Name;First Name;Ort;\r\n"
                                                       "0;anna@x.de;Adler;Anna;Bonn;\r\n"
                                                       "0;bert@x.de;Berg;Bert;Köln;\r\n"
                                                       "2;carl@x.de;Corn;Carl;Ulm;\r\n");
        qlytest::writeFileBytes(dir.file("Programm.pdf"), "%PDF-1.4 programm");
        qlytest::writeFileBytes(dir.file("Anfahrt.txt"), "Anfahrt");
    }
};

// SIGTERM with an unsaved HTML mail with two attachments and an unsaved list of loaded and typed
// rows (the last cell still in its editor): the signal only makes the run's journal current and
// ends the run; the database is not written. The next start offers both back, and what comes
// back is what was typed.
TEST_F(SessionEnd, SigtermSetsTheUnsavedWorkAsideAndTheNextStartOffersItBack)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    ASSERT_TRUE(f.RadioButtonHtmlMail->isChecked());
    window.LoadList(*clicker, dir.file("kunden.csv"));
    window.TypeSubject("Einladung 'Sommerfest'");
    window.TypeHtmlBody("Liebe Gäste");
    window.AddAttachment(*clicker, dir.file("Programm.pdf"));
    window.AddAttachment(*clicker, dir.file("Anfahrt.txt"));
    window.Click(f.SpeedButtonRecipients);
    window.TypeIntoCell(3, 1, "Bertold");
    ASSERT_TRUE(f.SpeedButtonSaveMailToDB->isEnabled());
    const app::TKeptMail typed = f.ContentPage().MailToKeep();
    const QString temp = f.ListStore().TEMP;
    db::Connection& conn = f.Connection();
    const QStringList postedRows = Rows(conn, temp);

    std::atomic<int> ended{0};
    auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
    ASSERT_TRUE(signals_);
    std::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended != 0; }, 20000));
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_TRUE(f.Ended());
    EXPECT_TRUE(clicker->seen.isEmpty()) << "no question at a signal: " << clicker->seen.join('|').toStdString();
    // The database as the run left it: the unsaved list's table, the cell not posted, nothing
    // stored or set aside.
    EXPECT_EQ(Rows(conn, temp), postedRows);
    EXPECT_TRUE(conn.Select("SELECT * FROM QlyMails").isEmpty()) << "not stored as the user's mail";
    EXPECT_EQ(conn.Scalar("SELECT count(*) FROM RecipientsLists").toInt(), 0) << "not stored as the user's list";
    EXPECT_FALSE(conn.TableExists("KeptAside"));
    // The journal: the mail as typed, the cell in its editor, the list.
    core::TJournalState journal;
    ASSERT_TRUE(core::ReadJournalFiles(f.RunJournal()->Journal()->Base(), journal));
    EXPECT_EQ(journal.value(core::TJournalSlot::Mail).value("body").toString(), typed.body);
    EXPECT_EQ(journal.value(core::TJournalSlot::Cell).value("text").toString(), "Bertold");
    EXPECT_EQ(journal.value(core::TJournalSlot::List).value("table").toString(), temp);
    signals_.reset();
    window.form.reset();
    QStringList keptRows = postedRows;
    keptRows[2].replace("|Bert|", "|Bertold|");

    // The next start.
    clicker->answers = {QMessageBox::Yes, QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000))
        << clicker->seen.join('|').toStdString();
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    EXPECT_TRUE(clicker->seen[0].startsWith("Die Mail \"Einladung 'Sommerfest'\" (mit 2 Anhängen) wurde beim Beenden von "
                                            "Quillory am " + today + " um "))
        << clicker->seen[0].toStdString();
    EXPECT_TRUE(clicker->seen[0].endsWith(" nicht gespeichert.\nMöchten Sie diese Mail jetzt wiederherstellen? Klicken Sie "
                                          "\"Nein\" um sie zu verwerfen."));
    EXPECT_TRUE(clicker->seen[1].startsWith("Die ungespeicherte Empfängerliste mit 3 Empfängern wurde beim Beenden von Quillory am " +
                                            today))
        << clicker->seen[1].toStdString();

    // The list is the unsaved list again, row for row (its _IDs too), and counts as changed.
    db::Connection& c2 = g.Connection();
    EXPECT_EQ(g.OpenListTable(), g.ListStore().TEMP);
    EXPECT_FALSE(c2.TableExists(temp));
    EXPECT_EQ(Rows(c2, g.ListStore().TEMP), keptRows);
    EXPECT_TRUE(g.SpeedButtonSaveFavorite->isEnabled());
    EXPECT_EQ(g.Grid()->RowCount(), 3);
    // The mail, unsaved, in its format.
    EXPECT_TRUE(g.RadioButtonHtmlMail->isChecked());
    EXPECT_TRUE(g.SpeedButtonSaveMailToDB->isEnabled());
    const app::TKeptMail back = g.ContentPage().MailToKeep();
    EXPECT_EQ(back.subject, typed.subject);
    EXPECT_EQ(back.attachments, typed.attachments);
    EXPECT_TRUE(back.body.contains("Liebe Gäste")) << back.body.toStdString();
    EXPECT_TRUE(core::ClaimGoneJournals(core::GetStateFolder("Quillory"), g.RunJournal()->Journal()->Base()).empty())
        << "nothing left to offer twice";

    // Stored as the user stores them: the stored tables hold what was typed.
    window.Click(g.SpeedButtonSaveMailToDB);
    const QList<QVariantList> mails = c2.Select("SELECT ID, Subject, Body FROM QlyMails");
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].value(1).toString(), typed.subject);
    EXPECT_EQ(mails[0].value(2).toString(), back.body);
    QStringList paths;
    for (const QVariantList& r : c2.Select("SELECT Path FROM Attachments WHERE QlyMails_ID = ? ORDER BY ID", {mails[0].value(0)}))
        paths << r.value(0).toString();
    EXPECT_EQ(paths, typed.attachments);
    window.Click(g.SpeedButtonRecipients);
    QLineEdit* name = g.ComboBoxFavorites->lineEdit();
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, "Gerettet");
    window.Click(g.SpeedButtonSaveFavorite);
    const QString stored = g.OpenListTable();
    ASSERT_TRUE(stored.startsWith("RL"));
    EXPECT_EQ(Rows(c2, stored), keptRows) << "the same rows and values, in the same order";
}

// A row typed cell by cell with Tab (the last text still in its editor, the row not posted), as
// a new row and as an existing row edited: the journal keeps every cell of it, and the next start
// gives back the whole row, not only the cell that was open.
TEST_F(SessionEnd, ARowTypedAcrossItsCellsComesBackWhole)
{
    struct Case {
        const char* what;
        int row;     // the grid's row, -1 a new row
        bool stored; // the list stored first ("Kunden")
    };
    for (const Case& c : {Case{"new row", -1, false}, Case{"edited row", 1, false}, Case{"stored list, new row", -1, true},
                          Case{"stored list, edited row", 1, true}}) {
        SCOPED_TRACE(c.what);
        qlytest::TempDir folder;
        CaseFolders own(folder);
        Window w(folder.path());
        qlytest::writeFileBytes(folder.file("kunden.csv"), "Status;Email;Last Name;First Name;Ort;\r\n"
                                                          "0;anna@x.de;Adler;Anna;Bonn;\r\n"
                                                          "0;bert@x.de;Berg;Bert;Köln;\r\n"
                                                          "2;carl@x.de;Corn;Carl;Ulm;\r\n");
        app::TMainForm& f = w.Start();
        w.LoadList(*clicker, folder.file("kunden.csv"));
        w.Click(f.SpeedButtonRecipients);
        if (c.stored) {
            QLineEdit* name = f.ComboBoxFavorites->lineEdit();
            QTest::mouseClick(name, Qt::LeftButton);
            QTest::keyClicks(name, "Kunden");
            w.Click(f.SpeedButtonSaveFavorite);
            ASSERT_TRUE(f.OpenListTable().startsWith("RL"));
        }
        const QString table = f.OpenListTable();
        const std::vector<int> columns = w.TypedColumns();
        ASSERT_GE(columns.size(), 3u);
        // One text a column, from the first typed column on (Tab goes to the next).
        QStringList texts;
        for (size_t i = 0; i < columns.size(); ++i)
            texts << QStringLiteral("Wert%1 äö").arg(i + 1);
        texts[0] = "dora@x.de";
        w.TypeRow(c.row, texts, columns.front());
        ASSERT_NE(f.Grid()->DataSet()->State(), db::dsBrowse) << "the row is not posted";
        QStringList expected = Rows(f.Connection(), table, false);
        const QString typed = (c.row < 0 ? QStringLiteral("0|") : expected[c.row + 1].section('|', 0, 0) + '|') + texts.join('|');
        if (c.row < 0)
            expected << typed;
        else
            expected[c.row + 1] = typed;

        std::atomic<int> ended{0};
        auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
        std::raise(SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended != 0; }, 20000));
        signals_.reset();
        w.form.reset();

        // The next start: an unsaved list is offered back; a stored one is opened again where
        // it was, with the row in it (its changes kept, as its recovery question allows).
        clicker->seen.clear();
        clicker->answers = {QMessageBox::Yes};
        app::TMainForm& g = w.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000))
            << clicker->seen.join('|').toStdString();
        if (c.stored) {
            EXPECT_TRUE(clicker->seen[0].startsWith("Die Liste \"Kunden\" konnte in der letzten Sizung nicht gespeichert werden."))
                << clicker->seen[0].toStdString();
            EXPECT_EQ(g.OpenListTable(), table);
            EXPECT_EQ(Rows(g.Connection(), table, false), expected);
        } else {
            EXPECT_TRUE(clicker->seen[0].startsWith(QStringLiteral("Die ungespeicherte Empfängerliste mit %1 Empfängern")
                                                        .arg(expected.size() - 1)))
                << clicker->seen[0].toStdString();
            EXPECT_EQ(Rows(g.Connection(), g.ListStore().TEMP, false), expected);
        }
        w.form.reset();
        EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join('\n').toStdString();
    }
}

// A long stored list every row of which a gone run changed: the next start asks, and "Nein"
// puts the rows back on a thread while a progress box with "Abbrechen" shows, before the window
// is up. "Abbrechen" there leaves the list as that run left it (its next choice asks again), and
// the window starts with an unsaved list to work in, not with none.
TEST_F(SessionEnd, RestoreCancelledAtTheStartKeepsTheListAndStartsWithAnUnsavedList)
{
    constexpr int rows = 200000; // long enough that putting the rows back outlasts the box's delay
    QString table;
    LeaveChangedLongList(rows, table);
    if (HasFatalFailure())
        return;
    db::Connection c2;
    c2.Open(dir.file("qly.db"));
    const QStringList left = Rows(c2, table);
    const QString lock = c2.Scalar("SELECT LockedBy FROM RecipientsLists WHERE Name = 'Kunden'").toString();
    ASSERT_FALSE(lock.isEmpty());
    ASSERT_EQ(left.filter(QRegularExpression("\\|Geändert$")).size(), rows);
    ASSERT_EQ(left.filter("|neu@x.de|").size(), 1);

    // The next start: "Nein" to restoring, then "Abbrechen" on the progress box once it shows.
    clicker->seen.clear();
    clicker->answers = {QMessageBox::No};
    bool boxSeen = false, formShownMeanwhile = true;
    QTimer cancel;
    cancel.setInterval(20);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QProgressDialog*>(w);
            if (!box || box->objectName() != "ProgressDialogListWork" || !box->isVisible() || box->wasCanceled())
                continue;
            boxSeen = true;
            formShownMeanwhile = window.form && window.form->isVisible();
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->text() == "Abbrechen")
                    QTest::mouseClick(b, Qt::LeftButton);
            cancel.stop();
        }
    });
    cancel.start();
    app::TMainForm& g = window.Start();
    cancel.stop();
    ASSERT_EQ(clicker->seen.size(), 1) << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(clicker->seen[0].startsWith("Die Liste \"Kunden\" konnte in der letzten Sizung nicht gespeichert werden."));
    ASSERT_TRUE(boxSeen) << "the progress box showed while the rows were put back";
    EXPECT_FALSE(formShownMeanwhile) << "the box stood on its own before the window was up";
    // The window: an unsaved list with its columns, nothing named in the box.
    EXPECT_EQ(g.OpenListTable(), g.ListStore().TEMP);
    EXPECT_GE(g.Grid()->VisibleColumns().size(), 4u);
    EXPECT_EQ(g.ComboBoxFavorites->currentText(), QString());
    // The list as the gone run left it: its rows, its lock.
    EXPECT_EQ(Rows(c2, table), left);
    EXPECT_EQ(c2.Scalar("SELECT LockedBy FROM RecipientsLists WHERE Name = 'Kunden'").toString(), lock);

    // Chosen again, it is asked about again; "Ja" keeps that run's changes.
    clicker->answers = {QMessageBox::Yes};
    window.Click(g.SpeedButtonRecipients);
    QLineEdit* again = g.ComboBoxFavorites->lineEdit();
    QTest::mouseClick(again, Qt::LeftButton);
    QTest::keyClicks(again, "Kunden");
    QTest::keyClick(again, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return g.OpenListTable() == table; }, 60000));
    ASSERT_EQ(clicker->seen.size(), 2) << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(clicker->seen[1].startsWith("Die Liste \"Kunden\" konnte in der letzten Sizung nicht gespeichert werden."));
    EXPECT_EQ(Rows(c2, table), left);
    window.form.reset();
}

namespace {
// Every progress box of the list's work that shows, with its text and each value its bar shows
// while it is up, in order: taken from the box's own show and hide and its bar's valueChanged, so
// nothing the user sees is missed however late the test's own turns come.
class ProgressBoxRecorder : public QObject {
public:
    struct Box {
        QString text;
        QList<int> values;
    };
    QList<Box> boxes;

    ProgressBoxRecorder() { qApp->installEventFilter(this); }
    ~ProgressBoxRecorder() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* box = qobject_cast<QProgressDialog*>(o);
        if (!box || box->objectName() != QLatin1String("ProgressDialogListWork"))
            return false;
        if (e->type() == QEvent::Show && !m_showing.contains(box)) {
            m_showing.insert(box);
            boxes.append(Box{box->labelText(), {box->value()}});
            const qsizetype at = boxes.size() - 1;
            if (auto* bar = box->findChild<QProgressBar*>())
                QObject::connect(bar, &QProgressBar::valueChanged, this, [this, at, box](int v) {
                    if (m_showing.contains(box) && boxes[at].values.last() != v)
                        boxes[at].values.append(v);
                });
            QObject::connect(box, &QObject::destroyed, this, [this, box] { m_showing.remove(box); });
        } else if (e->type() == QEvent::Hide) {
            m_showing.remove(box);
        }
        return false;
    }

private:
    QSet<QObject*> m_showing;
};
} // namespace

// The same list, "Nein" at the next start: the progress bar over putting the rows back moves
// with the work, as the user sees it: it takes several values between the ends, never going
// back, rather than standing at the start until it jumps to the end. (Before it, the one row
// whose address was typed gets its address key: on a busy machine that takes long enough for
// its own box to show first.)
TEST_F(SessionEnd, RestoringAtTheStartShowsTheProgressOfPuttingTheRowsBack)
{
    constexpr int rows = 200000;
    QString table;
    LeaveChangedLongList(rows, table);
    if (HasFatalFailure())
        return;

    clicker->seen.clear();
    clicker->answers = {QMessageBox::No};
    std::optional<ProgressBoxRecorder> recorder(std::in_place);
    app::TMainForm& g = window.Start();
    const QList<ProgressBoxRecorder::Box> boxes = recorder->boxes;
    recorder.reset();
    ASSERT_EQ(clicker->seen.size(), 1) << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(clicker->seen[0].startsWith("Die Liste \"Kunden\" konnte in der letzten Sizung nicht gespeichert werden."));
    ASSERT_EQ(g.OpenListTable(), table);
    QStringList told;
    for (const ProgressBoxRecorder::Box& box : boxes) {
        QStringList v;
        for (int x : box.values)
            v << QString::number(x);
        told << box.text + ": " + v.join(' ');
    }
    const auto putBack = std::find_if(boxes.begin(), boxes.end(), [](const ProgressBoxRecorder::Box& b) {
        return b.text == QStringLiteral("Die Empfängerliste wird geöffnet ...");
    });
    ASSERT_TRUE(putBack != boxes.end()) << "no progress box showed while the rows were put back: " << told.join(" | ").toStdString();
    for (auto b = boxes.begin(); b != putBack; ++b)
        EXPECT_EQ(b->text, QStringLiteral("Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."))
            << "another box before the rows were put back: " << told.join(" | ").toStdString();
    // (The bar counts to 1000.)
    for (const ProgressBoxRecorder::Box& box : boxes)
        EXPECT_TRUE(std::is_sorted(box.values.begin(), box.values.end())) << "the bar went back: " << told.join(" | ").toStdString();
    QSet<int> between;
    for (int x : putBack->values)
        if (x >= 10 && x <= 980)
            between.insert(x);
    EXPECT_GE(between.size(), 3) << "the bar stood still while the rows were put back: " << told.join(" | ").toStdString();
    // The rows as they were before that run changed them.
    db::Connection c;
    c.Open(dir.file("qly.db"));
    EXPECT_EQ(c.Scalar("SELECT count(*) FROM " + db::QuoteName(table) + " WHERE \"First Name\" = 'Geändert'").toInt(), 0);
    EXPECT_EQ(c.Scalar("SELECT count(*) FROM " + db::QuoteName(table)).toInt(), rows);
    EXPECT_EQ(g.ListStore().RowCount(), rows);
    window.form.reset();
}

// The journal a run left cannot be read whole at the next start (a header byte changed, or the
// file overwritten): the start says so in German, naming where the files are kept (they are not
// deleted), and offers what could still be read.
TEST_F(SessionEnd, AJournalThatCannotBeReadWholeIsSaidAndWhatCanBeReadOffered)
{
    struct Case {
        const char* what;
        qint64 at;
        QByteArray bytes;
        bool readable;
    };
    for (const Case& c : {Case{"header", 12, "\x99", true}, Case{"overwritten", 0, QByteArray(8192, '#'), false}}) {
        SCOPED_TRACE(c.what);
        qlytest::TempDir folder;
        CaseFolders own(folder);
        Window w(folder.path());
        app::TMainForm& f = w.Start();
        f.RadioButtonPlainTextMail->setChecked(true);
        w.TypeSubject("Rundbrief " + QString(c.what));
        QTest::mouseClick(f.MemoMailBody->viewport(), Qt::LeftButton);
        QTest::keyClicks(f.MemoMailBody, "Guten Tag");
        std::atomic<int> ended{0};
        auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
        std::raise(SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended != 0; }, 20000));
        signals_.reset();
        const QString base = f.RunJournal()->Journal()->Base();
        w.form.reset();
        {
            QFile a(base + ".a");
            ASSERT_TRUE(a.open(QIODevice::ReadWrite));
            a.seek(c.at);
            a.write(c.bytes);
        }

        clicker->seen.clear();
        clicker->shots.clear();
        clicker->answers = {QMessageBox::Ok, QMessageBox::Yes};
        app::TMainForm& g = w.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == (c.readable ? 2 : 1) && !QApplication::activeModalWidget(); },
                                    20000))
            << clicker->seen.join('|').toStdString();
        QTest::qWait(500);
        const QString folderOfJournals = QFileInfo(base).absolutePath();
        const QString id = QFileInfo(base).fileName().mid(8);
        core::TSetAsideJournal aside;
        aside.file = folderOfJournals + "/unreadable-" + id + ".a";
        aside.others = {folderOfJournals + "/unreadable-" + id + ".b"};
        if (c.readable)
            aside.salvaged = {core::TJournalSlot::Mail, core::TJournalSlot::List};
        EXPECT_EQ(clicker->seen.value(0), app::TRunJournal::SetAsideText({aside}));
        EXPECT_TRUE(QFile::exists(aside.file)) << "kept";
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            clicker->shots.value(0).save(shots + "/journal-unreadable-" + QString(c.what) + ".png");
        if (c.readable) {
            ASSERT_EQ(clicker->seen.size(), 2);
            EXPECT_TRUE(clicker->seen[1].startsWith("Die Mail \"Rundbrief header\"")) << clicker->seen[1].toStdString();
            EXPECT_EQ(g.ContentPage().MailToKeep().body, "Guten Tag");
        } else {
            EXPECT_EQ(clicker->seen.size(), 1) << "nothing to offer";
        }
        w.form.reset();
        EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join('\n').toStdString();
    }
}

// A run that cannot make its journal in the user's state folder keeps it in the settings folder,
// and says so at the start; one that can make it nowhere says that too, keeps the mail in the
// database when it is ended, and when even that fails says what it could not keep. The next
// start offers back what was kept.
TEST_F(SessionEnd, ARunThatCannotMakeItsJournalKeepsTheWorkWhereItCanAndSaysSo)
{
    struct Case {
        const char* what;
        int blocked;      // of the journal's folders, how many cannot be made (a file in their place)
        bool heldAtEnd;   // another connection holds the database when the run is ended
    };
    for (const Case& c : {Case{"settings folder", 1, false}, Case{"database", 3, false}, Case{"nowhere", 3, true}}) {
        SCOPED_TRACE(c.what);
        qlytest::TempDir folder;
        CaseFolders own(folder);
        Window w(folder.file("program"));
        QDir().mkpath(w.folder);
        const QStringList folders = app::TRunJournal::Folders("Quillory", w.folder + "/qly.db");
        ASSERT_EQ(folders.size(), 3);
        QStringList causes;
        for (int i = 0; i < c.blocked; ++i) {
            QDir().mkpath(QFileInfo(folders[i]).absolutePath());
            QDir(folders[i]).removeRecursively();
            qlytest::writeFileBytes(folders[i], "kein Ordner");
        }
        clicker->seen.clear();
        clicker->shots.clear();
        clicker->answers = {QMessageBox::Ok};
        app::TMainForm& f = w.Start();
        ASSERT_EQ(f.Connection().FileName(), w.folder + "/qly.db");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !clicker->seen.isEmpty(); }, 10000));
        const QString said = clicker->seen[0];
        EXPECT_EQ(said, f.RunJournal()->StartProblem());
        for (int i = 0; i < c.blocked; ++i)
            EXPECT_TRUE(said.contains("Quillory kann in \"" + folders[i] + "\" kein Journal für ungespeicherte Arbeit anlegen:"))
                << said.toStdString();
        if (c.blocked < 3) {
            EXPECT_TRUE(said.endsWith("Ungespeicherte Arbeit sichert Quillory stattdessen in \"" + folders[c.blocked] + "\"."))
                << said.toStdString();
            ASSERT_TRUE(f.RunJournal()->Journal());
        } else {
            EXPECT_TRUE(said.endsWith("Bitte speichern Sie Mail und Liste, bevor Sie Quillory beenden.")) << said.toStdString();
            EXPECT_FALSE(f.RunJournal()->Journal());
        }
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            clicker->shots.value(0).save(shots + "/journal-nowhere-" + QString(c.what).replace(' ', '-') + ".png");
        f.RadioButtonPlainTextMail->setChecked(true);
        w.TypeSubject("Ohne Journal");
        QTest::mouseClick(f.MemoMailBody->viewport(), Qt::LeftButton);
        QTest::keyClicks(f.MemoMailBody, "Text ohne Journal");
        QTest::qWait(700);

        // Ended by a signal (another program holding the database, when the case says so); the
        // program's error output is what it can still say then.
        std::unique_ptr<db::Connection> holder;
        if (c.heldAtEnd) {
            holder = std::make_unique<db::Connection>();
            holder->Open(w.folder + "/qly.db");
            holder->Execute("BEGIN IMMEDIATE");
        }
        const QString errFile = folder.file("stderr.txt");
        std::fflush(stderr);
        const int savedErr = ::dup(2);
        const int errFd = ::open(QFile::encodeName(errFile).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errFd, 2);
        std::atomic<int> ended{0};
        auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
        std::raise(SIGTERM);
        const bool wasEnded = QTest::qWaitFor([&] { return ended != 0; }, 20000);
        std::fflush(stderr);
        ::dup2(savedErr, 2);
        ::close(savedErr);
        ::close(errFd);
        ASSERT_TRUE(wasEnded);
        signals_.reset();
        const QString err = QString::fromUtf8(qlytest::readFileBytes(errFile));
        if (c.heldAtEnd)
            EXPECT_TRUE(err.contains("Quillory: Die ungespeicherte Mail \"Ohne Journal\" konnte beim Beenden von Quillory weder im "
                                     "Journal noch in der Datenbank gesichert werden"))
                << err.toStdString();
        else
            EXPECT_FALSE(err.contains("Quillory:")) << err.toStdString();
        w.form.reset();
        if (holder)
            holder->Execute("ROLLBACK");
        holder.reset();

        clicker->seen.clear();
        clicker->answers = {QMessageBox::Ok, QMessageBox::Yes};
        app::TMainForm& g = w.Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() >= 1 && !QApplication::activeModalWidget(); }, 20000));
        // The offer of the kept mail may come after the first box: waited for where it is due,
        // then a check that nothing more is offered.
        if (!c.heldAtEnd) {
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return !clicker->seen.filter("Die Mail \"Ohne Journal\"").isEmpty() && !QApplication::activeModalWidget();
            }, 60000)) << "the kept mail was not offered: " << clicker->seen.join('|').toStdString();
        }
        QTest::qWait(1000);
        const QStringList offers = clicker->seen.filter("Die Mail \"Ohne Journal\"");
        if (c.heldAtEnd) {
            EXPECT_TRUE(offers.isEmpty()) << clicker->seen.join('|').toStdString();
        } else {
            EXPECT_EQ(offers.size(), 1) << clicker->seen.join('|').toStdString();
            EXPECT_EQ(g.MemoMailBody->toPlainText(), "Text ohne Journal");
        }
        w.form.reset();
        for (int i = 0; i < c.blocked; ++i)
            QFile::remove(folders[i]);
        EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join('\n').toStdString();
    }
}

// "Nein" discards what was set aside; nothing is offered twice.
TEST_F(SessionEnd, NoDiscardsWhatWasSetAside)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    window.LoadList(*clicker, dir.file("kunden.csv"));
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Kurz");
    f.EndRun();
    window.form.reset();

    clicker->answers = {QMessageBox::No, QMessageBox::No};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_TRUE(clicker->seen[0].startsWith("Die Mail \"Kurz\" wurde beim Beenden")) << clicker->seen[0].toStdString();
    EXPECT_EQ(g.ListStore().RowCount(), 0);
    EXPECT_FALSE(g.SpeedButtonSaveMailToDB->isEnabled());
    EXPECT_EQ(g.ComboBoxSubject->currentText(), "");
    EXPECT_EQ(Tables(g.Connection()).filter("temp"), QStringList{g.ListStore().TEMP}) << "the list declined is gone";
    window.form.reset();
    window.Start();
    QTest::qWait(300);  // a check that nothing more is asked
    EXPECT_EQ(clicker->seen.size(), 2) << "nothing is offered again";
}

// A mail set aside whose attachment file is gone by the next start: it comes back without it,
// and storing names it instead of keeping the dead path.
TEST_F(SessionEnd, AnAttachmentGoneBeforeTheNextStartIsNamedWhenTheMailIsStored)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Kurz");
    window.AddAttachment(*clicker, dir.file("Programm.pdf"));
    window.AddAttachment(*clicker, dir.file("Anfahrt.txt"));
    f.EndRun();
    window.form.reset();
    ASSERT_TRUE(QFile::remove(dir.file("Anfahrt.txt")));

    clicker->answers = {QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(g.ContentPage().AttachmentPaths(), QStringList({dir.file("Programm.pdf")}));
    clicker->answers = {QMessageBox::Ok};
    window.Click(g.SpeedButtonSaveMailToDB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(clicker->seen[1], QString::fromUtf8("Folgende Anhänge können nicht gespeichert werden; die Mail wurde ohne sie "
                                                  "gespeichert:\n\nDie Datei „%1“ wurde nicht gefunden.")
                                    .arg(dir.file("Anfahrt.txt")));
    QStringList paths;
    for (const QVariantList& r : g.Connection().Select("SELECT Path FROM Attachments ORDER BY ID"))
        paths << r.value(0).toString();
    EXPECT_EQ(paths, QStringList({dir.file("Programm.pdf")}));
}

// Kept attachments come back with any file name: a line break in a name does not split it, and
// what runs before kept (one path a line) is read as it was meant.
TEST_F(SessionEnd, KeptAttachmentsKeepAnyFileName)
{
    const QStringList names = {dir.file("Bericht\nQ3.pdf"), dir.file("[Entwurf].txt"), dir.file("a\"b,c.pdf")};
    for (const QString& n : names)
        qlytest::writeFileBytes(n, "x");
    app::TMainForm& f = window.Start();
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Quartal");
    window.DropAttachments(names);
    ASSERT_EQ(f.ContentPage().AttachmentPaths(), names);
    f.EndRun();
    window.form.reset();

    // The next start brings all three back, the one with the line break as the file it is.
    clicker->answers = {QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(g.ContentPage().AttachmentPaths(), names);
    window.form.reset();

    // What a run before the journal set aside in the database (one path a line) is still offered.
    {
        db::Connection conn;
        conn.Open(dir.file("qly.db"));
        conn.Execute("CREATE TABLE IF NOT EXISTS KeptAside (ID INTEGER PRIMARY KEY AUTOINCREMENT, Kind TEXT, User TEXT, "
                     "KeptBy TEXT, KeptAt TEXT, ClaimedBy TEXT DEFAULT '', Subject TEXT, Body TEXT, Html INTEGER, "
                     "Attachments TEXT, MailID INTEGER, Rows INTEGER)");
        conn.Execute("INSERT INTO KeptAside (Kind, User, KeptBy, KeptAt, Subject, Body, Html, Attachments, MailID) "
                     "VALUES ('Mail', ?, '', '2024-05-03 17:42:00', 'Alt', 'alter Text', 0, ?, 0)",
                     {recipients::TRecipientListStore::UserName(), names[1] + "\n" + names[2]});
    }
    clicker->seen.clear();
    clicker->answers = {QMessageBox::Yes};
    app::TMainForm& h = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(clicker->seen[0], "Die Mail \"Alt\" (mit 2 Anhängen) wurde beim Beenden von Quillory am 03.05.2024 um 17:42 nicht "
                                "gespeichert.\nMöchten Sie diese Mail jetzt wiederherstellen? Klicken Sie \"Nein\" um sie zu "
                                "verwerfen.");
    EXPECT_EQ(h.ContentPage().AttachmentPaths(), names.mid(1));
}

// The renderer of the HTML editor killed under a stored mail being edited: closing the window
// and answering "Ja" stores what was typed, not an empty body, and does not wait for the dead
// renderer; a signal afterwards keeps the typed body too.
TEST_F(SessionEnd, ARendererKilledLosesNothingTyped)
{
    app::TMainForm& f = window.Start();
    ASSERT_TRUE(f.RadioButtonHtmlMail->isChecked());
    window.TypeSubject("Rundbrief Juli");
    window.TypeHtmlBody("Sommerpause");
    window.Click(f.SpeedButtonSaveMailToDB);
    db::Connection& conn = f.Connection();
    ASSERT_EQ(conn.Select("SELECT ID FROM QlyMails").size(), 1);
    window.TypeHtmlBody(" bis August", true);
    const QString typed = f.ContentPage().MailToKeep().body;
    ASSERT_TRUE(typed.contains("Sommerpause bis August")) << typed.toStdString();

    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    const qint64 renderer = editor->RendererProcessId();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
    // Said in German in the editor, and the editor back with the body as typed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->RendererRestarts() == 1 && !editor->RendererGone(); }, 20000));
    ASSERT_TRUE(editor->RendererNoticeBar());
    EXPECT_TRUE(editor->RendererNoticeBar()->isVisible());
    EXPECT_EQ(static_cast<QLabel*>(editor->RendererNoticeBar())->text(), TORVHTMLEditor::RendererGoneNotice);
    if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
        f.grab().save(shots + "/renderer-gone-notice.png");
    EXPECT_NE(editor->RendererProcessId(), renderer);
    EXPECT_EQ(f.ContentPage().Html(), typed) << "the body as it was typed";
    // Typing goes on in the new renderer.
    window.TypeHtmlBody(" und weiter", true);
    const QString typedOn = f.ContentPage().MailToKeep().body;
    ASSERT_TRUE(typedOn.contains("Sommerpause bis August und weiter")) << typedOn.toStdString();

    // The close asks about the list (unchanged: no question), the mail: "Ja".
    clicker->answers = {QMessageBox::Yes};
    window.Activate();
    const int unanswered = editor->UnansweredScripts();
    EXPECT_TRUE(f.close());
    EXPECT_EQ(editor->UnansweredScripts(), unanswered) << "the close waited for the renderer that is gone";
    EXPECT_EQ(clicker->seen, QStringList{"Möchten Sie diese Mail speichern?"});
    EXPECT_EQ(conn.Select("SELECT Subject, Body FROM QlyMails"), (QList<QVariantList>{{"Rundbrief Juli", typedOn}}));
}

namespace {
// A key as the window system gives it to the window: to the widget with the focus, whichever it
// is, at once, also while the program waits in a loop of its own.
void PressKeyInWindow(QWindow* window, QChar ch)
{
    const Qt::Key key = ch == u' ' ? Qt::Key_Space : QTest::asciiToKey(char(ch.toLatin1()));
    qt_handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
    qt_handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
}
} // namespace

// The renderer of the HTML editor killed while the user types on, without a click into the
// editor: the keys typed while it starts again and those typed once it is back go into the mail
// where the caret was, in their order, and the document has the focus again.
TEST_F(SessionEnd, TypingGoesOnIntoTheMailAfterTheRendererWasKilled)
{
    app::TMainForm& f = window.Start();
    window.TypeSubject("Rundbrief");
    window.TypeHtmlBody("Erster Teil. Gruss");
    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    QWindow* w = f.windowHandle();
    // The caret before " Gruss", put there with the arrow keys.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(w, Qt::Key_Left);
    PressKeyInWindow(w, u'!');
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ContentPage().Html().contains("Erster Teil.! Gruss"); }, 20000))
        << f.ContentPage().Html().toStdString();
    editor->GetHTML(); // the document has told everything it had to tell

    // Killed; the user types on from that moment, a key every 20 ms of the event loop (also
    // while the editor waits for the new renderer).
    const QString during = " Zweiter Teil.";
    qsizetype next = 0;
    QTimer typing;
    typing.setInterval(20);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        if (next < during.size())
            PressKeyInWindow(w, during[next++]);
    });
    QObject::connect(editor, &TORVHTMLEditor::RendererEnded, &typing, qOverload<>(&QTimer::start));
    const qint64 renderer = editor->RendererProcessId();
    ASSERT_GT(renderer, 0);
    ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->RendererRestarts() == 1 && next == during.size(); }, 20000));
    EXPECT_TRUE(editor->RendererNoticeBar() && editor->RendererNoticeBar()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.ContentPage().Html().contains("Erster Teil.! Zweiter Teil. Gruss"); }, 20000))
        << f.ContentPage().Html().toStdString();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && editor->Browser->isAncestorOf(focus)) << (focus ? focus->metaObject()->className() : "no focus");

    // Killed again, and the user types only once the editor is back (still without a click).
    typing.stop();
    QObject::disconnect(editor, &TORVHTMLEditor::RendererEnded, &typing, nullptr);
    ASSERT_EQ(::kill(pid_t(editor->RendererProcessId()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->RendererRestarts() == 2 && !editor->RendererGone(); }, 20000));
    for (const QChar ch : QString(" Dritter Teil."))
        PressKeyInWindow(w, ch);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.ContentPage().Html().contains("Erster Teil.! Zweiter Teil. Dritter Teil. Gruss"); }, 20000))
        << f.ContentPage().Html().toStdString();
    EXPECT_EQ(f.ContentPage().MailToKeep().subject, "Rundbrief") << "no key went into the subject";
}

namespace {
// A key the user strikes: its key, the modifiers held, the text it types.
struct Stroke {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};
std::vector<Stroke> Typed(const QString& text)
{
    std::vector<Stroke> keys;
    for (const QChar ch : text)
        keys.push_back({ch == u'ß' ? Qt::Key_ssharp : Qt::Key(ch.toUpper().unicode()), Qt::NoModifier, QString(ch)});
    return keys;
}
void StrikeInWindow(QWindow* window, const Stroke& s)
{
    qt_handleKeyEvent(window, QEvent::KeyPress, s.key, s.modifiers, s.text);
    qt_handleKeyEvent(window, QEvent::KeyRelease, s.key, s.modifiers, s.text);
}

// Calls a function with each key press on its way to a widget, before the widget gets it.
class KeyWatch : public QObject {
public:
    std::function<void(QObject* to, QKeyEvent* key)> onPress;
    bool eventFilter(QObject* to, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress && onPress)
            onPress(to, static_cast<QKeyEvent*>(e));
        return false;
    }
};
} // namespace

// The renderer killed again and again while the user types on, each time at another moment: as a
// key is handed to the document, while the restarted document loads, while the keys held
// meanwhile are handed to it, and once it has taken some. Every key ends up in the mail, in the
// order typed, as if no renderer had gone: characters, umlauts, Backspace, Enter, arrows, a
// selection replaced by typing and a paste.
TEST_F(SessionEnd, NoKeyIsLostWhenTheRendererIsKilledAgainAndAgainDuringTyping)
{
    app::TMainForm& f = window.Start();
    window.TypeSubject("Rundbrief");
    window.TypeHtmlBody("Erster Teil.");
    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    QWindow* w = f.windowHandle();
    QApplication::clipboard()->setText("Kopie");

    std::vector<Stroke> keys = Typed(" Zwei");
    keys.insert(keys.end(), 2, {Qt::Key_Backspace, Qt::NoModifier, QString()});
    for (const auto& more : {Typed("ölf Grüße"), std::vector<Stroke>{{Qt::Key_Return, Qt::NoModifier, "\r"}},
                             Typed("Dritte Zeile"), std::vector<Stroke>(5, {Qt::Key_Left, Qt::NoModifier, QString()}),
                             Typed("X"), std::vector<Stroke>(3, {Qt::Key_Left, Qt::ShiftModifier, QString()}), Typed("Y"),
                             std::vector<Stroke>{{Qt::Key_V, Qt::ControlModifier, "\x16"}},
                             std::vector<Stroke>{{Qt::Key_End, Qt::NoModifier, QString()}}, Typed(" Ende ßäÖ")})
        keys.insert(keys.end(), more.begin(), more.end());

    // Types the keys from the event loop, one every 20 ms, also while the editor waits for a
    // renderer; `tick` runs before each (told whether all are typed) and says whether to go on.
    auto typeAll = [&](const std::function<bool(bool typed)>& tick) {
        size_t next = 0;
        QTimer typing;
        typing.setInterval(20);
        QObject::connect(&typing, &QTimer::timeout, [&] {
            const bool more = tick(next == keys.size());
            if (next < keys.size())
                StrikeInWindow(w, keys[next++]);
            else if (!more)
                typing.stop();
        });
        typing.start();
        return QTest::qWaitFor([&] { return !typing.isActive(); }, 60000);
    };
    const QString start = f.ContentPage().Html();

    // What the keys make of the mail when nothing goes wrong.
    ASSERT_TRUE(typeAll([](bool) { return false; }));
    QString expected;
    ASSERT_TRUE(QTest::qWaitFor([&] { expected = editor->GetHTML().value(0); return expected.contains("Ende ßäÖ"); }, 20000))
        << expected.toStdString();
    ASSERT_TRUE(expected.contains("Kopie")) << expected.toStdString();
    ASSERT_TRUE(expected.contains("Grüße")) << expected.toStdString();

    // The same mail again, the caret at its end.
    editor->SetHTML(start, false);
    window.TypeHtmlBody("", true);
    ASSERT_EQ(editor->GetHTML().value(0), start);

    QSet<qint64> killed;
    auto killRenderer = [&] {
        const qint64 pid = editor->RendererProcessId();
        if (pid <= 0 || killed.contains(pid))
            return false;
        killed.insert(pid);
        EXPECT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        return true;
    };
    // 1: as the fifth key is handed to the document; 2: as the second key held during the
    // restart is handed to the new document.
    int pressesSinceRestart = 0, restartsSeen = 0;
    KeyWatch watch;
    watch.onPress = [&](QObject* to, QKeyEvent* key) {
        if (!to->isWidgetType() || !editor->Browser || !editor->Browser->isAncestorOf(static_cast<QWidget*>(to)))
            return;
        if (editor->RendererRestarts() != restartsSeen) {
            restartsSeen = editor->RendererRestarts();
            pressesSinceRestart = 0;
        }
        if (restartsSeen == 0 && ++pressesSinceRestart == 5)
            killRenderer();
        else if (restartsSeen == 1 && !key->spontaneous() && ++pressesSinceRestart == 2)
            killRenderer();
    };
    qApp->installEventFilter(&watch);
    // The last restart seen with the notice shown (sampled from the event loop, which runs in the
    // restarts' waits too).
    int noticeAtRestart = 0;
    QTimer noticeWatch;
    QObject::connect(&noticeWatch, &QTimer::timeout, [&] {
        if (editor->RendererNoticeBar() && editor->RendererNoticeBar()->isVisible())
            noticeAtRestart = std::max(noticeAtRestart, editor->RendererRestarts());
    });
    noticeWatch.start(5);
    // 3: once the next restart has a renderer (while it loads or puts the caret back); 4: once the
    // document after it has reported a change (or is back when all keys are typed).
    int reportsAtThird = -1;
    ASSERT_TRUE(typeAll([&](bool typed) {
        if (killed.size() == 2 && editor->RendererRestarts() == 2)
            killRenderer();
        else if (killed.size() == 3 && editor->RendererRestarts() == 3 && reportsAtThird < 0)
            reportsAtThird = editor->HtmlReports();
        else if (killed.size() == 3 && reportsAtThird >= 0 && !editor->RendererGone() &&
                 (editor->HtmlReports() > reportsAtThird || typed))
            killRenderer();
        return killed.size() < 4;
    }));
    qApp->removeEventFilter(&watch);
    ASSERT_EQ(killed.size(), 4);

    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->RendererRestarts() == 4 && !editor->RendererGone() &&
                                             editor->GetHTML().value(0) == expected; }, 120000))
        << editor->GetHTML().value(0).toStdString() << "\nexpected\n" << expected.toStdString() << "\nrestarts "
        << editor->RendererRestarts() << ", renderer gone " << editor->RendererGone() << ", renderer "
        << editor->RendererProcessId() << (killed.contains(editor->RendererProcessId()) ? " (killed)" : "") << ", reports "
        << editor->HtmlReports() << " (" << reportsAtThird << " at the third restart)";
    noticeWatch.stop();
    EXPECT_EQ(noticeAtRestart, 4) << "the notice was not shown with the last restart";
    window.Click(f.SpeedButtonSaveMailToDB);
    const QList<QVariantList> stored = f.Connection().Select("SELECT Subject, Body FROM QlyMails");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].value(0).toString(), "Rundbrief");
    EXPECT_EQ(stored[0].value(1).toString(), expected);
}

namespace {
constexpr const char* kDialogInner = "QLY_RENDERER_DIALOG_INNER";

// Kills the renderer while a dialog of the window holds the focus, waits until the document is
// back, then answers the dialog with the real keyboard, once: the answer typed and Return, sent
// when the X server has given the dialog its keyboard focus (and the program knows it), so that no
// key can go to the window under it. From the answer on, every key press that reaches a window of
// the program is logged with the window it reached.
class DialogKill : public QObject {
public:
    DialogKill(TORVHTMLEditor* editor, QString answer) : m_editor(editor), m_answer(std::move(answer))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }
    ~DialogKill() override { qApp->removeEventFilter(this); }
    QString seen; // the dialog's text
    bool answered = false;
    bool closed = false; // answered, and the dialog gone
    QString toDialog, toMain, elsewhere; // the keys pressed since the answer, by the window they reached
    bool answerSent = true;

protected:
    bool eventFilter(QObject* to, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress || !to->isWindowType() || !e->spontaneous())
            return false;
        const auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control || key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta)
            return false;
        QString name = key->text();
        if (key->key() == Qt::Key_Return)
            name = "\r";
        else if (name.isEmpty() || !name.at(0).isPrint())
            name = "<" + QKeySequence(key->key()).toString() + ">";
        if (to == m_dialogWindow)
            toDialog += name;
        else if (to == m_editor->window()->windowHandle())
            toMain += name;
        else
            elsewhere += name;
        return false;
    }

private:
    void Poll()
    {
        if (m_inPoll) // xdotool runs while this process handles its events
            return;
        m_inPoll = true;
        const auto out = qScopeGuard([this] { m_inPoll = false; });
        QWidget* modal = QApplication::activeModalWidget();
        const bool modalFocused = modal && modal->isVisible() && modal->isActiveWindow() && QApplication::focusWidget() &&
                                  QApplication::focusWidget()->window() == modal;
        if (!m_killed) {
            if (!modalFocused)
                return;
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                seen = box->text();
            else if (auto* input = qobject_cast<QInputDialog*>(modal))
                seen = input->labelText();
            m_killed = true;
            EXPECT_EQ(::kill(pid_t(m_editor->RendererProcessId()), SIGKILL), 0);
            return;
        }
        if (answered) {
            if (!modal) {
                closed = true;
                m_timer.stop();
            }
            return;
        }
        // The document back, and the dialog holding the keyboard focus as the X server tells it.
        if (!modalFocused || m_editor->RendererRestarts() != 1 || m_editor->RendererGone() ||
            desktoptest::focusedWindow() != qulonglong(modal->winId()))
            return;
        m_dialogWindow = modal->windowHandle();
        qApp->installEventFilter(this);
        answered = true;
        if (!m_answer.isEmpty())
            answerSent = desktoptest::xdo({"type", "--delay", "20", m_answer});
        answerSent = desktoptest::xdo({"key", "Return"}) && answerSent;
    }
    TORVHTMLEditor* m_editor;
    QString m_answer;
    QTimer m_timer;
    QPointer<QWindow> m_dialogWindow;
    bool m_killed = false;
    bool m_inPoll = false;
};

bool XClick(QWidget* w, QPoint at)
{
    const QPoint p = w->mapToGlobal(at);
    return desktoptest::xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

// Typed with the real keyboard: "abc" into the document, then the dialog opened (the box that
// refuses a short subject, or the link dialog over the selected text), the renderer killed while
// it is open, the dialog closed once the document is back, and "def" typed. The document's HTML.
QString TypeAcrossADialog(sessiontest::Window& window, bool link)
{
    app::TMainForm& f = window.Start();
    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    EXPECT_TRUE(XClick(f.SpeedButtonContent, f.SpeedButtonContent->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->Browser && editor->Browser->focusProxy() && editor->Browser->isVisible(); }, 30000));
    EXPECT_TRUE(XClick(editor->Browser->focusProxy(), QPoint(40, 20)));
    EXPECT_TRUE(desktoptest::xdo({"type", "--delay", "30", "abc"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor->GetHTML().value(0).contains("abc"); }, 20000));
    QAbstractButton* opens = f.SpeedButtonSaveMailToDB;
    QString answer;
    if (link) {
        EXPECT_TRUE(desktoptest::xdo({"key", "shift+Home"}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->RunScript("window.getSelection().toString()").toString() == "abc"; }, 10000));
        opens = editor->findChild<QToolButton*>(QStringLiteral("ToolButtonCreateLink"));
        answer = "http://x.de"; // over the "http://" the dialog offers, selected
    }
    DialogKill kill(editor, answer);
    EXPECT_TRUE(XClick(opens, opens->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return kill.answered; }, 60000))
        << "the dialog never held the keyboard focus with the document back (dialog text: " << kill.seen.toStdString()
        << ", renderer restarts " << editor->RendererRestarts() << ")";
    EXPECT_TRUE(QTest::qWaitFor([&] { return kill.closed; }, 30000))
        << "the dialog still stands after its answer; the keys it got: " << kill.toDialog.toStdString();
    EXPECT_TRUE(kill.answerSent);
    EXPECT_TRUE(kill.seen.contains(link ? "URL:" : "Betreff")) << kill.seen.toStdString();
    // The answer went to the dialog whole, and nothing else went anywhere.
    EXPECT_EQ(kill.toDialog, answer + "\r");
    EXPECT_EQ(kill.toMain, "");
    EXPECT_EQ(kill.elsewhere, "");
    if (link) {
        EXPECT_TRUE(desktoptest::xdo({"key", "End"}));
    }
    EXPECT_TRUE(desktoptest::xdo({"type", "--delay", "30", "def"}));
    QString html;
    EXPECT_TRUE(QTest::qWaitFor([&] { html = editor->GetHTML().value(0); return html.contains("def"); }, 20000))
        << html.toStdString();
    // The window got the keys typed after the dialog, and no other (a key of the dialog's answer
    // that came late would be among them, in the document).
    EXPECT_EQ(kill.toMain, QString(link ? "<End>" : "") + "def");
    EXPECT_EQ(kill.toDialog, answer + "\r");
    EXPECT_EQ(editor->RendererRestarts(), 1);
    return html;
}
} // namespace

// Inner (real keyboard and mouse): the renderer killed while a message box of the window is open
// (the subject is too short to store the mail): once it is closed, the document has the focus and
// its caret again, and the keys typed next go into the mail.
TEST_F(SessionEnd, InnerTypingGoesOnAfterAMessageBoxDuringWhichTheRendererWasKilled)
{
    if (!qEnvironmentVariableIsSet(kDialogInner))
        GTEST_SKIP() << "the inner run";
    clicker.reset(); // the box stays open until the document is back
    const QString html = TypeAcrossADialog(window, false);
    EXPECT_TRUE(html.contains("<body>abcdef</body>")) << html.toStdString();
}

// Inner: the same with the link dialog open over the selected text: the link is set on the text
// that was selected, and typing goes on after it.
TEST_F(SessionEnd, InnerTheLinkDialogsLinkAppliesToTheDocumentRestoredWhileItWasOpen)
{
    if (!qEnvironmentVariableIsSet(kDialogInner))
        GTEST_SKIP() << "the inner run";
    clicker.reset();
    const QString html = TypeAcrossADialog(window, true);
    EXPECT_TRUE(html.contains("<body><a href=\"http://x.de\">abc</a>def</body>")) << html.toStdString();
}

// Inner: typed with the real keyboard, the renderer killed once the document has taken ten keys
// and again as soon as the restarted one exists (while the restart still waits for it, with keys
// arriving meanwhile): the mail holds every key in the order typed.
TEST_F(SessionEnd, InnerTwoKillsDuringTypingKeepTheKeysInOrder)
{
    if (!qEnvironmentVariableIsSet(kDialogInner))
        GTEST_SKIP() << "the inner run";
    app::TMainForm& f = window.Start();
    TORVHTMLEditor* editor = f.ORVHTMLEditor1;
    ASSERT_TRUE(XClick(f.SpeedButtonContent, f.SpeedButtonContent->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->Browser && editor->Browser->focusProxy() && editor->Browser->isVisible(); }, 30000));
    ASSERT_TRUE(XClick(editor->Browser->focusProxy(), QPoint(40, 20)));
    int kills = 0;
    QTimer plan;
    plan.setInterval(2);
    QObject::connect(&plan, &QTimer::timeout, [&] {
        if ((kills == 0 && editor->KeysTaken() >= 10) ||
            (kills == 1 && editor->RendererRestarts() == 1 && !editor->RendererGone() && editor->RendererProcessId() > 0)) {
            EXPECT_EQ(::kill(pid_t(editor->RendererProcessId()), SIGKILL), 0);
            ++kills;
        }
    });
    plan.start();
    // Typed in pieces, on until both kills are done: on a busy machine the restart the second
    // kill waits for can outlast any fixed text, and keys must keep arriving while it runs.
    const QString letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString text;
    for (int piece = 0; piece < 60 && (text.size() < letters.size() || kills < 2); ++piece) {
        const QString next = letters.mid(piece * 8 % letters.size(), 8);
        ASSERT_TRUE(desktoptest::xdo({"type", "--delay", "40", next}, 60000));
        text += next;
    }
    plan.stop();
    EXPECT_EQ(kills, 2) << "the restarted renderer did not come while " << text.size() << " keys were typed";
    QString html;
    EXPECT_TRUE(QTest::qWaitFor([&] { html = editor->GetHTML().value(0); return html.contains("<body>" + text + "</body>"); }, 30000))
        << html.toStdString();
}

// The renderer killed around dialogs and twice during typing, with the real keyboard and mouse.
TEST(SessionEndDesktop, TypingGoesOnAfterADialogDuringWhichTheRendererWasKilled)
{
    if (qEnvironmentVariableIsSet(kDialogInner))
        GTEST_SKIP() << "the inner run";
    if (const QStringList missing = desktoptest::missingTools(); !missing.isEmpty())
        GTEST_SKIP() << missing.join(' ').toStdString() << " not installed";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(
        desktoptest::desktopEnvironment(kDialogInner),
        QStringLiteral("SessionEnd.InnerTypingGoesOnAfterAMessageBox*:SessionEnd.InnerTheLinkDialogsLink*:"
                       "SessionEnd.InnerTwoKillsDuringTyping*"),
        // Three inner tests typing with the real keyboard: on a loaded machine over 200 s.
        480000, QStringLiteral("1280x1024x24"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 3 tests");
}

// The same with a new mail, ended by a signal after the renderer went: the journal holds the
// typed body, and nothing waits for the dead renderer.
TEST_F(SessionEnd, ASignalAfterTheRendererWentKeepsTheTypedBody)
{
    app::TMainForm& f = window.Start();
    window.TypeSubject("Neu");
    window.TypeHtmlBody("Liebe Leser");
    const QString typed = f.ContentPage().MailToKeep().body;
    ASSERT_EQ(::kill(pid_t(f.ORVHTMLEditor1->RendererProcessId()), SIGKILL), 0);
    std::atomic<int> ended{0};
    auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
    std::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended != 0; }, 20000));
    core::TJournalState journal;
    ASSERT_TRUE(core::ReadJournalFiles(f.RunJournal()->Journal()->Base(), journal));
    EXPECT_EQ(journal.value(core::TJournalSlot::Mail).value("subject"), "Neu");
    EXPECT_EQ(journal.value(core::TJournalSlot::Mail).value("body").toString(), typed);
}

// The unsaved list of a run that ended without setting it aside (killed, its display gone) is
// offered back at the next start instead of being dropped; an empty one is removed silently.
TEST_F(SessionEnd, TheUnsavedListOfARunThatWasKilledIsOfferedBack)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    window.LoadList(*clicker, dir.file("kunden.csv"));
    db::Connection& conn = f.Connection();
    const QString temp = f.ListStore().TEMP;
    const QStringList rows = Rows(conn, temp);
    // Two runs that are gone: their marks are held by nobody; one left rows, one nothing.
    conn.Execute(QStringLiteral("CREATE TABLE temp4242 AS SELECT * FROM ") + db::QuoteName(temp));
    conn.Execute(QStringLiteral("CREATE TABLE temp4343 AS SELECT * FROM ") + db::QuoteName(temp) + " WHERE 0");
    qlytest::writeFileBytes(dir.file("qly.db.runs/run-4242"), f.ListStore().LockText().toUtf8());
    qlytest::writeFileBytes(dir.file("qly.db.runs/run-4343"), "");
    clicker->answers = {QMessageBox::No};
    window.Activate();
    f.close();
    window.form.reset();

    clicker->seen.clear();
    clicker->answers = {QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_EQ(clicker->seen[0], "Die ungespeicherte Empfängerliste mit 3 Empfängern wurde beim Beenden von Quillory nicht "
                                "gespeichert.\nMöchten Sie diese Liste jetzt wiederherstellen? Klicken Sie \"Nein\" um sie zu "
                                "verwerfen.");
    EXPECT_EQ(Rows(g.Connection(), g.ListStore().TEMP), rows);
    EXPECT_TRUE(g.SpeedButtonSaveFavorite->isEnabled());
    const QStringList tables = Tables(g.Connection());
    EXPECT_FALSE(tables.contains("temp4242"));
    EXPECT_FALSE(tables.contains("temp4343")) << "this account's run, nothing in it";
    EXPECT_EQ(tables.filter("Kept_"), QStringList());
}

// A named pipe chosen and a folder dropped as attachments are refused with the reason, once per
// choice or drop; the list keeps only files.
TEST_F(SessionEnd, APipeOrFolderAsAttachmentIsRefusedWithTheReason)
{
    MakeFiles();
    const QString fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(dir.file("Ordner"));
    app::TMainForm& f = window.Start();
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Anhänge");
    clicker->files.push_back(fifo);
    window.Click(f.SpeedButtonAttachment);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 1 && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_EQ(clicker->seen[0], core::UserFileProblem(fifo));
    EXPECT_TRUE(clicker->seen[0].contains("benannte Pipe")) << clicker->seen[0].toStdString();

    window.DropAttachments({dir.file("Ordner"), dir.file("Programm.pdf")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 10000));
    EXPECT_EQ(clicker->seen[1], core::UserFileProblem(dir.file("Ordner")));
    if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
        clicker->shots.value(0).save(shots + "/attachment-refused.png");
    EXPECT_EQ(f.ContentPage().AttachmentPaths(), QStringList{dir.file("Programm.pdf")});
}

// A signal while a question of the window is open: the question's caller would go on with an
// answer nobody gave, so the work is set aside and the program ends at once.
TEST_F(SessionEnd, ASignalDuringAnOpenQuestionSetsTheWorkAsideAndEndsAtOnce)
{
    MakeFiles();
    app::TMainForm& f = window.Start();
    window.LoadList(*clicker, dir.file("kunden.csv"));
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Offene Frage");
    std::atomic<int> ended{0};
    auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
    // The close asks about the list; the signal comes while that question is open. Once it is
    // handled the program would have ended; the test closes the question itself.
    desktoptest::whenModal<QMessageBox>(QStringLiteral("the question about the list"), [&](QMessageBox* box) {
        const QPointer<QMessageBox> question(box);
        std::raise(SIGTERM);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended != 0; }, 20000)) << "the signal was not handled while the question was open";
        if (question && question->isVisible())
            question->reject();
    });
    clicker.reset(); // nobody answers
    window.Activate();
    f.close();
    EXPECT_EQ(ended, SIGTERM);
    EXPECT_TRUE(f.Ended());
    core::TJournalState journal;
    ASSERT_TRUE(core::ReadJournalFiles(f.RunJournal()->Journal()->Base(), journal));
    EXPECT_EQ(journal.value(core::TJournalSlot::Mail).value("subject"), "Offene Frage");
    EXPECT_EQ(journal.value(core::TJournalSlot::List).value("unsaved"), true);
    EXPECT_EQ(Rows(f.Connection(), f.ListStore().TEMP).size(), 4) << "the list's rows stay where they are";
    signals_.reset();
}

// The journal's own disk fills beyond the room it reserved (a mail far larger than before): the
// user is told once, in German, and the journal keeps what it held before.
TEST_F(SessionEnd, AJournalThatCannotBeWrittenIsSaidOnce)
{
    qlytest::SmallDisk disk(dir.file("state"), 4 << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << disk.Why().toStdString();
    }
    qputenv("XDG_STATE_HOME", dir.file("state").toUtf8());
    app::TMainForm& f = window.Start();
    f.RadioButtonPlainTextMail->setChecked(true);
    window.TypeSubject("Kurz");
    ASSERT_TRUE(f.RunJournal()->MakeCurrent(10000));
    {
        QFile filler(dir.file("state/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 16, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    clicker->answers = {QMessageBox::Ok};
    f.MemoMailBody->setPlainText(QStringLiteral("Zeile mit Text\n").repeated(200000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clicker->seen.isEmpty(); }, 20000)) << "nothing said";
    EXPECT_EQ(clicker->seen, QStringList{app::JournalProblemText("Der Datenträger ist voll.")});
    QTest::qWait(1500);  // a check that it is not said again
    EXPECT_EQ(clicker->seen.size(), 1) << "said once";
    core::TJournalState journal;
    ASSERT_TRUE(core::ReadJournalFiles(f.RunJournal()->Journal()->Base(), journal));
    EXPECT_EQ(journal.value(core::TJournalSlot::Mail).value("subject"), "Kurz") << "what it held stays";

    // Ended now: the mail the journal could not take goes into the database, and the next start
    // offers that newer one, once (not the older one the journal holds).
    const QString typed = f.ContentPage().MailToKeep().body;
    std::atomic<int> ended{0};
    auto signals_ = app::InstallEndSignals(f, [&](int sig) { ended = sig; });
    std::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended != 0; }, 20000));
    signals_.reset();
    EXPECT_EQ(f.Connection().Scalar("SELECT count(*) FROM KeptAside WHERE Kind = 'Mail'").toInt(), 1);
    window.form.reset();
    ASSERT_TRUE(QFile::remove(dir.file("state/filler")));
    // (The small disk cannot hold the restored mail in the new run's journal either: said again.)
    clicker->seen.clear();
    clicker->answers = {QMessageBox::Yes, QMessageBox::Ok};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clicker->seen.isEmpty() && !QApplication::activeModalWidget(); }, 20000));
    QTest::qWait(1500);
    const QStringList offers = clicker->seen.filter("Die Mail");
    ASSERT_EQ(offers.size(), 1) << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(offers[0].startsWith("Die Mail \"Kurz\"")) << offers[0].toStdString();
    EXPECT_EQ(g.MemoMailBody->toPlainText(), typed);
    window.form.reset();
    clicker->seen.clear();
    window.Start();
    QTest::qWait(1500);  // a check that no offer comes
    EXPECT_TRUE(clicker->seen.filter("Die Mail").isEmpty()) << "offered once: " << clicker->seen.join('|').toStdString();
    window.form.reset();
}

// A start with a settings folder that cannot be written or read: one German message naming the
// folder and the cause, then a window that works for this run (the database with its tables, a
// mail stored and loaded again); the settings file is never touched.
TEST_F(SessionEnd, SettingsFolderThatCannotBeWrittenOrRead)
{
    qlytest::PermissionChecksApply modesApply; // root too meets the mode bits
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    struct Case {
        const char* what;
        std::function<void(const QString& base)> prepare;
        QString cause;
    };
    const Case cases[] = {
        {"unwritable", [](const QString& base) { qlytest::writeFileBytes(base, "x"); }, "ist eine Datei, kein Ordner"},
        {"unreadable",
         [](const QString& base) {
             QDir().mkpath(base + "/ORV Software");
             qlytest::writeFileBytes(base + "/ORV Software/Quillory2.conf", "[allUser]\n\"curUser\"=\"0\"\n");
             QFile::setPermissions(base + "/ORV Software", QFile::WriteOwner);
         },
         "kann nicht gelesen werden (keine Berechtigung)"},
        // Never waited for: a plain open of a pipe waits for a writer.
        {"pipe",
         [](const QString& base) {
             QDir().mkpath(base + "/ORV Software");
             ASSERT_EQ(::mkfifo(QFile::encodeName(base + "/ORV Software/Quillory2.conf").constData(), 0600), 0);
         },
         "an ihrer Stelle steht eine benannte Pipe (FIFO)"},
        {"folder", [](const QString& base) { QDir().mkpath(base + "/ORV Software/Quillory2.conf"); },
         "an ihrer Stelle steht ein Ordner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = config + "-" + c.what;
        qputenv("XDG_CONFIG_HOME", base.toUtf8());
        c.prepare(base);
        qlytest::TempDir db;
        Window w(db.path());
        clicker->seen.clear();
        clicker->shots.clear();
        clicker->answers = {QMessageBox::Ok};
        app::TMainForm& f = w.Start();
        ASSERT_EQ(clicker->seen.size(), 1);
        EXPECT_TRUE(clicker->seen[0].contains("\"" + base)) << clicker->seen[0].toStdString();
        EXPECT_TRUE(clicker->seen[0].contains(c.cause)) << clicker->seen[0].toStdString();
        EXPECT_TRUE(clicker->seen[0].endsWith("Änderungen an den Einstellungen (Absenderprofile, Fensterposition, zuletzt "
                                              "gewählte Liste und Mail) werden aber nicht gespeichert. Empfängerlisten und Mails "
                                              "speichert Quillory wie gewohnt in seiner Datenbank."));
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            clicker->shots.value(0).save(shots + "/settings-" + c.what + ".png");
        db::Connection& conn = f.Connection();
        for (const char* table : {"RecipientsLists", "QlyMails", "Attachments", "Settings"})
            EXPECT_TRUE(conn.TableExists(table)) << table;
        EXPECT_TRUE(conn.TableExists(f.ListStore().TEMP));
        EXPECT_EQ(f.OpenListTable(), f.ListStore().TEMP);
        EXPECT_EQ(f.ComboBoxUserSelect->count(), 0);
        EXPECT_TRUE(f.RadioButtonHtmlMail->isChecked() || f.RadioButtonPlainTextMail->isChecked());

        // A mail stored and loaded again in this run.
        f.RadioButtonPlainTextMail->setChecked(true);
        w.TypeSubject("Rundbrief");
        QTest::mouseClick(f.MemoMailBody->viewport(), Qt::LeftButton);
        QTest::keyClicks(f.MemoMailBody, "Hallo");
        w.Click(f.SpeedButtonSaveMailToDB);
        EXPECT_EQ(conn.Select("SELECT Subject, Body FROM QlyMails"), (QList<QVariantList>{{"Rundbrief", "Hallo"}}));
        w.Click(f.SpeedButtonNewMailForSubject);
        EXPECT_EQ(f.MemoMailBody->toPlainText(), "");
        // Chosen from the subject box's list.
        w.Activate();
        f.ComboBoxSubject->showPopup();
        QAbstractItemView* view = f.ComboBoxSubject->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 30000));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
        QApplication::processEvents();
        EXPECT_EQ(f.MemoMailBody->toPlainText(), "Hallo");
        if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
            f.grab().save(shots + "/settings-" + c.what + "-window.png");
        // The close asks about the changed mail format (a profile setting) and raises nothing.
        clicker->answers = {QMessageBox::No};
        w.Activate();
        EXPECT_TRUE(f.close());
        EXPECT_EQ(clicker->seen.mid(1), QStringList{"Aktuellen Benutzer speichern?"});
        EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join('\n').toStdString();
        w.form.reset();
        QFile::setPermissions(base + "/ORV Software", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
}

} // namespace

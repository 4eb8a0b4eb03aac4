// The desktop's session management as the program meets it at a logout: a session manager (a
// small one built on the X.Org SM library, qly_test_sm) asks the program through Qt's xcb
// session management to save (the commit-data request), grants it leave to ask, and ends it with
// Die, or cancels the logout when the program does. SessionManagerDesktop.XcbUnderXvfb starts this
// test program again for each SessionManagerInner case, under xvfb-run on the xcb platform with
// SESSION_MANAGER set, so that Qt connects to the session manager when the application starts.
#include "DesktopSession.h"
#include "SessionWindow.h"
#include "app/KeptAside.h"
#include "app/MailingPage.h"
#include "app/ProgramStart.h"
#include "app/RunJournal.h"
#include "controls/ZedSpin.h"
#include "core/WorkJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sessiontest;

namespace {

constexpr const char* kInner = "QLY_SESSION_INNER";

// The session manager's side, seen from inside: commands through its FIFO, events from its file.
class SessionManager {
public:
    void Send(const QByteArray& command)
    {
        const int fd = ::open(qgetenv("QLY_SM_COMMANDS").constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const QByteArray line = command + '\n';
        ASSERT_EQ(::write(fd, line.constData(), size_t(line.size())), line.size());
        ::close(fd);
    }
    // The events written since the last call.
    QStringList Events()
    {
        QFile f(qEnvironmentVariable("QLY_SM_EVENTS"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray all = f.readAll();
        const QString fresh = QString::fromUtf8(all.mid(m_read));
        const qsizetype end = fresh.lastIndexOf('\n') + 1;
        m_read += fresh.left(end).toUtf8().size();
        return fresh.left(end).split('\n', Qt::SkipEmptyParts);
    }
    // Runs the event loop until the event came; every event seen meanwhile is kept in seen.
    bool WaitFor(const QString& event, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            seen << Events();
            if (seen.contains(event))
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    QStringList seen;

private:
    qint64 m_read = 0;
};

class SessionManagerInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kInner))
            GTEST_SKIP() << "runs inside SessionManagerDesktop.XcbUnderXvfb";
        ASSERT_TRUE(sm.WaitFor("registered", 10000)) << "Qt did not connect to the session manager";
        sm.seen.clear();
        // The runs of one desktop test share their state folder (the run journals).
        qputenv("XDG_STATE_HOME", (qEnvironmentVariable("QLY_SESSION_DIR") + "/state").toUtf8());
        QDir().mkpath(folder);
        QDir().mkpath(folder + "/../ask");
        qlytest::writeFileBytes(folder + "/../kunden.csv", "Status;Email;Last Name;First Name;\r\n"
                                                       "0;anna@x.de;Adler;Anna;\r\n0;bert@x.de;Berg;Bert;\r\n");
    }
    // A window with an unsaved list of two rows and an unsaved plain mail.
    app::TMainForm& StartWithWork()
    {
        app::TMainForm& f = window.Start();
        f.RadioButtonPlainTextMail->setChecked(true);
        window.LoadList(*clicker, QDir::cleanPath(folder + "/../kunden.csv"));
        window.TypeSubject("Rundbrief");
        QTest::mouseClick(f.MemoMailBody->viewport(), Qt::LeftButton);
        QTest::keyClicks(f.MemoMailBody, "Hallo zusammen");
        return f;
    }
    void Shot(const QString& name)
    {
        if (const QString dirName = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !dirName.isEmpty() && !clicker->shots.isEmpty())
            clicker->shots.last().save(dirName + "/" + name + ".png");
    }

    // The program's folder, shared by the runs of one desktop test (the next start finds the
    // database of the one before).
    QString folder = qEnvironmentVariable("QLY_SESSION_DIR") + "/kept";
    std::unique_ptr<Clicker> clicker = std::make_unique<Clicker>();
    Window window{folder};
    SessionManager sm;
    bool endedAtOnce = false;
};

// A logout that asks: Cancel keeps the program open with everything as it was; at the next
// logout the answers are carried out and the session manager's end closes the program.
TEST_F(SessionManagerInner, ALogoutAsksCancelKeepsTheProgramAndAnAnsweredOneEndsIt)
{
    window.folder = QDir::cleanPath(folder + "/../ask");
    app::TMainForm& f = StartWithWork();
    const auto sessionEnd = app::InstallSessionEnd(f);
    const QString temp = f.ListStore().TEMP;
    const QString listQuestion = "Änderungen an der Empfängerliste \"unbenannt\" speichern?";

    clicker->seen.clear();
    clicker->answers = {QMessageBox::Cancel};
    sm.Send("shutdown any");
    ASSERT_TRUE(sm.WaitFor("shutdown-cancelled")) << sm.seen.join(" / ").toStdString();
    Shot("logout-question");
    EXPECT_EQ(sm.seen, QStringList({"interact-request", "interact-done cancel=1", "save-done success=0", "shutdown-cancelled"}));
    EXPECT_EQ(clicker->seen, QStringList{listQuestion});
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.Closing());
    EXPECT_EQ(f.ListStore().RowCount(), 2);
    EXPECT_EQ(f.OpenListTable(), temp);
    EXPECT_TRUE(f.SpeedButtonSaveFavorite->isEnabled());
    EXPECT_EQ(f.ComboBoxSubject->currentText(), "Rundbrief");
    EXPECT_TRUE(f.SpeedButtonSaveMailToDB->isEnabled());
    EXPECT_FALSE(f.Connection().TableExists(app::TKeptAside::TableName()));

    // The user goes on working, then logs out again: the list is not wanted, nor the changed mail
    // format (a profile setting), the mail is stored.
    QTest::keyClicks(f.MemoMailBody, "!");
    clicker->seen.clear();
    clicker->answers = {QMessageBox::No, QMessageBox::No, QMessageBox::Yes};
    sm.seen.clear();
    sm.Send("shutdown any");
    ASSERT_TRUE(sm.WaitFor("die")) << sm.seen.join(" / ").toStdString();
    EXPECT_EQ(sm.seen, QStringList({"interact-request", "interact-done cancel=0", "save-done success=1", "die"}));
    EXPECT_EQ(clicker->seen, QStringList({listQuestion, "Aktuellen Benutzer speichern?", "Möchten Sie diese Mail speichern?"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 10000)) << "the session manager's end closes the window";
    EXPECT_TRUE(f.Closing());
    EXPECT_FALSE(f.Ended()) << "closed as the answers said, not ended";
    db::Connection& c = f.Connection();
    EXPECT_EQ(c.Select("SELECT Subject, Body FROM QlyMails"), (QList<QVariantList>{{"Rundbrief", "Hallo zusammen!"}}));
    EXPECT_FALSE(c.TableExists(temp)) << "the list the user did not want is gone, as at an ordinary close";
    EXPECT_TRUE(!c.TableExists(app::TKeptAside::TableName()) || c.Select("SELECT * FROM KeptAside").isEmpty())
        << "nothing set aside that the user answered for";
    EXPECT_EQ(clicker->seen.size(), 3) << "no question at the end itself";
}

// A save that is not a logout (a checkpoint) asks nothing, leaves the work as it is, makes the
// journal current and answers success; the program stays.
TEST_F(SessionManagerInner, ASaveWithoutLogoutAsksNothing)
{
    window.folder = QDir::cleanPath(folder + "/../checkpoint");
    QDir().mkpath(window.folder);
    app::TMainForm& f = StartWithWork();
    const auto sessionEnd = app::InstallSessionEnd(f);
    clicker->seen.clear();
    sm.Send("checkpoint");
    ASSERT_TRUE(sm.WaitFor("save-done success=1")) << sm.seen.join(" / ").toStdString();
    QTest::qWait(500);  // a check that the checkpoint neither ends the program nor asks anything
    EXPECT_FALSE(sm.seen.contains("die"));
    EXPECT_TRUE(clicker->seen.isEmpty()) << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.Closing());
    EXPECT_TRUE(f.SpeedButtonSaveFavorite->isEnabled()) << "the list still counts as changed";
    EXPECT_TRUE(f.SpeedButtonSaveMailToDB->isEnabled());
    EXPECT_EQ(f.ListStore().RowCount(), 2);
    core::TJournalState journal;
    ASSERT_TRUE(core::ReadJournalFiles(f.RunJournal()->Journal()->Base(), journal));
    EXPECT_EQ(journal.value(core::TJournalSlot::Mail).value("body").toString(), "Hallo zusammen");
    EXPECT_EQ(journal.value(core::TJournalSlot::List).value("unsaved"), true);
}

// A logout without leave to ask (or a session manager that just ends the program): nothing is
// asked, the journal holds the unsaved work, the database is left as it is, and the program ends.
TEST_F(SessionManagerInner, ALogoutWithoutLeaveToAskSetsTheWorkAside)
{
    app::TMainForm& f = StartWithWork();
    const auto sessionEnd = app::InstallSessionEnd(f);
    clicker->seen.clear();
    sm.Send("shutdown none");
    ASSERT_TRUE(sm.WaitFor("die")) << sm.seen.join(" / ").toStdString();
    EXPECT_EQ(sm.seen, QStringList({"save-done success=1", "die"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 10000));
    EXPECT_TRUE(clicker->seen.isEmpty()) << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(f.Ended());
    db::Connection& c = f.Connection();
    EXPECT_TRUE(c.Select("SELECT * FROM QlyMails").isEmpty());
    EXPECT_FALSE(c.TableExists(app::TKeptAside::TableName()));
    core::TJournalState journal;
    ASSERT_TRUE(core::ReadJournalFiles(f.RunJournal()->Journal()->Base(), journal));
    EXPECT_EQ(journal.value(core::TJournalSlot::Mail).value("subject").toString(), "Rundbrief");
    EXPECT_EQ(journal.value(core::TJournalSlot::List).value("table").toString(), f.ListStore().TEMP);
}

// The next start of the program (a process of its own) offers back what the logout set aside.
TEST_F(SessionManagerInner, TheNextStartOffersItBack)
{
    clicker->answers = {QMessageBox::Yes, QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicker->seen.size() == 2 && !QApplication::activeModalWidget(); }, 20000))
        << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(clicker->seen[0].startsWith("Die Mail \"Rundbrief\" wurde beim Beenden von Quillory am "));
    EXPECT_TRUE(clicker->seen[1].startsWith("Die ungespeicherte Empfängerliste mit 2 Empfängern wurde beim Beenden"));
    EXPECT_EQ(Rows(g.Connection(), g.ListStore().TEMP),
              QStringList({"_ID|Status|Email|Last Name|First Name", "1|0|anna@x.de|Adler|Anna", "2|0|bert@x.de|Berg|Bert"}));
    EXPECT_TRUE(g.SpeedButtonSaveFavorite->isEnabled());
    EXPECT_TRUE(g.RadioButtonPlainTextMail->isChecked());
    EXPECT_EQ(g.ComboBoxSubject->currentText(), "Rundbrief");
    EXPECT_EQ(g.MemoMailBody->toPlainText(), "Hallo zusammen");
    EXPECT_TRUE(g.SpeedButtonSaveMailToDB->isEnabled());
}

// A logout whose questions were answered and carried out, then cancelled by another program: the
// window goes on as an open one. A list loaded afterwards is what the journal names (a kill
// leaves it for the next start to offer back), and the next logout asks again.
TEST_F(SessionManagerInner, ALogoutAnotherProgramCancelsLeavesTheWindowWorking)
{
    window.folder = QDir::cleanPath(folder + "/../refused");
    QDir().mkpath(window.folder);
    app::TMainForm& f = StartWithWork();
    const auto sessionEnd = app::InstallSessionEnd(f);
    const QString listQuestion = "Änderungen an der Empfängerliste \"unbenannt\" speichern?";

    clicker->seen.clear();
    clicker->answers = {QMessageBox::No, QMessageBox::No, QMessageBox::No};
    sm.Send("shutdown any refused");
    ASSERT_TRUE(sm.WaitFor("shutdown-cancelled")) << sm.seen.join(" / ").toStdString();
    EXPECT_EQ(sm.seen, QStringList({"interact-request", "interact-done cancel=0", "save-done success=1", "shutdown-cancelled"}));
    ASSERT_EQ(clicker->seen.value(0), listQuestion);
    EXPECT_TRUE(f.OpenListTable().isEmpty()) << "the answers were carried out";
    EXPECT_TRUE(f.isVisible());

    // The user goes on: a list is loaded again and a row chosen.
    window.LoadList(*clicker, QDir::cleanPath(folder + "/../kunden.csv"));
    EXPECT_FALSE(f.Closing());
    const QString temp = f.ListStore().TEMP;
    ASSERT_EQ(f.OpenListTable(), temp);
    core::TJournalState journal;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            journal = {};
            core::ReadJournalFiles(f.RunJournal()->Journal()->Base(), journal);
            const QVariantMap list = journal.value(core::TJournalSlot::List);
            return list.value("table") == temp && !list.contains("dispose");
        },
        10000))
        << QJsonDocument(QJsonObject::fromVariantMap(journal.value(core::TJournalSlot::List))).toJson().toStdString();
    EXPECT_EQ(journal.value(core::TJournalSlot::List).value("unsaved"), true);

    // The next logout asks about the list again; Cancel keeps it.
    clicker->seen.clear();
    clicker->answers = {QMessageBox::Cancel};
    sm.seen.clear();
    sm.Send("shutdown any");
    ASSERT_TRUE(sm.WaitFor("shutdown-cancelled")) << sm.seen.join(" / ").toStdString();
    EXPECT_EQ(clicker->seen, QStringList{listQuestion});
    EXPECT_EQ(f.OpenListTable(), temp);
    EXPECT_EQ(f.ListStore().RowCount(), 2);
}

// The addresses the session's SMTP server took, each as often as it took a mail for it.
QMap<QString, int> TakenByServer()
{
    QMap<QString, int> times;
    for (const QByteArray& line : qlytest::readFileBytes(qEnvironmentVariable("QLY_SESSION_SMTP_DIR") + "/events.jsonl").split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e["ev"].toString() == "data")
            for (const QJsonValue& r : e["rcpts"].toArray())
                ++times[r.toString()];
    }
    return times;
}

// The stored list "Kunden" of kMailingRows rows, the sender and a plain mail typed; "Senden".
constexpr int kMailingRows = 40;

void TypeInto(QLineEdit* edit, const QString& text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

// The mailing's runs share their settings (the list to open again), as one user's runs do.
void ShareSettingsOfMailingRuns()
{
    qputenv("XDG_CONFIG_HOME", (qEnvironmentVariable("QLY_SESSION_DIR") + "/mailing-config").toUtf8());
}

void StartMailing(Window& window, Clicker& clicker)
{
    app::TMainForm& f = *window.form;
    f.RadioButtonPlainTextMail->setChecked(true);
    window.Click(f.SpeedButtonSender);
    TypeInto(f.EditFrom, "info@absender.de");
    TypeInto(f.EditSmtpServer, qEnvironmentVariable("QLY_SESSION_SMTP"));
    f.RadioButtonMultiThread->setChecked(true);
    f.SpinEditThreads->SetValue(1);
    window.TypeSubject("Rundschreiben");
    QTest::mouseClick(f.MemoMailBody->viewport(), Qt::LeftButton);
    QTest::keyClicks(f.MemoMailBody, "Guten Tag");
    clicker.answers = {QMessageBox::Yes};
    window.Click(f.SpeedButtonSendMail);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.MailingPage().Job().Running(); }, 10000)) << clicker.seen.join('|').toStdString();
}

// A mailing runs when the session manager asks the program to save. A save that is not a logout
// asks nothing and leaves the mailing running; a logout asks as the close does: "Nein" cancels
// the logout and the mailing goes on, "Ja" at the next logout aborts it and the session's end
// closes the program. Every mail the server took is marked in the stored list.
TEST_F(SessionManagerInner, AMailingGoesOnThroughASaveAndALogoutAsksAboutIt)
{
    window.folder = QDir::cleanPath(folder + "/../mailing");
    QDir().mkpath(window.folder);
    ShareSettingsOfMailingRuns();
    QByteArray csv = "Status;Email;Last Name;First Name;\r\n";
    for (int i = 1; i <= kMailingRows; ++i)
        csv += "0;r" + QByteArray::number(i) + "@x.de;Nachname;Vorname;\r\n";
    qlytest::writeFileBytes(window.folder + "/../liste.csv", csv);
    app::TMainForm& f = window.Start();
    const auto sessionEnd = app::InstallSessionEnd(f);
    window.LoadList(*clicker, QDir::cleanPath(window.folder + "/../liste.csv"));
    TypeInto(f.ComboBoxFavorites->lineEdit(), "Kunden");
    window.Click(f.SpeedButtonSaveFavorite);
    ASSERT_TRUE(f.OpenListTable().startsWith("RL")) << clicker->seen.join('|').toStdString();
    const QString table = f.OpenListTable();
    StartMailing(window, *clicker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return TakenByServer().size() >= 2; }, 30000));
    const QString mailingQuestion = "Es läuft noch ein Versand. Soll er abgebrochen und Quillory beendet werden?";

    // The save: no question, success, the mailing goes on.
    clicker->seen.clear();
    sm.Send("checkpoint");
    ASSERT_TRUE(sm.WaitFor("save-done success=1")) << sm.seen.join(" / ").toStdString();
    const int takenAtSave = int(TakenByServer().size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return TakenByServer().size() >= takenAtSave + 2; }, 30000)) << "the mailing goes on";
    EXPECT_TRUE(clicker->seen.isEmpty()) << clicker->seen.join('|').toStdString();
    EXPECT_TRUE(f.MailingPage().Job().Running());
    EXPECT_FALSE(f.Closing());
    EXPECT_FALSE(sm.seen.contains("die"));

    // A logout: the mailing's question; "Nein" cancels the logout, the mailing goes on.
    sm.seen.clear();
    clicker->answers = {QMessageBox::No};
    sm.Send("shutdown any");
    ASSERT_TRUE(sm.WaitFor("shutdown-cancelled")) << sm.seen.join(" / ").toStdString();
    EXPECT_EQ(sm.seen, QStringList({"interact-request", "interact-done cancel=1", "save-done success=0", "shutdown-cancelled"}));
    EXPECT_EQ(clicker->seen, QStringList{mailingQuestion});
    const int takenAtCancel = int(TakenByServer().size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return TakenByServer().size() >= takenAtCancel + 2; }, 30000)) << "the mailing goes on";
    EXPECT_TRUE(f.MailingPage().Job().Running());
    EXPECT_TRUE(f.isVisible());

    // The next logout: "Ja" aborts the mailing, the other questions are answered "Nein", the
    // session's end closes the program.
    clicker->seen.clear();
    clicker->answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::No, QMessageBox::No};
    sm.seen.clear();
    sm.Send("shutdown any");
    ASSERT_TRUE(sm.WaitFor("die", 60000)) << sm.seen.join(" / ").toStdString();
    EXPECT_EQ(sm.seen, QStringList({"interact-request", "interact-done cancel=0", "save-done success=1", "die"}));
    ASSERT_FALSE(clicker->seen.isEmpty());
    EXPECT_EQ(clicker->seen.first(), mailingQuestion);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 10000));
    EXPECT_FALSE(f.Ended()) << "closed as the answers said";
    const QMap<QString, int> taken = TakenByServer();
    EXPECT_LT(taken.size(), kMailingRows) << "aborted before its end";
    for (auto it = taken.begin(); it != taken.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " sent twice";
    // Every mail the server took is marked (sent, or may have arrived).
    db::Connection& c = f.Connection();
    for (const QVariantList& r : c.Select(QStringLiteral("SELECT Email, Status FROM \"%1\"").arg(table))) {
        if (taken.contains(r.value(0).toString())) {
            EXPECT_NE(r.value(1).toInt(), 0) << r.value(0).toString().toStdString() << " taken but not marked";
        }
    }
}

// The next start, after that logout: the stored list is open again with its marks, and a mailing
// sends each remaining row once.
TEST_F(SessionManagerInner, TheNextMailingSendsEachRemainingRowOnce)
{
    window.folder = QDir::cleanPath(folder + "/../mailing");
    ShareSettingsOfMailingRuns();
    app::TMainForm& f = window.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 20000));
    ASSERT_TRUE(f.OpenListTable().startsWith("RL"))
        << f.OpenListTable().toStdString() << " " << clicker->seen.join('|').toStdString() << " " << window.errors.join('|').toStdString()
        << " " << [&] {
               QStringList lists;
               for (const QVariantList& r : f.Connection().Select("SELECT ID, Name, LockedBy FROM RecipientsLists"))
                   lists << r.value(0).toString() + "|" + r.value(1).toString() + "|" + r.value(2).toString();
               return lists.join(' ').toStdString();
           }();
    StartMailing(window, *clicker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.MailingPage().Job().Running(); }, 60000));
    const QMap<QString, int> taken = TakenByServer();
    EXPECT_EQ(taken.size(), kMailingRows) << "every row";
    for (auto it = taken.begin(); it != taken.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " sent twice";
}

} // namespace

// Starts the session manager, then each inner case in a program of its own, on one Xvfb.
TEST(SessionManagerDesktop, XcbUnderXvfb)
{
    if (qEnvironmentVariableIsSet(kInner))
        GTEST_SKIP() << "the inner run";
#ifndef QLY_TEST_SM
    GTEST_SKIP() << "built without the SM library (libsm-dev)";
#else
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    qlytest::TempDir dir;
    const QString fifo = dir.file("sm-commands");
    const QString events = dir.file("sm-events");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess sm;
    sm.setProcessChannelMode(QProcess::ForwardedChannels);
    sm.start(QStringLiteral(QLY_TEST_SM), {fifo, events});
    ASSERT_TRUE(sm.waitForStarted(10000));
    QString address;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray first = qlytest::readFileBytes(events).split('\n').value(0);
            if (first.startsWith("SESSION_MANAGER="))
                address = QString::fromUtf8(first.mid(16));
            return !address.isEmpty();
        },
        10000));

    // The SMTP server of the mailing cases: it answers each mail 0.25 s late.
    QProcess smtp;
    const QString smtpDir = dir.file("smtp");
    QDir().mkpath(smtpDir);
    smtp.start("/usr/bin/python3", {QStringLiteral(QLY_SMTP_PEER), "--dir", smtpDir, "--delay-data", "0.25"});
    ASSERT_TRUE(smtp.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return smtp.canReadLine(); }, 20000)) << "the SMTP server did not start";
    const QString smtpAddress = "127.0.0.1:" + QString::fromLatin1(smtp.readLine().trimmed());
    const auto stopSmtp = qScopeGuard([&] {
        smtp.kill();
        smtp.waitForFinished(5000);
    });

    const desktoptest::SharedScreen screen(QStringLiteral("1280x1024x24"));
    ASSERT_FALSE(screen.display().isEmpty()) << "Xvfb did not start";
    for (const char* name :
         {"ASaveWithoutLogoutAsksNothing", "ALogoutAsksCancelKeepsTheProgramAndAnAnsweredOneEndsIt",
          "ALogoutWithoutLeaveToAskSetsTheWorkAside", "TheNextStartOffersItBack",
          "AMailingGoesOnThroughASaveAndALogoutAsksAboutIt", "TheNextMailingSendsEachRemainingRowOnce",
          "ALogoutAnotherProgramCancelsLeavesTheWindowWorking"}) {
        SCOPED_TRACE(name);
        qlytest::writeFileBytes(events, ""); // each run reads its own events
        QProcessEnvironment env = desktoptest::desktopEnvironment(kInner);
        env.insert("SESSION_MANAGER", address);
        env.insert("QLY_SM_COMMANDS", fifo);
        env.insert("QLY_SM_EVENTS", events);
        env.insert("QLY_SESSION_DIR", dir.path());
        env.insert("QLY_SESSION_SMTP", smtpAddress);
        env.insert("QLY_SESSION_SMTP_DIR", smtpDir);
        const desktoptest::XvfbRun run = desktoptest::runOnScreen(screen, env, QStringLiteral("SessionManagerInner.") + name);
        ASSERT_TRUE(run.started) << name;
        EXPECT_TRUE(run.finished) << name << ": the inner run did not end in time; its output:\n" << run.out.toStdString()
                                  << "\nwhere it waited:\n" << run.stacks.toStdString();
        EXPECT_TRUE(!run.finished || run.exitCode == 0) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test")) << run.out.toStdString();
    }
    sm.kill();
    sm.waitForFinished(5000);
#endif
}

// The main window's mailing: send button checks and questions, the mailing page during and after
// a mailing, the sender page's connection test and closing the window during a mailing.
#include "MailTestUtil.h"
#include "FaultVfs.h"
#include "SmallDisk.h"
#include "WindowDriver.h"
#include "app/MailingPage.h"
#include "mailing/ConnectionTestThreads.h"
#include "app/MainForm.h"
#include "app/ProgramStart.h"
#include "app/RunJournal.h"
#include <atomic>
#include "controls/OrvRollOverButtons.h"
#include "controls/StateImage.h"
#include "controls/ZedSpin.h"
#include "controls/nbStatusBar.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "mailing/MailingLog.h"
#include "recipients/RecipientListStore.h"
#include "recipients/views/RecipientsGrid.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QProcess>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QToolButton>
#include <algorithm>
#include <csignal>
#include <sys/mount.h>
#include <deque>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

using app::TMainForm;
using namespace mailtest;

namespace {

struct Box {
    QString caption, text;
    QMessageBox::StandardButtons buttons;
};

class MailingPageTest : public ::testing::Test {
protected:
    qlytest::TempDir dir;
    QList<Box> boxes;
    // Answers in turn; when none is left: Yes or OK, else the first button.
    std::deque<QMessageBox::StandardButton> answers;
    std::unique_ptr<TMainForm> f;
    // Errors that reach the application's handler: a failure of the test unless recorded.
    bool recordErrors = false;
    QStringList errors;
    // Called with each box's text before it is answered (what the user does meanwhile).
    std::function<void(const QString&)> onBox;

    void SetUp() override { f = Make(); }

    std::unique_ptr<TMainForm> Make()
    {
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        site.messageBox = [this](const QString& caption, const QString& text, QMessageBox::StandardButtons buttons) {
            boxes.append({caption, text, buttons});
            if (onBox)
                onBox(text);
            if (!answers.empty()) {
                const auto a = answers.front();
                answers.pop_front();
                return a;
            }
            for (auto b : {QMessageBox::Yes, QMessageBox::Ok})
                if (buttons.testFlag(b))
                    return b;
            return QMessageBox::NoButton;
        };
        site.onException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                if (recordErrors)
                    errors << QString::fromUtf8(ex.what());
                else
                    ADD_FAILURE() << ex.what();
            }
        };
        auto f = std::make_unique<TMainForm>(site);
        f->show();
        f->activateWindow();
        f->RadioButtonPlainTextMail->setChecked(true);
        f->EditFrom->setText("info@absender.de");
        f->EditName->setText("Absender");
        f->EditSmtpServer->setText("smtp.absender.de");
        f->ComboBoxSubject->setEditText("Hallo %First Name%");
        f->MemoMailBody->setPlainText(QString::fromUtf8("Guten Tag %Last Name%,\nschöne Grüße"));
        return f;
    }

    void TearDown() override
    {
        if (f) {
            answers.clear();
            f->close();
        }
    }

    void AddRow(const QString& email, const QString& last, const QString& first, int status = 0)
    {
        f->Connection().Execute(QStringLiteral("INSERT INTO \"%1\" (\"Email\", \"Last Name\", \"First Name\", \"Status\") "
                                               "VALUES (?, ?, ?, ?)")
                                    .arg(f->OpenListTable()),
                                {email, last, first, status});
        f->ListStore().Requery();
    }

    QList<int> Statuses()
    {
        QList<int> out;
        for (const QVariantList& row :
             f->Connection().Select(QStringLiteral("SELECT \"Status\" FROM \"%1\" ORDER BY \"_ID\"").arg(f->OpenListTable())))
            out.append(row.at(0).toInt());
        return out;
    }

    QStringList LogLines() const
    {
        QStringList out;
        for (const QString& l : f->MemoLogFile->Lines())
            out.append(StripTime(l));
        return out;
    }

    QStringList Texts() const
    {
        QStringList out;
        for (const Box& b : boxes)
            out.append(b.text);
        return out;
    }

    std::vector<bool> Marks() const
    {
        return {f->StateImageSender->GreenShown(), f->StateImageRecipients->GreenShown(),
                f->StateImageContent->GreenShown(), f->StateImagePreview->GreenShown()};
    }

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!condition()) {
            if (t.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }
};

} // namespace

TEST_F(MailingPageTest, StepButtonChecksSenderAndServerAndReturnsToTheSenderPage)
{
    struct Case {
        const char* from;
        const char* server;
        const char* message;
        QLineEdit* TMainForm::*focus;
    };
    const Case cases[] = {
        {"", "smtp.x.de", "Bitte geben Sie im Feld \"Von\" eine gültige Adresse an.", &TMainForm::EditFrom},
        {"info@beispiel", "smtp.x.de", "Bitte geben Sie im Feld \"Von\" eine gültige Adresse an.", &TMainForm::EditFrom},
        {"info.beispiel.de", "smtp.x.de", "Bitte geben Sie im Feld \"Von\" eine gültige Adresse an.", &TMainForm::EditFrom},
        {"info@x.de", "smtp", "Bitte geben Sie einen gültigen SMTP Server an.", &TMainForm::EditSmtpServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.clear();
        f->SpeedButtonPreviewClick();
        f->EditFrom->setText(c.from);
        f->EditSmtpServer->setText(c.server);
        QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(f->BackGroundBottom->currentWidget(), f->TabSender);
        EXPECT_TRUE(f->SpeedButtonSender->isChecked());
        EXPECT_FALSE(f->SpeedButtonSendMail->isChecked());
        EXPECT_EQ(Marks(), std::vector<bool>({false, false, false, false}));
        EXPECT_EQ(f->focusWidget(), f.get()->*c.focus);
    }
    EXPECT_EQ(f->MemoLogFile->Lines(), QStringList{QString()}) << "nothing was started";
}

TEST_F(MailingPageTest, StepButtonShowsTheMailingPageAndAsksBeforeTheStart)
{
    f->StatusBar1->Panels()[1]->SetText("3/10 (3)");
    answers = {QMessageBox::No};
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    EXPECT_EQ(f->BackGroundBottom->currentWidget(), f->TabSendMail);
    EXPECT_TRUE(f->SpeedButtonSendMail->isChecked());
    EXPECT_EQ(Marks(), std::vector<bool>({true, true, true, true}));
    EXPECT_EQ(f->StatusBar1->Panels()[1]->Text(), "");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QString::fromUtf8("Bestätigung"));
    EXPECT_EQ(boxes[0].text, "Mit dem Versand der Mails jetzt beginnen?");
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(f->MemoLogFile->Lines(), QStringList{QString()}) << "No starts nothing";

    // Yes starts the job: with no row to send it ends with the red line.
    boxes.clear();
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    EXPECT_EQ(Texts(), QStringList{"Mit dem Versand der Mails jetzt beginnen?"});
    EXPECT_EQ(LogLines().last(), QString::fromUtf8(" Es sind keine Empfänger als \"zu versenden\" markiert. Bitte "
                                                   "bearbeiten Sie die Empfängerliste."));
    EXPECT_EQ(LogLines().at(3), "Benutzer:  info@absender.de");
    EXPECT_EQ(LogLines().at(4), "SMTP Server: smtp.absender.de");
}

TEST_F(MailingPageTest, SendButtonAsksAboutAnEmptySubjectOrBody)
{
    const QString both = QString::fromUtf8("Möchten Sie diese Mail ohne Betreff und Inhalt senden?");
    const QString noSubject = QString::fromUtf8("Möchten Sie diese Mail ohne Betreff senden?");
    const QString noBody = QString::fromUtf8("Möchten Sie diese Mail ohne Inhalt senden?");
    struct Case {
        const char* name;
        QString subject, body;
        std::deque<QMessageBox::StandardButton> answers;
        QStringList questions;
        bool started;
    };
    const Case cases[] = {
        {"both empty, OK", "", "", {QMessageBox::Ok}, {both}, true},
        {"both empty, Cancel", "", "", {QMessageBox::Cancel}, {both}, false},
        {"no subject, OK", "", "Text", {QMessageBox::Ok}, {noSubject}, true},
        {"no body, OK", "Betreff", "", {QMessageBox::Ok}, {noBody}, true},
        {"no body, Cancel", "Betreff", "", {QMessageBox::Cancel}, {noBody}, false},
        {"both there", "Betreff", "Text", {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        answers = c.answers;
        f->ComboBoxSubject->setEditText(c.subject);
        f->MemoMailBody->setPlainText(c.body);
        const int linesBefore = int(f->MemoLogFile->Lines().size());
        QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
        for (const Box& b : boxes)
            EXPECT_EQ(b.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(Texts(), c.questions);
        // Started: the header and (no rows in the list) the red line follow.
        EXPECT_EQ(f->MemoLogFile->Lines().size() > linesBefore, c.started);
    }
}

TEST_F(MailingPageTest, PlainMailingFromTheWindowMarksTheRowsSent)
{
    SmtpPeer peer;
    AddRow("eva@x.de", "Muster", "Eva");
    AddRow("alt@x.de", "Alt", "Al", 1);
    AddRow("tom@x.de", QString::fromUtf8("Müller"), "Tom");
    f->EditSmtpServer->setText(peer.server());
    f->SpinEditThreads->SetValue(4);
    f->SpeedButtonSaveFavorite->setEnabled(false);

    QList<bool> abortEnabled, sendEnabled;
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    // running: Abort on, Sende off
    abortEnabled.append(f->AbortButton->isEnabled());
    sendEnabled.append(f->SpeedButtonSend->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); })) << LogLines().join('\n').toStdString();
    abortEnabled.append(f->AbortButton->isEnabled());
    sendEnabled.append(f->SpeedButtonSend->isEnabled());
    EXPECT_EQ(abortEnabled, (QList<bool>{true, false}));
    EXPECT_EQ(sendEnabled, (QList<bool>{false, true}));

    EXPECT_EQ(Texts(), QStringList{"Mit dem Versand der Mails jetzt beginnen?"});
    EXPECT_EQ(Statuses(), (QList<int>{1, 1, 1}));
    EXPECT_EQ(f->MailingPage().Job().WorkersCreated(), 2);
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.last(), "2 Mail(s) gesendet.");
    EXPECT_TRUE(lines.contains(" Thread 1 : Initialisiert."));
    EXPECT_EQ(f->ProgressBar->maximum(), 2);
    EXPECT_EQ(f->ProgressBar->value(), 2);
    EXPECT_EQ(f->StatusBar1->Panels()[0]->ImageIndex(), 1);
    EXPECT_FALSE(f->SpeedButtonSaveFavorite->isEnabled()) << "a mailing alone leaves the list unchanged";
    // the grid's dataset was read again after the mailing
    EXPECT_EQ(f->ListStore().DataSet().RecordCount(), 3);

    ASSERT_EQ(peer.messageFiles().size(), 2);
    QMap<QString, ParsedMail> byTo;
    for (int i = 0; i < 2; ++i) {
        const ParsedMail m = ParseMail(peer.raw(i));
        byTo.insert(m.to, m);
    }
    ASSERT_TRUE(byTo.contains("Eva Muster <eva@x.de>"));
    const ParsedMail eva = byTo.value("Eva Muster <eva@x.de>");
    EXPECT_EQ(eva.from, "Absender <info@absender.de>");
    EXPECT_EQ(eva.subject, "Hallo Eva");
    ASSERT_EQ(eva.parts.size(), 1);
    EXPECT_EQ(eva.parts[0].text, QString::fromUtf8("Guten Tag Muster,\r\nschöne Grüße"));
    EXPECT_EQ(byTo.value(QString::fromUtf8("Tom Müller <tom@x.de>")).subject, "Hallo Tom");
}

TEST_F(MailingPageTest, ClosingDuringAMailingAsksAndAbortsOnYes)
{
    SmtpPeer peer(PeerOptions{.stall = true});  // the connect hangs until it is given up
    AddRow("eva@x.de", "Muster", "Eva");
    f->EditSmtpServer->setText(peer.server());
    // A connect time-out of ten minutes: a close that waits for it outlasts the guard below.
    f->MailingPage().Job().ConnectTimeoutSeconds = 600;
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(f->MailingPage().Job().Running());
    ASSERT_TRUE(WaitFor([&] { return peer.count("connect") > 0; }));

    const QString question =
        QString::fromUtf8("Es läuft noch ein Versand. Soll er abgebrochen und Quillory beendet werden?");
    boxes.clear();
    answers = {QMessageBox::No};
    EXPECT_FALSE(f->close());
    EXPECT_EQ(Texts(), QStringList{question});
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(f->MailingPage().Job().Running()) << "No keeps the mailing and the window";

    boxes.clear();
    // Yes to the mailing question; No to saving the list or the mail afterwards
    answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::No, QMessageBox::No};
    {
        qlytest::HangGuard guard("the close waited for the hanging connect", 120);
        EXPECT_TRUE(f->close());
    }
    EXPECT_EQ(Texts().value(0), question);
    EXPECT_FALSE(f->MailingPage().Job().Running());
    const QStringList lines = LogLines();
    EXPECT_TRUE(lines.contains(" Abbruch durch Benutzer initiiert."));
    EXPECT_TRUE(lines.last().startsWith("0 Mail(s) gesendet."));
    EXPECT_EQ(peer.count("data"), 0);
    f.reset();
}

// The window as the user drives it, its own message boxes answered by clicking: a server that
// keeps every mail at once but answers the end of its data 8 s later, five rows, "5. Mails
// senden" and "Ja", then "Abbrechen" (or closing the window and "Ja") while the answer to the
// first mail is awaited. The answer within the reply time-out marks the mail sent; otherwise the
// log says in red that the mail was cut and may have arrived, the row is blocked and the totals
// count it. SIGTERM (a logout) does not wait for the answer, and marks the row before the list
// is closed. The next mailing sends only what the server never had.
enum class AbortBy { Button, SecondButton, CloseQuestion, Sigterm };
struct AbortCase {
    const char* name;
    long timeoutS;
    AbortBy by;
    bool answered;
};

class AbortInFlight : public ::testing::TestWithParam<AbortCase> {
protected:
    void SetUp() override { flowtest::ForgetSettings(); }
    QList<int> Statuses(TMainForm& f)
    {
        QList<int> out;
        try {
            for (const QVariantList& row : f.Connection().Select(
                     QStringLiteral("SELECT \"Status\" FROM \"%1\" ORDER BY \"_ID\"").arg(f.OpenListTable())))
                out.append(row.at(0).toInt());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the list is gone: " << e.what();
        }
        return out;
    }
    static QStringList Lines(TMainForm& f)
    {
        QStringList out;
        for (const QString& l : f.MemoLogFile->Lines())
            out.append(StripTime(l));
        return out;
    }
    static QStringList Recipients(const SmtpPeer& peer)
    {
        QStringList to;
        for (const QJsonObject& e : peer.events())
            if (e.value("ev").toString() == "data")
                to << e.value("rcpts").toArray().at(0).toString();
        to.sort();
        return to;
    }
    qlytest::TempDir dir;
    flowtest::BoxAnswerer boxes;
};

TEST_P(AbortInFlight, TheMailInFlightIsFinishedMarkedAndCounted)
{
    const AbortCase& c = GetParam();
    // The second click's case: an answer that comes within a ten-minute time-out, so a wait for
    // it outlasts the wait for the mailing's end below.
    SmtpPeer slow(PeerOptions{.delayDataMs = c.by == AbortBy::SecondButton ? 590000 : 8000});
    auto f = flowtest::StartWindow(dir);
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    QTest::mouseClick(f->RadioButtonPlainTextMail, Qt::LeftButton, {}, QPoint(6, f->RadioButtonPlainTextMail->height() / 2));
    f->EditFrom->setText("info@absender.de");
    f->EditSmtpServer->setText(slow.server());
    f->RadioButtonMultiThread->setChecked(true);
    f->SpinEditThreads->SetValue(1);
    f->ComboBoxSubject->setEditText("Hallo %First Name%");
    f->MemoMailBody->setPlainText("Guten Tag");
    for (int i = 1; i <= 5; ++i)
        f->Connection().Execute(QStringLiteral("INSERT INTO \"%1\" (\"Email\", \"Last Name\", \"First Name\", \"Status\") "
                                               "VALUES (?, 'N', 'V', 0)")
                                    .arg(f->OpenListTable()),
                                {QStringLiteral("r%1@x.de").arg(i)});
    f->ListStore().Requery();
    f->MailingPage().Job().LowSpeedTimeSeconds = c.timeoutS;

    boxes.answers = {QMessageBox::Yes};
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    EXPECT_EQ(boxes.texts.value(0), "Mit dem Versand der Mails jetzt beginnen?");
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.count("data") > 0; }, 20000)) << Lines(*f).join('\n').toStdString();
    QList<int> statusesAtTheEnd;
    QStringList linesAtTheEnd;
    QList<QColor> colorsAtTheEnd;
    QObject::connect(&f->MailingPage().Job(), &TMailingJob::JobClosed, [&] {
        statusesAtTheEnd = Statuses(*f);
        linesAtTheEnd = Lines(*f);
        for (int i = 0; i < linesAtTheEnd.size(); ++i)
            colorsAtTheEnd << f->MemoLogFile->LineColor(i);
    });
    if (c.by == AbortBy::Sigterm) {
        std::atomic<bool> quit{false};
        auto signals_ = app::InstallEndSignals(*f, [&](int) { quit = true; });
        std::raise(SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return quit.load(); }, 60000));
    } else if (c.by == AbortBy::CloseQuestion) {
        // "Ja" to ending the mailing, "Nein" to keeping the profile, the list and the mail
        boxes.answers = {QMessageBox::Yes};
        boxes.fallback = QMessageBox::No;
        EXPECT_TRUE(f->close());
        EXPECT_EQ(boxes.texts.value(1),
                  QString::fromUtf8("Es läuft noch ein Versand. Soll er abgebrochen und Quillory beendet werden?"));
    } else if (c.by == AbortBy::SecondButton) {
        // the second click once the log says that the answer is awaited: the wait ends at once
        QTest::mouseClick(f->AbortButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(*f).last().startsWith(" Die Mails, die gerade gesendet werden"); }, 20000))
            << Lines(*f).join('\n').toStdString();
        ASSERT_TRUE(f->AbortButton->isEnabled());
        QTest::mouseClick(f->AbortButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000))
            << "the second click did not end the wait for the answer";
    } else {
        QTest::mouseClick(f->AbortButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000));
    }
    ASSERT_FALSE(linesAtTheEnd.isEmpty());
    const QStringList& lines = linesAtTheEnd;
    const int abort = int(lines.indexOf(" Abbruch durch Benutzer initiiert."));
    ASSERT_GE(abort, 0) << lines.join('\n').toStdString();
    QStringList expected{QString::fromUtf8(" Die Mails, die gerade gesendet werden, werden noch abgeschlossen: Warte auf die "
                                           "Antwort des Servers (höchstens %1 Sekunden).")
                             .arg(c.timeoutS)};
    if (c.by == AbortBy::Sigterm) {
        // Not waited for: the line for the mail in flight may come before the abort's line.
        EXPECT_EQ(lines.count(QString::fromUtf8(" Thread 1 : r1@x.de Fehler: Die Verbindung endete nach dem Senden der Daten, "
                                                "bevor der Server den Empfang bestätigte (Quillory wurde beendet). Die Mail ist "
                                                "möglicherweise angekommen; der Empfänger wurde als blockiert markiert und wird "
                                                "nicht noch einmal gesendet.")),
                  1)
            << lines.join('\n').toStdString();
        expected = QStringList{" Thread 1 : beendet.", "",
                               QString::fromUtf8("0 Mail(s) gesendet. 1 Mail(s) ohne Antwort des Servers (möglicherweise "
                                                 "angekommen). 4 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".")};
    } else if (c.answered) {
        expected << " Thread 1 : r1@x.de  gesendet." << " Thread 1 : beendet." << ""
                 << QString::fromUtf8("1 Mail(s) gesendet. 4 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
    } else {
        const QString reason = c.by == AbortBy::SecondButton ? QStringLiteral("das Warten auf die Antwort wurde abgebrochen")
                                                             : QStringLiteral("keine Antwort des Servers innerhalb von %1 Sekunden")
                                                                   .arg(c.timeoutS);
        expected << QString::fromUtf8(" Thread 1 : r1@x.de Fehler: Die Verbindung endete nach dem Senden der Daten, bevor "
                                      "der Server den Empfang bestätigte (%1). Die Mail ist "
                                      "möglicherweise angekommen; der Empfänger wurde als blockiert markiert und wird "
                                      "nicht noch einmal gesendet.").arg(reason)
                 << " Thread 1 : beendet." << ""
                 << QString::fromUtf8("0 Mail(s) gesendet. 1 Mail(s) ohne Antwort des Servers (möglicherweise angekommen). "
                                      "4 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
    }
    EXPECT_EQ(c.by == AbortBy::Sigterm ? lines.mid(lines.size() - expected.size()) : lines.mid(abort + 1), expected)
        << lines.join('\n').toStdString();
    if (!c.answered && lines.size() == colorsAtTheEnd.size()) {
        const auto cut = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(" Thread 1 : r1@x.de Fehler:"); })
                         - lines.begin();
        ASSERT_LT(cut, lines.size());
        EXPECT_EQ(colorsAtTheEnd[cut], mailcolors::Red) << "the cut mail's line";
        EXPECT_EQ(colorsAtTheEnd.last(), mailcolors::Blue) << "the totals";
    }
    // The row the log names shows it in the list: sent, or blocked.
    EXPECT_EQ(statusesAtTheEnd, (QList<int>{c.answered ? 1 : 2, 0, 0, 0, 0}));
    EXPECT_EQ(slow.count("answer"), c.answered ? 1 : 0);
    if (c.by != AbortBy::Button && c.by != AbortBy::SecondButton) {
        f.reset();
        return;
    }
    if (!c.answered) {
        QDir().mkpath(QStringLiteral(QLY_SCREENSHOT_DIR));
        f->grab().save(QStringLiteral(QLY_SCREENSHOT_DIR) + (c.by == AbortBy::SecondButton ? "/abort-second-click.png" : "/abort-cut-mail.png"));
    }

    // The next mailing, to a server that answers at once.
    SmtpPeer fast;
    f->EditSmtpServer->setText(fast.server());
    boxes.answers = {QMessageBox::Yes};
    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000));
    EXPECT_EQ(Lines(*f).last(), "4 Mail(s) gesendet.");
    EXPECT_EQ(Statuses(*f), (QList<int>{c.answered ? 1 : 2, 1, 1, 1, 1}));
    EXPECT_EQ(Recipients(fast), QStringList({"r2@x.de", "r3@x.de", "r4@x.de", "r5@x.de"}));
    EXPECT_EQ(Recipients(slow), QStringList({"r1@x.de"}));
    boxes.fallback = QMessageBox::No;
    f->close();
}

INSTANTIATE_TEST_SUITE_P(Window, AbortInFlight,
                         ::testing::Values(AbortCase{"AnswerWithinTheTimeOut", 20, AbortBy::Button, true},
                                           AbortCase{"AnswerAfterTheTimeOut", 5, AbortBy::Button, false},
                                           // the answer would come within the time-out
                                           AbortCase{"SecondClickStopsWaitingForTheAnswer", 600, AbortBy::SecondButton, false},
                                           AbortCase{"CloseQuestionAnswerAfterTheTimeOut", 5, AbortBy::CloseQuestion, false},
                                           // the answer would come within the time-out
                                           AbortCase{"SigtermWhileTheAnswerIsAwaited", 20, AbortBy::Sigterm, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailingPageTest, ConnectionTestButtonChecksTheFieldsAndReportsTheOutcome)
{
    SmtpPeer peer;
    struct Case {
        const char* name;
        QString server;
        bool auth;
        QString user, password;
        QString message;  // empty: no message box
        QString label;
    };
    const Case cases[] = {
        {"short server", "smtp", false, "", "", QString::fromUtf8("Bitte geben Sie einen gültigen SMTP Server an!"),
         QString::fromUtf8("Bitte überprüfen Sie den SMTP Servernamen.")},
        {"no user", peer.server(), true, "", "pw", QString::fromUtf8("Bitte geben Sie einen gültigen SMTP Benutzer an!"),
         QString::fromUtf8("Bitte überprüfen Sie den SMTP Benutzernamen.")},
        {"no password", peer.server(), true, "u", "",
         QString::fromUtf8("Bitte geben Sie ein gültiges SMTP Kennwort ein!"),
         QString::fromUtf8("Bitte überprüfen Sie das angegebene SMTP Kennwort.")},
        {"success", peer.server(), false, "", "", QString(), "Verbindung erfolgreich getestet."},
        {"closed port", QStringLiteral("127.0.0.1:%1").arg(ClosedPort()), false, "", "", QString(),
         QString::fromUtf8("Die Verbindung zum Server ist fehlgeschlagen.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        f->CheckBoxAuthentication->setChecked(c.auth);
        f->EditSmtpServer->setText(c.server);
        f->EditUserName->setText(c.user);
        f->EditPassword->setText(c.password);
        QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton);
        EXPECT_EQ(Texts(), c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_TRUE(f->LabelTestConnection->text().startsWith(c.label)) << f->LabelTestConnection->text().toStdString();
        EXPECT_EQ(f->LabelConfigurationHeader->text(), "Testen der Verbindung:");
        EXPECT_TRUE(f->OrvRollOverSpeedBtn1->isEnabled());
    }
}

TEST_F(MailingPageTest, AbortButtonGivesUpTheMailingAndFreesTheSendButton)
{
    SmtpPeer peer(PeerOptions{.stall = true});
    AddRow("eva@x.de", "Muster", "Eva");
    AddRow("tom@x.de", "Tal", "Tom");
    f->EditSmtpServer->setText(peer.server());
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(f->AbortButton->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return peer.count("connect") > 0; }));
    QTest::mouseClick(f->AbortButton, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 20000));
    EXPECT_TRUE(f->SpeedButtonSend->isEnabled());
    EXPECT_FALSE(f->AbortButton->isEnabled());
    const QStringList lines = LogLines();
    EXPECT_TRUE(lines.contains(" Abbruch durch Benutzer initiiert."));
    // an abort is no failed send: the recipients were not tried
    EXPECT_EQ(lines.last(), QString::fromUtf8("0 Mail(s) gesendet. 2 Mail(s) wurden nicht versucht und bleiben \"zu versenden\"."));
    EXPECT_EQ(Statuses(), (QList<int>{0, 0}));
}

// "Sende" and "Abbrechen" grey each other in turn: pressed by key, neither hands the focus to
// the other, so a second key press neither aborts the mailing just started nor starts another
// after an abort.
TEST_F(MailingPageTest, SendAndAbortByKeyNeverHandTheFocusToEachOther)
{
    SmtpPeer peer(PeerOptions{.stall = true});
    AddRow("eva@x.de", "Muster", "Eva");
    f->EditSmtpServer->setText(peer.server());
    f->BackGroundBottom->setCurrentWidget(f->TabSendMail);
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    f->SpeedButtonSend->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f->SpeedButtonSend, Qt::Key_Space);
    ASSERT_TRUE(f->AbortButton->isEnabled());
    EXPECT_NE(QApplication::focusWidget(), f->AbortButton);
    ASSERT_TRUE(WaitFor([&] { return peer.count("connect") > 0; }));
    f->AbortButton->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f->AbortButton, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 20000));
    ASSERT_TRUE(f->SpeedButtonSend->isEnabled());
    EXPECT_NE(QApplication::focusWidget(), f->SpeedButtonSend);
    EXPECT_TRUE(QApplication::focusWidget() && f->TabSendMail->isAncestorOf(QApplication::focusWidget()))
        << "the focus stays on the page";
}

TEST_F(MailingPageTest, ScheduledModeTakesBlockAndPauseFromTheSenderPage)
{
    QLocale::setDefault(QLocale::c());
    SmtpPeer peer;
    for (const char* a : {"a@x.de", "b@x.de", "c@x.de"})
        AddRow(a, "N", "V");
    f->EditSmtpServer->setText(peer.server());
    f->SpinEditThreads->SetValue(8);  // scheduled mode sends with one worker
    f->RadioButtonScheduled->setChecked(true);
    f->SpinEditScheduledMails->SetValue(2);
    f->SpinEditScheduledMinutes->SetFloatValue(0.1);
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000));
    EXPECT_EQ(f->MailingPage().Job().WorkersCreated(), 1);
    const QStringList lines = LogLines();
    EXPECT_TRUE(lines.contains(QString::fromUtf8(" Thread 1 : Warte für  0,1 Minuten.")));
    EXPECT_TRUE(lines.contains(" Thread 1 : Verbindung zum SMTP Server wiederhergestellt."));
    EXPECT_EQ(lines.last(), "3 Mail(s) gesendet.");
    EXPECT_EQ(peer.count("data"), 3);
    EXPECT_EQ(Statuses(), (QList<int>{1, 1, 1}));
}

// ---- sent marks and the list's changes ---------------------------------------------------------

namespace {

class SentMarksTest : public MailingPageTest {
protected:
    // A stored list "Kunden" of 30 rows to send, open in the window and unchanged.
    void MakeStoredList()
    {
        for (int i = 0; i < 30; ++i)
            AddRow(QStringLiteral("r%1@x.de").arg(i), QStringLiteral("Name%1").arg(i), QStringLiteral("V%1").arg(i));
        f->ComboBoxFavorites->setEditText("Kunden");
        f->SpeedButtonSaveFavoriteClick();
        ASSERT_TRUE(f->OpenListTable().startsWith("RL"));
        ASSERT_FALSE(f->SpeedButtonSaveFavorite->isEnabled());
    }
    // A user edit through the grid: the first row's last name typed anew.
    void EditFirstLastName(const QString& text)
    {
        f->BackGroundBottom->setCurrentWidget(f->TabRecipients);
        QApplication::processEvents();
        f->Grid()->FocusCell(2, 1);
        QTest::keyClicks(f->Grid(), text);
        QTest::keyClick(f->Grid(), Qt::Key_Down);  // posts the row
        ASSERT_EQ(FirstLastName(), text);
        ASSERT_TRUE(f->SpeedButtonSaveFavorite->isEnabled());
    }
    QString FirstLastName()
    {
        return f->Connection().Scalar(QStringLiteral("SELECT \"Last Name\" FROM \"%1\" WHERE \"_ID\" = 1").arg(f->OpenListTable())).toString();
    }
    void Mail(SmtpPeer& peer)
    {
        f->EditSmtpServer->setText(peer.server());
        f->SpinEditThreads->SetValue(4);
        QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000)) << LogLines().join('\n').toStdString();
    }
    // Closes the window answering No to every question; the questions asked.
    QStringList CloseSayingNo()
    {
        boxes.clear();
        answers.assign(10, QMessageBox::No);
        EXPECT_TRUE(f->close());
        f.reset();
        answers.clear();
        return Texts();
    }
    void Restart()
    {
        boxes.clear();
        f = Make();
    }
    void OpenInNameBox(const QString& name)
    {
        f->ComboBoxFavorites->setCurrentIndex(f->ComboBoxFavorites->findText(name));
        f->ComboBoxFavoritesSelect();
    }
    // After the restart: the list shows every row sent and a second mailing sends nothing.
    void ExpectAllSentAndNothingSentAgain(SmtpPeer& peer)
    {
        ASSERT_TRUE(f->OpenListTable().startsWith("RL"));
        EXPECT_EQ(Statuses(), QList<int>(30, 1));
        EXPECT_EQ(FirstLastName(), "Name0") << "the user's edit was discarded";
        Mail(peer);
        EXPECT_EQ(peer.count("data"), 30);
        EXPECT_EQ(LogLines().last(), QString::fromUtf8(" Es sind keine Empfänger als \"zu versenden\" markiert. Bitte "
                                                       "bearbeiten Sie die Empfängerliste."));
    }
    // How the run that is closed with held marks keeps them, and when the holder lets go.
    enum class Held { ReleasedBeforeRestart, StillHeldAtRestart, NoJournal };
    void AbortAndCloseWithHeldMarks(Held mode);
    static const QString& ListQuestion()
    {
        static const QString q = QString::fromUtf8("Änderungen an der Empfängerliste \"Kunden\" speichern?");
        return q;
    }
};

} // namespace

// A mailing without user edits leaves the list unchanged: closing asks nothing about the list; a
// user edit made before the mailing is asked about and discarded with No, the marks stay.
TEST_F(SentMarksTest, NoToEveryQuestionAfterAMailingKeepsTheMarks)
{
    SmtpPeer peer;
    MakeStoredList();
    Mail(peer);
    ASSERT_EQ(peer.count("data"), 30);
    EXPECT_EQ(Statuses(), QList<int>(30, 1));
    EXPECT_FALSE(f->SpeedButtonSaveFavorite->isEnabled()) << "the mailing alone changes nothing";
    EXPECT_FALSE(CloseSayingNo().contains(ListQuestion()));
    Restart();
    ExpectAllSentAndNothingSentAgain(peer);
}

TEST_F(SentMarksTest, NoToEveryQuestionAfterAnEditAndAMailingDropsTheEditAndKeepsTheMarks)
{
    SmtpPeer peer;
    MakeStoredList();
    EditFirstLastName("Geaendert");
    Mail(peer);
    ASSERT_EQ(peer.count("data"), 30);
    EXPECT_EQ(Statuses(), QList<int>(30, 1));
    const QStringList asked = CloseSayingNo();
    EXPECT_TRUE(asked.contains(ListQuestion())) << asked.join('\n').toStdString();
    Restart();
    ExpectAllSentAndNothingSentAgain(peer);
}

// "Abbrechen" while another program (sqlite3 with BEGIN IMMEDIATE) holds the database and the
// marks of sent mails wait; then the window is closed: the close says what becomes of them, the
// run's journal keeps them, and once the database is free the next start writes them before
// anything else, so a second mailing sends no row twice. A run without a journal (it could be
// made in none of its folders) says at the close that the marks would be lost; "Nein" keeps the
// window open, and once the database is free the close writes them. When the database is still
// held at the next start, a mailing started then is refused with its red line and sends nothing;
// once the holder lets go the marks are written without another start, and the next mailing
// sends the rest.
void SentMarksTest::AbortAndCloseWithHeldMarks(Held mode)
{
    const bool journal = mode != Held::NoJournal;
    if (QStandardPaths::findExecutable("sqlite3").isEmpty())
        GTEST_SKIP() << "sqlite3 is not installed";
    if (!journal) {
        f.reset();
        for (const QString& folder : app::TRunJournal::Folders("Quillory", dir.file("qly.db"))) {
            QDir(folder).removeRecursively();
            QDir().mkpath(QFileInfo(folder).absolutePath());
            qlytest::writeFileBytes(folder, "kein Ordner");
        }
        Restart();
        ASSERT_FALSE(f->RunJournal()->Journal());
        ASSERT_EQ(Texts().filter("kein Journal").size(), 1) << Texts().join('\n').toStdString();
    }
    PeerOptions slow;
    slow.delayDataMs = 200;
    SmtpPeer peer(slow);
    MakeStoredList();
    if (mode == Held::StillHeldAtRestart) {
        // The mail is stored ("Speichern"): the next start lists it in the subject box.
        f->BackGroundBottom->setCurrentWidget(f->TabContent);
        QApplication::processEvents();
        QTest::mouseClick(f->SpeedButtonSaveMailToDB, Qt::LeftButton);
        ASSERT_FALSE(f->SpeedButtonSaveMailToDB->isEnabled()) << Texts().join('\n').toStdString();
    }
    f->EditSmtpServer->setText(peer.server());
    f->SpinEditThreads->SetValue(4);
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return peer.count("data") >= 6; }, 60000)) << LogLines().join('\n').toStdString();
    // Another program takes the database's write lock.
    QProcess holder;
    holder.start("sqlite3", {f->Connection().FileName()});
    ASSERT_TRUE(holder.waitForStarted(5000));
    holder.write(".timeout 20000\nBEGIN IMMEDIATE;\n");
    const auto release = qScopeGuard([&] {
        if (holder.state() != QProcess::NotRunning) {
            holder.write("ROLLBACK;\n.quit\n");
            holder.closeWriteChannel();
            if (!holder.waitForFinished(5000))
                holder.kill();
        }
    });
    ASSERT_TRUE(WaitFor([&] { return LogLines().join('\n').contains("belegt"); }, 60000)) << LogLines().join('\n').toStdString();
    QTest::mouseClick(f->AbortButton, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000)) << LogLines().join('\n').toStdString();
    const int held = f->MailingPage().Job().Recipients()->PendingMarks();
    ASSERT_GT(held, 0) << LogLines().join('\n').toStdString();
    const QString listTable = f->OpenListTable();
    const QString dbFile = f->Connection().FileName();
    const int sentBefore = peer.count("data");

    if (journal) {
        // Closed: the question says what becomes of the marks; "Ja" closes (no wait for the
        // database), "Nein" to storing the mail.
        boxes.clear();
        answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::No, QMessageBox::No};
        EXPECT_TRUE(f->close());
        ASSERT_FALSE(boxes.isEmpty());
        EXPECT_EQ(boxes[0].text, TMailingJob::UnmarkedOnCloseQuestion(held));
        f.reset();
        if (mode == Held::StillHeldAtRestart) {
            // The next start while sqlite3 still holds the database: the start says it is in use
            // by another program. The holder lets go and the user tries again; another program
            // takes the database again right after the start's check (from then on the file
            // layer refuses the write lock, as it refuses a held one): the earlier run's marks
            // wait, and a mailing started now is refused before a mail goes out.
            qlytest::FaultVfs::Install();
            const auto disarm = qScopeGuard([] { qlytest::FaultVfs::Disarm(); });
            int asked = 0;
            onBox = [&](const QString& text) {
                if (!text.contains("wird von einem anderen Programm verwendet"))
                    return;
                ++asked;
                holder.write("ROLLBACK;\n.quit\n");
                holder.closeWriteChannel();
                holder.waitForFinished(10000);
                // The check takes the write lock (two calls of the file layer); the next one is
                // refused.
                qlytest::FaultVfs::Arm(qlytest::FaultOp::Lock, 3, SQLITE_BUSY);
            };
            answers = {QMessageBox::Retry};
            recordErrors = true;
            Restart();
            recordErrors = false;
            onBox = {};
            ASSERT_EQ(asked, 1) << Texts().join('\n').toStdString();
            ASSERT_GT(qlytest::FaultVfs::Failures(), 0) << "the database was taken after the start's check";
            const QString table = listTable;
            // The remembered list cannot be opened now; that is said once, and the window is
            // set up all the same.
            EXPECT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
            EXPECT_TRUE(f->OpenListTable().isEmpty());
            EXPECT_GE(f->ComboBoxSubject->findText("Hallo %First Name%"), 0) << "the stored mails are listed";
            f->EditSmtpServer->setText(peer.server());
            QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
            ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000)) << LogLines().join('\n').toStdString();
            const QString refused = QStringLiteral(" Fehler: %1 gesendete Mail(s) einer früheren Sitzung sind noch nicht als "
                                                   "gesendet markiert, weil die Datenbank sie zurzeit nicht aufnehmen kann. "
                                                   "Bitte starten Sie den Versand gleich noch einmal.")
                                        .arg(held);
            const QStringList lines = LogLines();
            ASSERT_EQ(lines.value(lines.size() - 1), refused) << lines.join('\n').toStdString();
            EXPECT_EQ(f->MemoLogFile->LineColor(int(lines.size()) - 1), mailcolors::Red);
            QTest::qWait(300);
            EXPECT_EQ(peer.count("data"), sentBefore) << "nothing sent while the marks wait";
            // The other program lets go: the marks are written in this run, without another start.
            qlytest::FaultVfs::Disarm();
            const auto unmarked = [&] {
                return f->Connection().Scalar(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE \"Status\" = 0").arg(table)).toInt();
            };
            ASSERT_TRUE(WaitFor([&] { return unmarked() <= 30 - sentBefore; }, 15000))
                << "marked: " << 30 - unmarked() << " of " << sentBefore;
            // "Senden" again at once: no list is open yet, which the log says; then "Kunden" is
            // chosen in the name box.
            QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
            EXPECT_EQ(LogLines().value(LogLines().size() - 1),
                      QString::fromUtf8(" Es sind keine Empfänger als \"zu versenden\" markiert. Bitte bearbeiten Sie die "
                                        "Empfängerliste."));
            OpenInNameBox("Kunden");
        } else {
            holder.write("ROLLBACK;\n.quit\n");
            holder.closeWriteChannel();
            ASSERT_TRUE(holder.waitForFinished(10000));
        }
    } else {
        // Nowhere to keep them: the close says they would be lost; "Nein" stays.
        boxes.clear();
        answers = {QMessageBox::No};
        EXPECT_FALSE(f->close());
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0].text, TMailingJob::UnmarkedOnCloseQuestion(held, false));
        EXPECT_TRUE(boxes[0].text.contains("gehen diese Markierungen verloren")) << boxes[0].text.toStdString();
        holder.write("ROLLBACK;\n.quit\n");
        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(10000));
        // The database is free again: the close writes the marks and asks nothing about them.
        boxes.clear();
        answers = {QMessageBox::No, QMessageBox::No, QMessageBox::No};
        EXPECT_TRUE(f->close());
        EXPECT_TRUE(Texts().filter("markiert").isEmpty()) << Texts().join('\n').toStdString();
        f.reset();
    }

    // The next start (the marks are written first, when a journal kept them); a second mailing
    // sends the rest, each once.
    if (mode != Held::StillHeldAtRestart)
        Restart();
    ASSERT_TRUE(f->OpenListTable().startsWith("RL"));
    Mail(peer);
    QMap<QString, int> times;
    for (const QJsonObject& e : peer.events())
        if (e["ev"].toString() == "data")
            for (const QJsonValue& r : e["rcpts"].toArray())
                ++times[r.toString()];
    EXPECT_EQ(times.size(), 30) << "every row once";
    for (auto it = times.begin(); it != times.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString() << " sent twice";
    EXPECT_GT(sentBefore, 0);
    EXPECT_EQ(Statuses(), QList<int>(30, 1));
}

TEST_F(SentMarksTest, AbortAndCloseWithMarksHeldByABusyDatabaseSendNoRowTwice)
{
    AbortAndCloseWithHeldMarks(Held::ReleasedBeforeRestart);
}

TEST_F(SentMarksTest, AMailingWhileAnEarlierRunsMarksWaitIsRefusedUntilTheHolderLetsGo)
{
    AbortAndCloseWithHeldMarks(Held::StillHeldAtRestart);
}

TEST_F(SentMarksTest, WithoutAJournalTheCloseSaysHeldMarksWouldBeLost)
{
    AbortAndCloseWithHeldMarks(Held::NoJournal);
}

// A run killed after its mailing leaves the list's lock and backup; the next start answers No to
// restoring the list: the user's edit goes, the marks stay.
TEST_F(SentMarksTest, NoToRestoringAListLeftByAKilledRunKeepsTheMarks)
{
    SmtpPeer peer;
    MakeStoredList();
    EditFirstLastName("Geaendert");
    Mail(peer);
    ASSERT_EQ(peer.count("data"), 30);

    // What the killed run leaves on disk: the database as it is now, with the lock of a process
    // that no longer runs.
    const QString db = f->Connection().FileName();
    const QString snapshot = dir.file("killed.db");
    f->Connection().Execute("VACUUM INTO ?", {snapshot});
    CloseSayingNo();
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    {
        db::Connection c;
        c.Open(snapshot);
        const QString lock = c.Scalar("SELECT LockedBy FROM RecipientsLists WHERE Name = 'Kunden'").toString();
        ASSERT_FALSE(lock.isEmpty());
        const recipients::TLockOwner owner = recipients::TLockOwner::Parse(lock);
        ASSERT_TRUE(owner.complete);
        c.Execute("UPDATE RecipientsLists SET LockedBy = ?",
                  {QStringLiteral("%1@%2:%3:1").arg(owner.user, owner.host).arg(child)});
        const QString id = c.Scalar("SELECT ID FROM RecipientsLists WHERE Name = 'Kunden'").toString();
        ASSERT_TRUE(c.TableExists("Undo_RL" + id));
    }
    ASSERT_TRUE(QFile::remove(db));
    ASSERT_TRUE(QFile::rename(snapshot, db));

    // The remembered list opens at the start, asking about the left-over edits.
    answers = {QMessageBox::No};
    Restart();
    OpenInNameBox("Kunden");
    ASSERT_EQ(Texts().size(), 1);
    EXPECT_TRUE(Texts()[0].startsWith(QString::fromUtf8("Die Liste \"Kunden\" konnte in der letzten Sizung nicht gespeichert werden.")));
    ExpectAllSentAndNothingSentAgain(peer);
}

// ---- TLS, passwords and the connection test's limits -------------------------------------------

namespace {

const QString kNotConnected = QString::fromUtf8(
    "Die Verbindung zum Server ist fehlgeschlagen. Bitte überprüfen Sie den SMTP Server und stellen Sie sicher, "
    "dass eine Verbindung zum Internet besteht.\n\n");
const QString kLoginFailed = QString::fromUtf8(
    "Authentifizierung fehlgeschlagen. Bitte überprüfen Sie SMTP Benutzernamen und Kennwort. \n\nDer Server "
    "antwortet:\n");

QColor LabelColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

} // namespace

// Port 465 with a certificate from a CA the program trusts: the connection test and a mailing
// succeed, and the relay in front of the server sees nothing in clear. A self-signed
// certificate fails the test.
TEST_F(MailingPageTest, ConnectionTestAndMailingOnPort465)
{
    {
        PeerOptions options{.auth = "hans:geheim"};
        options.implicitTls = true;
        options.caSigned = true;
        SmtpPeer peer(options);
        ScopedEnv trust("SSL_CERT_FILE", peer.caFile().toLocal8Bit());
        f->EditSmtpServer->setText("127.0.0.1:465");
        f->CheckBoxAuthentication->setChecked(true);
        f->EditUserName->setText("hans");
        f->EditPassword->setText("geheim");
        QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton);
        EXPECT_EQ(f->LabelTestConnection->text(), "Verbindung erfolgreich getestet.");
        EXPECT_EQ(LabelColor(f->LabelTestConnection), QColor(0, 128, 0));
        EXPECT_EQ(peer.count("auth"), 1);

        AddRow("eva@x.de", "Muster", "Eva");
        AddRow("tom@x.de", "Tal", "Tom");
        f->SpinEditThreads->SetValue(2);
        QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); })) << LogLines().join('\n').toStdString();
        EXPECT_EQ(LogLines().last(), "2 Mail(s) gesendet.");
        EXPECT_EQ(Statuses(), (QList<int>{1, 1}));
        f->SpinEditThreads->SetValue(1);  // the settings outlive the window
        ASSERT_EQ(peer.messageFiles().size(), 2);
        EXPECT_EQ(ParseMail(peer.raw(0)).parts.value(0).text.left(9), "Guten Tag");
        const QList<QByteArray> tapped = peer.tapped();
        EXPECT_GE(tapped.size(), 2);
        for (const QByteArray& bytes : tapped)
            for (const char* plain : {"Subject:", "Guten Tag", "geheim", "AUTH", "MAIL FROM"})
                EXPECT_FALSE(bytes.contains(plain)) << plain;
    }
    {
        PeerOptions options;
        options.implicitTls = true;  // self-signed
        SmtpPeer peer(options);
        f->CheckBoxAuthentication->setChecked(false);
        QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton);
        EXPECT_TRUE(f->LabelTestConnection->text().startsWith(
            QString::fromUtf8("Die Verbindung zum Server ist fehlgeschlagen. Das Zertifikat des Servers ist nicht "
                              "vertrauenswürdig: Es ist selbst signiert.")))
            << f->LabelTestConnection->text().toStdString();
        EXPECT_TRUE(f->LabelTestConnection->text().contains("certificate"));
        EXPECT_EQ(LabelColor(f->LabelTestConnection), QColor(255, 0, 0));
    }
}

// A server the program cannot use, in the connection test and in a mailing: the user reads in
// German what is wrong and what to check, followed by the library's or the server's own text.
TEST_F(MailingPageTest, RefusedServersAreExplainedInGermanInTheTestAndTheLog)
{
    const QString unknownIssuer = QString::fromUtf8(
        "Das Zertifikat des Servers ist nicht vertrauenswürdig: Sein Aussteller ist unbekannt. Bitte verwenden Sie den "
        "SMTP Server, den Ihr Anbieter nennt, oder lassen Sie den Aussteller auf diesem Computer als vertrauenswürdig "
        "eintragen.");
    struct Case {
        const char* name;
        PeerOptions options;
        bool trustCa;
        bool closedPort;
        QString password;  // with authentication
        QString cause;     // the German sentence
        QString detail;    // in the library's or server's text that follows
    };
    auto tls = [](bool caSigned, const QString& host = {}, bool expired = false) {
        PeerOptions o;
        o.startTls = true;
        o.caSigned = caSigned;
        o.certHost = host;
        o.expired = expired;
        return o;
    };
    const Case cases[] = {
        {"self-signed", tls(false), false, false, {},
         QString::fromUtf8("Das Zertifikat des Servers ist nicht vertrauenswürdig: Es ist selbst signiert. Bitte "
                           "verwenden Sie den SMTP Server, den Ihr Anbieter nennt, oder lassen Sie das Zertifikat auf "
                           "diesem Computer als vertrauenswürdig eintragen."),
         "self-signed certificate"},
        {"unknown issuer", tls(true), false, false, {}, unknownIssuer, "unable to get local issuer certificate"},
        {"other host name", tls(true, "mail.example.org"), true, false, {},
         QString::fromUtf8("Das Zertifikat des Servers gehört zu einem anderen Servernamen. Bitte geben Sie den SMTP "
                           "Server mit dem Namen an, den Ihr Anbieter nennt."),
         "127.0.0.1"},
        {"expired", tls(true, {}, true), true, false, {},
         QString::fromUtf8("Das Zertifikat des Servers ist abgelaufen. Bitte prüfen Sie Datum und Uhrzeit dieses "
                           "Computers; stimmen sie, muss der Betreiber des Servers das Zertifikat erneuern."),
         "certificate has expired"},
        {"closed port", {}, false, true, {},
         QString::fromUtf8("Der Server hat die Verbindung abgelehnt: An diesem Port nimmt er keine Verbindungen an. "
                           "Bitte überprüfen Sie den SMTP Server und den Port."),
         "127.0.0.1"},
        {"refused login", PeerOptions{.auth = "hans:geheim"}, false, false, "falsch",
         QString::fromUtf8("Der Server hat die Anmeldung abgelehnt. Bitte überprüfen Sie SMTP Benutzernamen und "
                           "Kennwort."),
         "535"},
    };
    AddRow("eva@x.de", "Muster", "Eva");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SmtpPeer> peer;
        if (!c.closedPort)
            peer.emplace(c.options);
        std::optional<ScopedEnv> trust;
        if (c.trustCa)
            trust.emplace("SSL_CERT_FILE", peer->caFile().toLocal8Bit());
        f->EditSmtpServer->setText(c.closedPort ? QStringLiteral("127.0.0.1:%1").arg(ClosedPort()) : peer->server());
        f->CheckBoxAuthentication->setChecked(!c.password.isEmpty());
        f->EditUserName->setText(c.password.isEmpty() ? QString() : QStringLiteral("hans"));
        f->EditPassword->setText(c.password);

        // the sender page's test
        QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton);
        const QString label = f->LabelTestConnection->text();
        EXPECT_EQ(LabelColor(f->LabelTestConnection), QColor(255, 0, 0));
        if (c.password.isEmpty()) {
            const QString head = QString::fromUtf8("Die Verbindung zum Server ist fehlgeschlagen. ") + c.cause + "\n\n";
            EXPECT_TRUE(label.startsWith(head)) << label.toStdString();
            EXPECT_TRUE(label.mid(head.size()).contains(c.detail)) << label.toStdString();
            EXPECT_FALSE(label.contains("Internet")) << "the cause is no matter of the Internet connection";
        } else {
            // the login has its own sentence, with the server's answer
            EXPECT_TRUE(label.startsWith(kLoginFailed + c.detail)) << label.toStdString();
        }

        // a mailing
        const qsizetype before = LogLines().size();
        QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); })) << LogLines().join('\n').toStdString();
        const QStringList lines = LogLines().mid(before);
        const QString prefix = QStringLiteral(" Thread 1 : SMTP Fehler: ") + c.cause;
        const auto red = std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
        ASSERT_NE(red, lines.end()) << lines.join('\n').toStdString();
        const QString rest = red->mid(prefix.size());
        EXPECT_TRUE(rest.startsWith(c.password.isEmpty() ? QStringLiteral(" (") : QStringLiteral(" Der Server antwortet: ")))
            << rest.toStdString();
        EXPECT_TRUE(rest.contains(c.detail)) << rest.toStdString();
        EXPECT_EQ(f->MemoLogFile->LineColor(int(before + (red - lines.begin()))), mailcolors::Red);
        EXPECT_EQ(Statuses(), QList<int>{0});
        if (peer) {
            EXPECT_TRUE(peer->messageFiles().isEmpty());
            EXPECT_EQ(peer->count("noop"), 0);
        }
    }
    f->CheckBoxAuthentication->setChecked(false);
}

// Authentication on: a server elsewhere without STARTTLS is refused before AUTH (the test switch
// makes 127.0.0.1 count as elsewhere), a server without AUTH is no successful test.
TEST_F(MailingPageTest, ConnectionTestRefusesAPasswordInClearAndALoginThatCannotHappen)
{
    f->CheckBoxAuthentication->setChecked(true);
    f->EditUserName->setText("hans");
    f->EditPassword->setText("geheim");
    {
        SmtpPeer peer(PeerOptions{.auth = "hans:geheim"});
        ScopedEnv remote("QLY_TEST_LOOPBACK_IS_REMOTE", "1");
        f->EditSmtpServer->setText(peer.server());
        QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton);
        // The server was reached: only what it lacks is said, no advice about the Internet.
        EXPECT_EQ(f->LabelTestConnection->text(),
                  QString::fromUtf8("Der Server bietet keine verschlüsselte Verbindung an; das Kennwort "
                                    "wird nicht unverschlüsselt gesendet."));
        EXPECT_EQ(LabelColor(f->LabelTestConnection), QColor(255, 0, 0));
        EXPECT_EQ(peer.count("auth_cmd"), 0);
    }
    {
        SmtpPeer peer;  // offers no AUTH
        f->EditSmtpServer->setText(peer.server());
        QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton);
        EXPECT_EQ(f->LabelTestConnection->text(),
                  QString::fromUtf8("Der Server bietet keine Anmeldung (AUTH) an; Benutzername und "
                                    "Kennwort können nicht verwendet werden."));
        EXPECT_EQ(LabelColor(f->LabelTestConnection), QColor(255, 0, 0));
    }
}

// A server that does not greet: "Verbindungstest fehlgeschlagen." with the cause after the wait
// (30 s; shortened here), and the window paints meanwhile.
TEST_F(MailingPageTest, ConnectionTestGivesUpASilentServerAfterItsWait)
{
    SmtpPeer peer(PeerOptions{.stall = true});
    f->CheckBoxAuthentication->setChecked(false);
    f->EditSmtpServer->setText(peer.server());
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    f->LabelTestConnection->installEventFilter(&counter);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    EXPECT_EQ(f->MailingPage().ConnectionTest().WaitLimitMs, 30000) << "the page says the test may take 30 s";
    f->MailingPage().ConnectionTest().WaitLimitMs = 2000;
    {
        qlytest::HangGuard guard("the connection test waited for the silent server beyond its limit");
        QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton);
    }
    f->LabelTestConnection->removeEventFilter(&counter);
    EXPECT_TRUE(f->LabelTestConnection->text().startsWith(
        "Verbindungstest fehlgeschlagen. Der Server hat nicht innerhalb von 2 Sekunden geantwortet."))
        << f->LabelTestConnection->text().toStdString();
    EXPECT_GE(ticks, 3) << "the event loop ran during the wait"; // a blocked one counts none
    EXPECT_GE(counter.paints, 1) << "the label was painted during the wait";
}

// Quitting the program while a test waits for a silent server: the application's loop ends at
// once, and so does the window's end (the attempt is cut off, not waited for).
TEST_F(MailingPageTest, QuitDuringAConnectionTestReturnsAtOnce)
{
    SmtpPeer peer(PeerOptions{.stall = true});
    f->CheckBoxAuthentication->setChecked(false);
    f->EditSmtpServer->setText(peer.server());
    // The window's wait would give the test up only after ten minutes: a loop that waited for
    // it before returning would leave the guard to end the run.
    f->MailingPage().ConnectionTest().WaitLimitMs = 600000;
    QTimer::singleShot(0, [&] { QTest::mouseClick(f->OrvRollOverSpeedBtn1, Qt::LeftButton); });
    QTimer::singleShot(600, [&] {
        EXPECT_EQ(f->LabelTestConnection->text(), "Teste ...");
        QCoreApplication::quit();
    });
    {
        qlytest::HangGuard guard("the program's loop waited for the connection test after quit");
        QCoreApplication::exec();
    }
    EXPECT_EQ(peer.count("connect"), 1);
    answers = {QMessageBox::No, QMessageBox::No, QMessageBox::No};
    {
        // The attempt itself would give up only after its 30 s connect time-out.
        qlytest::HangGuard guard("the window's end waited for the attempt", 20);
        f->close();
        f.reset();
    }
}

// A scheduled mailing whose server is gone after the pause: the failed reconnection is a red
// line, never followed by the line that says the connection was restored.
TEST_F(MailingPageTest, ScheduledReconnectionToAServerThatIsGoneIsLoggedAsFailed)
{
    QLocale::setDefault(QLocale::c());
    std::optional<SmtpPeer> peer(std::in_place);
    AddRow("a@x.de", "N", "V");
    AddRow("b@x.de", "N", "V");
    f->EditSmtpServer->setText(peer->server());
    f->RadioButtonScheduled->setChecked(true);
    f->SpinEditScheduledMails->SetValue(1);
    f->SpinEditScheduledMinutes->SetFloatValue(0.1);
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    const QString waiting = QString::fromUtf8(" Thread 1 : Warte für  0,1 Minuten.");
    ASSERT_TRUE(WaitFor([&] { return LogLines().contains(waiting); })) << LogLines().join('\n').toStdString();
    peer.reset();  // the server goes away during the pause
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 60000));
    const QStringList lines = LogLines();
    const int pause = int(lines.indexOf(waiting));
    const int red = int(lines.indexOf(QRegularExpression("^ Thread 1 : SMTP Fehler: .+")));
    ASSERT_GT(red, pause) << lines.join('\n').toStdString();
    EXPECT_EQ(f->MemoLogFile->LineColor(red), mailcolors::Red);
    EXPECT_FALSE(lines.contains(" Thread 1 : Verbindung zum SMTP Server wiederhergestellt."));
    // the second recipient was never tried: the connection for it failed
    EXPECT_EQ(lines.last(), QString::fromUtf8("1 Mail(s) gesendet. 1 Mail(s) wurden nicht versucht und bleiben \"zu versenden\"."));
    EXPECT_EQ(Statuses(), (QList<int>{1, 0}));
    // the sender page's settings outlive the window: leave the parallel mode behind
    f->RadioButtonMultiThread->setChecked(true);
}

// The first recipient's address is broken, and the server holds each mail's answer until the test
// lets it go, one mail at a time, the next only once the window shows the line of the one before.
// The window shows each mail's line as its answer comes (the red line before any answer, then one
// green line a mail: lines kept back for a batch would never show while the server waits), and
// every line carries the time its outcome happened: in the log saved with "Speichern", a second
// from the server's answer up to the line's showing in the window.
TEST_F(MailingPageTest, EachMailsLineShowsWhenItHappensWithItsOwnTime)
{
    SmtpPeer peer(PeerOptions{.holdData = true});
    AddRow("kunde00@@beispiel.de", "Null", "Kunde");
    const int rows = 14;
    const auto address = [](int i) { return QStringLiteral("kunde%1@beispiel.de").arg(i, 2, 10, QLatin1Char('0')); };
    for (int i = 1; i <= rows; ++i)
        AddRow(address(i), "N", "V");
    f->EditSmtpServer->setText(peer.server());
    f->RadioButtonMultiThread->setChecked(true);
    f->SpinEditThreads->SetValue(1);
    // What the window shows (the queue of lines not written yet is not read).
    const auto shown = [&] { return f->MemoLogFile->document()->toPlainText(); };
    const auto sentLine = [&](int i) { return QStringLiteral(" Thread 1 : %1  gesendet.").arg(address(i)); };
    const auto answered = [&] {
        int n = 0;
        for (const QJsonObject& e : peer.events())
            n += e.value("ev").toString() == "answer" ? 1 : 0;
        return n;
    };
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return shown().contains("kunde00@@beispiel.de Fehler:"); }, 120000))
        << "the red line did not show while the server held the first mail\n" << shown().toStdString();
    EXPECT_EQ(answered(), 0);
    // When each mail's line showed in the window (ms since the epoch), by mail.
    QList<qint64> seen;
    for (int i = 1; i <= rows; ++i) {
        peer.release(i);
        ASSERT_TRUE(WaitFor([&] { return shown().contains(sentLine(i)); }, 120000))
            << "mail " << i << "'s line did not show while the server held the next mail\n" << shown().toStdString();
        seen << QDateTime::currentMSecsSinceEpoch();
        EXPECT_EQ(answered(), i);
        EXPECT_GE(f->ProgressBar->value(), i + 1);
        if (i < rows) {
            EXPECT_FALSE(shown().contains(sentLine(i + 1))) << "a mail logged as sent before the server answered it";
        }
    }
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 120000)) << "the mailing did not end";

    const QString saved = dir.file("log.txt");
    flowtest::WhenFileDialogShows([&](QFileDialog* dlg) { flowtest::TypeIntoFileDialog(dlg, saved); });
    QTest::mouseClick(f->SpeedButtonSaveLogFile, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(saved); }, 120000)) << "the log was not saved";
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    // when the server answered each mail, by recipient
    QMap<QString, qint64> answer;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "answer")
            answer.insert(e.value("rcpts").toArray().at(0).toString(), qint64(e.value("t").toDouble() * 1000));
    ASSERT_EQ(answer.size(), rows);
    // Seconds of the day apart, from a to b (a log line names no date; a run may pass midnight).
    const auto secondsFrom = [](qint64 a, const QTime& b) {
        const int from = QDateTime::fromMSecsSinceEpoch(a).time().msecsSinceStartOfDay() / 1000;
        return ((b.msecsSinceStartOfDay() / 1000 - from) % 86400 + 86400) % 86400;
    };
    static const QRegularExpression sent(R"(^(\d\d:\d\d:\d\d) Thread 1 : kunde(\d\d)@beispiel\.de  gesendet\.$)");
    int compared = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = sent.match(line);
        if (!m.hasMatch())
            continue;
        const int i = m.captured(2).toInt();
        ASSERT_TRUE(i >= 1 && i <= rows && answer.contains(address(i))) << line.toStdString();
        // The line's second lies between the answer's second and the second its line showed.
        const QTime stamp = QTime::fromString(m.captured(1), QStringLiteral("hh:mm:ss"));
        const qint64 at = answer.value(address(i));
        const int afterAnswer = secondsFrom(at, stamp);
        const int toShowing = secondsFrom(at, QDateTime::fromMSecsSinceEpoch(seen.at(i - 1)).time());
        EXPECT_LE(afterAnswer, toShowing) << line.toStdString() << ": answered at "
                                          << QDateTime::fromMSecsSinceEpoch(at).toString("hh:mm:ss.zzz").toStdString()
                                          << ", shown at "
                                          << QDateTime::fromMSecsSinceEpoch(seen.at(i - 1)).toString("hh:mm:ss.zzz").toStdString();
        ++compared;
    }
    EXPECT_EQ(compared, rows) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.at(lines.size() - 2), QString::fromUtf8("14 Mail(s) gesendet. 1 Mail(s) konnten nicht gesendet werden."));
}

// An abort after a refused recipient: the totals say how many were sent, how many failed and how
// many were not tried, each a sentence of its own, and the progress bar stands at the recipients
// whose outcome is known.
TEST_F(MailingPageTest, AnAbortsTotalsCountSentFailedAndNotTriedApart)
{
    SmtpPeer peer(PeerOptions{.reject = {"r2@x.de"}, .delayDataMs = 300});
    for (int i = 1; i <= 30; ++i)
        AddRow(QStringLiteral("r%1@x.de").arg(i), "N", "V");
    f->EditSmtpServer->setText(peer.server());
    f->RadioButtonMultiThread->setChecked(true);
    f->SpinEditThreads->SetValue(1);
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return LogLines().contains(" Thread 1 : r4@x.de  gesendet."); }, 30000));
    QTest::mouseClick(f->AbortButton, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 30000));
    const QStringList lines = LogLines();
    int sent = 0;
    for (const QString& l : lines)
        sent += l.endsWith("  gesendet.") ? 1 : 0;
    ASSERT_GE(sent, 3);
    const QString totals = QString::fromUtf8("%1 Mail(s) gesendet. 1 Mail(s) konnten nicht gesendet werden. %2 Mail(s) "
                                             "wurden nicht versucht und bleiben \"zu versenden\".")
                               .arg(sent)
                               .arg(30 - sent - 1);
    EXPECT_EQ(lines.last(), totals) << lines.join('\n').toStdString();
    EXPECT_EQ(f->MemoLogFile->LineColor(int(lines.size()) - 1), mailcolors::Blue);
    EXPECT_EQ(f->ProgressBar->value(), sent + 1);
    EXPECT_EQ(f->ProgressBar->maximum(), 30);
    EXPECT_EQ(Statuses().count(1), sent);
    QDir().mkpath(QStringLiteral(QLY_SCREENSHOT_DIR));
    f->TabSendMail->grab().save(QStringLiteral(QLY_SCREENSHOT_DIR "/mailing-abort-totals.png"));
}

// The abort button during a mailing with eight workers: the abort line carries the click's time
// and the log stands in time order around it: every mail whose answer came before the click is
// logged as sent above it, the mails the workers were sending are finished and logged below it
// (at most two a worker: the one whose answer was awaited and, with pipelining, the next one's
// envelope), then the workers' ends; the rows marked sent are exactly the mails the server holds.
TEST_F(MailingPageTest, AbortLineStandsInTimeOrderAmongTheMailsAroundIt)
{
    SmtpPeer peer(PeerOptions{.pipelining = true});
    f->Connection().Execute("BEGIN");
    for (int i = 1; i <= 3000; ++i)
        f->Connection().Execute(QStringLiteral("INSERT INTO \"%1\" (\"Email\", \"Last Name\", \"First Name\", \"Status\") "
                                               "VALUES (?, 'N', 'V', 0)")
                                    .arg(f->OpenListTable()),
                                {QStringLiteral("r%1@x.de").arg(i)});
    f->Connection().Execute("COMMIT");
    f->ListStore().Requery();
    f->EditSmtpServer->setText(peer.server());
    f->RadioButtonMultiThread->setChecked(true);
    f->SpinEditThreads->SetValue(8);
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return peer.count("data") >= 150; }, 60000));
    const QTime before = QTime::currentTime();
    QTest::mouseClick(f->AbortButton, Qt::LeftButton);
    const QTime after = QTime::currentTime();
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); }, 30000));

    const QStringList timed = f->MemoLogFile->Lines();
    const QStringList lines = LogLines();
    const int abort = int(lines.indexOf(" Abbruch durch Benutzer initiiert."));
    ASSERT_GE(abort, 0);
    const QTime clicked = QTime::fromString(timed.at(abort).left(8), QStringLiteral("hh:mm:ss"));
    EXPECT_GE(clicked, QTime(before.hour(), before.minute(), before.second()));
    EXPECT_LE(clicked, after);
    QString last;
    for (const QString& line : timed)
        if (QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ")).match(line).hasMatch()) {
            EXPECT_GE(line.left(8), last) << timed.join('\n').toStdString();
            last = line.left(8);
        }
    QSet<QString> logged;
    static const QRegularExpression sent("^ Thread \\d+ : (\\S+)  gesendet\\.$");
    int sentBelow = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = sent.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        logged.insert(m.captured(1));
        sentBelow += i > abort ? 1 : 0;
    }
    EXPECT_LE(sentBelow, 16);
    // after the abort line: the mails in flight, the workers' ends and the totals only (and, where
    // the mails in flight take longer than the notice's delay on a busy machine, the notice once)
    int notices = 0;
    for (int i = abort + 1; i < lines.size() - 2; ++i) {
        if (lines.at(i).startsWith(QString::fromUtf8(" Die Mails, die gerade gesendet werden"))) {
            ++notices;
            continue;
        }
        EXPECT_TRUE(lines.at(i).endsWith(" : beendet.") || sent.match(lines.at(i)).hasMatch()) << lines.at(i).toStdString();
    }
    EXPECT_LE(notices, 1);
    EXPECT_EQ(lines.mid(abort + 1).filter(" : beendet.").size(), 8);

    QSet<QString> onTheServer, markedSent;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "data")
            onTheServer.insert(e.value("rcpts").toArray().at(0).toString());
    for (const QVariantList& row : f->Connection().Select(
             QStringLiteral("SELECT \"Email\" FROM \"%1\" WHERE \"Status\" = 1").arg(f->OpenListTable())))
        markedSent.insert(row.at(0).toString());
    EXPECT_EQ(onTheServer, markedSent);
    EXPECT_EQ(logged, onTheServer);
    EXPECT_LT(markedSent.size(), 3000);
    EXPECT_EQ(lines.last(), QString::fromUtf8("%1 Mail(s) gesendet. %2 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".")
                                .arg(markedSent.size())
                                .arg(3000 - markedSent.size()));
}

// Two mailings from the window: the log shows the second one alone (the first went to the run's
// file), while Kopieren and Speichern give the whole run in the log's formats, and a save over a
// read-only file is refused in German. When the run's file cannot be written, both mailings stay
// in the log and the user is told once.
class WholeRunLog : public MailingPageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WholeRunLog, TheLogShowsTheLastMailingWhileCopyAndSaveGiveTheWholeRun)
{
    const bool fileCannotBeWritten = GetParam();
    SmtpPeer peer;
    AddRow("eva@x.de", "Muster", "Eva");
    AddRow("tom@x.de", QString::fromUtf8("Müller"), "Tom");
    f->EditSmtpServer->setText(peer.server());
    if (fileCannotBeWritten) {
        qlytest::writeFileBytes(dir.file("datei"), "");
        f->MemoLogFile->SetArchiveFolder(dir.file("datei/lauf"));  // a file stands in the folder's way
    }
    const QString oneHeader = QString(62, '-');

    QTest::mouseClick(f->SpeedButtonSendMail, Qt::LeftButton);  // shows the page, asks, sends
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); })) << LogLines().join('\n').toStdString();
    const QString first = f->MemoLogFile->toPlainText();
    ASSERT_TRUE(first.endsWith("\n2 Mail(s) gesendet.")) << first.toStdString();
    f->Connection().Execute(QStringLiteral("UPDATE \"%1\" SET \"Status\" = 0").arg(f->OpenListTable()));
    f->ListStore().Requery();
    ASSERT_TRUE(f->SpeedButtonSend->isVisible());
    QTest::mouseClick(f->SpeedButtonSend, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !f->MailingPage().Job().Running(); })) << LogLines().join('\n').toStdString();
    ASSERT_EQ(peer.messageFiles().size(), 4);

    const QString shown = f->MemoLogFile->toPlainText();
    QString whole;
    if (fileCannotBeWritten) {
        EXPECT_TRUE(shown.startsWith(first + "\n" + oneHeader)) << "both mailings stay in the log";
        EXPECT_EQ(shown.count(oneHeader), 2);
        whole = shown;
        EXPECT_EQ(Texts().filter(QString::fromUtf8("Die Zeilen der früheren Mailings können nicht in die Datei")).size(), 1)
            << Texts().join('\n').toStdString();
    } else {
        EXPECT_TRUE(shown.startsWith("\n" + oneHeader + "\n")) << shown.toStdString();
        EXPECT_EQ(shown.count(oneHeader), 1) << "the log holds the second mailing alone";
        EXPECT_EQ(shown.count('\n'), first.count('\n')) << "as many lines as the first mailing";
        whole = first + shown;
        EXPECT_EQ(Texts(), QStringList{"Mit dem Versand der Mails jetzt beginnen?"}) << "nothing to tell";
    }
    EXPECT_TRUE(shown.endsWith("\n\n2 Mail(s) gesendet."));
    if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty() && !fileCannotBeWritten)
        f->grab().save(shots + "/mailing-page-after-two-mailings.png");

    QApplication::clipboard()->clear();
    QTest::mouseClick(f->SpeedButtonCopyLogToClipboard, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), whole);

    // Speichern: every line below the empty first one, CR LF after each.
    QByteArray expected;
    for (const QString& line : whole.split('\n').mid(1))
        expected += line.toUtf8() + "\r\n";
    const QString saved = dir.file("log.txt");
    flowtest::WhenFileDialogShows([&](QFileDialog* dlg) { flowtest::TypeIntoFileDialog(dlg, saved); });
    QTest::mouseClick(f->SpeedButtonSaveLogFile, Qt::LeftButton);
    EXPECT_EQ(qlytest::readFileBytes(saved), expected);

    // A read-only file: write protected for a user, on a read-only file system for root.
    const QString folder = dir.file("nurlesen");
    const QString readOnly = folder + "/alt.txt";
    std::unique_ptr<qlytest::SmallDisk> disk;
    if (::geteuid() == 0)
        disk = std::make_unique<qlytest::SmallDisk>(folder, 64 * 1024);
    else
        QDir().mkpath(folder);
    if (disk && !disk->Mounted()) {
        std::printf("read-only save not tried: %s\n", qPrintable(disk->Why()));
    } else {
        qlytest::writeFileBytes(readOnly, "alt\r\n");
        if (disk) {
            ASSERT_EQ(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
        }
        const qsizetype before = boxes.size();
        flowtest::BoxAnswerer replace;
        replace.answers = {QMessageBox::Yes};  // the file dialog's "already exists" question
        flowtest::WhenFileDialogShows([&](QFileDialog* dlg) { flowtest::TypeIntoFileDialog(dlg, readOnly); });
        QTest::mouseClick(f->SpeedButtonSaveLogFile, Qt::LeftButton);
        EXPECT_EQ(replace.texts.size(), 1) << replace.texts.join('\n').toStdString();
        // The cause follows: the disk or the file is write protected.
        ASSERT_EQ(Texts().mid(before).size(), 1);
        EXPECT_TRUE(Texts().mid(before)[0].startsWith("Datei kann nicht gespeichert werden: " + readOnly + "\n\n"))
            << Texts().mid(before)[0].toStdString();
        EXPECT_TRUE(Texts().mid(before)[0].contains("schreibgeschützt") || Texts().mid(before)[0].contains("keine Berechtigung"))
            << Texts().mid(before)[0].toStdString();
        EXPECT_EQ(qlytest::readFileBytes(readOnly), "alt\r\n");
        EXPECT_EQ(f->MemoLogFile->toPlainText(), shown) << "the log is unchanged";
    }

    // The run's file lies in the user's state folder and goes when the program ends.
    const QString file = f->MemoLogFile->ArchiveFile();
    if (!fileCannotBeWritten) {
        EXPECT_TRUE(file.startsWith(qEnvironmentVariable("XDG_STATE_HOME") + "/ORV Software/Quillory/mailinglog-"))
            << file.toStdString();
        EXPECT_TRUE(QFile::exists(file));
    }
    f->close();
    f.reset();
    if (!file.isEmpty()) {
        EXPECT_FALSE(QFile::exists(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Window, WholeRunLog, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "RunsFileCannotBeWritten" : "RunsFileTakesTheFirst"; });

// Mailings against a real SMTP server (aiosmtpd on 127.0.0.1, see smtp_peer.py).
#include "FaultVfs.h"
#include "MailTestUtil.h"
#include "mailing/MailingLog.h"
#include "mailing/RecipientsCursor.h"
#include "recipients/RecipientListStore.h"
#include "core/TextFile.h"
#include "platform/db/ExtADODataSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <numeric>
#include <optional>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace mailtest;

namespace {

int CountLines(const QStringList& lines, const QString& text)
{
    return int(lines.count(text));
}

int CountContaining(const QStringList& lines, const QString& part)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(part) ? 1 : 0;
    return n;
}

} // namespace

TEST(MailingJob, PlainMailingToThreeRowsWithTenThreads)
{
    QLocale::setDefault(QLocale::c());
    SmtpPeer peer;
    ListDb list({QStringLiteral("Anrede")});
    list.Add({"eva@x.de", "Muster", "Eva", "Frau"});
    list.Add({"anna@x.de", "", "Anna", "Frau"});
    list.Add({"joerg@x.de", "Müller", "Jörg", "Herr"});
    list.Add({"blocked@x.de", "B", "B", ""}, 2);
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Threads = 10;
    rig.sender.ReplyTo = QString();
    rig.content.subject = QStringLiteral("Hallo %first name% %LAST NAME%!");
    rig.content.body = QStringLiteral("%anrede% %Last Name%,\r\nIhre Adresse: %EMAIL%.\r\nGrüße aus Köln\r\n%Unbekannt%");
    rig.content.signatureOn = true;
    rig.content.signature = QStringLiteral("-- \r\nIhr Team");
    rig.RunToEnd();

    EXPECT_EQ(rig.job->WorkersCreated(), 3);
    const QStringList lines = rig.Lines();
    EXPECT_EQ(CountLines(lines, " Thread 1 : Initialisiert."), 1);
    EXPECT_EQ(CountLines(lines, " Thread 3 : Initialisiert."), 1);
    EXPECT_EQ(CountContaining(lines, " : Initialisiert."), 3);
    EXPECT_EQ(CountContaining(lines, "  gesendet."), 3);
    EXPECT_EQ(CountContaining(lines, " : beendet."), 3);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.last(), "3 Mail(s) gesendet.");
    EXPECT_EQ(lines.at(lines.size() - 2), "");
    EXPECT_TRUE(lines.at(lines.size() - 3).endsWith(" : beendet."));
    EXPECT_EQ(rig.log.LineColor(rig.log.Lines().size() - 1), mailcolors::Blue);
    const int green = int(rig.log.Lines().indexOf(QRegularExpression(".*eva@x.de  gesendet\\.")));
    ASSERT_GE(green, 0);
    EXPECT_EQ(rig.log.LineColor(green), mailcolors::Green);
    EXPECT_EQ(rig.log.LineColor(rig.LineIndex(" Thread 2 : Initialisiert.")), mailcolors::Blue);
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 1, 2}));
    EXPECT_EQ(rig.progress.maximum(), 3);
    EXPECT_EQ(rig.progress.value(), 3);
    EXPECT_EQ(rig.runningChanges, (QList<bool>{true, false}));

    ASSERT_EQ(peer.messageFiles().size(), 3);
    QMap<QString, ParsedMail> byTo;
    QSet<QString> ids;
    for (int i = 0; i < 3; ++i) {
        const QByteArray raw = peer.raw(i);
        EXPECT_FALSE(raw.contains("\n") && raw.count("\n") != raw.count("\r\n")) << "bare LF in message";
        const ParsedMail m = ParseMail(raw);
        byTo.insert(m.to, m);
        ids.insert(m.headers.value("message-id"));
        EXPECT_TRUE(m.headers.contains("date"));
        EXPECT_EQ(m.headers.value("mime-version"), "1.0");
        EXPECT_FALSE(m.headers.contains("reply-to")) << "no empty Reply-To";
        EXPECT_EQ(m.from, "Absender <info@absender.de>");
    }
    EXPECT_EQ(ids.size(), 3);
    ASSERT_TRUE(byTo.contains("Eva Muster <eva@x.de>"));
    ASSERT_TRUE(byTo.contains("anna@x.de")) << "no display name without a last name";
    ASSERT_TRUE(byTo.contains(QString::fromUtf8("Jörg Müller <joerg@x.de>")));

    const ParsedMail eva = byTo.value("Eva Muster <eva@x.de>");
    EXPECT_EQ(eva.subject, "Hallo Eva Muster!");
    ASSERT_EQ(eva.parts.size(), 1);
    EXPECT_EQ(eva.parts[0].contentType, "text/plain");
    EXPECT_EQ(eva.parts[0].transferEncoding, "quoted-printable");
    EXPECT_EQ(eva.parts[0].text,
              QString::fromUtf8("Frau Muster,\r\nIhre Adresse: eva@x.de.\r\nGrüße aus Köln\r\n%Unbekannt%\r\n-- \r\nIhr Team"));
    const ParsedMail joerg = byTo.value(QString::fromUtf8("Jörg Müller <joerg@x.de>"));
    EXPECT_EQ(joerg.subject, QString::fromUtf8("Hallo Jörg Müller!"));
    EXPECT_FALSE(joerg.parts[0].text.contains("Muster")) << "leftover of another recipient";
    EXPECT_FALSE(joerg.parts[0].text.contains("eva@x.de"));
    EXPECT_TRUE(joerg.parts[0].text.startsWith(QString::fromUtf8("Herr Müller,")));
    EXPECT_EQ(byTo.value("anna@x.de").subject, "Hallo Anna !");
}

TEST(MailingJob, NoRowsToSendWritesTheRedLineAndStartsNoWorker)
{
    SmtpPeer peer;
    ListDb list;
    list.Add({"a@x.de", "A", "A"}, 1);
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.job->ButtonSendMailClick();
    EXPECT_FALSE(rig.job->Running());
    EXPECT_EQ(rig.job->WorkersCreated(), 0);
    const QStringList lines = rig.Lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), QString::fromUtf8(" Es sind keine Empfänger als \"zu versenden\" markiert. Bitte bearbeiten "
                                              "Sie die Empfängerliste."));
    EXPECT_EQ(rig.log.LineColor(int(lines.size()) - 1), mailcolors::Red);
    EXPECT_EQ(rig.log.Lines().at(1), QString(62, '-'));
    EXPECT_TRUE(rig.runningChanges.isEmpty());
    EXPECT_EQ(peer.count("connect"), 0);
}

TEST(MailingJob, ScheduledBlocksPauseAndResumeWithGermanLogFormats)
{
    QLocale::setDefault(QLocale::c());
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= 5; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Scheduled = true;
    rig.sender.Threads = 10;  // ignored in scheduled mode
    rig.sender.ScheduledMails = 2;
    rig.sender.ScheduledMinutes = 0.5;
    rig.job->ButtonSendMailClick();
    for (int pause = 1; pause <= 2; ++pause) {
        ASSERT_TRUE(rig.WaitFor([&] { return rig.timer->active; })) << "pause " << pause;
        EXPECT_EQ(rig.timer->intervals.last(), 30000);
        EXPECT_EQ(rig.job->SentMails(), 2 * pause);
        // The worker closes its connection while it waits.
        ASSERT_TRUE(rig.WaitFor([&] { return peer.count("quit") == pause; }));
        rig.timer->Fire();
        EXPECT_FALSE(rig.timer->active);
    }
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }));
    EXPECT_EQ(rig.job->WorkersCreated(), 1);
    const QStringList lines = rig.Lines();
    EXPECT_EQ(CountLines(lines, " Thread 1 : Verbindung zum SMTP Server unterbrochen."), 2);
    EXPECT_EQ(CountLines(lines, QString::fromUtf8(" Thread 1 : Warte für  0,5 Minuten.")), 2);
    EXPECT_EQ(CountLines(lines, " Thread 1 : Verbindung zum SMTP Server wiederhergestellt."), 2);
    // Order: two mails, pause, two mails, pause, one mail.
    const int firstPause = rig.LineIndex(" Thread 1 : Verbindung zum SMTP Server unterbrochen.");
    EXPECT_EQ(CountContaining(lines.mid(0, firstPause), "  gesendet."), 2);
    EXPECT_EQ(lines.last(), "5 Mail(s) gesendet.");
    EXPECT_EQ(peer.count("connect"), 3);
    EXPECT_EQ(peer.messageFiles().size(), 5);
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 1, 1, 1}));
    const QString header = rig.log.Lines().at(2);
    EXPECT_TRUE(QRegularExpression("^Datum/Uhrzeit:  \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$").match(header).hasMatch())
        << header.toStdString();
}

TEST(MailingJob, PauseOfZeroMinutesResumesAtOnce)
{
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= 3; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Scheduled = true;
    rig.sender.ScheduledMails = 1;
    rig.sender.ScheduledMinutes = 0;
    rig.RunToEnd();
    EXPECT_EQ(rig.Lines().last(), "3 Mail(s) gesendet.");
    EXPECT_EQ(CountLines(rig.Lines(), " Thread 1 : Verbindung zum SMTP Server wiederhergestellt."), 2);
    EXPECT_TRUE(rig.timer->intervals.isEmpty());
}

// A scheduled mailing asks for every recipient it hands out whether rows are left to send; the
// answer comes from the row just handed out, not from a count of the list. The pauses fall before
// the 51st and 101st mail, none after the last one (a blocked row is no row to send), and
// the list is read whole only a few times for the whole mailing.
TEST(MailingJob, ScheduledPausesAskWithoutCountingTheListPerRecipient)
{
    constexpr int kRows = 150;
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= kRows; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    list.Add({"blocked@x.de", "B", "B"}, 2);
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Scheduled = true;
    rig.sender.ScheduledMails = 50;
    rig.sender.ScheduledMinutes = 0;
    rig.job->OpenRecipients = [&grid] { return std::make_unique<TRecipientsCursor>(grid); };
    // The rows that statements on the window's connection read in whole-table scans.
    qint64 scanned = 0;
    sqlite3_trace_v2(
        list.conn().Handle(), SQLITE_TRACE_PROFILE,
        [](unsigned, void* total, void* stmt, void*) {
            *static_cast<qint64*>(total) += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
            return 0;
        },
        &scanned);
    rig.RunToEnd();
    sqlite3_trace_v2(list.conn().Handle(), 0, nullptr, nullptr);

    const QStringList lines = rig.Lines();
    EXPECT_EQ(lines.last(), QStringLiteral("%1 Mail(s) gesendet.").arg(kRows));
    EXPECT_EQ(CountLines(lines, " Thread 1 : Verbindung zum SMTP Server unterbrochen."), 2);
    EXPECT_EQ(CountLines(lines, " Thread 1 : Verbindung zum SMTP Server wiederhergestellt."), 2);
    int sent = 0;
    QList<int> sentAtPauses;
    for (const QString& line : lines) {
        sent += line.endsWith("  gesendet.") ? 1 : 0;
        if (line == " Thread 1 : Verbindung zum SMTP Server unterbrochen.")
            sentAtPauses << sent;
    }
    EXPECT_EQ(sentAtPauses, (QList<int>{50, 100}));
    EXPECT_EQ(peer.messageFiles().size(), kRows);
    QList<int> statuses(kRows, 1);
    statuses << 2;
    EXPECT_EQ(list.Statuses(), statuses);
    // (A count reads every row: one per recipient would be kRows * kRows.)
    EXPECT_LT(scanned, 10 * kRows) << "rows read in whole-table scans";
}

TEST(MailingJob, AbortWhilePausedEndsWithoutSendingTheHeldRecipient)
{
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= 5; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Scheduled = true;
    rig.sender.ScheduledMails = 2;
    rig.sender.ScheduledMinutes = 3;
    rig.job->ButtonSendMailClick();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.timer->active; }));
    rig.job->AbortButtonClick();
    EXPECT_FALSE(rig.timer->active);
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }));
    const QStringList lines = rig.Lines();
    const int abort = rig.LineIndex(" Abbruch durch Benutzer initiiert.");
    ASSERT_GE(abort, 0);
    EXPECT_EQ(rig.log.LineColor(abort), mailcolors::Red);
    EXPECT_EQ(lines.at(abort + 1), " Thread 1 : beendet.") << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(CountContaining(lines, "Mail(s) gesendet."), 1);
    EXPECT_EQ(lines.last(), "2 Mail(s) gesendet. 3 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
    EXPECT_EQ(CountLines(lines, " Thread 1 : Verbindung zum SMTP Server wiederhergestellt."), 0);
    EXPECT_EQ(peer.count("data"), 2);
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 0, 0, 0}));
}

TEST(MailingJob, AbortFinishesTheMailsInFlight)
{
    SmtpPeer peer;
    ListDb list;
    // enough rows that the workers (which ask for the next rows while they send) are still busy
    // when the abort comes
    for (int i = 1; i <= 400; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Threads = 2;
    rig.job->ButtonSendMailClick();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.job->SentMails() >= 2; }));
    rig.job->AbortButtonClick();
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }));
    const int sent = rig.job->SentMails();
    EXPECT_LT(sent, 400);
    // Every mail whose data went out was finished and marked: the server holds exactly those.
    EXPECT_EQ(peer.count("data"), sent);
    EXPECT_EQ(list.Statuses().count(1), sent);
    EXPECT_EQ(list.Statuses().count(0), 400 - sent);
    EXPECT_EQ(CountContaining(rig.Lines(), "Mail(s) gesendet."), 1);
    // Each count a sentence of its own; the recipients never tried are no failures.
    EXPECT_EQ(rig.Lines().last(), QStringLiteral("%1 Mail(s) gesendet. %2 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".").arg(sent).arg(400 - sent));
    EXPECT_EQ(rig.progress.value(), sent) << "the bar counts the recipients whose outcome is known";
}

// A server that keeps each mail at once but answers its DATA late; the abort comes while the
// answer to the first mail is awaited. The answer within the reply time-out marks the mail
// sent; later, the mail is cut: red line, the row blocked, counted apart in the totals. Either
// way the next mailing sends only the mails the server never had.
TEST(MailingJob, AbortWaitsForTheAnswerToTheMailInFlight)
{
    struct Case {
        const char* name;
        int delayMs;
        long timeoutS;
        bool pipelining;
        bool answered;
    };
    const Case cases[] = {
        {"answer within the time-out", 2000, 20, false, true},
        {"answer after the time-out", 6000, 2, false, false},
        {"answer after the time-out, pipelined", 6000, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer(PeerOptions{.pipelining = c.pipelining, .delayDataMs = c.delayMs});
        ListDb list;
        for (int i = 1; i <= 5; ++i)
            list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
        {
            JobRig rig(list);
            rig.sender.SmtpServer = peer.server();
            rig.job->LowSpeedTimeSeconds = c.timeoutS;
            rig.job->ButtonSendMailClick();
            ASSERT_TRUE(rig.WaitFor([&] { return peer.count("data") > 0; }));
            rig.job->AbortButtonClick();
            ASSERT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }, 60000));
            const QStringList lines = rig.Lines();
            const int abort = rig.LineIndex(" Abbruch durch Benutzer initiiert.");
            ASSERT_GE(abort, 0) << lines.join('\n').toStdString();
            // The wait is told in blue right after the abort line.
            EXPECT_EQ(lines.value(abort + 1), QString::fromUtf8(" Die Mails, die gerade gesendet werden, werden noch "
                                                                 "abgeschlossen: Warte auf die Antwort des Servers "
                                                                 "(höchstens %1 Sekunden).").arg(c.timeoutS));
            EXPECT_EQ(rig.log.LineColor(abort + 1), mailcolors::Blue);
            const QString outcome = lines.value(abort + 2);
            if (c.answered) {
                EXPECT_EQ(outcome, " Thread 1 : r1@x.de  gesendet.");
                EXPECT_EQ(lines.last(), "1 Mail(s) gesendet. 4 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
                EXPECT_EQ(list.Statuses(), (QList<int>{1, 0, 0, 0, 0}));
                EXPECT_EQ(peer.count("answer"), 1);
            } else {
                EXPECT_EQ(outcome, QString::fromUtf8(" Thread 1 : r1@x.de Fehler: Die Verbindung endete nach dem Senden "
                                                     "der Daten, bevor der Server den Empfang bestätigte (keine Antwort "
                                                     "des Servers innerhalb von 2 Sekunden). Die Mail ist möglicherweise "
                                                     "angekommen; der Empfänger wurde als blockiert markiert und wird "
                                                     "nicht noch einmal gesendet."));
                EXPECT_EQ(rig.log.LineColor(abort + 2), mailcolors::Red);
                EXPECT_EQ(lines.last(), "0 Mail(s) gesendet. 1 Mail(s) ohne Antwort des Servers (möglicherweise "
                                        "angekommen). 4 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
                EXPECT_EQ(rig.job->CutMails(), 1);
                EXPECT_EQ(list.Statuses(), (QList<int>{2, 0, 0, 0, 0}));
                EXPECT_EQ(peer.count("answer"), 0);
            }
            EXPECT_EQ(lines.value(abort + 3), " Thread 1 : beendet.");
            EXPECT_EQ(peer.count("data"), 1) << "nothing after the mail in flight";
        }
        // The next mailing, to a server that answers at once.
        SmtpPeer next;
        JobRig rig(list);
        rig.sender.SmtpServer = next.server();
        rig.RunToEnd();
        EXPECT_EQ(rig.Lines().last(), "4 Mail(s) gesendet.");
        EXPECT_EQ(list.Statuses(), (QList<int>{c.answered ? 1 : 2, 1, 1, 1, 1}));
        QStringList to;
        for (const QJsonObject& e : next.events())
            if (e.value("ev").toString() == "data")
                to << e.value("rcpts").toArray().at(0).toString();
        to.sort();
        EXPECT_EQ(to, QStringList({"r2@x.de", "r3@x.de", "r4@x.de", "r5@x.de"}));
    }
}

// The program ends (the job is destroyed with the window) while an answer is awaited: no
// waiting for it, the mail is marked as possibly arrived.
TEST(MailingJob, TheProgramsEndCutsTheMailInFlightAtOnce)
{
    // The answer would come after ten minutes, the job's own limit is as long: an end that waits
    // for either never returns within the guard's time.
    SmtpPeer peer(PeerOptions{.delayDataMs = 600000});
    ListDb list;
    for (int i = 1; i <= 3; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    auto rig = std::make_unique<JobRig>(list);
    rig->sender.SmtpServer = peer.server();
    rig->job->LowSpeedTimeSeconds = 600;
    rig->job->ButtonSendMailClick();
    ASSERT_TRUE(rig->WaitFor([&] { return peer.count("data") > 0; }));
    {
        qlytest::HangGuard guard("the end of the job waited for the server's answer", 60);
        rig->job.reset();
    }
    EXPECT_EQ(list.Statuses(), (QList<int>{2, 0, 0}));
    const QStringList lines = rig->Lines();
    EXPECT_EQ(CountContaining(lines, " Thread 1 : r1@x.de Fehler: Die Verbindung endete nach dem Senden der Daten, bevor "
                                     "der Server den Empfang bestätigte (Quillory wurde beendet)."),
              1)
        << lines.join('\n').toStdString();
}

struct FailureCase {
    const char* name;
    PeerOptions options;
    const char* serverText;  // part of the red line
    bool answerMissing = false;  // the mail went out whole and no answer came
    bool keepsSession = false;   // a refusal of the mail that leaves the session in order
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MailingFailures : public ::testing::TestWithParam<FailureCase> {};

// A refused or broken mail keeps status 0; a mail that went out whole without an answer is
// blocked instead (the server may have it). Either way the worker goes on: on the same
// connection after a refused recipient (no new login, which a provider may limit), else on a
// new one.
TEST_P(MailingFailures, FailedRowKeepsStatusZeroOrIsBlockedAndTheWorkerGoesOn)
{
    SmtpPeer peer(GetParam().options);
    ListDb list;
    for (int i = 1; i <= 5; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.job->LowSpeedTimeSeconds = 1;  // a stalled transfer gives up after a second
    rig.RunToEnd();
    const bool missing = GetParam().answerMissing;
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, missing ? 2 : 0, 1, 1}));
    const QStringList lines = rig.Lines();
    const int red = int(lines.indexOf(QRegularExpression(missing ? "^ Thread 1 : r3@x.de Fehler: Die Verbindung endete .+"
                                                                 : "^ Thread 1 : r3@x.de Fehler: Could not send message\\. .+")));
    ASSERT_GE(red, 0) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.at(red).contains(GetParam().serverText)) << lines.at(red).toStdString();
    EXPECT_EQ(rig.log.LineColor(red), mailcolors::Red);
    EXPECT_EQ(lines.last(), missing ? "4 Mail(s) gesendet. 1 Mail(s) ohne Antwort des Servers (möglicherweise angekommen)."
                                    : "4 Mail(s) gesendet. 1 Mail(s) konnten nicht gesendet werden.");
    if (GetParam().keepsSession)
        EXPECT_EQ(peer.count("connect"), 1) << "the refusal kept the session";
    else
        EXPECT_EQ(peer.count("connect"), 2) << "one reconnect after the failure";
    EXPECT_EQ(peer.messageFiles().size(), 4);
    EXPECT_EQ(rig.progress.value(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Peer, MailingFailures,
    ::testing::Values(FailureCase{"Rcpt550", PeerOptions{{}, {"r3@x.de"}, {}, {}, {}, false}, "Der Server hat die Mail abgelehnt. Der Server antwortet: 550 5.1.1 <r3@x.de>: Recipient address rejected", false, true},
                      FailureCase{"DropInData", PeerOptions{{}, {}, {"r3@x.de"}, {}, {}, false}, "bevor der Server den Empfang bestätigte (die Verbindung wurde unterbrochen: ", true},
                      FailureCase{"Answer421", PeerOptions{{}, {}, {}, {"r3@x.de"}, {}, false}, "vorübergehend abgelehnt. Bitte versuchen Sie es später erneut. Der Server antwortet: 421 4.3.2 Service shutting down"},
                      FailureCase{"StallInData", PeerOptions{{}, {}, {}, {}, {"r3@x.de"}, false}, "(keine Antwort des Servers innerhalb von einer Sekunde)", true},
                      // the same with the envelope sent in one write
                      FailureCase{"Rcpt550Pipelined", PeerOptions{.reject = {"r3@x.de"}, .pipelining = true}, "Der Server hat die Mail abgelehnt. Der Server antwortet: 550 5.1.1 <r3@x.de>: Recipient address rejected", false, true},
                      FailureCase{"DropInDataPipelined", PeerOptions{.dropData = {"r3@x.de"}, .pipelining = true}, "bevor der Server den Empfang bestätigte (die Verbindung wurde unterbrochen: ", true},
                      FailureCase{"Answer421Pipelined", PeerOptions{.fail421 = {"r3@x.de"}, .pipelining = true}, "vorübergehend abgelehnt. Bitte versuchen Sie es später erneut. Der Server antwortet: 421 4.3.2 Service shutting down"},
                      FailureCase{"StallInDataPipelined", PeerOptions{.stallData = {"r3@x.de"}, .pipelining = true}, "(keine Antwort des Servers innerhalb von einer Sekunde)", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailingJob, RefusingServerGivesOneRedLinePerWorkerAndOneTotalsLine)
{
    ListDb list;
    for (int i = 1; i <= 3; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = QStringLiteral("127.0.0.1:%1").arg(ClosedPort());
    rig.sender.Threads = 3;
    rig.RunToEnd();
    const QStringList lines = rig.Lines();
    EXPECT_EQ(CountContaining(lines, " : SMTP Fehler: "), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(CountContaining(lines, "Mail(s) gesendet."), 1);
    // No recipient was tried: none failed.
    EXPECT_EQ(lines.last(), "0 Mail(s) gesendet. 3 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
    EXPECT_EQ(rig.progress.value(), 0);
    EXPECT_EQ(list.Statuses(), (QList<int>{0, 0, 0}));
}

TEST(MailingJob, ServerTextWithABadPortEndsTheWorkerWithTheConnectionLine)
{
    ListDb list;
    list.Add({"a@x.de", "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = QStringLiteral("localhost:abc");
    rig.RunToEnd();
    EXPECT_EQ(CountLines(rig.Lines(), QString::fromUtf8(" Thread 1 : SMTP Fehler: 'abc' ist kein gültiger Integerwert")), 1)
        << rig.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Lines().last(), "0 Mail(s) gesendet. 1 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
}

// The sender's and the reply address go into every mail's headers: one that the address rule
// does not take stops the mailing before anything goes out, naming it.
TEST(MailingJob, ASenderOrReplyAddressTheRuleDoesNotTakeStopsTheMailing)
{
    struct Case {
        QString from, replyTo, error;
    };
    const Case cases[] = {
        {"info@absender.de x", "", QString::fromUtf8(" Fehler: Die Absenderadresse „info@absender.de x“ ist keine gültige "
                                                     "E-Mail-Adresse.")},
        {"info@absender.de", "antwort.absender.de",
         QString::fromUtf8(" Fehler: Die Antwortadresse „antwort.absender.de“ ist keine gültige E-Mail-Adresse.")},
        {"info@absender.de", "a@b@absender.de",
         QString::fromUtf8(" Fehler: Die Antwortadresse „a@b@absender.de“ ist keine gültige E-Mail-Adresse.")},
        // a line break before "<...>" makes no display name
        {"Info\r\nRCPT TO:<info@absender.de>", "",
         QString::fromUtf8(" Fehler: Die Absenderadresse „Info\r\nRCPT TO:<info@absender.de>“ ist keine gültige "
                           "E-Mail-Adresse.")},
        {"info@absender.de", "a@x.de\nBcc: <antwort@absender.de>",
         QString::fromUtf8(" Fehler: Die Antwortadresse „a@x.de\nBcc: <antwort@absender.de>“ ist keine gültige "
                           "E-Mail-Adresse.")},
        {QStringLiteral("v").repeated(65) + "@absender.de", "",
         QString::fromUtf8(" Fehler: Die Absenderadresse „") + QStringLiteral("v").repeated(65)
             + QString::fromUtf8("@absender.de“ ist keine gültige E-Mail-Adresse. Die E-Mail-Adresse ist zu lang: Vor "
                                 "dem „@“ sind höchstens 64 Zeichen erlaubt, insgesamt höchstens 254.")},
        {"info@absender.de", "Antwort <a@" + QStringLiteral("x").repeated(250) + ".de>",
         QString::fromUtf8(" Fehler: Die Antwortadresse „Antwort <a@") + QStringLiteral("x").repeated(250)
             + QString::fromUtf8(".de>“ ist keine gültige E-Mail-Adresse. Die E-Mail-Adresse ist zu lang: Vor dem „@“ "
                                 "sind höchstens 64 Zeichen erlaubt, insgesamt höchstens 254.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        SmtpPeer peer;
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.From = c.from;
        rig.sender.ReplyTo = c.replyTo;
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        ASSERT_GE(lines.size(), 2);
        // (An address with a line break shows it in the log.)
        QString text = lines.join('\n');
        EXPECT_TRUE(text.remove('\r').endsWith(QString(c.error).remove('\r') + "\n Anwendung abgebrochen."))
            << lines.join('\n').toStdString();
        EXPECT_EQ(peer.count("connect"), 0);
        EXPECT_EQ(list.Statuses(), QList<int>{0});
    }
}

// A refusal is told by its reply. A provider that takes one login and refuses the next for now
// (450 at AUTH): that worker ends with a line that says to try again later; a recipient refused
// for now (450 at RCPT) is said so too and keeps status 0, and the other worker goes on over the
// same session (a new login would meet the limit). The totals count sent, failed and not tried,
// and the progress bar stands where the totals say. A wrong password (535) names user name and
// password.
TEST(MailingJob, ARefusalIsToldByItsReplyAndTheProgressCountsAsTheTotals)
{
    {
        SmtpPeer peer(PeerOptions{.auth = QStringLiteral("hans:geheim"), .defer = {"r3@x.de"}, .authOk = 1});
        ListDb list;
        for (int i = 1; i <= 6; ++i)
            list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Threads = 2;
        rig.sender.Authentication = true;
        rig.sender.UserName = "hans";
        rig.sender.Password = "geheim";
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        const QString loginLater = QString::fromUtf8("SMTP Fehler: Der Server hat die Anmeldung vorübergehend abgelehnt. "
                                                     "Bitte versuchen Sie es später erneut. Der Server antwortet: 450 "
                                                     "4.7.1 Error: too many AUTH commands from 127.0.0.1");
        EXPECT_EQ(CountContaining(lines, loginLater), 1) << lines.join('\n').toStdString();
        EXPECT_EQ(peer.count("auth"), 1) << "one login taken, no second one after the refused recipient";
        EXPECT_EQ(CountContaining(lines, QString::fromUtf8("r3@x.de Fehler: Could not send message. Der Server hat die Mail "
                                                           "vorübergehend abgelehnt. Bitte versuchen Sie es später erneut. "
                                                           "Der Server antwortet: 450 4.2.0 <r3@x.de>: Recipient address "
                                                           "rejected: try again later")),
                  1)
            << lines.join('\n').toStdString();
        EXPECT_EQ(CountContaining(lines, "Benutzernamen"), 0);
        EXPECT_EQ(lines.last(), "5 Mail(s) gesendet. 1 Mail(s) konnten nicht gesendet werden.");
        EXPECT_EQ(rig.progress.value(), 6);
        EXPECT_EQ(rig.progress.maximum(), 6);
        EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 0, 1, 1, 1}));
    }
    {
        SmtpPeer peer(PeerOptions{.auth = QStringLiteral("hans:geheim")});
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Authentication = true;
        rig.sender.UserName = "hans";
        rig.sender.Password = "falsch";
        rig.RunToEnd();
        EXPECT_EQ(CountLines(rig.Lines(), QString::fromUtf8(" Thread 1 : SMTP Fehler: Der Server hat die Anmeldung abgelehnt. "
                                                            "Bitte überprüfen Sie SMTP Benutzernamen und Kennwort. Der "
                                                            "Server antwortet: 535 5.7.8 Authentication credentials invalid")),
                  1)
            << rig.Lines().join('\n').toStdString();
    }
}

TEST(MailingJob, AuthenticationOnSendsCredentialsAndOffSendsNoAuth)
{
    {
        SmtpPeer peer({QStringLiteral("hans:geheim")});
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Authentication = true;
        rig.sender.UserName = QStringLiteral("hans");
        rig.sender.Password = QStringLiteral("geheim");
        rig.RunToEnd();
        EXPECT_EQ(rig.Lines().last(), "1 Mail(s) gesendet.");
        bool sawLogin = false;
        for (const QJsonObject& e : peer.events())
            if (e.value("ev").toString() == "auth")
                sawLogin = e.value("login").toString() == "hans" && e.value("password").toString() == "geheim";
        EXPECT_TRUE(sawLogin);
    }
    {
        SmtpPeer peer({QStringLiteral("hans:geheim")});
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Authentication = true;
        rig.sender.UserName = QStringLiteral("hans");
        rig.sender.Password = QStringLiteral("falsch");
        rig.RunToEnd();
        // the German reason first, then the server's answer
        const int red = int(rig.Lines().indexOf(QRegularExpression(
            QString::fromUtf8("^ Thread 1 : SMTP Fehler: Der Server hat die Anmeldung abgelehnt\\. Bitte überprüfen Sie "
                              "SMTP Benutzernamen und Kennwort\\. Der Server antwortet: 535 .*"))));
        EXPECT_GE(red, 0) << rig.Lines().join('\n').toStdString();
        EXPECT_EQ(list.Statuses(), (QList<int>{0}));
    }
    {
        SmtpPeer peer;
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Authentication = false;
        rig.sender.UserName = QStringLiteral("hans");
        rig.sender.Password = QStringLiteral("geheim");
        rig.RunToEnd();
        EXPECT_EQ(rig.Lines().last(), "1 Mail(s) gesendet.");
        EXPECT_EQ(peer.count("auth_cmd"), 0);
    }
}

TEST(MailingJob, HeaderInjectionIsRemovedAndBadAddressesFailWithoutReconnect)
{
    SmtpPeer peer;
    ListDb list({QStringLiteral("Thema")});
    const QString evil = QStringLiteral("X\r\nBcc: evil@x.de");
    list.Add({"eva@x.de", evil, "Eva", evil});
    list.Add({"a@x.de, b@x.de", "N", "V", "t"});
    list.Add({"@x.de", "N", "V", "t"});
    // longer than SMTP lets an address be: refused as it stands, never cut
    const QString tooLong = QStringLiteral("a").repeated(1000) + QStringLiteral("@x.de");
    list.Add({tooLong, "N", "V", "t"});
    list.Add({QStringLiteral("a").repeated(65) + QStringLiteral("@x.de"), "N", "V", "t"});
    // a line break before "<...>": no display name, and never a recipient of its own
    list.Add({"a1@x.de\r\nRCPT TO:<evil@x.de>", "N", "V", "t"});
    list.Add({"c@x.de", "N", "V", "t"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.content.subject = QStringLiteral("Zum %Thema%");
    rig.RunToEnd();

    const QStringList lines = rig.Lines();
    EXPECT_EQ(CountLines(lines, " Thread 1 : a@x.de, b@x.de Fehler: Could not send message. Ungültige E-Mail-Adresse."), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(CountLines(lines, " Thread 1 : @x.de Fehler: Could not send message. Ungültige E-Mail-Adresse."), 1);
    const QString tooLongLine = QString::fromUtf8(" Fehler: Could not send message. Die E-Mail-Adresse ist zu lang: Vor dem "
                                                  "„@“ sind höchstens 64 Zeichen erlaubt, insgesamt höchstens 254.");
    EXPECT_EQ(CountLines(lines, " Thread 1 : " + tooLong + tooLongLine), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(CountContaining(lines, tooLongLine), 2);
    EXPECT_EQ(CountContaining(lines, QStringLiteral("Ungültige E-Mail-Adresse.")), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), "2 Mail(s) gesendet. 5 Mail(s) konnten nicht gesendet werden.");
    EXPECT_EQ(peer.count("connect"), 1) << "no reconnect after an invalid address";
    EXPECT_EQ(rig.progress.value(), 7);
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 0, 0, 0, 0, 0, 1}));

    QStringList rcpts;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "rcpt")
            rcpts.append(e.value("to").toString());
    EXPECT_EQ(rcpts, (QStringList{"eva@x.de", "c@x.de"}));
    const ParsedMail m = ParseMail(peer.raw(0));
    EXPECT_FALSE(m.headerNames.contains("bcc"));
    EXPECT_EQ(m.subject, "Zum XBcc: evil@x.de");
    EXPECT_EQ(m.to, "\"Eva XBcc: evil@x.de\" <eva@x.de>");
    EXPECT_FALSE(peer.raw(0).contains("\nBcc:"));
}

// International addresses against a server with and without SMTPUTF8. With it, a mailbox with
// umlauts goes out with "SMTPUTF8" on MAIL FROM and as UTF-8 in the To header (RFC 6531/6532,
// its domain in the ASCII form, which RFC 6531 allows);
// without it nothing of it reaches the wire: that recipient fails with a German reason naming
// the address and keeps status 0, the worker goes on on the same connection. A domain with
// umlauts goes in its ASCII form (IDNA) in the envelope and in the header either way; an
// address after a display name is sent to alone.
TEST(MailingJob, InternationalMailboxesNeedSmtpUtf8AndDomainsGoInTheirAsciiForm)
{
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "server offers SMTPUTF8" : "server without SMTPUTF8");
        SmtpPeer peer(PeerOptions{.smtpUtf8 = offered, .tap = true});
        ListDb list;
        list.Add({"jürgen@bücher.de", "Müller", "Jürgen"});
        list.Add({"kontakt@köln.de", "", ""});
        list.Add({"Max <max@straße.de>", "", ""});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        QMap<QString, QJsonObject> data;  // by recipient as the envelope named it
        for (const QJsonObject& e : peer.events())
            if (e.value("ev").toString() == "data")
                data[e.value("rcpts").toArray().at(0).toString()] = e;
        QMap<QString, QJsonObject> read;  // python's reading, by the envelope's recipient
        for (const QString& file : peer.messageFiles()) {
            const QJsonObject mail = PythonReadMail(file);
            read[mail.value("to").toArray().at(0).toArray().at(1).toString()] = mail;
        }
        EXPECT_EQ(peer.count("connect"), 1) << "no reconnect";
        if (offered) {
            EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 1})) << lines.join('\n').toStdString();
            EXPECT_EQ(CountLines(lines, " Thread 1 : jürgen@bücher.de  gesendet."), 1);
            ASSERT_TRUE(data.contains("jürgen@xn--bcher-kva.de")) << QStringList(data.keys()).join(' ').toStdString();
            EXPECT_TRUE(data["jürgen@xn--bcher-kva.de"].value("mail_options").toArray().contains("SMTPUTF8"));
            const QJsonObject mail = read.value("jürgen@xn--bcher-kva.de");
            EXPECT_EQ(mail.value("to").toArray().at(0).toArray().at(0).toString(), "Jürgen Müller");
            // python's parser marks every non-ASCII mailbox, whatever its policy; nothing else
            EXPECT_EQ(mail.value("defects").toArray().toVariantList(), QVariantList{"To: NonASCIILocalPartDefect"});
        } else {
            EXPECT_EQ(list.Statuses(), (QList<int>{0, 1, 1}));
            const QString line = " Thread 1 : jürgen@bücher.de Fehler: Could not send message. Der SMTP Server nimmt "
                                 "keine E-Mail-Adressen mit Umlauten oder anderen Zeichen außerhalb von ASCII vor dem "
                                 "\"@\" an (er bietet SMTPUTF8 nicht an): jürgen@bücher.de";
            EXPECT_EQ(CountLines(lines, line), 1) << lines.join('\n').toStdString();
            EXPECT_EQ(lines.last(), "2 Mail(s) gesendet. 1 Mail(s) konnten nicht gesendet werden.");
            EXPECT_EQ(data.size(), 2);
            for (const QByteArray& bytes : peer.tapped())
                for (const char c : bytes)
                    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "raw UTF-8 on the wire:\n" << bytes.toStdString();
        }
        EXPECT_EQ(CountLines(lines, " Thread 1 : kontakt@köln.de  gesendet."), 1);
        EXPECT_EQ(CountLines(lines, " Thread 1 : max@straße.de  gesendet."), 1);
        EXPECT_TRUE(data.contains("kontakt@xn--kln-sna.de"));
        EXPECT_TRUE(data.contains("max@xn--strae-oqa.de"));
        for (const QString& to : {QStringLiteral("kontakt@xn--kln-sna.de"), QStringLiteral("max@xn--strae-oqa.de")}) {
            SCOPED_TRACE(to.toStdString());
            if (!offered) {
                EXPECT_FALSE(data[to].value("mail_options").toArray().contains("SMTPUTF8"));
            }
            EXPECT_TRUE(read.contains(to)) << QStringList(read.keys()).join(' ').toStdString();
            EXPECT_EQ(read.value(to).value("defects").toArray().size(), 0);
        }
    }
}

// List values in header texts show as the list holds them: a value that looks like an encoded
// word is itself encoded, so mail programs do not decode it into another text.
TEST(MailingJob, ListValuesLookingLikeEncodedWordsStayLiteralInTheHeaders)
{
    SmtpPeer peer;
    ListDb list({QStringLiteral("Thema")});
    const QString hostile = QStringLiteral("=?utf-8?q?evil=40x.de?=");
    list.Add({"eva@x.de", hostile, "Eva", hostile});
    // longer than one encoded word holds
    const QString longer = QStringLiteral("Unsere Preise =?us-ascii?Q?f=FCr?= Sie und Ihre Familie");
    list.Add({"udo@x.de", "Ufer", "Udo", longer});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.content.subject = QStringLiteral("%Thema%");
    rig.RunToEnd();
    ASSERT_EQ(peer.messageFiles().size(), 2) << rig.Lines().join('\n').toStdString();
    const QJsonObject eva = PythonReadMail(peer.messageFiles().at(0));
    EXPECT_EQ(eva.value("subject").toString(), hostile);
    EXPECT_EQ(eva.value("to").toArray().at(0).toArray().at(0).toString(), "Eva " + hostile);
    EXPECT_EQ(eva.value("defects").toArray().size(), 0);
    const QJsonObject udo = PythonReadMail(peer.messageFiles().at(1));
    EXPECT_EQ(udo.value("subject").toString(), longer);
    EXPECT_EQ(udo.value("to").toArray().at(0).toArray().at(0).toString(), "Udo Ufer");
}

// The attachments are read off the window's thread: the send button returns before they are,
// and "Abbrechen" meanwhile ends the mailing with nobody tried. A server that takes smaller
// mails (EHLO SIZE) is asked before large files are read and the mailing is refused in German;
// below that size the workers see it and the mailing stops once, not per recipient.
TEST(MailingJob, AttachmentsAreReadOffTheWindowAndAServerThatTakesLessIsToldOnce)
{
    qlytest::TempDir dir;
    const QString path = dir.file("gross.bin");
    qlytest::writeFileBytes(path, QByteArray(200000, 'x'));
    auto rows = [](ListDb& list, int n) {
        for (int i = 1; i <= n; ++i)
            list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    };
    const QString stopped = QString::fromUtf8(" Der Versand wurde angehalten; die übrigen Empfänger bleiben \"zu versenden\".");
    {
        SCOPED_TRACE("abort while the files are read");
        SmtpPeer peer;
        ListDb list;
        rows(list, 3);
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.content.attachments = {path};
        rig.job->ButtonSendMailClick();
        EXPECT_TRUE(rig.job->Running());
        EXPECT_EQ(rig.job->WorkersCreated(), 0) << "the button waited for the files";
        rig.job->AbortButtonClick();
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }));
        const QStringList lines = rig.Lines();
        EXPECT_EQ(CountLines(lines, " Abbruch durch Benutzer initiiert."), 1) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.last(), "0 Mail(s) gesendet. 3 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
        EXPECT_EQ(rig.job->WorkersCreated(), 0);
        EXPECT_EQ(peer.count("connect"), 0);
        EXPECT_EQ(list.Statuses(), (QList<int>{0, 0, 0}));
    }
    {
        SCOPED_TRACE("large files: the server is asked first");
        SmtpPeer peer(PeerOptions{.auth = QStringLiteral("hans:geheim"), .sizeLimit = 100000});
        ListDb list;
        rows(list, 3);
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Authentication = true;
        rig.sender.UserName = "hans";
        rig.sender.Password = "geheim";
        rig.content.attachments = {path};
        rig.job->AskServerSizeAbove = 50000;
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.at(lines.size() - 2),
                  QString::fromUtf8(" Fehler: Die Mail ist mit 273,7 KB größer, als der SMTP Server annimmt (höchstens "
                                    "100,0 KB). Bitte verkleinern Sie die Anhänge oder lassen Sie große Dateien weg."))
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.last(), " Anwendung abgebrochen.");
        EXPECT_EQ(peer.count("connect"), 1);
        EXPECT_EQ(peer.count("auth"), 0) << "a look at the server needs no login";
        EXPECT_EQ(peer.count("rcpt"), 0);
        EXPECT_EQ(rig.job->WorkersCreated(), 0);
        EXPECT_EQ(list.Statuses(), (QList<int>{0, 0, 0}));
    }
    {
        SCOPED_TRACE("smaller files: the workers see the size");
        SmtpPeer peer(PeerOptions{.pipelining = true, .sizeLimit = 100000});
        ListDb list;
        rows(list, 6);
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Threads = 2;
        rig.content.attachments = {path};
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        EXPECT_EQ(CountContaining(lines, QString::fromUtf8("SMTP Fehler: Die Mail ist mit ")), 1) << lines.join('\n').toStdString();
        EXPECT_EQ(CountContaining(lines, QString::fromUtf8("(höchstens 100,0 KB). Bitte verkleinern Sie die Anhänge oder "
                                                           "lassen Sie große Dateien weg.") + stopped),
                  1);
        EXPECT_EQ(CountContaining(lines, "Could not send message"), 0);
        EXPECT_EQ(lines.last(), "0 Mail(s) gesendet. 6 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
        EXPECT_EQ(peer.count("rcpt"), 0);
        EXPECT_EQ(peer.count("data"), 0);
        EXPECT_EQ(list.Statuses(), (QList<int>{0, 0, 0, 0, 0, 0}));
    }
}

TEST(MailingJob, AttachmentIsEncodedOnceAndAMissingOneIsNamedAtTheStart)
{
    qlytest::TempDir dir;
    const QString path = dir.file("Preisliste 2024.pdf");
    QByteArray data;
    for (int i = 0; i < 5000; ++i)
        data.append(char(i * 7));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    {
        SmtpPeer peer;
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        list.Add({"b@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Threads = 2;
        rig.content.attachments = {path};
        rig.RunToEnd();
        ASSERT_EQ(peer.messageFiles().size(), 2);
        for (int i = 0; i < 2; ++i) {
            const ParsedMail m = ParseMail(peer.raw(i));
            EXPECT_EQ(m.topType, "multipart/mixed");
            ASSERT_EQ(m.parts.size(), 2);
            EXPECT_EQ(m.parts[1].fileName, "Preisliste 2024.pdf");
            EXPECT_EQ(m.parts[1].transferEncoding, "base64");
            EXPECT_EQ(m.parts[1].data, data);
        }
    }
    {
        SmtpPeer peer;
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        // Gone, and a folder where the file was: each named before anything starts.
        QDir().mkpath(dir.file("ordner.pdf"));
        rig.content.attachments = {path, dir.file("fehlt.pdf"), dir.file("ordner.pdf")};
        const QString question = QString::fromUtf8("Folgende Anhänge können nicht mitgesendet werden:\n\n"
                                                   "Die Datei „%1“ wurde nicht gefunden.\n„%2“ ist ein Ordner, keine "
                                                   "Datei.\n\nMöchten Sie die Mail trotzdem senden?")
                                     .arg(dir.file("fehlt.pdf"), dir.file("ordner.pdf"));
        rig.answer = false;
        rig.job->ButtonSendMailClick();
        EXPECT_EQ(rig.questions, QStringList{question});
        EXPECT_FALSE(rig.job->Running());
        EXPECT_EQ(rig.job->WorkersCreated(), 0);
        EXPECT_EQ(peer.count("connect"), 0);
        // Sent all the same: the mail carries the file that is there.
        rig.answer = true;
        rig.RunToEnd();
        ASSERT_EQ(peer.messageFiles().size(), 1) << rig.Lines().join('\n').toStdString();
        const ParsedMail m = ParseMail(peer.raw(0));
        ASSERT_EQ(m.parts.size(), 2);
        EXPECT_EQ(m.parts[1].fileName, "Preisliste 2024.pdf");
    }
}

// Text attachments name the charset of their content, so that a mail program shows them right;
// pictures and binary files carry none. The mails as the server saved them are read back with
// Python's own mail package.
TEST(MailingJob, TextAttachmentsCarryTheCharsetOfTheirContent)
{
    qlytest::TempDir dir;
    const QString text = QString::fromUtf8("Grüße aus Köln, 20 € Rabatt.\r\nZweite Zeile: äöü ß\r\n");
    // the same text in Windows-1252: Latin-1 but for the euro sign
    QByteArray ansi;
    for (const QChar c : text)
        ansi.append(c == QChar(0x20AC) ? '\x80' : char(c.unicode()));
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000");
    QByteArray binary;
    for (int i = 0; i < 600; ++i)
        binary.append(char(i % 256));
    struct File {
        QString name;
        QByteArray bytes;
        QString charset;  // expected; empty: none
    };
    const File files[] = {
        {"Grüße UTF-8.txt", text.toUtf8(), "utf-8"},
        {"ansi.txt", ansi, "windows-1252"},
        {"liste.csv", QByteArray("Name;Ort\r\nM\xc3\xbcller;K\xc3\xb6ln\r\n"), "utf-8"},
        {"unicode.txt", QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2),
         "utf-16"},
        {"bild.png", png, ""},
        {"daten.bin", binary, ""},
        {"kaputt.txt", QByteArray("Text\0mit Nullbytes\0", 20), ""},
    };
    QStringList paths;
    for (const File& file : files) {
        paths << dir.file(file.name);
        qlytest::writeFileBytes(paths.last(), file.bytes);
    }
    SmtpPeer peer;
    ListDb list;
    list.Add({"a@x.de", "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.content.attachments = paths;
    rig.RunToEnd();
    ASSERT_EQ(peer.messageFiles().size(), 1) << rig.Lines().join('\n').toStdString();

    // For every attachment: its name, the charset of its Content-Type and its content (text as
    // the charset decodes it, else the bytes in hex).
    QProcess python;
    python.start("/usr/bin/python3", {"-c", R"(
import email, email.policy, json, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
out = []
for part in m.iter_attachments():
    charset = part.get_param('charset')
    content = part.get_content() if charset else part.get_payload(decode=True).hex()
    out.append([part.get_filename(), part.get_content_type(), charset or '', content])
print(json.dumps(out))
)", peer.messageFiles().at(0)});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray parts = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(parts.size(), qsizetype(std::size(files)));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const File& file = files[i];
        const QJsonArray part = parts.at(i).toArray();
        SCOPED_TRACE(file.name.toStdString());
        EXPECT_EQ(part.at(0).toString(), file.name);
        EXPECT_EQ(part.at(2).toString(), file.charset) << part.at(1).toString().toStdString();
        if (file.charset.isEmpty()) {
            EXPECT_EQ(QByteArray::fromHex(part.at(3).toString().toLatin1()), file.bytes);
        } else {
            EXPECT_EQ(part.at(3).toString(), core::DecodeTextFile(file.bytes));
        }
    }
    EXPECT_EQ(parts.at(0).toArray().at(3).toString(), text) << "the UTF-8 and the Windows-1252 file read the same";
    EXPECT_EQ(parts.at(1).toArray().at(3).toString(), text);
    EXPECT_EQ(parts.at(3).toArray().at(3).toString(), text);
    EXPECT_EQ(parts.at(4).toArray().at(1).toString(), "image/png");
}

namespace {
// A cursor whose status update or fetch fails on request.
class FailingCursor : public IRecipientCursor {
public:
    FailingCursor(std::unique_ptr<IRecipientCursor> inner, bool failStatus, int failFetchAt)
        : m_inner(std::move(inner)), m_failStatus(failStatus), m_failFetchAt(failFetchAt) {}
    void NextRecipient(TAssociativeArray& r) override
    {
        if (++m_fetches == m_failFetchAt)
            throw db::EDatabaseError(QStringLiteral("disk I/O error"));
        m_inner->NextRecipient(r);
    }
    void SetStatus(int id, int status) override
    {
        if (m_failStatus)
            throw db::EDatabaseError(QStringLiteral("database is locked"));
        m_inner->SetStatus(id, status);
    }
    int RowsToSent() override { return m_inner->RowsToSent(); }

private:
    std::unique_ptr<IRecipientCursor> m_inner;
    bool m_failStatus;
    int m_failFetchAt;
    int m_fetches = 0;
};
}

TEST(MailingJob, FailedStatusUpdateAndUnexpectedErrorsAreLoggedApart)
{
    {
        SmtpPeer peer;
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.job->OpenRecipients = [&list] { return std::make_unique<FailingCursor>(list.Cursor(), true, 0); };
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        const int red = CountContaining(lines, "a@x.de Fehler: Die Mail wurde gesendet, aber nicht als gesendet markiert: database is locked");
        EXPECT_EQ(red, 1) << lines.join('\n').toStdString();
        EXPECT_EQ(CountContaining(lines, "Could not send message"), 0);
        EXPECT_EQ(lines.last(), "1 Mail(s) gesendet.");
    }
    {
        SmtpPeer peer;
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        list.Add({"b@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.job->OpenRecipients = [&list] { return std::make_unique<FailingCursor>(list.Cursor(), false, 2); };
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        EXPECT_EQ(CountLines(lines, " Thread 1 : Thread Fehler: disk I/O error"), 1) << lines.join('\n').toStdString();
        EXPECT_EQ(CountLines(lines, " Thread 1 : beendet."), 1);
        EXPECT_EQ(lines.last(), "1 Mail(s) gesendet. 1 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
    }
}

struct CheckCase {
    const char* name;
    QString from;
    QString server;
    QString subject;
    QString body;
    QStringList expectedMessages;
    QStringList expectedQuestions;
    bool starts;
    QStringList vanished = {};  // attachments of a stored mail whose files were gone when it was loaded
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class SendButtonChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SendButtonChecks, ChecksAndQuestionsBeforeTheStart)
{
    const CheckCase& c = GetParam();
    SmtpPeer peer;
    ListDb list;
    list.Add({"a@x.de", "N", "V"});
    JobRig rig(list);
    rig.sender.From = c.from;
    rig.sender.SmtpServer = c.server == "peer" ? peer.server() : c.server;
    rig.content.subject = c.subject;
    rig.content.body = c.body;
    rig.content.vanished = c.vanished;
    QList<TSenderField> pages;
    rig.job->OnShowSenderPage = [&](TSenderField f) { pages.append(f); };
    rig.job->SpeedButtonSendMailClick();
    rig.WaitFor([&] { return !rig.job->Running(); });
    EXPECT_EQ(rig.messages, c.expectedMessages);
    EXPECT_EQ(rig.questions, c.expectedQuestions);
    EXPECT_EQ(rig.job->WorkersCreated() > 0, c.starts);
    if (!c.expectedMessages.isEmpty()) {
        EXPECT_EQ(pages.size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Job, SendButtonChecks,
    ::testing::Values(
        CheckCase{"FromWithoutAt", "info.absender.de", "peer", "s", "b",
                  {QString::fromUtf8("Bitte geben Sie im Feld \"Von\" eine gültige Adresse an.")}, {}, false},
        CheckCase{"FromWithoutDot", "info@absender", "peer", "s", "b",
                  {QString::fromUtf8("Bitte geben Sie im Feld \"Von\" eine gültige Adresse an.")}, {}, false},
        CheckCase{"ShortServer", "info@absender.de", "smtp", "s", "b",
                  {QString::fromUtf8("Bitte geben Sie einen gültigen SMTP Server an.")}, {}, false},
        CheckCase{"Confirmed", "info@absender.de", "peer", "s", "b", {},
                  {"Mit dem Versand der Mails jetzt beginnen?"}, true},
        CheckCase{"EmptySubjectAndBody", "info@absender.de", "peer", "", "", {},
                  {"Mit dem Versand der Mails jetzt beginnen?",
                   QString::fromUtf8("Möchten Sie diese Mail ohne Betreff und Inhalt senden?")}, true},
        CheckCase{"EmptySubject", "info@absender.de", "peer", "", "b", {},
                  {"Mit dem Versand der Mails jetzt beginnen?", QString::fromUtf8("Möchten Sie diese Mail ohne Betreff senden?")},
                  true},
        CheckCase{"EmptyBody", "info@absender.de", "peer", "s", "", {},
                  {"Mit dem Versand der Mails jetzt beginnen?", QString::fromUtf8("Möchten Sie diese Mail ohne Inhalt senden?")},
                  true},
        CheckCase{"VanishedAttachments", "info@absender.de", "peer", "s", "b", {},
                  {"Mit dem Versand der Mails jetzt beginnen?",
                   QString::fromUtf8("Folgende Anhänge können nicht mitgesendet werden:\n\nDie Datei „/weg/a.pdf“ wurde "
                                     "nicht gefunden.\nDie Datei „/weg/b.pdf“ wurde nicht gefunden.\n\nMöchten Sie die "
                                     "Mail trotzdem senden?")},
                  true, {"/weg/a.pdf", "/weg/b.pdf"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MailingJob, AnsweringNoOrCancelStartsNothing)
{
    SmtpPeer peer;
    ListDb list;
    list.Add({"a@x.de", "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.content.subject = QString();
    rig.answer = false;
    rig.job->SpeedButtonSendMailClick();
    EXPECT_EQ(rig.questions, QStringList{"Mit dem Versand der Mails jetzt beginnen?"});
    rig.job->ButtonSendMailClick();
    EXPECT_EQ(rig.questions.last(), QString::fromUtf8("Möchten Sie diese Mail ohne Betreff senden?"));
    rig.content.subject = QStringLiteral("Betreff");
    rig.content.vanished = {"/weg/a.pdf"};
    rig.job->ButtonSendMailClick();
    EXPECT_TRUE(rig.questions.last().startsWith(QString::fromUtf8("Folgende Anhänge können nicht mitgesendet werden")));
    EXPECT_EQ(rig.job->WorkersCreated(), 0);
    EXPECT_EQ(rig.log.Lines().size(), 1) << "no header before the questions are answered";
}

TEST(MailingJob, ClosingDuringAMailingAsksAndWaitsForTheWorkers)
{
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= 5; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Scheduled = true;
    rig.sender.ScheduledMails = 2;
    rig.sender.ScheduledMinutes = 10;
    rig.job->ButtonSendMailClick();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.timer->active; }));
    rig.answer = false;
    EXPECT_FALSE(rig.job->QueryClose());
    EXPECT_TRUE(rig.job->Running());
    rig.answer = true;
    EXPECT_TRUE(rig.job->QueryClose());
    EXPECT_FALSE(rig.job->Running());
    EXPECT_EQ(rig.questions.last(),
              QString::fromUtf8("Es läuft noch ein Versand. Soll er abgebrochen und Quillory beendet werden?"));
    EXPECT_EQ(rig.job->RunningThreads(), 0);
    EXPECT_EQ(rig.Lines().last(), "2 Mail(s) gesendet. 3 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
}

TEST(MailingJob, StartTlsIsUsedAndASelfSignedCertificateIsRefused)
{
    PeerOptions options;
    options.startTls = true;
    SmtpPeer peer(options);
    ListDb list;
    list.Add({"a@x.de", "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.RunToEnd();
    const QStringList lines = rig.Lines();
    const int red = int(lines.indexOf(QRegularExpression("^ Thread 1 : SMTP Fehler: .*certificate.*")));
    EXPECT_GE(red, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(peer.count("starttls"), 1);
    EXPECT_EQ(peer.count("data"), 0) << "nothing goes out in clear text";
    EXPECT_EQ(lines.last(), "0 Mail(s) gesendet. 1 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
}

TEST(MailingJob, SilentServerTimesOutAndAbortGivesUpAHangingConnect)
{
    PeerOptions options;
    options.stall = true;
    SmtpPeer peer(options);
    ListDb list;
    for (int i = 1; i <= 2; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    {
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.job->ConnectTimeoutSeconds = 1;
        rig.RunToEnd(20000);
        EXPECT_EQ(CountContaining(rig.Lines(), " Thread 1 : SMTP Fehler: "), 1) << rig.Lines().join('\n').toStdString();
    }
    {
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Threads = 2;
        // A connect time-out of ten minutes: an abort that waits for it outlasts the wait below.
        rig.job->ConnectTimeoutSeconds = 600;
        rig.job->ButtonSendMailClick();
        ASSERT_TRUE(rig.WaitFor([&] { return peer.count("connect") >= 3; }));
        rig.job->AbortButtonClick();
        ASSERT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }, 120000)) << "the abort waited for the connect time-out";
        const QStringList lines = rig.Lines();
        EXPECT_EQ(CountContaining(lines, "Fehler"), 0) << lines.join('\n').toStdString();
        EXPECT_EQ(CountContaining(lines, " : beendet."), 2);
        EXPECT_EQ(lines.last(), "0 Mail(s) gesendet. 2 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
        EXPECT_EQ(list.Statuses(), (QList<int>{0, 0}));
    }
}

TEST(MailingJob, SendsThroughTheListsSendCursorInTheGridsOrder)
{
    SmtpPeer peer;
    ListDb list;
    list.Add({"b@x.de", "B", "V"});
    list.Add({"a@x.de", "A", "V"});
    list.Add({"c@x.de", "C", "V"}, 2);
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\" ORDER BY \"Email\""));
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.job->OpenRecipients = [&grid] { return std::make_unique<TRecipientsCursor>(grid); };
    rig.RunToEnd();
    EXPECT_EQ(rig.Lines().last(), "2 Mail(s) gesendet.");
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 2}));
    QStringList rcpts;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "rcpt")
            rcpts.append(e.value("to").toString());
    EXPECT_EQ(rcpts, (QStringList{"a@x.de", "b@x.de"}));
}

namespace {

// How often the server took the mail of each address, from the peer's "data" events (written
// before the server answers).
QMap<QString, int> Received(const SmtpPeer& peer)
{
    QMap<QString, int> out;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "data")
            for (const QJsonValue& r : e.value("rcpts").toArray())
                ++out[r.toString()];
    return out;
}

int EnvInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

} // namespace

// A mailing killed with SIGKILL at random moments and started again each time: every address
// gets its mail, none more than twice, and after each kill at most one mail per worker (the
// one whose answer came as the program died) was taken by the server but is not marked sent.
// Each kill comes after the run has sent again what the last kill left unmarked (a kill before
// that could hit such an address a third time).
// The server keeps each mail before it answers 10 ms later. A short run by default;
// QLY_MAILING_KILLS=20 runs 20 kills of a mailing of 3,000 rows with 8 workers.
TEST(MailingJob, KilledMailingsAreResumedWithoutLosingMailsOrRepeatingMoreThanOnePerWorker)
{
    const int kills = EnvInt("QLY_MAILING_KILLS", 3);
    const bool longRun = kills >= 20;
    const int rows = EnvInt("QLY_MAILING_KILL_ROWS", longRun ? 3000 : 300);
    const int workers = EnvInt("QLY_MAILING_KILL_WORKERS", longRun ? 8 : 4);
    SmtpPeer peer(PeerOptions{.pipelining = true, .delayDataMs = 10});
    ListDb list;
    list.conn().Execute(QStringLiteral("PRAGMA journal_mode = wal"));
    list.conn().BeginTrans();
    for (int i = 1; i <= rows; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), QStringLiteral("N%1").arg(i), QStringLiteral("V")});
    list.conn().CommitTrans();
    const QStringList args{list.conn().FileName(), QStringLiteral("RL1"), peer.server(), QString::number(workers)};
    auto marked = [&] {
        QSet<QString> out;
        for (const QVariantList& row : list.conn().Select(QStringLiteral("SELECT Email FROM \"RL1\" WHERE Status = 1")))
            out.insert(row.at(0).toString());
        return out;
    };
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int killed = 0;
    int maxUnmarked = 0;
    QSet<QString> pending;  // taken by the server but unmarked at the last kill
    int repeatsAllowed = 0;
    for (int k = 0; k < kills; ++k) {
        if (marked().size() == rows)
            break;
        QProcess driver;
        const int before = peer.count("data");
        driver.start(QStringLiteral(QLY_MAILING_DRIVER), args);
        ASSERT_TRUE(driver.waitForStarted());
        // The kill falls once this run has sent again what the last kill left unmarked and has
        // marked it, and after a random number of further mails: the kills are spread over the
        // list and do not hit the same addresses again (a kill between a resent mail's answer
        // and its mark, which the program allows once per worker and kill, would send it a third
        // time in the next run).
        QElapsedTimer started;
        started.start();
        auto resent = [&] {
            if (pending.isEmpty())
                return true;
            const QMap<QString, int> now = Received(peer);
            for (const QString& address : std::as_const(pending))
                if (now.value(address) < 2)
                    return false;
            return marked().contains(pending);
        };
        while (!resent() && started.elapsed() < 60000 && !driver.waitForFinished(10)) {
        }
        const int from = peer.count("data");
        const int afterMails = int(random.bounded(std::max(1, rows / kills)));
        while (peer.count("data") < from + afterMails && started.elapsed() < 60000 && !driver.waitForFinished(10)) {
        }
        if (driver.state() == QProcess::NotRunning)
            break;  // the list was done before the kill
        driver.kill();  // SIGKILL
        ASSERT_TRUE(driver.waitForFinished(10000));
        ++killed;
        repeatsAllowed += workers;
        // What the server holds but the list does not mark: at most one mail per worker. (The
        // peer writes its event before it answers, so a mail the program read as sent is there.)
        const QMap<QString, int> received = Received(peer);
        const QSet<QString> held(received.keyBegin(), received.keyEnd());
        const QSet<QString> unmarked = held - marked();
        EXPECT_LE(unmarked.size(), workers) << "kill " << k + 1 << " after " << peer.count("data") - before << " mails";
        maxUnmarked = std::max(maxUnmarked, int(unmarked.size()));
        pending = unmarked;
    }
    QProcess last;
    last.start(QStringLiteral(QLY_MAILING_DRIVER), args);
    ASSERT_TRUE(last.waitForFinished(300000));
    EXPECT_EQ(last.exitCode(), 0) << last.readAllStandardError().toStdString();

    const QMap<QString, int> received = Received(peer);
    int twice = 0, missing = 0, more = 0;
    for (int i = 1; i <= rows; ++i) {
        const int n = received.value(QStringLiteral("r%1@x.de").arg(i));
        missing += n == 0 ? 1 : 0;
        twice += n == 2 ? 1 : 0;
        more += n > 2 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(more, 0);
    EXPECT_LE(twice, repeatsAllowed);
    EXPECT_EQ(marked().size(), rows);
    std::printf("%d kills of a mailing of %d rows with %d workers: %d addresses received twice, %d mails in all, "
                "at most %d taken but unmarked at a kill\n",
                killed, rows, workers, twice, int(std::accumulate(received.begin(), received.end(), 0)), maxUnmarked);
    EXPECT_GT(killed, 0);
}

// The workers' marks are committed on the cursor's own connection, without the window's event
// loop and without a statement on the window's connection: every mark waiting goes into one
// commit (the backup's marks with them), each worker is told from the committing thread, the
// main thread hears of the late and of its own marks in its event loop, and a worker that
// comes to wait for its mark commits it itself.
TEST(MailingJob, SentMarksOfAllWorkersAreCommittedTogetherWithoutTheEventLoop)
{
    auto rigWait = [](const std::function<bool()>& condition, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (!condition() && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
    };
    ListDb list;
    for (int i = 1; i <= 5; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    {
        // The list is a stored list open in the window: it has its backup of changed rows.
        recipients::TRecipientListStore store(list.conn());
        store.StartUndo(QStringLiteral("RL1"));
    }
    list.conn().SetBusyTimeout(50);
    db::Connection other;  // another program instance on the same file
    other.Open(list.conn().FileName());
    auto statuses = [&](const QString& table) {
        QList<int> out;
        for (const QVariantList& row : other.Select(QStringLiteral("SELECT Status FROM \"%1\" ORDER BY \"_ID\"").arg(table)))
            out.append(row.at(0).toInt());
        return out;
    };
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    auto cursor = std::make_unique<TRecipientsCursor>(grid);
    int written = 0, held = 0;
    QList<int> late;
    cursor->OnMarksWritten = [&] { ++written; };
    cursor->OnMarksHeld = [&] { ++held; };
    cursor->OnLateMarks = [&](int n) { late.append(n); };
    int windowStatements = 0;
    list.conn().OnStatement = [&](const QString&) { ++windowStatements; };

    std::mutex mutex;
    std::condition_variable wake;
    QList<std::thread::id> told(3);
    auto tell = [&](int worker) {
        return [&, worker] {
            std::lock_guard lock(mutex);
            told[worker] = std::this_thread::get_id();
            wake.notify_all();
        };
    };
    auto waitTold = [&](int worker) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, std::chrono::seconds(10), [&] { return told[worker] != std::thread::id(); });
    };

    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    // two workers' marks and one of the main thread wait while the database is held
    ASSERT_TRUE(cursor->SetStatusesFromWorker({{1, 1}}, tell(0)));
    ASSERT_TRUE(cursor->SetStatusesFromWorker({{2, 1}, {3, 2}}, tell(1)));
    cursor->SetStatus(4, 1);
    EXPECT_EQ(cursor->PendingMarks(), 4);
    EXPECT_EQ(cursor->RowsToSent(), 1) << "the kept marks count as written";
    rigWait([&] { return held == 1; }, 10000);
    EXPECT_EQ(held, 1);
    other.Execute(QStringLiteral("COMMIT"));
    ASSERT_TRUE(waitTold(0));
    ASSERT_TRUE(waitTold(1));
    EXPECT_NE(told[0], std::this_thread::get_id()) << "the workers are told by the writer";
    EXPECT_EQ(statuses("RL1"), (QList<int>{1, 1, 2, 1, 0}));
    EXPECT_EQ(other.Select(QStringLiteral("SELECT _ID, Status FROM \"Undo_RL1\" WHERE _ID > 0 ORDER BY _ID")),
              (QList<QVariantList>{{1LL, 1LL}, {2LL, 1LL}, {3LL, 2LL}, {4LL, 1LL}}))
        << "the backup's marks in the same commit";
    EXPECT_EQ(cursor->Commits(), 1) << "four marks waiting, one commit";
    EXPECT_EQ(cursor->PendingMarks(), 0);
    EXPECT_EQ(written, 0) << "the main thread hears of it in its event loop";
    rigWait([&] { return written == 1 && !late.isEmpty(); }, 10000);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(late, QList<int>{4});

    // with the database free a worker that comes to wait for its mark commits it itself
    std::thread worker([&] {
        ASSERT_TRUE(cursor->SetStatusesFromWorker({{5, 2}}, tell(2)));
        cursor->WriteWaitingMarks();
    });
    worker.join();
    ASSERT_TRUE(waitTold(2));
    EXPECT_EQ(statuses("RL1").value(4), 2);
    EXPECT_EQ(cursor->Commits(), 2);
    cursor->Flush();
    EXPECT_EQ(windowStatements, 1) << "the window's connection only counted the rows to send";
    list.conn().OnStatement = nullptr;
    cursor.reset();
    EXPECT_EQ(list.conn().Scalar(QStringLiteral("PRAGMA integrity_check")).toString(), "ok");
}

// Another program holds the database while a mailing runs: the worker sends no further mail
// until the mark of the last one is written, and the log says why it waits; once the database is
// free the mailing goes on and the log says the marks came late. Aborted while it waits, the
// mailing ends saying the mark is held, a new mailing is refused while it is (nothing is sent
// twice), and the mark is written once the database is free.
TEST(MailingJob, ABusyDatabaseHoldsTheMailingUntilTheSentMarkIsWritten)
{
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= 3; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    list.conn().SetBusyTimeout(50);
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.job->OpenRecipients = [&grid] { return std::make_unique<TRecipientsCursor>(grid); };
    db::Connection other;
    other.Open(list.conn().FileName());
    const QString waits = " Ein anderes Programm belegt die Datenbank: Der Versand wartet, bis die gesendeten Mails "
                          "als gesendet markiert sind.";
    auto late = [](int n) {
        return QStringLiteral(" %1 gesendete Mail(s) wurden verspätet als gesendet markiert (die Datenbank war von "
                              "einem anderen Programm belegt).").arg(n);
    };

    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    rig.job->ButtonSendMailClick();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.LineIndex(waits) >= 0; }, 10000)) << rig.Lines().join('\n').toStdString();
    rig.WaitFor([] { return false; }, 4 * TRecipientsCursor::RetryMs);
    EXPECT_EQ(peer.count("data"), 1) << "no mail goes out while the last one is not marked";
    EXPECT_TRUE(rig.job->Running());
    other.Execute(QStringLiteral("COMMIT"));
    EXPECT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }, 10000));
    EXPECT_GE(rig.LineIndex(late(1)), 0) << rig.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Lines().last(), "3 Mail(s) gesendet.");
    EXPECT_EQ(peer.count("data"), 3);
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 1}));

    // aborted while it waits
    list.conn().Execute(QStringLiteral("UPDATE \"RL1\" SET Status = 0"));
    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    const int before = int(rig.Lines().size());
    rig.job->ButtonSendMailClick();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Lines().lastIndexOf(waits) >= before; }, 10000));
    rig.job->AbortButtonClick();
    EXPECT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }, 10000));
    EXPECT_EQ(peer.count("data"), 4);
    EXPECT_GE(rig.LineIndex(" 1 gesendete Mail(s) sind noch nicht als gesendet markiert, weil ein anderes Programm die "
                            "Datenbank belegt. Sie werden markiert, sobald sie frei ist."),
              0)
        << rig.Lines().join('\n').toStdString();
    EXPECT_EQ(rig.Lines().last(), "1 Mail(s) gesendet. 2 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");

    rig.job->ButtonSendMailClick();
    EXPECT_FALSE(rig.job->Running());
    EXPECT_EQ(rig.Lines().last(), " Fehler: 1 gesendete Mail(s) sind noch nicht als gesendet markiert, weil ein anderes "
                                  "Programm die Datenbank belegt. Bitte starten Sie den Versand gleich noch einmal.");
    EXPECT_EQ(peer.count("data"), 4);

    other.Execute(QStringLiteral("COMMIT"));
    EXPECT_TRUE(rig.WaitFor([&] { return rig.Lines().count(late(1)) == 2; }, 60000)) << rig.Lines().join('\n').toStdString();
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 0, 0}));
    rig.RunToEnd();
    EXPECT_EQ(peer.count("data"), 6) << "the mailing after the late mark sends the other two only";
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 1}));
}

// A mark that cannot be written (here a trigger of the list refuses it) stops the mailing after
// the mail whose mark it is: sending on would send that mail again at the next mailing, and
// every further one with it.
TEST(MailingJob, AMarkThatCannotBeWrittenStopsTheMailing)
{
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= 5; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    list.conn().Execute(QStringLiteral("CREATE TRIGGER \"NoMarks\" BEFORE UPDATE OF \"Status\" ON \"RL1\" "
                                       "BEGIN SELECT RAISE(ABORT, 'Markierung verweigert'); END"));
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Threads = 2;
    rig.job->OpenRecipients = [&grid] { return std::make_unique<TRecipientsCursor>(grid); };
    rig.RunToEnd();
    const QStringList lines = rig.Lines();
    EXPECT_LE(peer.count("data"), 2) << "one mail per worker at most: " << lines.join('\n').toStdString();
    int stop = -1;
    for (int i = 0; i < lines.size() && stop < 0; ++i)
        if (lines.at(i).startsWith(" Fehler: Gesendete Mails konnten nicht als gesendet markiert werden: ")
            && lines.at(i).contains("Markierung verweigert")
            && lines.at(i).endsWith(" Der Versand wurde angehalten, damit keine Mail doppelt gesendet wird."))
            stop = i;
    ASSERT_GE(stop, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(rig.log.LineColor(stop), mailcolors::Red);
    EXPECT_EQ(list.Statuses(), (QList<int>{0, 0, 0, 0, 0}));
    EXPECT_FALSE(rig.job->Running());
}

// Workers take recipients and hand back their outcomes in batches: the log still tells each
// worker's mails in the order they were sent, failures in their place and colour, and the
// progress bar and the sent marks count every row once.
TEST(MailingJob, BatchedOutcomesKeepEachWorkersOrder)
{
    SmtpPeer peer(PeerOptions{.reject = {"r17@x.de", "r45@x.de"}});
    ListDb list;
    const int rows = 80;
    for (int i = 1; i <= rows; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    list.Add({"kaputt@", "N", "V"});  // no valid address: fails without a reconnect
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Threads = 2;
    rig.RunToEnd();

    // the order in which each worker's mails reached the server
    QStringList rcpts;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "rcpt")
            rcpts.append(e.value("to").toString());
    ASSERT_EQ(rcpts.size(), rows);
    const QStringList lines = rig.Lines();
    QMap<QString, QStringList> logged;  // worker -> addresses in log order
    QMap<QString, QString> workerOf;
    static const QRegularExpression line("^ Thread (\\d) : (\\S+?)(  gesendet\\.| Fehler: Could not send message\\. .*)$");
    for (int i = 0; i < lines.size(); ++i) {
        const auto m = line.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        logged[m.captured(1)].append(m.captured(2));
        workerOf[m.captured(2)] = m.captured(1);
        const bool sent = m.captured(3).startsWith("  gesendet");
        EXPECT_EQ(rig.log.LineColor(i), sent ? mailcolors::Green : mailcolors::Red) << lines.at(i).toStdString();
        EXPECT_EQ(sent, !QStringList({"r17@x.de", "r45@x.de", "kaputt@"}).contains(m.captured(2)));
    }
    ASSERT_EQ(workerOf.size(), rows + 1) << lines.join('\n').toStdString();
    for (auto it = logged.begin(); it != logged.end(); ++it) {
        QStringList sentOrder;
        for (const QString& r : rcpts)
            if (workerOf.value(r) == it.key())
                sentOrder.append(r);
        QStringList loggedServer = it.value();
        loggedServer.removeAll("kaputt@");
        EXPECT_EQ(loggedServer, sentOrder) << "worker " << it.key().toStdString();
    }
    EXPECT_EQ(lines.last(), QStringLiteral("%1 Mail(s) gesendet. 3 Mail(s) konnten nicht gesendet werden.").arg(rows - 2));
    EXPECT_EQ(rig.progress.value(), rows + 1);
    EXPECT_EQ(list.Statuses().count(1), rows - 2);
    EXPECT_EQ(list.Statuses().count(0), 3);
}

// Port 465 (implicit TLS) with a certificate from a CA the program trusts: every mail arrives
// whole, with one worker and with eight, a 1 MB attachment included, and none of it in clear.
TEST(MailingJob, ImplicitTlsOnPort465SendsEveryMailEncrypted)
{
    qlytest::TempDir dir;
    const QString path = dir.file("Katalog.bin");
    QByteArray attachment;
    for (int i = 0; attachment.size() < 1024 * 1024; ++i)
        attachment.append(char((i * 131) ^ (i >> 9)));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(attachment);
    }
    for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        PeerOptions options{.auth = "hans:geheim", .pipelining = true};
        options.implicitTls = true;
        options.caSigned = true;
        SmtpPeer peer(options);
        ASSERT_EQ(peer.port(), 465);
        ScopedEnv trust("SSL_CERT_FILE", peer.caFile().toLocal8Bit());
        ListDb list;
        for (int i = 1; i <= 12; ++i)
            list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = QStringLiteral("127.0.0.1:465");
        rig.sender.Threads = workers;
        rig.sender.Authentication = true;
        rig.sender.UserName = "hans";
        rig.sender.Password = "geheim";
        rig.content.subject = QStringLiteral("Geheimer Betreff");
        rig.content.body = QStringLiteral("Vertraulicher Text\r\n");
        rig.content.attachments = {path};
        rig.RunToEnd();
        EXPECT_EQ(rig.Lines().last(), "12 Mail(s) gesendet.") << rig.Lines().join('\n').toStdString();
        EXPECT_EQ(list.Statuses(), QList<int>(12, 1));
        ASSERT_EQ(peer.messageFiles().size(), 12);
        for (int i = 0; i < 12; ++i) {
            const ParsedMail m = ParseMail(peer.raw(i));
            EXPECT_EQ(m.subject, "Geheimer Betreff");
            ASSERT_EQ(m.parts.size(), 2);
            EXPECT_EQ(m.parts[0].text, "Vertraulicher Text\r\n");
            EXPECT_TRUE(m.parts[1].data == attachment) << "attachment of mail " << i;
        }
        const QList<QByteArray> tapped = peer.tapped();
        EXPECT_EQ(tapped.size(), workers);
        for (const QByteArray& bytes : tapped)
            for (const char* plain : {"Subject:", "Geheimer", "Vertraulicher", "Katalog", "MAIL FROM"})
                EXPECT_FALSE(bytes.contains(plain)) << plain;
    }
}

// The refusals of a session that would put the password in clear or could not log in stop the
// mailing with the German reason in the worker's red line; the server never sees AUTH.
TEST(MailingJob, APasswordWithoutTlsOrAServerWithoutAuthStopsTheMailing)
{
    struct Case {
        const char* name;
        QString auth;        // the server's AUTH ("": none offered)
        bool loopbackIsRemote;
        QString reason;
    };
    const Case cases[] = {
        {"no STARTTLS elsewhere", "hans:geheim", true,
         QString::fromUtf8("Der Server bietet keine verschlüsselte Verbindung an; das Kennwort wird nicht unverschlüsselt "
                           "gesendet.")},
        {"no AUTH", "", false,
         QString::fromUtf8("Der Server bietet keine Anmeldung (AUTH) an; Benutzername und Kennwort können nicht "
                           "verwendet werden.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer(PeerOptions{.auth = c.auth});
        std::optional<ScopedEnv> remote;
        if (c.loopbackIsRemote)
            remote.emplace("QLY_TEST_LOOPBACK_IS_REMOTE", "1");
        ListDb list;
        list.Add({"a@x.de", "N", "V"});
        list.Add({"b@x.de", "N", "V"});
        JobRig rig(list);
        rig.sender.SmtpServer = peer.server();
        rig.sender.Authentication = true;
        rig.sender.UserName = "hans";
        rig.sender.Password = "geheim";
        rig.RunToEnd();
        const QStringList lines = rig.Lines();
        const int red = rig.LineIndex(" Thread 1 : SMTP Fehler: " + c.reason);
        ASSERT_GE(red, 0) << lines.join('\n').toStdString();
        EXPECT_EQ(rig.log.LineColor(red), mailcolors::Red);
        EXPECT_EQ(lines.last(), "0 Mail(s) gesendet. 2 Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
        EXPECT_EQ(peer.count("auth_cmd"), 0);
        EXPECT_EQ(peer.count("data"), 0);
        EXPECT_EQ(list.Statuses(), (QList<int>{0, 0}));
    }
}

namespace {

// The job's cursor, with another program (the sqlite3 shell, a process of its own) deleting rows
// of the list right after the first recipient was handed out.
class CursorWithADeletingPeer : public IRecipientCursor {
public:
    CursorWithADeletingPeer(const db::TExtADODataSet& grid, QString file, QString deletion)
        : m_cursor(grid), m_file(std::move(file)), m_deletion(std::move(deletion))
    {
    }
    void NextRecipient(TAssociativeArray& record) override
    {
        m_cursor.NextRecipient(record);
        if (m_deleted)
            return;
        m_deleted = true;
        QProcess peer;
        peer.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), m_file, m_deletion});
        peerRan = peer.waitForFinished(30000) && peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0;
        peerError = QString::fromUtf8(peer.readAllStandardError());
    }
    void SetStatus(int id, int status) override
    {
        m_cursor.OnMarksWritten = OnMarksWritten;
        m_cursor.SetStatus(id, status);
    }
    bool SetStatusesFromWorker(const QList<std::pair<int, int>>& marks, std::function<void()> written) override
    {
        return m_cursor.SetStatusesFromWorker(marks, std::move(written));
    }
    int RowsToSent() override { return m_cursor.RowsToSent(); }
    void Flush() override { m_cursor.Flush(); }
    int PendingMarks() const override { return m_cursor.PendingMarks(); }
    int SkippedRows() const override { return m_cursor.SkippedRows(); }
    bool peerRan = false;
    QString peerError;

private:
    TRecipientsCursor m_cursor;
    QString m_file;
    QString m_deletion;
    bool m_deleted = false;
};

} // namespace

// Rows another program deletes while the mailing runs are nobody to send to: they are neither
// sent nor logged as failed, one line says how many were passed over, and every row still in
// the list gets its mail once. Rows the cursor had read already count as much as later ones.
TEST(MailingJob, RowsAnotherProgramDeletesDuringTheMailingAreNeitherSentNorFailed)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        GTEST_SKIP() << "needs the sqlite3 shell as the other program (scripts/packages.txt lists it)";
    }
    SmtpPeer peer;
    ListDb list;
    list.conn().Execute(QStringLiteral("PRAGMA journal_mode = WAL"));  // as the program runs
    const int rows = 40;
    for (int i = 1; i <= rows; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    const QList<int> deleted{2, 3, 15, 31, 40};  // 2, 3 and 15 are on the page the cursor read first
    QStringList ids;
    for (int id : deleted)
        ids << QString::number(id);
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Threads = 3;
    CursorWithADeletingPeer* cursor = nullptr;
    rig.job->OpenRecipients = [&] {
        auto c = std::make_unique<CursorWithADeletingPeer>(
            grid, list.conn().FileName(), QStringLiteral("DELETE FROM \"RL1\" WHERE \"_ID\" IN (%1)").arg(ids.join(',')));
        cursor = c.get();
        return c;
    };
    rig.RunToEnd();
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->peerRan) << cursor->peerError.toStdString();

    QStringList want;
    for (int i = 1; i <= rows; ++i)
        if (!deleted.contains(i))
            want << QStringLiteral("r%1@x.de").arg(i);
    QStringList rcpts;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "rcpt")
            rcpts << e.value("to").toString();
    std::sort(rcpts.begin(), rcpts.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rcpts, want) << "every remaining row once, no deleted one";
    EXPECT_EQ(peer.count("data"), rows - int(deleted.size()));
    const QStringList lines = rig.Lines();
    EXPECT_EQ(CountContaining(lines, QStringLiteral("Ungültige E-Mail-Adresse.")), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(rig.job->FailedMails(), 0);
    EXPECT_EQ(CountLines(lines, QStringLiteral(" 5 Empfänger übersprungen: sie wurden während des Versands aus der "
                                               "Liste gelöscht.")),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("%1 Mail(s) gesendet.").arg(rows - int(deleted.size())));
    EXPECT_EQ(list.Statuses(), QList<int>(rows - int(deleted.size()), 1));
}

// The disk fails the sent marks while the mails go out: the first mail is sent, but its mark
// cannot be written. The mailing stops there (every further mail would go out again), the log
// names the German cause (not another program's hold), a new mailing is refused rather than
// sending that mail again, and once the disk takes writes again the mark goes in, the rest is
// sent and nothing is sent twice. Cases: the disk full; the file found read-only when the
// cursor opens its own connection to write the marks.
struct MarkFaultCase {
    const char* name;
    qlytest::FaultOp op;
    int code;
    QString cause;       // the German sentence
    QString causeAfter;  // SQLite's own text, in parentheses after it
};
void PrintTo(const MarkFaultCase& c, std::ostream* os) { *os << c.name; }

class SentMarkFaults : public ::testing::TestWithParam<MarkFaultCase> {};

TEST_P(SentMarkFaults, AreLoggedWithTheirCauseAndNothingIsSentTwice)
{
    const MarkFaultCase& c = GetParam();
    qlytest::FaultVfs::Install();
    SmtpPeer peer;
    ListDb list;
    for (int i = 1; i <= 3; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.job->OpenRecipients = [&grid] { return std::make_unique<TRecipientsCursor>(grid); };
    qlytest::FaultVfs::SetPathPrefix(QFileInfo(list.conn().FileName()).absolutePath().toStdString());
    // the marks are written on the cursor's own connection, in the workers' threads or its own
    qlytest::FaultVfs::ArmInEveryThread(c.op, 1, c.code);
    rig.RunToEnd();
    EXPECT_GT(qlytest::FaultVfs::Failures(), 0);
    EXPECT_EQ(peer.count("data"), 1) << "the mailing went on without writing its marks";
    const QStringList lines = rig.Lines();
    EXPECT_EQ(CountContaining(lines, "Fehler: Gesendete Mails konnten nicht als gesendet markiert werden: " + c.cause + " ("
                                         + c.causeAfter),
              1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(CountContaining(lines, "Der Versand wurde angehalten, damit keine Mail doppelt gesendet wird."), 1);
    EXPECT_EQ(CountContaining(lines, "Fehler: 1 gesendete Mail(s) konnten nicht als gesendet markiert werden: " + c.cause), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(CountContaining(lines, "anderes Programm"), 0) << "the disk's failure blamed on another program";

    rig.job->ButtonSendMailClick();
    EXPECT_FALSE(rig.job->Running());
    EXPECT_TRUE(rig.Lines().last().startsWith(" Fehler: 1 gesendete Mail(s) sind noch nicht als gesendet markiert: " + c.cause))
        << rig.Lines().last().toStdString();
    EXPECT_EQ(peer.count("data"), 1);

    qlytest::FaultVfs::Disarm();
    rig.job->ButtonSendMailClick();
    EXPECT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }, 30000));
    EXPECT_EQ(list.Statuses(), (QList<int>{1, 1, 1}));
    EXPECT_EQ(peer.count("data"), 3) << "nothing sent twice";
    EXPECT_EQ(list.conn().Scalar("PRAGMA integrity_check").toString(), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    MailingJob, SentMarkFaults,
    ::testing::Values(MarkFaultCase{"DiskFull", qlytest::FaultOp::Write, SQLITE_FULL, QStringLiteral("Der Datenträger ist voll."),
                                    QStringLiteral("database or disk is full")},
                      MarkFaultCase{"FileReadOnly", qlytest::FaultOp::Open, SQLITE_READONLY,
                                    QStringLiteral("Die Datenbank ist schreibgeschützt."),
                                    QStringLiteral("Database file is read-only")}),
    [](const ::testing::TestParamInfo<MarkFaultCase>& info) { return std::string(info.param.name); });

// The answer to the mail in flight comes more than a second after the abort click: the abort
// line carries the click's time, and the log reads in time order throughout: what happened
// before the click stands above the abort line, the late answer and the worker's end below it.
TEST(MailingJob, AbortLineCarriesTheClicksTimeAndTheLogStaysInTimeOrder)
{
    SmtpPeer peer(PeerOptions{.delayDataMs = 1300});
    ListDb list;
    for (int i = 1; i <= 3; ++i)
        list.Add({QStringLiteral("r%1@x.de").arg(i), "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.job->AbortNoticeMs = 20000;  // no notice of the wait between the lines
    rig.job->ButtonSendMailClick();
    ASSERT_TRUE(rig.WaitFor([&] { return peer.count("data") > 0; }));
    const QTime before = QTime::currentTime();
    rig.job->AbortButtonClick();
    const QTime after = QTime::currentTime();
    ASSERT_TRUE(rig.WaitFor([&] { return !rig.job->Running(); }, 60000));
    const QStringList lines = rig.log.Lines();
    const int abort = rig.LineIndex(" Abbruch durch Benutzer initiiert.");
    ASSERT_GT(abort, 0) << lines.join('\n').toStdString();
    const QTime stamped = QTime::fromString(lines.at(abort).left(8), QStringLiteral("hh:mm:ss"));
    EXPECT_GE(stamped, QTime(before.hour(), before.minute(), before.second())) << lines.join('\n').toStdString();
    EXPECT_LE(stamped, after);
    const int sent = int(lines.indexOf(QRegularExpression(R"(^\d\d:\d\d:\d\d Thread 1 : r1@x\.de  gesendet\.$)")));
    ASSERT_GE(sent, 0) << lines.join('\n').toStdString();
    EXPECT_GT(sent, abort) << "answered after the click";
    EXPECT_EQ(StripTime(lines.value(sent + 1)), " Thread 1 : beendet.");
    // Every timed line of the mailing in time order (the header's lines carry none).
    QString last;
    for (int i = 0; i < lines.size(); ++i) {
        if (!QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ")).match(lines.at(i)).hasMatch())
            continue;
        EXPECT_GE(lines.at(i).left(8), last) << lines.join('\n').toStdString();
        last = lines.at(i).left(8);
    }
}

// A newsletter too big for the editor to take whole (its pictures' paths made absolute, as the
// editor gives them), with 40 pictures: the mail the server receives carries every picture as an
// inline part, and the HTML refers to each by its content id.
TEST(MailingJob, ABigNewsletterGoesOutWithEveryPicture)
{
    qlytest::TempDir dir;
    const int pictures = 40;
    QList<QByteArray> bytes;
    QString html = QStringLiteral("<html><body><p>Newsletter</p>");
    for (int i = 0; i < pictures; ++i) {
        const QString path = dir.file(QStringLiteral("bild%1.png").arg(i, 3, 10, QLatin1Char('0')));
        QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray::number(i).repeated(50);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
        bytes << png;
        html += QStringLiteral("<p><img src=\"%1\"> Artikel %2</p>").arg(path).arg(i);
    }
    while (html.size() < 1600 * 1024)
        html += QStringLiteral("<p>Ein Absatz mit einigen Wörtern darin, wie ihn ein langer Brief hat.</p>");
    html += QStringLiteral("</body></html>");

    SmtpPeer peer;
    ListDb list;
    list.Add({"a@x.de", "N", "V"});
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.content.htmlMode = true;
    rig.content.html = html;
    rig.RunToEnd();
    ASSERT_EQ(peer.messageFiles().size(), 1) << rig.Lines().join('\n').toStdString();
    const ParsedMail m = ParseMail(peer.raw(0));
    QList<QByteArray> sent;
    QString body;
    for (const ParsedPart& p : m.parts) {
        if (p.contentType == "image/png")
            sent << p.data;
        if (p.contentType == "text/html")
            body = p.text;
    }
    EXPECT_EQ(sent, bytes);
    EXPECT_EQ(body.count(QStringLiteral("src=\"cid:")), pictures);
    EXPECT_FALSE(body.contains(dir.path()));
}

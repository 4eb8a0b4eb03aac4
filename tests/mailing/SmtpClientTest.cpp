// The SMTP client against the test peer, compared with what libcurl's own SMTP upload sends for
// the same message and envelope: the same bytes arrive, whatever pieces the message comes in.
#include "MailTestUtil.h"
#include "mailing/SmtpClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <atomic>
#include <clocale>
#include <curl/curl.h>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace mailtest;

namespace {

struct Upload {
    QByteArray data;
    qsizetype pos = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t nitems, void* p)
{
    auto* u = static_cast<Upload*>(p);
    const size_t n = std::min<size_t>(size * nitems, size_t(u->data.size() - u->pos));
    memcpy(buffer, u->data.constData() + u->pos, n);
    u->pos += qsizetype(n);
    return n;
}

// The process's locale for a scope. libcurl reads host names in the locale's encoding, so its
// own upload of an address with umlauts needs a UTF-8 locale, whatever the caller started with.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : m_saved(std::setlocale(LC_ALL, nullptr))
    {
        m_set = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleScope() { std::setlocale(LC_ALL, m_saved.c_str()); }
    bool Set() const { return m_set; }

private:
    std::string m_saved;
    bool m_set = false;
};

// One message the way libcurl uploads it by itself (MAIL FROM, RCPT TO, DATA and its own escaping).
CURLcode CurlUpload(const SmtpPeer& peer, const QString& from, const QString& to, const QByteArray& message)
{
    CURL* c = curl_easy_init();
    const QByteArray url = QStringLiteral("smtp://127.0.0.1:%1").arg(peer.port()).toUtf8();
    const QByteArray fromArg = ('<' + from + '>').toUtf8();
    curl_slist* rcpt = curl_slist_append(nullptr, ('<' + to + '>').toUtf8().constData());
    Upload upload{message};
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, fromArg.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    curl_slist_free_all(rcpt);
    return rc;
}

QList<QJsonObject> DataEvents(const SmtpPeer& peer)
{
    QList<QJsonObject> out;
    for (const QJsonObject& e : peer.events())
        if (e.value("ev").toString() == "data")
            out.append(e);
    return out;
}

// Every way of cutting the message into two pieces, plus one byte per piece.
QList<QList<QByteArray>> Cuts(const QByteArray& message)
{
    QList<QList<QByteArray>> out;
    for (qsizetype i = 0; i <= message.size(); ++i)
        out.append({message.left(i), message.mid(i)});
    QList<QByteArray> bytes;
    for (char ch : message)
        bytes.append(QByteArray(1, ch));
    out.append(bytes);
    return out;
}

} // namespace

TEST(SmtpClient, MessagesArriveAsLibcurlsOwnUploadSendsThem)
{
    // Dots at the start of the message and of lines, lone CR and LF, a message without its last
    // line end and an empty one.
    const QList<QByteArray> messages{
        ".erste\r\n..zweite\r\n.\r\nx.y\r\n\r\n.\r\n",
        "Subject: a\r\n\r\nText\r\n.\r\r\n.\n.x\r\n.",
        "Subject: b\r\n\r\nohne Zeilenende",
        "",
    };
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelining" : "one command at a time");
        SmtpPeer peer(PeerOptions{.pipelining = pipelining, .bytesOnly = true});
        TSmtpClient client;
        client.Host = "127.0.0.1";
        client.Port = peer.port();
        client.Connect();
        int expected = 0;
        for (const QByteArray& message : messages) {
            ASSERT_EQ(CurlUpload(peer, "from@x.de", "to@x.de", message), CURLE_OK);
            const QByteArray reference = peer.raw(expected++);
            for (const QList<QByteArray>& pieces : Cuts(message)) {
                client.Send("from@x.de", {"to@x.de"}, pieces);
                ASSERT_EQ(peer.raw(expected++), reference)
                    << QByteArray(message).replace("\r", "\\r").replace("\n", "\\n").toStdString() << " cut at "
                    << pieces.value(0).size();
            }
        }
        EXPECT_EQ(peer.count("connect"), 1 + int(messages.size())) << "one session for all of our mails";
        client.Disconnect();
        EXPECT_EQ(peer.count("quit"), 1 + int(messages.size())) << "libcurl says QUIT too";
    }
}

TEST(SmtpClient, ALargePieceSentAgainHasItsDotsDoubledByWhatGoesBeforeIt)
{
    // An attachment every mail shares is looked through once; whether its first bytes start a
    // line still depends on the piece before it in each mail.
    QByteArray lines;
    while (lines.size() < 8192)
        lines += QByteArray(70, 'b') + "\r\n";
    const QByteArray shared = ".anfang\r\n" + lines;
    const QByteArray afterCr = "\n.zweite\r\n" + lines;  // its dot starts a line only after a CR
    const QByteArray dotted = shared + ".innen\r\n" + lines;  // a dot line inside: never remembered
    const QList<QList<QByteArray>> mails{
        {"Subject: a\r\n\r\n", shared}, {"Subject: b\r\n\r\nx", shared}, {shared},
        {"Subject: c\r\n\r\n\r", afterCr}, {"Subject: d\r\n\r\n", afterCr}, {"Subject: e\r\n\r\nx\r\n", dotted},
    };
    for (const bool pipelining : {false, true}) {
        SCOPED_TRACE(pipelining ? "pipelining" : "one command at a time");
        SmtpPeer peer(PeerOptions{.pipelining = pipelining, .bytesOnly = true});
        TSmtpClient client;
        client.Host = "127.0.0.1";
        client.Port = peer.port();
        int arrived = 0;
        for (int round = 0; round < 2; ++round)
            for (const QList<QByteArray>& pieces : mails) {
                client.Send("from@x.de", {"to@x.de"}, pieces);
                ASSERT_EQ(peer.raw(arrived++), pieces.join()) << "round " << round << ", mail " << arrived;
            }
        // The pieces may change once the message is begun: what it was goes out.
        {
            QList<QByteArray> pieces{QByteArray("Subject: f\r\n\r\n"), QByteArray(lines.constData(), 720)};
            const QByteArray expected = pieces.join();
            client.BeginSend("from@x.de", {"to@x.de"}, pieces);
            pieces[1].fill('z');
            client.FinishSend();
            ASSERT_EQ(peer.raw(arrived++), expected);
        }
        client.Disconnect();
    }
}

TEST(SmtpClient, EnvelopeIsWrittenAsLibcurlWritesIt)
{
    struct Case {
        QString from, to;
    };
    const QList<Case> cases{
        {"absender@x.de", "empfaenger@y.de"},
        {"info@bücher.de", "kunde@müller.example"},  // host names in their ASCII form
        {"jörg@x.de", "renée@y.de"},                 // SMTPUTF8 where it is offered
    };
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "SMTPUTF8 offered" : "no SMTPUTF8");
        SmtpPeer peer(PeerOptions{.smtpUtf8 = utf8});
        TSmtpClient client;
        client.Host = "127.0.0.1";
        client.Port = peer.port();
        for (const Case& c : cases) {
            if (!utf8 && c.from.startsWith("jörg"))
                continue;  // no server takes these without SMTPUTF8
            const QByteArray message = "Subject: x\r\n\r\nText\r\n";
            {
                const LocaleScope reference("C.UTF-8");
                ASSERT_TRUE(reference.Set());
                ASSERT_EQ(CurlUpload(peer, c.from, c.to, message), CURLE_OK) << c.from.toStdString();
            }
            ASSERT_FALSE(DataEvents(peer).isEmpty());
            const QJsonObject reference = DataEvents(peer).last();
            // Ours is the same whatever locale the program started in.
            for (const char* locale : {"C", "C.UTF-8"}) {
                SCOPED_TRACE(locale);
                const LocaleScope scope(locale);
                client.Send(c.from, {c.to}, message);
                const QJsonObject ours = DataEvents(peer).last();
                EXPECT_EQ(ours.value("mail_from"), reference.value("mail_from")) << c.from.toStdString();
                EXPECT_EQ(ours.value("rcpts"), reference.value("rcpts")) << c.to.toStdString();
                EXPECT_EQ(ours.value("mail_options"), reference.value("mail_options")) << c.from.toStdString();
                EXPECT_TRUE(ours.value("mail_options").toArray().contains(QStringLiteral("SIZE=%1").arg(message.size())));
            }
        }
    }
}

TEST(SmtpClient, AServerNamedWithUmlautsIsReachedWhateverTheLocale)
{
    // Names under .localhost are this machine's: libcurl answers them without a resolver.
    SmtpPeer peer;
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const LocaleScope scope(locale);
        ASSERT_TRUE(scope.Set());
        TSmtpClient client;
        client.Host = QStringLiteral("bücher.localhost");
        client.Port = peer.port();
        EXPECT_NO_THROW(client.Send("from@x.de", {"to@x.de"}, QByteArray("Subject: x\r\n\r\nText\r\n")));
        client.Disconnect();
    }
    EXPECT_EQ(peer.messageFiles().size(), 2);
}

TEST(SmtpClient, StartTlsCarriesLargeMessagesAndRefusals)
{
    SmtpPeer peer(PeerOptions{.reject = {"nein@x.de"}, .startTls = true, .pipelining = true});
    TSmtpClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.port();
    client.CaFile = peer.certificate();
    client.Connect();
    // Large enough that writes block, with dots at line starts all along.
    QByteArray message = "Subject: gross\r\n\r\n";
    for (int i = 0; message.size() < 3 * 1024 * 1024; ++i)
        message += (i % 3 == 0 ? "." : "") + QByteArray::number(i) + QByteArray(70, 'x') + "\r\n";
    const QByteArray half = message.left(message.size() / 2 + 1);
    client.Send("from@x.de", {"to@x.de"}, {half, message.mid(half.size())});
    try {
        client.Send("from@x.de", {"nein@x.de"}, message);
        ADD_FAILURE() << "a refused recipient must fail";
    } catch (const ESmtpError& e) {
        EXPECT_TRUE(e.Message.startsWith("550 5.1.1 <nein@x.de>")) << e.Message.toStdString();
        EXPECT_FALSE(e.Cancelled);
    }
    EXPECT_TRUE(client.Connected()) << "the refusal keeps the session";
    client.Send("from@x.de", {"to@x.de"}, message);
    client.Disconnect();
    EXPECT_EQ(peer.count("starttls"), 1) << "one session throughout";
    ASSERT_EQ(peer.messageFiles().size(), 2);
    const QByteArray arrived = peer.raw(0);
    EXPECT_EQ(arrived.size(), message.size());
    EXPECT_TRUE(arrived == message) << "the dots were doubled on the wire and undone by the peer";
    EXPECT_TRUE(peer.raw(1) == message);
}

TEST(SmtpClient, PipelinedEnvelopesGoWithThePreviousMessagesEnd)
{
    // The next envelope goes out while the previous answer is awaited; every answer still
    // belongs to its own mail, a refusal on either side ends only its own mail, and a session
    // left with an envelope ahead closes at once and lets no further mail arrive.
    SmtpPeer peer(PeerOptions{.reject = {"nein@x.de"}, .fail421 = {"f@x.de"}, .pipelining = true});
    TSmtpClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.port();
    client.LowSpeedTimeSeconds = 5;
    auto mail = [](int i) { return QList<QByteArray>{"Subject: " + QByteArray::number(i) + "\r\n\r\n.Text\r\n"}; };
    client.BeginSend("from@x.de", {"a@x.de"}, mail(1));
    ASSERT_TRUE(client.SendEnvelopeAhead("from@x.de", {"b@x.de"}, mail(2)));
    EXPECT_FALSE(client.SendEnvelopeAhead("from@x.de", {"c@x.de"}, mail(9))) << "one envelope ahead at a time";
    client.FinishSend();
    client.ContinueSend(mail(2));
    ASSERT_TRUE(client.SendEnvelopeAhead("from@x.de", {"nein@x.de"}, mail(3)));
    client.FinishSend();  // mail 2 was taken
    try {
        client.ContinueSend(mail(3));
        ADD_FAILURE() << "a refused recipient must fail";
    } catch (const ESmtpError& e) {
        EXPECT_TRUE(e.Message.startsWith("550 5.1.1 <nein@x.de>")) << e.Message.toStdString();
    }
    EXPECT_TRUE(client.Connected()) << "the refused recipient keeps the session";
    client.BeginSend("from@x.de", {"f@x.de"}, mail(4));
    ASSERT_TRUE(client.SendEnvelopeAhead("from@x.de", {"c@x.de"}, mail(5)));
    try {
        client.FinishSend();
        ADD_FAILURE() << "the server refused mail 4";
    } catch (const ESmtpError& e) {
        EXPECT_TRUE(e.Message.startsWith("421 4.3.2")) << e.Message.toStdString();
    }
    EXPECT_FALSE(client.EnvelopeAhead()) << "the envelope went with the closed session";
    client.BeginSend("from@x.de", {"c@x.de"}, mail(5));
    ASSERT_TRUE(client.SendEnvelopeAhead("from@x.de", {"d@x.de"}, mail(6)));
    client.FinishSend();
    // With the server waiting for mail 6's text: a reply time-out of ten minutes outlasts the
    // guard, so a disconnect that waits for an answer fails here.
    client.LowSpeedTimeSeconds = 600;
    {
        qlytest::HangGuard guard("the disconnect waited for the server", 60);
        client.Disconnect();
    }
    const int quitsBefore = peer.count("quit");
    ASSERT_EQ(peer.messageFiles().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(peer.raw(i), mail(QList<int>{1, 2, 5}.at(i)).first());
    QList<QString> accepted;
    for (const QJsonObject& e : DataEvents(peer))
        accepted.append(e.value("rcpts").toArray().first().toString());
    EXPECT_EQ(accepted, (QList<QString>{"a@x.de", "b@x.de", "c@x.de"}));
    EXPECT_EQ(quitsBefore, 0) << "no QUIT: the refused recipient kept the session, the 421 and the envelope ahead close it";
    EXPECT_EQ(peer.count("connect"), 2) << "a new session after the 421 only";

    // A server without PIPELINING gets each envelope after the answer.
    SmtpPeer plain;
    TSmtpClient other;
    other.Host = "127.0.0.1";
    other.Port = plain.port();
    other.BeginSend("from@x.de", {"a@x.de"}, mail(1));
    EXPECT_FALSE(other.SendEnvelopeAhead("from@x.de", {"b@x.de"}, mail(2)));
    other.FinishSend();
    EXPECT_EQ(plain.messageFiles().size(), 1);
}

// A message begun is finished whatever Cancel says: written whole (towards a pipelining server
// its end is held back for the next envelope until then) and its answer awaited up to the reply
// time-out. An answer that never comes, or GiveUp, leaves its fate open (AnswerMissing); GiveUp
// before the end was written gives the mail up unwritten.
TEST(SmtpClient, CancelFinishesAMessageBegunAndGiveUpCutsIt)
{
    enum class Flag { Cancel, GiveUp };
    struct Case {
        const char* name;
        PeerOptions peer;
        Flag flag;
        bool beforeTheData;  // set before the server has the message (its end may be held back)
        bool answered;
        bool answerMissing;  // else: the message given up unwritten (when not answered)
        int dataAtTheServer;  // mails the server kept (a stalling one keeps none)
        long timeoutS;        // the reply time-out: ten minutes where FinishSend must not wait it out
    };
    const Case cases[] = {
        {"late answer awaited", PeerOptions{.delayDataMs = 1500}, Flag::Cancel, false, true, false, 1, 600},
        {"held end written", PeerOptions{.pipelining = true}, Flag::Cancel, true, true, false, 1, 600},
        {"no answer in time", PeerOptions{.stallData = {"to@x.de"}}, Flag::Cancel, false, false, true, 0, 1},
        {"connection closed after the end", PeerOptions{.dropData = {"to@x.de"}}, Flag::Cancel, false, false, true, 0, 600},
        {"given up while the answer is awaited", PeerOptions{.stallData = {"to@x.de"}}, Flag::GiveUp, false, false, true, 0, 600},
        {"given up before the held end", PeerOptions{.pipelining = true}, Flag::GiveUp, true, false, false, 0, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer(c.peer);
        std::atomic<bool> cancel{false}, giveUp{false};
        TSmtpClient client;
        client.Host = "127.0.0.1";
        client.Port = peer.port();
        client.LowSpeedTimeSeconds = c.timeoutS;
        client.Cancel = &cancel;
        client.GiveUp = &giveUp;
        client.BeginSend("from@x.de", {"to@x.de"}, {QByteArray("Subject: a\r\n\r\nText\r\n")});
        if (!c.beforeTheData) {
            const QString seen = c.peer.stallData.isEmpty() && c.peer.dropData.isEmpty() ? "data"
                                 : c.peer.stallData.isEmpty()                              ? "drop"
                                                                                           : "stall";
            QElapsedTimer waited;
            waited.start();
            while (peer.count(seen) == 0 && waited.elapsed() < 10000)
                QThread::msleep(10);
            ASSERT_GT(peer.count(seen), 0);
        }
        cancel = true;
        if (c.flag == Flag::GiveUp)
            giveUp = true;
        try {
            qlytest::HangGuard guard(std::string(c.name) + ": FinishSend waited out a ten-minute reply time-out", 120);
            client.FinishSend();
            EXPECT_TRUE(c.answered);
        } catch (const ESmtpError& e) {
            EXPECT_FALSE(c.answered) << e.Message.toStdString();
            EXPECT_EQ(e.AnswerMissing, c.answerMissing) << e.Message.toStdString();
            EXPECT_EQ(e.Cancelled, c.flag == Flag::GiveUp);
            EXPECT_FALSE(client.Connected());
        }
        QThread::msleep(300);
        EXPECT_EQ(peer.count("data"), c.dataAtTheServer);
    }

    // Cancel set before a message begins: nothing of it is written.
    SmtpPeer peer;
    std::atomic<bool> cancel{true};
    TSmtpClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.port();
    client.Connect();
    client.Cancel = &cancel;
    try {
        client.BeginSend("from@x.de", {"to@x.de"}, {QByteArray("Subject: a\r\n\r\nText\r\n")});
        ADD_FAILURE() << "a cancelled client begins no message";
    } catch (const ESmtpError& e) {
        EXPECT_TRUE(e.Cancelled);
        EXPECT_FALSE(e.AnswerMissing);
    }
    QThread::msleep(300);
    EXPECT_EQ(peer.count("data"), 0);
    EXPECT_EQ(peer.count("rcpt"), 0);
}

// A server that refuses the session for now with its greeting (421, too many connections): the
// error says to try again later and carries the server's reply.
// Every refusal and every connection that breaks off is told with a German cause first, the
// server's reply (or the library's text) after it. A peer on a raw socket answers each command
// as the case says and, where it says so, cuts the connection while the mail is written or once
// it was written whole.
TEST(SmtpClient, RefusalsAndCutConnectionsAreToldInGerman)
{
    struct Case {
        const char* name;
        const char* greeting;
        const char* dataEnd;  // "cut": reset while the data comes; "close": closed after it
        QString text;         // SmtpErrorText, or its start when it ends with "…"
        bool answerMissing;
    };
    const Case cases[] = {
        {"421 greeting", "421 4.7.0 peer.test Too many connections, try again later", "",
         QString::fromUtf8("Der Server hat die Verbindung vorübergehend abgelehnt. Bitte versuchen Sie es später erneut. "
                           "Der Server antwortet: 421 4.7.0 peer.test Too many connections, try again later"),
         false},
        {"554 greeting", "554 5.7.1 no service for you", "",
         QString::fromUtf8("Der Server hat die Verbindung abgelehnt. Bitte wenden Sie sich an den Betreiber des SMTP "
                           "Servers. Der Server antwortet: 554 5.7.1 no service for you"),
         false},
        {"cut while the mail is written", "220 peer.test", "cut",
         QString::fromUtf8("Die Verbindung zum SMTP Server wurde unterbrochen. Bitte versuchen Sie es später erneut. (…"),
         false},
        {"closed after the mail", "220 peer.test", "close",
         QString::fromUtf8("Die Verbindung zum SMTP Server wurde unterbrochen. Bitte versuchen Sie es später erneut. (…"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
        const std::string greeting = std::string(c.greeting) + "\r\n";
        const std::string dataEnd = c.dataEnd;
        std::thread server([listener, greeting, dataEnd] {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                return;
            auto say = [client](const std::string& line) {
                [[maybe_unused]] const ssize_t n = ::write(client, line.data(), line.size());
            };
            say(greeting);
            std::string in;
            bool data = false;
            char buffer[65536];
            for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) {
                in.append(buffer, size_t(n));
                if (data) {
                    if (dataEnd == "cut" && in.size() > 100000) {
                        const linger reset{1, 0};  // closed with a reset
                        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                        break;
                    }
                    if (in.find("\r\n.\r\n") != std::string::npos)
                        break;  // "close": no answer to the mail
                    continue;
                }
                for (size_t end; (end = in.find("\r\n")) != std::string::npos;) {
                    const std::string line = in.substr(0, end);
                    in.erase(0, end + 2);
                    if (line.rfind("EHLO", 0) == 0)
                        say("250-peer.test\r\n250 8BITMIME\r\n");
                    else if (line.rfind("DATA", 0) == 0) {
                        say("354 go ahead\r\n");
                        data = true;
                        break;
                    } else
                        say("250 ok\r\n");
                }
            }
            ::close(client);
        });
        TSmtpClient client;
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = ntohs(at.sin_port);
        client.ConnectTimeoutSeconds = 10;
        client.LowSpeedTimeSeconds = 10;
        QString text;
        bool answerMissing = false;
        try {
            client.Connect();
            QByteArray mail = "Subject: gross\r\n\r\n";
            while (mail.size() < 5 * 1024 * 1024)
                mail += QByteArray(76, 'x') + "\r\n";
            client.Send("from@x.de", {"to@x.de"}, mail);
            ADD_FAILURE() << "the mail was taken";
        } catch (const ESmtpError& e) {
            text = SmtpErrorText(e);
            answerMissing = e.AnswerMissing;
        }
        client.Disconnect();
        ::shutdown(listener, SHUT_RDWR);
        server.join();
        ::close(listener);
        if (c.text.endsWith(QString::fromUtf8("…")))
            EXPECT_TRUE(text.startsWith(c.text.chopped(1))) << text.toStdString();
        else
            EXPECT_EQ(text, c.text);
        EXPECT_EQ(answerMissing, c.answerMissing);
    }
}

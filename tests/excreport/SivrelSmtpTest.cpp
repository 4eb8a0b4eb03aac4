// The report mail through SMTP servers on 127.0.0.1 (aiosmtpd, and a server that never answers).
#include "excreport/SivrelConsts.h"
#include "excreport/SivrelDns.h"
#include "excreport/SivrelReport.h"
#include "excreport/SivrelSmtp.h"
#include "tests/common/TestUtil.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSslConfiguration>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace excreport;

namespace {

// aiosmtpd in a child process; messages land in Out.
class SmtpServer {
public:
    // Starts the server script with the output directory, the mode and optional TLS arguments. The
    // script's first output line is its port.
    explicit SmtpServer(const char* mode, const QStringList& tls = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(QLY_TEST_DATA_DIR "/smtp_server.py"), out.path(), QString::fromLatin1(mode)}
                            + tls);
        // A server on port 465 first waits for other tests' servers to let the port go.
        m_process.waitForStarted(20000);
        QElapsedTimer t;
        t.start();
        // Waits up to 300000 ms for the port line while the process still runs. If no line comes,
        // port stays 0, which each test checks.
        while (!m_process.canReadLine() && t.elapsed() < 300000 && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(200);
        if (m_process.canReadLine())
            port = uint16_t(m_process.readLine().trimmed().toUInt());
    }
    ~SmtpServer()
    {
        // Killing and waiting lets the port go before the next server needs it.
        m_process.kill();
        m_process.waitForFinished();
    }
    // Reads a file the server wrote into the output directory. A missing file gives an empty
    // array, which is how the tests see that no mail was stored.
    QByteArray File(const char* name) const
    {
        QFile f(out.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir out;
    uint16_t port = 0;

private:
    QProcess m_process;
};

// A relay between the client and the server that keeps every byte the client sent, as anyone on
// the network path would see them.
class WireRecorder {
public:
    // Binds an ephemeral loopback port, since the port in the zeroed address is 0. getsockname
    // reads the chosen port back for the client to use.
    explicit WireRecorder(uint16_t target)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 4);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this, target] { Run(target); });
    }
    ~WireRecorder()
    {
        // The stop flag is seen within one 50 ms poll, so join returns soon after.
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    // Returns a copy taken under the lock, since the relay thread appends to the buffer.
    QByteArray Sent()
    {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }
    uint16_t port = 0;

private:
    // Relays one client at a time. Each accepted client gets its own connection to the target, and
    // when either side ends or fails both sockets are closed.
    void Run(uint16_t target)
    {
        int client = -1;
        int server = -1;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            if (client >= 0)
                fds.push_back({client, POLLIN, 0});
            if (server >= 0)
                fds.push_back({server, POLLIN, 0});
            // The 50 ms timeout lets the loop check m_stop again even when no data is flowing.
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // After an accept the set in fds is out of date, so the loop starts over with a new
            // set.
            if (fds[0].revents & POLLIN) {
                client = accept(m_listen, nullptr, nullptr);
                server = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(target);
                connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
                continue;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                // The peer is picked before any closing, so the bytes go to the opposite end.
                const int other = fds[i].fd == client ? server : client;
                if (n <= 0) {
                    close(client);
                    close(server);
                    client = server = -1;
                    break;
                }
                // Only the client's bytes are kept, since these are the commands and credentials
                // under test.
                if (fds[i].fd == client) {
                    const std::lock_guard lock(m_mutex);
                    m_sent.append(buffer, n);
                }
                (void)!write(other, buffer, size_t(n));
            }
        }
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QByteArray m_sent;
    std::thread m_thread;
};

QStringList Commands(const QByteArray& log)
{
    // The lines we sent: those that are no reply (replies start with three digits).
    QStringList commands;
    // Lines are trimmed, which drops the CR, and their order is kept.
    for (const QByteArray& line : log.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.isEmpty() || l.startsWith("Connected to") || (l.size() >= 3 && l[0] >= '0' && l[0] <= '9' && l[1] >= '0' && l[2] >= '0'))
            continue;
        commands << QString::fromUtf8(l);
    }
    return commands;
}

QString Host()
{
    char name[256] = {};
    // The buffer is zeroed and the call writes at most 250 bytes, so the name stays terminated. It
    // is the argument expected after HELO and EHLO.
    gethostname(name, 250);
    return QString::fromLocal8Bit(name);
}

} // namespace

TEST(SivrelSmtp, SessionWithAndWithoutCredentials)
{
    SmtpServer server("accept");
    ASSERT_NE(server.port, 0);
    QTemporaryDir dir;
    // A 200-byte file stands in for the screenshot attachment.
    const QString png = dir.filePath(QStringLiteral("Screenshot.png"));
    {
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200, 'p'));
    }
    QByteArray log;
    // Resets the shared warning state that is read back through SivrelReport().
    ClearWarning();
    // Without credentials the session greets with HELO, and the log records every line on the
    // socket.
    ASSERT_TRUE(SendBySMTP(false, QStringLiteral("report@example.invalid"), QStringLiteral("127.0.0.1"), {png},
                           QStringLiteral("Line one\r\n.\r\nLast"), QStringLiteral("Report"),
                           QStringLiteral("dev@example.org"), QString(), QString(), server.port, {}, &log))
        << SivrelReport().LastWarning.toStdString();
    QStringList commands = Commands(log);
    ASSERT_GE(commands.size(), 5) << log.constData();
    EXPECT_EQ(commands.mid(0, 5), (QStringList{QStringLiteral("HELO ") + Host(), "RSET", "MAIL FROM:<report@example.invalid>",
                                              "RCPT TO:<dev@example.org>", "DATA"}));
    EXPECT_EQ(SivrelReport().LastWarningCode, eeNone);

    // The message as the server received it.
    const QByteArray eml = server.File("1.eml");
    EXPECT_TRUE(eml.contains("\r\nFrom: <report@example.invalid>\r\nSubject: Report\r\nTo: <dev@example.org>\r\n")) << eml.constData();
    // SMTP doubles a leading dot in the body and the receiving server removes it again, so the
    // lone "." line arrives unchanged.
    EXPECT_TRUE(eml.contains("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nLine one\r\n.\r\nLast\r\n"))
        << "a body line \".\" arrives as \".\"";
    EXPECT_TRUE(eml.contains("Content-Type: image/png;\r\n        name=\"Screenshot.png\"\r\n"));
    // 200 bytes give 268 base64 characters, which are wrapped into lines of 80, 80, 80 and 28
    // before the boundary.
    const QByteArray base64 = QByteArray(200, 'p').toBase64();
    EXPECT_TRUE(eml.contains(base64.left(80) + "\r\n" + base64.mid(80, 80) + "\r\n" + base64.mid(160, 80) + "\r\n"
                             + base64.mid(240) + "\r\n--"));
    // The message ends with the closing MIME boundary line.
    EXPECT_TRUE(eml.endsWith("--=_xcjvnxkbhvfkxzhfdbvzldjhfv--\r\n"));
    // The envelope file holds the sender, then the recipient, one per line.
    EXPECT_TRUE(server.File("1.env").startsWith("report@example.invalid\ndev@example.org\n"));

    // With credentials and a server that offers no STARTTLS: EHLO, then nothing more, and the
    // warning says why; neither the command nor the credentials reach the wire.
    WireRecorder wire(server.port);
    ClearWarning();
    EXPECT_FALSE(SendBySMTP(false, QStringLiteral("report@example.invalid"), QStringLiteral("127.0.0.1"), {},
                            QStringLiteral("Body"), QStringLiteral("Report"), QStringLiteral("dev@example.org"),
                            QStringLiteral("anna"), QStringLiteral("geheim"), wire.port, {}, &log));
    // With credentials the client greets with EHLO. Since the server offers no STARTTLS, no
    // further command follows.
    EXPECT_EQ(Commands(log), QStringList{QStringLiteral("EHLO ") + Host()}) << log.constData();
    EXPECT_EQ(SivrelReport().LastWarningCode, eeEmailSMTPError);
    EXPECT_TRUE(SivrelReport().LastWarning.startsWith(
        QStringLiteral("[SMTP] Der Server bietet keine verschlüsselte Verbindung an; das Kennwort wird nicht "
                       "unverschlüsselt gesendet.\r\nSocket log:\r\nConnected to 127.0.0.1")))
        << SivrelReport().LastWarning.toStdString();
    const QByteArray sent = wire.Sent();
    EXPECT_TRUE(sent.startsWith("EHLO ")) << sent.constData();
    for (const QByteArray& secret : {QByteArray("AUTH"), QByteArray("anna").toBase64(), QByteArray("geheim").toBase64(),
                                    QByteArray("geheim"), QByteArray("MAIL FROM")})
        EXPECT_FALSE(sent.contains(secret)) << sent.constData();
    // Nothing reached the server, so it stored no second message.
    EXPECT_TRUE(server.File("2.eml").isEmpty());

    // A password alone counts as credentials too.
    ClearWarning();
    // The user name is empty and only a password is given. It is refused in the same way.
    EXPECT_FALSE(SendBySMTP(false, "r@x", QStringLiteral("127.0.0.1"), {}, "b", "s", "a@x.org", {}, QStringLiteral("geheim"),
                            server.port));
    EXPECT_TRUE(SivrelReport().LastWarning.contains(QStringLiteral("das Kennwort wird nicht unverschlüsselt gesendet.")));
    EXPECT_TRUE(server.File("2.eml").isEmpty());
}

TEST(SivrelSmtp, RecipientsProgressAndFailures)
{
    // In this mode the server refuses the first session's sender with 550 and accepts the next.
    SmtpServer server("refuse-first");
    ASSERT_NE(server.port, 0);
    QStringList progress;
    TSivrelSmtpProgress p;
    p.Text = [&](const QString& t) { progress << t; };
    const auto text = [](int i) { return SivrelDefaultTexts()[size_t(i)]; };
    std::vector<QString> warnings;
    p.Warning = [&](const QString& w) { warnings.push_back(w); };
    ClearWarning();
    // The recipient list splits at ';'. The empty entry is dropped, so there are two messages,
    // each in its own session.
    EXPECT_TRUE(SendBySMTPToRecipients(false, QStringLiteral("r@example.invalid"), QStringLiteral("127.0.0.1"), {},
                                       QStringLiteral("Body"), QStringLiteral("S"), QStringLiteral("a@x.org;; b@y.org"),
                                       QString(), QString(), server.port, text, p));
    EXPECT_EQ(SivrelReport().LastWarningCode, eeEmailSMTPError);
    EXPECT_TRUE(SivrelReport().LastWarning.startsWith(QStringLiteral("[SMTP] Connected to 127.0.0.1 port")))
        << SivrelReport().LastWarning.toStdString();
    EXPECT_TRUE(SivrelReport().LastWarning.contains(QStringLiteral("550 sender refused")));
    // Only the failed first session produced a warning, and the progress window got the same text
    // as LastWarning.
    EXPECT_EQ(warnings, std::vector<QString>{SivrelReport().LastWarning}) << "one warning, handed to the progress window";
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), QStringLiteral("Message 1/2: Connecting with SMTP server..."));
    EXPECT_TRUE(progress.contains(QStringLiteral("Message 2/2: Sending message...")));
    EXPECT_FALSE(server.File("1.eml").isEmpty()) << "the second recipient got the mail";

    // A host that cannot be resolved is no connection.
    ClearWarning();
    // Name resolution fails before any connection, so the warning is the connection error.
    EXPECT_FALSE(SendBySMTP(false, "r@x", QStringLiteral("no-such-host.invalid"), {}, "b", "s", "a@x.org", {}, {}, 25));
    EXPECT_TRUE(SivrelReport().LastWarning.startsWith(QStringLiteral("[SMTP] Connection error: "))) << SivrelReport().LastWarning.toStdString();

    // Direct delivery: an MX look-up that fails is a warning, and the next recipient is tried.
    SivrelSetDnsServers({}, 53);
    ClearWarning();
    // Direct delivery takes no host. It looks up the MX record of the recipient's domain, which
    // the warning quotes.
    EXPECT_FALSE(SendBySMTPToRecipients(true, "r@x", QString(), {}, "b", "s", "a@nowhere.invalid", {}, {}, server.port, text, p));
    EXPECT_EQ(SivrelReport().LastWarning.toStdString(), "[SMTP] Cannot resolve the \"nowhere.invalid\" MX record.");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), SivrelReport().LastWarning);
}

TEST(SivrelSmtp, SilentServerTimesOut)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const uint16_t port = silent.serverPort();
    ClearWarning();
    std::atomic<bool> done{false};
    bool result = true;
    // The client runs on its own thread, because waitForNewConnection must run on this thread to
    // accept it.
    std::thread client([&] {
        result = SendBySMTP(false, "r@x", QStringLiteral("127.0.0.1"), {}, "b", "s", "a@x.org", {}, {}, port);
        done = true;
    });
    {
        const qlytest::HangGuard guard("the reporter's mail to a server that never answers", 300);
        // Keeps accepting until the client gives up and sets done.
        while (!done)
            silent.waitForNewConnection(100);  // accepts and never answers
    }
    client.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(SivrelReport().LastWarning.startsWith(QStringLiteral("[SMTP] Socket timeout.\r\nSocket log:\r\nConnected to 127.0.0.1")))
        << SivrelReport().LastWarning.toStdString();
}

TEST(SivrelSmtp, StartTlsWithATestCertificateAuthority)
{
    // A certificate authority of our own and a server certificate for 127.0.0.1, signed by it.
    QTemporaryDir pki;
    // Builds paths inside the temporary directory.
    const auto file = [&](const char* name) { return pki.filePath(QString::fromLatin1(name)); };
    // Runs openssl in that directory. It succeeds only if the process finishes within 60000 ms
    // with exit code 0.
    const auto openssl = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(pki.path());
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(60000) && p.exitCode() == 0;
    };
    {
        QFile ext(file("ext.cnf"));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        // The subjectAltName lets the certificate match the IP address the client connects to.
        ext.write("subjectAltName=IP:127.0.0.1\n");
    }
    // The first call makes a self-signed authority, the second a server key and request, and the
    // third signs the request with the authority.
    ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                         "-subj", "/CN=Quillory Test CA"}));
    ASSERT_TRUE(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}));
    ASSERT_TRUE(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                         "server.pem", "-days", "2", "-extfile", "ext.cnf"}));
    // With the certificate and key the server offers STARTTLS.
    SmtpServer server("accept", {file("server.pem"), file("server.key")});
    ASSERT_NE(server.port, 0);

    // Without the authority the certificate is refused.
    QByteArray log;
    ClearWarning();
    // The default configuration does not know the test authority, so the handshake fails.
    EXPECT_FALSE(SendBySMTP(false, "r@example.invalid", QStringLiteral("127.0.0.1"), {}, "Body", "S", "dev@example.org",
                            QStringLiteral("anna"), QStringLiteral("geheim"), server.port, {}, &log));
    EXPECT_TRUE(SivrelReport().LastWarning.contains(QStringLiteral("TLS error"))) << SivrelReport().LastWarning.toStdString();

    // The authority is added to the process-wide default configuration. The saved copy puts it
    // back before the test ends or skips.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration saved = config;
    config.addCaCertificates(file("ca.pem"));
    QSslConfiguration::setDefaultConfiguration(config);
    ClearWarning();
    {
        // The same session seen on the wire: after STARTTLS everything is sealed.
        WireRecorder wire(server.port);
        EXPECT_TRUE(SendBySMTP(false, "r@example.invalid", QStringLiteral("127.0.0.1"), {}, "Body", "S", "dev@example.org",
                               QStringLiteral("anna"), QStringLiteral("geheim"), wire.port, {}, &log))
            << SivrelReport().LastWarning.toStdString();
        const QByteArray sent = wire.Sent();
        // Everything after STARTTLS is encrypted, so none of the checked strings may appear after
        // it.
        const qsizetype tls = sent.indexOf("STARTTLS\r\n");
        ASSERT_GE(tls, 0) << sent.constData();
        EXPECT_GT(sent.size(), tls + 200) << "the TLS handshake and the session followed";
        for (const QByteArray& secret : {QByteArray("AUTH"), QByteArray("anna").toBase64(), QByteArray("geheim").toBase64(),
                                        QByteArray("MAIL FROM"), QByteArray("Body")})
            EXPECT_FALSE(sent.contains(secret)) << sent.constData();
    }
    QSslConfiguration::setDefaultConfiguration(saved);
    const QStringList commands = Commands(log);
    ASSERT_GE(commands.size(), 4);
    // After STARTTLS the client greets again with EHLO, then continues with RSET.
    EXPECT_EQ(commands.mid(0, 4), (QStringList{QStringLiteral("EHLO ") + Host(), "STARTTLS", QStringLiteral("EHLO ") + Host(), "RSET"}));
    // The server records the credentials it received in the envelope file.
    EXPECT_TRUE(server.File("1.env").contains("anna:geheim"));

    // Port 465 speaks TLS from the first byte: no STARTTLS. Binding it needs root.
    {
        QTcpServer probe;
        // In use is no reason to skip: the server waits for the other test to let it go.
        if (!probe.listen(QHostAddress::LocalHost, 465) && probe.serverError() != QAbstractSocket::AddressInUseError) {
            QSslConfiguration::setDefaultConfiguration(saved);
            GTEST_SKIP() << "port 465 cannot be bound here";
        }
    }
    SmtpServer implicit("accept", {file("server.pem"), file("server.key"), QStringLiteral("implicit")});
    ASSERT_EQ(implicit.port, 465);
    ClearWarning();
    // The default configuration lacks the authority again. The handshake comes first on this port,
    // so it fails before any command and nothing is stored.
    EXPECT_FALSE(SendBySMTP(false, "r@example.invalid", QStringLiteral("127.0.0.1"), {}, "Body", "S", "dev@example.org",
                            QStringLiteral("anna"), QStringLiteral("geheim"), 465, {}, &log))
        << "the certificate is checked before anything is said";
    EXPECT_TRUE(SivrelReport().LastWarning.startsWith(QStringLiteral("[SMTP] Connection error: "))) << SivrelReport().LastWarning.toStdString();
    EXPECT_TRUE(implicit.File("1.eml").isEmpty());
    QSslConfiguration::setDefaultConfiguration(config);
    ClearWarning();
    EXPECT_TRUE(SendBySMTP(false, "r@example.invalid", QStringLiteral("127.0.0.1"), {}, "Body 465", "S", "dev@example.org",
                           QStringLiteral("anna"), QStringLiteral("geheim"), 465, {}, &log))
        << SivrelReport().LastWarning.toStdString();
    QSslConfiguration::setDefaultConfiguration(saved);
    const QStringList direct = Commands(log);
    ASSERT_GE(direct.size(), 2);
    EXPECT_EQ(direct[0], QStringLiteral("EHLO ") + Host());
    // On port 465 the session is encrypted from the start, so STARTTLS never appears.
    EXPECT_FALSE(direct.contains(QStringLiteral("STARTTLS"))) << direct.join(u'|').toStdString();
    EXPECT_TRUE(implicit.File("1.eml").contains("Body 465"));
    EXPECT_TRUE(implicit.File("1.env").contains("anna:geheim"));
}

// A server that answers every command rightly but slowly (each reply well within the time-out
// of one wait) would take a report's mail for as long as it likes: the send as a whole has a
// bound, and the session ends there without the mail.
TEST(SivrelSmtp, TheWholeSendHasABound)
{
    // Listens on an ephemeral loopback port.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    std::atomic<bool> accepted{false}, stop{false};
    std::thread server([&] {
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, 30000) != 1)
            return;
        const int peer = ::accept(listener, nullptr, nullptr);
        const auto reply = [&](const char* text) {
            // Each reply comes after up to eight 100 ms sleeps, about 0.8 s, cut short once stop
            // is set.
            for (int i = 0; i < 8 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return ::send(peer, text, std::strlen(text), MSG_NOSIGNAL) > 0;
        };
        std::string line;
        bool data = false;
        // Reads byte by byte into lines. DATA switches to body mode and ".\r\n" ends it. Only the
        // end of the body sets accepted, and every other command gets 250.
        if (reply("220 slow\r\n")) {
            char c;
            while (!stop && ::recv(peer, &c, 1, 0) == 1) {
                line += c;
                if (c != '\n')
                    continue;
                if (data) {
                    if (line == ".\r\n") {
                        accepted = true;
                        data = false;
                        reply("250 taken\r\n");
                    }
                } else if (line.rfind("DATA", 0) == 0) {
                    data = true;
                    reply("354 go on\r\n");
                } else {
                    reply("250 ok\r\n");
                }
                line.clear();
            }
        }
        ::close(peer);
    });
    ClearWarning();
    const auto text = [](int i) { return SivrelDefaultTexts()[size_t(i)]; };
    // The last argument is the bound for the whole send. At about 0.8 s per reply, the session
    // cannot reach the end of the message within it.
    const bool sent = SendBySMTPToRecipients(false, QStringLiteral("r@x.org"), QStringLiteral("127.0.0.1"), {}, QStringLiteral("Body"),
                                             QStringLiteral("S"), QStringLiteral("a@x.org"), {}, {}, port, text, {}, 2000);
    // Set after the send returns, so the server thread stops sleeping and reading and can be
    // joined.
    stop = true;
    server.join();
    ::close(listener);
    EXPECT_FALSE(sent);
    EXPECT_FALSE(accepted) << "the session ended before the mail";
    EXPECT_EQ(SivrelReport().LastWarningCode, eeEmailSMTPError);
    // Either of the two warning texts is accepted.
    EXPECT_TRUE(SivrelReport().LastWarning.contains(QStringLiteral("zu lange gedauert"))
                || SivrelReport().LastWarning.contains(QStringLiteral("Socket timeout.")))
        << SivrelReport().LastWarning.toStdString();
}

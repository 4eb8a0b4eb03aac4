/*
 * Sends the report as mail over SMTP, one client session per recipient. SendBySMTPToRecipients
 * splits the recipient list, can look up each recipient's own mail host, and calls SendBySMTP.
 * SendBySMTP opens a TSivrelClientSMTP, greets, negotiates TLS and login when credentials are
 * given, then sends MAIL FROM, RCPT TO, DATA and the built message. Each command goes through
 * SendCommand, which writes, reads the reply through ReadReply and checks its code, raising
 * ESivrelError with the session log on failure. Every wait is capped by Wait, so one deadline
 * shared by all sessions bounds the whole send.
 */
#include "excreport/SivrelSmtp.h"
#include "excreport/SivrelDns.h"
#include "excreport/SivrelMailText.h"
#include "excreport/SivrelReport.h"
#include "excreport/SivrelTypes.h"
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QScopeGuard>
#include <QSslSocket>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace excreport {

namespace {

// Takes up to nine leading digits as the code, so the value always fits an int: "250 OK" gives 250
// with ok true, while an empty reply or one starting with a letter gives 0 with ok false.
int ReplyCode(const QByteArray& reply, bool* ok)
{
    qsizetype n = 0;
    while (n < reply.size() && n < 9 && reply[n] >= '0' && reply[n] <= '9')
        ++n;
    *ok = n > 0;
    return n > 0 ? reply.left(n).toInt() : 0;
}

// A reply is complete when its last line is three digits and a blank (or three digits alone).
bool ReplyComplete(const QByteArray& data)
{
    // Data that stops mid-line is never complete, so a reply split across reads is not judged on a
    // fragment.
    if (!data.endsWith("\r\n") && !data.endsWith('\n'))
        return false;
    // Trimming drops the final line break, so the last line is what follows the last remaining
    // one: for "250-SIZE\r\n250 OK\r\n" it is "250 OK" (complete), and for "250-SIZE\r\n" it is
    // "250-SIZE", whose hyphen marks a continuation and keeps the loop reading.
    QByteArray body = data.trimmed();
    const qsizetype lastBreak = body.lastIndexOf('\n');
    const QByteArray last = body.mid(lastBreak + 1);
    if (last.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (last[i] < '0' || last[i] > '9')
            return false;
    return last.size() == 3 || last[3] == ' ';
}

QString LocalHostName()
{
    char name[256] = {};
    // Passing 250 of the 256 zeroed bytes leaves zeros at the end, so the name stays terminated
    // even if the system truncates it without a terminator.
    gethostname(name, 250);
    return QString::fromLocal8Bit(name);
}

} // namespace

// The host's first IPv4 address; null when it has none or the look-up takes longer than waitMs
// (the look-up itself goes on in a thread of its own and is dropped).
static QHostAddress ResolveIPv4(const QString& host, int waitMs)
{
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        bool ready = false;
        QHostAddress address;
    };
    // Both sides hold the state through a shared_ptr, so a look-up that finishes after the caller
    // gave up still writes into live memory and frees it last.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, host] {
        QHostAddress found;
        for (const QHostAddress& a : QHostInfo::fromName(host).addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                found = a;
                break;
            }
        std::lock_guard guard(shared->lock);
        shared->address = found;
        shared->ready = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock guard(shared->lock);
    // The predicate guards against spurious wake-ups; a negative wait is clamped to zero, which
    // only checks whether the look-up is already done.
    shared->done.wait_for(guard, std::chrono::milliseconds(std::max(waitMs, 0)), [&] { return shared->ready; });
    return shared->ready ? shared->address : QHostAddress();
}

TSivrelClientSMTP::TSivrelClientSMTP(const QString& host, int timeoutMs, uint16_t port, QDeadlineTimer deadline)
    : m_host(host), m_timeout(timeoutMs), m_deadline(deadline), m_port(port)
{
}

int TSivrelClientSMTP::Wait()
{
    // Without a deadline every wait is the plain time-out; otherwise a 30000 ms time-out with
    // 12000 ms left gives 12000, and no time left raises instead of returning zero.
    if (m_deadline.isForever())
        return m_timeout;
    const qint64 left = m_deadline.remainingTime();
    if (left <= 0)
        RaiseSocketError(QStringLiteral("Der Versand des Berichts hat zu lange gedauert und wurde abgebrochen."));
    return int(std::min<qint64>(m_timeout, left));
}

TSivrelClientSMTP::~TSivrelClientSMTP()
{
    if (m_socket)
        m_socket->abort();
}

void TSivrelClientSMTP::RaiseSocketError(const QString& message)
{
    const QString log = QString::fromUtf8(m_log);
    // The log is appended only when the message does not already contain it: SendCommand and
    // Connect pass the log itself as the message, so it is not written twice.
    throw ESivrelError(message.contains(log) && !log.isEmpty()
                           ? message
                           : message + QStringLiteral("\r\nSocket log:\r\n") + log);
}

void TSivrelClientSMTP::Connect()
{
    QHostAddress address;
    // A literal address skips the name look-up; otherwise the look-up is bounded by the next wait.
    if (!address.setAddress(m_host))
        address = ResolveIPv4(m_host, Wait());
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
        RaiseSocketError(QStringLiteral("Connection error: \"%1\"").arg(QStringLiteral("Host %1 not found").arg(m_host)));
    m_socket = std::make_unique<QSslSocket>();
    // The socket connects to the resolved address, so the certificate is checked against the host
    // name given here instead.
    m_socket->setPeerVerifyName(m_host);
    // Port 465 is TLS from the first byte, so the handshake must finish before the greeting can be
    // read; other ports start in clear and may switch later through StartTls.
    if (m_port == 465) {
        m_socket->connectToHostEncrypted(address.toString(), m_port, m_host);
        if (!m_socket->waitForEncrypted(Wait()))
            RaiseSocketError(QStringLiteral("Connection error: \"%1\"").arg(m_socket->errorString()));
    } else {
        m_socket->connectToHost(address, m_port);
        if (!m_socket->waitForConnected(Wait()))
            RaiseSocketError(QStringLiteral("Connection error: \"%1\"").arg(m_socket->errorString()));
    }
    // The session log starts here with the address and port, replacing anything logged before.
    m_log = QStringLiteral("Connected to %1 port %2\r\n").arg(address.toString()).arg(m_port).toUtf8();
    if (!CheckReply({220}))
        RaiseSocketError(QString::fromUtf8(m_log));
}

QByteArray TSivrelClientSMTP::ReadReply()
{
    QByteArray data;
    // One deadline covers the whole reply, so a server sending a few bytes at a time cannot
    // stretch a read beyond a single wait.
    QDeadlineTimer deadline(Wait());
    while (!ReplyComplete(data)) {
        // Waits only when nothing is buffered; bytes already buffered are appended first and the
        // reply is checked again.
        if (m_socket->bytesAvailable() == 0) {
            // Part of a reply: a second without more data ends it; nothing yet: the time-out.
            const int wait = data.isEmpty() ? int(deadline.remainingTime()) : std::min<int>(1000, int(deadline.remainingTime()));
            // Breaking keeps a partial reply as it is; it is logged and returned, and CheckReply
            // then judges its code.
            if (wait <= 0 || !m_socket->waitForReadyRead(wait))
                break;
        }
        data += m_socket->readAll();
    }
    m_log += data;
    m_reply = data;
    // Only a reply with no bytes at all counts as a time-out.
    if (data.isEmpty())
        RaiseSocketError(QStringLiteral("Socket timeout."));
    return data;
}

bool TSivrelClientSMTP::CheckReply(const QList<int>& accepted)
{
    bool ok = false;
    const int code = ReplyCode(ReadReply(), &ok);
    // The code must parse and be in the list, so a reply without a leading number is never
    // accepted.
    return ok && accepted.contains(code);
}

bool TSivrelClientSMTP::SendCommand(const QByteArray& command, const QList<int>& accepted, const QByteArray& logText)
{
    // An empty command sends nothing and reads no reply, so LastReply still holds the previous
    // command's reply.
    if (command.isEmpty())
        return false;
    QByteArray text = command;
    if (!text.endsWith("\r\n"))
        text += "\r\n";
    qint64 sent = 0;
    while (sent < text.size()) {
        // Writes pieces of at most 1024 bytes and flushes each before the next, so OnSent follows
        // what the socket has taken: a 2500-byte text reports 1024, 2048 and 2500 of 2500.
        const qint64 n = m_socket->write(text.constData() + sent, std::min<qint64>(1024, text.size() - sent));
        if (n <= 0)
            RaiseSocketError(QStringLiteral("Error into \"send\": \"%1\"").arg(m_socket->errorString()));
        while (m_socket->bytesToWrite() > 0)
            if (!m_socket->waitForBytesWritten(Wait()))
                RaiseSocketError(QStringLiteral("Error into \"send\": \"%1\"").arg(m_socket->errorString()));
        sent += n;
        if (OnSent)
            OnSent(sent, text.size());
    }
    // The log text stands in for the command, so the base64 credentials never enter the log that
    // failure messages carry.
    m_log += logText.isEmpty() ? text : logText + "\r\n";
    // Any code not accepted raises with the full log; true comes back only after an accepted
    // reply.
    if (!CheckReply(accepted))
        RaiseSocketError(QString::fromUtf8(m_log));
    return true;
}

void TSivrelClientSMTP::StartTls()
{
    // Must follow the server's 220 to STARTTLS; the session then goes on over the same socket once
    // the handshake completes.
    m_socket->startClientEncryption();
    if (!m_socket->waitForEncrypted(Wait()))
        RaiseSocketError(QStringLiteral("TLS error: \"%1\"").arg(m_socket->errorString()));
}

bool SendBySMTP(bool direct, const QString& from, const QString& server, const QStringList& attachments,
                const QString& body, const QString& subject, const QString& recipient, const QString& user,
                const QString& password, uint16_t port, const TSivrelSmtpProgress& progress, QByteArray* sessionLog,
                QDeadlineTimer deadline)
{
    (void)direct;
    const auto text = [&](const QString& t) {
        if (progress.Text)
            progress.Text(t);
    };
    const TSivrelModuleOptions& o = SivrelReport().WorkingOptions;
    try {
        text(o.GetText(56));
        // Each wait lasts at most 30 seconds and never goes past the deadline handed in by the
        // caller.
        TSivrelClientSMTP client(server, 30000, port, deadline);
        // The guard copies the session log out on every exit, including while an exception unwinds
        // to the catch below, so the caller also gets the log of a failed session.
        const auto keepLog = qScopeGuard([&] {
            if (sessionLog)
                *sessionLog = client.SessionLog();
        });
        client.Connect();
        TSivrelMailParts parts;
        parts.From = from;
        parts.To = recipient;
        parts.Subject = subject;
        parts.Body = body;
        parts.Attachments = attachments;
        text(o.GetText(57));
        const QByteArray host = HeaderSafe(LocalHostName()).toUtf8();
        const QByteArray sender = "MAIL FROM:<" + HeaderSafe(from).toUtf8() + ">";
        bool ok = false;
        // Either credential selects the path with EHLO, encryption and AUTH LOGIN; with neither,
        // the plain HELO greeting is used.
        if (!user.isEmpty() || !password.isEmpty()) {
            ok = client.SendCommand("EHLO " + host, {250});
            // The EHLO reply's capability list is searched for STARTTLS. After the switch EHLO is
            // sent again, because what the server announced before encryption no longer counts. On
            // port 465 the connection is already encrypted, so a missing STARTTLS is accepted
            // there.
            if (client.LastReply().contains("STARTTLS")) {
                client.SendCommand("STARTTLS", {220});
                client.StartTls();
                client.SendCommand("EHLO " + host, {250});
            } else if (port != 465) {
                // The credentials never travel in clear: a server (or whoever sits on the way and
                // removed the STARTTLS line) that offers no encryption gets no AUTH and no mail.
                client.RaiseSocketError(QStringLiteral("Der Server bietet keine verschlüsselte Verbindung an; das "
                                                       "Kennwort wird nicht unverschlüsselt gesendet."));
            }
            // AUTH LOGIN takes user and password as separate base64 lines, each answered by 334,
            // until the password gets 235; MAIL FROM follows only after the login.
            ok = ok && client.SendCommand("RSET", {250}) && client.SendCommand("AUTH LOGIN", {334})
                 && client.SendCommand(user.toUtf8().toBase64(), {334}, "[credentials hidden]")
                 && client.SendCommand(password.toUtf8().toBase64(), {235}, "[credentials hidden]")
                 && client.SendCommand(sender, {250});
        } else {
            ok = client.SendCommand("HELO " + host, {250}) && client.SendCommand("RSET", {250})
                 && client.SendCommand(sender, {250});
        }
        if (!ok)
            return false;
        text(o.GetText(58));
        parts.Date = std::time(nullptr);
        // The message id uses the current time in milliseconds as its local part.
        parts.MessageId = QStringLiteral("%1@quillory.invalid").arg(QDateTime::currentMSecsSinceEpoch());
        const QByteArray data = SmtpDataText(BuildSmtpMessage(parts));
        // 251 (user not local, will forward) is accepted as well as 250.
        client.SendCommand("RCPT TO:<" + HeaderSafe(recipient).toUtf8() + ">", {250, 251});
        client.SendCommand("DATA", {354});
        // The percent callback is set only after DATA, so the bar shows the message alone; at 1024
        // of 4096 bytes it shows 25, and the max with 1 guards against a zero total.
        if (progress.Percent)
            client.OnSent = [&](qint64 at, qint64 total) { progress.Percent(int(at * 100 / std::max<qint64>(total, 1))); };
        client.SendCommand(data, {250});
        return true;
    } catch (...) {
        WarnFromException(eeEmailSMTPError, QStringLiteral("SMTP"));
        if (progress.Warning)
            progress.Warning(SivrelReport().LastWarning);
        return false;
    }
}

bool SendBySMTPToRecipients(bool direct, const QString& from, const QString& server, const QStringList& attachments,
                            const QString& body, const QString& subject, const QString& recipients,
                            const QString& user, const QString& password, uint16_t port,
                            const std::function<QString(int)>& text, const TSivrelSmtpProgress& progress, int sendMs)
{
    // The deadline is made once for all recipients: with 60000 ms and a first session taking
    // 45000, the second session has 15000 left.
    const QDeadlineTimer deadline(sendMs);
    QStringList list;
    for (const QString& r : SplitAddresses(recipients))
        if (!r.isEmpty())
            list << r;
    bool any = false;
    for (int i = 0; i < list.size(); ++i) {
        TSivrelSmtpProgress p = progress;
        // Each recipient gets a copy of the callbacks whose text is prefixed with its number and
        // the count, such as "2/3: " for the second of three.
        p.Text = [&](const QString& step) {
            if (progress.Text)
                progress.Text(QStringLiteral("%1 %2/%3: ").arg(text(54)).arg(i + 1).arg(list.size()) + step);
        };
        // The bar restarts at zero for each recipient.
        if (p.Percent)
            p.Percent(0);
        QString host = server;
        if (direct) {
            p.Text(text(55));
            try {
                // In direct mode the recipient's own mail host replaces the server; a failed
                // look-up skips only this recipient, with a warning.
                host = ResolveMXHost(list[i], 30);
            } catch (...) {
                WarnFromException(eeEmailSMTPError, QStringLiteral("SMTP"));
                if (p.Warning)
                    p.Warning(SivrelReport().LastWarning);
                continue;
            }
        }
        // SendBySMTP stands to the left of the "or", so one success does not cut short the sends
        // to later recipients.
        any = SendBySMTP(direct, from, host, attachments, body, subject, list[i], user, password, port, p, nullptr, deadline) || any;
    }
    return any;
}

} // namespace excreport

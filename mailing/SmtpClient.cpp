#include "mailing/SmtpClient.h"
#include "mailing/MailingError.h"

#include "core/EmailAddress.h"
#include "core/OrvUtils.h"
#include "mailing/MailHeaders.h"

#include <QDeadlineTimer>
#include <curl/curl.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

size_t DiscardOutput(char*, size_t size, size_t nmemb, void*)
{
    return size * nmemb;
}

int CancelCheck(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(flag);
    return cancel && cancel->load() ? 1 : 0;
}

// Pieces of a message shorter than this are gathered into one write (a mail with attachments
// of a few hundred KB goes out in one send, which also spares the server many small reads);
// longer ones are written from where they lie.
constexpr qsizetype GatherLimit = 512 * 1024;
constexpr qsizetype GatherBuffer = 512 * 1024;
// Pieces at least this long are remembered once looked through for lines starting with ".".
constexpr qsizetype RememberedPiece = 4096;
constexpr int RememberedPieces = 8;
// How often a wait looks at the Cancel and GiveUp flags.
constexpr int CancelCheckMs = 200;

bool IsAscii(QByteArrayView bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A host name in its ASCII form (IDNA 2008, falling back to 2003 as libcurl does). Done here
// from UTF-8 rather than left to libcurl, which reads the name in the encoding of the process's
// locale and so fails on every name with umlauts when the program starts without a UTF-8 locale
// (from a service, a container). A name that cannot be converted is kept as it is.
QByteArray AsciiHostName(const QByteArray& host)
{
    const QByteArray ace = core::AsciiDomain(host);
    return ace.isEmpty() ? host : ace;
}

// Appends an address as the argument of MAIL FROM or RCPT TO: "<local@host>", a host name with
// other than ASCII characters in its ASCII form (IDNA, as libcurl writes it).
void AppendEnvelopeAddress(QByteArray& out, const QString& address)
{
    const QByteArray raw = address.toUtf8();
    const qsizetype at = raw.indexOf('@');
    out += '<';
    if (at < 0 || IsAscii(raw)) {
        out += raw;
        out += '>';
        return;
    }
    out.append(raw.constData(), at + 1);
    out += AsciiHostName(raw.mid(at + 1));
    out += '>';
}

qint64 Seconds(long seconds)
{
    return qint64(std::max(1L, seconds)) * 1000;
}

} // namespace

bool NeedsSmtpUtf8(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    return !core::IsAscii(at < 0 ? address : address.left(at));
}

QString SmtpUtf8MissingMessage(const QString& address)
{
    return QStringLiteral("Der SMTP Server nimmt keine E-Mail-Adressen mit Umlauten oder anderen Zeichen außerhalb "
                          "von ASCII vor dem \"@\" an (er bietet SMTPUTF8 nicht an): ")
           + address;
}

QString HeaderAddress(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0 || core::IsAscii(address) || NeedsSmtpUtf8(address))
        return address;
    const QByteArray ace = core::AsciiDomain(address.mid(at + 1).toUtf8());
    return ace.isEmpty() ? address : address.left(at + 1) + QString::fromLatin1(ace);
}

TSmtpServer ParseSmtpServer(const QString& text)
{
    TSmtpServer server;
    const int colon = int(text.indexOf(QLatin1Char(':')));
    if (colon >= 1) {
        QStringList items;
        core::SplitString(text, QStringLiteral(":"), items);
        server.Host = items.value(0);
        const QString portText = items.value(1);
        bool ok = false;
        const int port = portText.toInt(&ok, 10);
        if (!ok)
            throw EMailingError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(portText));
        if (port < 1 || port > 65535)
            throw EMailingError(QStringLiteral("Ungültige Portnummer: %1").arg(port));
        server.Port = port;
    } else {
        server.Host = text;
    }
    return server;
}

namespace {

// Verification results of the TLS library (OpenSSL's X509_V_ERR_* numbers), as libcurl reports
// them for a refused certificate.
enum : long {
    VerifyNoIssuer = 2,
    VerifyNotYetValid = 9,
    VerifyExpired = 10,
    VerifySelfSigned = 18,
    VerifySelfSignedInChain = 19,
    VerifyNoLocalIssuer = 20,
    VerifyLeafUnverifiable = 21,
    VerifyHostNameMismatch = 62,
    VerifyIpAddressMismatch = 64,
};

// Why libcurl could not open a session (rc), from its result, the system's error number of the
// connect and the certificate check's result.
// A connection that broke off: closed or reset by the other side while it was written or read.
bool IsLostConnection(CURLcode rc)
{
    return rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING;
}

TSmtpCause ConnectCause(CURLcode rc, long osError, long verifyResult, const QString& message)
{
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl checks the name itself, after the chain was found good, and words the
        // refusal as "... does not match target host name" or "no alternative certificate
        // subject name matches target host name ..."
        if (message.contains(QLatin1String("target host name"), Qt::CaseInsensitive))
            return TSmtpCause::CertificateOtherHost;
        switch (verifyResult) {
        case VerifySelfSigned: return TSmtpCause::CertificateSelfSigned;
        case VerifyNoIssuer:
        case VerifySelfSignedInChain:
        case VerifyNoLocalIssuer:
        case VerifyLeafUnverifiable: return TSmtpCause::CertificateUnknownIssuer;
        case VerifyExpired: return TSmtpCause::CertificateExpired;
        case VerifyNotYetValid: return TSmtpCause::CertificateNotYetValid;
        case VerifyHostNameMismatch:
        case VerifyIpAddressMismatch: return TSmtpCause::CertificateOtherHost;
        default: return TSmtpCause::CertificateInvalid;
        }
    case CURLE_SSL_CONNECT_ERROR: return TSmtpCause::TlsFailed;
    case CURLE_COULDNT_RESOLVE_HOST: return TSmtpCause::HostNotFound;
    case CURLE_COULDNT_CONNECT:
        if (osError == ECONNREFUSED)
            return TSmtpCause::ConnectionRefused;
        if (osError == ETIMEDOUT)
            return TSmtpCause::NoAnswer;
        return TSmtpCause::Unknown;
    case CURLE_OPERATION_TIMEDOUT: return TSmtpCause::NoAnswer;
    case CURLE_LOGIN_DENIED:
        // Told by the reply: a 4xx refuses for now (a provider's limit of logins), only a 5xx
        // (or none) blames the user name and password.
        return message.startsWith(QLatin1Char('4')) ? TSmtpCause::LoginDeferred : TSmtpCause::LoginRefused;
    default: return TSmtpCause::Unknown;
    }
}

} // namespace

QString SmtpCauseText(TSmtpCause cause)
{
    switch (cause) {
    case TSmtpCause::Unknown: break;
    case TSmtpCause::CertificateSelfSigned:
        return QStringLiteral("Das Zertifikat des Servers ist nicht vertrauenswürdig: Es ist selbst signiert. Bitte "
                              "verwenden Sie den SMTP Server, den Ihr Anbieter nennt, oder lassen Sie das Zertifikat auf "
                              "diesem Computer als vertrauenswürdig eintragen.");
    case TSmtpCause::CertificateUnknownIssuer:
        return QStringLiteral("Das Zertifikat des Servers ist nicht vertrauenswürdig: Sein Aussteller ist unbekannt. "
                              "Bitte verwenden Sie den SMTP Server, den Ihr Anbieter nennt, oder lassen Sie den "
                              "Aussteller auf diesem Computer als vertrauenswürdig eintragen.");
    case TSmtpCause::CertificateOtherHost:
        return QStringLiteral("Das Zertifikat des Servers gehört zu einem anderen Servernamen. Bitte geben Sie den SMTP "
                              "Server mit dem Namen an, den Ihr Anbieter nennt.");
    case TSmtpCause::CertificateExpired:
        return QStringLiteral("Das Zertifikat des Servers ist abgelaufen. Bitte prüfen Sie Datum und Uhrzeit dieses "
                              "Computers; stimmen sie, muss der Betreiber des Servers das Zertifikat erneuern.");
    case TSmtpCause::CertificateNotYetValid:
        return QStringLiteral("Das Zertifikat des Servers ist noch nicht gültig. Bitte prüfen Sie Datum und Uhrzeit "
                              "dieses Computers.");
    case TSmtpCause::CertificateInvalid:
        return QStringLiteral("Das Zertifikat des Servers ist ungültig. Bitte wenden Sie sich an den Betreiber des "
                              "Servers.");
    case TSmtpCause::TlsFailed:
        return QStringLiteral("Die verschlüsselte Verbindung (TLS) zum Server ist nicht zustande gekommen. Bitte "
                              "überprüfen Sie den Port: 465 ist von Anfang an verschlüsselt, 587 und 25 werden es "
                              "mit STARTTLS.");
    case TSmtpCause::HostNotFound:
        return QStringLiteral("Der SMTP Server wurde nicht gefunden. Bitte überprüfen Sie den Servernamen und stellen "
                              "Sie sicher, dass eine Verbindung zum Internet besteht.");
    case TSmtpCause::ConnectionRefused:
        return QStringLiteral("Der Server hat die Verbindung abgelehnt: An diesem Port nimmt er keine Verbindungen an. "
                              "Bitte überprüfen Sie den SMTP Server und den Port.");
    case TSmtpCause::NoAnswer:
        return QStringLiteral("Der Server antwortet nicht. Bitte überprüfen Sie den SMTP Server und den Port und "
                              "stellen Sie sicher, dass eine Verbindung zum Internet besteht.");
    case TSmtpCause::LoginRefused:
        return QStringLiteral("Der Server hat die Anmeldung abgelehnt. Bitte überprüfen Sie SMTP Benutzernamen und "
                              "Kennwort.");
    case TSmtpCause::LoginDeferred:
        return QStringLiteral("Der Server hat die Anmeldung vorübergehend abgelehnt. Bitte versuchen Sie es später "
                              "erneut.");
    case TSmtpCause::ConnectDeferred:
        return QStringLiteral("Der Server hat die Verbindung vorübergehend abgelehnt. Bitte versuchen Sie es später "
                              "erneut.");
    case TSmtpCause::Deferred:
        return QStringLiteral("Der Server hat die Mail vorübergehend abgelehnt. Bitte versuchen Sie es später erneut.");
    case TSmtpCause::Refused:
        return QStringLiteral("Der Server hat die Mail abgelehnt.");
    case TSmtpCause::SessionRefused:
        return QStringLiteral("Der Server hat die Verbindung abgelehnt. Bitte wenden Sie sich an den Betreiber des SMTP "
                              "Servers.");
    case TSmtpCause::ConnectionLost:
        return QStringLiteral("Die Verbindung zum SMTP Server wurde unterbrochen. Bitte versuchen Sie es später erneut.");
    case TSmtpCause::NoEncryption:
        return SmtpNoEncryptionMessage();
    case TSmtpCause::NoAuth:
        return SmtpNoAuthMessage();
    }
    return QString();
}

QString SmtpErrorText(const std::exception& error)
{
    const auto* smtp = dynamic_cast<const ESmtpError*>(&error);
    if (!smtp)
        return QString::fromUtf8(error.what());
    const QString cause = SmtpCauseText(smtp->Cause);
    const QString detail = smtp->Message.trimmed();
    if (cause.isEmpty())
        return smtp->Message;
    if (detail.isEmpty() || detail == cause)
        return cause;
    return smtp->ServerReply ? cause + QStringLiteral(" Der Server antwortet: ") + detail
                             : cause + QStringLiteral(" (") + detail + QLatin1Char(')');
}

QString ESmtpError::KnownText(const QString&) const
{
    if (SmtpCauseText(Cause).isEmpty())
        return QStringLiteral("Der SMTP Server hat die Anfrage nicht ausgeführt.\n\n(") + Message.trimmed() + QLatin1Char(')');
    return SmtpErrorText(*this);
}

QString SmtpNoEncryptionMessage()
{
    return QStringLiteral("Der Server bietet keine verschlüsselte Verbindung an; das Kennwort wird nicht "
                          "unverschlüsselt gesendet.");
}

QString SmtpNoAuthMessage()
{
    return QStringLiteral("Der Server bietet keine Anmeldung (AUTH) an; Benutzername und Kennwort können nicht "
                          "verwendet werden.");
}

namespace {

bool IsLoopbackAddress(const sockaddr* address)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

bool LoopbackCountsAsRemote()
{
    return qgetenv("QLY_TEST_LOOPBACK_IS_REMOTE") == "1";
}

} // namespace

bool SmtpHostIsLoopback(const QString& host)
{
    if (LoopbackCountsAsRemote())
        return false;
    QString h = host.trimmed().toLower();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.endsWith(QLatin1Char('.')))
        h.chop(1);
    if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost")))
        return true;
    const QByteArray text = h.toLatin1();
    sockaddr_in in{};
    if (inet_pton(AF_INET, text.constData(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        return IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&in));
    }
    sockaddr_in6 in6{};
    if (inet_pton(AF_INET6, text.constData(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        return IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&in6));
    }
    return false;
}

QString TSmtpClient::DefaultCaFile()
{
    return qEnvironmentVariable("SSL_CERT_FILE");
}

void InitSmtpLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TSmtpSocketCallbacks {
    static curl_socket_t Open(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int Close(void* self, curl_socket_t socket);
};

TSmtpClient::TSmtpClient()
{
    m_errorBuffer[0] = 0;
}

TSmtpClient::~TSmtpClient()
{
    Disconnect();
}

void TSmtpClient::NoteReplyLine(const QString& line)
{
    m_pendingReply += (m_pendingReply.isEmpty() ? QString() : QStringLiteral(" ")) + line;
    // "250-..." continues a reply, "250 ..." or a bare code ends it.
    if (line.size() < 4 || line.at(3) != QLatin1Char('-')) {
        m_lastReply = m_pendingReply;
        // Keep the last refusal: libcurl may still say more before it gives up.
        if (line.startsWith(QLatin1Char('4')) || line.startsWith(QLatin1Char('5')))
            m_requestReply = m_pendingReply;
        m_pendingReply.clear();
    }
}

size_t TSmtpClient::ReplyCallback(char* data, size_t size, size_t nitems, void* self)
{
    // While libcurl opens the session it hands every reply line of the server to the header
    // function: the greeting, the EHLO reply with the server's extensions, STARTTLS and AUTH.
    auto* client = static_cast<TSmtpClient*>(self);
    const QString chunk = QString::fromUtf8(data, qsizetype(size * nitems));
    for (const QString& raw : chunk.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("220"))) {
            // a greeting, or the start of TLS: the EHLO that follows tells the extensions anew
            client->m_pipelining = client->m_sizeOffered = client->m_utf8Offered = false;
            client->m_sizeLimit = 0;
        } else if (line.startsWith(QLatin1String("250")) && line.size() > 4) {
            const QString keyword = line.mid(4).section(QLatin1Char(' '), 0, 0).toUpper();
            if (keyword == QLatin1String("PIPELINING"))
                client->m_pipelining = true;
            else if (keyword == QLatin1String("SIZE")) {
                client->m_sizeOffered = true;
                client->m_sizeLimit = line.mid(4).section(QLatin1Char(' '), 1, 1).toLongLong();
            }
            else if (keyword == QLatin1String("SMTPUTF8"))
                client->m_utf8Offered = true;
            else if (keyword == QLatin1String("STARTTLS"))
                client->m_startTlsOffered = true;
        } else if (line.startsWith(QLatin1String("235"))) {
            client->m_authAccepted = true;
        }
        client->NoteReplyLine(line);
        if (line.startsWith(QLatin1String("220")) && (line.size() < 4 || line.at(3) != QLatin1Char('-')))
            ++client->m_greetings;
    }
    return size * nitems;
}

void TSmtpClient::Prepare()
{
    if (!m_curl) {
        m_curl = curl_easy_init();
        if (!m_curl)
            throw ESmtpError(QStringLiteral("libcurl konnte nicht initialisiert werden."), CURLE_FAILED_INIT, false);
        m_connected = false;
    }
    CURL* c = m_curl;
    m_implicitTls = Port == SmtpImplicitTlsPort;
    const QByteArray url = QByteArray(m_implicitTls ? "smtps://" : "smtp://") + AsciiHostName(Host.toUtf8()) + ':' +
                           QByteArray::number(Port);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // A password goes to another machine only over TLS: libcurl then fails before AUTH when the
    // server offers no STARTTLS or refuses it. Without a password (or to this machine, which the
    // socket callback makes sure of) STARTTLS is taken when offered.
    const bool passwordInClearAllowed = SmtpHostIsLoopback(Host);
    m_loopbackOnly = Authenticate && !m_implicitTls && passwordInClearAllowed;
    if (!m_implicitTls)
        curl_easy_setopt(c, CURLOPT_USE_SSL,
                         long(Authenticate && !passwordInClearAllowed ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &TSmtpSocketCallbacks::Open);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &TSmtpSocketCallbacks::Close);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CaFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, CaFile.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_USERNAME, Authenticate ? Username.toUtf8().constData() : nullptr);
    curl_easy_setopt(c, CURLOPT_PASSWORD, Authenticate ? Password.toUtf8().constData() : nullptr);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, LowSpeedTimeSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, LowSpeedTimeSeconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &DiscardOutput);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TSmtpClient::ReplyCallback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, Cancel ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Cancel ? &CancelCheck : nullptr);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, Cancel);
    // libcurl opens the session and leaves the connection to us.
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    // Commands and the message's last piece go out at once, not after the peer's delayed ACK.
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
}

void TSmtpClient::OpenSession()
{
    Prepare();
    m_errorBuffer[0] = 0;
    m_requestReply.clear();
    m_pendingReply.clear();
    m_in.clear();
    m_out.clear();
    m_pipelining = m_sizeOffered = m_utf8Offered = false;
    m_startTlsOffered = m_authAccepted = false;
    m_greetings = 0;
    const CURLcode rc = curl_easy_perform(m_curl);
    if (rc == CURLE_OK) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
            Disconnect();
            throw ESmtpError(QString::fromUtf8(curl_easy_strerror(CURLE_COULDNT_CONNECT)), CURLE_COULDNT_CONNECT, false);
        }
        m_socket = socket;
        // TLS when it was asked for (implicit TLS) or when the server offered STARTTLS, which
        // libcurl then always takes (and fails without, when it is required). A STARTTLS the
        // server refused leaves a plain session that is still written through libcurl: erring
        // that way only costs speed.
        m_tls = m_implicitTls || m_startTlsOffered;
        if (Authenticate && !m_tls && !SmtpHostIsLoopback(Host)) {
            Disconnect();
            ESmtpError error(SmtpNoEncryptionMessage(), CURLE_USE_SSL_FAILED, false);
            error.Cause = TSmtpCause::NoEncryption;
            throw error;
        }
        // libcurl skips the login when the server offers no AUTH: that is no success.
        if (Authenticate && !m_authAccepted) {
            Disconnect();
            ESmtpError error(SmtpNoAuthMessage(), CURLE_LOGIN_DENIED, true);
            error.Cause = TSmtpCause::NoAuth;
            throw error;
        }
        m_connected = true;
        return;
    }
    QString message;
    bool serverReply = false;
    bool ownMessage = false;
    if (rc == CURLE_USE_SSL_FAILED && Authenticate) {
        message = SmtpNoEncryptionMessage();
        ownMessage = true;
    } else if (!m_requestReply.isEmpty()) {
        message = m_requestReply;
        serverReply = true;
    } else if (m_errorBuffer[0]) {
        message = QString::fromUtf8(m_errorBuffer);
    } else {
        message = QString::fromUtf8(curl_easy_strerror(rc));
    }
    long osError = 0, verifyResult = 0;
    curl_easy_getinfo(m_curl, CURLINFO_OS_ERRNO, &osError);
    curl_easy_getinfo(m_curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
            ::shutdown(socket, SHUT_RDWR);
    }
    Disconnect();
    ESmtpError error(message.trimmed(), int(rc), rc == CURLE_LOGIN_DENIED, rc == CURLE_ABORTED_BY_CALLBACK);
    error.ServerReply = serverReply;
    error.Cause = ownMessage ? TSmtpCause::NoEncryption : ConnectCause(rc, osError, verifyResult, message);
    // Any other refusal for now (a 421 greeting: too many connections) is told as such, a
    // lasting one (a 554 greeting) too, and a connection that broke off.
    if (error.Cause == TSmtpCause::Unknown && serverReply && message.startsWith(QLatin1Char('4')))
        error.Cause = TSmtpCause::ConnectDeferred;
    else if (error.Cause == TSmtpCause::Unknown && serverReply && message.startsWith(QLatin1Char('5')))
        error.Cause = TSmtpCause::SessionRefused;
    else if (error.Cause == TSmtpCause::Unknown && !serverReply && IsLostConnection(rc))
        error.Cause = TSmtpCause::ConnectionLost;
    throw error;
}

curl_socket_t TSmtpSocketCallbacks::Open(void* self, curlsocktype, curl_sockaddr* a)
{
    auto* client = static_cast<TSmtpClient*>(self);
    // A password without TLS goes only to this machine, whatever the name resolved to.
    if (client->m_loopbackOnly && (LoopbackCountsAsRemote() || !IsLoopbackAddress(&a->addr)))
        return CURL_SOCKET_BAD;
    std::lock_guard lock(client->m_socketsMutex);
    if (client->m_interrupted)
        return CURL_SOCKET_BAD;
    const int s = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (s >= 0)
        client->m_openSockets.push_back(s);
    return s < 0 ? CURL_SOCKET_BAD : s;
}

int TSmtpSocketCallbacks::Close(void* self, curl_socket_t socket)
{
    auto* client = static_cast<TSmtpClient*>(self);
    {
        std::lock_guard lock(client->m_socketsMutex);
        std::erase(client->m_openSockets, static_cast<long long>(socket));
    }
    return ::close(socket);
}

void TSmtpClient::Interrupt()
{
    std::lock_guard lock(m_socketsMutex);
    m_interrupted = true;
    for (long long s : m_openSockets)
        ::shutdown(int(s), SHUT_RDWR);
}

void TSmtpClient::Fail(const QString& message, int curlCode, bool sessionUsable, bool cancelled)
{
    const bool answerMissing = m_answerDue;
    m_answerDue = false;
    m_inMessage = false;
    if (!m_quitting) {
        // A session whose state is unknown (a transfer cut short, a reply not awaited, an abort)
        // is not said QUIT to: that could wait for a stalled server.
        m_clean = sessionUsable && !cancelled;
        if (!m_clean && m_socket >= 0)
            ::shutdown(int(m_socket), SHUT_RDWR);
        Disconnect();
    }
    ESmtpError error(message.trimmed(), curlCode, false, cancelled);
    error.AnswerMissing = answerMissing;
    if (curlCode == CURLE_OPERATION_TIMEDOUT)
        error.Cause = TSmtpCause::NoAnswer;
    else if (!cancelled && IsLostConnection(CURLcode(curlCode)))
        error.Cause = TSmtpCause::ConnectionLost;  // a server's reply says otherwise (FailReply)
    throw error;
}

void TSmtpClient::FailReply(const Reply& reply, bool sessionUsable, bool keep)
{
    // A refusal that ends the transaction leaves the session in order: after RSET it carries
    // the next mail (a new login could meet a provider's limit). A 421 closes it.
    if (keep && sessionUsable && reply.code != 421 && !m_quitting && !Cancelled() && m_connected) {
        Reply reset;
        try {
            m_out.clear();
            m_spans.clear();
            m_heldPieces.clear();
            m_answerDue = false;
            Write("RSET\r\n", 6);
            reset = ReadReply();
        } catch (const ESmtpError&) {
            reset = Reply();  // the connection is gone: the refusal is told below
        }
        if (reset.code / 100 == 2 && m_connected) {
            m_inMessage = false;
            m_clean = true;
            ESmtpError error(reply.text.trimmed(), CURLE_SEND_ERROR, false);
            error.ServerReply = true;
            error.Cause = reply.code / 100 == 4 ? TSmtpCause::Deferred : TSmtpCause::Refused;
            throw error;
        }
    }
    try {
        Fail(reply.text, CURLE_SEND_ERROR, sessionUsable);
    } catch (ESmtpError& error) {
        error.ServerReply = true;
        error.Cause = reply.code / 100 == 4 ? TSmtpCause::Deferred : TSmtpCause::Refused;
        throw;
    }
}

bool TSmtpClient::WaitForSocket(bool forWrite, qint64 deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    const bool watched = Cancel || GiveUp;
    for (;;) {
        const qint64 left = deadline.remainingTime();
        // A message begun is finished: its bytes written and its answer awaited, unless the
        // program ends (GiveUp).
        if ((GiveUp && GiveUp->load()) || (!m_inMessage && Cancel && Cancel->load())) {
            // What is already there is still taken (an answer that arrived is not lost).
            pollfd ready{int(m_socket), short(forWrite ? POLLOUT : POLLIN), 0};
            if (::poll(&ready, 1, 0) > 0)
                return true;
            Fail(QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)), CURLE_ABORTED_BY_CALLBACK, false, true);
        }
        if (left == 0)
            return false;
        pollfd p{int(m_socket), short(forWrite ? POLLOUT : POLLIN), 0};
        const int timeout = watched ? int(left < 0 ? CancelCheckMs : std::min<qint64>(left, CancelCheckMs))
                                    : int(left < 0 ? 1 << 30 : std::min<qint64>(left, 1 << 30));
        const int n = ::poll(&p, 1, timeout);
        if (n > 0)
            return true;  // ready, or an error the next send or receive reports
        if (n < 0 && errno != EINTR)
            return true;
    }
}

namespace {
QString SecondsText(long seconds)
{
    return seconds == 1 ? QStringLiteral("einer Sekunde") : QStringLiteral("%1 Sekunden").arg(seconds);
}
} // namespace

void TSmtpClient::FailTooSlow()
{
    Fail(QStringLiteral("der Server hat innerhalb von %1 keine Daten angenommen").arg(SecondsText(LowSpeedTimeSeconds)),
         CURLE_OPERATION_TIMEDOUT, false);
}

QString TSmtpClient::NoReplyText() const
{
    return QStringLiteral("keine Antwort des Servers innerhalb von %1").arg(SecondsText(LowSpeedTimeSeconds));
}

void TSmtpClient::Write(const char* data, qsizetype size)
{
    qint64 stallLimit = Seconds(LowSpeedTimeSeconds);
    while (size > 0) {
        size_t sent = 0;
        const CURLcode rc = curl_easy_send(m_curl, data, size_t(size), &sent);
        if (rc == CURLE_AGAIN || (rc == CURLE_OK && sent == 0)) {
            // The same bytes are offered again (TLS needs that after a blocked write).
            if (!WaitForSocket(true, stallLimit))
                FailTooSlow();
            continue;
        }
        if (rc != CURLE_OK)
            Fail(m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc)), rc, false);
        data += sent;
        size -= qsizetype(sent);
    }
}

void TSmtpClient::Queue(const char* data, qsizetype size)
{
    if (size >= GatherLimit) {
        Flush();
        Write(data, size);
        return;
    }
    m_out.append(data, size);
    if (m_out.size() >= GatherBuffer)
        Flush();
}

void TSmtpClient::Flush()
{
    if (!m_spans.empty()) {
        // the message's pieces, then what was gathered behind them, in one go
        if (!m_out.isEmpty())
            m_spans.push_back(Span{m_out.constData(), m_out.size()});
        WriteSpans(m_spans);
        m_spans.clear();
        m_heldPieces.clear();
        m_out.resize(0);
        return;
    }
    if (m_out.isEmpty())
        return;
    Write(m_out.constData(), m_out.size());
    m_out.resize(0);  // keeps its capacity (clear would free it)
}

void TSmtpClient::WriteSpans(std::vector<Span>& spans)
{
    // The raw socket carries only a plain session: on TLS it would put the bytes in clear
    // beside the TLS layer.
    if (m_tls)
        throw std::logic_error("plain socket write on a TLS session");
    const qint64 stallLimit = Seconds(LowSpeedTimeSeconds);
    constexpr int MaxVectors = 64;
    iovec vectors[MaxVectors];
    size_t first = 0;
    for (;;) {
        while (first < spans.size() && spans[first].size == 0)
            ++first;
        if (first == spans.size())
            break;
        int count = 0;
        for (size_t k = first; k < spans.size() && count < MaxVectors; ++k)
            if (spans[k].size > 0)
                vectors[count++] = iovec{const_cast<char*>(spans[k].data), size_t(spans[k].size)};
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = size_t(count);
        const ssize_t sent = ::sendmsg(int(m_socket), &message, MSG_NOSIGNAL);
        if (sent < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (!WaitForSocket(true, stallLimit))
                    FailTooSlow();
                continue;
            }
            // as libcurl words a failed send
            Fail(QStringLiteral("Send failure: %1").arg(QString::fromLocal8Bit(strerror(error))), CURLE_SEND_ERROR, false);
        }
        for (qsizetype left = qsizetype(sent); left > 0;) {
            Span& span = spans[first];
            if (span.size <= left) {
                left -= span.size;
                ++first;
            } else {
                span.data += left;
                span.size -= left;
                left = 0;
            }
        }
    }
}

TSmtpClient::Reply TSmtpClient::ReadReply()
{
    const qint64 limit = Seconds(LowSpeedTimeSeconds);
    QDeadlineTimer deadline(limit);
    Reply reply;
    qsizetype from = 0;
    for (;;) {
        qsizetype end;
        while ((end = m_in.indexOf('\n', from)) >= 0) {
            const QString line = QString::fromUtf8(m_in.constData() + from, end - from).trimmed();
            from = end + 1;
            if (line.isEmpty())
                continue;
            reply.text += (reply.text.isEmpty() ? QString() : QStringLiteral(" ")) + line;
            if (line.size() < 4 || line.at(3) != QLatin1Char('-')) {
                m_in.remove(0, from);
                reply.code = line.left(3).toInt();
                m_lastReply = reply.text;
                return reply;
            }
        }
        // Without TLS, wait for the socket first (the reply is rarely there yet); with TLS,
        // libcurl may hold decrypted bytes the socket no longer shows.
        if (!m_tls && !WaitForSocket(false, deadline.remainingTime()))
            Fail(NoReplyText(), CURLE_OPERATION_TIMEDOUT, false);
        char buffer[4096];
        size_t n = 0;
        const CURLcode rc = curl_easy_recv(m_curl, buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN) {
            if (m_tls && !WaitForSocket(false, deadline.remainingTime()))
                Fail(NoReplyText(), CURLE_OPERATION_TIMEDOUT, false);
            continue;
        }
        if (rc != CURLE_OK)
            Fail(m_errorBuffer[0] ? QString::fromUtf8(m_errorBuffer) : QString::fromUtf8(curl_easy_strerror(rc)), rc, false);
        if (n == 0)
            Fail(QString::fromUtf8(curl_easy_strerror(CURLE_RECV_ERROR)), CURLE_RECV_ERROR, false);
        m_in.append(buffer, qsizetype(n));
    }
}

void TSmtpClient::Command(const QByteArray& line, int expectedClass)
{
    Flush();
    Write(line.constData(), line.size());
    const Reply reply = ReadReply();
    if (reply.code / 100 != expectedClass)
        FailReply(reply, true, m_inMessage);
}

void TSmtpClient::Connect()
{
    if (!m_connected)
        OpenSession();
    m_clean = false;
    Command("NOOP\r\n", 2);
    m_clean = true;
}

void TSmtpClient::Send(const QString& from, const QStringList& recipients, const QByteArray& data)
{
    Send(from, recipients, QList<QByteArray>{data});
}

void TSmtpClient::Send(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces)
{
    BeginSend(from, recipients, pieces);
    FinishSend();
}

QByteArray TSmtpClient::Envelope(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces) const
{
    qint64 total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    // The envelope as libcurl writes it: SIZE when offered, SMTPUTF8 when offered and an
    // address has other than ASCII characters (domains go in their ASCII form either way).
    // Without the server's SMTPUTF8 a mailbox that needs it never goes out raw: the message is
    // refused before anything is written.
    // A UTF-8 mailbox in the message's headers (a Reply-To, say) needs it as well.
    QString field;
    const bool headers = mailheaders::HeadersNeedUtf8(pieces, &field);
    bool needed = NeedsSmtpUtf8(from) || headers;
    bool utf8 = !core::IsAscii(from) || headers;
    for (const QString& r : recipients) {
        needed = needed || NeedsSmtpUtf8(r);
        utf8 = utf8 || !core::IsAscii(r);
    }
    if (needed && !m_utf8Offered) {
        QString address = from;
        for (const QString& r : recipients)
            if (!NeedsSmtpUtf8(address))
                address = r;
        if (!NeedsSmtpUtf8(address))
            address = field;
        throw ESmtpError(SmtpUtf8MissingMessage(address), CURLE_SEND_ERROR, false);
    }
    utf8 = utf8 && m_utf8Offered;
    QByteArray envelope;
    envelope.reserve(64 + from.size() * 3 + qsizetype(recipients.size()) * 128);
    envelope += "MAIL FROM:";
    AppendEnvelopeAddress(envelope, from);
    if (m_sizeOffered && total > 0) {
        envelope += " SIZE=";
        envelope += QByteArray::number(total);
    }
    if (utf8)
        envelope += " SMTPUTF8";
    envelope += "\r\n";
    for (const QString& r : recipients) {
        envelope += "RCPT TO:";
        AppendEnvelopeAddress(envelope, r);
        envelope += "\r\n";
    }
    envelope += "DATA\r\n";
    return envelope;
}

void TSmtpClient::ReadEnvelopeReplies(qsizetype recipients)
{
    // Every reply is read, so that a refusal leaves the session in order.
    Reply refused;
    Reply reply = ReadReply();
    if (reply.code / 100 != 2)
        refused = reply;
    for (qsizetype i = 0; i < recipients; ++i) {
        reply = ReadReply();
        if (reply.code / 100 != 2 && refused.code == 0)
            refused = reply;
    }
    reply = ReadReply();
    if (refused.code != 0) {
        if (reply.code / 100 == 3) {
            // DATA taken without a recipient: an empty message ends the transaction.
            Write(".\r\n", 3);
            ReadReply();
        }
        FailReply(refused, true, true);
    }
    if (reply.code / 100 != 3)
        FailReply(reply, true, true);
}

void TSmtpClient::BeginSend(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces)
{
    if (m_sendPending)
        throw std::logic_error("the answer to the previous message is not read yet");
    if (!m_connected)
        OpenSession();
    if (Cancelled())
        Fail(QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)), CURLE_ABORTED_BY_CALLBACK, true, true);
    const QByteArray envelope = Envelope(from, recipients, pieces);
    m_clean = false;
    m_inMessage = true;
    if (m_pipelining) {
        Queue(envelope.constData(), envelope.size());
        Flush();
        ReadEnvelopeReplies(recipients.size());
    } else {
        // one command at a time: the envelope's lines
        qsizetype at = 0;
        for (qsizetype i = 0; i < recipients.size() + 2; ++i) {
            const qsizetype end = envelope.indexOf("\r\n", at) + 2;
            Command(envelope.mid(at, end - at), i == recipients.size() + 1 ? 3 : 2);
            at = end;
        }
    }
    WriteMessage(pieces);
    m_sendPending = true;
}

bool TSmtpClient::SendEnvelopeAhead(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces)
{
    if (!m_sendPending || !m_pipelining || m_envelopeAhead || !m_connected || Cancelled())
        return false;
    QByteArray envelope;
    try {
        envelope = Envelope(from, recipients, pieces);
    } catch (const ESmtpError&) {
        return false;  // BeginSend refuses the message
    }
    try {
        // behind the previous message's end, in one write
        Queue(envelope.constData(), envelope.size());
        Flush();
    } catch (const ESmtpError&) {
        m_aheadFailure = std::current_exception();
        return false;
    }
    m_envelopeAhead = true;
    m_aheadRecipients = recipients.size();
    return true;
}

void TSmtpClient::ContinueSend(const QList<QByteArray>& pieces)
{
    if (!m_envelopeAhead || m_sendPending)
        throw std::logic_error("no envelope was sent ahead");
    m_envelopeAhead = false;
    if (Cancelled())
        Fail(QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)), CURLE_ABORTED_BY_CALLBACK, false, true);
    m_clean = false;
    m_inMessage = true;
    ReadEnvelopeReplies(m_aheadRecipients);
    WriteMessage(pieces);
    m_sendPending = true;
}

void TSmtpClient::FinishSend()
{
    if (m_aheadFailure) {
        const std::exception_ptr failure = m_aheadFailure;
        m_aheadFailure = nullptr;
        std::rethrow_exception(failure);
    }
    if (!m_sendPending)
        return;
    m_sendPending = false;
    // The message's end, unless an envelope took it along. When the program ends it stays
    // unwritten: the server drops the unfinished message with the connection.
    if (!m_out.isEmpty() && GiveUp && GiveUp->load())
        Fail(QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)), CURLE_ABORTED_BY_CALLBACK, false, true);
    Flush();
    // From here on a failure leaves the mail's fate open (AnswerMissing).
    m_answerDue = true;
    const Reply reply = ReadReply();
    m_answerDue = false;
    // With an envelope ahead the server now waits for that message: the session is usable only
    // through ContinueSend (no QUIT, which the server would take as message text).
    m_inMessage = m_envelopeAhead;
    if (reply.code / 100 != 2)
        FailReply(reply, !m_envelopeAhead, true);
    m_clean = !m_envelopeAhead;
}

void TSmtpClient::WriteMessage(const QList<QByteArray>& pieces)
{
    // A "." at the start of a line is doubled (the message's start counts as one). state: how
    // much of a CR LF the bytes so far end with (2: a line starts).
    static const char Dot = '.';
    Flush();
    std::vector<Span>& spans = m_spans;
    int state = 2;
    for (const QByteArray& piece : pieces) {
        const char* const begin = piece.constData();
        const char* const end = begin + piece.size();
        // A piece looked through before needs a look at its first two bytes only: whether
        // they start a line depends on the piece before.
        bool known = false;
        for (const QByteArray& seen : std::as_const(m_withoutDotLines))
            if (seen.constData() == begin && seen.size() == piece.size()) {
                known = true;
                break;
            }
        const char* const scanEnd = known ? begin + std::min<qsizetype>(piece.size(), 2) : end;
        bool doubledInside = false;
        const char* run = begin;  // not yet queued
        for (const char* p = begin; p < scanEnd;) {
            const char* dot = static_cast<const char*>(memchr(p, '.', size_t(scanEnd - p)));
            if (!dot)
                break;
            bool lineStart;
            if (dot - begin >= 2)
                lineStart = dot[-2] == '\r' && dot[-1] == '\n';
            else if (dot == begin)
                lineStart = state == 2;
            else
                lineStart = state == 1 && dot[-1] == '\n';
            if (lineStart) {
                spans.push_back(Span{run, dot + 1 - run});
                spans.push_back(Span{&Dot, 1});
                run = dot + 1;
                doubledInside = doubledInside || dot - begin >= 2;
            }
            p = dot + 1;
        }
        if (end > run)
            spans.push_back(Span{run, end - run});
        // Only bytes the piece owns are remembered (a piece over foreign memory could change).
        if (!known && !doubledInside && piece.size() >= RememberedPiece && piece.capacity() >= piece.size()) {
            if (m_withoutDotLines.size() >= RememberedPieces)
                m_withoutDotLines.removeFirst();
            m_withoutDotLines.append(piece);
        }
        if (piece.size() >= 2)
            state = end[-2] == '\r' && end[-1] == '\n' ? 2 : end[-1] == '\r' ? 1 : 0;
        else if (piece.size() == 1)
            state = begin[0] == '\r' ? 1 : (begin[0] == '\n' && state == 1) ? 2 : 0;
    }
    // On a plain connection the pieces go out from where they lie, held until then; TLS takes
    // one buffer at a time, and a piece over memory it does not own is copied.
    bool holdable = !m_tls;
    for (const QByteArray& piece : pieces)
        holdable = holdable && (piece.isEmpty() || piece.capacity() >= piece.size());
    if (holdable) {
        m_heldPieces = pieces;
    } else {
        std::vector<Span> copied;
        copied.swap(spans);
        for (const Span& span : copied)
            Queue(span.data, span.size);
    }
    // A pipelining server gets the end with the next envelope in one write, or FinishSend
    // writes it (never here, whatever the size of what is gathered).
    const QByteArrayView end = state == 2 ? QByteArrayView(".\r\n") : QByteArrayView("\r\n.\r\n");
    if (m_pipelining)
        m_out.append(end);
    else
        Queue(end.data(), end.size());
    if (!m_pipelining)
        Flush();
}

void TSmtpClient::Disconnect()
{
    if (m_curl && m_connected && m_clean && !m_quitting && !Cancelled()) {
        m_quitting = true;
        try {
            m_out.clear();
            m_spans.clear();
            m_heldPieces.clear();
            Write("QUIT\r\n", 6);
            ReadReply();
        } catch (...) {
            // A server that does not take the goodbye loses nothing: the connection closes below.
        }
        m_quitting = false;
    }
    if (m_curl) {
        curl_easy_cleanup(m_curl);
        m_curl = nullptr;
    }
    m_connected = false;
    m_clean = false;
    m_inMessage = false;
    m_answerDue = false;
    m_sendPending = false;
    m_envelopeAhead = false;
    m_tls = false;
    m_socket = -1;
    m_in.clear();
    m_out.clear();
    m_spans.clear();
    m_heldPieces.clear();
    m_withoutDotLines.clear();
}

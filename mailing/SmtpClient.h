#pragma once
// The SMTP client of one worker or one connection test: one libcurl easy handle whose connection
// carries the session. libcurl opens the session (greeting, EHLO, STARTTLS when offered, AUTH;
// port 465 uses implicit TLS) and keeps the connection for us. A password goes only over TLS,
// unless the server is on this machine: with authentication on, a server elsewhere that offers
// no STARTTLS (or fails it) is refused before AUTH; the transactions go through that
// connection (libcurl's send and receive, so TLS stays libcurl's): Connect adds a NOOP, so a
// wrong server or password shows at once; Send says MAIL FROM, RCPT TO and DATA (in one write
// when the server offers PIPELINING) and writes the message in large pieces, a "." at the start
// of a line doubled; Disconnect says QUIT and closes the connection.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include "platform/app/KnownError.h"
#include <QString>
#include <exception>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

typedef void CURL;

// Why a connection failed, as far as the user can do something about it.
enum class TSmtpCause {
    Unknown,
    CertificateSelfSigned,     // the server's certificate is signed by itself
    CertificateUnknownIssuer,  // no authority this machine trusts signed it
    CertificateOtherHost,      // it was made for another host name
    CertificateExpired,
    CertificateNotYetValid,
    CertificateInvalid,        // any other fault of the certificate
    TlsFailed,                 // no TLS session came about (a port that speaks no TLS)
    HostNotFound,
    ConnectionRefused,         // nothing takes connections on the port
    NoAnswer,                  // the server did not answer in time
    LoginRefused,              // the server refused the user name or password (a 5xx reply)
    LoginDeferred,             // the server refused the login for now (a 4xx reply: too many logins)
    Deferred,                  // the server refused a mail or recipient for now (a 4xx reply)
    ConnectDeferred,           // the server refused the session for now (a 4xx greeting or reply)
    Refused,                   // the server refused a mail or recipient (a 5xx reply)
    SessionRefused,            // the server refused the session (a 5xx greeting or reply)
    ConnectionLost,            // the connection broke off (closed or reset by the server)
    NoEncryption,              // reached, but it offers no encryption to send the password under
    NoAuth,                    // reached, but it offers no login for the user name and password
};

// A failed SMTP request: Message is the server's reply when it gave one, else libcurl's text. A
// known failure: the peer refused, stayed silent or could not be reached.
class ESmtpError : public platform::EKnownError {
public:
    ESmtpError(const QString& message, int curlCode, bool loginDenied, bool cancelled = false)
        : platform::EKnownError(message, QString(), message), Message(message), CurlCode(curlCode),
          LoginDenied(loginDenied), Cancelled(cancelled) {}
    // The German cause and what to check, the server's or libcurl's text after it.
    QString KnownText(const QString& action = {}) const override;
    QString Message;
    int CurlCode;
    bool LoginDenied;  // the server refused the user name or password
    bool Cancelled;    // given up because the Cancel or GiveUp flag was set
    // The message went out whole, its final dot included, and no answer came (a time-out, a
    // closed connection, or given up): the server may have taken the mail.
    bool AnswerMissing = false;
    TSmtpCause Cause = TSmtpCause::Unknown;
    bool ServerReply = false;  // Message is what the server answered
};

// The German sentence that names a cause and what to check; empty for Unknown.
QString SmtpCauseText(TSmtpCause cause);
// An error as the user reads it: the German cause first, then the server's or the library's
// own text for the expert; other errors as their text.
QString SmtpErrorText(const std::exception& error);

// The server text of the sender page: a host name, optionally ":" and a port. A ":" at the
// first character does not split (the whole text is the host). A port that is not a decimal
// number in 1..65535 raises std::runtime_error.
struct TSmtpServer {
    QString Host;
    int Port = 25;
};
TSmtpServer ParseSmtpServer(const QString& text);

// The port on which a session starts with TLS (implicit TLS, "smtps").
constexpr int SmtpImplicitTlsPort = 465;

// The refusals of a session that cannot carry a password safely or cannot log in at all.
QString SmtpNoEncryptionMessage();  // no STARTTLS (or a failed one) on a server elsewhere
QString SmtpNoAuthMessage();        // authentication on, but the server offers no AUTH

// Whether a host text names this machine: "localhost" (or a name below ".localhost") or a
// loopback address. A password may go to it without TLS. The test switch
// QLY_TEST_LOOPBACK_IS_REMOTE=1 makes every host count as elsewhere.
bool SmtpHostIsLoopback(const QString& host);

// Whether an address needs a server that takes UTF-8 mailboxes (SMTPUTF8, RFC 6531): its part
// before the "@" has other than ASCII characters (a domain is sent in its ASCII form).
bool NeedsSmtpUtf8(const QString& address);
// The refusal of such an address by a server that does not offer SMTPUTF8, naming it.
QString SmtpUtf8MissingMessage(const QString& address);
// An address as a header carries it: the domain in its ASCII form (IDNA) when the mailbox is
// ASCII; a UTF-8 mailbox as it is (it goes only to a server that offers SMTPUTF8).
QString HeaderAddress(const QString& address);

// Initialises libcurl once; call in the main thread before any client exists.
void InitSmtpLibrary();

class TSmtpClient {
public:
    TSmtpClient();
    ~TSmtpClient();
    TSmtpClient(const TSmtpClient&) = delete;
    TSmtpClient& operator=(const TSmtpClient&) = delete;

    QString Host;
    int Port = 25;
    bool Authenticate = false;  // log in with Username and Password
    QString Username;
    QString Password;
    // Trusted certificates (PEM). By default the file named by SSL_CERT_FILE (the variable the
    // TLS library itself reads), else the system's.
    QString CaFile = DefaultCaFile();
    static QString DefaultCaFile();
    long ConnectTimeoutSeconds = 30;   // TCP connect, TLS and the server's greeting
    long LowSpeedTimeSeconds = 120;    // a transfer or reply that stalls this long fails; no total limit
    // When set and true, a connect or a command outside a message gives up (checked at least
    // about once a second, also while the server sends nothing); a message begun is still
    // written whole and its answer awaited, up to LowSpeedTimeSeconds.
    const std::atomic<bool>* Cancel = nullptr;
    // When set and true, everything gives up at once, a message begun included (the program
    // ends): a message written whole then fails with AnswerMissing.
    const std::atomic<bool>* GiveUp = nullptr;

    void Connect();
    // Sends one message to the recipients. A refused command, a failed transfer or a reply that
    // does not come raises ESmtpError and closes the session (the next Connect starts afresh),
    // except a refusal of the mail (at MAIL, RCPT, DATA or its end, not 421) in a session still
    // in order: that session stays connected for the next mail (after RSET).
    void Send(const QString& from, const QStringList& recipients, const QByteArray& data);
    // The message given as pieces sent one after the other (no copy is made).
    void Send(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces);
    // Send in two steps: BeginSend writes the envelope and the message with its final dot (to a
    // pipelining server the message's last bytes go out with the next envelope or with
    // FinishSend); FinishSend reads the server's answer to it (the caller may work in between).
    // Cancel set before BeginSend gives the message up unwritten; once begun, the message is
    // finished whatever Cancel says (only GiveUp cuts it).
    void BeginSend(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces);
    void FinishSend();
    bool SendPending() const { return m_sendPending; }
    // The next message while the answer to the previous one is awaited: a server that offers
    // PIPELINING gets the next envelope at once, in one write with the end of the previous
    // message (which waits in the client for it). FinishSend then reads the previous answer and
    // ContinueSend the envelope's replies and writes the message. False, with nothing written,
    // when the server does not pipeline or no answer is awaited: then BeginSend as usual. A
    // failed write here is the previous message's failure (FinishSend raises it).
    bool SendEnvelopeAhead(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces);
    bool EnvelopeAhead() const { return m_envelopeAhead; }
    void ContinueSend(const QList<QByteArray>& pieces);
    void Disconnect();
    bool Connected() const { return m_connected; }
    // The server offered SMTPUTF8 in its last EHLO reply.
    bool Utf8Offered() const { return m_utf8Offered; }
    // The largest mail the server takes, as its last EHLO reply said (SIZE n); 0 when it said
    // none.
    qint64 SizeLimit() const { return m_sizeOffered ? m_sizeLimit : 0; }
    // The server offered PIPELINING: a message's end (and with it the message) goes out only
    // with the next envelope or when its answer is awaited (FinishSend), never in BeginSend or
    // ContinueSend.
    bool Pipelining() const { return m_connected && m_pipelining; }
    // Whether the session runs over TLS (implicit, or STARTTLS taken).
    bool Encrypted() const { return m_tls; }
    // From any thread: cuts the connection (also one being opened), so that a request running in
    // the client's thread ends at once. Meant for giving a client up together with Cancel.
    void Interrupt();
    // The last complete reply the server sent (all its lines, joined by blanks).
    QString LastReply() const { return m_lastReply; }

private:
    struct Reply {
        int code = 0;
        QString text;  // all lines, trimmed, joined by blanks
    };
    void Prepare();
    void OpenSession();
    [[noreturn]] void Fail(const QString& message, int curlCode, bool sessionUsable, bool cancelled = false);
    // A refusing reply to a command of a mail: its text for the expert, a 4xx told as temporary.
    // keep: the refusal ends the mail's transaction; the session stays (after RSET) when it is
    // usable, else it is closed.
    [[noreturn]] void FailReply(const Reply& reply, bool sessionUsable, bool keep = false);
    bool Cancelled() const { return (Cancel && Cancel->load()) || (GiveUp && GiveUp->load()); }
    void Write(const char* data, qsizetype size);
    void Flush();
    void Queue(const char* data, qsizetype size);
    struct Span {
        const char* data;
        qsizetype size;
    };
    // Writes the spans on a plain connection, without a copy.
    void WriteSpans(std::vector<Span>& spans);
    [[noreturn]] void FailTooSlow();
    // The reason of a reply that did not come within LowSpeedTimeSeconds, in German.
    QString NoReplyText() const;
    Reply ReadReply();
    void Command(const QByteArray& line, int expectedClass);
    void WriteMessage(const QList<QByteArray>& pieces);
    QByteArray Envelope(const QString& from, const QStringList& recipients, const QList<QByteArray>& pieces) const;
    // The replies to a pipelined envelope (MAIL, each RCPT, DATA); a refusal ends the
    // transaction and raises ESmtpError.
    void ReadEnvelopeReplies(qsizetype recipients);
    bool WaitForSocket(bool forWrite, qint64 deadlineMs);
    static size_t ReplyCallback(char* data, size_t size, size_t nitems, void* self);
    friend struct TSmtpSocketCallbacks;  // libcurl's socket callbacks
    void NoteReplyLine(const QString& line);

    CURL* m_curl = nullptr;
    bool m_connected = false;
    // The one flag that decides how bytes go out: on a TLS session only through libcurl,
    // never on the raw socket. Set from what was asked (implicit TLS) and what the server
    // offered (STARTTLS), never from an optional library pointer.
    bool m_tls = false;
    bool m_implicitTls = false;
    bool m_startTlsOffered = false;  // the first EHLO offered STARTTLS, which libcurl then takes
    bool m_authAccepted = false;     // a "235" came while libcurl opened the session
    bool m_loopbackOnly = false;     // connect only to loopback addresses (password without TLS)
    std::mutex m_socketsMutex;
    std::vector<long long> m_openSockets;  // sockets libcurl opened and has not closed yet
    bool m_interrupted = false;
    bool m_inMessage = false;  // from a message's envelope to its answer: Cancel does not cut
    bool m_answerDue = false;  // the message went out whole; its answer is awaited
    bool m_clean = false;     // the session waits for a command (no transaction half done)
    bool m_quitting = false;
    bool m_sendPending = false;  // a message went out and its answer is not read yet
    bool m_envelopeAhead = false;  // the next envelope went out behind it
    qsizetype m_aheadRecipients = 0;
    std::exception_ptr m_aheadFailure;  // the write of the envelope ahead failed
    // What the server offered in its (last) EHLO reply.
    bool m_pipelining = false;
    bool m_sizeOffered = false;
    qint64 m_sizeLimit = 0;
    bool m_utf8Offered = false;
    int m_greetings = 0;  // "220" replies: the greeting, and the yes to STARTTLS
    long long m_socket = -1;
    char m_errorBuffer[256];
    QString m_lastReply;
    QString m_pendingReply;
    QString m_requestReply;  // last refusal (4xx/5xx) received while libcurl opened the session
    QByteArray m_in;         // received bytes not yet read as reply lines
    QByteArray m_out;        // small pieces gathered into one write
    // A message's pieces not yet written (plain connections), the pieces held for them, and
    // m_out after them.
    std::vector<Span> m_spans;
    QList<QByteArray> m_heldPieces;
    // Large pieces of earlier messages (an attachment every mail shares) with no line starting
    // with "." after their first two bytes; held, so their bytes stay as they were looked at.
    QList<QByteArray> m_withoutDotLines;
};

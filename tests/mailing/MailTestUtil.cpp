/*
 * Runs and inspects the outside pieces that mailing tests need. SmtpPeer starts a python3 SMTP
 * peer script with flags built from PeerOptions, making TLS certificates with openssl first when
 * asked. The peer leaves mails as msg-N.eml, events as JSON lines and tapped bytes as tap-N.bin in
 * a temporary folder, and the accessors read these back. When the peer is destroyed, each stored
 * mail is read by a python reader and a perl reader, and any defect or disagreement between them
 * becomes a test failure. Other helpers parse mail with GMime, build a SQLite recipient table
 * "RL1" with a cursor over its Status 0 rows, and wire a TMailingJob to recording fakes in JobRig.
 */
#include <gmime/gmime.h>

#include "MailTestUtil.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace mailtest {

// ---- peer ------------------------------------------------------------------------------------

SmtpPeer::SmtpPeer(const PeerOptions& o) : m_bytesOnly(o.bytesOnly)
{
    // The peer script path comes first as the interpreter's argument, and every option follows it,
    // so all flags reach the script.
    QStringList args{QStringLiteral(QLY_SMTP_PEER), QStringLiteral("--dir"), m_dir.path()};
    if (!o.auth.isEmpty())
        args << QStringLiteral("--auth") << o.auth;
    for (const QString& a : o.reject)
        args << QStringLiteral("--reject") << a;
    for (const QString& a : o.dropData)
        args << QStringLiteral("--drop-data") << a;
    for (const QString& a : o.fail421)
        args << QStringLiteral("--fail-421") << a;
    for (const QString& a : o.stallData)
        args << QStringLiteral("--stall-data") << a;
    for (const QString& a : o.defer)
        args << QStringLiteral("--defer") << a;
    if (o.authOk >= 0)
        args << QStringLiteral("--auth-ok") << QString::number(o.authOk);
    if (!o.authRefusal.isEmpty())
        args << QStringLiteral("--auth-refusal") << o.authRefusal;
    if (o.delayDataMs > 0)
        args << QStringLiteral("--delay-data") << QString::number(o.delayDataMs / 1000.0);
    if (o.holdData)
        args << QStringLiteral("--hold-data");
    if (o.stall)
        args << QStringLiteral("--stall");
    if (o.greetDelayMs > 0)
        args << QStringLiteral("--greet-delay") << QString::number(o.greetDelayMs / 1000.0);
    if (o.pipelining)
        args << QStringLiteral("--pipelining");
    if (o.smtpUtf8)
        args << QStringLiteral("--smtputf8");
    if (o.sizeLimit > 0)
        args << QStringLiteral("--size-limit") << QString::number(o.sizeLimit);
    // A certificate and key are made only when either TLS mode is on; both live in the temporary
    // folder and go away with it.
    if (o.startTls || o.implicitTls) {
        const QString cert = m_dir.file(QStringLiteral("cert.pem")), key = m_dir.file(QStringLiteral("key.pem"));
        // Runs openssl inside the temporary folder so that relative names such as index.txt and
        // serial resolve there; a run longer than 30 s or a nonzero exit throws with openssl's
        // stderr.
        auto openssl = [this](const QStringList& a) {
            QProcess p;
            p.setWorkingDirectory(m_dir.path());
            p.start(QStringLiteral("openssl"), a);
            if (!p.waitForFinished(30000) || p.exitCode() != 0)
                throw std::runtime_error("openssl could not make a certificate: " + p.readAllStandardError().toStdString());
        };
        // Shared key options: a new P-256 EC key, left unencrypted by -nodes so the peer can load
        // it without a passphrase.
        const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        if (o.caSigned) {
            // a CA of the test's own, and the server's certificate signed by it
            m_caFile = m_dir.file(QStringLiteral("ca.pem"));
            const QString caKey = m_dir.file(QStringLiteral("ca.key")), request = m_dir.file(QStringLiteral("req.csr"));
            openssl(QStringList{"req", "-x509"} + ec
                    + QStringList{"-subj", "/CN=Quillory Test CA", "-days", "2", "-addext",
                                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                                  "-keyout", caKey, "-out", m_caFile});
            const QString host = o.certHost.isEmpty() ? QStringLiteral("127.0.0.1") : o.certHost;
            openssl(QStringList{"req"} + ec + QStringList{"-subj", "/CN=" + host, "-keyout", key, "-out", request});
            auto write = [this](const QString& name, const QByteArray& text) {
                QFile file(m_dir.file(name));
                if (!file.open(QIODevice::WriteOnly))
                    throw std::runtime_error("cannot write " + name.toStdString());
                file.write(text);
                return file.fileName();
            };
            // By default the subjectAltName covers both the loopback IP and localhost; with a
            // certHost it names only that DNS host, so a client connecting by IP will not match
            // it.
            const QByteArray altNames = o.certHost.isEmpty() ? QByteArray("IP:127.0.0.1,DNS:localhost")
                                                             : "DNS:" + o.certHost.toUtf8();
            const QString ext = write(QStringLiteral("ext.cnf"), "subjectAltName=" + altNames
                                                                     + "\nbasicConstraints=CA:FALSE\n"
                                                                       "extendedKeyUsage=serverAuth\n");
            if (o.expired) {
                // "openssl ca" signs for a period of our choice: all of it a year ago
                write(QStringLiteral("index.txt"), "");
                write(QStringLiteral("serial"), "01\n");
                const QString config = write(QStringLiteral("ca.cnf"),
                                             "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                             "serial = serial\ndefault_md = sha256\npolicy = any\n[any]\n"
                                             "commonName = supplied\n");
                // The validity window is the 30 days starting one year before today, so the
                // certificate ran out about eleven months ago.
                const QDate year = QDate::currentDate().addYears(-1);
                openssl({"ca", "-config", config, "-batch", "-notext", "-in", request, "-cert", m_caFile, "-keyfile", caKey,
                         "-startdate", year.toString("yyyyMMdd") + "000000Z",
                         "-enddate", year.addDays(30).toString("yyyyMMdd") + "000000Z", "-extfile", ext, "-out", cert});
            } else {
                // The normal CA-signed case is valid for one day from now; -CAcreateserial writes
                // the serial file openssl needs.
                openssl({"x509", "-req", "-in", request, "-CA", m_caFile, "-CAkey", caKey, "-CAcreateserial", "-days",
                         "1", "-extfile", ext, "-out", cert});
            }
        } else {
            // Self-signed without a CA, so m_caFile stays empty in this branch.
            openssl(QStringList{"req", "-x509"} + ec
                    + QStringList{"-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                                  "-keyout", key, "-out", cert});
        }
        args << QStringLiteral("--tls-cert") << cert << QStringLiteral("--tls-key") << key;
        m_certificate = cert;
    }
    // Implicit TLS always asks for tap port 465, which concurrent tests' peers may contend for; a
    // plain tap asks for port 0 so the system picks a free one.
    if (o.implicitTls)
        args << QStringLiteral("--implicit-tls") << QStringLiteral("--tap-port") << QStringLiteral("465");
    else if (o.tap)
        args << QStringLiteral("--tap-port") << QStringLiteral("0");
    // stdout stays readable because the peer reports its port there; stderr goes to peer.err in
    // the folder.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(m_dir.file(QStringLiteral("peer.err")));
    m_process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process.waitForStarted(10000))
        throw std::runtime_error("SMTP peer did not start");
    // Polls every 200 ms for the first line, giving up after 300 s or as soon as the process stops
    // running.
    QElapsedTimer t;
    t.start();
    // A peer on port 465 may first wait for another test's peer to let the port go.
    while (!m_process.canReadLine() && t.elapsed() < 300000 && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(200);
    // A missing or non-numeric first line gives 0 from toInt, which the check below turns into an
    // exception.
    m_port = m_process.readLine().trimmed().toInt();
    if (m_port <= 0)
        throw std::runtime_error("SMTP peer gave no port");
}

// Checks the stored mails while the peer still runs, then stops it; a peer made with bytesOnly
// skips the reading entirely.
SmtpPeer::~SmtpPeer()
{
    // Every mail of every test is read by two readers: none may hold a fault.
    const QStringList files = m_bytesOnly ? QStringList() : messageFiles();
    if (!files.isEmpty()) {
        try {
            const auto readings = readAll();
            // Readings and files are paired by index, and the loop stops at the shorter of the two
            // lists.
            for (qsizetype i = 0; i < readings.size() && i < files.size(); ++i) {
                // Whether the mail arrived with SMTPUTF8 decides which python defects are
                // tolerated in MailFaults.
                const QStringList faults = MailFaults(readings.at(i), cameWithSmtpUtf8(files.at(i)));
                if (!faults.isEmpty())
                    ADD_FAILURE() << "the mail " << files.at(i).toStdString() << " reads with faults:\n"
                                  << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                  << raw(int(i)).left(4000).toStdString();
            }
        } catch (const std::exception& e) {
            // Reader errors are caught and reported as a failure, so no exception leaves the
            // destructor.
            ADD_FAILURE() << e.what();
        }
    }
    // Asks the peer to end, and kills it only if it is still running after 5 s.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void SmtpPeer::release(int n)
{
    // Sends n as one decimal line on the peer's standard input; throws if it is not written within
    // 30 s.
    m_process.write(QByteArray::number(n) + '\n');
    if (!m_process.waitForBytesWritten(30000))
        throw std::runtime_error("the SMTP peer took no line on its input");
}

// Rereads events.jsonl on every call, so results reflect what the peer has logged so far; a
// missing file gives an empty list.
QList<QJsonObject> SmtpPeer::events() const
{
    QList<QJsonObject> out;
    QFile f(m_dir.file(QStringLiteral("events.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Blank lines are skipped; a line that is not a JSON object gives an empty object rather than
    // an error.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

int SmtpPeer::count(const QString& ev) const
{
    int n = 0;
    // Counts events whose "ev" field equals ev exactly; an event without that field matches only
    // an empty ev.
    for (const QJsonObject& e : events())
        if (e.value(QStringLiteral("ev")).toString() == ev)
            ++n;
    return n;
}

bool SmtpPeer::cameWithSmtpUtf8(const QString& file) const
{
    // The peer records bare file names, so the full path is cut down before comparing.
    const QString name = QFileInfo(file).fileName();
    // The first "data" event for this file decides; with no such event the answer is false.
    for (const QJsonObject& e : events())
        if (e.value(QStringLiteral("ev")).toString() == QLatin1String("data") && e.value(QStringLiteral("file")).toString() == name)
            return e.value(QStringLiteral("mail_options")).toArray().contains(QStringLiteral("SMTPUTF8"));
    return false;
}

QList<std::pair<MailReading, MailReading>> SmtpPeer::readAll() const
{
    const QStringList files = messageFiles();
    // Builds flags parallel to the file list, one per mail, in the same order.
    QList<bool> utf8;
    for (const QString& f : files)
        utf8.append(cameWithSmtpUtf8(f));
    return ReadWithBothReaders(files, utf8);
}

namespace {

// Runs one reader script over all files in one process and returns the JSON array it prints.
QJsonArray RunReader(const QString& program, const QString& script, const QStringList& files, const QList<bool>& utf8)
{
    QStringList args{script};
    for (qsizetype i = 0; i < files.size(); ++i) {
        // The --utf8 flag goes just before the file it applies to, e.g. files a, b with flags
        // false, true give "script a --utf8 b".
        if (utf8.value(i))
            args << QStringLiteral("--utf8");
        args << files.at(i);
    }
    QProcess p;
    p.start(program, args);
    // Timeout after 120 s, a crash or a nonzero exit all throw with the reader's stderr.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 could not read the mails: %2")
                                     .arg(script, QString::fromUtf8(p.readAllStandardError()))
                                     .toStdString());
    // Output that is not a JSON array yields an empty array, which the caller's size check then
    // rejects.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

MailReading Reading(const QJsonObject& o)
{
    MailReading r;
    r.reader = o.value(QStringLiteral("reader")).toString();
    r.file = o.value(QStringLiteral("file")).toString();
    for (const QJsonValue& d : o.value(QStringLiteral("defects")).toArray())
        r.defects << d.toString();
    const QJsonValue subject = o.value(QStringLiteral("subject"));
    // A missing or non-string subject becomes a null QString, which compares equal to an empty
    // one.
    r.subject = subject.isString() ? subject.toString() : QString();
    // Each address is a two-element [name, address] array; a shorter array gives empty strings for
    // the missing entries.
    auto boxes = [&o](const char* key) {
        QList<std::pair<QString, QString>> out;
        for (const QJsonValue& b : o.value(QLatin1String(key)).toArray())
            out.append({b.toArray().at(0).toString(), b.toArray().at(1).toString()});
        return out;
    };
    r.from = boxes("from");
    r.to = boxes("to");
    r.replyTo = boxes("reply_to");
    // Non-string part fields, such as a JSON null filename, become null QStrings.
    auto text = [](const QJsonValue& v) { return v.isString() ? v.toString() : QString(); };
    for (const QJsonValue& pv : o.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject po = pv.toObject();
        r.parts.append({text(po.value(QStringLiteral("type"))), text(po.value(QStringLiteral("filename"))),
                        text(po.value(QStringLiteral("name"))), text(po.value(QStringLiteral("cid")))});
    }
    return r;
}

// Renders addresses in order for comparison, e.g. ("Ann", "a") and ("", "b") give "[Ann] <a>, []
// <b>".
QString Boxes(const QList<std::pair<QString, QString>>& boxes)
{
    QStringList out;
    for (const auto& [name, address] : boxes)
        out << QStringLiteral("[%1] <%2>").arg(name, address);
    return out.join(QStringLiteral(", "));
}

} // namespace

QList<std::pair<MailReading, MailReading>> ReadWithBothReaders(const QStringList& files, const QList<bool>& utf8)
{
    // The reader scripts are expected beside the peer script.
    const QString folder = QFileInfo(QStringLiteral(QLY_SMTP_PEER)).absolutePath();
    const QJsonArray python = RunReader(QStringLiteral("/usr/bin/python3"), folder + QStringLiteral("/read_mail.py"), files, utf8);
    const QJsonArray perl = RunReader(QStringLiteral("/usr/bin/perl"), folder + QStringLiteral("/read_mail.pl"), files, utf8);
    // Each reader must report exactly one entry per file, which keeps index i pointing at the same
    // mail in all three lists.
    if (python.size() != files.size() || perl.size() != files.size())
        throw std::runtime_error("a mail reader left out mails");
    QList<std::pair<MailReading, MailReading>> out;
    // The first of each pair is the python reading and the second the perl reading; MailFaults
    // relies on this order.
    for (qsizetype i = 0; i < files.size(); ++i)
        out.append({Reading(python.at(i).toObject()), Reading(perl.at(i).toObject())});
    return out;
}

QStringList MailFaults(const std::pair<MailReading, MailReading>& readings, bool utf8)
{
    QStringList faults;
    // Every defect of either reader is a fault, except python's NonASCIILocalPartDefect on a
    // header when the mail came with SMTPUTF8, where non-ASCII local parts are allowed.
    for (const MailReading* r : {&readings.first, &readings.second})
        for (const QString& d : r->defects)
            if (!(utf8 && r->reader == QLatin1String("python") && d.endsWith(QLatin1String(": NonASCIILocalPartDefect"))))
                faults << r->reader + QStringLiteral(": ") + d;
    const MailReading& p = readings.first;
    const MailReading& q = readings.second;
    auto differ = [&faults](const char* what, const QString& a, const QString& b) {
        if (a != b)
            faults << QStringLiteral("%1 reads as \"%2\" to python, \"%3\" to perl").arg(QLatin1String(what), a, b);
    };
    differ("Subject", p.subject, q.subject);
    differ("From", Boxes(p.from), Boxes(q.from));
    differ("To", Boxes(p.to), Boxes(q.to));
    differ("Reply-To", Boxes(p.replyTo), Boxes(q.replyTo));
    // Parts are compared position by position only when both readers found the same number;
    // otherwise a single count fault is reported.
    if (p.parts.size() != q.parts.size()) {
        faults << QStringLiteral("python reads %1 parts, perl %2").arg(p.parts.size()).arg(q.parts.size());
    } else {
        for (qsizetype i = 0; i < p.parts.size(); ++i) {
            differ("a part's type", p.parts[i].type, q.parts[i].type);
            differ("a file name", p.parts[i].fileName, q.parts[i].fileName);
            differ("a part's name", p.parts[i].name, q.parts[i].name);
            differ("a Content-ID", p.parts[i].contentId, q.parts[i].contentId);
        }
    }
    return faults;
}

// Collects msg-1.eml, msg-2.eml and so on, stopping at the first missing number, so a gap hides
// every later file.
QStringList SmtpPeer::messageFiles() const
{
    QStringList out;
    for (int i = 1;; ++i) {
        const QString name = m_dir.file(QStringLiteral("msg-%1.eml").arg(i));
        if (!QFile::exists(name))
            break;
        out.append(name);
    }
    return out;
}

QByteArray SmtpPeer::raw(int i) const
{
    // An index outside the list gives an empty name, the open fails, and the result is an empty
    // array.
    QFile f(messageFiles().value(i));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> SmtpPeer::tapped() const
{
    QList<QByteArray> out;
    // Same numbering as messageFiles: tap-1.bin upward, ending at the first file that cannot be
    // opened.
    for (int i = 1;; ++i) {
        QFile f(m_dir.file(QStringLiteral("tap-%1.bin").arg(i)));
        if (!f.open(QIODevice::ReadOnly))
            break;
        out.append(f.readAll());
    }
    return out;
}

// Records whether the variable was set as well as its value, so an unset variable is unset again
// rather than left set to empty.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_wasSet)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

// Returns a loopback port that was free a moment ago and has nothing listening after close, though
// another process may take it later.
int ClosedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

// ---- parsing ---------------------------------------------------------------------------------

namespace {
QString MimeType(GMimeObject* o)
{
    // GMime hands back a newly allocated string, which is freed once copied.
    char* s = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(o));
    const QString out = QString::fromUtf8(s);
    g_free(s);
    return out;
}

// Callback for g_mime_message_foreach; containers are skipped, so only leaf parts are recorded.
void CollectParts(GMimeObject* parent, GMimeObject* part, gpointer data)
{
    auto* mail = static_cast<ParsedMail*>(data);
    if (!GMIME_IS_PART(part))
        return;
    ParsedPart p;
    p.contentType = MimeType(part);
    // parent is null when called directly on a single top-level part, leaving parentType empty.
    p.parentType = parent ? MimeType(parent) : QString();
    GMimePart* mp = GMIME_PART(part);
    if (const char* fn = g_mime_part_get_filename(mp))
        p.fileName = QString::fromUtf8(fn);
    if (const char* id = g_mime_object_get_content_id(part))
        p.contentId = QString::fromUtf8(id);
    p.transferEncoding = QString::fromUtf8(g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(mp)));
    // data holds the content after transfer decoding, written into a memory stream and copied out
    // before the stream is released.
    if (GMimeDataWrapper* w = g_mime_part_get_content(mp)) {
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(w, out);
        GByteArray* b = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        p.data = QByteArray(reinterpret_cast<const char*>(b->data), qsizetype(b->len));
        g_object_unref(out);
    }
    // Text parts also get their text converted to UTF-8 by GMime, kept separate from the decoded
    // bytes in data.
    if (GMIME_IS_TEXT_PART(part)) {
        char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        p.text = QString::fromUtf8(t);
        g_free(t);
    }
    mail->parts.append(p);
}
}

ParsedMail ParseMail(const QByteArray& raw)
{
    // g_mime_init runs once per process, on the first call, through the static initializer.
    static const bool init = [] { g_mime_init(); return true; }();
    (void)init;
    ParsedMail mail;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    // Input that does not parse as a message returns an empty ParsedMail.
    if (!msg)
        return mail;
    if (const char* s = g_mime_message_get_subject(msg))
        mail.subject = QString::fromUtf8(s);
    char* to = internet_address_list_to_string(g_mime_message_get_addresses(msg, GMIME_ADDRESS_TYPE_TO), nullptr, FALSE);
    mail.to = QString::fromUtf8(to);
    g_free(to);
    char* from = internet_address_list_to_string(g_mime_message_get_from(msg), nullptr, FALSE);
    mail.from = QString::fromUtf8(from);
    g_free(from);
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(msg));
    // headerNames keeps every header in order, lowercased and with duplicates; headers keeps only
    // the first occurrence's trimmed raw value.
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
        const QString name = QString::fromUtf8(g_mime_header_get_name(h)).toLower();
        mail.headerNames.append(name);
        if (!mail.headers.contains(name))
            mail.headers.insert(name, QString::fromUtf8(g_mime_header_get_raw_value(h)).trimmed());
    }
    if (GMimeObject* top = g_mime_message_get_mime_part(msg))
        mail.topType = MimeType(top);
    g_mime_message_foreach(msg, &CollectParts, &mail);
    // When foreach recorded nothing and the top part is a leaf, that part is collected directly
    // with no parent.
    if (mail.parts.isEmpty() && GMIME_IS_PART(g_mime_message_get_mime_part(msg)))
        CollectParts(nullptr, g_mime_message_get_mime_part(msg), &mail);
    g_object_unref(msg);
    return mail;
}

// ---- recipient list --------------------------------------------------------------------------

namespace {
class SqliteCursor : public IRecipientCursor {
public:
    explicit SqliteCursor(db::Connection& c) : m_conn(c) {}
    // Loads a snapshot on the first call and advances one row on each later call; past the end the
    // record stays cleared, which marks the end of the list.
    void NextRecipient(TAssociativeArray& record) override
    {
        record.Clear();
        if (!m_open) {
            // Only rows with Status 0 are taken, in _ID order; later SetStatus calls do not change
            // this snapshot.
            m_rows = m_conn.Select(QStringLiteral("SELECT * FROM \"RL1\" WHERE Status = 0 ORDER BY \"_ID\""), {}, &m_names);
            m_open = true;
        } else {
            ++m_pos;
        }
        if (m_pos >= m_rows.size())
            return;
        const QVariantList& row = m_rows.at(m_pos);
        // SQL NULL values become null QStrings in the record.
        for (int i = 0; i < m_names.size(); ++i)
            record.SetValue(m_names.at(i), row.at(i).isNull() ? QString() : row.at(i).toString());
    }
    void SetStatus(int id, int status) override
    {
        m_conn.Execute(QStringLiteral("UPDATE \"RL1\" SET Status = ? WHERE \"_ID\" = ?"), {status, id});
    }
    // Counts against the live table, so it already reflects any SetStatus updates.
    int RowsToSent() override
    {
        return m_conn.Scalar(QStringLiteral("SELECT COUNT(\"_ID\") FROM \"RL1\" WHERE Status = 0")).toInt();
    }

private:
    db::Connection& m_conn;
    bool m_open = false;
    QList<QVariantList> m_rows;
    QStringList m_names;
    int m_pos = 0;
};
}

ListDb::ListDb(const QStringList& extraColumns) : m_extra(extraColumns)
{
    m_conn.Open(m_dir.file(QStringLiteral("qly.db")), db::OpenMode::CreateIfMissing);
    // Fixed columns come first and extra columns are added as TEXT in the order given; new rows
    // get Status 0 by default.
    QString sql = QStringLiteral("CREATE TABLE \"RL1\" (\"_ID\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "\"Status\" SMALLINT DEFAULT 0, \"Email\" TEXT, \"Last Name\" TEXT, \"First Name\" TEXT");
    for (const QString& c : extraColumns)
        sql += QStringLiteral(", ") + db::QuoteName(c) + QStringLiteral(" TEXT");
    m_conn.Execute(sql + QLatin1Char(')'));
}

// Values fill Email, Last Name, First Name and then the extras in order; missing ones become NULL
// and surplus ones are ignored.
qint64 ListDb::Add(const QStringList& values, int status)
{
    QStringList cols{QStringLiteral("Status"), QStringLiteral("Email"), QStringLiteral("Last Name"),
                     QStringLiteral("First Name")};
    cols += m_extra;
    QVariantList params{status};
    // cols holds Status as well, hence the minus one; e.g. one extra column and values {"x"} give
    // params status, "x", NULL, NULL, NULL.
    for (int i = 0; i < cols.size() - 1; ++i)
        params.append(i < values.size() ? QVariant(values.at(i)) : QVariant());
    QStringList quoted, marks;
    for (const QString& c : cols) {
        quoted.append(db::QuoteName(c));
        marks.append(QStringLiteral("?"));
    }
    m_conn.Execute(QStringLiteral("INSERT INTO \"RL1\" (%1) VALUES (%2)").arg(quoted.join(','), marks.join(',')), params);
    // Returns the new row's _ID for use with Status.
    return m_conn.LastInsertId();
}

int ListDb::Status(qint64 id)
{
    return m_conn.Scalar(QStringLiteral("SELECT Status FROM \"RL1\" WHERE \"_ID\" = ?"), {id}).toInt();
}

QList<int> ListDb::Statuses()
{
    QList<int> out;
    // Statuses come back in _ID order, which is insertion order.
    for (const QVariantList& row : m_conn.Select(QStringLiteral("SELECT Status FROM \"RL1\" ORDER BY \"_ID\"")))
        out.append(row.at(0).toInt());
    return out;
}

std::unique_ptr<IRecipientCursor> ListDb::Cursor()
{
    return std::make_unique<SqliteCursor>(m_conn);
}

QJsonObject PythonReadMail(const QString& file)
{
    QProcess python;
    // The inline script decodes the file as UTF-8 under the SMTPUTF8 policy, lists message defects
    // and each header's defects prefixed with the header's name, and turns a missing Subject into
    // the string "None".
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import email, email.policy, json, sys
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_string(raw.decode('utf-8'), policy=email.policy.SMTPUTF8)
defects = [type(d).__name__ for d in m.defects]
for name, value in m.items():
    defects += [name + ': ' + type(d).__name__ for d in getattr(value, 'defects', ())]
to = [[a.display_name, a.addr_spec] for a in m['To'].addresses] if m['To'] is not None else []
print(json.dumps({'subject': str(m['Subject']), 'to': to, 'defects': defects}))
)"), file});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        throw std::runtime_error("python3 could not read the mail: " + python.readAllStandardError().toStdString());
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// ---- job rig ---------------------------------------------------------------------------------

JobRig::JobRig(ListDb& list)
{
    // Fixed sender settings with one thread, returned by copy on each SenderSettings call, so a
    // test may change them before starting the job.
    sender.From = QStringLiteral("info@absender.de");
    sender.Name = QStringLiteral("Absender");
    sender.Threads = 1;
    // The job keeps pointers to log and progress, so the rig must outlive it.
    job = std::make_unique<TMailingJob>(&log, &progress);
    // The raw pointer is kept before ownership moves to the job, so tests can drive the fake
    // timer.
    auto t = std::make_unique<FakeTimer>();
    timer = t.get();
    job->SetScheduleTimer(std::move(t));
    job->Content = &content;
    job->SenderSettings = [this] { return sender; };
    // Every open gets a fresh cursor, so each run takes a new snapshot of Status 0 rows.
    job->OpenRecipients = [&list] { return list.Cursor(); };
    job->ShowMessage = [this](const QString& m) { messages.append(m); };
    // Each question is recorded, and whatever answer holds at that moment is returned.
    job->AskQuestion = [this](const QString& q, TQuestionButtons) {
        questions.append(q);
        return answer;
    };
    job->OnRunningChanged = [this](bool r) { runningChanges.append(r); };
}

// The condition is checked before any waiting, so one that is already true returns at once.
bool JobRig::WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        // Each round handles pending events for up to 20 ms and then sleeps 2 ms; timeoutMs is
        // checked before each round.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void JobRig::RunToEnd(int timeoutMs)
{
    // Starts the job as a click would, then waits until it is no longer running; a timeout records
    // a failure but does not stop the test.
    job->ButtonSendMailClick();
    EXPECT_TRUE(WaitFor([this] { return !job->Running(); }, timeoutMs)) << "job did not close";
}

QString StripTime(const QString& line)
{
    // Removes only a leading HH:MM:SS, e.g. "08:15:00 Sent" becomes " Sent" with its space kept.
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d"));
    QString s = line;
    return s.remove(time);
}

QStringList JobRig::Lines() const
{
    QStringList out;
    for (const QString& l : log.Lines())
        out.append(StripTime(l));
    return out;
}

int JobRig::LineIndex(const QString& text) const
{
    // Needs an exact match against a line with its time removed; returns -1 when no line matches.
    return int(Lines().indexOf(text));
}

} // namespace mailtest

// The texts of the report mail and the MX look-up (against a DNS server on 127.0.0.1).
#include "excreport/SivrelDns.h"
#include "excreport/SivrelMailText.h"
#include "excreport/SivrelTypes.h"
#include "TestUtil.h"
#include <QTemporaryDir>
#include <QFile>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace excreport;

// SplitAddresses, UrlEncode and MailtoUrl are checked against fixed expected strings.
TEST(SivrelMailText, AddressesAndUrl)
{
    // Both ';' and ',' split addresses. An empty item between two separators is kept (second
    // case), while surrounding blanks and the empty item after a trailing separator are dropped,
    // and an all-blank text gives no items at all.
    struct {
        const char* text;
        QStringList items;
    } cases[] = {{"a@x.org; b@y.org", {"a@x.org", "b@y.org"}},
                 {"a@x.org,,b@y.org", {"a@x.org", "", "b@y.org"}},
                 {" a@x.org ;", {"a@x.org"}},
                 {"   ", {}},
                 {"a@x.org", {"a@x.org"}}};
    for (const auto& c : cases)
        EXPECT_EQ(SplitAddresses(QString::fromUtf8(c.text)), c.items) << c.text;

    // Spaces and '&' are percent-encoded, so neither can end the mailto query value early.
    EXPECT_EQ(UrlEncode(QStringLiteral("Fehler & mehr")), QStringLiteral("Fehler%20%26%20mehr"));
    // Non-ASCII letters pass unchanged, while '.' and '_' are escaped and '-' is not.
    EXPECT_EQ(UrlEncode(QStringLiteral("Grüße.-_")), QStringLiteral("Grüße%2E-%5F"));
    // The encoded body shows "B", then three CR LF pairs, then the report text "R" with its own CR
    // LF also encoded; the subject's space becomes %20.
    EXPECT_EQ(MailtoUrl(QStringLiteral("a@x.org"), QStringLiteral("S 1"), QStringLiteral("B"), QStringLiteral("R\r\n")),
              QStringLiteral("mailto:a@x.org?Subject=S%201&Body=B%0D%0A%0D%0A%0D%0AR%0D%0A"));
}

TEST(SivrelMailText, Base64AndHeaders)
{
    // An empty input gives an empty result, not a lone line end.
    EXPECT_EQ(EncodeBase64({}), QByteArray());
    // Every output line, even a short final one, ends in CR LF.
    EXPECT_EQ(EncodeBase64("Man"), QByteArray("TWFu\r\n"));
    // 130 bytes are 43 full groups of three plus one byte, so 44 groups and 176 characters,
    // wrapped as 80 + 80 + 16. Splitting at '\n' then yields four pieces, the last one empty after
    // the final CR LF.
    const QByteArray encoded = EncodeBase64(QByteArray(130, 'x'));
    const QList<QByteArray> lines = encoded.split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].size(), 81);  // 80 characters and the CR
    EXPECT_EQ(lines[1].size(), 81);
    // The round trip after removing the line ends shows that wrapping added nothing but CR LF.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(encoded).replace("\r\n", "")), QByteArray(130, 'x'));

    // CR and LF are removed, so a value cannot begin a new header line or SMTP command; every
    // other character stays.
    EXPECT_EQ(HeaderSafe(QStringLiteral("a@x.org>\r\nRCPT TO:<b@y.org")), QStringLiteral("a@x.org>RCPT TO:<b@y.org"));
    // Plain ASCII is written unchanged.
    EXPECT_EQ(EncodeHeaderText(QStringLiteral("Error report")), QByteArray("Error report"));
    // Text with non-ASCII letters becomes one RFC 2047 encoded word in UTF-8 with base64 ("B").
    EXPECT_EQ(EncodeHeaderText(QStringLiteral("Fehlerbericht für")), QByteArray("=?UTF-8?B?RmVobGVyYmVyaWNodCBmw7xy?="));
    // The type is chosen by extension regardless of case; an unknown extension falls back to
    // application/octet-stream.
    EXPECT_EQ(AttachmentType(QStringLiteral("/tmp/x/Screenshot.PNG")), QByteArray("image/png"));
    EXPECT_EQ(AttachmentType(QStringLiteral("/tmp/x/quillory.slf")), QByteArray("application/octet-stream"));
}

TEST(SivrelMailText, MessageLayout)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("Screenshot.png"));
    const QString log = dir.filePath(QStringLiteral("quillory.slf"));
    // Both files get known contents, so their base64 bodies in the expected text below are fixed.
    for (const QString& path : {png, log}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(path == png ? QByteArray("PNGDATA") : QByteArray("log"));
    }
    TSivrelMailParts parts;
    parts.From = QStringLiteral("report@example.invalid");
    parts.To = QStringLiteral("dev@example.org");
    parts.Subject = QStringLiteral("Error");
    parts.Body = QStringLiteral("Body\n.\nEnd");
    // A missing file and a blank path are listed too; the expected tail has only two attachment
    // parts, so both are skipped without an error.
    parts.Attachments = {png, log, dir.filePath(QStringLiteral("missing.txt")), QStringLiteral(" ")};
    parts.MessageId = QStringLiteral("1234@quillory.invalid");
    // The boundary is expected to be this fixed value, so the whole tail can be compared byte for
    // byte.
    const QByteArray b = "=_xcjvnxkbhvfkxzhfdbvzldjhfv";
    // The body's LF endings become CR LF, and its lone "." line is not doubled here, since dot
    // doubling belongs to SmtpDataText. Each attachment part starts after a blank line and names
    // its file twice: as the type's name parameter and as the disposition's filename.
    const QByteArray expectedTail =
        "Content-Type: multipart/mixed; boundary=\"" + b + "\";\r\n"
        "MIME-Version: 1.0\r\n"
        "Message-ID: <1234@quillory.invalid>\r\n"
        "\r\n"
        "This is a multi-part message in MIME format\r\n"
        "\r\n"
        "--" + b + "\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "Body\r\n.\r\nEnd\r\n"
        "\r\n--" + b + "\r\n"
        "Content-Type: image/png;\r\n"
        "        name=\"Screenshot.png\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment;\r\n"
        "        filename=\"Screenshot.png\"\r\n"
        "\r\n"
        "UE5HREFUQQ==\r\n"
        "\r\n--" + b + "\r\n"
        "Content-Type: application/octet-stream;\r\n"
        "        name=\"quillory.slf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment;\r\n"
        "        filename=\"quillory.slf\"\r\n"
        "\r\n"
        "bG9n\r\n"
        "--" + b + "--\r\n";
    const QByteArray m = BuildSmtpMessage(parts);
    // The Date header depends on the clock, so only its start is checked and the rest is matched
    // with contains and endsWith.
    EXPECT_TRUE(m.startsWith("Date: ")) << m.left(40).constData();
    // From, Subject and To follow the Date in this order, with the addresses in angle brackets.
    EXPECT_TRUE(m.contains("\r\nFrom: <report@example.invalid>\r\nSubject: Error\r\nTo: <dev@example.org>\r\n"));
    EXPECT_TRUE(m.endsWith(expectedTail)) << m.constData();

    // Without attachments the text part is followed by the closing boundary.
    parts.Attachments.clear();
    // A CR LF goes right before the closing boundary even when no attachment follows.
    EXPECT_TRUE(BuildSmtpMessage(parts).endsWith("End\r\n--" + b + "--\r\n"));
    // The DATA text doubles a leading "." and ends with the line ".".
    EXPECT_EQ(SmtpDataText("a\r\n.\r\n..b\r\nc"), QByteArray("a\r\n..\r\n...b\r\nc\r\n.\r\n"));
}

namespace {

// A reply with the given header identifier and flags, the question for example.com and the
// given answers (each an MX record whose exchange may use a compression pointer).
QByteArray Reply(uint16_t id, uint16_t flags, const QList<QByteArray>& answers)
{
    // The DNS header is written field by field, most significant byte first, as DNS requires.
    QByteArray r;
    r += char(id >> 8);
    r += char(id);
    r += char(flags >> 8);
    r += char(flags);
    // One question.
    r += QByteArray::fromHex("0001");
    // The answer count's high byte is always zero, so at most 255 answers fit.
    r += char(0);
    r += char(answers.size());
    // No authority or additional records.
    r += QByteArray::fromHex("00000000");
    r += QByteArray::fromHex("076578616d706c6503636f6d00" "000f0001");  // example.com at offset 12
    for (const QByteArray& rdata : answers) {
        // Each answer's owner name is a compression pointer to offset 12 (the question name),
        // followed by type MX, class IN and a TTL.
        r += QByteArray::fromHex("c00c" "000f" "0001" "00000e10");
        // RDLENGTH in two bytes, big-endian.
        r += char(rdata.size() >> 8);
        r += char(rdata.size());
        r += rdata;
    }
    return r;
}

QByteArray Mx(uint16_t preference, const QByteArray& name)
{
    // MX RDATA is the 16-bit preference, big-endian, followed by the already encoded exchange
    // name.
    QByteArray d;
    d += char(preference >> 8);
    d += char(preference);
    return d + name;
}

} // namespace

TEST(SivrelDns, QueryAndReplies)
{
    // The domain is the text after '@'; a text without '@' is taken as the domain itself.
    EXPECT_EQ(MxDomain(QStringLiteral("dev@example.com")), QStringLiteral("example.com"));
    EXPECT_EQ(MxDomain(QStringLiteral("example.com")), QStringLiteral("example.com"));
    // The query starts with the given identifier and flags 0x0100 (recursion desired), asks one
    // question, and has type MX and class IN.
    EXPECT_EQ(BuildMxQuery(QStringLiteral("example.com"), 0x4142).toHex(),
              QByteArray("414201000001000000000000076578616d706c6503636f6d00000f0001"));

    // Each exchange name is one label followed by a pointer to the question name, so parsing must
    // follow the pointer to build the full host.
    const QByteArray mail1 = QByteArray::fromHex("056d61696c31c00c");      // mail1 + pointer to example.com
    const QByteArray mail2 = QByteArray::fromHex("056d61696c32c00c");
    // The lowest preference wins (5 over 20). A reply without answers yields the domain itself. A
    // wrong identifier, a reply without the response bit, an error code in the flags, or data cut
    // off inside a record all fail.
    struct {
        const char* name;
        QByteArray reply;
        bool ok;
        const char* host;
    } cases[] = {
        {"pointer", Reply(7, 0x8180, {Mx(10, mail1)}), true, "mail1.example.com"},
        {"lowest preference", Reply(7, 0x8180, {Mx(20, mail1), Mx(5, mail2)}), true, "mail2.example.com"},
        {"no MX: the domain", Reply(7, 0x8180, {}), true, "example.com"},
        {"other identifier", Reply(8, 0x8180, {Mx(10, mail1)}), false, ""},
        {"not a response", Reply(7, 0x0100, {Mx(10, mail1)}), false, ""},
        {"name error", Reply(7, 0x8183, {}), false, ""},
        {"cut short", Reply(7, 0x8180, {Mx(10, mail1)}).left(40), false, ""},
    };
    // The host is compared only for replies that parse; for the others just the false result is
    // checked.
    for (const auto& c : cases) {
        QString host;
        EXPECT_EQ(ParseMxReply(c.reply, 7, QStringLiteral("example.com"), &host), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(host.toStdString(), c.host) << c.name;
        }
    }
}

namespace {

// A DNS server on 127.0.0.1 answering each query with an MX record, or never.
class FakeDns {
public:
    // Port 0 lets the kernel pick a free loopback port, read back with getsockname. The thread is
    // started last, so m_fd and m_port are set before Serve runs.
    explicit FakeDns(bool answer) : m_answer(answer)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Serve sees m_stop within one 20 ms poll timeout. The socket is closed only after join, so
    // the thread never uses a closed descriptor.
    ~FakeDns()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    // Counts every datagram of at least 12 bytes, also when the server does not answer.
    int Queries() const { return m_queries; }

private:
    void Serve()
    {
        while (!m_stop) {
            // The 20 ms timeout makes the loop recheck m_stop instead of blocking in recvfrom
            // forever.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            char buffer[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Fewer than 12 bytes cannot hold a DNS header; such datagrams are neither counted nor
            // answered.
            if (n < 12)
                continue;
            ++m_queries;
            if (!m_answer)
                continue;
            // The reply reuses the query's identifier (its first two bytes, big-endian), so the
            // resolver's identifier check accepts it.
            const uint16_t id = uint16_t((uint8_t(buffer[0]) << 8) | uint8_t(buffer[1]));
            // The exchange name ends in a pointer to the question name at offset 12.
            const QByteArray reply = Reply(id, 0x8180, {Mx(10, QByteArray::fromHex("026d78c00c"))});
            ::sendto(m_fd, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    bool m_answer;
    int m_fd = -1;
    uint16_t m_port = 0;
    // Both counters are atomic because the test thread reads them while Serve writes them.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

} // namespace

TEST(SivrelDns, LookUpThroughALocalServer)
{
    {
        FakeDns dns(true);
        // The resolver is pointed at the fake server's loopback port.
        SivrelSetDnsServers({QStringLiteral("127.0.0.1")}, dns.Port());
        EXPECT_EQ(ResolveMXHost(QStringLiteral("dev@example.com"), 30), QStringLiteral("mx.example.com"));
    }
    // A server that receives queries but never replies.
    FakeDns silent(false);
    SivrelSetDnsServers({QStringLiteral("127.0.0.1")}, silent.Port());
    try {
        qlytest::HangGuard guard("the look-up waited for a server that never answers");
        ResolveMXHost(QStringLiteral("dev@example.com"), 30);
        // Reached only if the look-up returned instead of throwing.
        ADD_FAILURE() << "no error";
    } catch (const ESivrelError& e) {
        EXPECT_EQ(e.Message().toStdString(), "Cannot resolve the \"example.com\" MX record.");
    }
    // Each of the five tries waited for its answer and gave up (a try that did not wait would
    // leave the silent server fewer queries than tries, a look-up without a bound never returns).
    EXPECT_EQ(silent.Queries(), 5);
    // Restores port 53 with no servers, so later look-ups are not sent to the port of a server
    // that is gone.
    SivrelSetDnsServers({}, 53);
}

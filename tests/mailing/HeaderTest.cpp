// The header fields and parameters that carry the user's texts: hostile texts in each of them,
// sent through the SMTP peer with and without SMTPUTF8, and read back by python's email package
// and Perl's Email::MIME (the peer reads every mail with both and fails on any defect).
#include "MailTestUtil.h"
#include "mailing/MailHeaders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace mailtest;

namespace {

struct Hostile {
    const char* name;
    QString text;
};

// Texts a list, a subject or a file name may hold that a careless writer turns into something
// else: encoded-word look-alikes, umlauts, line breaks, quotes and specials, long ones.
QList<Hostile> HostileTexts()
{
    return {
        {"encoded word", QStringLiteral("=?utf-8?q?Rechnung=2Epdf?=")},
        {"encoded word inside", QStringLiteral("=?utf-8?q?fake=2Eexe?=.txt")},
        {"encoded word with umlauts", QString::fromUtf8("Preise =?us-ascii?Q?f=FCr?= Sie, Grüße")},
        {"umlauts", QString::fromUtf8("Grüße aus Köln – 20 € für Straße")},
        {"four-byte characters", QString::fromUtf8("Rechnung 📎 März 𝄞")},
        {"line breaks", QStringLiteral("Zeile eins\r\nBcc: evil@x.de\nzwei")},
        {"quotes and specials", QStringLiteral("Er sagte \"Hallo\" \\ <a@b.de>, (gut); [x]: ok")},
        {"blanks", QStringLiteral("  zwei  Blanks  innen  ")},
        {"200 characters with blanks", QStringLiteral("Sehr langer Name ").repeated(12).left(200)},
        {"200 characters without blanks", QStringLiteral("x").repeated(199) + QStringLiteral("y")},
        {"200 umlauts", QString::fromUtf8("ä").repeated(100) + QString::fromUtf8("ö ").repeated(50)},
        // a word longer than a header line may be
        {"1000 characters in one word", QStringLiteral("V").repeated(1000)},
        {"1000 characters with a long word", QStringLiteral("Sehr ") + QStringLiteral("L").repeated(990) + " Name"},
    };
}

// The name a file system takes for the text: no "/", at most 255 bytes.
QString FileNameFor(const QString& text)
{
    QString name = text;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    while (name.toUtf8().size() > 250)
        name.chop(1);
    return name;
}

} // namespace

// Every line the writer makes is at most 76 characters when it holds an encoded word, and the
// texts it writes as encoded words come back whole.
TEST(MailHeaders, LinesStayShortAndTextsComeBackWhole)
{
    using namespace mailheaders;
    for (const Hostile& h : HostileTexts()) {
        SCOPED_TRACE(h.name);
        THeaderValue disposition;
        disposition.kind = THeaderValue::Parameters;
        disposition.token = "attachment";
        disposition.params = {{"filename", h.text}};
        const QList<QByteArray> fields{
            EncodeHeader("Subject", TextValue(h.text)),
            EncodeHeader("To", MailboxValue({{QStringLiteral("a@x.de"), h.text}, {QStringLiteral("b@x.de"), h.text}})),
            EncodeHeader("Reply-To", MailboxValue({{QString::fromUtf8("rück@köln.de"), QString()}})),
            EncodeHeader("Content-Disposition", disposition),
        };
        for (const QByteArray& field : fields) {
            EXPECT_FALSE(field.contains('\r'));
            for (const QByteArray& line : field.split('\n')) {
                if (line.contains("=?")) {
                    EXPECT_LE(line.size(), 76) << field.toStdString();
                }
                EXPECT_LE(line.size(), 998);
            }
            // A line break only where a blank follows: nothing can start a header of its own.
            EXPECT_FALSE(QRegularExpression(QStringLiteral("\n[^ ]")).match(QString::fromUtf8(field)).hasMatch())
                << field.toStdString();
        }
    }
    // A mailbox with umlauts before the "@" goes as UTF-8 (it needs SMTPUTF8); its domain and any
    // other domain in the ASCII form.
    EXPECT_EQ(EncodeHeader("Reply-To", MailboxValue({{QString::fromUtf8("rück@köln.de"), QString()}})),
              QString::fromUtf8("Reply-To: rück@xn--kln-sna.de").toUtf8());
    EXPECT_TRUE(HeadersNeedUtf8({QString::fromUtf8("From: a@x.de\r\nReply-To: rück@x.de\r\n\r\nText ü").toUtf8()}));
    EXPECT_FALSE(HeadersNeedUtf8({"From: a@x.de\r\n", "Subject: x\r\n\r\n", QString::fromUtf8("Text ü").toUtf8()}));
}

// One mailing per hostile text, which stands in the subject, the sender's name, the recipients'
// names, an attachment's and a picture's file name; the recipients include a mailbox with
// umlauts, and one more mailing has a Reply-To with umlauts. Through a server with and without
// SMTPUTF8: both readers read every header and parameter back as the user's text (line breaks
// and other control characters dropped, blanks at both ends trimmed), and a mailbox with umlauts
// goes only where SMTPUTF8 is offered, else its mail is refused with a German reason naming it
// and nothing of it goes out.
TEST(MailHeaders, HostileTextsReadBackAsWrittenInEveryHeaderAndParameter)
{
    qlytest::TempDir dir;
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000");
    int folder = 0;
    for (const bool utf8 : {true, false}) {
        // one server for the mailings of each kind; the pipelining one takes the envelope ahead
        SmtpPeer peer(PeerOptions{.pipelining = utf8, .smtpUtf8 = utf8, .tap = !utf8});
        QList<std::pair<Hostile, bool>> runs;
        for (const Hostile& h : HostileTexts())
            runs.append({h, false});
        runs.append({HostileTexts().at(3), true});
        for (const auto& [h, umlautReplyTo] : runs) {
            SCOPED_TRACE(std::string(h.name) + (utf8 ? ", SMTPUTF8 offered" : ", no SMTPUTF8")
                         + (umlautReplyTo ? ", Reply-To with umlauts" : ""));
            const QString expected = mailheaders::ReadBackText(h.text);
            // The attachment and the picture under the text's name, each in a folder of its own.
            const QString base = dir.file(QString::number(++folder));
            QDir().mkpath(base);
            const QString fileName = FileNameFor(h.text);
            const QString attachment = base + QLatin1Char('/') + fileName;
            qlytest::writeFileBytes(attachment, "Inhalt\r\n");
            // An HTML attribute cannot hold every character: the picture where it can.
            const bool picture = !fileName.contains(QRegularExpression(QStringLiteral("[\"<>&\\r\\n]")));
            const QString picturePath = base + QStringLiteral("/bild ") + fileName.left(100);
            if (picture)
                qlytest::writeFileBytes(picturePath, png);

            const int before = int(peer.messageFiles().size());
            int dataBefore = 0;
            for (const QJsonObject& e : peer.events())
                dataBefore += e.value("ev").toString() == "data" ? 1 : 0;
            ListDb list;
            list.Add({"eva@x.de", h.text, "Eva"});
            list.Add({QString::fromUtf8("jürgen@bücher.de"), h.text, QString::fromUtf8("Jürgen")});
            list.Add({"udo@x.de", "Ufer", "Udo"});
            JobRig rig(list);
            rig.sender.SmtpServer = peer.server();
            rig.sender.Name = h.text;
            rig.sender.ReplyTo = umlautReplyTo ? QString::fromUtf8("rück@x.de") : QStringLiteral("antwort@x.de");
            rig.content.subject = h.text;
            rig.content.attachments = {attachment};
            if (picture) {
                rig.content.htmlMode = true;
                rig.content.html = QStringLiteral("<html><body><p>Hallo</p><img src=\"%1\"></body></html>").arg(picturePath);
            }
            rig.RunToEnd();
            const QStringList lines = rig.Lines();

            // Who got a mail: nobody gets one that the server cannot take.
            QStringList rcpts;
            int data = 0;
            for (const QJsonObject& e : peer.events())
                if (e.value("ev").toString() == "data" && ++data > dataBefore)
                    rcpts << e.value("rcpts").toArray().at(0).toString();
            QStringList expectedRcpts;
            if (utf8 || !umlautReplyTo)
                expectedRcpts << "eva@x.de";
            if (utf8)
                expectedRcpts << QString::fromUtf8("jürgen@xn--bcher-kva.de");
            if (utf8 || !umlautReplyTo)
                expectedRcpts << "udo@x.de";
            EXPECT_EQ(rcpts, expectedRcpts) << lines.join('\n').toStdString();
            if (!utf8) {
                // A recipient's mailbox with umlauts is refused naming it; a Reply-To with umlauts
                // stops the mailing once, naming it and its field, and nobody is tried.
                const QString reason = QString::fromUtf8("Der SMTP Server nimmt keine E-Mail-Adressen mit Umlauten oder "
                                                         "anderen Zeichen außerhalb von ASCII vor dem \"@\" an (er bietet "
                                                         "SMTPUTF8 nicht an): ");
                const QString recipientRefused = QString::fromUtf8(" Thread 1 : jürgen@bücher.de Fehler: Could not send message. ")
                                                 + reason + QString::fromUtf8("jürgen@bücher.de");
                const QString stopped = " Thread 1 : SMTP Fehler: " + reason
                                        + QString::fromUtf8("rück@x.de Die Adresse steht im Feld \"Reply to\" der "
                                                            "Absenderangaben. Der Versand wurde angehalten; die übrigen "
                                                            "Empfänger bleiben \"zu versenden\".");
                EXPECT_EQ(lines.count(recipientRefused), umlautReplyTo ? 0 : 1) << lines.join('\n').toStdString();
                EXPECT_EQ(lines.count(stopped), umlautReplyTo ? 1 : 0) << lines.join('\n').toStdString();
                EXPECT_EQ(lines.filter(reason).size(), 1) << lines.join('\n').toStdString();
                if (umlautReplyTo) {
                    EXPECT_EQ(lines.last(), QString::fromUtf8("0 Mail(s) gesendet. 3 Mail(s) wurden nicht versucht und "
                                                              "bleiben \"zu versenden\"."));
                    EXPECT_EQ(list.Statuses(), (QList<int>{0, 0, 0}));
                }
            }

            const QStringList files = peer.messageFiles().mid(before);
            ASSERT_EQ(files.size(), rcpts.size());
            QList<bool> flags;
            for (const QString& f : files)
                flags << peer.cameWithSmtpUtf8(f);
            const auto readings = ReadWithBothReaders(files, flags);
            for (qsizetype i = 0; i < readings.size(); ++i) {
                const QString to = rcpts.at(i);
                SCOPED_TRACE(to.toStdString());
                EXPECT_TRUE(MailFaults(readings.at(i), flags.at(i)).isEmpty())
                    << MailFaults(readings.at(i), flags.at(i)).join('\n').toStdString();
                for (const MailReading* r : {&readings.at(i).first, &readings.at(i).second}) {
                    SCOPED_TRACE(r->reader.toStdString());
                    EXPECT_EQ(r->subject, expected);
                    ASSERT_EQ(r->from.size(), 1);
                    EXPECT_EQ(r->from.at(0).first, mailheaders::ReadBackName(h.text));
                    EXPECT_EQ(r->from.at(0).second, "info@absender.de");
                    ASSERT_EQ(r->to.size(), 1);
                    const QString toName = to == "udo@x.de" ? QStringLiteral("Udo Ufer")
                                           : to == "eva@x.de" ? mailheaders::ReadBackName(QStringLiteral("Eva ") + h.text)
                                                              : mailheaders::ReadBackName(QString::fromUtf8("Jürgen ") + h.text);
                    EXPECT_EQ(r->to.at(0).first, toName);
                    EXPECT_EQ(r->to.at(0).second, to);
                    ASSERT_EQ(r->replyTo.size(), 1);
                    EXPECT_EQ(r->replyTo.at(0).second, umlautReplyTo ? QString::fromUtf8("rück@x.de") : "antwort@x.de");
                    // the attachment, last; the picture before it
                    ASSERT_FALSE(r->parts.isEmpty());
                    EXPECT_EQ(r->parts.last().fileName, mailheaders::ReadBackText(fileName));
                    EXPECT_EQ(r->parts.last().name, mailheaders::ReadBackText(fileName));
                    if (picture) {
                        ASSERT_GE(r->parts.size(), 2);
                        const MailReading::Part& image = r->parts.at(r->parts.size() - 2);
                        EXPECT_EQ(image.type, "image/png");
                        EXPECT_EQ(image.fileName, mailheaders::ReadBackText(QFileInfo(picturePath).fileName()));
                        EXPECT_TRUE(QRegularExpression(QStringLiteral("^<-?\\d+>$")).match(image.contentId).hasMatch())
                            << image.contentId.toStdString();
                    }
                }
                // Nothing a header could be made of comes out of a line break.
                QFile raw(files.at(i));
                ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
                EXPECT_FALSE(raw.readAll().contains("\nBcc:"));
            }
        }
        if (!utf8) {
            for (const QByteArray& bytes : peer.tapped()) {
                for (const char c : bytes) {
                    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "raw UTF-8 on the wire";
                }
            }
        }
    }
}

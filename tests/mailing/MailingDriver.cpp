// A mailing as the program runs it, without its window: the mailing job with the list's send
// cursor over a list table of a database file (the program's journal mode), sending to a server
// until every row is sent. The kill tests end it with SIGKILL at random moments and start it
// again. Prints the totals line of the log at the end; exit status 0 when the job closed.
//
// Usage: qly_mailing_driver <database file> <list table> <server> <workers>
#include "core/DatabaseLocation.h"
#include "mailing/MailingJob.h"
#include "mailing/MailingLog.h"
#include "mailing/RecipientsCursor.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"

#include <QApplication>
#include <QProgressBar>
#include <cstdio>

namespace {

class Content : public IMailContent {
public:
    QString Subject() const override { return QStringLiteral("Hallo %First Name%"); }
    QString PlainBody() const override { return QStringLiteral("Guten Tag %First Name% %Last Name%,\r\n\r\nText.\r\n"); }
    bool SignatureOn() const override { return false; }
    QString Signature() const override { return {}; }
    bool HtmlMode() const override { return false; }
    QString Html() const override { return {}; }
    QStringList AttachmentPaths() const override { return {}; }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: qly_mailing_driver <database file> <list table> <server> <workers>\n");
        return 2;
    }
    try {
        db::Connection conn;
        conn.Open(QString::fromLocal8Bit(argv[1]));
        core::ChooseJournalMode(conn);
        db::TExtADODataSet grid(&conn);
        grid.SetCommandText(QStringLiteral("SELECT * FROM ") + db::QuoteName(QString::fromLocal8Bit(argv[2])));
        TMailingLog log;
        QProgressBar progress;
        Content content;
        TMailingJob job(&log, &progress);
        job.Content = &content;
        job.SenderSettings = [&] {
            TSenderSettings s;
            s.From = QStringLiteral("info@absender.de");
            s.Name = QStringLiteral("Absender");
            s.SmtpServer = QString::fromLocal8Bit(argv[3]);
            s.Threads = atoi(argv[4]);
            return s;
        };
        job.OpenRecipients = [&grid] { return std::make_unique<TRecipientsCursor>(grid); };
        job.AskQuestion = [](const QString&, TQuestionButtons) { return true; };
        job.ShowMessage = [](const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
        QObject::connect(&job, &TMailingJob::JobClosed, &app, &QCoreApplication::quit);
        job.ButtonSendMailClick();
        if (job.Running())
            app.exec();
        const QStringList lines = log.Lines();
        std::printf("%s\n", qPrintable(lines.isEmpty() ? QString() : lines.last()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

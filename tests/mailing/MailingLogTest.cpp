// The mailing log: header, colours, save, clipboard and print.
#include "MailTestUtil.h"
#include "SmallDisk.h"
#include "mailing/MailingLog.h"
#include "platform/grid/GridColors.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QTime>
#include <QTextDocument>
#include <QFile>
#include <QPrinter>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace mailtest;

TEST(MailingLog, HeaderLinesAndColours)
{
    QLocale::setDefault(QLocale::c());
    TMailingLog log;
    EXPECT_EQ(log.objectName(), "MemoLogFile");
    log.PrepareLogHeader("info@absender.de", "smtp.absender.de:587");
    log.WriteToLog("12:00:00 Thread 1 : Initialisiert.", mailcolors::Blue);
    log.WriteToLog("12:00:01 Thread 1 : a@x.de  gesendet.", mailcolors::Green);
    log.WriteToLog("12:00:02 Thread 1 : b@x.de Fehler: x", mailcolors::Red);
    log.AppendLine(QString());
    log.WriteToLog("1 Mail(s) gesendet.", mailcolors::Blue);
    log.PrepareLogHeader("info@absender.de", "smtp.absender.de");

    const QStringList lines = log.Lines();
    ASSERT_EQ(lines.size(), 16);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], QString(62, '-'));
    EXPECT_TRUE(QRegularExpression("^Datum/Uhrzeit:  \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$").match(lines[2]).hasMatch());
    EXPECT_EQ(lines[3], "Benutzer:  info@absender.de");
    EXPECT_EQ(lines[4], "SMTP Server: smtp.absender.de:587");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "1 Mail(s) gesendet.");
    EXPECT_EQ(lines[11], QString(62, '-')) << "the next header follows the totals directly";
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(log.LineColor(i), mailcolors::Black) << i;
    EXPECT_EQ(log.LineColor(6), QColor(0, 0, 255));
    EXPECT_EQ(log.LineColor(7), QColor(14, 144, 4));
    EXPECT_EQ(log.LineColor(8), QColor(255, 0, 0));
    EXPECT_EQ(log.LineColor(10), mailcolors::Blue);
    EXPECT_EQ(log.LineColor(12), mailcolors::Black);
    EXPECT_EQ(LogNumber(0.5), "0,5");
    EXPECT_EQ(LogNumber(1440), "1440");
}

// The colours of the log's lines as the user sees them: exact on a light colour scheme; on a
// dark one or a mid grey under black text, each at least WCAG's 4.5:1 against the log's base, in its own hue (black in the
// scheme's text colour), also for lines written before the scheme changed. LineColor keeps
// naming the colour the line was written in.
TEST(MailingLog, ColoursStayReadableOnADarkPalette)
{
    const auto scheme = [](QColor base, QColor text) {
        QPalette p;
        for (auto role : {QPalette::Base, QPalette::Window})
            p.setColor(role, base);
        for (auto role : {QPalette::Text, QPalette::WindowText})
            p.setColor(role, text);
        return p;
    };
    const auto shown = [](TMailingLog& log, int line) {
        QTextCursor c(log.document()->findBlockByNumber(line));
        c.movePosition(QTextCursor::NextCharacter);
        return c.charFormat().foreground().color();
    };
    const QColor named[] = {mailcolors::Black, mailcolors::Blue, mailcolors::Green, mailcolors::Red};
    // The case: pure blue on the dark grey of a common dark scheme reads at about 1.3:1.
    EXPECT_NEAR(tk::ContrastRatio(mailcolors::Blue, QColor(61, 61, 61)), 1.3, 0.05);
    EXPECT_NEAR(tk::ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);

    struct Case {
        const char* name;
        QPalette palette;
        bool adjusted; // not the light scheme's colours as named
    };
    const Case cases[] = {
        {"white", scheme(Qt::white, Qt::black), false},
        {"light grey", scheme(QColor(240, 240, 240), QColor(20, 20, 20)), false},
        {"dark grey", scheme(QColor(61, 61, 61), QColor(230, 230, 230)), true},
        {"near black", scheme(QColor(25, 25, 30), Qt::white), true},
        {"dark blue", scheme(QColor(20, 24, 64), QColor(220, 220, 220)), true},
        // Grey schemes with black text, where pure red and green read at about 1:1.
        {"mid grey", scheme(QColor(127, 127, 127), Qt::black), true},
        {"light grey under black", scheme(QColor(200, 200, 200), Qt::black), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool changedLater : {false, true}) {
            TMailingLog log;
            if (!changedLater)
                log.setPalette(c.palette);
            for (const QColor& color : named)
                log.WriteToLog(QStringLiteral("Zeile"), color);
            log.WriteLinesToLog({{"a  gesendet.", mailcolors::Green}, {"1 Mail(s) gesendet.", mailcolors::Blue}});
            if (changedLater)
                log.setPalette(c.palette);
            const QColor base = c.palette.color(QPalette::Base);
            for (int line = 1; line <= 6; ++line) {
                const QColor written = line <= 4 ? named[line - 1] : line == 5 ? mailcolors::Green : mailcolors::Blue;
                EXPECT_EQ(log.LineColor(line), written) << line;
                const QColor seen = shown(log, line);
                if (!c.adjusted) {
                    EXPECT_EQ(seen, written) << line;
                    continue;
                }
                EXPECT_GE(tk::ContrastRatio(seen, base), tk::ReadableContrast) << line << " " << seen.name().toStdString();
                if (written == mailcolors::Black)
                    EXPECT_EQ(seen, c.palette.color(QPalette::Text));
                else
                    EXPECT_NEAR(seen.hslHue(), written.hslHue(), 2) << line;
            }
        }
    }
}

// Lines written together (runs of one colour go in as one text) give the same lines and colours
// as the same lines written one by one, empty lines and line breaks inside a text included.
TEST(MailingLog, LinesWrittenTogetherEqualLinesWrittenOneByOne)
{
    const QList<std::pair<QString, QColor>> lines{
        {"a  gesendet.", mailcolors::Green}, {"", mailcolors::Green},       {"b  gesendet.\r", mailcolors::Green},
        {"\nc", mailcolors::Green},          {"d Fehler: x", mailcolors::Red}, {"", mailcolors::Red},
        {"e  gesendet.", mailcolors::Green}, {"", mailcolors::Blue}};
    TMailingLog together, single;
    together.WriteToLog("Kopf", mailcolors::Black);
    single.WriteToLog("Kopf", mailcolors::Black);
    together.WriteLinesToLog(lines);
    for (const auto& [text, color] : lines)
        single.WriteToLog(text, color);
    together.AppendLine("danach");
    single.AppendLine("danach");
    ASSERT_EQ(together.Lines(), single.Lines());
    EXPECT_EQ(together.Lines().size(), 13);
    for (int i = 0; i < single.Lines().size(); ++i)
        EXPECT_EQ(together.LineColor(i), single.LineColor(i)) << i;
}

TEST(MailingLog, SaveWritesUtf8WithCrLfAndReportsFailures)
{
    qlytest::TempDir dir;
    TMailingLog log;
    QStringList messages;
    log.ShowMessage = [&](const QString& m) { messages.append(m); };

    ASSERT_TRUE(log.SaveToFile(dir.file("leer.txt")));
    QFile empty(dir.file("leer.txt"));
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    EXPECT_EQ(empty.readAll(), QByteArray());

    log.WriteToLog(QString::fromUtf8("Grüße"), mailcolors::Blue);
    log.AppendLine("zweite");
    log.AppendLine(QString());
    ASSERT_TRUE(log.SaveToFile(dir.file("log.txt")));
    QFile f(dir.file("log.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QString::fromUtf8("Grüße\r\nzweite\r\n").toUtf8());
    EXPECT_TRUE(messages.isEmpty());

    {
        QFile plain(dir.file("datei"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    const QString bad = dir.file("datei/log.txt");
    EXPECT_FALSE(log.SaveToFile(bad));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Datei kann nicht gespeichert werden: " + bad + "\n\nDen Ordner „" + dir.file("datei") +
                               "“ gibt es nicht.\n\n(Not a directory)");
    EXPECT_EQ(log.Lines().size(), 4) << "the log is unchanged";
}

TEST(MailingLog, CopyAndPrint)
{
    TMailingLog log;
    log.WriteToLog("erste", mailcolors::Blue);
    log.AppendLine("zweite");
    log.CopyToClipboard();
    EXPECT_EQ(QApplication::clipboard()->text(), "\nerste\nzweite");

    for (int i = 0; i < 150; ++i)
        log.AppendLine(QStringLiteral("Zeile %1").arg(i));
    qlytest::TempDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.file("log.pdf"));
    log.PrintLog(printer);
    QFile pdf(dir.file("log.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray data = pdf.readAll();
    EXPECT_TRUE(data.startsWith("%PDF"));
    EXPECT_GE(data.count("/Type /Page\n") + data.count("/Type /Page\r") + data.count("/Type /Page "), 2)
        << "150 lines at 3.4 mm need more than one page";
}

TEST(MailingLog, QueuedLinesAreWrittenTogetherLaterInTheOrderOfTheirMomentsAndBeforeAnythingElse)
{
    TMailingLog log;
    int edits = 0;
    QObject::connect(log.document(), &QTextDocument::contentsChange, [&](int, int, int) { ++edits; });
    const quint64 a = LogMoment().seq, b = LogMoment().seq, c = LogMoment().seq, d = LogMoment().seq;
    // Two workers hand over what they noted: the second one's mail "b" happened before the
    // first one's "c" and stands above it; lines of one moment keep their order.
    log.QueueLines({{a, "a gesendet.", mailcolors::Green}, {c, "c gesendet.", mailcolors::Green}});
    log.QueueLines({{b, "b Fehler", mailcolors::Red}, {c, "c2 gesendet.", mailcolors::Green}});
    EXPECT_EQ(edits, 0) << "nothing is written at once";
    EXPECT_EQ(log.document()->blockCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.document()->blockCount() > 1; }, 60000)) << "the queued lines were never written";
    EXPECT_EQ(edits, 1) << "four lines in one edit";
    // A line written directly comes after the queued ones; reading the log writes them.
    log.QueueLines({{d, "d gesendet.", mailcolors::Green}});
    log.WriteToLog("beendet.", mailcolors::Blue);
    log.QueueLines({{LogMoment().seq, "e Fehler", mailcolors::Red}});
    EXPECT_EQ(log.Lines(),
              (QStringList{"", "a gesendet.", "b Fehler", "c gesendet.", "c2 gesendet.", "d gesendet.", "beendet.", "e Fehler"}));
    const QList<QColor> colours{mailcolors::Green, mailcolors::Red, mailcolors::Green, mailcolors::Green,
                                mailcolors::Green, mailcolors::Blue, mailcolors::Red};
    for (int i = 0; i < colours.size(); ++i)
        EXPECT_EQ(log.LineColor(i + 1), colours.at(i)) << i;
}

// Workers note their mails at one moment and the window gets them later: a line that comes
// after lines of later moments (written directly or queued and written already) stands where
// its moment belongs, in the control, in every read of it and in the run's file.
TEST(MailingLog, ALineThatComesLateStandsAmongTheLinesOfItsMoment)
{
    qlytest::TempDir dir;
    TMailingLog log;
    log.SetArchiveFolder(dir.file("lauf"));
    log.PrepareLogHeader("info@absender.de", "smtp.absender.de");
    const QStringList header = log.Lines();
    const quint64 x = LogMoment().seq;     // worker 1: x sent, not handed over yet
    const quint64 twoLines = LogMoment().seq;  // worker 2: a failure whose text breaks in two
    log.WriteLine({LogMoment().seq, "Abbruch durch Benutzer initiiert.", mailcolors::Red});
    const quint64 y = LogMoment().seq;     // worker 3: y sent after the click
    log.QueueLines({{y, "y gesendet.", mailcolors::Green}});
    log.FlushQueuedLines();
    log.WriteToLog("Thread 3 : beendet.", mailcolors::Blue);
    // Now the late ones come in, in the order their workers hand them over.
    log.QueueLines({{twoLines, "z Fehler: erste Zeile\nzweite Zeile", mailcolors::Red}});
    log.QueueLines({{x, "x gesendet.", mailcolors::Green}, {y, "y2 gesendet.", mailcolors::Green}});
    log.FlushQueuedLines();
    log.WriteToLog("Thread 1 : beendet.", mailcolors::Blue);
    const QStringList expected = header
                                 + QStringList{"x gesendet.", "z Fehler: erste Zeile", "zweite Zeile",
                                               "Abbruch durch Benutzer initiiert.", "y gesendet.", "y2 gesendet.",
                                               "Thread 3 : beendet.", "Thread 1 : beendet."};
    ASSERT_EQ(log.Lines(), expected);
    const QList<QColor> colours{mailcolors::Green, mailcolors::Red, mailcolors::Red, mailcolors::Red,
                                mailcolors::Green, mailcolors::Green, mailcolors::Blue, mailcolors::Blue};
    for (int i = 0; i < colours.size(); ++i)
        EXPECT_EQ(log.LineColor(int(header.size()) + i), colours.at(i)) << i;
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1) << "the caret stays at the end";

    // Saved and moved out with the next mailing in the same order.
    ASSERT_TRUE(log.SaveToFile(dir.file("log.txt")));
    EXPECT_EQ(qlytest::readFileBytes(dir.file("log.txt")), (expected.mid(1).join("\r\n") + "\r\n").toUtf8());
    log.PrepareLogHeader("info@absender.de", "smtp.absender.de");
    EXPECT_EQ(log.Lines().mid(0, expected.size()), expected);
    // The next mailing's lines: a late one goes no higher than the empty first line of the
    // control (the moved-out lines stay as they were).
    log.WriteToLog("Thread 1 : Initialisiert.", mailcolors::Blue);
    log.QueueLines({{x, "spät", mailcolors::Green}});
    const QStringList after = log.Lines();
    EXPECT_EQ(after.mid(0, expected.size()), expected);
    EXPECT_EQ(after.at(expected.size()), "spät");
}

namespace {

// One mailing's lines as the job writes them: header, a worker, one line per mail, totals.
void MailingBody(TMailingLog& log, const QStringList& addresses)
{
    log.WriteToLog("12:00:00 Thread 1 : Initialisiert.", mailcolors::Blue);
    QList<TMailingLog::TTimedLine> sent;
    for (const QString& a : addresses)
        sent.append({LogMoment().seq, "12:00:01 Thread 1 : " + a + "  gesendet.", mailcolors::Green});
    log.QueueLines(sent);
    log.WriteToLog("12:00:02 Thread 1 : beendet.", mailcolors::Blue);
    log.AppendLine(QString());
    log.WriteToLog(QStringLiteral("%1 Mail(s) gesendet.").arg(addresses.size()), mailcolors::Blue);
}

void Mailing(TMailingLog& log, const QStringList& addresses)
{
    log.PrepareLogHeader("info@absender.de", "smtp.absender.de");
    MailingBody(log, addresses);
}

// The header carries the moment it was written, to the second: two logs written one after the
// other read alike but for it (on a busy machine they can be seconds apart). The stamp must have
// its form; it is then set aside.
QString Unstamped(QString text)
{
    static const QRegularExpression stamp(QStringLiteral("Datum/Uhrzeit:  (.*)"));
    static const QRegularExpression form(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\r?$"));
    QRegularExpressionMatchIterator it = stamp.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        EXPECT_TRUE(form.match(m.captured(1)).hasMatch()) << "a header's moment: " << m.captured(1).toStdString();
    }
    return text.replace(QRegularExpression(QStringLiteral("Datum/Uhrzeit:  \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d")),
                        QStringLiteral("Datum/Uhrzeit:  (Zeitpunkt)"));
}
QStringList Unstamped(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        out << Unstamped(line);
    return out;
}
QByteArray Unstamped(const QByteArray& utf8) { return Unstamped(QString::fromUtf8(utf8)).toUtf8(); }

QStringList Addresses(int count, const QString& stem)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QStringLiteral("%1%2@x.de").arg(stem).arg(i));
    return out;
}

QStringList ShownLines(const TMailingLog& log)
{
    QStringList out;
    for (QTextBlock b = log.document()->begin(); b.isValid(); b = b.next())
        out.append(b.text());
    return out;
}

QString Copied(TMailingLog& log)
{
    QApplication::clipboard()->clear();
    log.CopyToClipboard();
    return QApplication::clipboard()->text();
}

QByteArray Saved(TMailingLog& log, const QString& file)
{
    EXPECT_TRUE(log.SaveToFile(file));
    return qlytest::readFileBytes(file);
}

int PdfPages(TMailingLog& log, const QString& file)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    log.PrintLog(printer);
    const QByteArray data = qlytest::readFileBytes(file);
    return int(data.count("/Type /Page\n") + data.count("/Type /Page\r") + data.count("/Type /Page "));
}

qint64 Utf8Size(const QStringList& lines)
{
    qint64 n = 0;
    for (const QString& l : lines)
        n += l.toUtf8().size() + 1;
    return n;
}

} // namespace

// The same mailings written into a log that keeps every line and into one that moves earlier
// mailings into its run's file: the second shows the last mailing alone, and everything read
// back (lines, clipboard, saved file, print) is the same in both.
TEST(MailingLog, EarlierMailingsMoveToTheRunsFileAndEveryReadGivesTheWholeLog)
{
    qlytest::TempDir dir;
    const QString folder = dir.file("state/lauf");  // made with the first lines that move
    TMailingLog kept;
    auto moved = std::make_unique<TMailingLog>();
    moved->SetArchiveFolder(folder);
    QStringList messages;
    moved->ShowMessage = [&](const QString& m) { messages.append(m); };
    const auto both = [&](const std::function<void(TMailingLog&)>& step) {
        step(kept);
        step(*moved);
    };
    const auto headers = [&] {
        both([](TMailingLog& log) { log.PrepareLogHeader("info@absender.de", "smtp.absender.de"); });
    };
    // lines past the file's read size, umlauts, a line break and a no-break space inside a line
    headers();
    both([](TMailingLog& log) { MailingBody(log, Addresses(3000, QString::fromUtf8("jürgen"))); });
    // a mailing without recipients: its header and one red line
    headers();
    both([](TMailingLog& log) {
        log.WriteToLog(QString::fromUtf8(" Es sind keine Empfänger als \"zu versenden\" markiert."), mailcolors::Red);
    });
    headers();
    both([](TMailingLog& log) { MailingBody(log, {QString::fromUtf8("a\u2028b@x.de"), QString::fromUtf8("nb\u00A0sp@x.de")}); });
    headers();
    both([](TMailingLog& log) { MailingBody(log, {"tom@x.de", "eva@x.de"}); });

    const QStringList all = kept.Lines();
    ASSERT_EQ(Unstamped(moved->Lines()), Unstamped(all));
    const int lastHeader = int(all.lastIndexOf(QString(62, '-')));
    EXPECT_EQ(Unstamped(ShownLines(*moved)), Unstamped(QStringList{""} + all.mid(lastHeader))) << "the empty first line and the last mailing";
    EXPECT_EQ(moved->ArchivedLines(), lastHeader - 1);
    for (int i = lastHeader; i < all.size(); ++i)
        EXPECT_EQ(moved->LineColor(i), kept.LineColor(i)) << i;
    EXPECT_FALSE(moved->LineColor(2).isValid()) << "a moved line has no colour";

    const QString copied = Copied(kept);
    EXPECT_EQ(copied, kept.toPlainText());
    EXPECT_EQ(Unstamped(Copied(*moved)), Unstamped(copied));
    const QByteArray saved = Saved(kept, dir.file("kept.txt"));
    EXPECT_TRUE(saved.endsWith("2 Mail(s) gesendet.\r\n"));
    EXPECT_EQ(Unstamped(Saved(*moved, dir.file("moved.txt"))), Unstamped(saved));
    const int pages = PdfPages(kept, dir.file("kept.pdf"));
    EXPECT_GT(pages, 30);
    EXPECT_EQ(PdfPages(*moved, dir.file("moved.pdf")), pages);
    EXPECT_TRUE(messages.isEmpty());

    // The run's own file, readable by the user alone, gone with the log.
    const QString file = moved->ArchiveFile();
    EXPECT_TRUE(file.startsWith(folder + QStringLiteral("/mailinglog-%1-").arg(::getpid()))) << file.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct stat folderStat {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &folderStat), 0);
    EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_size, Utf8Size(all.mid(1, lastHeader - 1)));
    moved.reset();
    EXPECT_FALSE(QFile::exists(file));
}

// A file of this name that no run holds is left by a crashed run and goes when a log takes the
// folder; a held one belongs to a run still going.
TEST(MailingLog, CrashedRunsFilesGoWhenTheFolderIsTakenHeldOnesStay)
{
    qlytest::TempDir dir;
    const QString folder = dir.file("lauf");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString crashed = folder + "/mailinglog-1-0.txt", running = folder + "/mailinglog-2-0.txt",
                  other = folder + "/notizen.txt";
    for (const QString& f : {crashed, running, other})
        qlytest::writeFileBytes(f, "alte Zeile\n");
    const int held = ::open(QFile::encodeName(running).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    TMailingLog log;
    log.SetArchiveFolder(folder);
    EXPECT_FALSE(QFile::exists(crashed));
    EXPECT_TRUE(QFile::exists(running));
    EXPECT_TRUE(QFile::exists(other));
    ::close(held);

    Mailing(log, {"a@x.de"});
    Mailing(log, {"b@x.de"});
    ASSERT_FALSE(log.ArchiveFile().isEmpty());
    TMailingLog second;  // another window's log, started now
    second.SetArchiveFolder(folder);
    EXPECT_TRUE(QFile::exists(log.ArchiveFile()));
    EXPECT_FALSE(QFile::exists(running)) << "no longer held";
    EXPECT_EQ(log.Lines().size(), 1 + 2 * 10);
}

// When the file cannot take the lines they stay in the control, nothing is lost and the user is
// told once; a write that breaks off leaves the file as it was.
TEST(MailingLog, LinesStayInTheControlWhenTheRunsFileCannotTakeThem)
{
    struct Case {
        const char* name;
        bool smallDisk;     // else a folder that cannot be made (a file stands in its way)
        int archivedMailings;  // how many mailings the file holds in the end
    };
    for (const Case& c : {Case{"folder cannot be made", false, 0}, Case{"disk full during the second move", true, 1}}) {
        SCOPED_TRACE(c.name);
        qlytest::TempDir dir;
        qlytest::writeFileBytes(dir.file("datei"), "");
        const QString folder = dir.file(c.smallDisk ? "lauf" : "datei/lauf");
        std::unique_ptr<qlytest::SmallDisk> disk;
        if (c.smallDisk) {
            disk = std::make_unique<qlytest::SmallDisk>(folder, 4096);
            if (!disk->Mounted()) {
                std::printf("skipped case %s: %s\n", c.name, qPrintable(disk->Why()));
                continue;
            }
        }
        TMailingLog kept, log;
        log.SetArchiveFolder(folder);
        QStringList messages;
        log.ShowMessage = [&](const QString& m) { messages.append(m); };
        for (TMailingLog* l : {&kept, &log}) {
            Mailing(*l, {"a@x.de"});
            Mailing(*l, Addresses(200, "b"));  // more than the small disk takes
            Mailing(*l, {"c@x.de"});
            Mailing(*l, {"d@x.de"});
        }
        QCoreApplication::processEvents();
        const QStringList all = kept.Lines();
        EXPECT_EQ(Unstamped(log.Lines()), Unstamped(all));
        EXPECT_EQ(Unstamped(Copied(log)), Unstamped(Copied(kept)));
        EXPECT_EQ(Unstamped(Saved(log, dir.file("log.txt"))), Unstamped(Saved(kept, dir.file("kept.txt"))));
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8("Die Zeilen der früheren Mailings können nicht in die Datei \"")))
            << messages[0].toStdString();
        const qsizetype archived = c.archivedMailings == 0 ? 0 : all.indexOf(QString(62, '-'), 2) - 1;
        EXPECT_EQ(log.ArchivedLines(), archived);
        EXPECT_EQ(Unstamped(ShownLines(log)), Unstamped(QStringList{""} + all.mid(archived + 1)));
        if (c.smallDisk) {
            EXPECT_EQ(QFileInfo(log.ArchiveFile()).size(), Utf8Size(all.mid(1, archived))) << "cut back after the failed write";
        }
    }
}

// However the desktop ends the program, what the user typed comes back at the next start. Each
// cell of the matrix runs this test program twice on an X server of its own (Xvfb, xcb
// platform), in a process group of its own as a desktop starts a program (the program and its
// web-engine helpers): the first run makes the state with real input on the real window and is
// then ended from outside; the second run is the next start, answers the offers with "Ja" and
// reports what it shows. The outer test compares the two and prints one line per cell.
//
// Endings: SIGTERM to the program, SIGTERM and SIGHUP to its process group, the X server killed,
// the editor's renderer killed and the window closed with "Ja", kill -9 after the program came to
// rest. States: an unsaved HTML mail with three attachments, a stored mail being edited, an
// unsaved list, an unsaved list with a typed cell not yet posted, a mailing running (a plain
// mail to a list of 20, one worker, a local SMTP server that answers each mail late).
//
// CI runs a few cells (QLY_ENDINGS_MATRIX unset); QLY_ENDINGS_MATRIX=full runs all of them
// (QLY_ENDINGS_STATES=mailing,... only those states).
#include "DesktopSession.h"
#include "SessionWindow.h"
#include "app/KeptAside.h"
#include "app/ProgramStart.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QRadioButton>
#include "controls/ZedSpin.h"
#include "app/MailingPage.h"
#include <QStandardPaths>
#include <csignal>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sessiontest;

namespace {

constexpr const char* kInner = "QLY_ENDINGS_INNER";

QString Env(const char* name) { return qEnvironmentVariable(name); }

void WriteJson(const QString& path, const QJsonObject& o)
{
    qlytest::writeFileBytes(path + ".part", QJsonDocument(o).toJson());
    ASSERT_TRUE(QFile::rename(path + ".part", path));
}

QJsonObject ReadJson(const QString& path)
{
    return QJsonDocument::fromJson(qlytest::readFileBytes(path)).object();
}

QJsonArray ToJson(const QStringList& list)
{
    QJsonArray a;
    for (const QString& s : list)
        a.append(s);
    return a;
}

QStringList FromJson(const QJsonValue& v)
{
    QStringList list;
    for (const QJsonValue& e : v.toArray())
        list << e.toString();
    return list;
}

bool IsMailState(const QString& state) { return state == "html-mail" || state == "stored-mail"; }
// States with a mail typed (the mailing's plain mail too).
bool HasMail(const QString& state) { return IsMailState(state) || state == "mailing"; }

class EndingsInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kInner))
            GTEST_SKIP() << "runs inside EndingsDesktop.Matrix";
    }
    QString dir = Env("QLY_ENDINGS_DIR");
    QString state = Env("QLY_ENDINGS_STATE");
    QString ending = Env("QLY_ENDINGS_ENDING");
    std::unique_ptr<Clicker> clicker = std::make_unique<Clicker>();
    Window window{dir + "/program"};
};

// The first run: the state, then the program waits to be ended.
TEST_F(EndingsInner, Prepare)
{
    QDir().mkpath(window.folder);
    qlytest::writeFileBytes(dir + "/kunden.csv", "Status;Email;Last Name;First Name;Ort;\r\n"
                                                 "0;anna@x.de;Adler;Anna;Bonn;\r\n"
                                                 "0;bert@x.de;Berg;Bert;Köln;\r\n"
                                                 "2;carl@x.de;Corn;Carl;Ulm;\r\n");
    const QStringList attachments = {dir + "/Programm.pdf", dir + "/Anfahrt.txt", dir + "/Bericht\nQ3.pdf"};
    for (const QString& a : attachments)
        qlytest::writeFileBytes(a, "Anhang " + a.toUtf8());

    app::TMainForm& f = window.Start();
    bool ended = false;
    auto endSignals = app::InstallEndSignals(f, [&] { ended = true; });
    auto displayLoss = app::InstallDisplayLoss(f);
    ASSERT_TRUE(endSignals);

    QJsonObject expected;
    if (state == "html-mail") {
        window.TypeSubject("Einladung");
        window.TypeHtmlBody("Liebe Gäste, wir feiern");
        window.DropAttachments(attachments);
        ASSERT_EQ(f.ContentPage().AttachmentPaths(), attachments);
        expected["attachments"] = ToJson(attachments);
    } else if (state == "stored-mail") {
        window.TypeSubject("Rundbrief Juli");
        window.TypeHtmlBody("Stand Juni");
        window.Click(f.SpeedButtonSaveMailToDB);
        ASSERT_FALSE(f.SpeedButtonSaveMailToDB->isEnabled());
        window.TypeHtmlBody(" und Juli", true);
        expected["attachments"] = QJsonArray();
    } else if (state == "mailing") {
        QByteArray list = "Status;Email;Last Name;First Name;\r\n";
        for (int i = 1; i <= 20; ++i)
            list += "0;r" + QByteArray::number(i) + "@x.de;Nachname;Vorname;\r\n";
        qlytest::writeFileBytes(dir + "/liste.csv", list);
        f.RadioButtonPlainTextMail->setChecked(true);
        window.Click(f.SpeedButtonSender);
        QTest::mouseClick(f.EditFrom, Qt::LeftButton);
        QTest::keyClicks(f.EditFrom, "info@absender.de");
        QTest::mouseClick(f.EditSmtpServer, Qt::LeftButton);
        QTest::keyClicks(f.EditSmtpServer, Env("QLY_ENDINGS_SMTP"));
        f.RadioButtonMultiThread->setChecked(true);
        f.SpinEditThreads->SetValue(1);
        window.LoadList(*clicker, dir + "/liste.csv");
        window.TypeSubject("Rundschreiben");
        QTest::mouseClick(f.MemoMailBody->viewport(), Qt::LeftButton);
        QTest::keyClicks(f.MemoMailBody, "Guten Tag");
        clicker->answers = {QMessageBox::Yes};
        window.Click(f.SpeedButtonSendMail);
        // Running once the server has taken two mails.
        ASSERT_TRUE(QTest::qWaitFor([&] { return qlytest::readFileBytes(dir + "/smtp/events.jsonl").count("\"data\"") >= 2; },
                                    60000))
            << clicker->seen.join('|').toStdString();
        ASSERT_TRUE(f.MailingPage().Job().Running());
        expected["attachments"] = QJsonArray();
    } else {
        window.LoadList(*clicker, dir + "/kunden.csv");
        if (state == "typed-cell")
            window.TypeIntoCell(3, 1, "Bertold");
        // The rows as the table holds them, and with the typed cell where it is still in its editor.
        QStringList rows = Rows(f.Connection(), f.ListStore().TEMP);
        expected["rowsPosted"] = ToJson(rows);
        if (state == "typed-cell")
            rows[2].replace("|Bert|", "|Bertold|");
        expected["rows"] = ToJson(rows);
    }
    if (HasMail(state)) {
        const app::TKeptMail typed = f.ContentPage().MailToKeep();
        expected["subject"] = typed.subject;
        expected["body"] = typed.body;
    }
    WriteJson(dir + "/expected.json", expected);

    if (ending == "renderer-ja") {
        // The renderer goes, then the user closes the window and answers "Ja".
        TORVHTMLEditor* editor = f.ORVHTMLEditor1;
        ASSERT_GT(editor->RendererProcessId(), 0);
        ASSERT_EQ(::kill(pid_t(editor->RendererProcessId()), SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->RendererGone(); }, 10000));
        clicker->answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
        qlytest::writeFileBytes(dir + "/ready", "");
        window.Activate();
        f.close();
        ended = !f.isVisible();
    } else {
        qlytest::writeFileBytes(dir + "/ready", "");
    }
    // Ended from outside: the signal handler (its quit), or the process ends itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 120000)) << "the ending never came";
}

// The next start: every offer answered "Ja"; what the window then holds.
TEST_F(EndingsInner, Restart)
{
    clicker->answers = {QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
    app::TMainForm& g = window.Start();
    // The offers come once the window stands; then nothing more is asked.
    QTest::qWait(1500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, 20000));
    QJsonObject after;
    after["questions"] = ToJson(clicker->seen);
    const app::TKeptMail mail = g.ContentPage().MailToKeep();
    after["subject"] = mail.subject;
    after["body"] = mail.body;
    after["attachments"] = ToJson(mail.attachments);
    after["mailChanged"] = g.SpeedButtonSaveMailToDB->isEnabled();
    after["rows"] = ToJson(Rows(g.Connection(), g.ListStore().TEMP));
    after["listChanged"] = g.SpeedButtonSaveFavorite->isEnabled();
    // A restored mail stored as the user stores it: the stored bodies.
    if (g.SpeedButtonSaveMailToDB->isEnabled() && mail.subject.size() >= 3) {
        clicker->answers = {QMessageBox::Ok};
        if (qEnvironmentVariableIsSet("QLY_ENDINGS_REAL_CLICKS")) {
            // Through the X server, as the user's mouse does: "Inhalt", then "Speichern".
            const auto realClick = [](QWidget* w) {
                const QPoint p = w->mapToGlobal(w->rect().center());
                return desktoptest::xdo({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
            };
            ASSERT_TRUE(realClick(g.SpeedButtonContent));
            ASSERT_TRUE(QTest::qWaitFor([&] { return g.SpeedButtonSaveMailToDB->isVisible(); }, 5000));
            QTest::qWait(300);
            const int before = clicker->seen.size();
            ASSERT_TRUE(realClick(g.SpeedButtonSaveMailToDB));
            // The box, if one comes, within 3 s (the Clicker records and answers it).
            QTest::qWaitFor([&] { return clicker->seen.size() > before; }, 3000);
            after["afterSave"] = ToJson(clicker->seen.mid(before));
            if (const QString shots = Env("QLY_SCREENSHOT_DIR"); !shots.isEmpty() && clicker->shots.size() > before)
                clicker->shots.last().save(shots + "/gone-attachment-real-window.png");
        } else {
            window.Click(g.SpeedButtonSaveMailToDB);
            QTest::qWait(300);
        }
    }
    QStringList storedPaths;
    for (const QVariantList& r : g.Connection().Select("SELECT Path FROM Attachments ORDER BY ID"))
        storedPaths << r.value(0).toString();
    after["storedAttachments"] = ToJson(storedPaths);
    QJsonArray stored;
    for (const QVariantList& r : g.Connection().Select("SELECT Subject, Body FROM QlyMails ORDER BY ID"))
        stored.append(QJsonArray{r.value(0).toString(), r.value(1).toString()});
    after["stored"] = stored;
    after["keptLeft"] = g.Connection().TableExists("KeptAside")
                            ? g.Connection().Scalar("SELECT count(*) FROM KeptAside").toInt()
                            : 0;
    WriteJson(dir + "/after.json", after);
}

// ---- the outer test ---------------------------------------------------------------------------

// An X server of its own, in a process group of its own (the program's group is signalled
// without it).
struct XServer {
    QProcess process;
    QString display;

    bool Start()
    {
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 20000) {
            process.waitForReadyRead(200);
            out += process.readAllStandardOutput();
        }
        display = ":" + QString::fromLatin1(out.trimmed());
        return out.contains('\n');
    }
    ~XServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// One run of the program (this test program, one inner case), in a process group of its own.
struct ProgramRun {
    QProcess process;
    pid_t group = 0;

    void Start(const QProcessEnvironment& env, const QString& innerCase)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=EndingsInner." + innerCase});
        process.waitForStarted(10000);
        group = pid_t(process.processId());
    }
    bool WaitFinished(int ms)
    {
        return desktoptest::waitFor([this] { return process.state() == QProcess::NotRunning; }, ms);
    }
    // Ends what is left of the group (helpers that outlived the program).
    ~ProgramRun()
    {
        if (group > 0)
            ::kill(-group, SIGKILL);
        process.waitForFinished(5000);
    }
};

struct Cell {
    QString ending;
    QString state;
};

// What the next start must show for a cell, and the line printed for it.
struct Verdict {
    bool ok = true;
    QStringList notes;
    void Check(bool condition, const QString& what)
    {
        if (!condition) {
            ok = false;
            notes << what;
        }
    }
};

Verdict Judge(const Cell& cell, const QJsonObject& expected, const QJsonObject& after)
{
    Verdict v;
    const QStringList questions = FromJson(after["questions"]);
    const bool kill9 = cell.ending == "kill9-rest";
    if (cell.state == "mailing") {
        // Every mail the server took is marked (1 sent, 2 may have arrived): no later mailing
        // sends it again.
        QMap<QString, int> status;
        const QStringList rows = FromJson(after["rows"]);
        for (const QString& row : rows.mid(1))
            status.insert(row.section('|', 2, 2), row.section('|', 1, 1).toInt());
        int unmarked = 0;
        for (const QString& address : FromJson(after["accepted"]))
            if (status.value(address) == 0)
                ++unmarked;
        v.Check(questions.filter("Die ungespeicherte Empfängerliste mit 20 Empfängern").size() == 1, "the list offered once");
        v.Check(rows.size() == 21, "20 rows");
        if (kill9) {
            v.Check(questions.filter("Die Mail").isEmpty(), "no mail offered after kill -9");
            v.notes << "lost: the unsaved mail";
            if (unmarked > 0)
                v.notes << QString("lost: the sent marks of %1 mail(s) taken by the server").arg(unmarked);
        } else {
            v.Check(unmarked == 0, QString("%1 mail(s) the server took are not marked").arg(unmarked));
            v.Check(questions.filter("Die Mail \"Rundschreiben\"").size() == 1, "the mail offered once");
            v.Check(after["subject"] == expected["subject"] && after["body"] == expected["body"], "mail = typed mail");
        }
        v.notes << QString("%1 mail(s) taken by the server").arg(FromJson(after["accepted"]).size());
        return v;
    }
    if (IsMailState(cell.state)) {
        if (kill9) {
            // Nothing was set aside: an unsaved mail is lost with the process, a stored one keeps
            // its stored body.
            v.Check(questions.filter("Die Mail").isEmpty(), "no mail offered after kill -9");
            v.notes << (cell.state == "stored-mail" ? "lost: the edits since the last \"Speichern\"; the stored body stays"
                                                    : "lost: the unsaved mail");
            if (cell.state == "stored-mail")
                v.Check(after["stored"].toArray().size() == 1 &&
                            after["stored"].toArray()[0].toArray()[1].toString().contains("Stand Juni"),
                        "the stored body stays");
            return v;
        }
        if (cell.ending == "renderer-ja") {
            // Stored by the "Ja" of the close; nothing to offer.
            const QJsonArray stored = after["stored"].toArray();
            v.Check(stored.size() == 1, "one stored mail");
            v.Check(stored.size() == 1 && stored[0].toArray()[1].toString() == expected["body"].toString(),
                    "stored body = typed body");
            v.Check(questions.filter("Die Mail").isEmpty(), "nothing offered");
            return v;
        }
        v.Check(questions.filter("Die Mail \"" + expected["subject"].toString() + "\"").size() == 1, "the mail offered once");
        v.Check(questions.filter("von Quillory am ").size() == 1, "set aside when the program ended");
        v.Check(after["subject"] == expected["subject"], "subject");
        v.Check(after["body"] == expected["body"], "body = typed body");
        v.Check(after["attachments"] == expected["attachments"], "attachments");
        v.Check(after["mailChanged"].toBool(), "restored as unsaved");
        const QJsonArray stored = after["stored"].toArray();
        v.Check(stored.size() == 1 && stored[0].toArray()[1].toString() == expected["body"].toString(),
                "stored after \"Speichern\": body = typed body, one mail");
    } else {
        v.Check(questions.filter("Die ungespeicherte Empfängerliste").size() == 1, "the list offered once");
        // Set aside by the ending itself (the offer names its time), or after kill -9 taken over
        // from the table the run left (no time known).
        v.Check(questions.filter(kill9 ? "von Quillory nicht gespeichert" : "von Quillory am ").size() == 1,
                kill9 ? "taken over from the run's table" : "set aside when the program ended");
        // kill -9 gives no chance to post the cell still in its editor.
        const QJsonValue rows = kill9 ? expected["rowsPosted"] : expected["rows"];
        v.Check(after["rows"] == rows, "rows = typed rows");
        v.Check(after["listChanged"].toBool(), "restored as unsaved");
        if (kill9 && expected["rows"] != expected["rowsPosted"])
            v.notes << "lost: the cell still being typed";
    }
    v.Check(after["keptLeft"].toInt() == 0, "nothing left over to offer twice");
    return v;
}

// The cells CI runs; the full matrix with QLY_ENDINGS_MATRIX=full.
QList<Cell> Cells()
{
    const QStringList endings = {"term-pid", "term-group", "hup-group", "x-gone", "renderer-ja", "kill9-rest"};
    const QStringList states = {"html-mail", "stored-mail", "unsaved-list", "typed-cell", "mailing"};
    QList<Cell> cells;
    if (Env("QLY_ENDINGS_MATRIX") == "full") {
        // QLY_ENDINGS_STATES=a,b runs those states alone.
        const QStringList only = Env("QLY_ENDINGS_STATES").split(',', Qt::SkipEmptyParts);
        for (const QString& e : endings)
            for (const QString& s : states)
                if (only.isEmpty() || only.contains(s))
                    cells.append({e, s});
    } else {
        // (The renderer killed under a stored mail runs in-process: SessionEnd.ARendererKilledLosesNothingTyped.)
        cells = {{"term-group", "html-mail"}, {"x-gone", "unsaved-list"}, {"hup-group", "mailing"}};
    }
    return cells;
}

// The two runs of a cell in a folder of its own: the program made the state and was ended, then
// the next start (between them, betweenRuns). The second run's report; the ending's duration.
struct CellResult {
    QJsonObject expected, after;
    double endSeconds = -1;
    bool complete = false;
};

CellResult RunCell(const Cell& cell, const QString& dir, const std::function<void()>& betweenRuns = {},
                   const QStringList& restartEnv = {})
{
    CellResult result;
    QDir().mkpath(dir);
    QProcessEnvironment env = desktoptest::desktopEnvironment(kInner);
    env.insert("QLY_ENDINGS_DIR", dir);
    env.insert("QLY_ENDINGS_STATE", cell.state);
    env.insert("QLY_ENDINGS_ENDING", cell.ending);
    // Settings, data and state folders of the cell's own (both runs share them).
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = dir + "/" + QString::fromLatin1(name).toLower();
        QDir().mkpath(folder);
        env.insert(name, folder);
    }
    // The mailing's SMTP server, outside the program's group: it answers each mail 0.5 s late.
    QProcess smtp;
    if (cell.state == "mailing") {
        QDir().mkpath(dir + "/smtp");
        smtp.setChildProcessModifier([] { ::setpgid(0, 0); });
        smtp.start("/usr/bin/python3", {QStringLiteral(QLY_SMTP_PEER), "--dir", dir + "/smtp", "--delay-data", "0.5"});
        if (!smtp.waitForStarted(10000) || !desktoptest::waitFor([&] { return smtp.canReadLine(); }, 20000)) {
            ADD_FAILURE() << "the SMTP server did not start";
            return result;
        }
        env.insert("QLY_ENDINGS_SMTP", "127.0.0.1:" + QString::fromLatin1(smtp.readLine().trimmed()));
    }
    const auto stopSmtp = qScopeGuard([&] {
        if (smtp.state() != QProcess::NotRunning) {
            smtp.kill();
            smtp.waitForFinished(5000);
        }
    });
    {
        XServer x;
        if (!x.Start()) {
            ADD_FAILURE() << "Xvfb did not start";
            return result;
        }
        env.insert("DISPLAY", x.display);
        ProgramRun run;
        run.Start(env, "Prepare");
        desktoptest::waitFor([&] { return QFile::exists(dir + "/ready") || run.process.state() == QProcess::NotRunning; },
                             180000);
        if (!QFile::exists(dir + "/ready")) {
            run.WaitFinished(5000);
            ADD_FAILURE() << "the state was not made:\n" << run.process.readAll().toStdString();
            return result;
        }
        if (cell.ending == "kill9-rest")
            desktoptest::runFor(1500); // at rest
        QElapsedTimer t;
        t.start();
        const pid_t pid = pid_t(run.process.processId());
        if (cell.ending == "term-pid")
            ::kill(pid, SIGTERM);
        else if (cell.ending == "term-group")
            ::kill(-run.group, SIGTERM);
        else if (cell.ending == "hup-group")
            ::kill(-run.group, SIGHUP);
        else if (cell.ending == "x-gone")
            x.process.kill();
        else if (cell.ending == "kill9-rest")
            ::kill(-run.group, SIGKILL);
        if (!run.WaitFinished(60000)) {
            ADD_FAILURE() << "the program did not end";
            return result;
        }
        result.endSeconds = t.elapsed() / 1000.0;
        const QByteArray out = run.process.readAll();
        if (cell.ending == "renderer-ja")
            EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    }
    if (betweenRuns)
        betweenRuns();
    {
        XServer x;
        if (!x.Start()) {
            ADD_FAILURE() << "Xvfb did not start";
            return result;
        }
        env.insert("DISPLAY", x.display);
        for (const QString& name : restartEnv)
            env.insert(name, "1");
        ProgramRun run;
        run.Start(env, "Restart");
        if (!run.WaitFinished(180000)) {
            ADD_FAILURE() << "the next start did not end";
            return result;
        }
        const QByteArray out = run.process.readAll();
        if (!out.contains("[  PASSED  ] 1 test")) {
            ADD_FAILURE() << out.toStdString();
            return result;
        }
    }
    result.expected = ReadJson(dir + "/expected.json");
    result.after = ReadJson(dir + "/after.json");
    QStringList accepted;
    for (const QByteArray& line : qlytest::readFileBytes(dir + "/smtp/events.jsonl").split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e["ev"].toString() == "data")
            accepted << FromJson(e["rcpts"]);
    }
    result.after["accepted"] = ToJson(accepted);
    result.complete = true;
    return result;
}

bool DesktopMissing()
{
    return QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty();
}

TEST(EndingsDesktop, Matrix)
{
    if (qEnvironmentVariableIsSet(kInner))
        GTEST_SKIP() << "the inner run";
    if (DesktopMissing())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    qlytest::TempDir top;
    int cellNumber = 0;
    for (const Cell& cell : Cells()) {
        SCOPED_TRACE((cell.ending + " x " + cell.state).toStdString());
        if (cell.ending == "renderer-ja" && !IsMailState(cell.state)) {
            std::printf("[ ENDING ] %-12s x %-13s n/a: no HTML mail typed\n", qPrintable(cell.ending), qPrintable(cell.state));
            continue;
        }
        const CellResult r = RunCell(cell, top.file(QString::number(++cellNumber)));
        if (!r.complete)
            continue;
        const Verdict v = Judge(cell, r.expected, r.after);
        std::printf("[ ENDING ] %-12s x %-13s ended in %5.2f s: %s%s\n", qPrintable(cell.ending), qPrintable(cell.state),
                    r.endSeconds,
                    !v.ok ? "FAILED" : cell.ending == "renderer-ja" ? "stored as typed at the close's \"Ja\""
                          : cell.ending == "kill9-rest" && IsMailState(cell.state) ? "nothing to offer"
                          : cell.ending == "kill9-rest" && cell.state == "mailing" ? "the list offered back"
                                                                                   : "offered back as typed",
                    v.notes.isEmpty() ? "" : qPrintable(" (" + v.notes.join("; ") + ")"));
        std::fflush(stdout);
        EXPECT_TRUE(v.ok) << v.notes.join("; ").toStdString() << "\nexpected: "
                          << QJsonDocument(r.expected).toJson().toStdString()
                          << "\nafter: " << QJsonDocument(r.after).toJson().toStdString();
    }
}

// An attachment of the mail set aside is deleted before the next start: "Speichern", clicked
// through the X server in the real window, names it in a box and stores the mail without it.
TEST(EndingsDesktop, AnAttachmentGoneByTheNextStartIsNamedAtARealClick)
{
    if (qEnvironmentVariableIsSet(kInner))
        GTEST_SKIP() << "the inner run";
    if (DesktopMissing())
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    qlytest::TempDir top;
    const QString dir = top.file("cell");
    const CellResult r = RunCell({"term-pid", "html-mail"}, dir, [&] { ASSERT_TRUE(QFile::remove(dir + "/Anfahrt.txt")); },
                                 {"QLY_ENDINGS_REAL_CLICKS"});
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(FromJson(r.after["attachments"]), QStringList({dir + "/Programm.pdf", dir + "/Bericht\nQ3.pdf"}));
    EXPECT_EQ(FromJson(r.after["afterSave"]),
              QStringList{"Folgende Anhänge gibt es nicht mehr; die Mail wurde ohne sie gespeichert:\n\n" + dir + "/Anfahrt.txt"});
    EXPECT_EQ(FromJson(r.after["storedAttachments"]), QStringList({dir + "/Programm.pdf", dir + "/Bericht\nQ3.pdf"}));
}

} // namespace

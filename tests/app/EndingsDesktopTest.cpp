// However the program ends, what the user typed comes back at the next start, once, and no mail
// goes out twice beyond the one-per-worker bound of a kill. Each cell of the matrix runs this
// test program twice on an X server (Xvfb, xcb platform; the cells of one test share it, and an
// ending that kills it is followed by a new one), in a process group of its own as a desktop
// starts a program (the program and its web-engine helpers): the first run makes the state with
// real input on the real window and is then ended from outside; the second run is the next
// start, answers the offers with "Ja" and reports what it shows. The outer test compares the two
// and prints one line per cell.
//
// The cells are drawn from the code: the endings from the signals the program ends on
// (app::EndingSignals, each to the process and to its group) and the other ends it has (the X
// server killed, the renderer killed while typing goes on, kill -9, a power loss that drops
// every journal write not synced, SIGTERM while another program holds the database); the states
// from the slots of the run's journal (core::JournalSlots: each slot but the run's own names the
// states that fill it). README.endings.md beside this file says what the matrix leaves out.
//
// CI runs a few cells (QLY_ENDINGS_MATRIX unset); QLY_ENDINGS_MATRIX=full runs all of them
// (QLY_ENDINGS_STATES=mailing,... only those states; QLY_ENDINGS_KILLS=n kill -9 moments per
// state, 20 by default in the full run; QLY_ENDINGS_SEED the first moment's seed;
// QLY_ENDINGS_ENDINGS=kill9,... only those endings).
#include "DesktopSession.h"
#include "SessionWindow.h"
#include "TestUtil.h"
#include "app/KeptAside.h"
#include "app/MailingPage.h"
#include "app/ProgramStart.h"
#include "app/RunJournal.h"
#include "controls/ZedSpin.h"
#include "core/OrvUtils.h"
#include "core/WorkJournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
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

QJsonObject ReadJson(const QString& path) { return QJsonDocument::fromJson(qlytest::readFileBytes(path)).object(); }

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

// ---- the cells, from the code ------------------------------------------------------------------

QString SignalName(int sig)
{
    switch (sig) {
    case SIGTERM: return "term";
    case SIGHUP: return "hup";
    case SIGINT: return "int";
    case SIGQUIT: return "quit";
    }
    return "sig" + QString::number(sig);
}

// The ends of a run: every ending signal to the process and to its group, then the ends that
// are no signal of the program's own.
QStringList Endings()
{
    QStringList endings;
    for (int sig : app::EndingSignals())
        endings << SignalName(sig) + "-pid" << SignalName(sig) + "-group";
    endings << "x-gone" << "renderer-on" << "kill9" << "power-loss" << "db-held-term";
    return endings;
}

int SignalOf(const QString& ending)
{
    for (int sig : app::EndingSignals())
        if (ending.startsWith(SignalName(sig) + "-"))
            return sig;
    return 0;
}

// The states that fill each slot of the journal (its run slot is the run's own description).
QMap<core::TJournalSlot, QStringList> StatesOfSlots()
{
    return {{core::TJournalSlot::Mail, {"html-mail", "stored-mail"}},
            {core::TJournalSlot::Cell, {"typed-cell", "typed-row"}},
            {core::TJournalSlot::List, {"unsaved-list", "stored-list"}},
            {core::TJournalSlot::Marks, {"mailing"}}};
}

bool IsMailState(const QString& state) { return state == "html-mail" || state == "stored-mail"; }
bool HasMail(const QString& state) { return IsMailState(state) || state == "mailing"; }
bool Killed(const QString& ending) { return ending.startsWith("kill9") || ending == "power-loss"; }

// ---- a power loss: the journal's writes not synced are taken back --------------------------------

// Each journal write first records what it replaces in an undo file beside the state; a sync
// removes the records of its file. After the process is killed, the outer test takes back every
// write still recorded, as a power loss loses what was not synced.
struct UndoLog {
    static inline std::mutex mutex;
    static inline QString path;
    static QString PathOf(int fd)
    {
        char buf[4096];
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), buf, sizeof buf);
        return n > 0 ? QString::fromLocal8Bit(buf, n) : QString();
    }
    static ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset)
    {
        QByteArray before(qsizetype(size), '\0');
        const ssize_t r = ::pread(fd, before.data(), size, offset);
        before.resize(std::max<ssize_t>(r, 0));
        {
            std::lock_guard lock(mutex);
            QJsonObject o{{"file", PathOf(fd)}, {"offset", qint64(offset)}, {"before", QString::fromLatin1(before.toBase64())}};
            QFile f(path);
            if (f.open(QIODevice::Append)) {
                f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n");
                f.flush();
                ::fsync(f.handle());
            }
        }
        return ::pwrite(fd, data, size, offset);
    }
    static int Sync(int fd)
    {
        const int r = ::fdatasync(fd);
        std::lock_guard lock(mutex);
        const QString file = PathOf(fd);
        QByteArray kept;
        for (const QByteArray& line : qlytest::readFileBytes(path).split('\n'))
            if (!line.isEmpty() && QJsonDocument::fromJson(line).object()["file"].toString() != file)
                kept += line + "\n";
        qlytest::writeFileBytes(path + ".new", kept);
        ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData());
        return r;
    }
    // The outer side: takes back every write recorded, newest first.
    static int TakeBack(const QString& log)
    {
        QList<QByteArray> lines = qlytest::readFileBytes(log).split('\n');
        int n = 0;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const QJsonObject o = QJsonDocument::fromJson(*it).object();
            if (o.isEmpty())
                continue;
            const QByteArray before = QByteArray::fromBase64(o["before"].toString().toLatin1());
            const int fd = ::open(QFile::encodeName(o["file"].toString()).constData(), O_WRONLY);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t w = ::pwrite(fd, before.constData(), size_t(before.size()), off_t(o["offset"].toInteger()));
                ::close(fd);
                ++n;
            }
        }
        return n;
    }
};

class EndingsInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kInner)) {
            GTEST_SKIP() << "runs inside EndingsDesktop.Matrix";
        }
        // Both runs of a cell share their settings, data and state folders (the test entry gives
        // each case folders of its own).
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            qputenv(name, (dir + "/" + QString::fromLatin1(name).toLower()).toUtf8());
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
    if (ending == "power-loss") {
        UndoLog::path = dir + "/undo.jsonl";
        core::JournalIo().pwrite = &UndoLog::Pwrite;
        core::JournalIo().fdatasync = &UndoLog::Sync;
    }
    qlytest::writeFileBytes(dir + "/kunden.csv", "Status;Email;Last Name;First Name;Ort;\r\n"
                                                 "0;anna@x.de;Adler;Anna;Bonn;\r\n"
                                                 "0;bert@x.de;Berg;Bert;Köln;\r\n"
                                                 "2;carl@x.de;Corn;Carl;Ulm;\r\n");
    const QStringList attachments = {dir + "/Programm.pdf", dir + "/Anfahrt.txt", dir + "/Bericht\nQ3.pdf"};
    for (const QString& a : attachments)
        qlytest::writeFileBytes(a, "Anhang " + a.toUtf8());

    if (state == "stored-list") {
        // An earlier run: the lists "Kunden" and "Lieferanten" stored, closed with "Lieferanten"
        // open (the settings remember that one).
        app::TMainForm& e = window.Start();
        window.LoadList(*clicker, dir + "/kunden.csv");
        for (const char* name : {"Kunden", "Lieferanten"}) {
            QLineEdit* box = e.ComboBoxFavorites->lineEdit();
            QTest::mouseClick(box, Qt::LeftButton);
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, name);
            window.Click(e.SpeedButtonSaveFavorite);
            ASSERT_TRUE(e.OpenListTable().startsWith("RL")) << clicker->seen.join('|').toStdString();
        }
        clicker->answers = {QMessageBox::No, QMessageBox::No, QMessageBox::No};
        ASSERT_TRUE(window.form->close()) << clicker->seen.join('|').toStdString();
        window.form.reset();
        clicker->answers.clear();
    }
    app::TMainForm& f = window.Start();
    // The program's own ends (the process ends as the program's does).
    auto endSignals = app::InstallEndSignals(f);
    auto sessionEnd = app::InstallSessionEnd(f);
    auto displayLoss = app::InstallDisplayLoss(f);
    ASSERT_TRUE(endSignals);

    QJsonObject expected;
    if (state == "html-mail") {
        window.TypeSubject("Einladung Sommerfest");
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
    } else if (state == "stored-list") {
        // This run: "Kunden" chosen in the name box (Up and Down go through the names, as the
        // keyboard does), the second row clicked; nothing typed.
        window.Click(f.SpeedButtonRecipients);
        ASSERT_EQ(f.ComboBoxFavorites->currentText(), "Lieferanten");
        f.ComboBoxFavorites->setFocus(Qt::TabFocusReason);
        const int kunden = f.ComboBoxFavorites->findText("Kunden");
        ASSERT_GE(kunden, 0);
        QTest::keyClick(f.ComboBoxFavorites, kunden < f.ComboBoxFavorites->currentIndex() ? Qt::Key_Up : Qt::Key_Down);
        ASSERT_EQ(f.ComboBoxFavorites->currentText(), "Kunden");
        const QString table = f.OpenListTable();
        ASSERT_TRUE(table.startsWith("RL"));
        ASSERT_EQ(f.Connection().Scalar("SELECT Name FROM RecipientsLists WHERE ID = ?", {table.mid(2).toInt()}).toString(), "Kunden");
        recipients::TRecipientsGrid* grid = f.Grid();
        window.Activate();
        const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[size_t(window.TypedColumns().front())], 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
        ASSERT_EQ(f.ListStore().DataSet().State(), db::dsBrowse);
        expected["list"] = table;
        expected["row"] = f.ListStore().DataSet().FieldByName("_ID")->AsInteger();
        ASSERT_GT(expected["row"].toInteger(), 1);
        ASSERT_FALSE(f.SpeedButtonSaveFavorite->isEnabled());
    } else {
        window.LoadList(*clicker, dir + "/kunden.csv");
        // The rows as the table holds them, and with the row being typed as typed: a stored row
        // edited (typed-cell) or a new row (typed-row), one text into each of the list's columns,
        // Tab between them, the last text still in its editor and the row not posted.
        QStringList rows = Rows(f.Connection(), f.ListStore().TEMP, false);
        if (state == "typed-cell" || state == "typed-row") {
            window.Click(f.SpeedButtonRecipients);
            const std::vector<int> columns = window.TypedColumns();
            ASSERT_FALSE(columns.empty());
            QStringList texts;
            for (size_t i = 0; i < columns.size(); ++i)
                texts << QString::fromUtf8("Eingabe %1 ä").arg(i + 1);
            const int row = state == "typed-cell" ? 1 : -1;
            window.TypeRow(row, texts, columns.front());
            ASSERT_NE(f.Grid()->DataSet()->State(), db::dsBrowse) << "the row is not posted";
            if (row < 0)
                rows << "0|" + texts.join('|');
            else
                rows[row + 1] = rows[row + 1].section('|', 0, 0) + '|' + texts.join('|');
        }
        expected["rows"] = ToJson(rows);
    }
    if (ending == "renderer-on") {
        // The renderer goes while the user types on: the editor says so, comes back, and takes
        // the next keys.
        TORVHTMLEditor* editor = f.ORVHTMLEditor1;
        ASSERT_GT(editor->RendererProcessId(), 0);
        ASSERT_EQ(::kill(pid_t(editor->RendererProcessId()), SIGKILL), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->RendererRestarts() == 1 && !editor->RendererGone(); }, 20000));
        ASSERT_TRUE(editor->RendererNoticeBar() && editor->RendererNoticeBar()->isVisible());
        window.TypeHtmlBody(" nach dem Absturz", true);
    }
    if (HasMail(state)) {
        const app::TKeptMail typed = f.ContentPage().MailToKeep();
        expected["subject"] = typed.subject;
        expected["body"] = typed.body;
    }
    WriteJson(dir + "/expected.json", expected);
    // What was typed is more than a second old when the end comes, and what the window's
    // journal took of it is on the disk (its own thread writes it, and a busy disk can take
    // longer than that second).
    QTest::qWait(1200);
    if (core::TWorkJournal* journal = f.RunJournal() ? f.RunJournal()->Journal() : nullptr) {
        ASSERT_TRUE(QTest::qWaitFor([journal] {
            const core::TJournalState set = journal->State();
            for (auto it = set.cbegin(); it != set.cend(); ++it)
                if (!journal->Holds(it.key()))
                    return false;
            return true;
        }, 60000)) << "the journal did not write what it took within a minute";
    }
    qlytest::writeFileBytes(dir + "/ready", "");
    // Ended from outside: the process never comes back here.
    QTest::qWait(120000);
    ADD_FAILURE() << "the ending never came";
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
    if (g.Connection().TableExists(g.ListStore().TEMP))
        after["rows"] = ToJson(Rows(g.Connection(), g.ListStore().TEMP, false));
    after["listChanged"] = g.SpeedButtonSaveFavorite->isEnabled();
    after["list"] = g.OpenListTable();
    after["listName"] = g.ComboBoxFavorites->currentText();
    try {
        after["row"] = g.ListStore().DataSet().FieldByName("_ID")->AsInteger();
    } catch (const std::exception&) {
    }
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
            ASSERT_TRUE(QTest::qWaitFor([&] { return g.SpeedButtonSaveMailToDB->isVisible(); }, 30000))
                << "the content page did not show";
            desktoptest::settleInput();
            const int before = clicker->seen.size();
            ASSERT_TRUE(realClick(g.SpeedButtonSaveMailToDB));
            desktoptest::settleInput();  // the click handled: a box it brings has come by now
            // The box, if one comes (the Clicker records and answers it); no box is an outcome too,
            // which the outer test then finds missing.
            (void)QTest::qWaitFor([&] { return clicker->seen.size() > before; }, 30000);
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
    // Nothing left to offer a second time: no journal of a gone run, nothing set aside.
    after["goneLeft"] = int(core::ClaimGoneJournals(core::GetStateFolder("Quillory"), g.RunJournal()->Journal()->Base()).size());
    after["keptLeft"] = g.Connection().TableExists("KeptAside") ? g.Connection().Scalar("SELECT count(*) FROM KeptAside").toInt() : 0;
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
        process.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ardelay", "60000"});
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

// The X server the runs of one test share, as the runs of a program on a desktop share its
// display: a run ended by a signal or kill -9 leaves nothing on the server once its connections
// are closed. An ending that took the server away (x-gone) is followed by a new one.
struct XServers {
    std::unique_ptr<XServer> current;
    XServer* Running()
    {
        if (!current || current->process.state() != QProcess::Running) {
            current = std::make_unique<XServer>();
            if (!current->Start())
                current.reset();
        }
        return current.get();
    }
};

// One run of the program (this test program, one inner case), in a process group of its own.
struct ProgramRun {
    QProcess process;
    pid_t group = 0;

    // ignoring: the run starts with the ending signals ignored, as nohup and a script's
    // background job start a program.
    void Start(const QProcessEnvironment& env, const QString& innerCase, bool ignoring = false)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([ignoring] {
            ::setpgid(0, 0);
            qlytest::defaultEndingSignals();
            if (ignoring)
                for (int sig : {SIGHUP, SIGINT, SIGQUIT})
                    ::signal(sig, SIG_IGN);
        });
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

// Another program that holds the database's write lock (sqlite3 with BEGIN IMMEDIATE).
struct DatabaseHolder {
    QProcess process;
    bool Hold(const QString& file)
    {
        process.start("sqlite3", {file});
        if (!process.waitForStarted(5000))
            return false;
        // The shell waits for a moment when the program writes just then.
        process.write(".timeout 20000\nBEGIN IMMEDIATE;\n");
        // Held once another connection cannot take the write lock.
        return desktoptest::waitFor(
            [&] {
                db::Connection probe;
                try {
                    probe.Open(file);
                    probe.SetBusyTimeout(0);
                    probe.Execute("BEGIN IMMEDIATE");
                    probe.Execute("ROLLBACK");
                    return false;
                } catch (const std::exception&) {
                    return true;
                }
            },
            20000);
    }
    ~DatabaseHolder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.write("ROLLBACK;\n.quit\n");
            process.closeWriteChannel();
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }
};

struct Cell {
    QString ending;
    QString state;
    int moment = 0; // kill -9: ms after the state stands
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
    v.Check(after["goneLeft"].toInt() == 0 && after["keptLeft"].toInt() == 0, "nothing left over to offer twice");
    if (cell.state == "mailing") {
        // Every mail the server took is marked (1 sent, 2 may have arrived) at the next start
        // (the marks the database had not taken are written first), except after a kill at most
        // the one mail the worker was sending.
        QMap<QString, int> status;
        const QStringList rows = FromJson(after["rows"]);
        for (const QString& row : rows.mid(1))
            status.insert(row.section('|', 1, 1), row.section('|', 0, 0).toInt());
        int unmarked = 0;
        for (const QString& address : FromJson(after["accepted"]))
            if (status.value(address) == 0)
                ++unmarked;
        v.Check(questions.filter("Die ungespeicherte Empfängerliste mit 20 Empfängern").size() == 1, "the list offered once");
        v.Check(rows.size() == 21, "20 rows");
        v.Check(unmarked <= (Killed(cell.ending) ? 1 : 0), QString("%1 mail(s) the server took are not marked").arg(unmarked));
        v.Check(questions.filter("Die Mail \"Rundschreiben\"").size() == 1, "the mail offered once");
        v.Check(after["subject"] == expected["subject"] && after["body"] == expected["body"], "mail = typed mail");
        v.notes << QString("%1 mail(s) taken by the server, %2 unmarked").arg(FromJson(after["accepted"]).size()).arg(unmarked);
        return v;
    }
    if (cell.state == "stored-list") {
        // The list that was open, not the one the settings remember from an earlier close, nor
        // a new one; where it stood; nothing asked, nothing changed.
        v.Check(after["list"] == expected["list"], "the list open at the end is open again (" + after["list"].toString() + ")");
        v.Check(after["listName"].toString() == "Kunden", "its name in the name box");
        v.Check(after["row"] == expected["row"], "on the row it stood on");
        v.Check(questions.isEmpty(), "nothing asked: " + questions.join('|'));
        v.Check(!after["listChanged"].toBool(), "unchanged");
        return v;
    }
    if (IsMailState(cell.state)) {
        v.Check(questions.filter("Die Mail \"" + expected["subject"].toString() + "\"").size() == 1, "the mail offered once");
        v.Check(after["subject"] == expected["subject"], "subject");
        v.Check(after["body"] == expected["body"], "body = typed body");
        v.Check(after["attachments"] == expected["attachments"], "attachments");
        v.Check(after["mailChanged"].toBool(), "restored as unsaved");
        const QJsonArray stored = after["stored"].toArray();
        v.Check(stored.size() == 1 && stored[0].toArray()[1].toString() == expected["body"].toString(),
                "stored after \"Speichern\": body = typed body, one mail");
    } else {
        v.Check(questions.filter("Die ungespeicherte Empfängerliste").size() == 1, "the list offered once");
        v.Check(after["rows"] == expected["rows"], "rows = typed rows");
        v.Check(after["listChanged"].toBool(), "restored as unsaved");
    }
    return v;
}

QStringList OnlyStates()
{
    return Env("QLY_ENDINGS_STATES").split(',', Qt::SkipEmptyParts);
}

// Every slot of the journal but the run's own has its states.
QStringList States()
{
    QStringList states;
    const auto of = StatesOfSlots();
    for (core::TJournalSlot slot : core::JournalSlots()) {
        if (slot == core::TJournalSlot::Run)
            continue;
        EXPECT_TRUE(of.contains(slot)) << "no state fills the journal's slot " << core::JournalSlotName(slot).toStdString();
        states << of.value(slot);
    }
    return states;
}

// The cells CI runs; the full matrix with QLY_ENDINGS_MATRIX=full.
QList<Cell> Cells()
{
    QList<Cell> cells;
    const bool full = Env("QLY_ENDINGS_MATRIX") == "full";
    const int kills = qEnvironmentVariableIsSet("QLY_ENDINGS_KILLS") ? Env("QLY_ENDINGS_KILLS").toInt() : full ? 20 : 1;
    quint32 seed = qEnvironmentVariableIsSet("QLY_ENDINGS_SEED") ? Env("QLY_ENDINGS_SEED").toUInt() : 7601;
    QRandomGenerator random(seed);
    const QStringList onlyEndings = Env("QLY_ENDINGS_ENDINGS").split(',', Qt::SkipEmptyParts);
    for (const QString& e : Endings()) {
        if (!onlyEndings.isEmpty() && !onlyEndings.contains(e))
            continue;
        for (const QString& s : States()) {
            if (!OnlyStates().isEmpty() && !OnlyStates().contains(s))
                continue;
            if (e == "kill9") {
                for (int k = 0; k < kills; ++k)
                    cells.append({e, s, int(random.bounded(3000))});
            } else {
                cells.append({e, s});
            }
        }
    }
    if (!full) {
        // One cell per kind of end, across the states.
        const QList<std::pair<QString, QString>> few = {{"int-group", "html-mail"}, {"term-pid", "typed-cell"},
                                                        {"db-held-term", "mailing"}, {"kill9", "stored-mail"},
                                                        {"kill9", "typed-row"}};
        QList<Cell> some;
        for (const Cell& c : cells)
            for (const auto& [e, s] : few)
                if (c.ending == e && c.state == s)
                    some << c;
        cells = some;
    }
    return cells;
}

// The two runs of a cell in a folder of its own: the program made the state and was ended, then
// the next start. The second run's report; the ending's duration.
struct CellResult {
    QJsonObject expected, after;
    double endSeconds = -1;
    int endSignal = 0; // the signal the first run ended by (0: it exited)
    bool complete = false;
};

CellResult RunCell(XServers& servers, const Cell& cell, const QString& dir, const std::function<void()>& betweenRuns = {},
                   const QStringList& restartEnv = {})
{
    CellResult result;
    QDir().mkpath(dir);
    QProcessEnvironment env = desktoptest::desktopEnvironment(kInner);
    env.insert("QLY_ENDINGS_DIR", dir);
    env.insert("QLY_ENDINGS_STATE", cell.state);
    env.insert("QLY_ENDINGS_ENDING", cell.ending);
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
        XServer* x = servers.Running();
        if (!x) {
            ADD_FAILURE() << "Xvfb did not start";
            return result;
        }
        env.insert("DISPLAY", x->display);
        ProgramRun run;
        run.Start(env, "Prepare", cell.ending == "ignored-then-term");
        desktoptest::waitFor([&] { return QFile::exists(dir + "/ready") || run.process.state() == QProcess::NotRunning; },
                             180000);
        if (!QFile::exists(dir + "/ready")) {
            run.WaitFinished(5000);
            ADD_FAILURE() << "the state was not made:\n" << run.process.readAll().toStdString();
            return result;
        }
        // Another program holds the database: the mailing's marks wait (the log says so), the
        // end must not wait for it.
        DatabaseHolder holder;
        if (cell.ending == "db-held-term" || cell.state == "mailing") {
            if (!holder.Hold(dir + "/program/qly.db")) {
                ADD_FAILURE() << "sqlite3 could not hold the database";
                return result;
            }
            desktoptest::runFor(1500);
        }
        if (cell.ending == "kill9")
            desktoptest::runFor(cell.moment);
        QElapsedTimer t;
        t.start();
        const pid_t pid = pid_t(run.process.processId());
        if (const int sig = SignalOf(cell.ending))
            ::kill(cell.ending.endsWith("-group") ? -run.group : pid, sig);
        else if (cell.ending == "x-gone")
            x->process.kill();
        else if (cell.ending == "kill9" || cell.ending == "power-loss")
            ::kill(-run.group, SIGKILL);
        else if (cell.ending == "db-held-term" || cell.ending == "renderer-on")
            ::kill(pid, SIGTERM);
        else if (cell.ending == "ignored-then-term") {
            // The signals it was started with ignored, to its group (the terminal closed, Ctrl+C,
            // Ctrl+\\); the program goes on until the SIGTERM.
            for (int sig : {SIGHUP, SIGINT, SIGQUIT})
                ::kill(-run.group, sig);
            desktoptest::runFor(2000);
            ::kill(pid, SIGTERM);
        }
        if (!run.WaitFinished(60000)) {
            ADD_FAILURE() << "the program did not end";
            return result;
        }
        result.endSeconds = t.elapsed() / 1000.0;
        if (run.process.exitStatus() == QProcess::CrashExit)
            result.endSignal = run.process.exitCode();
        ::kill(-run.group, SIGKILL); // helpers left
        if (cell.ending == "x-gone")
            servers.current.reset(); // the next start gets a new server
        if (cell.ending == "power-loss")
            UndoLog::TakeBack(dir + "/undo.jsonl");
    }
    if (betweenRuns)
        betweenRuns();
    for (const QString& name : restartEnv)
        env.insert(name, "1");
    {
        XServer* x = servers.Running();
        if (!x) {
            ADD_FAILURE() << "Xvfb did not start";
            return result;
        }
        env.insert("DISPLAY", x->display);
        env.insert("QLY_ENDINGS_ENDING", "");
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
    return QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty()
           || QStandardPaths::findExecutable("sqlite3").isEmpty();
}

TEST(EndingsDesktop, Matrix)
{
    if (qEnvironmentVariableIsSet(kInner)) {
        GTEST_SKIP() << "the inner run";
    }
    if (DesktopMissing()) {
        GTEST_SKIP() << "Xvfb, xdotool or sqlite3 is not installed";
    }
    qlytest::TempDir top;
    XServers servers;
    int cellNumber = 0;
    for (const Cell& cell : Cells()) {
        const QString name = cell.ending + (cell.ending == "kill9" ? "@" + QString::number(cell.moment) + "ms" : QString());
        SCOPED_TRACE((name + " x " + cell.state).toStdString());
        if (cell.ending == "renderer-on" && !IsMailState(cell.state)) {
            std::printf("[ ENDING ] %-16s x %-13s n/a: no HTML mail being typed\n", qPrintable(name), qPrintable(cell.state));
            continue;
        }
        const CellResult r = RunCell(servers, cell, top.file(QString::number(++cellNumber)));
        if (!r.complete)
            continue;
        const Verdict v = Judge(cell, r.expected, r.after);
        std::printf("[ ENDING ] %-16s x %-13s ended in %5.2f s: %s%s\n", qPrintable(name), qPrintable(cell.state), r.endSeconds,
                    v.ok ? "offered back as typed, once" : "FAILED",
                    v.notes.isEmpty() ? "" : qPrintable(" (" + v.notes.join("; ") + ")"));
        std::fflush(stdout);
        EXPECT_TRUE(v.ok) << v.notes.join("; ").toStdString() << "\nexpected: "
                          << QJsonDocument(r.expected).toJson().toStdString()
                          << "\nafter: " << QJsonDocument(r.after).toJson().toStdString();
    }
}

// A stored list open at the end is open again at the next start, whatever the end: a terminal's
// Ctrl+C, SIGTERM, kill -9. Not the list the settings remember from an earlier ordinary close,
// not a new list (the matrix's stored-list cells; QLY_ENDINGS_MATRIX=full runs all endings).
TEST(EndingsDesktop, AStoredListOpenAtTheEndIsOpenAgain)
{
    if (qEnvironmentVariableIsSet(kInner)) {
        GTEST_SKIP() << "the inner run";
    }
    if (DesktopMissing()) {
        GTEST_SKIP() << "Xvfb, xdotool or sqlite3 is not installed";
    }
    qlytest::TempDir top;
    XServers servers;
    int cellNumber = 0;
    for (const Cell& cell : {Cell{"term-pid", "stored-list"}, Cell{"int-group", "stored-list"},
                             Cell{"kill9", "stored-list", int(QRandomGenerator::global()->bounded(3000))}}) {
        SCOPED_TRACE((cell.ending + " @" + QString::number(cell.moment) + "ms").toStdString());
        const CellResult r = RunCell(servers, cell, top.file(QString::number(++cellNumber)));
        ASSERT_TRUE(r.complete);
        const Verdict v = Judge(cell, r.expected, r.after);
        std::printf("[ ENDING ] %-16s x %-13s ended in %5.2f s: %s\n", qPrintable(cell.ending), qPrintable(cell.state), r.endSeconds,
                    v.ok ? "open again" : qPrintable("FAILED (" + v.notes.join("; ") + ")"));
        std::fflush(stdout);
        EXPECT_TRUE(v.ok) << v.notes.join("; ").toStdString() << "\nexpected: " << QJsonDocument(r.expected).toJson().toStdString()
                          << "\nafter: " << QJsonDocument(r.after).toJson().toStdString();
    }
}

// Started with SIGHUP, SIGINT and SIGQUIT ignored (under nohup, as a background job of a script),
// the program keeps them ignored: sent to its group they do not end it; the SIGTERM after them
// does, and the typed mail is offered back at the next start.
TEST(EndingsDesktop, SignalsIgnoredAtTheStartStayIgnored)
{
    if (qEnvironmentVariableIsSet(kInner)) {
        GTEST_SKIP() << "the inner run";
    }
    if (DesktopMissing()) {
        GTEST_SKIP() << "Xvfb, xdotool or sqlite3 is not installed";
    }
    qlytest::TempDir top;
    const Cell cell{"ignored-then-term", "html-mail"};
    XServers servers;
    const CellResult r = RunCell(servers, cell, top.file("cell"));
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.endSignal, SIGTERM) << "ended by a signal it was started with ignored";
    const Verdict v = Judge(cell, r.expected, r.after);
    EXPECT_TRUE(v.ok) << v.notes.join("; ").toStdString();
}

// An attachment of the mail kept at the end is deleted before the next start: "Speichern",
// clicked through the X server in the real window, names it in a box and stores the mail
// without it.
TEST(EndingsDesktop, AnAttachmentGoneByTheNextStartIsNamedAtARealClick)
{
    if (qEnvironmentVariableIsSet(kInner)) {
        GTEST_SKIP() << "the inner run";
    }
    if (DesktopMissing()) {
        GTEST_SKIP() << "Xvfb, xdotool or sqlite3 is not installed";
    }
    qlytest::TempDir top;
    const QString dir = top.file("cell");
    XServers servers;
    const CellResult r = RunCell(servers, {"term-pid", "html-mail"}, dir, [&] { ASSERT_TRUE(QFile::remove(dir + "/Anfahrt.txt")); },
                                 {"QLY_ENDINGS_REAL_CLICKS"});
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(FromJson(r.after["attachments"]), QStringList({dir + "/Programm.pdf", dir + "/Bericht\nQ3.pdf"}));
    EXPECT_EQ(FromJson(r.after["afterSave"]),
              QStringList{QString::fromUtf8("Folgende Anhänge können nicht gespeichert werden; die Mail wurde ohne sie "
                                            "gespeichert:\n\nDie Datei „%1/Anfahrt.txt“ wurde nicht gefunden.")
                              .arg(dir)});
    EXPECT_EQ(FromJson(r.after["storedAttachments"]), QStringList({dir + "/Programm.pdf", dir + "/Bericht\nQ3.pdf"}));
}

} // namespace

// The program's main window with the reporter on: an error raised by a key in the SMTP server
// field becomes a report (dialog, answered at once, and log), and the program goes on.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QImage>
#include <QColor>
#include <gtest/gtest.h>

TEST(SivrelProgram, ErrorFromAKeyIsReportedAndTheProgramGoesOn)
{
    // The temporary directory stands in for the home area. Each XDG variable points to a
    // subdirectory named after the variable itself, which is why the log path further down begins
    // with "XDG_STATE_HOME/".
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // With auto-answer set, the report dialog closes without a user and prints "[dialog] ..."
    // lines to stderr, which the assertions below look for.
    env.insert("QLY_SIVREL_AUTOANSWER", "1");
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        env.insert(name, home.filePath(QString::fromLatin1(name)));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    program.start(QStringLiteral(QLY_MAINWINDOW), {});
    // The limit is two minutes. A timeout fails the test here, before any partial output is read.
    ASSERT_TRUE(program.waitForFinished(120000));
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    // The program must print "went on visible=1" after the report, which shows it kept running
    // with its window shown.
    EXPECT_TRUE(out.contains(QStringLiteral("went on visible=1"))) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("[dialog] Exception Log Check.")));
    // Any "[box]" line on stderr fails the test, so the error must surface through the dialog
    // alone.
    EXPECT_FALSE(err.contains(QStringLiteral("[box]")));

    QFile log(home.filePath(QStringLiteral("XDG_STATE_HOME/ORV Software/Quillory/qly_reporter_mainwindow.slf")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString() << err.toStdString();
    const QString text = QString::fromUtf8(log.readAll());
    // Log rows end in CRLF, so the split below uses "\r\n". The message row must match with its
    // two leading spaces.
    EXPECT_TRUE(text.contains(QStringLiteral("  2.5 Message: Exception Log Check.\r\n"))) << text.toStdString();
    // The frame of the key handler, with the line of its throw.
    QString frame;
    // If several rows name the handler, the last one wins, because frame is overwritten each time.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        if (line.contains(QStringLiteral("|EditSmtpServerKeyDown")))
            frame = line;
    // Frame rows are pipe-separated. The row must carry both the source file name and the class
    // name as fields.
    EXPECT_TRUE(frame.contains(QStringLiteral("|MainForm.cpp")) && frame.contains(QStringLiteral("|TMainForm")))
        << frame.toStdString() << "\n" << text.toStdString();
    QFile source(QStringLiteral(QLY_SOURCE_DIR "/app/MainForm.cpp"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(source.readAll()).split(u'\n');
    // The match needs the exact text, including the eight leading spaces. indexOf is zero-based,
    // so +1 gives a one-based line. A miss gives -1+1 = 0, which the next assertion rejects.
    const int throwLine = int(lines.indexOf(QStringLiteral("        throw std::runtime_error(\"Exception Log Check\");"))) + 1;
    ASSERT_GT(throwLine, 0);
    EXPECT_TRUE(frame.contains(QStringLiteral("|%1").arg(throwLine))) << frame.toStdString() << " line " << throwLine;
}

// For each crash mode, the test finds the marked source line, runs the crash program with that
// mode, and checks the log row and the stderr dialog line. For helper dialogs it also checks the
// stack and module counts.
TEST(SivrelProgram, CrashesLeaveALogEntryNamingTheFaultingFunctionAndLine)
{
    // The crash program's source is scanned for "// crash line: <function>" markers, which give
    // the line number each log row must name.
    QFile source(QStringLiteral(QLY_CRASH_SOURCE));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(source.readAll()).split(u'\n');
    // A crashed or frozen window thread gets the whole report dialog from the helper process.
    struct {
        const char* mode;
        const char* function;
        const char* dialog;
    } cases[] = {{"segv", "WriteThroughNull", "[dialog from helper] Access violation at address "},
                 {"throw", "ThrowFromSlot", "[dialog] Slot failed."},
                 {"abort", "AbortInSlot", "[dialog from helper] Abnormal program termination.|"},
                 {"thread", "WorkerFault", "[dialog] Access violation at address "},
                 {"freeze", "BusyLoop", "[dialog from helper] The application seems to be frozen.|"}};
    // Each case gets its own temporary directory and process, so a log left by one mode cannot
    // satisfy another.
    for (const auto& c : cases) {
        int line = 0;
        // The scan keeps the last matching marker, and i + 1 turns the index into a one-based line
        // number.
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(QStringLiteral("// crash line: ") + QString::fromLatin1(c.function)))
                line = i + 1;
        ASSERT_GT(line, 0) << c.function;
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QLY_SIVREL_AUTOANSWER", "1");
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        // Screenshots are requested only when QLY_EXC_SHOTS is set, with one file per mode, for
        // example helper-segv.png.
        const QString shots = qEnvironmentVariable("QLY_EXC_SHOTS");
        if (!shots.isEmpty())
            env.insert("QLY_SIVREL_AUTOANSWER_SHOT", shots + QStringLiteral("/helper-%1.png").arg(QString::fromLatin1(c.mode)));
        // Only segv ticks the copy box. The check at the end of the loop expects the clipboard
        // line exactly when copy is true, so every other mode must not produce it.
        const bool copy = QByteArray(c.mode) == "segv";
        if (copy)
            env.insert("QLY_SIVREL_AUTOANSWER_COPY", "1");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QLY_CRASH), {QString::fromLatin1(c.mode)});
        ASSERT_TRUE(program.waitForFinished(60000)) << c.mode;
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QFile log(home.filePath(QStringLiteral("state/qly_reporter_crash.slf")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << c.mode << "\n" << err.toStdString();
        const QString text = QString::fromUtf8(log.readAll());
        bool found = false;
        // Once any row names both "|<function>" and "|<line>", found stays true for the rest of
        // the rows.
        for (const QString& row : text.split(QStringLiteral("\r\n")))
            found = found || (row.contains(QStringLiteral("|") + QString::fromLatin1(c.function))
                              && row.contains(QStringLiteral("|%1").arg(line)));
        // In throw mode the error comes from a slot and is answered in-process, so the program
        // must still print "went on".
        if (QByteArray(c.mode) == "throw") {
            EXPECT_TRUE(program.readAllStandardOutput().contains("went on"));
        }
        EXPECT_TRUE(found) << c.mode << "\n" << text.left(4000).toStdString() << "\n" << err.toStdString();
        const qsizetype at = err.indexOf(QString::fromLatin1(c.dialog));
        EXPECT_GE(at, 0) << c.mode << "\n" << err.toStdString();
        // section keeps only the stderr line that starts at the match, and that line must split on
        // '|' into exactly three parts. For example, "...termination.|25|40" gives 25 and 40, and
        // both must exceed 3.
        if (at >= 0 && QByteArray(c.dialog).contains("helper")) {
            // The helper got the call stack and the modules too.
            const QStringList parts = err.mid(at).section(u'\n', 0, 0).split(u'|');
            ASSERT_EQ(parts.size(), 3) << c.mode;
            EXPECT_GT(parts[1].toInt(), 3) << c.mode;
            EXPECT_GT(parts[2].toInt(), 3) << c.mode;
        }
        // The copy box ticked in the helper's dialog: another helper copies the report.
        EXPECT_EQ(err.contains(QStringLiteral("[clipboard from helper] SivrelLog 4.6.7")), copy) << c.mode << "\n" << err.toStdString();
    }
}

// The test is skipped when xvfb-run is not on the PATH. Otherwise it runs the segv crash under a
// virtual X server on the xcb platform, so the helper's dialog is grabbed as a real image.
TEST(SivrelProgram, XcbUnderXvfbAWindowThreadCrashShowsTheDialogThroughTheHelper)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QLY_SIVREL_AUTOANSWER", "1");
    env.insert("XDG_STATE_HOME", home.filePath("state"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    const QString shot = home.filePath(QStringLiteral("dialog.png"));
    env.insert("QLY_SIVREL_AUTOANSWER_SHOT", shot);
    program.setProcessEnvironment(env);
    // -a picks a free display number, and -s passes the server a 1024x768 screen at 24-bit depth.
    // Arguments after that are the crash program and its mode.
    program.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                                               QStringLiteral(QLY_CRASH), QStringLiteral("segv")});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("[dialog from helper] Access violation at address "))) << err.toStdString();
    // The helper's dialog, grabbed on the xcb platform, with the custom caption in its first rows.
    const QImage picture(shot);
    // A null image means the helper wrote no screenshot, or wrote one Qt cannot load.
    ASSERT_FALSE(picture.isNull()) << err.toStdString();
    EXPECT_GE(picture.width(), 250);
    // The first band of the caption gradient, active or not.
    const QColor caption(picture.pixel(picture.width() - 6, 4));
    EXPECT_TRUE(caption == QColor(125, 148, 186) || caption == QColor(145, 145, 145)) << caption.name().toStdString();
    const QString copy = qEnvironmentVariable("QLY_EXC_SHOTS");
    // The grabbed image is kept only when QLY_EXC_SHOTS names a directory, and the result of the
    // copy is not checked.
    if (!copy.isEmpty())
        QFile::copy(shot, copy + QStringLiteral("/xvfb-helper-dialog.png"));
}

// A fault before the program has made its application object: started without any display (the
// toolkit gives up), or a fault fired into its start before that object exists. The report goes
// to the standard error output and into the log, after the toolkit's own lines.
TEST(SivrelProgram, AFaultBeforeTheApplicationObjectIsReportedOnStderrAndInTheLog)
{
    // crash selects whether the process must end by a signal (CrashExit) or by a normal exit with
    // code 1.
    const struct {
        const char* name;
        const char* platform; // nullptr: no display of any kind
        const char* early;    // the fault fired before the application object, or nullptr
        bool crash;
        const char* message;
        const char* toolkitLine;
    } cases[] = {
        {"no display", nullptr, nullptr, true, "Abnormal program termination.", "could not connect to display"},
        {"SIGSEGV", "offscreen", "segv", true, "Access violation at address", nullptr},
        {"SIGABRT", "offscreen", "abort", true, "Abnormal program termination.", nullptr},
        {"exception", "offscreen", "throw", false, "Early failure.", nullptr},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags each failure with the case name, because the assertions themselves do
        // not print it.
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Display and auto-answer settings inherited from the test run are removed. Only the
        // case's own platform reaches the program, so with none set the toolkit cannot connect.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QLY_SIVREL_AUTOANSWER"})
            env.remove(QString::fromLatin1(name));
        if (c.platform)
            env.insert("QT_QPA_PLATFORM", c.platform);
        if (c.early) {
            // The preloaded library fires the fault named in QLY_FAULT_EARLY, which is segv, abort
            // or throw, before the application object exists.
            env.insert("LD_PRELOAD", QLY_FAULT_PRELOAD);
            env.insert("QLY_FAULT_EARLY", c.early);
        }
        // HOME and XDG_STATE_HOME both point into the temporary directory, so the log is written
        // under the "state" subdirectory.
        env.insert("HOME", home.path());
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        program.start(QStringLiteral(QLY_QUILLORY), {});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), c.crash ? QProcess::CrashExit : QProcess::NormalExit);
        if (!c.crash) {
            EXPECT_EQ(program.exitCode(), 1);
        }
        const QString err = QString::fromUtf8(program.readAllStandardError());
        if (c.toolkitLine) {
            EXPECT_TRUE(err.contains(QString::fromLatin1(c.toolkitLine))) << err.toStdString();
        }
        // The stderr report uses CRLF endings like the log, and for the no-display case it must
        // come after the toolkit's own line.
        EXPECT_TRUE(err.contains(QStringLiteral("An error has occurred during program execution.\r\n"))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("2.5 Message: ") + QString::fromLatin1(c.message))) << err.toStdString();
        QFile log(home.filePath(QStringLiteral("state/ORV Software/Quillory/quillory.slf")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << err.toStdString();
        const QString text = QString::fromUtf8(log.readAll());
        // The message must appear exactly once. A second report of the same fault would make the
        // count 2.
        EXPECT_EQ(text.count(QStringLiteral("2.5 Message: ") + QString::fromLatin1(c.message)), 1) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("????")));
    }
}

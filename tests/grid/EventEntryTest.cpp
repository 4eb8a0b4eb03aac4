// The grid family and the small controls run inside other programs too, whose plain QApplication
// catches nothing. Every object of theirs takes its events through its own guard: a failure met
// in a handler is told (a known one in German) or shown as a fault right there, and never leaves
// for the host. This test program has such a plain QApplication.
#include "controls/About.h"
#include "controls/ChmHelp.h"
#include "controls/FileDropTarget.h"
#include "controls/FocusReturn.h"
#include "controls/HelpRouter.h"
#include "controls/ORVForm.h"
#include "controls/OrvRollOverButtons.h"
#include "controls/ProgressPanel.h"
#include "controls/StateImage.h"
#include "controls/UrlLabel.h"
#include "controls/ZedSpin.h"
#include "controls/nbStatusBar.h"
#include "controls/shell/OrvFileList.h"
#include "grid/GridStartup.h"
#include "grid/GridSearchBar.h"
#include "grid/ZodUvuz.h"
#include "grid/ZodUvuzFooter.h"
#include "platform/app/Application.h"
#include "platform/app/EventGuard.h"
#include "platform/app/KnownError.h"
#include "platform/db/Connection.h"
#include "SmallDisk.h"
#include "TestUtil.h"
#include "recipients/datagrid/XDBGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cxxabi.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <sys/stat.h>

namespace {

QString TypeName(QObject* o)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*o).name(), nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && name ? name : typeid(*o).name());
    std::free(name);
    return text;
}

// A class of the program's own (Qt's classes, private ones included, begin with Q).
bool Ours(QObject* o) { return !TypeName(o).startsWith(QLatin1Char('Q')); }

struct Sweep {
    int ours = 0;
    QStringList unguarded;
};

// Sends the guards' probe to the root and every object below it; the probe raises inside each
// guard it reaches, so an object of ours whose guard did not count it takes events unguarded.
Sweep SendProbes(QObject* root)
{
    Sweep sweep;
    QList<QObject*> all = root->findChildren<QObject*>();
    all.prepend(root);
    for (QObject* o : all) {
        if (!Ours(o))
            continue;
        ++sweep.ours;
        const int before = platform::GuardProbesCaught();
        QEvent probe(platform::GuardProbeEvent());
        try {
            QCoreApplication::sendEvent(o, &probe);
        } catch (...) {
            sweep.unguarded << TypeName(o) + QStringLiteral(" (the probe left it)");
            continue;
        }
        if (platform::GuardProbesCaught() != before + 1)
            sweep.unguarded << TypeName(o);
    }
    return sweep;
}

// Closes every message box that opens, noting its name and text.
class BoxReader : public QObject {
public:
    QStringList seen;
    BoxReader()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    seen << box->objectName() + QLatin1Char('|') + box->text();
                    box->done(QMessageBox::Ok);
                }
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

// Each case starts the grid family and ends it again, so a case after it in the same process
// (a start on another thread, a count of the OLE stand-in) finds the family down as at launch.
class EventEntry : public ::testing::Test {
protected:
    void SetUp() override { grid::GridFamilyStartup(); }
    void TearDown() override { grid::GridFamilyShutdown(); }
};

} // namespace

TEST_F(EventEntry, EveryObjectOfTheGridFamilyAndTheControlsGuardsItsEvents)
{
    ASSERT_EQ(platform::Application::Instance(), nullptr) << "the test needs another program's plain QApplication";
    QWidget host;
    host.resize(900, 700);
    // A string grid with every part it makes on demand: editors, footer, search bar, hints.
    auto* g = new grid::TZedEzeravIvur(&host);
    g->SetColCount(5);
    g->SetRowCount(6);
    g->SetGridOptions(g->GridOptions() | tk::goEditing);
    g->FloatingFooter()->SetVisible(true);
    g->SearchFooter()->SetVisible(true);
    g->Balloon();
    auto* data = new xdb::TXDBGrid(&host);
    new TnbStatusBar(&host);
    new TZedSpinEdit(&host);
    new TProgressPanel(&host);
    new TProgressLabel(&host);
    new TStateImage(&host);
    new TUrlLabel(&host);
    new TOrvRollOverSpeedBtn(&host);
    new TOrvFileList(&host);
    new THelpRouter(&host);
    new TFocusReturn(&host, g);
    auto* drop = new TDropFileTarget(&host);
    drop->Register(g);
    host.show();
    QApplication::processEvents();
    g->setFocus();
    QTest::keyClick(g->viewport(), Qt::Key_F2);   // the in-place editor comes up
    QApplication::processEvents();
    (void)data;

    TAboutBox about;
    TChmHelpWindow help;
    TORVForm form(TFormDesign{});

    for (QObject* root : std::initializer_list<QObject*>{&host, &about, &help, &form}) {
        const Sweep sweep = SendProbes(root);
        SCOPED_TRACE(TypeName(root).toStdString());
        EXPECT_GT(sweep.ours, 0);
        EXPECT_TRUE(sweep.unguarded.isEmpty()) << sweep.unguarded.join('\n').toStdString();
        std::printf("[event entry] %-24s %3d objects of ours, %d unguarded\n", qPrintable(TypeName(root)), sweep.ours,
                    int(sweep.unguarded.size()));
    }
}

// What a handler raises under a plain QApplication: a known failure is told in German in one box,
// any other shown as a fault with its text, the database's hold asked about; the host goes on and
// the grid takes the next click.
TEST_F(EventEntry, AFailureInAHandlerIsToldWhereItHappenedAndTheHostGoesOn)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        QString box; // name|text start of the box the user sees
    };
    const Case cases[] = {
        {"known", [] { throw platform::EKnownError(QStringLiteral("Die Datei „x.csv“ ist ein Ordner, keine Datei.")); },
         QStringLiteral("KnownError|Die Datei „x.csv“ ist ein Ordner, keine Datei.")},
        {"database", [] { throw db::EDatabaseError(QStringLiteral("database or disk is full"), 13); },
         QStringLiteral("KnownError|Die Aktion konnte nicht ausgeführt werden. Der Datenträger ist voll.")},
        {"fault", [] { throw std::logic_error("index out of range"); }, QStringLiteral("UnhandledError|index out of range")},
        {"busy", [] { throw db::EDatabaseError(QStringLiteral("database is locked"), 5); },
         QStringLiteral("DatabaseBusy|Die Datenbank ist zurzeit von einem anderen Programm belegt.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxReader reader;
        QWidget host;
        host.resize(400, 300);
        auto* g = new grid::TZedEzeravIvur(&host);
        g->resize(400, 300);
        g->SetColCount(3);
        g->SetRowCount(4);
        int clicks = 0;
        bool raising = true;
        g->OnClickCell = [&](QObject*, int, int) {
            ++clicks;
            if (raising)
                c.raise();
        };
        host.show();
        QApplication::processEvents();
        const QPoint cell = g->CellRect(1, 1).center();
        try {
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell);
        } catch (...) {
            FAIL() << "the failure left the grid for the host";
        }
        QTest::qWait(100);
        ASSERT_EQ(reader.seen.size(), 1) << reader.seen.join('\n').toStdString();
        EXPECT_TRUE(reader.seen[0].startsWith(c.box)) << reader.seen[0].toStdString();
        raising = false;
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell);
        EXPECT_EQ(clicks, 2) << "the grid takes the next click";
    }
}

// A grid that keeps its column widths in a settings file writes them as it goes; on a full disk
// that write fails inside its destructor: the failure is told with its cause, naming the folder,
// and the host goes on (no exception may leave a destructor).
TEST_F(EventEntry, ColumnWidthsThatCannotBeSavedAtTheGridsEndAreToldAndTheHostGoesOn)
{
    qlytest::TempDir dir;
    qlytest::SmallDisk disk(dir.file(QStringLiteral("klein")), 16 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    const QString file = disk.Folder() + QStringLiteral("/breiten.ini");
    const QByteArray old = "[Spalten]\r\nCol1=5\r\n\r\n";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    // The disk is filled to its last byte.
    {
        QFile filler(disk.Folder() + QStringLiteral("/voll"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray piece(4096, 'x');
        while (filler.write(piece) == piece.size() && filler.flush()) {
        }
    }
    BoxReader reader;
    {
        QWidget host;
        auto* g = new grid::TZedEzeravIvur(&host);
        g->SetColCount(3);
        g->ColumnSize()->Save = true;
        g->ColumnSize()->Location = grid::clIniFile;
        g->ColumnSize()->Key = file;
        g->ColumnSize()->Section = QStringLiteral("Spalten");
        g->SetColWidths(1, 77);
    }
    QTest::qWait(100);
    ASSERT_EQ(reader.seen.size(), 1) << reader.seen.join('\n').toStdString();
    EXPECT_TRUE(reader.seen[0].startsWith(QStringLiteral("KnownError|Die Datei „") + file +
                                          QStringLiteral("“ kann nicht gespeichert werden (der Datenträger ist voll).")))
        << reader.seen[0].toStdString();
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), old) << "the settings file stays as it was";
    EXPECT_EQ(QDir(disk.Folder()).entryList(QDir::Files | QDir::Hidden), QStringList({"breiten.ini", "voll"}));
}

// A grid that keeps its column widths in an ini file the host named: whatever stands in the file's
// place, reading it at the first show and writing it when the grid goes (the file is read again
// before it is rewritten) are told in German, one box each, nothing waits on a pipe and nothing
// leaves the grid (its destructor included).
TEST_F(EventEntry, TheColumnWidthsFileThatRefusesIsToldAndNeverRaised)
{
    qlytest::TempDir dir;
    struct Case {
        const char* what;
        std::function<QString(const QString&)> prepare; // gives the ini's path
        QStringList boxes;                              // name|text of what the user is told, in order
    };
    const QString in = dir.path();
    const Case cases[] = {
        {"a file where the ini's folder belongs",
         [](const QString& d) {
             qlytest::writeFileBytes(d + "/plain", "x");
             return d + "/plain/grid.ini";
         },
         {"KnownError|Die Datei „" + in + "/plain/grid.ini“ kann nicht gespeichert werden (ein Teil des Pfades ist kein Ordner)."}},
        {"a named pipe in the ini's place",
         [](const QString& d) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(d + "/pipe.ini").constData(), 0600), 0);
             return d + "/pipe.ini";
         },
         {"KnownError|Die Datei „" + in + "/pipe.ini“ kann nicht gelesen werden (an ihrer Stelle steht eine benannte Pipe (FIFO)).",
          "KnownError|Die Datei „" + in + "/pipe.ini“ kann nicht gelesen werden (an ihrer Stelle steht eine benannte Pipe (FIFO))."}},
        {"a folder in the ini's place",
         [](const QString& d) {
             QDir().mkpath(d + "/folder.ini");
             return d + "/folder.ini";
         },
         {"KnownError|Die Datei „" + in + "/folder.ini“ kann nicht gelesen werden (an ihrer Stelle steht ein Ordner).",
          "KnownError|Die Datei „" + in + "/folder.ini“ kann nicht gelesen werden (an ihrer Stelle steht ein Ordner)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString ini = c.prepare(in);
        const qlytest::HangGuard guard(std::string("the grid's column widths with ") + c.what);
        BoxReader reader;
        try {
            auto* g = new grid::TZedEzeravIvur();
            g->SetColCount(3);
            g->SetRowCount(3);
            g->ColumnSize()->Save = true;
            g->ColumnSize()->Location = grid::clIniFile;
            g->ColumnSize()->Key = ini;
            g->ColumnSize()->Section = QStringLiteral("Widths");
            g->show();
            QTest::qWait(100);
            delete g;
        } catch (...) {
            FAIL() << "the failure left the grid for the host";
        }
        QTest::qWait(100);
        QStringList told; // each box's message (its detail, the system's text, follows on later lines)
        for (const QString& box : reader.seen)
            told << box.section('\n', 0, 0);
        EXPECT_EQ(told, c.boxes) << reader.seen.join("\n").toStdString();
        EXPECT_TRUE(QFileInfo::exists(ini) ? !QFileInfo(ini).isFile() : true) << "what stood there stays";
    }
}

// Start and end of the grid family: unit order, the OLE stand-in, the class registry, the common
// controls' version and the clipboard format.
#include "grid/GridStartup.h"
#include "grid/ZodUvuz.h"
#include "platform/graphics/VisualStyles.h"
#include "platform/grid/ObjectStream.h"
#include "platform/grid/WinCompat.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace grid;

namespace {
// The class name under which the grid is registered; the tests below create, register and look up
// the grid through it.
const QString kGridClass = QStringLiteral("TZedEzeravIvur");
}

TEST(GridStartup, UnitsStartInOrderAndEndInReverse)
{
    // GridUnits lists the family's units in the order they are started.
    const auto& names = GridUnits();
    QStringList order;
    for (const auto& u : names)
        order << u.name;
    EXPECT_EQ(order, QStringList({"ZazURAZ", "ZeiHTMLE", "zeidd", "ZeiUni", "ZodUvuz"}));

    QStringList log;
    // Three recording units: each lambda holds the log by reference and its name by value, so the
    // log shows the order of every start and end call.
    std::vector<TUnitEntry> units;
    for (const QString n : {"a", "b", "c"})
        units.push_back({n, [&log, n] { log << "start " + n; }, [&log, n] { log << "end " + n; }});
    std::vector<const TUnitEntry*> started;
    // StartUnits returns how many units it started and fills started in that order; EndUnits walks
    // that list backwards.
    EXPECT_EQ(StartUnits(units, started), 3);
    EndUnits(started);
    EXPECT_EQ(log, QStringList({"start a", "start b", "start c", "end c", "end b", "end a"}));

    // A unit that fails stops the start; the units before it are ended in reverse.
    log.clear();
    // With b throwing, a has started and c is never reached; StartUnits ends a, leaves started
    // empty and lets the exception through.
    units[1].startup = [] { throw std::runtime_error("b failed"); };
    EXPECT_THROW(StartUnits(units, started), std::runtime_error);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(log, QStringList({"start a", "end a"}));
}

TEST(GridStartup, CreatesTheGridByNameAndBalancesOle)
{
    // A case run before this one in the same process may have left the family started (a
    // repeated or shuffled run): the count is taken from a family that is down.
    if (GridFamilyStarted())
        GridFamilyShutdown();
    // Baseline taken from a family that is down, so the start must add exactly one OLE
    // initialisation and a repeated start none.
    const int ole = tk::OleInitCount();
    GridFamilyStartup();
    ASSERT_TRUE(GridFamilyStarted());
    EXPECT_EQ(tk::OleInitCount(), ole + 1);
    GridFamilyStartup();   // once per process
    EXPECT_EQ(tk::OleInitCount(), ole + 1);

    std::unique_ptr<QObject> obj(tk::CreateComponent(kGridClass));
    ASSERT_NE(qobject_cast<TZedEzeravIvur*>(obj.get()), nullptr);
    EXPECT_TRUE(DatePickerSupported()) << "the Qt Widgets library is version 6";

    const uint16_t fmt = GridCellsClipboardFormat();
    // Registered clipboard formats are numbered from 0xC000 upwards.
    EXPECT_GE(fmt, 0xC000);
    EXPECT_EQ(tk::ClipboardFormatMimeType(fmt), "application/x-qt-windows-mime;value=\"TZedEzeravIvur Cells\"");
    // Registering the same name in lower case returns the same format, so format names match
    // without regard to case.
    EXPECT_EQ(tk::RegisterClipboardFormat("tzedezeravivur cells"), fmt);

    // Shutdown gives back the one OLE initialisation and unloads the theme library; a second
    // shutdown changes nothing.
    GridFamilyShutdown();
    EXPECT_EQ(tk::OleInitCount(), ole);
    EXPECT_FALSE(visualstyles::ThemeLibraryLoaded());
    GridFamilyShutdown();
    EXPECT_EQ(tk::OleInitCount(), ole);
}

TEST(GridStartup, AClassRegisteredBeforeDoesNotStopTheStart)
{
    // The grid class already sits in the registry under its own name; the start must accept that
    // entry rather than fail.
    tk::RegisterClass<TZedEzeravIvur>(kGridClass);
    GridFamilyStartup();
    EXPECT_TRUE(GridFamilyStarted());
    std::unique_ptr<QObject> obj(tk::CreateComponent(kGridClass));
    EXPECT_NE(qobject_cast<TZedEzeravIvur*>(obj.get()), nullptr);
    GridFamilyShutdown();

    // Another class under that name is refused by the registry but dropped by the start-up.
    tk::UnRegisterClass(kGridClass);
    // With QObject registered under the grid's name, a direct registration throws EFilerError, yet
    // the family start still succeeds.
    tk::RegisterClass<QObject>(kGridClass);
    EXPECT_THROW(tk::RegisterClass<TZedEzeravIvur>(kGridClass), tk::EFilerError);
    GridFamilyStartup();
    EXPECT_TRUE(GridFamilyStarted());
    GridFamilyShutdown();
    // Once the name is unregistered, creating by name throws EClassNotFound.
    tk::UnRegisterClass(kGridClass);
    EXPECT_THROW(tk::CreateComponent(kGridClass), tk::EClassNotFound);
}

TEST(GridStartup, OnAWorkerThreadTheStartFailsAndRegistersNothing)
{
    // Unregistering first makes the later GetClass check show only what the worker's start
    // registered.
    tk::UnRegisterClass(kGridClass);
    const int ole = tk::OleInitCount();
    QString message, unit;
    int line = 0;
    // The exception is caught inside the thread; join makes the captured message, unit and line
    // visible to this thread before they are checked.
    std::thread worker([&] {
        try {
            GridFamilyStartup();
        } catch (const tk::EAssertionFailed& e) {
            message = e.message();
            unit = e.unit();
            line = e.line();
        }
    });
    worker.join();
    EXPECT_EQ(message, "OleInitialize failed ($8001010E)");
    EXPECT_EQ(unit, "zoduvuz");
    EXPECT_EQ(line, 35864);
    EXPECT_FALSE(GridFamilyStarted());
    // A failed start leaves no class registered, the OLE count unchanged and the theme library
    // unloaded.
    EXPECT_EQ(tk::GetClass(kGridClass), nullptr);
    EXPECT_EQ(tk::OleInitCount(), ole);
    EXPECT_FALSE(visualstyles::ThemeLibraryLoaded()) << "the units started before were ended";

    // The main thread can start the family afterwards.
    GridFamilyStartup();
    EXPECT_NE(tk::GetClass(kGridClass), nullptr);
    GridFamilyShutdown();
}

TEST(GridStartup, WithoutAnApplicationTheStartFailsAndRegistersNothing)
{
    QProcess p;
    // The probe is a separate executable whose path comes from the build macro; it runs without an
    // application object and prints key=value lines.
    p.start(QStringLiteral(QLY_GRID_NOAPP_PROBE), {});
    // A 30 second limit; the probe's standard error is appended to the failure message.
    ASSERT_TRUE(p.waitForFinished(30000)) << "the probe did not end";
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, QStringList({"message=OleInitialize failed ($800401F0)", "started=0", "ole=0", "registered=0"}))
        << p.readAllStandardError().constData();
}

TEST(GridStartup, ThemeLibraryLoadedTwiceIsLoadedOnce)
{
    // Freeing first gives a known state, so two loads must raise the load count by one.
    visualstyles::FreeThemeLibrary();
    const int loads = visualstyles::ThemeLibraryLoadCount();
    EXPECT_TRUE(visualstyles::LoadThemeLibrary());
    EXPECT_TRUE(visualstyles::LoadThemeLibrary());
    EXPECT_EQ(visualstyles::ThemeLibraryLoadCount(), loads + 1);
    visualstyles::FreeThemeLibrary();
    EXPECT_FALSE(visualstyles::ThemeLibraryLoaded());
    // After freeing, the current theme name has an empty colour name.
    EXPECT_TRUE(visualstyles::GetCurrentThemeName().colorName.isEmpty());
}

TEST(GridStartup, DatePickerNeedsVersion470)
{
    struct Case { int32_t version; bool ok; };
    // Versions are packed as major << 16 | minor: 0x00040046 is 4.70 and passes, 0x00040045 is
    // 4.69 and fails, 0x00030100 is major 3 minor 256 and fails, and -1 (unknown) fails.
    for (const Case& c : {Case{0x00040046, true}, Case{0x00040045, false}, Case{-1, false}, Case{0x00060004, true},
                          Case{0x00030100, false}})
        EXPECT_EQ(DatePickerVersionSupported(c.version), c.ok) << std::hex << c.version;
}

TEST(GridStartup, FileVersionsFromLibraryNames)
{
    struct Case { const char* name; int32_t version; };
    // The number runs after the last ".so." give major.minor: "6.4.2" gives 0x00060004 with the
    // third part dropped, "5" gives 0x00050000, and "libfoo.so.1.so.2.3" gives 2.3; an empty,
    // non-numeric, doubled-dot or too large part, no ".so." or one only in a directory gives -1.
    for (const Case& c : {Case{"libQt6Widgets.so.6.4.2", 0x00060004}, Case{"/usr/lib/libcomctl.so.4.70", 0x00040046},
                          Case{"libfoo.so.5", 0x00050000}, Case{"libfoo.so", -1}, Case{"comctl32.dll", -1},
                          Case{"libfoo.so.6.x", -1}, Case{"libfoo.so.1.so.2.3", 0x00020003}, Case{"libfoo.so.", -1},
                          Case{"libfoo.so.6..4", -1}, Case{"libfoo.so.70000.1", -1}, Case{"libfoo.so.99999999999", -1},
                          Case{"/a.so.3/libfoo.so", -1}})
        EXPECT_EQ(tk::VersionFromLibraryName(c.name), c.version) << c.name;

    // A path that does not exist gives -1 even though its name carries a version.
    EXPECT_EQ(tk::GetFileVersion("/nonexistent/libx.so.4.70"), -1);
    const QStringList qt = QString::fromLatin1(qVersion()).split('.');
    // COMCTL32.DLL reports the running Qt's major.minor; with Qt 6.5 that is 6 << 16 | 5 =
    // 0x00060005.
    EXPECT_EQ(tk::GetFileVersion("COMCTL32.DLL"), int32_t(qt[0].toInt() << 16 | qt[1].toInt()));
}

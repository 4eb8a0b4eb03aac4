#include "app/ProgramIcon.h"
#include "app/ProgramStart.h"
#include "app/ToolkitTranslations.h"
#include "core/OrvUtils.h"
#include "excreport/SivrelOutputs.h"
#include "grid/GridStartup.h"
#include "platform/app/Application.h"


int main(int argc, char** argv)
{
    // Unhandled errors become reports: log, report dialog, clipboard copy. Set up first, so that
    // a failure while the application object is made (no display) is reported too.
    excreport::SivrelInstallReportOutputs();
    // No OpenGL at start: the web engine, started with the first web view, draws in software
    // (htmleditor/WebEngineStart.h), so the application object makes no shared OpenGL context.
    platform::Application app(argc, argv);
    // The program's icon for every window (and the about box), and the menu entry it belongs to.
    // Up to 128 pixels: the window system is handed every size as uncompressed pixels when the
    // window is first shown, and the 256 one alone was three quarters of that work at each
    // start; task switchers show 64 or 128, and the desktop entry names the installed icons.
    // The sizes are compiled in as uncompressed pixels (app/ProgramIcon.h): nothing to decode.
    QApplication::setWindowIcon(app::RawPixelIcon(app::ProgramIconPixels()));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillory"));
    app::LoadToolkitTranslations(app);
    core::SetProgramVersion(QStringLiteral(QLY_PRODUCT_VERSION), QStringLiteral(QLY_FILE_VERSION));
    grid::GridFamilyStartup();
    const int exitCode = app::RunProgram(app);
    grid::GridFamilyShutdown();
    return exitCode;
}

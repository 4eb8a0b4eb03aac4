// A bare Qt Widgets window for the closing benchmark to compare with: an application object and
// one titled top-level widget, shown. With QLY_QUIT_AFTER_SHOW set it reports the shown window
// and ends, as the program does.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(900, 650);
    window.show();
    if (qEnvironmentVariableIsSet("QLY_QUIT_AFTER_SHOW")) {
        QTimer::singleShot(0, &app, [&] {
            std::printf("shown=%s visible=%d\n", qPrintable(window.windowTitle()), window.isVisible() ? 1 : 0);
            std::fflush(stdout);
            app.quit();
        });
    }
    return app.exec();
}

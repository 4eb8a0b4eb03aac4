// The command table's program: the window under the program's own application object, whose
// boundary catches what leaves an event handler (a dialog's own events among them) as the
// program's does; its exception handler records what would reach the exception reporter.
#include "platform/app/Application.h"
#include "platform/app/KnownError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

QStringList& CommandTableReporter()
{
    static QStringList reported;
    return reported;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
    // Own home, settings, data and cache folders: nothing of the real user's is read.
    QTemporaryDir folders(QDir::tempPath() + "/qly-commands-XXXXXX");
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp"})
        QDir().mkpath(folders.path() + "/" + sub);
    qputenv("HOME", (folders.path() + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (folders.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (folders.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (folders.path() + "/cache").toUtf8());
    qputenv("XDG_STATE_HOME", (folders.path() + "/state").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (folders.path() + "/runtime").toUtf8());
    QFile::setPermissions(folders.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("TMPDIR", (folders.path() + "/tmp").toUtf8());
    platform::Application app(argc, argv);
    app.SetTitle(QStringLiteral("Quillory"));
    app.OnException = [](std::exception_ptr e) { CommandTableReporter() << platform::Application::ExceptionMessage(e); };
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Files the user names: every kind of path is refused in German before anything blocks on it, and
// a regular file opens as usual.
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include "TestUtil.h"

#include <QFile>
#include <QDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

TEST(UserFile, EveryKindOfPathIsRefusedInGermanWithoutWaiting)
{
    qlytest::TempDir dir;
    const QString regular = dir.file("liste.csv");
    qlytest::writeFileBytes(regular, "a;b\n");
    const QString folder = dir.file("ordner.csv");
    QDir().mkpath(folder);
    const QString pipe = dir.file("brief.txt");
    // A FIFO opened for reading blocks until a writer comes, so any check that opened it first
    // would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString socketPath = dir.file("sock.csv");
    // Binding a Unix socket to a path leaves a socket file there; strncpy stops one byte short,
    // keeping the zero that addr{} left at the end.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(socketPath).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        QString path;
        QString problem;   // empty: a readable file
    };
    const QList<Case> cases{
        {regular, QString()},
        {dir.file("fehlt.csv"), QStringLiteral("Die Datei „%1“ wurde nicht gefunden.").arg(dir.file("fehlt.csv"))},
        {folder, QStringLiteral("„%1“ ist ein Ordner, keine Datei.").arg(folder)},
        {pipe, QStringLiteral("„%1“ ist keine Datei, sondern eine benannte Pipe (FIFO); sie wird nicht gelesen.").arg(pipe)},
        {socketPath, QStringLiteral("„%1“ ist keine Datei, sondern ein Socket; sie wird nicht gelesen.").arg(socketPath)},
        {QStringLiteral("/dev/zero"), QStringLiteral("„/dev/zero“ ist keine Datei, sondern ein Gerät; sie wird nicht gelesen.")},
        {QString(), QStringLiteral("Es wurde keine Datei angegeben.")},
    };
    // Each path is checked three ways: UserFileProblem returns the German reason, and
    // CheckUserFile and OpenUserFile throw it as an EKnownError.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(core::UserFileProblem(c.path), c.problem);
        // The guard spans the checks and the open below, labelled with the path they must not wait
        // on.
        qlytest::HangGuard guard("opening " + c.path.toStdString() + " waited on the path");
        QFile file;
        if (c.problem.isEmpty()) {
            EXPECT_NO_THROW(core::CheckUserFile(c.path));
            ASSERT_NO_THROW(core::OpenUserFile(file, c.path));
            EXPECT_EQ(file.readAll(), "a;b\n");
            continue;
        }
        // Every path other than the regular file must make OpenUserFile throw with exactly the
        // message UserFileProblem gave; ADD_FAILURE is reached only when nothing was thrown.
        try {
            core::OpenUserFile(file, c.path);
            ADD_FAILURE() << "opened";
        } catch (const platform::EKnownError& e) {
            EXPECT_EQ(e.message(), c.problem);
        }
        EXPECT_THROW(core::CheckUserFile(c.path), platform::EKnownError);
        // A refused path leaves the QFile unopened.
        EXPECT_FALSE(file.isOpen());
    }
    ::close(sock);
}

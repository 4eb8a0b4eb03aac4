#pragma once
// A throw-away PostgreSQL cluster for a test: initdb and pg_ctl of Debian's postgresql package
// in a folder of the test, on a free TCP port of 127.0.0.1, with trust authentication; stopped
// and removed when the object goes. As root the server runs as the user nobody (PostgreSQL
// refuses root). `Available()` is false (and `Why()` says why) when the binaries are missing.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <unistd.h>

namespace pgtest {

class TCluster {
public:
    TCluster()
    {
        for (const QString& dir : QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(dir);
            if (QFileInfo::exists(bin + QStringLiteral("/initdb")) && QFileInfo::exists(bin + QStringLiteral("/pg_ctl")))
                FBin = bin;
        }
        if (FBin.isEmpty()) {
            FWhy = QStringLiteral("needs initdb and pg_ctl (the postgresql package, in scripts/packages.txt)");
            return;
        }
        if (!FDir.isValid()) {
            FWhy = QStringLiteral("no temporary folder");
            return;
        }
        if (::geteuid() == 0) {
            // The server's user must own its folders.
            FAsUser = {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                       QStringLiteral("--clear-groups")};
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), FDir.path()});
            QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                   | QFileDevice::ReadOther | QFileDevice::ExeOther);
        }
        QString out;
        if (!Run(FBin + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), DataDir(), QStringLiteral("-U"), User(), QStringLiteral("--auth=trust"),
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")},
                 &out, true)) {
            FWhy = QStringLiteral("initdb failed: ") + out;
            return;
        }
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            FPort = probe.serverPort();
        }
        if (!Run(FBin + QStringLiteral("/pg_ctl"),
                 {QStringLiteral("-D"), DataDir(), QStringLiteral("-l"), FDir.path() + QStringLiteral("/server.log"),
                  QStringLiteral("-w"), QStringLiteral("-o"),
                  QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off").arg(FPort).arg(FDir.path()),
                  QStringLiteral("start")},
                 &out, true)) {
            FWhy = QStringLiteral("pg_ctl start failed: ") + out;
            return;
        }
        FStarted = true;
        if (!Sql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE kunden"), &out)) {
            FWhy = QStringLiteral("CREATE DATABASE failed: ") + out;
            return;
        }
        FAvailable = true;
    }
    ~TCluster()
    {
        if (FStarted)
            Run(FBin + QStringLiteral("/pg_ctl"), {QStringLiteral("-D"), DataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
                                                   QStringLiteral("stop")},
                nullptr, true);
    }
    TCluster(const TCluster&) = delete;
    TCluster& operator=(const TCluster&) = delete;

    bool Available() const { return FAvailable; }
    QString Why() const { return FWhy; }
    int Port() const { return FPort; }
    static QString User() { return QStringLiteral("kunde"); }

    // psql with these arguments against the database (started, not waited for).
    QStringList PsqlArguments(const QString& database, const QString& sql) const
    {
        return {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(FPort),
                QStringLiteral("-U"), User(), QStringLiteral("-d"), database, QStringLiteral("-X"), QStringLiteral("-q"),
                QStringLiteral("-t"), QStringLiteral("-A"), QStringLiteral("-c"), sql};
    }
    QString Psql() const { return FBin + QStringLiteral("/psql"); }
    // Runs a statement to its end; its output in `out`.
    bool Sql(const QString& database, const QString& sql, QString* out = nullptr) const
    {
        return Run(Psql(), PsqlArguments(database, sql), out, false);
    }

private:
    QString DataDir() const { return FDir.path() + QStringLiteral("/data"); }
    bool Run(const QString& program, const QStringList& args, QString* out, bool asServerUser) const
    {
        QProcess p;
        if (asServerUser && !FAsUser.isEmpty())
            p.start(FAsUser.front(), FAsUser.mid(1) + QStringList{program} + args);
        else
            p.start(program, args);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
        return ok;
    }

    QString FBin;
    // Not below the test's own private folder: the server's user must reach it.
    QTemporaryDir FDir{QStringLiteral("/tmp/qly-pg-XXXXXX")};
    QStringList FAsUser;
    int FPort = 0;
    bool FStarted = false;
    bool FAvailable = false;
    QString FWhy;
};

} // namespace pgtest

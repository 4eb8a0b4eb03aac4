#pragma once
// A small disk for tests of what a full or read-only disk does: a tmpfs of a given size mounted on
// a folder for the life of the object. Mounting needs root (CAP_SYS_ADMIN); where it is refused,
// Mounted() is false and Why() says so, for the test's skip message.
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace qlytest {

class SmallDisk {
public:
    // `bytes` of room (at least one page), read-only when asked.
    SmallDisk(const QString& folder, qint64 bytes, bool readOnly = false) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0777";
        unsigned long flags = MS_NOSUID | MS_NODEV;
        if (readOnly)
            flags |= MS_RDONLY;
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, options.constData()) == 0)
            m_mounted = true;
        else
            m_why = QStringLiteral("a small disk cannot be mounted here (%1; needs root)")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    QString Why() const { return m_why; }
    QString Folder() const { return m_folder; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_why;
};

} // namespace qlytest

// The run's staging file of rows read whole before any is handed out: a temporary folder that
// runs full or cannot be written is told with its cause and folder, and nothing is handed out.
#include "SmallDisk.h"
#include "TestUtil.h"
#include "importwizard/StagedRows.h"
#include "platform/app/KnownError.h"

#include <QDir>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

TEST(StagedRows, AFullOrReadOnlyTemporaryFolderIsNamedWithItsCause)
{
    struct Case {
        const char* name;
        bool readOnly;
        QString cause;   // after the folder's name
    } cases[] = {
        {"full", false, "“ ist voll; die Datei „qly-import-"},
        {"read-only", true, "“ ist schreibgeschützt; die Datei „qly-import"},
    };
    qlytest::TempDir dir;
    const QByteArray before = qgetenv("TMPDIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qlytest::SmallDisk disk(dir.file(QStringLiteral("tmp-%1").arg(c.name)), 256 * 1024, c.readOnly);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.Why().toStdString();
        qputenv("TMPDIR", QFile::encodeName(disk.Folder()));
        QString message;
        QString detail;
        bool handedOut = false;
        try {
            importwizard::TStagedRows staged;
            const QStringList row{QString(200, QLatin1Char('x')), QStringLiteral("Straße 1"), QStringLiteral("Köln")};
            for (int i = 0; i < 100000; ++i)
                staged.Append(importwizard::TStagedRows::Row, row);
            importwizard::TStagedRows::TKind kind;
            QStringList values;
            handedOut = staged.Next(kind, values);
        } catch (const platform::EKnownError& e) {
            message = e.message();
            detail = e.detail();
        }
        if (before.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", before);
        EXPECT_FALSE(handedOut);
        EXPECT_EQ(message, QStringLiteral("Die gelesenen Zeilen können nicht zwischengespeichert werden; es wurde nichts importiert."));
        EXPECT_TRUE(detail.startsWith(QStringLiteral("Der Datenträger des Ordners „") + disk.Folder() + c.cause)) << detail.toStdString();
    }
}

// A source that fits in memory goes through whatever the temporary folder does: refused at the
// start (read-only, full) or full after it took some pieces, every row comes back in its order.
TEST(StagedRows, ASmallSourceComesBackWholeWhenTheTemporaryFolderFails)
{
    struct Case {
        const char* name;
        qint64 diskBytes;
        bool readOnly;
    } cases[] = {
        {"read-only", 256 * 1024, true},
        {"full at once", 256 * 1024, false},
        {"full after two pieces", 4 * 1024 * 1024, false},
    };
    qlytest::TempDir dir;
    const QByteArray before = qgetenv("TMPDIR");
    const int rows = 50000; // some 11 MB of values: past what stays in memory before the file
    const auto rowAt = [](int i) {
        return QStringList{QString(200, QLatin1Char('a' + i % 26)), QStringLiteral("Straße %1").arg(i), QStringLiteral("Köln")};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qlytest::SmallDisk disk(dir.file(QStringLiteral("tmp-%1").arg(QString::fromLatin1(c.name).replace(' ', '-'))),
                                c.diskBytes, c.readOnly);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.Why().toStdString();
        qputenv("TMPDIR", QFile::encodeName(disk.Folder()));
        int back = 0;
        QString failure;
        try {
            importwizard::TStagedRows staged;
            for (int i = 0; i < rows; ++i)
                staged.Append(importwizard::TStagedRows::Row, rowAt(i));
            importwizard::TStagedRows::TKind kind;
            QStringList values;
            while (staged.Next(kind, values)) {
                ASSERT_EQ(values, rowAt(back)) << back;
                ++back;
            }
            // Read again as UTF-8, the way the run hands the rows out.
            staged.Rewind();
            QList<QByteArrayView> utf8;
            int again = 0;
            while (staged.NextUtf8(kind, utf8)) {
                ASSERT_EQ(utf8.size(), 3) << again;
                ASSERT_EQ(utf8[1], QStringLiteral("Straße %1").arg(again).toUtf8()) << again;
                ++again;
            }
            EXPECT_EQ(again, rows);
        } catch (const platform::EKnownError& e) {
            failure = e.message() + QLatin1Char(' ') + e.detail();
        }
        if (before.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", before);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_EQ(back, rows);
        EXPECT_TRUE(QDir(disk.Folder()).entryList(QDir::Files).isEmpty()) << "the failed file is left behind";
    }
}

namespace {
// The bytes a folder's disk has taken (the staging file is made without a name, so it is not
// listed in its folder).
qint64 DiskUsed(const QString& folder)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return -1;
    return qint64(st.f_blocks - st.f_bfree) * qint64(st.f_frsize);
}

// TMPDIR set for the life of the object, as it was afterwards.
struct TempPathAs {
    QByteArray before = qgetenv("TMPDIR");
    explicit TempPathAs(const QString& folder) { qputenv("TMPDIR", QFile::encodeName(folder)); }
    ~TempPathAs()
    {
        if (before.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", before);
    }
};
} // namespace

// The temporary folder full exactly at the last write, the rows' tail of some 8 KB that
// rewinding writes: the file holds every piece before it, and the rows (a few MB, well within
// what memory takes) come back whole and in their order.
TEST(StagedRows, AFolderFullAtTheLastWriteKeepsEveryRow)
{
    qlytest::TempDir dir;
    const auto rowAt = [](int i) {
        return QStringList{QStringLiteral("row%1@example.de").arg(i, 8, 10, QLatin1Char('0')), QStringLiteral("Nachname %1").arg(i),
                           QStringLiteral("Vorname")};
    };
    // Where the pieces end, on a disk of its own with room: rows until the file took its second
    // piece, then some 8 KB of rows more (less than QFile's own buffer of 16 KB), which the file
    // takes only at the rewind.
    int rows = 0;
    qint64 pieces = 0;
    {
        qlytest::SmallDisk roomy(dir.file(QStringLiteral("roomy")), qint64(64) << 20);
        if (!roomy.Mounted())
            GTEST_SKIP() << roomy.Why().toStdString();
        TempPathAs tmp(roomy.Folder());
        const qint64 empty = DiskUsed(roomy.Folder());
        importwizard::TStagedRows staged;
        for (int grown = 0; grown < 2;) {
            staged.Append(importwizard::TStagedRows::Row, rowAt(rows++));
            const qint64 used = DiskUsed(roomy.Folder()) - empty;
            if (used > pieces) {
                pieces = used;
                ++grown;
            }
            ASSERT_LT(rows, 1000000) << "the file never took a second piece";
        }
        for (qint64 tail = 0; tail < 8192; ++rows) {
            const QStringList row = rowAt(rows);
            tail += 5 + 3 * 4 + row[0].size() + row[1].size() + row[2].size();
            staged.Append(importwizard::TStagedRows::Row, row);
        }
        ASSERT_EQ(DiskUsed(roomy.Folder()) - empty, pieces);
        staged.Rewind();
        ASSERT_GT(DiskUsed(roomy.Folder()) - empty, pieces) << "the tail reached the disk";
    }
    // The same rows on a disk with room for the pieces' pages and not one more.
    qlytest::SmallDisk disk(dir.file(QStringLiteral("full-at-the-tail")), pieces);
    ASSERT_TRUE(disk.Mounted()) << disk.Why().toStdString();
    TempPathAs tmp(disk.Folder());
    int back = 0;
    QString failure;
    try {
        importwizard::TStagedRows staged;
        for (int i = 0; i < rows; ++i)
            staged.Append(importwizard::TStagedRows::Row, rowAt(i));
        ASSERT_EQ(DiskUsed(disk.Folder()), pieces) << "the pieces before the tail fill the disk";
        importwizard::TStagedRows::TKind kind;
        QStringList values;
        while (staged.Next(kind, values)) {
            ASSERT_EQ(values, rowAt(back)) << back;
            ++back;
        }
    } catch (const platform::EKnownError& e) {
        failure = e.message() + QLatin1Char(' ') + e.detail();
    }
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(back, rows);
    EXPECT_EQ(DiskUsed(disk.Folder()), 0) << "the failed file is left behind";
}

// A source longer than what stays in memory goes on in the temporary file: every row comes back
// in its order, the ones before the change and after it.
TEST(StagedRows, ALongSourceComesBackWholeAcrossMemoryAndFile)
{
    importwizard::TStagedRows staged;
    const int rows = 120000; // some 25 MB of values
    for (int i = 0; i < rows; ++i) {
        if (i % 1000 == 999)
            staged.Append(importwizard::TStagedRows::Blank);
        else
            staged.Append(importwizard::TStagedRows::Row,
                          {QString(200, QLatin1Char('a' + i % 26)), QStringLiteral("Straße %1").arg(i), QString()});
    }
    importwizard::TStagedRows::TKind kind;
    QStringList values;
    for (int round = 0; round < 2; ++round) {
        staged.Rewind();
        int i = 0;
        while (staged.Next(kind, values)) {
            if (i % 1000 == 999) {
                ASSERT_EQ(kind, importwizard::TStagedRows::Blank) << i;
                ASSERT_TRUE(values.isEmpty()) << i;
            } else {
                ASSERT_EQ(kind, importwizard::TStagedRows::Row) << i;
                ASSERT_EQ(values, QStringList({QString(200, QLatin1Char('a' + i % 26)), QStringLiteral("Straße %1").arg(i), QString()}))
                    << i;
            }
            ++i;
        }
        EXPECT_EQ(i, rows);
    }
    // The same rows read as the UTF-8 they were kept in, after a round of texts.
    staged.Rewind();
    QList<QByteArrayView> utf8;
    int i = 0;
    while (staged.NextUtf8(kind, utf8)) {
        if (i % 1000 == 999) {
            ASSERT_EQ(kind, importwizard::TStagedRows::Blank) << i;
            ASSERT_TRUE(utf8.isEmpty()) << i;
        } else {
            ASSERT_EQ(kind, importwizard::TStagedRows::Row) << i;
            ASSERT_EQ(utf8.size(), 3) << i;
            ASSERT_EQ(utf8[0], QByteArray(200, char('a' + i % 26))) << i;
            ASSERT_EQ(utf8[1], QStringLiteral("Straße %1").arg(i).toUtf8()) << i;
            ASSERT_TRUE(utf8[2].isEmpty()) << i;
        }
        ++i;
    }
    EXPECT_EQ(i, rows);
}

// Values as UTF-8: what the texts hold (letters of the first plane at the edges of their
// lengths, letters beyond it, a NUL, a lone surrogate), in memory and from the file, a value longer than a piece of the file among them.
TEST(StagedRows, Utf8ValuesAreTheTextsEncoded)
{
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QStringList special = {QStringLiteral("Müller"), QStringLiteral("mu\u0308ller"), QString::fromUcs4(U"\U00010400@x.de"),
                                 QStringLiteral("nul") + QChar(0) + QStringLiteral("end"), lone, QString(),
                                 // each length of the plane's UTF-8 at its edges, a pair right after them
                                 QString::fromUtf16(u"\u007F\u0080\u07FF\u0800\u20AC\uD7FF\uE000\uFFFD\uFFFF\U00010400")};
    const QString huge(3 << 20, QChar(0x00E4)); // 6 MB of UTF-8, more than a piece
    for (const bool inFile : {false, true}) {
        SCOPED_TRACE(inFile ? "file" : "memory");
        importwizard::TStagedRows staged;
        if (inFile) {
            for (int i = 0; i < 3; ++i)
                staged.Append(importwizard::TStagedRows::Row, {huge}); // past what stays in memory
        }
        staged.Append(importwizard::TStagedRows::Row, special);
        staged.Append(importwizard::TStagedRows::Failed);
        staged.Append(importwizard::TStagedRows::Row, {huge, QStringLiteral("x")});
        importwizard::TStagedRows::TKind kind;
        QList<QByteArrayView> values;
        if (inFile) {
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(staged.NextUtf8(kind, values));
                ASSERT_EQ(values.size(), 1);
                ASSERT_EQ(values[0], huge.toUtf8());
            }
        }
        ASSERT_TRUE(staged.NextUtf8(kind, values));
        EXPECT_EQ(kind, importwizard::TStagedRows::Row);
        ASSERT_EQ(values.size(), special.size());
        for (qsizetype i = 0; i < special.size(); ++i) {
            if (special[i] != lone) {
                EXPECT_EQ(values[i], special[i].toUtf8()) << i;
            }
        }
        EXPECT_EQ(values[4], "a\xEF\xBF\xBD" "b"); // the replacement character, as a row stored directly has it
        EXPECT_EQ(values[3].size(), 7); // the NUL kept
        ASSERT_TRUE(staged.NextUtf8(kind, values));
        EXPECT_EQ(kind, importwizard::TStagedRows::Failed);
        EXPECT_TRUE(values.isEmpty());
        ASSERT_TRUE(staged.NextUtf8(kind, values));
        ASSERT_EQ(values.size(), 2);
        EXPECT_EQ(values[0], huge.toUtf8());
        EXPECT_EQ(values[1], "x");
        EXPECT_FALSE(staged.NextUtf8(kind, values));
    }
}

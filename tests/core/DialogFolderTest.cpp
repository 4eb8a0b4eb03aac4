// Where the file dialogs start: the folder of the last file chosen, else the documents folder,
// else home; never the working folder.
#include "core/DialogFolder.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(DialogFolder, LastFolderElseDocumentsElseHome)
{
    const QString home = QDir::homePath();
    ASSERT_NE(QDir(home).canonicalPath(), QDir::current().canonicalPath());
    QDir(home + QStringLiteral("/Documents")).removeRecursively();
    EXPECT_EQ(core::DialogStartFolder(), home) << "no documents folder";
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Documents")));
    EXPECT_EQ(core::DialogStartFolder(), home + QStringLiteral("/Documents"));

    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Listen")));
    core::RememberDialogFolder(home + QStringLiteral("/Listen/kunden.csv"));
    EXPECT_EQ(core::DialogStartFolder(), home + QStringLiteral("/Listen"));
    core::RememberDialogFolder(QString()); // a cancelled dialog
    EXPECT_EQ(core::DialogStartFolder(), home + QStringLiteral("/Listen"));

    // A name in a field: its own folder when that exists, else the usual start.
    EXPECT_EQ(core::DialogStartPath(QString()), home + QStringLiteral("/Listen"));
    EXPECT_EQ(core::DialogStartPath(QStringLiteral("kunden.csv")), home + QStringLiteral("/Listen/kunden.csv"));
    EXPECT_EQ(core::DialogStartPath(home + QStringLiteral("/Documents/a.csv")), home + QStringLiteral("/Documents/a.csv"));
    EXPECT_EQ(core::DialogStartPath(QStringLiteral("/nicht/da/a.csv")), home + QStringLiteral("/Listen"));

    // The remembered folder removed: back to the documents folder.
    QDir(home + QStringLiteral("/Listen")).removeRecursively();
    EXPECT_EQ(core::DialogStartFolder(), home + QStringLiteral("/Documents"));
}

/*
 * One folder per run lives in a function-local static, set by RememberDialogFolder and read by
 * DialogStartFolder. It counts only while it still is a directory; otherwise the documents folder
 * is used, then the home folder.
 */
#include "core/DialogFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace core {

namespace {
QString& LastFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString DialogStartFolder()
{
    if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir())
        return LastFolder();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString DialogStartPath(const QString& current)
{
    if (current.isEmpty())
        return DialogStartFolder();
    const QFileInfo info(current);
    // A name without a slash gets the start folder put in front, so "liste.csv" becomes start
    // folder + "/liste.csv"; a name with a folder keeps it only while that folder exists.
    if (current.contains(QLatin1Char('/')))
        return info.absoluteDir().exists() ? info.absoluteFilePath() : DialogStartFolder();
    return QDir(DialogStartFolder()).filePath(current);
}

void RememberDialogFolder(const QString& chosenFile)
{
    if (chosenFile.isEmpty())
        return;
    LastFolder() = QFileInfo(chosenFile).absolutePath();
}

} // namespace core

/*
 * Implements the wizard's dialog calls with Qt widgets: messages, a line of input, picking a file
 * to open, opening a file with the desktop's program, the wait cursor, and handing the data-source
 * and folder prompts to their own dialog classes. Each call is modal and returns what the user
 * chose, with an empty string or an empty optional when the user cancels.
 */
#include "importwizard/WizardDialogs.h"
#include "core/DialogFolder.h"

#include "importwizard/DataLinkDialog.h"
#include "importwizard/OutlookFolderDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace importwizard {

// Turns a filter of alternating description and mask entries split by '|', masks separated by ';',
// into Qt's form: "Texts|*.txt;*.csv" becomes "Texts (*.txt *.csv)", and the pairs are joined by
// ";;". A last entry without a mask is dropped, and a description that already holds "(" is kept
// as it stands.
QString ToNameFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i];
        const QString mask = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        if (!description.contains(QLatin1Char('(')))
            description += QLatin1String(" (") + mask + QLatin1Char(')');
        filters.append(description);
    }
    return filters.join(QLatin1String(";;"));
}

void TQtWizardDialogs::ShowMessage(QWidget* parent, const QString& text)
{
    // The texts break their lines with CR, CR LF or LF.
    QString shown = text;
    // CR LF is replaced first; replacing lone CR first would turn each CR LF into two line breaks.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::information(parent, QApplication::applicationName(), shown, QMessageBox::Ok);
}

std::optional<QString> TQtWizardDialogs::InputQuery(QWidget* parent, const QString& caption, const QString& prompt,
                                                    const QString& value)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    // Cancel gives nullopt, so an accepted empty text stays distinguishable from it.
    if (!ok)
        return std::nullopt;
    return text;
}

QString TQtWizardDialogs::OpenFileName(QWidget* parent, const QString& defaultExt, const QString& filter,
                                       const QString& fileName)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(ToNameFilter(filter));
    QString suffix = defaultExt;
    // A default extension such as "*.txt" becomes "txt", the form setDefaultSuffix takes.
    suffix.remove(QLatin1Char('*')).remove(QLatin1Char('.'));
    dialog.setDefaultSuffix(suffix);
    // The file named in the page's field when its folder exists, else the usual start folder.
    const QString start = core::DialogStartPath(fileName);
    if (QFileInfo(start).isDir()) {
        dialog.setDirectory(start);
    } else {
        dialog.setDirectory(QFileInfo(start).absolutePath());
        dialog.selectFile(QFileInfo(start).fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    core::RememberDialogFolder(dialog.selectedFiles().constFirst());
    return dialog.selectedFiles().constFirst();
}

bool TQtWizardDialogs::OpenWithDesktop(const QString& fileName)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()));
}

void TQtWizardDialogs::BeginWaitCursor()
{
    // Qt stacks override cursors, so each BeginWaitCursor needs its own EndWaitCursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TQtWizardDialogs::EndWaitCursor()
{
    QApplication::restoreOverrideCursor();
}

QString TQtWizardDialogs::PromptDataSource(QWidget* parent, const QString& initial)
{
    return TDataLinkDialog::Execute(parent, initial);
}

std::optional<quint32> IWizardDialogs::PickOutlookFolder(QWidget* parent, const outlook::TFolderNode& root)
{
    return TOutlookFolderDialog::Execute(parent, root);
}

} // namespace importwizard

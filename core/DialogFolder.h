#pragma once
// Where the program's file dialogs start: in the folder of the file last chosen in any of them
// during this run, else in the user's documents folder, else in the home folder (never in the
// program's working folder).
#include <QString>

namespace core {

QString DialogStartFolder();
// The start for a dialog that shows a file name already (a field's text): that file's folder
// when it exists, else DialogStartFolder(). The name itself is kept when it carries no folder.
QString DialogStartPath(const QString& current);
// Remembers the folder of a file the user chose; an empty name (a cancelled dialog) is ignored.
void RememberDialogFolder(const QString& chosenFile);

} // namespace core

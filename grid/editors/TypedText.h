#pragma once
// Rules for one character typed into a number editor. A typed character replaces the selection,
// so what it must fit is the text that stays beside the selection, not the text shown.
#include <QString>

namespace grid::editors {

// The text without its selection (from `selStart`, `selLength` characters).
inline QString TextBesideSelection(const QString& text, int selStart, int selLength)
{
    if (selLength <= 0 || selStart < 0)
        return text;
    return text.left(selStart) + text.mid(selStart + selLength);
}

// A "-" typed at `at` (the caret, or the start of the selection it replaces) makes a sign: it
// stands first and no other "-" stays.
inline bool SignFits(const QString& text, int selStart, int selLength, int at)
{
    return at == 0 && !TextBesideSelection(text, selStart, selLength).contains(QLatin1Char('-'));
}

// A decimal separator fits when no other one stays.
inline bool SeparatorFits(const QString& text, int selStart, int selLength, QChar separator)
{
    return !TextBesideSelection(text, selStart, selLength).contains(separator);
}

} // namespace grid::editors

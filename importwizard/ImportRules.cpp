/*
 * Holds the import wizard's rules that need no window: splitting a delimited record into trimmed
 * values, guessing its separator, making and storing the column mapping, and putting source rows
 * into target order. A mapping keeps one decimal entry per target column in reverse target order.
 * MappingColumns turns it once into source column numbers in target order, and the
 * OrderRowByColumns overloads apply those to each row. TCsvValues reuses its lists and buffer from
 * record to record and returns views instead of strings.
 */
#include "importwizard/ImportRules.h"

#include "core/DelimitedRecords.h"
#include "core/OrvUtils.h"

#include <QStringDecoder>

namespace importwizard {

namespace {

QStringView Trimmed(QStringView s)
{
    using core::IsDelimitedBlank;
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && IsDelimitedBlank(s[from]))
        ++from;
    while (to > from && IsDelimitedBlank(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

} // namespace

// ---- delimited text ----------------------------------------------------------------------

QStringList SplitCsvLine(QStringView line, QChar separator)
{
    TCsvValues split;
    QStringList values;
    const QList<QStringView>& views = split.Split(line, separator);
    values.reserve(views.size());
    for (QStringView v : views)
        values.append(v.toString());
    return values;
}

const QList<QStringView>& TCsvValues::Split(QStringView line, QChar separator)
{
    // resize(0) empties the lists but keeps their capacity for the next record.
    FValues.resize(0);
    FQuoted.resize(0);
    FQuotedAt.resize(0);
    if (Trimmed(line).isEmpty())
        return FValues;
    core::ScanDelimitedValues(line, separator, [this](QStringView text, bool quoted, QStringView after) {
        if (quoted) {
            // Kept by position: the buffer may move while the record's later values are added.
            const qsizetype from = FQuoted.size();
            FQuoted += text;
            FQuoted += after;
            const QStringView value = Trimmed(QStringView(FQuoted).sliced(from));
            // A null view holds the value's place until the loop below fills it from the finished
            // buffer.
            FQuotedAt << FValues.size() << (value.data() - FQuoted.constData()) << value.size();
            FValues.append(QStringView());
            return;
        }
        QStringView v = Trimmed(text);
        // 'x' becomes x; a single apostrophe stays, since stripping needs at least two characters.
        if (v.size() >= 2 && v.front() == QLatin1Char('\'') && v.back() == QLatin1Char('\''))
            v = v.mid(1, v.size() - 2);
        FValues.append(v);
    });
    for (qsizetype i = 0; i < FQuotedAt.size(); i += 3)
        FValues[FQuotedAt[i]] = QStringView(FQuoted).sliced(FQuotedAt[i + 1], FQuotedAt[i + 2]);
    return FValues;
}

bool TCsvValues::AllEmpty() const
{
    for (QStringView v : FValues) {
        if (!v.isEmpty())
            return false;
    }
    return true;
}

int CountSeparators(QStringView line, QChar separator)
{
    if (separator.isNull())
        return 0;
    return core::ScanDelimitedValues(line, separator, [](QStringView, bool, QStringView) {});
}

int DetectSeparatorIndex(QStringView line, const QList<QChar>& candidates, int current)
{
    // best starts at 0, so a candidate needs at least one separator, and the strict > keeps the
    // earlier candidate on a tie. Counts of 3 and 3 pick index 0; all zero keep current.
    int best = 0;
    int chosen = current;
    for (int i = 0; i < candidates.size(); ++i) {
        const int count = CountSeparators(line, candidates[i]);
        if (count > best) {
            best = count;
            chosen = i;
        }
    }
    return chosen;
}

bool AllEmpty(const QStringList& values)
{
    for (const QString& v : values) {
        if (!v.isEmpty())
            return false;
    }
    return true;
}

// ---- column mapping ----------------------------------------------------------------------

QString JoinMapping(const QStringList& mapping)
{
    QString text;
    for (const QString& entry : mapping)
        text += entry + QLatin1String("\r\n");
    return text;
}

std::optional<QStringList> ParseStoredMapping(const QString& text)
{
    QStringList entries;
    core::SplitString(text, QStringLiteral("\r\n"), entries);
    for (const QString& entry : entries) {
        bool ok = false;
        entry.toInt(&ok, 10);
        // One bad entry rejects the whole stored text, and InitialMapping then falls back to the
        // automatic mapping.
        if (!ok)
            return std::nullopt;
    }
    return entries;
}

QStringList AutomaticMapping(const QStringList& values)
{
    for (int p = 0; p < values.size(); ++p) {
        if (values[p].contains(QLatin1Char('@')) || values[p].contains(QLatin1String("mail"), Qt::CaseInsensitive))
            return {QString::number(p)};
    }
    return {};
}

QStringList InitialMapping(const QStringList& inMemory, const QString& stored, const QStringList& values, int n)
{
    QStringList mapping;
    // Taken whatever its size; a mapping with more than n entries is rejected below.
    if (!inMemory.isEmpty()) {
        mapping = inMemory;
    } else {
        const std::optional<QStringList> parsed = ParseStoredMapping(stored);
        if (parsed && !parsed->isEmpty() && parsed->size() == n)
            mapping = *parsed;
        else
            mapping = AutomaticMapping(values);
    }
    while (mapping.size() < n)
        mapping.prepend(QStringLiteral("-1"));
    if (mapping.size() != n)
        return {};
    return mapping;
}

bool MapsAnyColumn(const QStringList& mapping)
{
    for (const QString& entry : mapping) {
        if (entry.toInt() != -1)
            return true;
    }
    return false;
}

QList<int> MappingColumns(const QStringList& mapping)
{
    QList<int> columns;
    columns.reserve(mapping.size());
    // Walked backwards to undo the reversed order: {"-1", "-1", "1"} gives {1, -1, -1}. An entry
    // that is negative or not a number gives -1.
    for (qsizetype i = mapping.size() - 1; i >= 0; --i) {
        bool ok = false;
        const int v = mapping[i].toInt(&ok);
        columns.append(ok && v >= 0 ? v : -1);
    }
    return columns;
}

QStringList OrderRowByColumns(const QStringList& values, const QList<int>& columns)
{
    // Copies the values so that the moving overload can take from the copy.
    return OrderRowByColumns(QStringList(values), columns);
}

QStringList OrderRowByColumns(QStringList&& values, const QList<int>& columns)
{
    QStringList row;
    row.reserve(columns.size() + 1);
    // A place left free in front: a receiver that puts the status before the values (the list
    // does) takes it without moving the row.
    row.append(QString());
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const int v = columns[i];
        if (v < 0 || v >= values.size()) {
            row.append(QString());
            continue;
        }
        // A value that no later entry takes again is moved rather than shared.
        bool again = false;
        // With columns {2, 0, 2}, the first 2 is copied and the last 2 and the 0 are moved.
        for (qsizetype k = i + 1; k < columns.size() && !again; ++k)
            again = columns[k] == v;
        row.append(again ? values[v] : std::move(values[v]));
    }
    row.removeFirst();
    return row;
}

void OrderRowByColumns(const QList<QStringView>& values, const QList<int>& columns, QList<QStringView>& row)
{
    // The caller's list is refilled, and a column out of range gives a null view.
    row.resize(0);
    row.reserve(columns.size());
    for (const int v : columns)
        row.append(v < 0 || v >= values.size() ? QStringView() : values[v]);
}

QStringList OrderRow(const QStringList& values, const QStringList& mapping)
{
    return OrderRowByColumns(values, MappingColumns(mapping));
}

// ---- overview ----------------------------------------------------------------------------

QString SeparatorDescription(QChar separator)
{
    if (separator == QLatin1Char(';'))
        return QStringLiteral("; (Semikolon)");
    if (separator == QLatin1Char(','))
        return QStringLiteral(", (Komma)");
    if (separator == QLatin1Char(':'))
        return QStringLiteral(": (Doppelpunkt)");
    // Any other character, a null one included, is described as the tab.
    return QStringLiteral("Tabulator");
}

QString ShortFileName(const QString& fileName)
{
    if (fileName.size() <= 30)
        return fileName;
    // Only '/' separates components; a name without one counts whole as its last component.
    const QString last = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    // A 40-character name ending in "/data.csv" keeps its first 22 characters, then
    // ".../data.csv", 34 in all. A last component of 30 or more keeps nothing in front of ".../".
    const qsizetype keep = std::max<qsizetype>(0, 30 - last.size());
    return fileName.left(keep) + QLatin1String(".../") + last;
}

} // namespace importwizard

#pragma once
// The damage table's vocabulary: what one reader made of one damaged input, the one check every
// reader's cases go through, and the line each reader's run prints (README.md).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

namespace damage {

// What a reader made of one input.
struct TOutcome {
    bool refused = false;
    QString message;            // what the user is told of a refusal
    QList<QStringList> rows;    // what was read (taken, loaded, pasted, handed out)
    bool targetIntact = true;   // after a refusal: the grid, list or import target as before
};

// The cases of one reader and how they ended; prints its line when it goes.
class TReaderRun {
public:
    explicit TReaderRun(QString reader) : FReader(std::move(reader)) {}
    ~TReaderRun()
    {
        std::printf("DAMAGE %s: %d cases, %d refused whole, %d read whole (input that is whole as far as it goes), "
                    "%d read in part\n",
                    qPrintable(FReader), FCases, FRefused, FWhole, FPart);
        std::fflush(stdout);
        ::testing::Test::RecordProperty(("cases " + FReader).toStdString(), FCases);
        ::testing::Test::RecordProperty(("refused " + FReader).toStdString(), FRefused);
    }
    TReaderRun(const TReaderRun&) = delete;
    TReaderRun& operator=(const TReaderRun&) = delete;

    // A damaged input: refused whole, the message naming the damage, the target as it was.
    // `whole` is given for an input that stays whole as far as it goes (a text cut right after a
    // record): then reading exactly these rows is right too. Anything else is a part read as
    // success and fails the case.
    void Check(const QString& caseName, const TOutcome& outcome, const std::optional<QList<QStringList>>& whole = std::nullopt,
               const QString& damageWord = QStringLiteral("beschädigt"))
    {
        SCOPED_TRACE((FReader + ": " + caseName).toStdString());
        ++FCases;
        if (outcome.refused) {
            ++FRefused;
            EXPECT_TRUE(outcome.targetIntact) << "a refusal changed the target";
            EXPECT_FALSE(outcome.message.isEmpty()) << "refused without a word";
            if (!whole) {
                EXPECT_TRUE(outcome.message.contains(damageWord)) << outcome.message.toStdString();
            }
            return;
        }
        if (whole && outcome.rows == *whole) {
            ++FWhole;
            return;
        }
        ++FPart;
        ADD_FAILURE() << "read as success: " << outcome.rows.size() << " rows" << (whole ? " of a whole input" : "")
                      << (outcome.message.isEmpty() ? QString() : " (" + outcome.message + ")").toStdString();
    }
    int Cases() const { return FCases; }

private:
    QString FReader;
    int FCases = 0;
    int FRefused = 0;
    int FWhole = 0;
    int FPart = 0;
};

// Where a text of records may be cut: at the start of each record from `firstRecord` on (what
// stays is whole), inside its first value, right after its first separator, inside a character
// of more than one byte, and right before its line end (whole as far as it goes). Positions are
// byte offsets; `records` receives, for each cut, how many records stay whole.
struct TTextCut {
    QString name;
    qsizetype at = 0;
    int wholeRecords = -1;   // -1: the cut is inside a record (to be refused)
};
inline QList<TTextCut> TextCuts(const QByteArray& bytes, char separator, int firstRecord = 1)
{
    QList<TTextCut> cuts;
    QList<qsizetype> starts{0};
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
            starts << i + 1;
    for (int r = firstRecord; r + 1 < starts.size(); ++r) {
        const qsizetype begin = starts[r], end = starts[r + 1];
        const QByteArray line = bytes.mid(begin, end - begin);
        const qsizetype lineEnd = begin + line.size() - (line.endsWith("\r\n") ? 2 : 1);
        const qsizetype firstSep = bytes.indexOf(separator, begin);
        cuts.append({QStringLiteral("record %1: at its start").arg(r), begin, r});
        if (firstSep > begin + 1)
            cuts.append({QStringLiteral("record %1: inside its first value").arg(r), begin + (firstSep - begin) / 2, -1});
        if (firstSep >= begin && firstSep + 1 < lineEnd)
            cuts.append({QStringLiteral("record %1: after its first separator").arg(r), firstSep + 1, -1});
        for (qsizetype i = begin; i < lineEnd; ++i)
            if (quint8(bytes[i]) >= 0xC2 && quint8(bytes[i]) <= 0xF4) {
                cuts.append({QStringLiteral("record %1: inside a character").arg(r), i + 1, -1});
                break;
            }
        cuts.append({QStringLiteral("record %1: before its line end").arg(r), lineEnd, r + 1});
    }
    return cuts;
}

// The CSV file of the text readers: six records with letters beyond ASCII, after a header.
inline QByteArray CsvText()
{
    QByteArray text = "Email;Name;Vorname\r\n";
    for (int i = 1; i <= 6; ++i)
        text += QStringLiteral("k%1@x.de;Müller%1;Jörg%1\r\n").arg(i).toUtf8();
    return text;
}
// Its data records among the first `records` records (the header counted).
inline QList<QStringList> CsvRows(int records)
{
    QList<QStringList> rows;
    for (int i = 1; i < records && i <= 6; ++i)
        rows << QStringList{QStringLiteral("k%1@x.de").arg(i), QStringLiteral("Müller%1").arg(i), QStringLiteral("Jörg%1").arg(i)};
    return rows;
}

} // namespace damage

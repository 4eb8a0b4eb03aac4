// The damage table's recipient list file (see TextDamage in README.md): a list file cut at every
// record, loaded by "Öffnen" over an open stored list.
#include "DamageTable.h"
#include "ListFixture.h"

using damage::TOutcome;

namespace {

class DamageTableListFile : public listtest::ListTest {};

QByteArray ListText()
{
    QByteArray text = "Status;Email;Last Name;First Name;Notiz;\r\n";
    for (int i = 1; i <= 6; ++i)
        text += QStringLiteral("0;k%1@x.de;Müller%1;Jörg;Köln %1;\r\n").arg(i).toUtf8();
    return text;
}

} // namespace

TEST_F(DamageTableListFile, ListFileCutAtEveryRecord)
{
    damage::TReaderRun run(QStringLiteral("recipient list file"));
    const QByteArray whole = ListText();
    MakeList("Kunden", {{"alt@x.de", "Alt", "Anna"}});
    for (const damage::TTextCut& cut : damage::TextCuts(whole, ';', 0)) {
        // The list the user has open before "Öffnen".
        store.OpenList("Kunden");
        const QString path = dir.file("liste.csv");
        qlytest::writeFileBytes(path, whole.left(cut.at));
        prompts.messages.clear();
        TOutcome outcome;
        outcome.refused = !store.LoadFromFile(path);
        outcome.message = prompts.messages.join('\n');
        if (outcome.refused) {
            outcome.targetIntact = store.TableName() == "RL1"
                                   && Rows("SELECT Email FROM RL1") == QList<QVariantList>{{"alt@x.de"}};
        } else {
            for (const QVariantList& r : Rows("SELECT Email, \"Last Name\", \"First Name\", Notiz FROM temp4711 ORDER BY _ID"))
                outcome.rows << QStringList{r[0].toString(), r[1].toString(), r[2].toString(), r[3].toString()};
        }
        QList<QStringList> expected;
        for (int i = 1; i < cut.wholeRecords && i <= 6; ++i)
            expected << QStringList{QStringLiteral("k%1@x.de").arg(i), QStringLiteral("Müller%1").arg(i), QStringLiteral("Jörg"),
                                    QStringLiteral("Köln %1").arg(i)};
        // A cut inside the header makes no list at all: refused as no list of the program.
        const bool inHeader = cut.at < whole.indexOf('\n');
        run.Check(cut.name, outcome, cut.wholeRecords >= 1 ? std::optional(expected) : std::nullopt,
                  inHeader ? QStringLiteral("keine gültige") : QStringLiteral("beschädigt"));
    }
}


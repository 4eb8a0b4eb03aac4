// Data validations: DVAL with its DV records, from LibreOffice and hand-built.
#include "spreadsheet/XLSBook.h"
#include "XlsTestUtil.h"

#include <gtest/gtest.h>

using namespace xls;
using namespace xlstest;

namespace {

// Holds the list separator at ',' for one test and puts the old one back on destruction; the
// member initializer reads the old separator before the constructor body changes it, and
// "SUM(B1:B3,4)" below depends on the comma.
struct ValidateListSep {
    QChar old = ListSeparator();
    ValidateListSep() { SetListSeparator(','); }
    ~ValidateListSep() { SetListSeparator(old); }
};

// Builds a DV record body: 32-bit options, the already-encoded texts in the given order, then each
// formula as a 16-bit size, a 16-bit zero and its bytes, then the area bytes unchanged; for
// example, f1 "1e0500" gets a size field of 3.
QByteArray dv(uint32_t options, const QList<QByteArray>& texts, const QByteArray& f1, const QByteArray& f2, const QByteArray& areas)
{
    QByteArray b = u32(options);
    for (const QByteArray& t : texts) b += t;
    b += u16(int(f1.size())) + u16(0) + f1 + u16(int(f2.size())) + u16(0) + f2 + areas;
    return rec(0x01BE, b);
}
// The count of DV records that should follow goes last. Its low byte is at body offset 14
// (2+4+4+4), which is what DVAL()[14] is checked against, and the all-ones field starts at offset
// 10.
QByteArray dval(int count) { return rec(0x01B2, u16(0) + u32(0) + u32(0) + u32(0xFFFFFFFF) + u32(uint32_t(count))); }
// One area, as rows then columns; Rect() gives them back as {c1, r1, c2, r2}, so (1, 3, 0, 1)
// reads as {0, 1, 1, 3}.
QByteArray oneArea(int r1, int r2, int c1, int c2) { return u16(1) + u16(r1) + u16(r2) + u16(c1) + u16(c2); }
// Four zero-length strings with no flag byte, one for each text slot of a DV.
const QList<QByteArray> noTexts = {u16(0), u16(0), u16(0), u16(0)};

struct ValidateLoaded {
    TXLSBook book;
    QStringList messages;
    // Loads one sheet made of a number at row 0, the given records and a number at row 5 column 0.
    // OnMessage is set before the load, so messages from loading are caught. The last cell shows
    // whether reading went on past the validation records.
    explicit ValidateLoaded(const QByteArray& sheetRecords)
    {
        book.OnMessage = [this](const QString& m) { messages << m; };
        book.LoadFromData(compoundFile({{"Workbook", book8({{"S", number(0, 0, 1) + sheetRecords + number(5, 0, 6)}})}}).bytes);
    }
    TDataValidations& dvs() { return book.Sheets()[0]->Validations(); }
};

}   // namespace

// Once loaded, a rule is unchanged and neither its DVAL nor its DV is kept in the raw record
// storage.
TEST(XlsValidations, LibreOfficeWholeNumberRule)
{
    TXLSBook book;
    book.Filename = QStringLiteral(QLY_TEST_DATA_DIR "/libreoffice-names.xls");
    book.Read();
    TDataValidations& dvs = book.Sheets()[0]->Validations();
    ASSERT_EQ(dvs.Count(), 1);
    TDataValidation* v = dvs.Items(0);
    EXPECT_EQ(v->ValidationType(), vtInteger);
    EXPECT_EQ(v->ValidationOperator(), vopBetween);
    EXPECT_EQ(v->ValidationStyle(), vsStop);
    EXPECT_EQ(v->Expression1(), "1");
    EXPECT_EQ(v->Expression2(), "10");
    EXPECT_EQ(v->InputTitle(), "Hilfe");
    EXPECT_EQ(v->ErrorTitle(), "Fehler");
    EXPECT_EQ(v->InputMsg(), "Zahl von 1 bis 10");
    EXPECT_EQ(v->ErrorMsg(), "Falsch");
    EXPECT_EQ(v->Options, voAllowEmptyCells | voShowPromptBox | voShowErrorBox);
    ASSERT_EQ(v->Areas().Count(), 1);
    EXPECT_EQ(v->Areas().Items(0)->Rect(), (TRect{2, 1, 2, 1}));   // C2
    EXPECT_FALSE(v->Changed);
    EXPECT_FALSE(hasRecord(book.Sheets()[0]->RecordStorage(), 0x01B2));
    EXPECT_FALSE(hasRecord(book.Sheets()[0]->RecordStorage(), 0x01BE));
}

TEST(XlsValidations, HandBuiltRecords)
{
    // options: list (3), info style (2), operator not equal (3); texts: a NUL, 8-bit, 16-bit, none
    const QList<QByteArray> texts = {u16(1) + u8(0) + QByteArray(1, '\0'), str16("Titel"), str16(QString::fromUtf8("Größe €")), u16(0)};
    // The second DV's area list is only a count of 4096 with no area bytes after it, and it still
    // loads without a message.
    ValidateLoaded ok(dval(2) + dv(0x00300023, texts, QByteArray::fromHex("1e0500"), QByteArray(), oneArea(1, 3, 0, 1)) +
              dv(0x1, noTexts, QByteArray(), QByteArray(), u16(4096)));
    EXPECT_TRUE(ok.messages.isEmpty());
    ASSERT_EQ(ok.dvs().Count(), 2);
    TDataValidation* v = ok.dvs().Items(0);
    EXPECT_EQ(v->ValidationType(), vtList);
    EXPECT_EQ(v->ValidationStyle(), vsInfo);
    EXPECT_EQ(v->ValidationOperator(), vopNotEqual);
    // RawOptions keeps all 32 bits, including those that none of the three getters decode.
    EXPECT_EQ(v->RawOptions, 0x00300023u);
    EXPECT_EQ(v->InputTitle(), "");
    EXPECT_EQ(v->ErrorTitle(), "Titel");
    EXPECT_EQ(v->InputMsg(), QString::fromUtf8("Größe €"));
    EXPECT_EQ(v->Expression1(), "5");
    EXPECT_EQ(v->Expression2(), "");
    EXPECT_EQ(v->Areas().Items(0)->Rect(), (TRect{0, 1, 1, 3}));
    EXPECT_EQ(ok.dvs().Items(1)->Areas().Count(), 0);   // 4096 areas and more: none taken
    EXPECT_EQ(ok.dvs().DVAL()[14], 2);

    // failures: the DVAL and the DV records it took stay raw, one message, the cells are read
    struct Case { const char* what; QByteArray records; const char* message; int rawDv; } cases[] = {
        {"more DV counted than present", dval(2) + dv(1, noTexts, {}, {}, u16(0)), "Excpected record missing: DV", 1},
        {"string flag 2", dval(1) + dv(1, {u16(2) + u8(2) + "ab", u16(0), u16(0), u16(0)}, {}, {}, u16(0)), "Unhandled string in DV", 1},
        {"text past the record", dval(1) + dv(1, {u16(200) + u8(0) + "ab"}, {}, {}, {}), "Offs:", 1},
        {"formula past the record", dval(1) + rec(0x01BE, u32(1) + u16(0) + u16(0) + u16(0) + u16(0) + u16(50) + u16(0) + "x"), "Offs:", 1},
        {"areas past the record", dval(1) + dv(1, noTexts, {}, {}, u16(3) + QByteArray(8, 0)), "Offs:", 1},
    };
    // Each case loads a fresh book. The DV is kept raw only when the DVAL actually consumed one,
    // and the cell at row 5 proves that the records after the failure were still read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValidateLoaded l(c.records);
        ASSERT_EQ(l.messages.size(), 1);
        EXPECT_TRUE(l.messages[0].contains(", 01B2 Offs:")) << l.messages[0].toStdString();
        EXPECT_TRUE(l.messages[0].endsWith(c.message) || l.messages[0].contains(c.message)) << l.messages[0].toStdString();
        EXPECT_EQ(l.dvs().Count(), 0);
        EXPECT_TRUE(hasRecord(l.book.Sheets()[0]->RecordStorage(), 0x01B2));
        EXPECT_EQ(hasRecord(l.book.Sheets()[0]->RecordStorage(), 0x01BE), c.rawDv > 0);
        EXPECT_EQ(l.book.Sheets()[0]->CellText(0, 5), "6");
    }
}

TEST(XlsValidations, SettersAndAssign)
{
    ValidateListSep sep;
    TXLSBook book;
    TDataValidations& dvs = book.Sheets()[0]->Validations();
    TDataValidation* v = dvs.Add();
    EXPECT_EQ(v->ValidationType(), vtAny);
    EXPECT_EQ(v->ValidationOperator(), vopEqual);
    EXPECT_EQ(dvs.DVAL()[10], 0xFF);   // no drop-down object yet
    v->SetExpression1("A1*2");
    v->SetExpression2("SUM(B1:B3,4)");
    EXPECT_TRUE(v->Changed);
    EXPECT_EQ(v->Expression1(), "A1*2");
    EXPECT_EQ(v->Expression2(), "SUM(B1:B3,4)");
    v->SetValidationType(vtDate);
    v->SetErrorMsg("Nein");
    v->Areas().AddArea(1, 1, 2, 2);
    v->Options = voAllowEmptyCells;

    TDataValidation* w = dvs.Add();
    // IDs follow the order of Add, starting from 0.
    EXPECT_EQ(w->ID, 1);
    w->Assign(*v);
    EXPECT_TRUE(w->Changed);
    EXPECT_EQ(w->ValidationType(), vtDate);
    EXPECT_EQ(w->ErrorMsg(), "Nein");
    EXPECT_EQ(w->Expression2(), "SUM(B1:B3,4)");
    EXPECT_EQ(w->Areas().Items(0)->Rect(), (TRect{1, 1, 2, 2}));
    // A new item starts with all three option flags. Assign keeps w's own Options, so v's
    // voAllowEmptyCells does not carry over.
    EXPECT_EQ(w->Options, voAllowEmptyCells | voShowPromptBox | voShowErrorBox);   // not copied
    // the area operations reach the areas
    w->OffsetAreas(1, 0);
    // Before the shift the area spans 1..2 on both axes, so (3, 1) falls outside it. The shift by
    // one makes it reach that cell.
    EXPECT_TRUE(w->IntersectsArea(3, 1, 3, 1));
    v->SetExpression1("");
    // Clearing the expression also empties the stored formula bytes, not only the text.
    EXPECT_TRUE(v->Formula1.isEmpty());
}

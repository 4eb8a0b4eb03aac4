// Hyperlinks: HLINK and HLINKTOOLTIP records, and links made in code.
#include "spreadsheet/XLSBook.h"
#include "XlsTestUtil.h"

#include <gtest/gtest.h>

using namespace xls;
using namespace xlstest;

namespace {

// Appends one 16-bit word per UTF-16 code unit that QString yields, with no count and no
// terminator, so a character outside the Basic Multilingual Plane becomes two words. The builders
// below add the count and the NUL themselves.
QByteArray utf16(const QString& s)
{
    QByteArray b;
    for (QChar c : s) b += u16(c.unicode());
    return b;
}
// The count includes the terminating NUL, and the text is followed by a zero word. For "Sheet2!A1"
// the count is 10, then 18 bytes of text and 2 bytes of NUL, 24 bytes in all.
QByteArray counted(const QString& s) { return u32(uint32_t(s.size() + 1)) + utf16(s) + u16(0); }
// These two 16-byte identifiers begin the URL and file monikers in the cases below. Neither is the
// identifier that hlink writes into every record's header.
const QByteArray urlClass = QByteArray::fromHex("e0c9ea79f9bace118c8200aa004ba90b");
const QByteArray fileClass = QByteArray::fromHex("0303000000000000c000000000000046");

// Builds record 0x01B8 with a single-cell range (row, row, col, col), then a fixed 16-byte
// identifier, the word 2 and the options word, which is a 32-byte head, then the caller's rest.
// The defaults, row 2 and column 1, are what the case loop checks in Row1 and Col2.
QByteArray hlink(uint32_t options, const QByteArray& rest, int row = 2, int col = 1)
{
    return rec(0x01B8, u16(row) + u16(row) + u16(col) + u16(col) + QByteArray::fromHex("d0c9ea79f9bace118c8200aa004ba90b") +
                           u32(2) + u32(options) + rest);
}
// Builds the up-level count, then the 8-bit path with a count that includes its NUL, then a word
// and 22 zero bytes. A UTF-16 part is optional: its byte total is 6 plus the text bytes, then the
// text byte count, the word 3 and the text. "Bericht ä.xls" has 13 characters, which gives 26 text
// bytes, so the words are 32 and 26.
QByteArray fileMoniker(int up, const QByteArray& ansi, const QString& wide = QString())
{
    QByteArray b = fileClass + u16(up) + u32(uint32_t(ansi.size() + 1)) + ansi + u8(0) + u16(0xDEAD) + u16(0) + QByteArray(20, 0);
    // Without a wide name the moniker ends with a zero length, so the reader takes the 8-bit path
    // as the address.
    if (wide.isEmpty()) return b + u32(0);
    const QByteArray w = utf16(wide);
    return b + u32(uint32_t(6 + w.size())) + u32(uint32_t(w.size())) + u16(3) + w;
}

// Each Loaded builds a BIFF8 workbook in memory. Sheet "S" gets 1 at A1, then the records under
// test, then 6 at row 5 of column A. A second, empty sheet is named Sheet2. Reading that last cell
// back as "6" shows that the reader went on past the hyperlink records.
struct Loaded {
    TXLSBook book;
    QStringList messages;
    explicit Loaded(const QByteArray& sheetRecords)
    {
        // The handler is set before LoadFromData, so every message raised while loading is
        // collected. The lambda captures this, so it keeps pointing at the object that was built.
        book.OnMessage = [this](const QString& m) { messages << m; };
        book.LoadFromData(compoundFile({{"Workbook", book8({{"S", number(0, 0, 1) + sheetRecords + number(5, 0, 6)}, {"Sheet2", QByteArray()}})}}).bytes);
    }
    // Only the first sheet "S" holds the records under test.
    THyperlinks& links() { return book.Sheets()[0]->Hyperlinks(); }
};

}   // namespace

// A workbook from the test data folder whose first sheet holds one mail link at column 3, row 0.
TEST(XlsHyperlinks, LibreOfficeMailLink)
{
    TXLSBook book;
    book.Filename = QStringLiteral(QLY_TEST_DATA_DIR "/libreoffice-names.xls");
    book.Read();
    THyperlinks& links = book.Sheets()[0]->Hyperlinks();
    ASSERT_EQ(links.Count(), 1);
    THyperlink* l = links.Items(0);
    EXPECT_EQ(l->HyperlinkType(), hltURL);
    EXPECT_EQ(l->Encoding(), hltURL);
    EXPECT_EQ(l->Address(), "mailto:info@example.de");
    EXPECT_EQ(l->Description(), "Mail");
    EXPECT_EQ(l->Col1, 3);
    EXPECT_EQ(l->Row1, 0);
    EXPECT_EQ(l->Options, 0x17u);
    // A link read from the file is parsed into its fields. No raw copy of it is kept, and record
    // 0x01B8 does not stay in the sheet's record storage.
    EXPECT_TRUE(l->RawRecord().isEmpty());
    EXPECT_FALSE(hasRecord(book.Sheets()[0]->RecordStorage(), 0x01B8));
}

TEST(XlsHyperlinks, HandBuiltRecords)
{
    // Each case gives the records fed to Loaded, and the type, address, description and location
    // expected of the single link they make.
    struct Case {
        const char* what;
        QByteArray records;
        THyperlinkType type;
        const char* address;
        const char* description;
        const char* location;
    } cases[] = {
        {"URL with description but no absolute flag", hlink(0x13, counted("Seite") + urlClass + u32(36) + utf16("http://example.de") + u16(0)),
         hltURL, "http://example.de", "Seite", ""},
        {"location in the workbook", hlink(0x08, counted("Sheet2!A1")), hltWorkbook, "Sheet2!A1", "", "Sheet2!A1"},
        {"file two folders up", hlink(0x01, fileMoniker(2, "a.xls")), hltFile, "..\\..\\a.xls", "", ""},
        {"file with a UTF-16 path", hlink(0x15, counted("Bericht") + fileMoniker(0, "Bericht ~1.xls", QString::fromUtf8("Bericht ä.xls"))),
         hltFile, "Bericht ä.xls", "Bericht", ""},
        {"file with a location", hlink(0x09, fileMoniker(0, "b.xls") + counted("Sheet1!B2")), hltFile, "b.xls", "", "Sheet1!B2"},
        {"URL class read for a file link", hlink(0x01, urlClass + u32(12) + utf16("x.htm") + u16(0)), hltFile, "x.htm", "", ""},
        {"UNC path", hlink(0x103, counted("\\\\srv\\share\\c.xls")), hltUNC, "\\\\srv\\share\\c.xls", "", ""},
        {"URL with the moniker's class id, version and flags after its NUL",
         hlink(0x03, urlClass + u32(36 + 24) + utf16("http://example.de") + u16(0) + QByteArray::fromHex("79581681cf75c911b6fc00aa00a99c3e") +
                         u32(0) + u32(3)),
         hltURL, "http://example.de", "", ""},
        {"target frame and description", hlink(0x97, counted("Text") + counted("_blank") + urlClass + u32(8) + utf16("a.de")),
         hltURL, "a.de", "Text", ""},
    };
    // Each case loads a workbook of its own. A message fails the case, and the first message is
    // printed with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l(c.records);
        EXPECT_TRUE(l.messages.isEmpty()) << (l.messages.isEmpty() ? "" : l.messages[0].toStdString());
        ASSERT_EQ(l.links().Count(), 1);
        THyperlink* h = l.links().Items(0);
        EXPECT_EQ(h->HyperlinkType(), c.type);
        EXPECT_EQ(h->Address(), QString::fromUtf8(c.address));
        EXPECT_EQ(h->Description(), c.description);
        EXPECT_EQ(h->Location(), c.location);
        // The link's row and column come from hlink's defaults, 2 and 1.
        EXPECT_EQ(h->Row1, 2);
        EXPECT_EQ(h->Col2, 1);
    }

    // an unknown kind is kept whole; its address stays empty
    const QByteArray odd = hlink(0x21, counted("irgendwas"));
    // RawRecord holds the record body without its 4-byte header, which is why it matches
    // odd.mid(4).
    Loaded u(odd);
    ASSERT_EQ(u.links().Count(), 1);
    EXPECT_EQ(u.links().Items(0)->HyperlinkType(), hltUnknown);
    EXPECT_EQ(u.links().Items(0)->RawRecord(), odd.mid(4));
    EXPECT_EQ(u.links().Items(0)->Address(), "");

    // a tooltip after the link is read into it and not kept raw
    Loaded t(hlink(0x08, counted("Sheet2!A1")) + rec(0x0800, u16(0x0800) + u16(2) + u16(2) + u16(1) + u16(1) + utf16("Zum Bericht") + u16(0)));
    ASSERT_EQ(t.links().Count(), 1);
    EXPECT_EQ(t.links().Items(0)->ToolTip(), "Zum Bericht");
    // The tip record is used up by the link it belongs to.
    EXPECT_FALSE(hasRecord(t.book.Sheets()[0]->RecordStorage(), 0x0800));
    // The number cell after both records is still read, so the tip record did not stop the sheet.
    EXPECT_EQ(t.book.Sheets()[0]->CellText(0, 5), "6");
}

// Each case must give exactly one message naming record 01B8 with an offset. It must leave no
// link, keep the raw record in storage, and still read the cell that follows.
TEST(XlsHyperlinks, DamagedRecordsAreKeptRaw)
{
    struct Case { const char* what; QByteArray records; } cases[] = {
        {"shorter than its header", rec(0x01B8, QByteArray(20, 0))},
        {"character count far past the record", hlink(0x17, u32(0x7FFFFFFF) + utf16("ab"))},
        {"URL length past the record", hlink(0x03, urlClass + u32(0xFFFFFFF0) + utf16("ab"))},
        {"8-bit path length past the record", hlink(0x01, fileClass + u16(0) + u32(4000000000u) + "a.xls")},
        {"UTF-16 part past the record", hlink(0x01, fileMoniker(0, "a.xls").chopped(4) + u32(1000))},
        {"moniker class cut short", hlink(0x03, urlClass.left(7))},
    };
    // The cases: a 20-byte body, shorter than the 32-byte head that hlink builds; a description
    // count of 0x7FFFFFFF; a URL byte length near 2^32; an 8-bit path count of four billion; and a
    // class id cut to 7 of its 16 bytes. In the UTF-16 case, chopped(4) drops the zero length word
    // and puts 1000 in its place, which claims bytes the record lacks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l(c.records);
        ASSERT_EQ(l.messages.size(), 1);
        EXPECT_TRUE(l.messages[0].contains(", 01B8 Offs:")) << l.messages[0].toStdString();
        EXPECT_EQ(l.links().Count(), 0);
        EXPECT_TRUE(hasRecord(l.book.Sheets()[0]->RecordStorage(), 0x01B8));
        EXPECT_EQ(l.book.Sheets()[0]->CellText(0, 5), "6");
    }
}

TEST(XlsHyperlinks, AddressSetter)
{
    TXLSBook book;
    // The sheet is named Sheet2, the name one of the workbook-location cases uses.
    book.Sheets().AddSheet(0)->SetName("Sheet2");
    THyperlinks& links = book.Sheets()[0]->Hyperlinks();
    struct Case { const char* address; THyperlinkType type; const char* location; } cases[] = {
        {"MAILTO:x@y.de", hltURL, ""},
        {"https://example.de/a", hltURL, ""},
        {"www.example.de", hltURL, ""},
        {"ftp://example.de", hltURL, ""},
        {"\\\\srv\\share", hltUNC, ""},
        {"Sheet1!A1", hltWorkbook, "#Sheet1!A1"},
        {"Sheet2!B2:C3", hltWorkbook, "#Sheet2!B2:C3"},
        {"report.doc", hltFile, ""},
        {"C:\\Daten\\report.doc", hltFile, ""},
    };
    for (const Case& c : cases) {
        // Each address goes into a fresh link, and Encoding must follow HyperlinkType for every
        // kind.
        THyperlink* h = links.Add();
        h->SetAddress(c.address);
        EXPECT_EQ(h->HyperlinkType(), c.type) << c.address;
        EXPECT_EQ(h->Encoding(), c.type) << c.address;
        EXPECT_EQ(h->Address(), c.address);
        EXPECT_EQ(h->Location(), c.location) << c.address;
        EXPECT_TRUE(h->Changed);
    }
    THyperlink* h = links.Items(0);
    // Changed is reset by hand so that the effect of SetToolTip on it can be seen.
    h->Changed = false;
    h->SetToolTip("Tipp");
    EXPECT_TRUE(h->Changed);
    h->SetDescription("Beschreibung");
    EXPECT_EQ(h->Description(), "Beschreibung");
}

/*
 * Keeps the workbook's shared pools of fonts, number-format strings and 20-byte cell-format
 * records, and lets each formatted object change its format by copy and swap instead of editing a
 * shared record. TFormattedObject::change copies the current record and applies an edit to the
 * copy. assign then finds an equal record or appends one, takes a reference on it and drops the
 * reference on the old record. Records past LoadedCount are deleted when their count reaches zero,
 * which renumbers every later record. Cell records point at fonts by position in word 0 and at
 * number formats by id in word 2, and both pools keep usage counts for those links.
 */
#include "spreadsheet/Formats.h"
#include "spreadsheet/XLSUtils.h"

#include <cstring>

namespace xls {

// ---- fonts

bool TXFont::Equals(const TXFont& o) const
{
    // Fonts marked Unshareable never compare equal, not even to themselves, so Find never returns
    // them and FindOrAdd appends a new font instead. Names match case-insensitively.
    if (Unshareable || o.Unshareable) return false;
    return Name.compare(o.Name, Qt::CaseInsensitive) == 0 && Charset == o.Charset && Family == o.Family &&
           Color == o.Color && Size20 == o.Size20 && Style == o.Style && SubSuperScript == o.SubSuperScript &&
           Underline == o.Underline;
}

// Copies only the visual attributes. The target keeps its own Index, UsageCount and Unshareable,
// so an edited copy can be compared and pooled without taking over the source's slot.
void TXFont::AssignAttributes(const TXFont& o)
{
    Name = o.Name;
    Charset = o.Charset;
    Family = o.Family;
    Color = o.Color;
    Size20 = o.Size20;
    Style = o.Style;
    SubSuperScript = o.SubSuperScript;
    Underline = o.Underline;
}

TXFonts::TXFonts() { ResetDefaults(); }
TXFonts::~TXFonts() { Clear(); }

// Index is set to the position at append time. Delete renumbers the later entries so that Index
// keeps matching the position.
TXFont* TXFonts::AddDefault()
{
    auto* f = new TXFont;
    f->Index = int(m_items.size());
    m_items.append(f);
    return f;
}

int TXFonts::Find(const TXFont& f) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Equals(f)) return i;
    return -1;
}

// Both branches add one use, so the caller always holds one reference on the returned font. A new
// font starts from AddDefault's fields and then receives the attributes.
TXFont* TXFonts::FindOrAdd(const TXFont& f)
{
    int i = Find(f);
    TXFont* r;
    if (i >= 0) {
        r = m_items[i];
    } else {
        r = AddDefault();
        r->AssignAttributes(f);
    }
    ++r->UsageCount;
    return r;
}

// Out-of-range indices are ignored. Cell records store font positions, so a caller deleting a font
// must shift those positions itself, as changeFont does.
void TXFonts::Delete(int index)
{
    if (index < 0 || index >= m_items.size()) return;
    delete m_items.takeAt(index);
    for (int i = index; i < m_items.size(); ++i) m_items[i]->Index = i;
}

void TXFonts::Clear()
{
    qDeleteAll(m_items);
    m_items.clear();
    LoadedCount = 0;
}

void TXFonts::ResetDefaults()
{
    Clear();
    // The five fonts added here count as loaded, so changeFont never releases or deletes them.
    for (int i = 0; i < 5; ++i) AddDefault();
    LoadedCount = 5;
}

// ---- number formats

static const char* const builtInFormats[50] = {
    "", "0", "0.00", "#,##0", "#,##0.00", "_($#,##0_);($#,##0)", "_($#,##0_);[Red]($#,##0)",
    "_($#,##0.00_);($#,##0.00)", "_($#,##0.00_);[Red]($#,##0.00)", "0%", "0.00%", "0.00E+00", "# ?/?",
    "# ?\?/??", "m/d/yy", "d-mmm-y", "d-mmm", "mmmm-yy", "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:SS",
    "m/d/yy h:mm", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "#,##0_);(#,##0)",
    "#,##0_);[Red](#,##0)", "#,##0.00_);(#,##0.00)", "#,##0.00_);[Red](#,##0.00)",
    "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)",
    "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"?\?_);_(@_)", "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"?\?_);_(@_)",
    "mm:ss", "[h]:mm:ss", "mm:ss.0", "# #0.0E+0", "@"};

TNumberFormats::~TNumberFormats() { Clear(); }

void TNumberFormats::Clear()
{
    qDeleteAll(m_items);
    m_items.clear();
    m_highest = 0;
}

void TNumberFormats::AddBuiltIn()
{
    // Registers ids 0 to 49 with usage -1, including the empty slots. -1 means the entry is
    // uncounted: Use turns it into 1, and Release never removes ids below 50.
    for (int i = 0; i < 50; ++i) Add(QString::fromLatin1(builtInFormats[i]), i, -1);
}

int TNumberFormats::FindByIndex(int index) const
{
    // Binary search that depends on m_items staying sorted by FIndexId, which Add maintains. It
    // returns a position, not an id: with ids 0 to 49 plus 164, FindByIndex(164) returns 50.
    int lo = 0, hi = int(m_items.size()) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int v = m_items[mid]->FIndexId;
        if (v == index) return mid;
        if (v < index) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
}

void TNumberFormats::Add(const QString& text, int index, int usage)
{
    // Adding an id that already exists replaces its text and adds the usage to its count. A -1
    // count is overwritten rather than summed.
    int pos = FindByIndex(index);
    TNumberFormat* f;
    if (pos < 0) {
        f = new TNumberFormat;
        f->FIndexId = index;
        f->FUsageCount = usage;
        // keep increasing index order
        int at = 0;
        while (at < m_items.size() && m_items[at]->FIndexId < index) ++at;
        m_items.insert(at, f);
    } else {
        f = m_items[pos];
        if (f->FUsageCount == -1) f->FUsageCount = usage; else f->FUsageCount += usage;
    }
    f->FValue = text;
    f->Hash = TextHash(text);
    // m_highest is the largest id ever added, and FindOrAddByText builds new ids from it.
    if (index > m_highest) m_highest = index;
}

int TNumberFormats::FindByText(const QString& text) const
{
    // An empty text resolves to position 0, the entry with the lowest id, without any hashing.
    if (text.isEmpty()) return m_items.isEmpty() ? -1 : 0;
    // The hash is a cheap filter; the full text comparison settles collisions.
    uint16_t h = TextHash(text);
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Hash == h && m_items[i]->FValue == text) return i;
    return -1;
}

int TNumberFormats::FindOrAddByText(const QString& text)
{
    // Returns an id, not a position, and both branches leave one added use for the caller. A new
    // text gets m_highest + 1: with only the built-ins loaded it gets 50.
    int pos = FindByText(text);
    if (pos >= 0) {
        Use(m_items[pos]->FIndexId);
        return m_items[pos]->FIndexId;
    }
    int index = m_highest + 1;
    Add(text, index, 1);
    return index;
}

void TNumberFormats::Use(int index)
{
    int pos = FindByIndex(index);
    if (pos < 0) return;
    TNumberFormat* f = m_items[pos];
    if (f->FUsageCount == -1) f->FUsageCount = 1; else ++f->FUsageCount;
}

void TNumberFormats::Release(int index)
{
    // Ids below 50 are never released. An unknown custom id throws.
    if (index < 50) return;
    int pos = FindByIndex(index);
    if (pos < 0) throw EXLSError(QStringLiteral("Can not find number format# %1").arg(index));
    TNumberFormat* f = m_items[pos];
    if (f->FUsageCount == -1) return;
    // An entry is removed when its count falls to zero. m_highest is not lowered, so
    // FindOrAddByText does not hand the removed id out again.
    if (--f->FUsageCount <= 0) delete m_items.takeAt(pos);
}

// ---- cell formats

void TCellFormat::SetNew()
{
    std::memset(Body, 0, sizeof Body);
    SetWord(4, 0x0001);                     // locked
    SetWord(6, 0x0020);                     // vertical alignment bottom
    SetWord(12, 0x40 | (0x40 << 7));        // left, right border colours 64
    // The double word at offset 14 holds three 7-bit colour fields at shifts 0, 7 and 14, all set
    // to 64 here. The fields at shifts 21 and 26 stay zero.
    SetDWord(14, 0x40 | (0x40 << 7) | (0x40 << 14));
    // Pattern foreground in bits 0 to 6 is 64; background in bits 7 to 13 is 65.
    SetWord(18, 0x40 | (65 << 7));
}

// Only the 20 body bytes take part, so Owner, Index and RefCount never affect matching.
bool TCellFormat::Equals(const TCellFormat& o) const { return std::memcmp(Body, o.Body, 20) == 0; }

// The number-format pool is created and owned here and deleted in the destructor. Fonts is only
// referenced and is not deleted.
TCellFormats::TCellFormats(TXFonts* fonts) : Fonts(fonts), NumberFormats(new TNumberFormats)
{
    NumberFormats->AddBuiltIn();
    AddDefaults();
}

TCellFormats::~TCellFormats()
{
    Clear();
    delete NumberFormats;
}

void TCellFormats::Clear()
{
    qDeleteAll(m_items);
    m_items.clear();
    LoadedCount = 0;
}

TCellFormat* TCellFormats::AddNew()
{
    auto* f = new TCellFormat;
    f->Owner = this;
    f->Index = int(m_items.size());
    f->SetNew();
    m_items.append(f);
    return f;
}

void TCellFormats::AddDefaults()
{
    // The 21 default records must take positions 0 to 20. LoadedCount becomes 21, and Delete
    // refuses any index below that.
    if (!m_items.isEmpty()) throw EXLSError(QStringLiteral("Add default formats when not empty."));
    for (int i = 0; i < 21; ++i) {
        TCellFormat* f = AddNew();
        std::memset(f->Body, 0, 20);
        // Record 1 and record 2 use font 1, record 3 and record 4 use font 2, and every other
        // record uses font 0.
        int font = (i == 1 || i == 2) ? 1 : (i == 3 || i == 4) ? 2 : 0;
        // Records 16 to 20 take number-format ids 42, 43, 44, 45 and 9; the rest take 0.
        static const int nf[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 42, 43, 44, 45, 9};
        f->SetWord(0, uint16_t(font));
        f->SetWord(2, uint16_t(nf[i]));
        f->SetWord(4, i == 15 ? 0x0001 : 0xFFF5);
        f->SetWord(6, 0x0020);
        f->SetWord(8, (i >= 1 && i <= 14) ? 0xF400 : 0x0000);
        f->SetWord(18, 0x20C0);
    }
    LoadedCount = 21;
}

int TCellFormats::Find(const TCellFormat& f) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Equals(f)) return i;
    return -1;
}

void TCellFormats::fillUpTo15()
{
    while (m_items.size() <= 15) AddNew();
}

void TCellFormats::ReadXF8(const uint8_t* body, int length)
{
    // The number-format id is checked before anything is appended, so a missing id throws without
    // adding a record. A valid custom id gets one use for the new record.
    CheckRange(length, 0, 20);
    uint16_t nf = GetWord(body + 2);
    if (nf >= 50) {
        if (NumberFormats->FindByIndex(nf) < 0) throw EXLSError(QStringLiteral("Can not find number format# %1").arg(nf));
        NumberFormats->Use(nf);
    }
    TCellFormat* f = AddNew();
    std::memcpy(f->Body, body, 20);
}

void TCellFormats::ReadXF5(const uint8_t* b, int length)
{
    // Reads the 16-byte older layout and repacks its fields into the 20-byte layout used
    // everywhere else.
    CheckRange(length, 0, 16);
    uint16_t nf = GetWord(b + 2);
    if (nf >= 50) {
        if (NumberFormats->FindByIndex(nf) < 0) throw EXLSError(QStringLiteral("Can not find number format# %1").arg(nf));
        NumberFormats->Use(nf);
    }
    TCellFormat* f = AddNew();
    std::memset(f->Body, 0, 20);
    f->SetWord(0, GetWord(b));
    f->SetWord(2, nf);
    f->SetWord(4, GetWord(b + 4));
    uint16_t al = GetWord(b + 6);
    static const uint8_t rot[4] = {0, 255, 90, 180};
    // Bits 8 and 9 select a rotation from rot and store it in the high byte of word 6. For
    // example, al = 0x0221 selects code 2, giving 90, so word 6 becomes 0x5A21.
    f->SetWord(6, uint16_t((al & 0xFF) | (rot[(al >> 8) & 3] << 8)));
    f->SetWord(8, uint16_t(al & 0xFC00));
    uint16_t w8 = GetWord(b + 8), w10 = GetWord(b + 10), w12 = GetWord(b + 12), w14 = GetWord(b + 14);
    // The 3-bit border styles move into the 4-bit nibbles of word 10: left, right, top, bottom.
    // For example, w12 = 0x0049 gives top 1, left 1 and right 1, so word 10 is 0x0111 plus the
    // bottom style.
    int left = (w12 >> 3) & 7, right = (w12 >> 6) & 7, top = w12 & 7, bottom = (w10 >> 6) & 7;
    f->SetWord(10, uint16_t(left | (right << 4) | (top << 8) | (bottom << 12)));
    f->SetWord(12, uint16_t(w14 & 0x3FFF));
    // Packs w12 bits 9 to 15 into shifts 0 to 6 and w10 bits 9 to 15 into shifts 7 to 13. w10 bits
    // 0 to 5 go into shifts 26 to 31, the field FillPattern reads.
    uint32_t further = uint32_t((w12 >> 9) & 0x7F) | (uint32_t((w10 >> 9) & 0x7F) << 7) | (uint32_t(w10 & 0x3F) << 26);
    f->SetDWord(14, further);
    f->SetWord(18, uint16_t(w8 & 0x3FFF));
}

void TCellFormats::Delete(int index)
{
    // Default records and out-of-range indices are ignored.
    if (index < 21 || index >= m_items.size()) return;
    TCellFormat* f = m_items.takeAt(index);
    // Release is only called when the id still exists, because Release throws on a missing custom
    // id.
    if (NumberFormats->FindByIndex(f->NumberFormatIndex()) >= 0) NumberFormats->Release(f->NumberFormatIndex());
    delete f;
    for (int i = index; i < m_items.size(); ++i) m_items[i]->Index = i;
}

// ---- formatted objects

TFormattedObject::~TFormattedObject() { ReleaseFormatReference(m_format); }

void TFormattedObject::ReleaseFormatReference(TCellFormat* f)
{
    // A record only loses a reference unless it lies past LoadedCount and still sits at its
    // recorded position in its owner. A record that passes both checks is deleted when its count
    // reaches zero.
    if (!f) return;
    TCellFormats* formats = f->Owner;
    if (formats && f->Index >= formats->LoadedCount && f->Index < formats->Count() && formats->Item(f->Index) == f) {
        if (--f->RefCount <= 0) formats->Delete(f->Index);
    } else {
        --f->RefCount;
    }
}

void TFormattedObject::TakeOverFormat(int formatIndex)
{
    if (!owner()) return;
    TCellFormat* nf = owner()->ForIndex(formatIndex);
    if (nf == m_format) return;
    // The new record is referenced before the old one is released. m_format holds a pointer, so
    // deleting the old record and renumbering the later ones does not disturb it.
    ++nf->RefCount;
    TCellFormat* old = m_format;
    m_format = nf;
    if (old) {
        if (old->Index >= owner()->LoadedCount) {
            if (--old->RefCount <= 0) owner()->Delete(old->Index);
        } else {
            --old->RefCount;
        }
    }
}

void TFormattedObject::assign(const TCellFormat& temp)
{
    TCellFormat* old = m_format;
    // Find or make the new entry first, so releasing the old one cannot renumber it away.
    int found = owner()->Find(temp);
    TCellFormat* target;
    if (found >= 0) {
        target = owner()->Item(found);
    } else {
        target = owner()->AddNew();
        std::memcpy(target->Body, temp.Body, 20);
        // A newly appended record takes its own use of a custom number format, matching ReadXF8. A
        // matched record already holds one.
        if (temp.NumberFormatIndex() >= 50) owner()->NumberFormats->Use(temp.NumberFormatIndex());
    }
    ++target->RefCount;
    m_format = target;
    // The old record is released only after target holds a reference. Default records below
    // LoadedCount are never deleted.
    if (old && old->Index >= owner()->LoadedCount) {
        if (--old->RefCount <= 0) owner()->Delete(old->Index);
    } else if (old) {
        --old->RefCount;
    }
    FormatChanged();
}

void TFormattedObject::change(const std::function<void(TCellFormat&)>& edit)
{
    if (!owner() || !m_format) throw EXLSError(QStringLiteral("CellFormat has no parent"));
    // The edit works on a detached copy. An edit that changes no bytes returns early and leaves
    // every reference untouched.
    TCellFormat temp;
    std::memcpy(temp.Body, m_format->Body, 20);
    edit(temp);
    if (temp.Equals(*m_format)) return;
    assign(temp);
}

void TFormattedObject::changeFont(const std::function<void(TXFont&)>& edit)
{
    TXFonts* fonts = owner() ? owner()->Fonts : nullptr;
    if (!fonts || !m_format) throw EXLSError(QStringLiteral("CellFormat has no parent"));
    // Item may give no font. The edit then starts from a default TXFont, and no old font is
    // released.
    const TXFont* cur = fonts->Item(m_format->FontIndex());
    TXFont copy;
    if (cur) copy.AssignAttributes(*cur);
    edit(copy);
    if (cur && cur->Equals(copy)) return;
    // FindOrAdd adds one use on the chosen font, which may be a newly appended one.
    TXFont* used = fonts->FindOrAdd(copy);
    int usedIndex = used->Index;
    // The old font loses a use only when it is past the loaded fonts, is shareable and differs
    // from the chosen font.
    if (cur && cur->Index >= fonts->LoadedCount && !cur->Unshareable && cur != used) {
        TXFont* c = fonts->Item(cur->Index);
        if (--c->UsageCount <= 0) {
            int gone = c->Index;
            fonts->Delete(gone);
            // Cell records store font positions, so every record above the deleted position shifts
            // down by one, and so does usedIndex. For example, if font 5 is deleted and the chosen
            // font was 7, records pointing at 6 and 7 become 5 and 6, and usedIndex becomes 6.
            for (int i = 0; i < owner()->Count(); ++i) {
                TCellFormat* f = owner()->Item(i);
                if (f->FontIndex() > gone) f->SetWord(0, uint16_t(f->FontIndex() - 1));
            }
            if (usedIndex > gone) --usedIndex;
        }
    }
    // The font switch goes through change, so it shares an existing record whose body matches.
    change([&](TCellFormat& f) { f.SetWord(0, uint16_t(usedIndex)); });
}

static void setBits(TCellFormat& f, int off, int shift, int width, int value)
{
    // The value is masked to the field width, so extra high bits are lost: with width 4, a value
    // of 18 is stored as 2.
    uint32_t mask = ((1u << width) - 1) << shift;
    // Offset 14 holds a double word (border colours, diagonal, fill pattern); the others a word.
    uint32_t v = off == 14 ? f.DWord(off) : f.Word(off);
    v = (v & ~mask) | ((uint32_t(value) << shift) & mask);
    if (off == 14) f.SetDWord(off, v); else f.SetWord(off, uint16_t(v));
}
static int getBits(const TCellFormat& f, int off, int shift, int width)
{
    uint32_t v = off == 14 ? f.DWord(off) : f.Word(off);
    return int((v >> shift) & ((1u << width) - 1));
}

static void updateBorderUsed(TCellFormat& f)
{
    // Sets 0x2000 in word 8 when any border nibble in word 10 or the field at offset 14, shift 21
    // is nonzero, and clears it otherwise.
    bool any = f.Word(10) != 0 || getBits(f, 14, 21, 4) != 0;
    f.SetWord(8, uint16_t(any ? (f.Word(8) | 0x2000) : (f.Word(8) & ~0x2000)));
}
static void updatePatternUsed(TCellFormat& f)
{
    // 0x2040 is foreground 64 and background 64 (64 | 64 << 7). Only that pair clears 0x4000 in
    // word 8.
    bool defaults = (f.Word(18) & 0x3FFF) == 0x2040;
    f.SetWord(8, uint16_t(defaults ? (f.Word(8) & ~0x4000) : (f.Word(8) | 0x4000)));
}
static void updateAlignUsed(TCellFormat& f)
{
    uint16_t a = f.Word(6);
    // Sets 0x1000 in word 8 when the wrap bit, horizontal bits 0 to 2 or vertical bits 4 to 6 are
    // nonzero.
    bool any = (a & 0x08) || (a & 0x07) || ((a >> 4) & 0x07);
    f.SetWord(8, uint16_t(any ? (f.Word(8) | 0x1000) : (f.Word(8) & ~0x1000)));
}

void TFormattedObject::SetPatternBgColor(int c)
{
    change([c](TCellFormat& f) { setBits(f, 18, 7, 7, c & 0x7F); updatePatternUsed(f); });
}
void TFormattedObject::SetPatternFgColor(int c)
{
    change([c](TCellFormat& f) {
        setBits(f, 18, 0, 7, c & 0x7F);
        // Any foreground other than 64 also sets fill pattern 1 and background 9.
        if ((c & 0x7F) != 64) {
            setBits(f, 14, 26, 6, 1);
            setBits(f, 18, 7, 7, 9);
        }
        updatePatternUsed(f);
    });
}
void TFormattedObject::SetFillPattern(int p)
{
    change([p](TCellFormat& f) {
        setBits(f, 14, 26, 6, p);
        // Sets or clears 0x4000 directly from p instead of calling updatePatternUsed.
        f.SetWord(8, uint16_t(p ? (f.Word(8) | 0x4000) : (f.Word(8) & ~0x4000)));
    });
}
void TFormattedObject::SetBorderStyle(int side, int style)
{
    // side & 3 picks the nibble: side 2 uses shift 8 in word 10.
    change([=](TCellFormat& f) { setBits(f, 10, 4 * (side & 3), 4, style); updateBorderUsed(f); });
}
void TFormattedObject::SetBorderColor(int side, int color)
{
    change([=](TCellFormat& f) {
        switch (side) {
        case 0: setBits(f, 12, 0, 7, color); break;
        case 1: setBits(f, 12, 7, 7, color); break;
        case 2: setBits(f, 14, 0, 7, color); break;
        case 3: setBits(f, 14, 7, 7, color); break;
        // Sides 0 to 3 map to the four 7-bit colour fields. Any other side writes the field at
        // offset 14, shift 14.
        default: setBits(f, 14, 14, 7, color); break;
        }
    });
}
void TFormattedObject::SetDiagonalStyle(int style)
{
    change([=](TCellFormat& f) { setBits(f, 14, 21, 4, style); updateBorderUsed(f); });
}
void TFormattedObject::SetDiagonalLines(int lines)
{
    change([=](TCellFormat& f) { setBits(f, 12, 14, 2, lines); });
}
void TFormattedObject::SetWrap(bool wrap, bool second)
{
    change([=](TCellFormat& f) {
        // Clears 0x08 and 0x80 before setting the wrap bit. The second flag separately toggles
        // 0x10 in word 8.
        uint16_t a = f.Word(6) & ~0x0088;
        if (wrap) a |= 0x08;
        f.SetWord(6, a);
        if (second) f.SetWord(8, uint16_t(f.Word(8) | 0x10));
        else f.SetWord(8, uint16_t(f.Word(8) & ~0x10));
        updateAlignUsed(f);
    });
}
void TFormattedObject::SetIndent(int indent)
{
    change([=](TCellFormat& f) { setBits(f, 8, 0, 4, indent); });
}
void TFormattedObject::SetNumberFormat(const QString& text)
{
    if (!owner()) throw EXLSError(QStringLiteral("CellFormat has no parent"));
    int index = 0;
    if (!text.isEmpty()) {
        TExcelMask mask;
        // SetMask throws for a text of 256 characters or more, before any number-format use is
        // taken.
        mask.SetMask(text);
        index = owner()->NumberFormats->FindOrAddByText(text);
    }
    if (index == m_format->NumberFormatIndex()) {
        // The text already matches the current format, so the use FindOrAddByText added is given
        // back.
        if (index >= 50) owner()->NumberFormats->Release(index);
        return;
    }
    change([=](TCellFormat& f) { f.SetWord(2, uint16_t(index)); });
    // FindOrAddByText added one use here. A newly appended record takes its own use through
    // assign, so this extra use is returned.
    if (index >= 50) owner()->NumberFormats->Release(index);   // the entry holds its own use
}
void TFormattedObject::SetProtection(bool locked, bool hidden)
{
    change([=](TCellFormat& f) { setBits(f, 4, 0, 2, (locked ? 1 : 0) | (hidden ? 2 : 0)); });
}
void TFormattedObject::SetRotation(int deg)
{
    int stored;
    // Input degrees map to stored values as follows. Values 255 and up become 255. Values 91 to
    // 254 become 90. Values 0 to 90 stay as they are. Values -1 to -90 become 91 to 180, so -45
    // becomes 135. Anything below -90 becomes 180.
    if (deg >= 255) stored = 255;
    else if (deg > 90) stored = 90;
    else if (deg >= 0) stored = deg;
    else if (deg >= -90) stored = 90 - deg;
    else stored = 180;
    change([=](TCellFormat& f) { setBits(f, 6, 8, 8, stored); });
}
void TFormattedObject::SetVerticalAlignment(int v)
{
    change([=](TCellFormat& f) { setBits(f, 6, 4, 3, v); updateAlignUsed(f); });
}
void TFormattedObject::SetHorizontalAlignment(int h)
{
    change([=](TCellFormat& f) { setBits(f, 6, 0, 3, h); updateAlignUsed(f); });
}
void TFormattedObject::SetFontName(const QString& n) { changeFont([&](TXFont& f) { f.Name = n; }); }
// Sizes of zero or less are ignored.
void TFormattedObject::SetFontSize20(int s) { if (s > 0) changeFont([&](TXFont& f) { f.Size20 = uint16_t(s); }); }
void TFormattedObject::SetFontColor(int c) { changeFont([&](TXFont& f) { f.Color = uint8_t(ClampColorIndex(c)); }); }
void TFormattedObject::SetFontStyle(uint8_t s) { changeFont([&](TXFont& f) { f.Style = s; }); }
void TFormattedObject::SetFontCharset(uint8_t cs) { changeFont([&](TXFont& f) { f.Charset = cs; }); }
void TFormattedObject::SetFontFamily(uint8_t fam) { changeFont([&](TXFont& f) { f.Family = fam; }); }
void TFormattedObject::SetFontUnderline(TXUnderline u) { changeFont([&](TXFont& f) { f.Underline = u; }); }
void TFormattedObject::SetFontSubSuperScript(TXSubSuperScript s) { changeFont([&](TXFont& f) { f.SubSuperScript = s; }); }

int TFormattedObject::PatternBgColor() const { return getBits(*m_format, 18, 7, 7); }
int TFormattedObject::PatternFgColor() const { return getBits(*m_format, 18, 0, 7); }
int TFormattedObject::FillPattern() const { return getBits(*m_format, 14, 26, 6); }
int TFormattedObject::BorderStyle(int side) const { return getBits(*m_format, 10, 4 * (side & 3), 4); }
int TFormattedObject::BorderColor(int side) const
{
    switch (side) {
    case 0: return getBits(*m_format, 12, 0, 7);
    case 1: return getBits(*m_format, 12, 7, 7);
    case 2: return getBits(*m_format, 14, 0, 7);
    case 3: return getBits(*m_format, 14, 7, 7);
    default: return getBits(*m_format, 14, 14, 7);
    }
}
int TFormattedObject::Rotation() const
{
    int r = getBits(*m_format, 6, 8, 8);
    // Reverses SetRotation for stored values 91 to 180: 135 reads back as -45, and 180 as -90.
    return (r > 90 && r <= 180) ? 90 - r : r;
}
int TFormattedObject::VerticalAlignment() const { return getBits(*m_format, 6, 4, 3); }
int TFormattedObject::HorizontalAlignment() const { return getBits(*m_format, 6, 0, 3); }
int TFormattedObject::Indent() const { return getBits(*m_format, 8, 0, 4); }
bool TFormattedObject::Wrap() const { return getBits(*m_format, 6, 3, 1) != 0; }
bool TFormattedObject::Locked() const { return getBits(*m_format, 4, 0, 1) != 0; }
bool TFormattedObject::Hidden() const { return getBits(*m_format, 4, 1, 1) != 0; }
QString TFormattedObject::NumberFormat() const
{
    // Gives an empty string when the id is not in the pool.
    int pos = owner()->NumberFormats->FindByIndex(m_format->NumberFormatIndex());
    return pos >= 0 ? owner()->NumberFormats->Item(pos)->FValue : QString();
}
const TXFont* TFormattedObject::Font() const { return owner()->Fonts->Item(m_format->FontIndex()); }

// ---- mask

void TExcelMask::SetMask(const QString& text)
{
    // The length check throws before any state changes.
    if (text.size() >= 256) throw EXLSError(QStringLiteral("Format string more than 255 characthers"));
    m_mask = text;
    m_sections.clear();
    QString cur;
    bool quoted = false;
    // Splits at semicolons outside double quotes into at most four sections, because only three
    // splits are allowed. For example, "a;b;c;d;e" gives "a", "b", "c" and "d;e". A backslash is
    // kept together with the character after it, so an escaped quote or semicolon neither toggles
    // quoting nor splits.
    for (int i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            cur += c;
            cur += text[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted && m_sections.size() < 3) {
            m_sections.append(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    m_sections.append(cur);
}

}

// The string and colour helpers of mini-HTML: one pass over the text each.
#include "grid/minihtml/MiniHTML.h"

#include <QHash>
#include <array>
#include <climits>
#include <vector>

namespace minihtml {

namespace {

// Only a space or a tab counts as blank. Line breaks and other white space do not, so an unquoted
// attribute value or a number stops only at these two.
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The index of the ">" closing a tag that starts at `lt`; -1 when the text has none.
qsizetype tagEnd(QStringView text, qsizetype lt) { return text.indexOf(QLatin1Char('>'), lt + 1); }

// Compares the whole tag text, "<" and ">" included, in any case. "<br>" matches "<BR>", but "<BR
// />" or "<BR CLEAR=ALL>" does not.
bool isTag(QStringView tag, QLatin1StringView name) { return tag.compare(name, Qt::CaseInsensitive) == 0; }

// An entry matches "&" + name + ";". When anyCase is set the name is compared without case;
// otherwise it must match exactly as written.
struct Entity {
    QLatin1StringView name;   // without "&" and ";"
    char16_t ch;
    bool anyCase;
};
// "&nbsp;", "&lt;" and "&gt;" decode only in lower case, while the others decode in any case. So
// "&AMP;" gives "&" but "&LT;" stays as it is.
constexpr std::array<Entity, 12> kEntities = {{
    {QLatin1StringView("amp"), u'&', true},      {QLatin1StringView("quot"), u'"', true},
    {QLatin1StringView("sect"), u'\u00A7', true}, {QLatin1StringView("permil"), u'\u2030', true},
    {QLatin1StringView("reg"), u'\u00AE', true},  {QLatin1StringView("copy"), u'\u00A9', true},
    {QLatin1StringView("para"), u'\u00B6', true}, {QLatin1StringView("trade"), u'\u2122', true},
    {QLatin1StringView("euro"), u'\u20AC', true}, {QLatin1StringView("nbsp"), u' ', false},
    {QLatin1StringView("lt"), u'<', false},       {QLatin1StringView("gt"), u'>', false},
}};
// The four entities that EncodeBasicEntities writes, each matched case-sensitively.
constexpr std::array<Entity, 4> kBasicEntities = {{
    {QLatin1StringView("lt"), u'<', false}, {QLatin1StringView("gt"), u'>', false},
    {QLatin1StringView("amp"), u'&', false}, {QLatin1StringView("quot"), u'"', false},
}};

// Decodes in one pass, so "&amp;lt;" becomes "&lt;" and not "<". Table order decides ties, and the
// first entry that fits wins. Text with no "&" is only copied.
template <size_t N>
QString decodeWith(QStringView text, const std::array<Entity, N>& table)
{
    const qsizetype first = text.indexOf(QLatin1Char('&'));
    if (first < 0)
        return text.toString();
    QString out;
    out.reserve(text.size());
    out.append(text.left(first));
    qsizetype i = first;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c != QLatin1Char('&')) {
            out.append(c);
            ++i;
            continue;
        }
        bool done = false;
        for (const Entity& e : table) {
            const qsizetype len = e.name.size();
            // The ";" must lie inside the text; this is checked before the name is compared, so a
            // trailing "&amp" with no ";" stays literal. Example: at i = 0 with "amp" (len 3), the
            // ";" must sit at index 4, and i then moves by len + 2 = 5 to just past "&amp;".
            if (i + 1 + len < text.size() && text[i + 1 + len] == QLatin1Char(';')
                && text.mid(i + 1, len).compare(e.name, e.anyCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0) {
                out.append(QChar(e.ch));
                i += len + 2;
                done = true;
                break;
            }
        }
        // An "&" that starts no known entity is copied and scanning resumes at the next character,
        // so "&&amp;" gives "&&".
        if (!done) {
            out.append(c);
            ++i;
        }
    }
    return out;
}

// Copies the text that lies outside "<...>" tags. A "<" with no later ">" is kept as text together
// with everything after it. With `breaks` set, an exact "<BR>" or "<HR>" (any case) becomes CR LF;
// every other tag is dropped.
QString stripTags(const QString& text, bool breaks)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype lt = text.indexOf(QLatin1Char('<'), i);
        if (lt < 0) {
            out.append(QStringView(text).mid(i));
            break;
        }
        out.append(QStringView(text).mid(i, lt - i));
        const qsizetype gt = tagEnd(text, lt);
        if (gt < 0) {
            out.append(QStringView(text).mid(lt));
            break;
        }
        const QStringView tag = QStringView(text).mid(lt, gt - lt + 1);
        if (breaks && (isTag(tag, QLatin1StringView("<BR>")) || isTag(tag, QLatin1StringView("<HR>"))))
            out.append(QLatin1String("\r\n"));
        i = gt + 1;
    }
    return out;
}

// For k = 1 .. visible count + 1: the 1-based position VisiblePosToTagPos gives for k.
std::vector<int> visibleToTagged(const QString& text)
{
    // map[0] is a filler so that map[k] can serve a 1-based k. The entry for a visible character
    // is the 1-based start of the tag run just before it, or the character's own position, so an
    // insert made there lands before those tags. Example "<B>x</B>": map = {0, 1, 5}. Here 1 is
    // where "<B>" starts, and 5 is the start of the trailing "</B>".
    std::vector<int> map(1, 0);
    qsizetype runStart = -1;
    qsizetype i = 0;
    bool plainRest = false;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == QLatin1Char('<') && !plainRest) {
            const qsizetype gt = tagEnd(text, i);
            if (gt >= 0) {
                if (runStart < 0)
                    runStart = i;
                i = gt + 1;
                continue;
            }
            plainRest = true;   // an unterminated "<" is text, like everything after it
        }
        // Once a character has taken the run start, the run ends. A tag after it therefore starts
        // a new run.
        map.push_back(int((runStart >= 0 ? runStart : i) + 1));
        runStart = -1;
        ++i;
    }
    // One entry past the last visible character: the start of the trailing tags, or size + 1 when
    // there are none.
    map.push_back(int((runStart >= 0 ? runStart : text.size()) + 1));
    return map;
}

// The quoted (or blank-delimited) value after "name=" outside quoted values, raw.
QStringView rawAttribute(QStringView attrs, QStringView name, bool* found)
{
    if (found)
        *found = false;
    bool inQuote = false;
    const qsizetype n = attrs.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = attrs[i];
        // Only double quotes count. A name inside a quoted value never matches, so VALUE="ID=3"
        // yields no ID.
        if (c == QLatin1Char('"')) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            continue;
        // The name must start a word, so "ID" is not found inside "VALID=1".
        if (i > 0 && (attrs[i - 1].isLetterOrNumber() || attrs[i - 1] == QLatin1Char('_')))
            continue;
        if (i + name.size() > n || attrs.mid(i, name.size()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        qsizetype j = i + name.size();
        while (j < n && isBlank(attrs[j]))
            ++j;
        if (j >= n || attrs[j] != QLatin1Char('='))
            continue;
        ++j;
        while (j < n && isBlank(attrs[j]))
            ++j;
        // `found` is set even when the value is empty: "ID=" reports found and returns an empty
        // view. A name with no "=" after it is skipped, and the search goes on.
        if (found)
            *found = true;
        // A quoted value runs to the next quote, or to the end of the text when there is none. An
        // unquoted value stops at a blank or a ">".
        if (j < n && attrs[j] == QLatin1Char('"')) {
            const qsizetype close = attrs.indexOf(QLatin1Char('"'), j + 1);
            return close < 0 ? attrs.mid(j + 1) : attrs.mid(j + 1, close - j - 1);
        }
        qsizetype k = j;
        while (k < n && !isBlank(attrs[k]) && attrs[k] != QLatin1Char('>'))
            ++k;
        return attrs.mid(j, k - j);
    }
    return {};
}

// The parsed attributes of one control tag, with its span in the text. hasProp records that a PROP
// attribute exists even when its value is empty, so a rewrite can keep it.
struct ControlTag {
    qsizetype start = 0;   // of "<"
    qsizetype end = 0;     // one past ">"
    QString type, id, value, width, prop;
    bool hasProp = false;
};

// Every "<CONTROL " tag of the text in order.
template <class F>
void forEachControl(const QString& text, F&& visit)
{
    // The marker includes the trailing space, so a bare "<CONTROL>" is not visited.
    const QLatin1StringView marker("<CONTROL ");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(marker, from, Qt::CaseInsensitive);
        if (at < 0)
            return;
        const qsizetype gt = tagEnd(text, at);
        // A tag with no ">" runs to the end of the text.
        const qsizetype end = gt < 0 ? text.size() : gt + 1;
        ControlTag t;
        t.start = at;
        t.end = end;
        // Skips the 8 characters of "<CONTROL" but keeps the space. The first attribute thus has a
        // non-letter before it and passes the word-start test in rawAttribute.
        const QString attrs = text.mid(at + 8, (gt < 0 ? text.size() : gt) - at - 8);
        ParseControlTag(attrs, t.type, t.id, t.value, t.width, t.prop);
        rawAttribute(attrs, u"PROP", &t.hasProp);
        // The visitor returns false to stop. Otherwise the search resumes after this tag's end.
        if (!visit(t))
            return;
        from = end;
    }
}

} // namespace

// Uses the full table, unlike DecodeBasicEntities and the VALUE handling in ParseControlTag.
QString DecodeEntities(QStringView text) { return decodeWith(text, kEntities); }

QString DecodeBasicEntities(const QString& text) { return decodeWith(QStringView(text), kBasicEntities); }

// Escapes exactly the four characters that DecodeBasicEntities restores, so a value survives a
// round trip. The extra eighth of reserved space is only a size guess.
QString EncodeBasicEntities(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out.append(QLatin1String("&amp;")); break;
        case u'"': out.append(QLatin1String("&quot;")); break;
        case u'<': out.append(QLatin1String("&lt;")); break;
        case u'>': out.append(QLatin1String("&gt;")); break;
        default: out.append(c);
        }
    }
    return out;
}

// Returns the raw value with the full entity table decoded, or an empty string when the name is
// absent.
QString TagAttribute(QStringView tag, QStringView name, bool* found)
{
    return DecodeEntities(rawAttribute(tag, name, found));
}

QString MiniHTMLToText(const QString& text) { return stripTags(text, true); }

QString StripMiniHTMLTags(const QString& text) { return stripTags(text, false); }

// n is a 1-based visible position, valid from 1 to the visible count + 1; anything outside gives
// 0. Example "<B>x</B>": n = 1 gives 1, n = 2 gives 5, n = 3 gives 0.
int VisiblePosToTagPos(const QString& text, int n)
{
    if (n < 1)
        return 0;
    const std::vector<int> map = visibleToTagged(text);
    return n < int(map.size()) ? map[size_t(n)] : 0;
}

// `offset` is a 0-based start index, while the result is 1-based with 0 for no match. An offset at
// or past the end gives 0.
int FindTextAfter(const QString& what, const QString& where, int offset, bool caseSensitive)
{
    if (what.isEmpty() || offset < 0 || offset >= where.size())
        return 0;
    const qsizetype at = where.indexOf(what, offset, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    return at < 0 ? 0 : int(at + 1);
}

// Searches the tag-free text, then maps each match back through visibleToTagged. The map is built
// only once something matches. The inserts are produced in increasing position, so one copy pass
// places them all.
QString HighlightMiniHTML(const QString& text, const QString& what, const QString& tag, bool caseSensitive)
{
    if (what.isEmpty())
        return text;
    const QString visible = StripMiniHTMLTags(text);
    std::vector<int> map;
    std::vector<std::pair<int, bool>> inserts;   // (1-based position, opening)
    int offset = 0;
    while (true) {
        const int p = FindTextAfter(what, visible, offset, caseSensitive);
        if (p == 0)
            break;
        if (map.empty())
            map = visibleToTagged(text);
        const int after = p + int(what.size());
        inserts.emplace_back(map[size_t(p)], true);
        // A match that ends at the last visible character closes after the trailing tags. Example:
        // "<B>x</B>" with "x" and tag "mark" gives "<mark><B>x</B></mark>".
        inserts.emplace_back(after < int(map.size()) - 1 ? map[size_t(after)] : int(text.size()) + 1, false);
        offset = after;
    }
    if (inserts.empty())
        return text;
    const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
    const QString close = QLatin1String("</") + tag + QLatin1Char('>');
    QString out;
    out.reserve(text.size() + qsizetype(inserts.size()) * (tag.size() + 3));
    qsizetype copied = 0;
    for (const auto& [pos, opening] : inserts) {
        // pos is 1-based, so pos - 1 characters of the text precede the insert.
        out.append(QStringView(text).mid(copied, pos - 1 - copied));
        copied = pos - 1;
        out.append(opening ? open : close);
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

// Removes every "<tag>" and "</tag>" in any case, including ones that were already in the text
// before highlighting.
QString UnhighlightMiniHTML(const QString& text, const QString& tag)
{
    QString out = text;
    out.replace(QLatin1Char('<') + tag + QLatin1Char('>'), QString(), Qt::CaseInsensitive);
    out.replace(QLatin1String("</") + tag + QLatin1Char('>'), QString(), Qt::CaseInsensitive);
    return out;
}

// TYPE is upper-cased, so the type checks elsewhere compare against upper-case names. VALUE is
// decoded with the basic entities only, and the other attributes stay raw. A missing attribute
// gives an empty string.
void ParseControlTag(const QString& attributes, QString& type, QString& id, QString& value, QString& width,
                     QString& prop)
{
    const QStringView a(attributes);
    type = rawAttribute(a, u"TYPE", nullptr).toString().toUpper();
    id = rawAttribute(a, u"ID", nullptr).toString();
    value = DecodeBasicEntities(rawAttribute(a, u"VALUE", nullptr).toString());
    width = rawAttribute(a, u"WIDTH", nullptr).toString();
    prop = rawAttribute(a, u"PROP", nullptr).toString();
}

// Looser than forEachControl: "<CONTROL" with no space after it also counts.
bool HasControlTag(const QString& text) { return text.contains(QLatin1String("<CONTROL"), Qt::CaseInsensitive); }

// Returns the ID of the first control after the one named `id` whose type is not BUTTON, CHECK or
// RADIO. An empty `id` starts from the top of the text. The result is empty when the ID is not
// found or no such control follows; the search does not wrap.
QString NextEditControlID(const QString& text, const QString& id)
{
    bool passed = id.isEmpty();
    QString result;
    forEachControl(text, [&](const ControlTag& t) {
        if (!passed) {
            passed = t.id == id;
            return true;
        }
        if (t.type != QLatin1String("BUTTON") && t.type != QLatin1String("CHECK") && t.type != QLatin1String("RADIO")) {
            result = t.id;
            return false;
        }
        return true;
    });
    return result;
}

// Returns the raw PROP of the first control with this ID, or an empty string.
QString GetControlProp(const QString& text, const QString& id)
{
    QString result;
    forEachControl(text, [&](const ControlTag& t) {
        if (t.id != id)
            return true;
        result = t.prop;
        return false;
    });
    return result;
}

// Rewrites the first control with this ID in a fixed attribute order. Only ID, VALUE, WIDTH, TYPE
// (now upper case) and PROP are kept, so any other attribute is dropped. A tag that had no ">"
// gets one. Returns false when no control has the ID.
bool SetControlValue(QString& text, const QString& id, const QString& value)
{
    bool replaced = false;
    forEachControl(text, [&](const ControlTag& t) {
        if (t.id != id)
            return true;
        QString tag = QStringLiteral("<CONTROL ID=\"%1\" VALUE=\"%2\" WIDTH=\"%3\" TYPE=\"%4\"")
                          .arg(id, EncodeBasicEntities(value), t.width, t.type);
        if (t.hasProp)
            tag += QStringLiteral(" PROP=\"%1\"").arg(t.prop);
        tag += QLatin1Char('>');
        text.replace(t.start, t.end - t.start, tag);
        replaced = true;
        return false;
    });
    return replaced;
}

// One "*" per UTF-16 unit of the text.
QString PasswordText(const QString& text) { return QString(text.size(), QLatin1Char('*')); }

// Drops the "<" of each "<#", then the next ">" whatever tag it closes. The "#" itself stays.
// Example: "<#a<#b>>" gives "#a#b", and "<<#x>>" gives "#x".
QString UnwrapFieldMarks(const QString& text)
{
    if (!text.contains(QLatin1String("<#")))
        return text;
    QString out;
    out.reserve(text.size());
    int pendingClose = 0;   // ">" still to drop, one per removed "<#"
    for (const QChar c : text) {
        if (c == QLatin1Char('#')) {
            // "<#" (also one formed when an inner "<#" went): the "<" goes, and later the first ">".
            while (out.endsWith(QLatin1Char('<'))) {
                out.chop(1);
                ++pendingClose;
            }
        } else if (c == QLatin1Char('>') && pendingClose > 0) {
            --pendingClose;
            continue;
        }
        out.append(c);
    }
    return out;
}

// Every LF is dropped, and every CR becomes "<BR>" or is dropped. So CR LF yields one "<BR>",
// while a lone LF yields nothing.
QString LineBreaksToBR(const QString& text, bool convertCR)
{
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('\r')) {
            if (convertCR)
                out.append(QLatin1String("<BR>"));
            continue;
        }
        out.append(c);
    }
    return out;
}

// An empty `what` never matches. Returns whether a replacement was made.
bool ReplaceFirstNoCase(const QString& what, const QString& by, QString& text)
{
    const qsizetype at = what.isEmpty() ? -1 : text.indexOf(what, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    text.replace(at, what.size(), by);
    return true;
}

// Returns a 1-based position, with 0 when absent, because indexOf gives -1.
int PosNoCase(const QString& what, const QString& text)
{
    return what.isEmpty() ? 0 : int(text.indexOf(what, 0, Qt::CaseInsensitive) + 1);
}

int PosUpper(const QString& what, const QString& text)
{
    // Upper-cased character by character, so the position is one in `text` ("ß" stays one character).
    QString upper = text;
    for (QChar& c : upper)
        c = c.toUpper();
    // `what` is compared as given and case-sensitively, so only an upper-case `what` can match
    // letters.
    return what.isEmpty() ? 0 : int(upper.indexOf(what) + 1);
}

int PosVar(const QString& what, const QString& text, int& position)
{
    // Case-sensitive. The same 1-based position is stored in `position` and also returned.
    position = what.isEmpty() ? 0 : int(text.indexOf(what) + 1);
    return position;
}

// Skips blanks, takes one optional sign, then reads digits up to the first non-digit. No digits
// gives 0. The magnitude is clamped to INT_MAX, so a huge negative gives -INT_MAX. Example: "
// +12abc" gives 12.
int TextToIntLoose(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    long long v = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        v = std::min<long long>(v * 10 + (text[i].unicode() - u'0'), INT_MAX);
    return int(negative ? -v : v);
}

// ------------------------------------------------------------------ colours

int HexPairValue(QStringView pair)
{
    // Fewer than two characters gives 0, and only the first two are read. A character that is not
    // a hex digit counts as 0. Examples: "Ff" gives 255, "G5" gives 5.
    if (pair.size() < 2)
        return 0;
    auto digit = [](QChar c) {
        const char16_t u = c.toUpper().unicode();
        if (u >= u'0' && u <= u'9')
            return int(u - u'0');
        if (u >= u'A' && u <= u'F')
            return int(u - u'A' + 10);
        return 0;
    };
    return digit(pair[0]) * 16 + digit(pair[1]);
}

// The first character is skipped whatever it is, and characters 1–6 are read as red, green and
// blue pairs. A missing pair gives 0. Example: "#FF8000" gives r = 255, g = 128, b = 0.
TColor HexToColor(const QString& value)
{
    const QStringView v(value);
    const int r = HexPairValue(v.mid(1, 2));
    const int g = HexPairValue(v.mid(3, 2));
    const int b = HexPairValue(v.mid(5, 2));
    return gfx::RGBColor(r, g, b);
}

// The name is looked up after lower-casing. An unknown name gives 0, the same value as clblack.
// The literal values keep red in the lowest byte, as in clred = 0x0000FF.
TColor ColorNameToColor(const QString& name)
{
    static const QHash<QString, TColor> table = {
        {QStringLiteral("clred"), 0x0000FF}, {QStringLiteral("clblack"), 0x000000},
        {QStringLiteral("clblue"), 0xFF0000}, {QStringLiteral("clgreen"), 0x008000},
        {QStringLiteral("claqua"), 0xFFFF00}, {QStringLiteral("clyellow"), 0x00FFFF},
        {QStringLiteral("clfuchsia"), 0xFF00FF}, {QStringLiteral("clwhite"), 0xFFFFFF},
        {QStringLiteral("cllime"), 0x00FF00}, {QStringLiteral("clsilver"), 0xC0C0C0},
        {QStringLiteral("clgray"), 0x808080}, {QStringLiteral("clolive"), 0x008080},
        {QStringLiteral("clnavy"), 0x800000}, {QStringLiteral("clpurple"), 0x800080},
        {QStringLiteral("clteal"), 0x808000}, {QStringLiteral("clmaroon"), 0x000080},
        {QStringLiteral("clbackground"), gfx::SystemColor(1)}, {QStringLiteral("clactivecaption"), gfx::SystemColor(2)},
        {QStringLiteral("clinactivecaption"), gfx::SystemColor(3)}, {QStringLiteral("clmenu"), gfx::SystemColor(4)},
        {QStringLiteral("clwindow"), gfx::SystemColor(5)}, {QStringLiteral("clwindowframe"), gfx::SystemColor(6)},
        {QStringLiteral("clmenutext"), gfx::SystemColor(7)}, {QStringLiteral("clwindowtext"), gfx::SystemColor(8)},
        {QStringLiteral("clcaptiontext"), gfx::SystemColor(9)}, {QStringLiteral("clactiveborder"), gfx::SystemColor(10)},
        {QStringLiteral("clinactiveborder"), gfx::SystemColor(11)}, {QStringLiteral("clappworkspace"), gfx::SystemColor(12)},
        {QStringLiteral("clhighlight"), gfx::SystemColor(13)}, {QStringLiteral("clhighlighttext"), gfx::SystemColor(14)},
        {QStringLiteral("clbtnface"), gfx::SystemColor(15)}, {QStringLiteral("clbtnshadow"), gfx::SystemColor(16)},
        {QStringLiteral("clgraytext"), gfx::SystemColor(17)}, {QStringLiteral("clbtntext"), gfx::SystemColor(18)},
        {QStringLiteral("clinactivecaptiontext"), gfx::SystemColor(19)}, {QStringLiteral("clbtnhighlight"), gfx::SystemColor(20)},
        {QStringLiteral("cl3ddkshadow"), gfx::SystemColor(21)}, {QStringLiteral("cl3dlight"), gfx::SystemColor(22)},
        {QStringLiteral("clinfotext"), gfx::SystemColor(23)}, {QStringLiteral("clinfobk"), gfx::SystemColor(24)},
    };
    return table.value(name.toLower(), 0);
}

} // namespace minihtml

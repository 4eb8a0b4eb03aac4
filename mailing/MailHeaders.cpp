#include "mailing/MailHeaders.h"

#include "core/EmailAddress.h"

#include <algorithm>

namespace mailheaders {

namespace {

constexpr int LineLimit = 76;
// "=?utf-8?b?" and "?=" around the base64 of an encoded word.
constexpr int WordFrame = 12;

// The lines of a field: tokens, each after a blank or, when the line is full, after a line
// break and a blank.
class Folder {
public:
    explicit Folder(const char* name) : m_out(QByteArray(name) + ':'), m_line(int(m_out.size())) {}
    // Room for a token after a blank on the current line, and on a line of its own.
    int Room() const { return LineLimit - m_line - 1; }
    static constexpr int FreshRoom = LineLimit - 1;
    void Add(const QByteArray& token)
    {
        if (m_tokens > 0 && m_line + 1 + token.size() > LineLimit) {
            m_out += "\n ";
            m_line = 1;
        } else {
            m_out += ' ';
            ++m_line;
        }
        m_out += token;
        m_line += int(token.size());
        ++m_tokens;
    }
    // Appends to the last token (a separator that must not start a line).
    void Glue(char c)
    {
        m_out += c;
        ++m_line;
    }
    const QByteArray& Out() const { return m_out; }

private:
    QByteArray m_out;
    int m_line;
    int m_tokens = 0;
};

bool IsAtext(char16_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && c < 0x80 && std::char_traits<char>::find("!#$%&'*+-/=?^_`{|}~", 19, char(c)) != nullptr;
}

bool IsPrintableAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// The length of the first UTF-8 character at i.
qsizetype CharLength(const QByteArray& utf8, qsizetype i)
{
    qsizetype n = 1;
    while (i + n < utf8.size() && (static_cast<unsigned char>(utf8.at(i + n)) & 0xc0) == 0x80)
        ++n;
    return n;
}

// The text as encoded words: the first one fills the current line, the others a line each;
// every word holds whole characters.
void AddEncodedWords(Folder& f, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    qsizetype from = 0;
    bool first = true;
    while (from < utf8.size()) {
        int room = first ? f.Room() : Folder::FreshRoom;
        if (room < WordFrame + 8)
            room = Folder::FreshRoom;
        first = false;
        const qsizetype maxBytes = qsizetype((room - WordFrame) / 4) * 3;
        qsizetype end = from + CharLength(utf8, from);
        while (end < utf8.size()) {
            const qsizetype next = end + CharLength(utf8, end);
            if (next - from > maxBytes)
                break;
            end = next;
        }
        f.Add("=?utf-8?b?" + utf8.mid(from, end - from).toBase64() + "?=");
        from = end;
    }
}

// An unstructured text of plain ASCII words that each fit on a line, and nothing a reader could
// take for an encoded word.
bool IsPlainText(const QString& text, int firstRoom)
{
    if (!IsPrintableAscii(text) || text.contains(QLatin1String("=?")))
        return false;
    int word = 0;
    bool firstWord = true;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') && word > 0) {
            if (word > (firstWord ? firstRoom : Folder::FreshRoom))
                return false;
            firstWord = false;
            word = 0;
        }
        ++word;
    }
    return word <= (firstWord ? firstRoom : Folder::FreshRoom);
}

void AddText(Folder& f, const QString& text)
{
    if (text.isEmpty())
        return;
    if (!IsPlainText(text, f.Room())) {
        AddEncodedWords(f, text);
        return;
    }
    // Words at single blanks; a further blank stays at the start of the next word, so that
    // unfolding gives the text back.
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char(' '), from + 1);
        if (end < 0)
            end = text.size();
        f.Add(text.mid(from, end - from).toLatin1());
        from = end + 1;
    }
}

// A display name: atoms as they are, other ASCII as a quoted string, anything else (and what a
// reader could take for an encoded word) as encoded words.
void AddPhrase(Folder& f, const QString& name)
{
    if (name.isEmpty())
        return;
    const bool encodedLookalike = name.contains(QLatin1String("=?"));
    // Atoms only when each fits on a line of its own (a longer one could not be folded).
    bool atoms = !encodedLookalike;
    int word = 0;
    for (qsizetype i = 0; atoms && i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        atoms = IsAtext(c) || (c == ' ' && i > 0 && name.at(i - 1) != QLatin1Char(' '));
        word = c == ' ' ? 0 : word + 1;
        atoms = atoms && word <= Folder::FreshRoom;
    }
    if (atoms) {
        for (const QString& word : name.split(QLatin1Char(' ')))
            f.Add(word.toLatin1());
        return;
    }
    if (!encodedLookalike && IsPrintableAscii(name)) {
        QByteArray quoted = "\"";
        for (const QChar c : name) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                quoted += '\\';
            quoted += char(c.unicode());
        }
        quoted += '"';
        if (quoted.size() <= Folder::FreshRoom - 20) {
            f.Add(quoted);
            return;
        }
    }
    AddEncodedWords(f, name);
}

// The address as a header carries it: the local part as a dot-atom or a quoted string, the
// domain in its ASCII form (IDNA, as the envelope has it; RFC 6531 allows it beside a UTF-8
// local part too).
QByteArray AddressToken(const QString& address)
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    const QString local = at < 0 ? address : address.left(at);
    QString domain = at < 0 ? QString() : address.mid(at + 1);
    if (!core::IsAscii(domain)) {
        const QByteArray ace = core::AsciiDomain(domain.toUtf8());
        if (!ace.isEmpty())
            domain = QString::fromLatin1(ace);
    }
    bool dotAtom = !local.isEmpty() && !local.startsWith(QLatin1Char('.')) && !local.endsWith(QLatin1Char('.'))
                   && !local.contains(QLatin1String(".."));
    for (const QChar c : local)
        dotAtom = dotAtom && (IsAtext(c.unicode()) || c == QLatin1Char('.') || c.unicode() >= 0x80);
    QByteArray out;
    if (dotAtom) {
        out = local.toUtf8();
    } else {
        out = "\"";
        for (const QChar c : local) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += '\\';
            out += QString(c).toUtf8();
        }
        out += '"';
    }
    if (at >= 0)
        out += '@' + domain.toUtf8();
    return out;
}

void AddMailboxes(Folder& f, const QList<TMailAddress>& list)
{
    bool any = false;
    for (const TMailAddress& a : list) {
        const QString address = ReadBackText(a.Address);
        if (address.isEmpty())
            continue;
        if (any)
            f.Glue(',');
        any = true;
        const QString name = ReadBackName(a.Name);
        if (name.isEmpty()) {
            f.Add(AddressToken(address));
        } else {
            AddPhrase(f, name);
            f.Add('<' + AddressToken(address) + '>');
        }
    }
}

// The characters RFC 2231 lets stand in an extended parameter value as they are.
bool IsAttributeChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::char_traits<char>::find("!#$&+-.^_`|~", 12, char(c)) != nullptr;
}

bool IsToken(const QString& value)
{
    if (value.isEmpty())
        return false;
    for (const QChar c : value)
        if (c.unicode() >= 0x80 || !IsAttributeChar(static_cast<unsigned char>(c.unicode())))
            return false;
    return true;
}

void AddParameter(Folder& f, const TParameter& p, bool last)
{
    const QString value = ReadBackText(p.value);
    auto add = [&](const QByteArray& token) {
        f.Add(token);
        if (!last)
            f.Glue(';');
    };
    // Room on a line for a token that may need a ";" after it.
    const int sep = last ? 0 : 1;
    if (IsToken(value) && p.name.size() + 1 + value.size() + sep <= Folder::FreshRoom) {
        add(p.name + '=' + value.toLatin1());
        return;
    }
    if (IsPrintableAscii(value) && !value.contains(QLatin1String("=?"))) {
        QByteArray quoted = p.name + "=\"";
        for (const QChar c : value) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                quoted += '\\';
            quoted += char(c.unicode());
        }
        quoted += '"';
        if (quoted.size() + sep <= Folder::FreshRoom) {
            add(quoted);
            return;
        }
    }
    // name*=utf-8''... or, when that does not fit on a line, name*0*=utf-8''..., name*1*=...
    const QByteArray utf8 = value.toUtf8();
    QList<QByteArray> chars;  // each character percent-encoded as needed
    for (qsizetype i = 0; i < utf8.size();) {
        const qsizetype n = CharLength(utf8, i);
        QByteArray c;
        for (qsizetype k = i; k < i + n; ++k) {
            const auto b = static_cast<unsigned char>(utf8.at(k));
            if (IsAttributeChar(b)) {
                c += char(b);
            } else {
                c += '%';
                c += "0123456789ABCDEF"[b >> 4];
                c += "0123456789ABCDEF"[b & 15];
            }
        }
        chars.append(c);
        i += n;
    }
    QByteArray whole = p.name + "*=utf-8''";
    for (const QByteArray& c : chars)
        whole += c;
    if (whole.size() + sep <= Folder::FreshRoom) {
        add(whole);
        return;
    }
    int section = 0;
    qsizetype i = 0;
    while (i < chars.size()) {
        QByteArray token = p.name + '*' + QByteArray::number(section) + "*=" + (section == 0 ? "utf-8''" : "");
        const qsizetype start = i;
        while (i < chars.size() && (i == start || token.size() + chars.at(i).size() + 1 <= Folder::FreshRoom))
            token += chars.at(i++);
        f.Add(token);
        if (i < chars.size() || !last)
            f.Glue(';');
        ++section;
    }
}

QByteArray MessageIdToken(const QString& id)
{
    QByteArray out = "<";
    for (const QChar c : id)
        if (IsAtext(c.unicode()) || c == QLatin1Char('.') || c == QLatin1Char('@'))
            out += char(c.unicode());
    return out + '>';
}

} // namespace

QString ReadBackText(const QString& text)
{
    return CleanHeaderValue(text).trimmed();
}

QString ReadBackName(const QString& name)
{
    QString out = ReadBackText(name);
    for (qsizetype at; (at = out.indexOf(QLatin1String("  "))) >= 0;)
        out.remove(at, 1);
    return out;
}

QByteArray EncodeHeader(const char* name, const THeaderValue& value)
{
    Folder f(name);
    switch (value.kind) {
    case THeaderValue::Text:
        AddText(f, ReadBackText(value.text));
        break;
    case THeaderValue::Mailboxes:
        AddMailboxes(f, value.mailboxes);
        break;
    case THeaderValue::Parameters:
        f.Add(value.token);
        if (!value.params.isEmpty())
            f.Glue(';');
        for (qsizetype i = 0; i < value.params.size(); ++i)
            AddParameter(f, value.params.at(i), i + 1 == value.params.size());
        break;
    case THeaderValue::MessageId:
        f.Add(MessageIdToken(value.text));
        break;
    }
    return f.Out();
}

QByteArray RawValue(const char* name, const THeaderValue& value)
{
    return EncodeHeader(name, value).mid(qsizetype(qstrlen(name)) + 1) + '\n';
}

QByteArray WireLine(const char* name, const THeaderValue& value)
{
    QByteArray field = EncodeHeader(name, value);
    field.replace("\n", "\r\n");
    return field + "\r\n";
}

bool HeadersNeedUtf8(const QList<QByteArray>& pieces, QString* field)
{
    QByteArray block;
    for (const QByteArray& piece : pieces) {
        const qsizetype before = block.size();
        block += piece;
        const qsizetype end = block.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
        if (end >= 0) {
            block.truncate(end + 2);
            break;
        }
    }
    qsizetype at = -1;
    for (qsizetype i = 0; i < block.size(); ++i)
        if (static_cast<unsigned char>(block.at(i)) >= 0x80) {
            at = i;
            break;
        }
    if (at < 0)
        return false;
    if (field) {
        // The field's first line starts after a line end that no blank follows.
        qsizetype start = at;
        while (start > 0 && !(block.at(start - 1) == '\n' && block.at(start) != ' ' && block.at(start) != '\t'))
            --start;
        qsizetype end = at;
        while (end < block.size()) {
            end = block.indexOf("\r\n", end);
            if (end < 0) {
                end = block.size();
                break;
            }
            if (end + 2 < block.size() && (block.at(end + 2) == ' ' || block.at(end + 2) == '\t')) {
                end += 2;
                continue;
            }
            break;
        }
        *field = QString::fromUtf8(block.mid(start, end - start)).simplified();
    }
    return true;
}

} // namespace mailheaders

/*
 * MailboxOf strips a display name, and IsValidEmailAddress then checks the mailbox character by
 * character and afterwards its domain. AsciiDomain turns a non-ASCII domain into its IDNA form
 * through libidn2, so that ExceedsLimits measures the bytes that actually go out.
 * ExceedsSmtpLimits takes the same path but measures the UTF-8 domain when it cannot be converted.
 * Nothing is kept between calls.
 */
#include "core/EmailAddress.h"

#include <QList>
#include <algorithm>
#include <idn2.h>

namespace core {

QString MailboxOf(const QString& value)
{
    const QString v = value.trimmed();
    if (v.endsWith(QLatin1Char('>'))) {
        const qsizetype open = v.lastIndexOf(QLatin1Char('<'));
        // A display name holds no line break or other control character: a value such as
        // "a@x.de\r\nRCPT TO:<b@y.de>" is no name and address, and stays whole (and invalid).
        const auto control = [](QChar c) {
            return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
                   || c.category() == QChar::Separator_Paragraph;
        };
        if (open >= 0 && std::none_of(v.begin(), v.begin() + open, control))
            return v.mid(open + 1, v.size() - open - 2).trimmed();
    }
    return v;
}

bool IsAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

QByteArray AsciiDomain(const QByteArray& domain)
{
    bool ascii = true;
    for (const char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return domain;
    const auto lookup = [&domain](int flags, QByteArray& out) {
        char* ace = nullptr;
        const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.constData()),
                                      reinterpret_cast<uint8_t**>(&ace), flags);
        if (rc == IDN2_OK && ace)
            out = QByteArray(ace);
        idn2_free(ace);
        return rc == IDN2_OK && !out.isEmpty();
    };
    QByteArray ace;
    // The nontransitional lookup with NFC input is tried first and the transitional one only when
    // it fails. An empty result from either counts as a failure.
    if (lookup(IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, ace) || lookup(IDN2_TRANSITIONAL, ace))
        return ace;
    return {};
}

namespace {

// The local part in UTF-8, the domain as it goes out (its ASCII form).
bool ExceedsLimits(const QByteArray& local, const QByteArray& domain)
{
    // For example, a 60-byte local part and a 194-byte domain make 60 + 1 + 194 = 255, which is
    // too long.
    if (local.size() > 64 || local.size() + 1 + domain.size() > 254)
        return true;
    for (const QByteArray& label : domain.split('.'))
        if (label.size() > 63)
            return true;
    return false;
}

} // namespace

bool ExceedsSmtpLimits(const QString& value)
{
    const QString mailbox = MailboxOf(value);
    const qsizetype at = mailbox.lastIndexOf(QLatin1Char('@'));
    // Without "@" both parts are empty, so such a value never exceeds the limits.
    const QByteArray local = mailbox.left(std::max<qsizetype>(at, 0)).toUtf8();
    const QByteArray domainUtf8 = at < 0 ? QByteArray() : mailbox.mid(at + 1).toUtf8();
    const QByteArray domain = AsciiDomain(domainUtf8);
    // An unconvertible domain is measured in UTF-8, so it can still be reported as too long.
    return ExceedsLimits(local, domain.isEmpty() ? domainUtf8 : domain);
}

QString TooLongAddressText()
{
    return QStringLiteral("Die E-Mail-Adresse ist zu lang: Vor dem „@“ sind höchstens 64 Zeichen erlaubt, "
                          "insgesamt höchstens 254.");
}

bool IsValidEmailAddress(const QString& value)
{
    const QString mailbox = MailboxOf(value);
    static const QString forbidden = QStringLiteral("<>,;:\"()[]\\");
    qsizetype at = -1;
    for (qsizetype i = 0; i < mailbox.size(); ++i) {
        const QChar c = mailbox.at(i);
        // Any Unicode space, control character or DEL is refused here. A second "@" is refused
        // below, so exactly one remains.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace() || forbidden.contains(c))
            return false;
        if (c == QLatin1Char('@')) {
            if (at >= 0)
                return false;
            at = i;
        }
    }
    // at <= 0 covers both a missing "@" (-1) and an empty local part; the last index covers an
    // empty domain.
    if (at <= 0 || at == mailbox.size() - 1)
        return false;
    const QString domain = mailbox.mid(at + 1);
    // Empty labels (a leading, doubled or final dot) are refused before the conversion, which
    // would drop a final one.
    const QStringList labels = domain.split(QLatin1Char('.'));
    // A single label such as "localhost" is refused.
    if (labels.size() < 2)
        return false;
    for (const QString& label : labels)
        if (label.isEmpty())
            return false;
    const QByteArray ascii = AsciiDomain(domain.toUtf8());
    if (ascii.isEmpty() || ExceedsLimits(mailbox.left(at).toUtf8(), ascii))
        return false;
    for (const QByteArray& label : ascii.split('.')) {
        if (label.isEmpty())
            return false;
        for (const char c : label) {
            // The underscore is accepted besides letters, digits and "-".
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace core

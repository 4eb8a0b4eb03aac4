/*
 * Database helpers: a number read from the SQLite library's version text, a database file created
 * only when none exists, and an identifier quoted in brackets or double quotes depending on the
 * connection string.
 */
#include "OrvDBUtils.h"
#include "DatabaseLocation.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <sqlite3.h>

namespace core {

double MdacVersionFromText(const QString& versionText, const QLocale& locale)
{
    // Only three characters are read: "3.45.1" gives "3,4", which a locale with a decimal comma
    // reads as 3.4; with any other locale ok stays false and 0.0 is returned.
    QString text = versionText.left(3);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        text[dot] = QLatin1Char(',');
    QLocale strict = locale;
    // Group separators are refused, so the comma can only be read as a decimal mark.
    strict.setNumberOptions(strict.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = strict.toDouble(text, &ok);
    return ok ? v : 0.0;
}

double GetMdacVersion()
{
    try {
        return MdacVersionFromText(QString::fromLatin1(sqlite3_libversion()), QLocale());
    } catch (...) {
        // A version text that cannot be read counts as no version.
        return 0.0;
    }
}

void CreateAccessDatabase(const QString& fileName)
{
    qCDebug(lcDatabase).noquote() << QStringLiteral("DBConnection REsult:") + fileName;
    // An existing file is left untouched; otherwise it is opened with CreateIfMissing.
    if (QFileInfo::exists(fileName))
        return;
    db::Connection conn;
    conn.Open(fileName, db::OpenMode::CreateIfMissing);
}

QString QuoteIdentifier(const QString& name, const QString& connectionString)
{
    const bool plain = std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.isLetter() || c.isDigit() || c == QLatin1Char('_');
    });
    if (plain)
        return name;
    QString n = name;
    // In ".Jet." connection strings a closing bracket is doubled, so "a]b" becomes "[a]]b]";
    // elsewhere double quotes are doubled inside double quotes.
    if (connectionString.contains(QLatin1String(".Jet."), Qt::CaseInsensitive))
        return QLatin1Char('[') + n.replace(QLatin1Char(']'), QLatin1String("]]")) + QLatin1Char(']');
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace core

/*
 * Parses and edits connection strings, renders stored dates, numbers and currency as text, maps
 * driver errors to messages for the user, and wraps a backend in a connection and a query.
 * TForeignConnection opens the backend the connection string selects: a Data Source file when the
 * provider is JetProvider, otherwise ODBC, optionally through an off-thread call. It counts a
 * generation that changes on each open and on each close of an open backend. TForeignQuery runs
 * its SQL through the connection's backend, records that generation and counts as active only
 * while it matches, so closing or reopening the connection leaves earlier queries inactive.
 */
#include "importwizard/dataaccess/ForeignDb.h"

#include <mutex>

#include <QDate>
#include <QLocale>
#include <atomic>
#include <charconv>
#include <cmath>

namespace dataaccess {

const QString JetProvider = QStringLiteral("Microsoft.Jet.OLEDB.4.0");

QString AccessConnectionString(const QString& fileName)
{
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + fileName
        + QStringLiteral(";Persist Security Info=False");
}

// Splits at ';' into key/value parts, keeping each part's raw text for rebuilding. A key ends at
// '=' or ';', a plain value is trimmed, and a braced value may hold ';' with "}}" standing for
// "}": "A=1; PWD={x}}y};B=2" gives A/1, PWD/"x}y" and B/2. Pairs whose key and text are both blank
// are skipped, so ";;" adds nothing.
QList<TConnectionPart> SplitConnectionString(const QString& s)
{
    QList<TConnectionPart> parts;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        // The key runs to "=" or to the end of the pair.
        qsizetype j = i;
        while (j < n && s[j] != QLatin1Char('=') && s[j] != QLatin1Char(';'))
            ++j;
        TConnectionPart part;
        part.key = s.mid(i, j - i).trimmed();
        if (j < n && s[j] == QLatin1Char('=')) {
            ++j;
            while (j < n && s[j] == QLatin1Char(' '))
                ++j;
            if (j < n && s[j] == QLatin1Char('{')) {
                // A braced value runs to its closing brace; "}}" stands for "}".
                ++j;
                QString value;
                while (j < n) {
                    if (s[j] == QLatin1Char('}')) {
                        if (j + 1 < n && s[j + 1] == QLatin1Char('}')) {
                            value += QLatin1Char('}');
                            j += 2;
                            continue;
                        }
                        ++j;
                        break;
                    }
                    value += s[j++];
                }
                part.value = value;
                while (j < n && s[j] != QLatin1Char(';'))
                    ++j;
            } else {
                const qsizetype v = j;
                while (j < n && s[j] != QLatin1Char(';'))
                    ++j;
                part.value = s.mid(v, j - v).trimmed();
            }
        }
        // The text keeps the pair as written, spaces and braces included, without its ';'.
        part.text = s.mid(start, j - start);
        if (!part.key.isEmpty() || !part.text.trimmed().isEmpty())
            parts.append(part);
        i = j + 1;  // past the ";"
    }
    return parts;
}

// The first part whose key matches without regard to case wins; an absent key gives an empty
// string.
QString ConnectionValue(const QString& connectionString, const QString& key)
{
    for (const TConnectionPart& part : SplitConnectionString(connectionString)) {
        if (part.key.compare(key, Qt::CaseInsensitive) == 0)
            return part.value;
    }
    return QString();
}

// Drops PWD and Password pairs by rejoining the other parts' raw texts: "A=1;PWD=x;" becomes
// "A=1;", with the closing ';' kept when the original had one. Without such a pair the string
// comes back unchanged, its spacing included.
QString RemovePasswords(const QString& connectionString)
{
    QStringList kept;
    bool removed = false;
    for (const TConnectionPart& part : SplitConnectionString(connectionString)) {
        if (part.key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0
            || part.key.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0) {
            removed = true;
            continue;
        }
        kept.append(part.text);
    }
    if (!removed)
        return connectionString;
    QString result = kept.join(QLatin1Char(';'));
    if (connectionString.trimmed().endsWith(QLatin1Char(';')) && !result.isEmpty())
        result += QLatin1Char(';');
    return result;
}

// Only a string whose Provider equals JetProvider, in any case, yields its Data Source; anything
// else gives an empty string, which Open takes to mean there is no file.
QString AccessFileOf(const QString& connectionString)
{
    if (ConnectionValue(connectionString, QStringLiteral("Provider")).compare(JetProvider, Qt::CaseInsensitive) != 0)
        return QString();
    return ConnectionValue(connectionString, QStringLiteral("Data Source"));
}

// Accepts only SQL that begins with the exact prefix, its two spaces included, in any case, and
// returns the table name after it. A name in [] or "" loses its quotes, and each doubled closing
// quote inside becomes one, so "[a]]b]" gives "a]b". A single closing quote inside raises, and a
// name missing its closing quote gives an empty name.
QString TableOfQuery(const QString& sql)
{
    static const QString prefix = QStringLiteral("SELECT * FROM  ");
    if (!sql.startsWith(prefix, Qt::CaseInsensitive))
        throw EForeignDbError(QStringLiteral("Die Abfrage wird nicht unterstützt: %1").arg(sql));
    const QString name = sql.mid(prefix.size());
    auto unquote = [&](QChar open, QChar close) -> QString {
        if (name.size() < 2 || name.front() != open || name.back() != close)
            return QString();
        QString inner = name.mid(1, name.size() - 2);
        // Every closing quote inside must be doubled.
        QString out;
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == close) {
                if (i + 1 >= inner.size() || inner[i + 1] != close)
                    throw EForeignDbError(QStringLiteral("Ungültiger Tabellenname: %1").arg(name));
                ++i;
            }
            out += inner[i];
        }
        return out;
    };
    if (name.startsWith(QLatin1Char('[')))
        return unquote(QLatin1Char('['), QLatin1Char(']'));
    if (name.startsWith(QLatin1Char('"')))
        return unquote(QLatin1Char('"'), QLatin1Char('"'));
    return name;
}

// ---- text forms ----------------------------------------------------------------------------

QString DateText(double stored)
{
    // Values that are not finite or lie beyond ten million days are shown as the number itself,
    // with 17 significant digits.
    if (!std::isfinite(stored) || std::fabs(stored) > 1e7)
        return QString::number(stored, 'g', 17);
    // The integer part counts days from 30.12.1899; the fraction is the time of that day, also
    // for dates before it (-1.25 is 29.12.1899 06:00).
    const double days = std::trunc(stored);
    qint64 seconds = qint64(std::llround(std::fabs(stored - days) * 86400.0));
    QDate date = QDate(1899, 12, 30).addDays(qint64(days));
    // Rounding can reach a whole day: 2.9999999999 gives 86400 seconds, so the date moves on to
    // 02.01.1900 and no time is shown.
    if (seconds >= 86400) {
        seconds -= 86400;
        date = date.addDays(1);
    }
    QString text = QString::asprintf("%02d.%02d.%04d", date.day(), date.month(), date.year());
    if (seconds != 0)
        text += QString::asprintf(" %02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return text;
}

namespace {

// std::to_chars without a precision writes the shortest text that reads back as the same value of
// T, so 0.1f gives "0.1" rather than the digits of its double. Zero and magnitudes from 1e-5 up to
// below 1e15 are written plainly, and others in exponent form, so 1e20 gives "1e+20".
template <typename T>
QString ShortestText(T value)
{
    if (!std::isfinite(value))
        return QString::number(double(value));
    char buffer[64];
    // Plain notation for the usual magnitudes, exponent notation beyond them.
    const T magnitude = std::fabs(value);
    const auto format = (magnitude == 0 || (magnitude >= T(1e-5) && magnitude < T(1e15))) ? std::chars_format::fixed
                                                                                             : std::chars_format::general;
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

namespace {
std::atomic<int> gQueryTimeout{60};
} // namespace

int QueryTimeout()
{
    return gQueryTimeout;
}

void SetQueryTimeout(int seconds)
{
    // Zero or a negative value restores the default of 60 seconds.
    gQueryTimeout = seconds > 0 ? seconds : 60;
}

qint64 StatementWaitLimitMs()
{
    // Five seconds beyond the query timeout: 60 s gives 65000 ms.
    return (qint64(QueryTimeout()) + 5) * 1000;
}

qint64 ConnectWaitLimitMs()
{
    // The login timeout comes on top of a statement's wait.
    return LoginTimeoutSeconds * 1000 + StatementWaitLimitMs();
}

QString NoAnswerText(qint64 waitedMs)
{
    // Waited milliseconds round up to whole seconds, so 65001 gives 66.
    return QStringLiteral("Die Datenbank hat nicht innerhalb von %1 Sekunden geantwortet. Der Server oder die Verbindung "
                          "zu ihm antwortet nicht mehr; bitte versuchen Sie es später noch einmal.")
        .arg((waitedMs + 999) / 1000);
}

QString DriverFailureCause(const QString& sqlState, const QString& text)
{
    // Checks run in order and the first match wins, so a timeout state is reported as such even
    // when the text also names a missing table; texts are matched without regard to case.
    const auto has = [&](const char* words) { return text.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // A statement that ran into its time limit (a table another program holds locked).
    if (sqlState == QLatin1String("HYT00") || sqlState == QLatin1String("57014") || has("statement timeout"))
        return QStringLiteral("Die Datenbank hat nicht innerhalb von %1 Sekunden geantwortet. Vielleicht hält ein "
                              "anderes Programm die Tabelle gesperrt; bitte versuchen Sie es später noch einmal.")
            .arg(QueryTimeout());
    if (sqlState == QLatin1String("HY008"))
        return QStringLiteral("Die Abfrage wurde abgebrochen.");
    if (has("not a database") || has("file is encrypted") || has("unrecognized database format")
        || has("unknown database format"))
        return QStringLiteral("Die Datei ist keine Datenbank.");
    if (has("malformed") || has("corrupt") || has("damaged"))
        return QStringLiteral("Die Datei ist beschädigt oder kann nicht gelesen werden.");
    if (sqlState == QLatin1String("42S02") || has("no such table") || has("table not found")
        || has("doesn't exist") || has("does not exist"))
        return QStringLiteral("Die Tabelle gibt es in der Datenbank nicht.");
    if (sqlState == QLatin1String("28000") || sqlState == QLatin1String("42000") || has("permission denied")
        || has("access denied") || has("authentication failed") || has("unable to open database"))
        return QStringLiteral("Der Zugriff auf die Datenbank ist nicht erlaubt (keine Berechtigung).");
    if (sqlState == QLatin1String("IM002") || sqlState == QLatin1String("IM003") || has("can't open lib")
        || has("data source name not found"))
        return QStringLiteral("Die Datenquelle oder ihr Treiber ist auf diesem Rechner nicht eingerichtet.");
    if (sqlState.startsWith(QLatin1String("08")) || sqlState == QLatin1String("HYT01"))
        return QStringLiteral("Die Verbindung zur Datenbank ist fehlgeschlagen.");
    return QStringLiteral("Die Datenbank hat einen Fehler gemeldet.");
}

QString NumberText(double value)
{
    return ShortestText(value);
}

QString NumberText(float value)
{
    return ShortestText(value);
}

QString LocaleNumberText(const QString& cText)
{
    // The system's decimal separator is read once, on the first call, and kept for the rest of the
    // process.
    static const QString point = QLocale::system().decimalPoint();
    if (point == QLatin1String(".") || point.isEmpty())
        return cText;
    // With "," as separator, "1.5" becomes "1,5"; every '.' is replaced.
    QString text = cText;
    return text.replace(QLatin1Char('.'), point);
}

// Renders a fixed-point amount in ten-thousandths: -12345678 gives "-1234.5678", 15000 gives "1.5"
// and 50000 gives "5".
QString CurrencyText(qint64 tenThousandths)
{
    const bool negative = tenThousandths < 0;
    // The magnitude as unsigned, also for the smallest value.
    const quint64 magnitude = negative ? quint64(0) - quint64(tenThousandths) : quint64(tenThousandths);
    QString text = QString::number(magnitude / 10000);
    const quint64 fraction = magnitude % 10000;
    if (fraction != 0)
        text += QLatin1Char('.') + QString::asprintf("%04llu", static_cast<unsigned long long>(fraction));
    text = TrimDecimalText(text);
    return negative ? QLatin1Char('-') + text : text;
}

// Cuts trailing zeros after the point, and the point itself when nothing is left after it: "2.500"
// gives "2.5" and "3.000" gives "3". Text without a point, such as "100", is returned unchanged.
QString TrimDecimalText(const QString& text)
{
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point < 0)
        return text;
    qsizetype end = text.size();
    while (end > point + 1 && text[end - 1] == QLatin1Char('0'))
        --end;
    if (end == point + 1)
        --end;
    return text.left(end);
}

// ---- connection ----------------------------------------------------------------------------

TForeignConnection::TForeignConnection() = default;
TForeignConnection::~TForeignConnection() = default;

void TForeignConnection::SetConnectionString(const QString& connectionString)
{
    // Any open backend goes first, so the new string only applies at the next Open.
    Close();
    FConnectionString = connectionString;
}

// Closes first, then chooses the backend from the string. When offThread is given, it receives the
// ODBC opening and the table listing as one call, and the listed tables are kept for the next
// TableNames call.
void TForeignConnection::Open(const TOffThread& offThread)
{
    Close();
    const QString file = AccessFileOf(FConnectionString);
    if (!file.isEmpty()) {
        FBackend = OpenAccessBackend(file);
    } else if (!ConnectionValue(FConnectionString, QStringLiteral("Provider")).isEmpty()) {
        throw EForeignDbError(QStringLiteral("Der Provider \"%1\" wird nicht unterstützt.")
                                  .arg(ConnectionValue(FConnectionString, QStringLiteral("Provider"))));
    } else if (offThread) {
        // The connection and its tables belong to the call until it has ended: given up, it
        // closes the connection itself whenever the server lets it go.
        struct Result {
            std::mutex lock;          // the backend as the caller may see it while the call runs
            bool givenUp = false;
            std::unique_ptr<IBackend> backend;
            QStringList tables;
        };
        // The state is shared between the caller and the running call, so it outlives whichever of
        // them lets go first.
        auto result = std::make_shared<Result>();
        try {
            offThread([result, connectionString = FConnectionString] {
                std::unique_ptr<IBackend> backend = OpenOdbcBackend(connectionString);
                IBackend* opened = backend.get();
                {
                    std::lock_guard<std::mutex> guard(result->lock);
                    result->backend = std::move(backend);
                    // A caller that gave up before the backend arrived never sees it, so the call
                    // interrupts the backend itself, under the same lock as the flag.
                    if (result->givenUp)
                        opened->Interrupt();
                }
                result->tables = opened->TableNames();
            });
        } catch (...) {
            // Given up (or failed): a listing still waiting is ended as far as the driver lets
            // it, so that its thread and connection go.
            std::lock_guard<std::mutex> guard(result->lock);
            result->givenUp = true;
            if (result->backend)
                result->backend->Interrupt();
            throw;
        }
        FBackend = std::move(result->backend);
        FListedTables = std::move(result->tables);
    } else {
        FBackend = OpenOdbcBackend(FConnectionString);
    }
    // A new generation leaves queries opened on an earlier backend inactive.
    ++FGeneration;
}

void TForeignConnection::Close()
{
    FListedTables.reset();
    if (FBackend) {
        FBackend.reset();
        // Only closing an open backend changes the generation, so closing twice changes it once.
        ++FGeneration;
    }
}

QString TForeignConnection::ProviderName() const
{
    if (!FBackend)
        throw EForeignDbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    return FBackend->ProviderName();
}

// A list cached by an off-thread Open is used once and dropped, so later calls ask the backend
// again. Names starting with "MSys", in any case, are left out.
QStringList TForeignConnection::TableNames()
{
    QStringList names;
    QStringList all;
    if (FListedTables) {
        all = std::move(*FListedTables);
        FListedTables.reset();
    } else {
        all = Backend().TableNames();
    }
    for (const QString& name : all) {
        if (!name.startsWith(QLatin1String("MSys"), Qt::CaseInsensitive))
            names.append(name);
    }
    return names;
}

void TForeignConnection::Interrupt()
{
    if (FBackend)
        FBackend->Interrupt();
}

IBackend& TForeignConnection::Backend()
{
    if (!FBackend)
        throw EForeignDbError(QStringLiteral("Die Datenbankverbindung ist nicht geöffnet."));
    return *FBackend;
}

// ---- query ---------------------------------------------------------------------------------

TForeignQuery::~TForeignQuery() = default;

void TForeignQuery::SetSQL(const QString& sql)
{
    Close();
    FSQL = sql;
}

// Reopens from scratch: the cursor comes from the connection's current backend, its generation is
// recorded for Active, and First leaves the query on the first row, or at EOF when there is none.
void TForeignQuery::Open()
{
    Close();
    FCursor = FConnection.Backend().Execute(FSQL);
    FGeneration = FConnection.FGeneration;
    FFields = FCursor->FieldNames();
    First();
}

void TForeignQuery::Close()
{
    FCursor.reset();
    FFields.clear();
    FValues.clear();
    FIndex = -1;
    FEof = true;
    FRecordCount = -1;
}

bool TForeignQuery::Active() const
{
    // Becomes false once the connection was closed or reopened, even though the old cursor is
    // still held.
    return FCursor && FConnection.Connected() && FGeneration == FConnection.FGeneration;
}

void TForeignQuery::CheckActive() const
{
    if (!Active())
        throw EForeignDbError(QStringLiteral("Die Abfrage ist nicht geöffnet: %1").arg(FSQL));
}

QStringList TForeignQuery::FieldNames() const
{
    CheckActive();
    return FFields;
}

int TForeignQuery::RecordCount()
{
    CheckActive();
    // -1 marks a count not yet asked for, so the cursor's count is asked at most once until Close.
    if (FRecordCount < 0)
        FRecordCount = FCursor->RecordCount();
    return FRecordCount;
}

// Rewinds the cursor and fetches one row, so FIndex becomes 0, or EOF is set on an empty result.
void TForeignQuery::First()
{
    CheckActive();
    FCursor->Rewind();
    FIndex = -1;
    FEof = false;
    Next();
}

void TForeignQuery::Next()
{
    CheckActive();
    if (FEof)
        return;
    if (FCursor->Fetch()) {
        ++FIndex;
        FValues = FCursor->Values();
    } else {
        FEof = true;
        FValues.clear();
    }
}

// The cursor only moves forward, so going back, or moving from EOF, rewinds and fetches again. At
// index 5, MoveTo(2) runs First and then two Next calls; an index past the last row ends at EOF
// and gives false.
bool TForeignQuery::MoveTo(int index)
{
    CheckActive();
    if (index < 0)
        return false;
    if (FEof || index < FIndex)
        First();
    while (!FEof && FIndex < index)
        Next();
    return !FEof && FIndex == index;
}

QStringList TForeignQuery::Values() const
{
    CheckActive();
    // At EOF there is no current row, so this raises instead of returning an empty list.
    if (FEof)
        throw EForeignDbError(QStringLiteral("Kein aktueller Datensatz: %1").arg(FSQL));
    return FValues;
}

} // namespace dataaccess

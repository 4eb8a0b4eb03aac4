// The recipient list text file: a header line of the column names and one line per row, every
// value followed by ";", lines ended by CR LF. Written as UTF-8; read as UTF-8 when the bytes are
// UTF-8, its lines that are no UTF-8 and files without UTF-8 as Windows-1252 (core::TextFileReader).
//
// A value that holds ";", a double quote or a line break, or that begins or ends with a blank or
// a control character, is written between double quotes with every double quote doubled (the
// way the CSV import reads it); its line breaks stay as they are. Reading takes records as the
// import does (core/DelimitedRecords.h): a quoted value as written, also across lines; unquoted
// values trimmed. So a saved list loads back as the same table. A file that holds a quote that
// never closes or ends inside a record (or a character) is damaged: it is refused whole, naming
// the line, and the open list stays as it was.
#include "core/DelimitedRecords.h"
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include "core/TextFile.h"
#include "recipients/RecipientListStore.h"
#include "core/OrvUtils.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <optional>
#include <QScopeGuard>
#include <QStringEncoder>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <sqlite3.h>

namespace recipients {

namespace {

const QString kInvalidFile = QStringLiteral("Diese Datei ist keine gültige Quillory Empfängerliste. \\n Bitte benutzen Sie den "
                                            "Import Assistenten um diese Liste zu laden.");

// Whether a value must be quoted to read back as it is.
bool NeedsQuotes(const char* text, qsizetype size)
{
    if (size == 0)
        return false;
    if (uchar(text[0]) <= 0x20 || uchar(text[size - 1]) <= 0x20)
        return true;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == ';' || c == '"' || c == '\r' || c == '\n')
            return true;
    }
    return false;
}

QByteArray Quoted(const char* text, qsizetype size)
{
    QByteArray out;
    out.reserve(size + 8);
    out += '"';
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] == '"')
            out += '"';
        out += text[i];
    }
    out += '"';
    return out;
}

QStringView Trimmed(QStringView s)
{
    while (!s.isEmpty() && core::IsDelimitedBlank(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && core::IsDelimitedBlank(s.back()))
        s.chop(1);
    return s;
}

// Splits one record of a list file at ";" into its values: unquoted values trimmed, quoted ones
// as written (a doubled quote is one quote, what follows the closing quote trimmed and added),
// inner empty values kept, a trailing empty value dropped.
void SplitRecord(QStringView record, QStringList& values)
{
    values.clear();
    bool lastQuoted = false;
    core::ScanDelimitedValues(record, QLatin1Char(';'), [&](QStringView text, bool quoted, QStringView after) {
        lastQuoted = quoted;
        if (quoted) {
            QString value = text.toString();
            value += Trimmed(after);
            values.append(value);
        } else {
            values.append(Trimmed(text).toString());
        }
    });
    // The empty value after the last ";" (or a blank last value) is no value.
    if (!lastQuoted && !values.isEmpty() && values.back().isEmpty())
        values.removeLast();
}

// The next record, or false at the end of the file and when reading stops at a quote that never
// closes or at a read error (then error holds why).
bool NextRecord(core::TDelimitedRecordReader& reader, QStringView& record, QString& error)
{
    try {
        return reader.Next(record);
    } catch (const core::EUnclosedQuote& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    return false;
}

} // namespace

bool TRecipientListStore::SaveToFile(const QString& fileName)
{
    if (m_table.isEmpty())
        return false;
    const QString cannotSave = QStringLiteral("Datei kann nicht gespeichert werden: ") + fileName;
    // The file is written anew beside its name and replaces it only when whole; a folder, a pipe
    // or a device in its place is refused before anything is asked.
    std::optional<core::TUserFileWriter> file;
    try {
        file.emplace(fileName);
    } catch (const platform::EKnownError& e) {
        Message(cannotSave + QStringLiteral("\n\n") + e.Text());
        return false;
    }
    if (QFileInfo::exists(fileName) &&
        Ask(QStringLiteral("Die Datei \"") + fileName + QStringLiteral("' existert bereits. Möchten Sie sie überschreiben?"),
            TAskButtons::OkCancel) != TAnswer::Ok)
        return false;
    if (m_prompts)
        m_prompts->Busy(true);
    bool ok = false;
    try {
        if (m_dataSet->Active())
            m_dataSet->CheckBrowseMode();
        // The rows in the list's current order: the dataset's own statement.
        db::Statement read(m_conn, m_dataSet->CommandText());
        QList<int> columns;
        QString line;
        for (int i = 0; i < read.ColumnCount(); ++i) {
            if (read.ColumnName(i).compare(QLatin1String("_ID"), Qt::CaseInsensitive) == 0 || IsEmailKeyColumn(read.ColumnName(i)))
                continue;
            columns << i;
            const QByteArray name = read.ColumnName(i).toUtf8();
            line += QString::fromUtf8(NeedsQuotes(name.constData(), name.size()) ? Quoted(name.constData(), name.size()) : name) +
                    QLatin1Char(';');
        }
        line += QLatin1String("\r\n");
        // The lines are written into a buffer of its own (a QByteArray append per field cost
        // as much as reading the rows) and go to the file a megabyte at a time.
        constexpr qsizetype Chunk = 1 << 20;
        std::vector<char> buffer(size_t(Chunk) + 4096);
        qsizetype used = 0;
        auto writeOut = [&] {
            file->Write(buffer.data(), used);
            used = 0;
        };
        auto put = [&](const char* text, qsizetype size) {
            if (used + size > qsizetype(buffer.size())) {
                writeOut();
                if (size > qsizetype(buffer.size()))
                    buffer.resize(size_t(size));
            }
            memcpy(buffer.data() + used, text, size_t(size));
            used += size;
        };
        const QByteArray head = line.toUtf8();
        put(head.constData(), head.size());
        sqlite3_stmt* stmt = read.Handle();
        // The connection's lock is held while the rows are read, so each value is read without
        // taking it again.
        sqlite3_mutex* lock = sqlite3_db_mutex(m_conn.Handle());
        sqlite3_mutex_enter(lock);
        const auto unlock = qScopeGuard([lock] { sqlite3_mutex_leave(lock); });
        while (read.Step()) {
            for (int i : columns) {
                // Text and whole numbers as the database holds them (UTF-8); anything else as
                // its text.
                sqlite3_value* value = sqlite3_column_value(stmt, i);
                switch (sqlite3_value_type(value)) {
                case SQLITE_NULL:
                    break;
                case SQLITE_INTEGER:
                    put(reinterpret_cast<const char*>(sqlite3_value_text(value)), sqlite3_value_bytes(value));
                    break;
                case SQLITE_TEXT: {
                    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
                    const qsizetype size = sqlite3_value_bytes(value);
                    if (NeedsQuotes(text, size)) {
                        const QByteArray quoted = Quoted(text, size);
                        put(quoted.constData(), quoted.size());
                    } else {
                        put(text, size);
                    }
                    break;
                }
                default: {
                    const QByteArray text = read.Column(i).toString().toUtf8();
                    if (NeedsQuotes(text.constData(), text.size())) {
                        const QByteArray quoted = Quoted(text.constData(), text.size());
                        put(quoted.constData(), quoted.size());
                    } else {
                        put(text.constData(), text.size());
                    }
                }
                }
                put(";", 1);
            }
            put("\r\n", 2);
            if (used >= Chunk)
                writeOut();
        }
        writeOut();
        file->Commit();
        ok = true;
    } catch (const db::EDatabaseError& e) {
        // The list could not be read: the database's cause.
        Message(cannotSave + QStringLiteral("\n\n") + e.UserText());
    } catch (const platform::EKnownError& e) {
        // The file could not be written: its cause; the file that was there stays.
        Message(cannotSave + QStringLiteral("\n\n") + e.Text());
    }
    if (m_prompts)
        m_prompts->Busy(false);
    return ok;
}

bool TRecipientListStore::LoadFromFile(const QString& fileName)
{
    if (!QFileInfo::exists(fileName)) {
        if (m_prompts)
            m_prompts->Warning(QStringLiteral("Die Datei \"") + fileName +
                               QStringLiteral("\" konnte nicht gefunden werden. Bitte überprüfen Sie den Dateinamen."));
        return false;
    }
    const QString openFailed = QStringLiteral("Die angegebene Datei konnte nicht geöffnet werden: ") + fileName;
    QFile file;
    try {
        core::OpenUserFile(file, fileName);   // a folder or a named pipe is refused, never waited on
    } catch (const platform::EKnownError& e) {
        Message(openFailed + QStringLiteral(" (") + e.message() + QLatin1Char(')'));
        return false;
    }
    // Read in pieces: the encoding is decided over the whole file first, then the records are
    // decoded and inserted piece by piece, so memory stays flat however long the list is.
    core::TextFileReader text(file);
    core::TTextFileKind kind;
    try {
        kind = text.Kind();
    } catch (const std::exception& e) {
        Message(openFailed + QStringLiteral(" (") + QString::fromUtf8(e.what()) + QLatin1Char(')'));
        return false;
    }
    // A damaged file is refused whole before the open list changes: one cut inside its last
    // character or its last record, or holding a quote that never closes, is read once to its
    // end first.
    const QString notLoaded = QStringLiteral(" Die Empfängerliste wurde nicht geladen.");
    if (!kind.isText) {
        // A list saved as UTF-16 without its mark is named as such (it is no list as it is read);
        // values may hold control characters of their own, which the header check judges.
        file.seek(0);
        const QByteArray head = file.read(65536);
        file.seek(0);
        if (core::LooksLikeUtf16WithoutMark(QByteArrayView(head).first(head.size() & ~qsizetype(1)))) {
            Message(core::NoTextRefusal(fileName, head) + notLoaded);
            return false;
        }
    }
    if (const QString damage = core::TextFileDamage(fileName, kind); !damage.isEmpty()) {
        Message(damage + notLoaded);
        return false;
    }
    try {
        core::TextFileReader check(file);
        check.Start(kind);
        core::TDelimitedRecordReader records(QLatin1Char(';'), [&check](QString& piece) { return check.Read(piece); });
        records.SetRefuseCutRecord(true);
        QStringView record;
        QStringList values;
        qsizetype columns = -1;   // the header's
        while (records.Next(record)) {
            if (record.trimmed().isEmpty())
                continue;
            SplitRecord(record, values);
            if (columns < 0) {
                columns = values.size();
            } else if (values.size() > columns) {
                // A line with more values than the list has columns: the file is not one list.
                Message(QStringLiteral("Die Datei \"%1\" ist beschädigt: Die Zeile %2 hat %3 Werte, die Liste aber nur %4 Spalten.")
                            .arg(fileName)
                            .arg(records.RecordLine())
                            .arg(values.size())
                            .arg(columns)
                        + notLoaded);
                return false;
            }
        }
        text.Start(kind);
    } catch (const core::EUnclosedQuote& e) {
        Message(QStringLiteral("Die Datei \"%1\" ist beschädigt: %2").arg(fileName, e.Message()) + notLoaded);
        return false;
    } catch (const core::ECutRecord& e) {
        Message(e.Message(fileName) + notLoaded);
        return false;
    } catch (const std::exception& e) {
        Message(openFailed + QStringLiteral(" (") + QString::fromUtf8(e.what()) + QLatin1Char(')'));
        return false;
    }
    core::TDelimitedRecordReader reader(QLatin1Char(';'), [&text](QString& piece) { return text.Read(piece); });
    QString readError; // why reading stopped before the end of the file

    // The header: the fixed names first, then columns the column rule accepts.
    QStringView line;
    QStringList header;
    if (NextRecord(reader, line, readError))
        SplitRecord(line, header);
    if (!readError.isEmpty()) {
        Message(openFailed + QStringLiteral(" (") + readError + QLatin1Char(')'));
        return false;
    }
    for (int i = 0; i < FixedColumns.size(); ++i) {
        if (i >= header.size() || header[i].compare(FixedColumns[i], Qt::CaseInsensitive) != 0) {
            Message(kInvalidFile);
            return false;
        }
    }
    // Refused before anything changes, and before its names are looked at: more columns than a
    // list can have.
    if (header.size() > MaxListColumns()) {
        Message(QStringLiteral("Die Datei \"") + fileName + QStringLiteral("\" hat ") + QString::number(header.size()) +
                QStringLiteral(" Spalten. ") + TooManyColumnsText() +
                QStringLiteral(" Die Datei wurde nicht geladen."));
        return false;
    }
    const QStringList extras = header.mid(FixedColumns.size());
    QSet<QString> existing = FoldedColumnNames(FixedColumns);
    for (const QString& c : extras) {
        if (!ColumnNameProblem(c, existing).isEmpty()) {
            Message(kInvalidFile);
            return false;
        }
        existing.insert(FoldedColumnName(c));
    }

    if (m_prompts)
        m_prompts->Busy(true);
    bool replaced = false;
    int refused = 0;       // rows left out for their status
    QString firstRefused;  // the message of the first of them
    try {
        {
            // The open list is released in the transaction that makes the new one: a database
            // that refuses leaves it open as it was.
            const QString open = m_table;
            CloseDataSet();
            try {
                db::Transaction trans(m_conn);
                ReleaseOpenListIn(open);
                DropTableIfExists(TEMP);
                CreateListTableWithColumns(TEMP, extras);
                trans.Commit();
            } catch (...) {
                ReopenAfterFailure();
                throw;
            }
            m_table.clear();
        }
        OpenList(TEMP);
        replaced = true;
        BeginBulkInsert();
        try {
            // The rows go in many at a time through one prepared multi-row INSERT, their values
            // bound as UTF-8. When the database refuses such a statement (it then changes
            // nothing), its rows are inserted one by one, so a refused row is named as before.
            // Rows that InsertRow would refuse or stop at take the one-row path too, after the
            // rows before them.
            if (!m_insert)
                PrepareInsertCommand();
            if (!m_insert)
                throw db::EDatabaseError(QStringLiteral("Es ist keine Empfängerliste geöffnet."));
            const int columns = int(m_insertColumns.size());
            const int maxParams = sqlite3_limit(m_conn.Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
            const int batchRows = std::clamp(maxParams / std::max(columns, 1), 1, 64);
            std::unique_ptr<db::Statement> batchInsert;
            if (batchRows > 1 && columns > 0) {
                QStringList quoted;
                for (const QString& c : m_insertColumns)
                    quoted << db::QuoteName(c);
                const QString tuple = QLatin1Char('(') + QStringLiteral("?,").repeated(columns - 1) + QStringLiteral("?)");
                QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(db::QuoteName(m_table), quoted.join(','));
                for (int r = 0; r < batchRows; ++r)
                    sql += (r ? QStringLiteral(",") : QString()) + tuple;
                batchInsert = std::make_unique<db::Statement>(m_conn, sql);
            }
            std::vector<QStringList> pending;
            pending.reserve(size_t(batchRows));
            std::vector<int> statuses;
            statuses.reserve(size_t(batchRows));
            QByteArray utf8;           // the texts of the pending rows, one after the other
            std::vector<qsizetype> ends; // where each pending text ends in utf8
            QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
            // Rows with a status other than 0, 1 or 2 are left out; the first of them is named
            // once at the end, with how many there were.
            const auto insertOne = [&](const QStringList& row) {
                QString error;
                if (!InsertRow(row, &error) && refused++ == 0)
                    firstRefused = error;
            };
            const auto flush = [&] {
                if (pending.empty())
                    return;
                bool done = false;
                if (batchInsert && int(pending.size()) == batchRows) {
                    // the connection's lock held once for the whole statement, not per value
                    sqlite3_mutex* lock = sqlite3_db_mutex(m_conn.Handle());
                    sqlite3_mutex_enter(lock);
                    const auto unlock = qScopeGuard([lock] { sqlite3_mutex_leave(lock); });
                    int param = 1;
                    size_t text = 0;
                    qsizetype from = 0;
                    for (size_t r = 0; r < pending.size(); ++r) {
                        for (int i = 0; i < columns; ++i, ++param) {
                            if (i == m_statusColumn) {
                                batchInsert->Bind(param, statuses[r]);
                            } else {
                                const qsizetype to = ends[text++];
                                batchInsert->BindUtf8(param, QByteArrayView(utf8.constData() + from, to - from), false);
                                from = to;
                            }
                        }
                    }
                    try {
                        batchInsert->Step();
                        done = true;
                    } catch (const db::EDatabaseError& e) {
                        // The database itself failing (the disk full) ends the load; nothing of
                        // this statement went in.
                        if (e.IsKnown()) {
                            try {
                                batchInsert->Reset();
                            } catch (const db::EDatabaseError&) {
                            }
                            throw;
                        }
                    }
                    batchInsert->Reset();
                }
                if (!done) {
                    for (const QStringList& row : pending)
                        insertOne(row);
                }
                pending.clear();
                statuses.clear();
                utf8.resize(0);
                ends.clear();
                BulkPiece();
            };
            QStringList values;
            while (NextRecord(reader, line, readError)) {
                if (line.trimmed().isEmpty())
                    continue; // a blank line holds no recipient
                SplitRecord(line, values);
                int status = 0;
                bool plain = values.size() <= m_valueColumns;
                if (plain && m_statusColumn >= 0) {
                    const QString t = values.value(m_statusColumn).trimmed();
                    if (t == QLatin1String("1") || t == QLatin1String("2"))
                        status = t.toInt();
                    else
                        plain = t.isEmpty() || t == QLatin1String("0");
                }
                if (!plain) {
                    flush();
                    insertOne(values);
                    continue;
                }
                qsizetype emailFrom = 0, emailTo = 0;
                for (int i = 0; i < columns; ++i) {
                    if (i == m_statusColumn)
                        continue;
                    const qsizetype before = utf8.size();
                    if (i == m_keyColumn) {
                        AppendEmailKeyOfUtf8(utf8, utf8.constData() + emailFrom, emailTo - emailFrom);
                    } else if (i < values.size()) {
                        const QString& v = values[i];
                        const qsizetype at = utf8.size();
                        utf8.resize(at + encoder.requiredSpace(v.size()));
                        char* end = encoder.appendToBuffer(utf8.data() + at, v);
                        utf8.resize(end - utf8.constData());
                    }
                    if (i == m_emailColumn) {
                        emailFrom = before;
                        emailTo = utf8.size();
                    }
                    ends.push_back(utf8.size());
                }
                statuses.push_back(status);
                pending.push_back(std::move(values));
                values = QStringList();
                if (int(pending.size()) == batchRows)
                    flush();
            }
            flush();
            // The rows before a quote that never closes (or a read error) stay.
            if (!readError.isEmpty())
                throw db::EDatabaseError(readError);
        } catch (...) {
            // The rows before the failing line stay. Should their commit fail too, the first
            // failure is the one told.
            try {
                EndBulkInsert();
            } catch (...) {
            }
            throw;
        }
        EndBulkInsert();
    } catch (const db::EDatabaseError& e) {
        if (e.IsKnown() && replaced) {
            // Not the file's fault: the database took the rows up to here and no more.
            // (A database that cannot even be read to count them holds what the bulk committed.)
            qint64 stored = BulkCommittedRows();
            try {
                stored = RowCount();
            } catch (const db::EDatabaseError&) {
            }
            if (m_prompts)
                m_prompts->KnownError(BulkStopText(QStringLiteral("Die Empfängerliste wurde nicht vollständig geladen."), stored, e));
            refused = 0;
        } else if (e.IsKnown()) {
            // The unsaved list's table could not even be made.
            if (m_prompts)
                m_prompts->KnownError(db::FailureText(QStringLiteral("Die Empfängerliste wurde nicht geladen."), e));
        } else {
            Message(openFailed + QStringLiteral(" (") + e.message() + QLatin1Char(')'));
        }
        if (!replaced && m_table.isEmpty()) {
            try {
                NewUnsavedList();
            } catch (const db::EDatabaseError&) {
                // The first failure is the one told; the next list command starts a list.
            }
        }
    } catch (const std::exception& e) {
        Message(openFailed + QStringLiteral(" (") + QString::fromLocal8Bit(e.what()) + QLatin1Char(')'));
        if (!replaced && m_table.isEmpty()) {
            try {
                NewUnsavedList();
            } catch (const db::EDatabaseError&) {
                // The first failure is the one told; the next list command starts a list.
            }
        }
    }
    if (refused > 0)
        Message(refused == 1 ? firstRefused
                             : firstRefused + QStringLiteral(" (") + QString::number(refused) + QStringLiteral(" Einträge insgesamt)"));
    try {
        Requery();
    } catch (const db::EDatabaseError&) {
    }
    if (m_prompts)
        m_prompts->Busy(false);
    // Lines read in another encoding, a last character cut: said once, after the rows are shown.
    if (replaced) {
        if (const QString notice = core::TextFileNotice(fileName, kind); !notice.isEmpty())
            Message(notice);
    }
    return replaced;
}

} // namespace recipients

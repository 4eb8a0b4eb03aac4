// Access files through mdbtools' C library: tables read by name, values taken from the stored
// bytes so that dates, numbers and currency get our own text forms. The library runs in a child
// process (TChildWork): on a damaged file it may loop for ever or crash.
#include "core/UserFile.h"
#include "importwizard/dataaccess/ChildWork.h"
#include "platform/app/RegularFile.h"
#include "importwizard/dataaccess/ForeignDb.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>
#include <mdbtools.h>

namespace dataaccess {

namespace {

struct MdbHandleDeleter {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
using MdbHandlePtr = std::unique_ptr<MdbHandle, MdbHandleDeleter>;

struct TableDefDeleter {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
using TableDefPtr = std::unique_ptr<MdbTableDef, TableDefDeleter>;

MdbHandlePtr OpenFile(const QString& fileName)
{
    // The file was chosen on a page of the wizard and is read again at each later step: one
    // removed, or a named pipe or folder put in its place, meanwhile is said as the page says
    // it. Nothing waits on a pipe swapped in after that look: only a regular file is opened,
    // without blocking, and the library reads that very file through the descriptor's name.
    if (const QString why = core::NamedFileProblem(fileName); !why.isEmpty())
        throw EForeignDbError(why);
    const int fd = platform::OpenRegularFd(fileName, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        const QString why = core::NamedFileProblem(fileName);
        throw EForeignDbError(why.isEmpty() ? QStringLiteral("Die Datei \"%1\" kann nicht geöffnet werden.").arg(fileName) : why,
                              qt_error_string(error));
    }
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(fd);
    MdbHandlePtr mdb(mdb_open(own.constData(), MDB_NOFLAGS));
    ::close(fd);
    if (!mdb)
        throw EForeignDbError(QStringLiteral("Die Datei \"%1\" ist keine lesbare Access-Datenbank.").arg(fileName));
    if (!mdb_read_catalog(mdb.get(), MDB_ANY))
        throw EForeignDbError(QStringLiteral("Das Verzeichnis der Datei \"%1\" kann nicht gelesen werden.").arg(fileName));
    return mdb;
}

template <typename T>
T Stored(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);  // the files are little-endian, like this machine
    return value;
}

QString TakeString(char* text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

// The stored form of rows, checked before the library's reading of them is believed: libmdb
// takes a row's bytes as they come and gives a value it cannot place as empty, and a long
// value whose pages are gone as an empty text. A page or row that breaks its own layout is
// damage. A data page: its kind, the table it belongs to, the number of rows and a table of
// their start offsets, rows stored from the page's end downwards (a row ends where the one
// before it starts). A row: its column count first, at its end the null mask, before it the
// number of variable-length values and their offsets (Jet 3: single bytes plus a table of
// 256-byte jumps; Jet 4: two bytes each).
constexpr unsigned kOffsetMask = 0x1FFF;
constexpr unsigned kDeletedRow = 0x4000;

struct TRowPlace {
    int start = 0;
    int size = 0;
    bool deleted = false;
};

bool IsJet3(MdbHandle* mdb)
{
    return mdb->f->jet_version == MDB_VER_JET3;
}

// The place of row `row` on a data page, or nothing when the page's row table does not hold it.
std::optional<TRowPlace> RowOnPage(MdbHandle* mdb, const unsigned char* page, int row)
{
    const int pageSize = int(mdb->fmt->pg_size);
    const int countAt = mdb->fmt->row_count_offset;
    const int rows = mdb_get_int16(const_cast<unsigned char*>(page), countAt);
    const int tableEnd = countAt + 2 + 2 * rows;
    if (row < 0 || row >= rows || tableEnd > pageSize)
        return std::nullopt;
    const unsigned raw = unsigned(mdb_get_int16(const_cast<unsigned char*>(page), countAt + 2 + 2 * row));
    const int start = int(raw & kOffsetMask);
    const int end = row == 0 ? pageSize : int(unsigned(mdb_get_int16(const_cast<unsigned char*>(page), countAt + 2 * row)) & kOffsetMask);
    if (start < tableEnd || start > end || end > pageSize)
        return std::nullopt;
    return TRowPlace{start, end - start, (raw & kDeletedRow) != 0};
}

// Why the data page does not hold its rows as a data page of `tablePage` must, or an empty text.
QString DataPageDamage(MdbHandle* mdb, const unsigned char* page, unsigned long tablePage)
{
    if (page[0] != MDB_PAGE_DATA || static_cast<unsigned long>(mdb_get_int32(const_cast<unsigned char*>(page), 4)) != tablePage)
        return QStringLiteral("ist keine Datenseite der Tabelle");
    const int rows = mdb_get_int16(const_cast<unsigned char*>(page), mdb->fmt->row_count_offset);
    for (int row = 0; row < rows; ++row) {
        if (!RowOnPage(mdb, page, row))
            return QStringLiteral("hat ein unstimmiges Verzeichnis ihrer Datensätze (Eintrag %1)").arg(row + 1);
    }
    return {};
}

// The offsets of a row's variable-length values (the last one: where they end), relative to the
// row's start; nothing when the row's layout does not hold. `columns`: the count the row stores.
// A table without variable-length columns keeps no table of them: its fixed values end at the
// null mask.
std::optional<std::vector<int>> VariableOffsets(MdbHandle* mdb, bool variable, const unsigned char* row, int size, int& columns)
{
    const bool jet3 = IsJet3(mdb);
    const int countSize = jet3 ? 1 : 2;
    if (size < countSize + 1)
        return std::nullopt;
    columns = jet3 ? row[0] : mdb_get_int16(const_cast<unsigned char*>(row), 0);
    if (columns < 1)
        return std::nullopt;
    const int maskSize = (columns + 7) / 8;
    const int last = size - 1;  // the row's last byte
    std::vector<int> offsets;
    int tableLow = 0;  // the lowest byte the trailer (mask, counts, offsets) takes
    if (!variable) {
        tableLow = size - maskSize;
        if (tableLow < countSize)
            return std::nullopt;
        offsets.push_back(tableLow);
    } else if (jet3) {
        if (last - maskSize < countSize)
            return std::nullopt;
        const int varCount = row[last - maskSize];
        int jumps = (size - 1) / 256;
        const int ptr = last - maskSize - jumps - 1;
        if (varCount > columns || ptr - varCount < countSize)
            return std::nullopt;
        if ((ptr - varCount) / 256 < jumps)
            --jumps;  // the last jump entry is a filler
        int used = 0;
        for (int i = 0; i <= varCount; ++i) {
            while (used < jumps && i == row[last - maskSize - used - 1])
                ++used;
            offsets.push_back(row[ptr - i] + used * 256);
        }
        tableLow = ptr - varCount;
    } else {
        if (last - maskSize - 1 < countSize)
            return std::nullopt;
        const int varCount = mdb_get_int16(const_cast<unsigned char*>(row), last - maskSize - 1);
        tableLow = last - maskSize - 1 - 2 * (varCount + 1);
        if (varCount > columns || tableLow < countSize)
            return std::nullopt;
        for (int i = 0; i <= varCount; ++i)
            offsets.push_back(mdb_get_int16(const_cast<unsigned char*>(row), last - maskSize - 3 - 2 * i));
    }
    if (offsets.front() < countSize || offsets.back() > tableLow)
        return std::nullopt;
    for (size_t i = 1; i < offsets.size(); ++i) {
        if (offsets[i] < offsets[i - 1])
            return std::nullopt;
    }
    return offsets;
}

// Whether a text value's stored bytes have a text's form: no NUL character (Jet 4: two bytes a
// character, or after the FF FE mark single bytes with a zero switching between the forms).
bool IsStoredText(MdbHandle* mdb, const unsigned char* p, int len)
{
    if (IsJet3(mdb))
        return std::memchr(p, 0, size_t(len)) == nullptr;
    if (len >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        for (int i = 2; i < len;) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                ++i;
            } else {
                if (i + 1 >= len || (p[i] == 0 && p[i + 1] == 0))
                    return false;
                i += 2;
            }
        }
        return true;
    }
    if (len % 2 != 0)
        return false;
    for (int i = 0; i < len; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0)
            return false;
    }
    return true;
}

// The reading done in the child: a table's field names, then its rows.
class MdbTableReader {
public:
    MdbTableReader(const QString& fileName, const QString& table) : FFileName(fileName)
    {
        FMdb = OpenFile(fileName);
        FTable = ReadTable(FMdb.get(), table);
        for (unsigned i = 0; i < FTable->num_cols; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(FTable->columns, i));
            FFields.append(QString::fromUtf8(col->name));
        }
        mdb_rewind_table(FTable.get());
    }

    static TableDefPtr ReadTable(MdbHandle* mdb, const QString& name)
    {
        // The table's entry in the catalog, found as the library finds it by name.
        const QByteArray utf8 = name.toUtf8();
        MdbCatalogEntry* entry = nullptr;
        for (guint i = 0; i < mdb->num_catalog && !entry; ++i) {
            auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
            if (e->object_type == MDB_TABLE && g_ascii_strcasecmp(e->object_name, utf8.constData()) == 0)
                entry = e;
        }
        if (!entry)
            throw EForeignDbError(QStringLiteral("Die Tabelle \"%1\" wurde nicht gefunden.").arg(name));
        // A table the catalog lists whose definition cannot be read: the file is damaged (cut
        // short, or its pages overwritten).
        TableDefPtr table(mdb_read_table(entry));
        if (!table)
            throw EForeignDbError(TChildWork::DamagedFileMessage(),
                                  QStringLiteral("Die Beschreibung der Tabelle \"%1\" kann nicht gelesen werden.").arg(name));
        if (!mdb_read_columns(table.get()))
            throw EForeignDbError(QStringLiteral("Die Spalten der Tabelle \"%1\" können nicht gelesen werden.").arg(name));
        return table;
    }

    QStringList FieldNames() const { return FFields; }

    // The next row; false after the last one. A table whose rows end before the number its
    // definition gives is damaged (the library passes over a page that does not belong to the
    // table, or one it cannot read, with a warning of its own): the last call raises then.
    bool Fetch(QStringList& values)
    {
        if (!mdb_fetch_row(FTable.get())) {
            CheckWhole();
            return false;
        }
        ++FRead;
        CheckRow();
        // The row's bytes stand in the handle's page buffer only until the next fetch.
        values.clear();
        for (unsigned i = 0; i < FTable->num_cols; ++i)
            values.append(ValueText(static_cast<MdbColumn*>(g_ptr_array_index(FTable->columns, i))));
        return true;
    }

    int Count()
    {
        while (mdb_fetch_row(FTable.get())) {
            ++FRead;
            CheckRow();
        }
        CheckWhole();
        return FRead;
    }

    // Raises when fewer rows were read than the table's definition counts, naming the first page
    // of the table's page map that is not one of its data pages.
    void CheckWhole()
    {
        if (FRead >= qint64(FTable->num_rows))
            return;
        QString where;
        MdbHandle* mdb = FMdb.get();
        const unsigned long tablePage = FTable->entry->table_pg;
        for (gint32 page = 0;;) {
            page = mdb_map_find_next(mdb, FTable->usage_map, guint(FTable->map_sz), guint32(page));
            if (page <= 0)
                break;
            if (mdb_read_pg(mdb, page) <= 0) {
                where = QStringLiteral(" Ihre Seite %1 fehlt (die Datei ist zu kurz).").arg(page);
                break;
            }
            if (mdb->pg_buf[0] != MDB_PAGE_DATA || static_cast<unsigned long>(mdb_get_int32(mdb->pg_buf, 4)) != tablePage) {
                where = QStringLiteral(" Ihre Seite %1 ist keine Datenseite der Tabelle.").arg(page);
                break;
            }
        }
        throw EForeignDbError(
            QStringLiteral("Die Datei \"%1\" ist beschädigt: Die Tabelle \"%2\" hat %3 Datensätze, lesbar sind nur %4.%5")
                .arg(FFileName, QString::fromUtf8(FTable->name))
                .arg(FTable->num_rows)
                .arg(FRead)
                .arg(where));
    }

private:
    QString TableName() const { return QString::fromUtf8(FTable->name); }

    [[noreturn]] void Damaged(const QString& what) const
    {
        throw EForeignDbError(QStringLiteral("Die Datei \"%1\" ist beschädigt: %2")
                                  .arg(FFileName, what));
    }

    // The row the library has just read, checked against its page's and its own layout and each
    // value against its type's stored form; raises at the first damage. The library skips a row it
    // cannot take apart: the row count tells that.
    void CheckRow()
    {
        MdbHandle* mdb = FMdb.get();
        const guint32 pageNo = FTable->cur_phys_pg;
        if (pageNo != FCheckedPage) {
            const QString damage = DataPageDamage(mdb, mdb->pg_buf, FTable->entry->table_pg);
            if (!damage.isEmpty())
                Damaged(QStringLiteral("Die Seite %1 der Tabelle \"%2\" %3.").arg(pageNo).arg(TableName(), damage));
            FCheckedPage = pageNo;
        }
        const QString where = QStringLiteral("Der Datensatz %1 der Tabelle \"%2\" (Seite %3)")
                                  .arg(FRead)
                                  .arg(TableName())
                                  .arg(pageNo);
        const std::optional<TRowPlace> place = RowOnPage(mdb, mdb->pg_buf, int(FTable->cur_row) - 1);
        int columns = 0;
        const std::optional<std::vector<int>> offsets =
            place ? VariableOffsets(mdb, FTable->num_var_cols > 0, mdb->pg_buf + place->start, place->size, columns) : std::nullopt;
        if (!offsets)
            Damaged(where + QStringLiteral(" ist unlesbar."));
        const int rowStart = place->start;
        const int fixedEnd = rowStart + offsets->front();
        const int variableEnd = rowStart + offsets->back();
        for (unsigned i = 0; i < FTable->num_cols; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(FTable->columns, i));
            const int start = col->cur_value_start;
            const int len = col->cur_value_len;
            if (col->col_type == MDB_BOOL || len <= 0)
                continue;
            const bool placed = col->is_fixed ? start >= rowStart && start + len <= fixedEnd && len == col->col_size
                                              : start >= fixedEnd && start + len <= variableEnd;
            QString damage;
            if (!placed)
                damage = QStringLiteral("liegt außerhalb des Datensatzes");
            else
                damage = ValueDamage(col, mdb->pg_buf + start, len);
            if (!damage.isEmpty())
                Damaged(where + QStringLiteral(" ist unlesbar: Der Wert von \"%1\" %2.").arg(QString::fromUtf8(col->name), damage));
        }
    }

    // Why a placed value does not have its type's stored form, or an empty text.
    QString ValueDamage(MdbColumn* col, const unsigned char* p, int len) const
    {
        MdbHandle* mdb = FMdb.get();
        switch (col->col_type) {
        case MDB_DATETIME: {
            // Days since 1899-12-30; the dates Access stores lie in the years 100 to 9999.
            const double days = Stored<double>(p);
            if (!std::isfinite(days) || days < -657435.0 || days > 2958466.0)
                return QStringLiteral("ist kein Datum");
            return {};
        }
        case MDB_TEXT:
            return IsStoredText(mdb, p, len) ? QString() : QStringLiteral("ist kein Text");
        case MDB_MEMO:
        case MDB_OLE:
            return LongValueDamage(col->col_type == MDB_MEMO, p, len);
        default:
            return {};
        }
    }

    // A memo or OLE value: its length and flags, then (unless the bytes follow in the row) a
    // pointer (page << 8 | row) to a row on a long-value page; a value of several pieces chains
    // them, each piece starting with the pointer to the next.
    QString LongValueDamage(bool text, const unsigned char* p, int len) const
    {
        if (len < MDB_MEMO_OVERHEAD)
            return QStringLiteral("ist zu kurz");
        const quint32 head = Stored<quint32>(p);
        const qint64 length = head & 0x3FFFFFFF;
        if (head & 0x80000000) {
            if (length > len - MDB_MEMO_OVERHEAD)
                return QStringLiteral("ist länger als sein Platz im Datensatz");
            return text && length > 0 && !IsStoredText(FMdb.get(), p + MDB_MEMO_OVERHEAD, int(length))
                       ? QStringLiteral("ist kein Text")
                       : QString();
        }
        const bool single = (head & 0x40000000) != 0;
        quint32 pointer = Stored<quint32>(p + 4);
        qint64 missing = length;
        MdbHandle* mdb = FMdb.get();
        for (int pieces = 0; pointer != 0 || single; ++pieces) {
            const quint32 pageNo = pointer >> 8;
            if (pieces > 0x20000 || pageNo == 0 || mdb_read_alt_pg(mdb, pageNo) <= 0)
                return QStringLiteral("verweist auf die fehlende Seite %1").arg(pageNo);
            const unsigned char* page = mdb->alt_pg_buf;
            if (page[0] != MDB_PAGE_DATA || std::memcmp(page + 4, "LVAL", 4) != 0)
                return QStringLiteral("verweist auf die Seite %1, die keine Seite langer Werte ist").arg(pageNo);
            const std::optional<TRowPlace> place = RowOnPage(mdb, page, int(pointer & 0xFF));
            if (!place || place->deleted || place->size < (single ? 0 : 4))
                return QStringLiteral("verweist auf einen fehlenden Eintrag der Seite %1").arg(pageNo);
            if (single)
                return place->size < length ? QStringLiteral("ist auf der Seite %1 kürzer als angegeben").arg(pageNo) : QString();
            missing -= place->size - 4;
            if (missing < 0)
                return QStringLiteral("ist auf der Seite %1 länger als angegeben").arg(pageNo);
            pointer = Stored<quint32>(page + place->start);
        }
        return missing == 0 ? QString() : QStringLiteral("endet vor seiner angegebenen Länge");
    }

    QString ValueText(MdbColumn* col) const
    {
        MdbHandle* mdb = FMdb.get();
        // A Yes/No value lives in the row's null mask: an unset bit is False.
        if (col->col_type == MDB_BOOL)
            return BoolText(col->cur_value_len == 0);
        const int start = col->cur_value_start;
        const int len = col->cur_value_len;
        if (len <= 0)
            return QString();  // null (or an empty text)
        if (start < 0 || len > MDB_PGSIZE || start > MDB_PGSIZE - len)
            Damaged(QStringLiteral("Der Datensatz %1 der Tabelle \"%2\" ist unlesbar.").arg(FRead).arg(TableName()));
        const unsigned char* p = mdb->pg_buf + start;
        auto need = [&](int bytes) { return len >= bytes; };
        switch (col->col_type) {
        case MDB_BYTE:
            return QString::number(p[0]);
        case MDB_INT:
            return need(2) ? QString::number(Stored<qint16>(p)) : QString();
        case MDB_LONGINT:
            return need(4) ? QString::number(Stored<qint32>(p)) : QString();
        case MDB_MONEY:
            return need(8) ? LocaleNumberText(CurrencyText(Stored<qint64>(p))) : QString();
        case MDB_FLOAT:
            return need(4) ? LocaleNumberText(NumberText(Stored<float>(p))) : QString();
        case MDB_DOUBLE:
            return need(8) ? LocaleNumberText(NumberText(Stored<double>(p))) : QString();
        case MDB_DATETIME:
            return need(8) ? DateText(Stored<double>(p)) : QString();
        case MDB_NUMERIC:
            return LocaleNumberText(TrimDecimalText(TakeString(mdb_col_to_string(mdb, mdb->pg_buf, start, col->col_type, len))));
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID:
            return TakeString(mdb_col_to_string(mdb, mdb->pg_buf, start, col->col_type, len));
        default:
            // Pictures and other binary data have no text for a recipient list.
            return QString();
        }
    }

    QString FFileName;
    MdbHandlePtr FMdb;
    TableDefPtr FTable;
    QStringList FFields;
    qint64 FRead = 0;
    guint32 FCheckedPage = 0;  // the last data page whose layout was checked
};

// The cursor of the parent: a child reads the table from its start and sends its rows.
std::unique_ptr<IBackend::ICursor> MdbCursor(const QString& fileName, const QString& table)
{
    return std::make_unique<TChildCursor>(
        [fileName, table](const TChildWork::TSend& send) {
            MdbTableReader reader(fileName, table);
            send(reader.FieldNames());
            QStringList values;
            while (reader.Fetch(values))
                send(values);
        },
        [fileName, table](const TChildWork::TSend& send) {
            MdbTableReader reader(fileName, table);
            send({QString::number(reader.Count())});
        });
}

class MdbBackend : public IBackend {
public:
    explicit MdbBackend(const QString& fileName) : FFileName(fileName)
    {
        TChildWork child([fileName](const TChildWork::TSend& send) {
            MdbHandlePtr mdb = OpenFile(fileName);
            QStringList names;
            for (guint i = 0; i < mdb->num_catalog; ++i) {
                auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
                if (entry->object_type == MDB_TABLE && !mdb_is_system_table(entry))
                    names.append(QString::fromUtf8(entry->object_name));
            }
            send(names);
        });
        if (!child.Next(FTables))
            throw EForeignDbError(TChildWork::DamagedFileMessage());
    }

    QString ProviderName() const override { return JetProvider; }

    QStringList TableNames() override { return FTables; }

    std::unique_ptr<ICursor> Execute(const QString& sql) override
    {
        return MdbCursor(FFileName, TableOfQuery(sql));
    }

private:
    QString FFileName;
    QStringList FTables;
};

} // namespace

std::unique_ptr<IBackend> OpenAccessBackend(const QString& fileName)
{
    return std::make_unique<MdbBackend>(fileName);
}

void CheckAccessTable(const QString& fileName, const QString& table)
{
    MdbTableReader(fileName, table).Count();
}

} // namespace dataaccess

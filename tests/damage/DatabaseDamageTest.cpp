// The damage table's database readers (README.md): an Access table read as the import reads it
// (its rows and its count) with pages zeroed and the file cut at page boundaries and inside pages;
// a contacts folder of an Outlook data file read as the import's run reads it, with each of its
// 512-byte pages zeroed and the file cut at each page boundary and inside each page. Every case is
// refused (a German error of the reader) or reads the table or folder whole; none reads part of
// it as a success.
#include "DamageTable.h"
#include "../outlook/OutlookFiles.h"
#include <cstring>
#include "TestUtil.h"
#include "importwizard/Background.h"
#include "importwizard/dataaccess/ForeignDb.h"
#include "importwizard/outlook/OutlookFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QtEndian>
#include <QJsonObject>
#include <memory>

using damage::TOutcome;

namespace {

constexpr int kPageSize = 2048;        // nwind.mdb is a Jet 3 file
constexpr int kCustomersTdef = 77;     // the definition page of its table Customers

// The MDBTools ODBC driver's library, when it is installed (it reads with the same library).
const QString kMdbDriver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/libmdbodbc.so");

// The rows and the count of a table, read as the wizard reads them: as an Access file, or through
// the MDBTools ODBC driver.
TOutcome ReadAccessTable(const QString& path, const QString& table, bool throughDriver = false)
{
    TOutcome outcome;
    try {
        dataaccess::TForeignConnection connection;
        connection.SetConnectionString(throughDriver ? QStringLiteral("DRIVER=%1;DBQ=%2").arg(kMdbDriver, path)
                                                     : dataaccess::AccessConnectionString(path));
        connection.Open();
        dataaccess::TForeignQuery query(connection);
        query.SetSQL(QStringLiteral("SELECT * FROM  ") + table);
        query.Open();
        for (query.First(); !query.Eof(); query.Next())
            outcome.rows << query.Values();
        outcome.rows << QStringList{QStringLiteral("count"), QString::number(query.RecordCount())};
    } catch (const dataaccess::EForeignDbError& e) {
        outcome.refused = true;
        outcome.message = e.Message();
    }
    return outcome;
}

} // namespace

TEST(DamageTableDatabase, AccessTablePagesZeroedAndCut)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    damage::TReaderRun run(QStringLiteral("Access table"));
    qlytest::TempDir dir;
    const QByteArray whole = qlytest::readFileBytes(nwind);
    const QString path = dir.file("kaputt.mdb");
    qlytest::writeFileBytes(path, whole);
    const TOutcome read = ReadAccessTable(path, "Customers");
    ASSERT_FALSE(read.refused) << read.message.toStdString();
    ASSERT_EQ(read.rows.size(), 92);   // 91 rows and the count
    // The table's data pages, as the file holds them: those whose owner is its definition page.
    QList<int> pages;
    for (int p = 0; p < whole.size() / kPageSize; ++p) {
        const char* page = whole.constData() + p * kPageSize;
        if (page[0] == 1 && qFromLittleEndian<quint32>(page + 4) == quint32(kCustomersTdef))
            pages << p;
    }
    ASSERT_EQ(pages, QList<int>({79, 80, 81, 82, 83, 84, 85}));
    // The file's header, the catalog's pages, the table's definition and its data pages; every
    // page of the file with QLY_DAMAGE_FULL set.
    QList<int> damaged = QList<int>{0, 1, 2, kCustomersTdef, kCustomersTdef + 1} + pages;
    if (!qEnvironmentVariableIsEmpty("QLY_DAMAGE_FULL")) {
        damaged.clear();
        for (int p = 0; p < whole.size() / kPageSize; ++p)
            damaged << p;
    }
    // Through the MDBTools ODBC driver too, for the table's own pages, when the driver is there.
    const bool driver = QFileInfo::exists(kMdbDriver) && !ReadAccessTable(path, "Customers", true).refused;
    if (!driver)
        std::printf("The MDBTools ODBC driver is not installed: the table is read as an Access file only.\n");
    std::optional<damage::TReaderRun> driverRun;
    if (driver)
        driverRun.emplace(QStringLiteral("Access table through the MDBTools ODBC driver"));
    for (int page : damaged) {
        QByteArray zeroed = whole;
        zeroed.replace(page * kPageSize, kPageSize, QByteArray(kPageSize, '\0'));
        qlytest::writeFileBytes(path, zeroed);
        run.Check(QStringLiteral("page %1 zeroed").arg(page), ReadAccessTable(path, "Customers"), read.rows);
        if (driverRun && (page == kCustomersTdef || pages.contains(page)))
            driverRun->Check(QStringLiteral("page %1 zeroed").arg(page), ReadAccessTable(path, "Customers", true), read.rows);
        for (const auto& [name, cut] : {std::pair{QStringLiteral("cut at the start of page %1"), page * kPageSize},
                                        std::pair{QStringLiteral("cut inside page %1"), page * kPageSize + kPageSize / 2}}) {
            if (cut == 0 || cut >= whole.size())
                continue;
            qlytest::writeFileBytes(path, whole.left(cut));
            run.Check(name.arg(page), ReadAccessTable(path, "Customers"), read.rows);
        }
    }
}

// Damage inside pages that keep their kind: every 64-byte piece of each data page of Customers
// zeroed, each entry of its row table moved by one byte, and every long-value page of the file
// zeroed under Employees (whose notes and photos live there).
TEST(DamageTableDatabase, AccessRowsAndLongValuesDamagedInside)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    damage::TReaderRun rows(QStringLiteral("Access rows inside their data pages"));
    damage::TReaderRun longValues(QStringLiteral("Access long values (memo, OLE)"));
    qlytest::TempDir dir;
    const QByteArray whole = qlytest::readFileBytes(nwind);
    const QString path = dir.file("kaputt.mdb");
    qlytest::writeFileBytes(path, whole);
    const TOutcome customers = ReadAccessTable(path, "Customers");
    const TOutcome employees = ReadAccessTable(path, "Employees");
    ASSERT_FALSE(customers.refused) << customers.message.toStdString();
    ASSERT_FALSE(employees.refused) << employees.message.toStdString();
    QList<int> dataPages;
    QList<int> longValuePages;
    for (int p = 0; p < whole.size() / kPageSize; ++p) {
        const char* page = whole.constData() + p * kPageSize;
        if (page[0] == 1 && qFromLittleEndian<quint32>(page + 4) == quint32(kCustomersTdef))
            dataPages << p;
        if (page[0] == 1 && std::memcmp(page + 4, "LVAL", 4) == 0)
            longValuePages << p;
    }
    ASSERT_FALSE(dataPages.isEmpty());
    ASSERT_FALSE(longValuePages.isEmpty());
    constexpr int kRowCountAt = 8;  // Jet 3: the row count, then the rows' offsets
    for (int page : dataPages) {
        const int at = page * kPageSize;
        for (int piece = 0; piece < kPageSize; piece += 64) {
            QByteArray damaged = whole;
            damaged.replace(at + piece, 64, QByteArray(64, '\0'));
            if (damaged == whole)
                continue;
            qlytest::writeFileBytes(path, damaged);
            rows.Check(QStringLiteral("page %1, bytes %2-%3 zeroed").arg(page).arg(piece).arg(piece + 63),
                       ReadAccessTable(path, "Customers"), customers.rows);
        }
        const int count = qFromLittleEndian<quint16>(whole.constData() + at + kRowCountAt);
        for (int row = 0; row < count; ++row) {
            QByteArray damaged = whole;
            const int entry = at + kRowCountAt + 2 + 2 * row;
            qToLittleEndian<quint16>(quint16(qFromLittleEndian<quint16>(whole.constData() + entry) + 1), damaged.data() + entry);
            qlytest::writeFileBytes(path, damaged);
            rows.Check(QStringLiteral("page %1, row %2 moved by a byte").arg(page).arg(row), ReadAccessTable(path, "Customers"),
                       customers.rows);
        }
    }
    // Eight long-value pages at a time (each one alone with QLY_DAMAGE_FULL set): every page is met.
    const int group = qEnvironmentVariableIsEmpty("QLY_DAMAGE_FULL") ? 8 : 1;
    for (qsizetype first = 0; first < longValuePages.size(); first += group) {
        QByteArray damaged = whole;
        const QList<int> zeroed = longValuePages.mid(first, group);
        for (int page : zeroed)
            damaged.replace(page * kPageSize, kPageSize, QByteArray(kPageSize, '\0'));
        qlytest::writeFileBytes(path, damaged);
        longValues.Check(QStringLiteral("long-value pages %1-%2 zeroed").arg(zeroed.first()).arg(zeroed.last()),
                         ReadAccessTable(path, "Employees"), employees.rows);
    }
}

namespace {

// The contacts of a folder (by default "Kontakte") read as the import's run reads them (libpff in
// a thread of its own with a time limit, as the run gives it).
TOutcome ReadOutlookContacts(const QString& path, const QString& folderName = QStringLiteral("Kontakte"))
{
    struct TRead {
        TOutcome outcome;
    };
    auto shared = std::make_shared<TRead>();
    bool givenUp = false;
    try {
        const bool ended = importwizard::InBackground(
            [shared, path, folderName] {
                try {
                    std::unique_ptr<outlook::IDataFile> file = outlook::OpenDataFile(path);
                    file->OpenMessageStore();
                    const outlook::TFolderNode root = file->FolderTree();
                    quint32 id = 0;
                    for (const outlook::TFolderNode& node : root.children)
                        if (node.name == folderName)
                            id = node.id;
                    if (id == 0)
                        throw outlook::EOutlookError(QStringLiteral("no folder ") + folderName);
                    std::unique_ptr<outlook::IFolder> folder = file->Folder(id);
                    for (int p = 1; p <= folder->Count(); ++p) {
                        std::unique_ptr<outlook::IItem> item = folder->Item(p);
                        QStringList values;
                        for (const char* name : {"Email1Address", "LastName", "FirstName", "CompanyName", "Department", "Title"})
                            values << item->ContactProperty(QString::fromLatin1(name));
                        shared->outcome.rows << values;
                    }
                } catch (const std::exception& e) {
                    shared->outcome.refused = true;
                    shared->outcome.message = QStringLiteral("beschädigt: ") + QString::fromUtf8(e.what());
                }
            },
            [] {}, &givenUp, 8000);
        if (!ended) {
            TOutcome hung;
            hung.refused = true;
            hung.message = QStringLiteral("beschädigt: no answer within the time limit");
            return hung;
        }
    } catch (const std::exception& e) {
        TOutcome failed;
        failed.refused = true;
        failed.message = QStringLiteral("beschädigt: ") + QString::fromUtf8(e.what());
        return failed;
    }
    return shared->outcome;
}

} // namespace

TEST(DamageTableDatabase, OutlookFolderBlocksZeroedAndCut)
{
    damage::TReaderRun run(QStringLiteral("Outlook folder"));
    qlytest::TempDir dir;
    const QString written = dir.file("kontakte.pst");
    const QJsonObject expected = qlytest::MakeOutlookFile(QStringLiteral("contacts"), written, 12);
    ASSERT_FALSE(expected.isEmpty());
    const QByteArray whole = qlytest::readFileBytes(written);
    const TOutcome read = ReadOutlookContacts(written);
    ASSERT_FALSE(read.refused) << read.message.toStdString();
    ASSERT_EQ(read.rows.size(), 12);
    const QString path = dir.file("kaputt.pst");
    constexpr int kPage = 512;
    for (qsizetype at = 0; at < whole.size(); at += kPage) {
        QByteArray zeroed = whole;
        zeroed.replace(at, std::min<qsizetype>(kPage, whole.size() - at), QByteArray(std::min<qsizetype>(kPage, whole.size() - at), '\0'));
        if (zeroed == whole)
            continue;   // a page of zeros already
        qlytest::writeFileBytes(path, zeroed);
        run.Check(QStringLiteral("page at %1 zeroed").arg(at), ReadOutlookContacts(path), read.rows);
        QByteArray flipped = whole;
        flipped[at + std::min<qsizetype>(kPage, whole.size() - at) / 2] ^= char(0x5A);
        qlytest::writeFileBytes(path, flipped);
        run.Check(QStringLiteral("a byte in the middle of the page at %1 changed").arg(at), ReadOutlookContacts(path), read.rows);
        for (const auto& [name, cut] : {std::pair{QStringLiteral("cut at %1"), at}, std::pair{QStringLiteral("cut inside the page at %1"), at + kPage / 2}}) {
            if (cut == 0 || cut >= whole.size())
                continue;
            qlytest::writeFileBytes(path, whole.left(cut));
            run.Check(name.arg(at), ReadOutlookContacts(path), read.rows);
        }
    }
}

// A file Outlook wrote (a contact and a distribution list): each 512-byte page zeroed and a byte in
// its middle changed. Blocks libpff decodes without complaint carry their CRC.
TEST(DamageTableDatabase, OutlookRealFilePagesZeroedAndChanged)
{
    QLY_EXTERNAL_FIXTURE(pst, "outlook/dist-list.pst");
    damage::TReaderRun run(QStringLiteral("Outlook folder of a file Outlook wrote"));
    qlytest::TempDir dir;
    const QByteArray whole = qlytest::readFileBytes(pst);
    const TOutcome read = ReadOutlookContacts(pst, QStringLiteral("Contacts"));
    ASSERT_FALSE(read.refused) << read.message.toStdString();
    ASSERT_EQ(read.rows.size(), 2);
    const QString path = dir.file("kaputt.pst");
    constexpr int kPage = 512;
    for (qsizetype at = 0; at + kPage <= whole.size(); at += kPage) {
        QByteArray zeroed = whole;
        zeroed.replace(at, kPage, QByteArray(kPage, '\0'));
        if (zeroed != whole) {
            qlytest::writeFileBytes(path, zeroed);
            run.Check(QStringLiteral("page at %1 zeroed").arg(at), ReadOutlookContacts(path, QStringLiteral("Contacts")), read.rows);
        }
        QByteArray changed = whole;
        changed[at + kPage / 2] ^= char(0x5A);
        qlytest::writeFileBytes(path, changed);
        run.Check(QStringLiteral("a byte in the middle of the page at %1 changed").arg(at),
                  ReadOutlookContacts(path, QStringLiteral("Contacts")), read.rows);
    }
}

#include "app/KeptAside.h"

#include "platform/db/Connection.h"
#include "recipients/RecipientListStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace app {

using db::QuoteName;

namespace {
const QString kMail = QStringLiteral("Mail");
const QString kList = QStringLiteral("List");

// "am 03.05.2024 um 17:42" from the stored time ('' when it cannot be read).
QString WhenText(const QString& keptAt)
{
    const QDateTime t = QDateTime::fromString(keptAt, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!t.isValid())
        return {};
    return QStringLiteral(" am ") + t.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" um ") +
           t.toString(QStringLiteral("hh:mm"));
}

} // namespace

QString AttachmentsText(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact));
}

QStringList AttachmentsFromText(const QString& text)
{
    if (text.isEmpty())
        return {};
    // A JSON array of the paths; earlier runs kept them one a line (an absolute path never
    // begins with "[").
    if (text.startsWith(QLatin1Char('['))) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isArray()) {
            QStringList paths;
            for (const QJsonValue& v : doc.array())
                if (v.isString())
                    paths << v.toString();
            return paths;
        }
    }
    return text.split(QLatin1Char('\n'));
}

void TKeptAside::EnsureTable()
{
    m_conn.Execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 INTEGER PRIMARY KEY AUTOINCREMENT, %3 TEXT, %4 TEXT, "
                                  "%5 TEXT, %6 TEXT, %7 TEXT DEFAULT '', %8 TEXT, %9 TEXT, %10 INTEGER, %11 TEXT, "
                                  "%12 INTEGER, %13 INTEGER)")
                       .arg(QuoteName(TableName()), QuoteName("ID"), QuoteName("Kind"), QuoteName("User"),
                            QuoteName("KeptBy"), QuoteName("KeptAt"), QuoteName("ClaimedBy"), QuoteName("Subject"),
                            QuoteName("Body"), QuoteName("Html"), QuoteName("Attachments"), QuoteName("MailID"))
                       .arg(QuoteName("Rows")));
}

void TKeptAside::KeepMail(const TKeptMail& mail, const QString& user, const QString& keptBy)
{
    db::Transaction t(m_conn);
    EnsureTable();
    m_conn.Execute(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7, %8, %9, %10) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                       .arg(QuoteName(TableName()), QuoteName("Kind"), QuoteName("User"), QuoteName("KeptBy"),
                            QuoteName("KeptAt"), QuoteName("Subject"), QuoteName("Body"), QuoteName("Html"),
                            QuoteName("Attachments"))
                       .arg(QuoteName("MailID")),
                   {kMail, user, keptBy, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                    mail.subject, mail.body, mail.html ? 1 : 0, AttachmentsText(mail.attachments), mail.storedId});
    t.Commit();
}

bool TKeptAside::KeepOrphanList(const QString& table, const QString& user, const QString& keptBy)
{
    if (user.isEmpty())
        return false; // whose it is is not known: never taken
    db::Transaction t(m_conn);
    const qint64 rows = m_conn.Scalar(QStringLiteral("SELECT count(*) FROM ") + QuoteName(table)).toLongLong();
    if (rows == 0)
        return false; // nothing typed or loaded
    EnsureTable();
    // When the run ended is not known: the offer names no time.
    m_conn.Execute(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6) VALUES (?, ?, ?, '', ?)")
                       .arg(QuoteName(TableName()), QuoteName("Kind"), QuoteName("User"), QuoteName("KeptBy"),
                            QuoteName("KeptAt"), QuoteName("Rows")),
                   {kList, user, keptBy, rows});
    TKeptItem item;
    item.id = m_conn.LastInsertId();
    m_conn.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteName(table), QuoteName(item.ListTable())));
    t.Commit();
    return true;
}

QList<TKeptItem> TKeptAside::Offered(const QString& user, const std::function<bool(const QString&)>& isGone)
{
    QList<TKeptItem> items;
    if (!m_conn.TableExists(TableName()))
        return items;
    const QList<QVariantList> rows = m_conn.Select(
        QStringLiteral("SELECT %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13 FROM %1 WHERE %4 = ? ORDER BY %2")
            .arg(QuoteName(TableName()), QuoteName("ID"), QuoteName("Kind"), QuoteName("User"), QuoteName("KeptBy"),
                 QuoteName("KeptAt"), QuoteName("ClaimedBy"), QuoteName("Subject"), QuoteName("Body"))
            .arg(QuoteName("Html"), QuoteName("Attachments"), QuoteName("MailID"), QuoteName("Rows")),
        {user});
    for (const QVariantList& r : rows) {
        TKeptItem item;
        item.id = r.value(0).toLongLong();
        item.isList = r.value(1).toString() == kList;
        item.user = r.value(2).toString();
        item.keptBy = r.value(3).toString();
        item.keptAt = r.value(4).toString();
        item.claimedBy = r.value(5).toString();
        item.mail.subject = r.value(6).toString();
        item.mail.body = r.value(7).toString();
        item.mail.html = r.value(8).toInt() != 0;
        item.mail.attachments = AttachmentsFromText(r.value(9).toString());
        item.mail.storedId = r.value(10).toLongLong();
        item.rows = r.value(11).toLongLong();
        if (item.isList && !m_conn.TableExists(item.ListTable()))
            continue;
        if (!item.claimedBy.isEmpty() && !(isGone && isGone(item.claimedBy)))
            continue;
        items << item;
    }
    return items;
}

bool TKeptAside::Claim(const TKeptItem& item, const QString& claimer)
{
    return m_conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ? AND %2 = ?")
                              .arg(QuoteName(TableName()), QuoteName("ClaimedBy"), QuoteName("ID")),
                          {claimer, item.id, item.claimedBy}) == 1;
}

void TKeptAside::Release(const TKeptItem& item)
{
    m_conn.Execute(QStringLiteral("UPDATE %1 SET %2 = '' WHERE %3 = ?").arg(QuoteName(TableName()), QuoteName("ClaimedBy"), QuoteName("ID")),
                   {item.id});
}

void TKeptAside::Remove(const TKeptItem& item)
{
    db::Transaction t(m_conn);
    if (item.isList)
        m_conn.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(item.ListTable()));
    m_conn.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(QuoteName(TableName()), QuoteName("ID")), {item.id});
    t.Commit();
}

bool TKeptAside::Remove(const TKeptItem& item, recipients::TRecipientListStore& store)
{
    if (!item.isList) {
        Remove(item);
        return true;
    }
    // A kept list may be long: its table goes on the store's thread, with the entry.
    return store.DropListTable(item.ListTable(), [&item](db::Connection& c) {
        c.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(QuoteName(TableName()), QuoteName("ID")), {item.id});
    });
}

bool TKeptAside::AdoptList(const TKeptItem& item, recipients::TRecipientListStore& store)
{
    const QString before = store.TableName();
    bool taken = false;
    try {
        // The entry goes in the transaction that takes the list (a thread's, when a long unsaved
        // list is dropped).
        taken = store.TakeUnsavedListFrom(item.ListTable(), [&item](db::Connection& c) {
            c.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(QuoteName(TableName()), QuoteName("ID")), {item.id});
        });
    } catch (...) {
        // Nothing was moved: the user goes on with the list there was. The store keeps it open
        // when its own statements fail; when the transaction around them failed afterwards, the
        // rollback brought that list's table back and it is opened again.
        if (store.TableName().isEmpty() && !before.isEmpty()) {
            try {
                store.OpenList(before);
            } catch (const std::exception&) {
                // The first failure is the one told; the list's rows are in the database, and
                // "Neu" or the name box opens a list again.
            }
        }
        throw;
    }
    if (!taken) {
        // "Abbrechen": nothing was taken. The open list stays open; the kept list stays kept,
        // claimed by this run (no write while the database may be held): once this run is gone
        // it is offered again.
        return false;
    }
    store.OpenList(store.TEMP);
    return true;
}

QString KeptMailQuestion(const TKeptItem& item)
{
    const QString subject = item.mail.subject.trimmed();
    const QString mail = subject.isEmpty() ? QStringLiteral("Die Mail ohne Betreff")
                                           : QStringLiteral("Die Mail \"") + subject + QLatin1Char('"');
    QString attachments;
    if (item.mail.attachments.size() == 1)
        attachments = QStringLiteral(" (mit einem Anhang)");
    else if (item.mail.attachments.size() > 1)
        attachments = QStringLiteral(" (mit %1 Anhängen)").arg(item.mail.attachments.size());
    return mail + attachments + QStringLiteral(" wurde beim Beenden von Quillory") + WhenText(item.keptAt) +
           QStringLiteral(" nicht gespeichert.\nMöchten Sie diese Mail jetzt wiederherstellen? Klicken Sie \"Nein\" um sie "
                          "zu verwerfen.");
}

QString KeptListQuestion(const TKeptItem& item)
{
    const QString rows = item.rows == 1 ? QStringLiteral("einem Empfänger")
                                        : QString::number(item.rows) + QStringLiteral(" Empfängern");
    return QStringLiteral("Die ungespeicherte Empfängerliste mit ") + rows +
           QStringLiteral(" wurde beim Beenden von Quillory") + WhenText(item.keptAt) +
           QStringLiteral(" nicht gespeichert.\nMöchten Sie diese Liste jetzt wiederherstellen? Klicken Sie \"Nein\" um sie "
                          "zu verwerfen.");
}

} // namespace app

#pragma once
// Work that runs before the run journal (app/RunJournal.h) set aside in the database when they
// were ended from outside: the unsaved mail and the rows of the unsaved list, one row each in the
// table KeptAside, a list's rows in a table "Kept_" + that row's ID. The user's next start still
// offers them back. Set aside here now: the unsaved-list table of a run of this user that is
// gone and that no journal names, and the mail of a run whose journal could not keep it. An
// item is taken by one run at a time (ClaimedBy holds that run's lock text), so two windows
// starting together never both restore it; a run that ends while asking leaves its claim
// behind, which counts as free once that run is gone.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace db { class Connection; }
namespace recipients { class TRecipientListStore; }

namespace app {

struct TKeptMail {
    QString subject;
    QString body;          // HTML when html, else the plain text
    bool html = false;
    QStringList attachments;
    qint64 storedId = 0;   // the stored mail it was edited from (0: a new mail)
};

struct TKeptItem {
    qint64 id = 0;
    bool isList = false;
    QString user;
    QString keptBy;        // lock text of the run that kept it
    QString keptAt;        // yyyy-MM-dd hh:mm:ss (local time)
    QString claimedBy;     // '' while no run has taken it
    TKeptMail mail;
    qint64 rows = 0;       // a list's rows when it was kept
    QString ListTable() const { return QStringLiteral("Kept_") + QString::number(id); }
};

class TKeptAside {
public:
    explicit TKeptAside(db::Connection& conn) : m_conn(conn) {}
    static QString TableName() { return QStringLiteral("KeptAside"); }

    // Sets the unsaved mail aside for `user` (a run that has no journal to keep it in, at its
    // end).
    void KeepMail(const TKeptMail& mail, const QString& user, const QString& keptBy);
    // Sets aside the unsaved-list table of a run of `user` that is gone (killed before journals
    // kept it): renamed, for that user. False, and nothing done, when the table holds no row or
    // the user is not known.
    bool KeepOrphanList(const QString& table, const QString& user, const QString& keptBy);

    // The items kept for this user, oldest first, that no running program has taken (isGone:
    // whether the run of a claim has ended).
    QList<TKeptItem> Offered(const QString& user, const std::function<bool(const QString& lock)>& isGone);
    // Takes an item for the run `claimer`; false when another run took it first.
    bool Claim(const TKeptItem& item, const QString& claimer);
    // Gives a taken item back (it is offered again at a later start).
    void Release(const TKeptItem& item);
    // Discards an item (a list's rows with it).
    void Remove(const TKeptItem& item);
    // The same, a list's table dropped on the store's thread while the window waits (progress,
    // "Abbrechen"). False when the user cancelled: nothing changed, and the item stays claimed
    // by this run (offered again once it is gone).
    bool Remove(const TKeptItem& item, recipients::TRecipientListStore& store);
    // Makes a kept list the store's unsaved list again (the open list is closed first) and
    // removes its entry; one transaction. False when the user cancelled dropping a long unsaved
    // list: nothing changed, and the item stays claimed by this run (offered again once it is gone).
    bool AdoptList(const TKeptItem& item, recipients::TRecipientListStore& store);

private:
    void EnsureTable();
    db::Connection& m_conn;
};

// The attachments of a kept mail as stored: a JSON array of the paths (any file name, line
// breaks included); reading takes the older form of one path a line too.
QString AttachmentsText(const QStringList& paths);
QStringList AttachmentsFromText(const QString& text);

// The questions of the next start.
QString KeptMailQuestion(const TKeptItem& item);
QString KeptListQuestion(const TKeptItem& item);

} // namespace app

#include "app/RunJournal.h"

#include "app/ContentPage.h"
#include "app/MailingPage.h"
#include "app/MainForm.h"
#include "core/OrvUtils.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "mailing/MailingJob.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "platform/grid/CustomGrid.h"
#include "recipients/views/RecipientsGrid.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QRadioButton>
#include <QStandardPaths>
#include <QToolButton>
#include <algorithm>
#include <stdexcept>
#include <unistd.h>

namespace app {

using core::TJournalSlot;

namespace {
QString Now() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// The status marks of a slot as (id, status) pairs.
QList<std::pair<qint64, int>> MarksOf(const QVariantMap& slot)
{
    QList<std::pair<qint64, int>> marks;
    for (const QVariant& m : slot.value(QStringLiteral("marks")).toList()) {
        const QVariantList pair = m.toList();
        if (pair.size() == 2)
            marks.append({pair[0].toLongLong(), pair[1].toInt()});
    }
    return marks;
}

// Writes marks into a list table and its backup, in one transaction (a discard keeps them as
// the run's own marks are kept). A table that is gone takes none (its rows are gone with it).
void WriteMarks(db::Connection& conn, const QString& table, const QList<std::pair<qint64, int>>& marks)
{
    if (table.isEmpty() || marks.isEmpty() || !conn.TableExists(table))
        return;
    db::Transaction t(conn);
    const QString backup = recipients::UndoTableName(table);
    const bool withBackup = conn.TableExists(backup);
    for (const auto& [id, status] : marks) {
        conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?").arg(db::QuoteName(table), db::QuoteName("Status"), db::QuoteName("_ID")),
                     {status, id});
        if (withBackup)
            conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                             .arg(db::QuoteName(backup), db::QuoteName("Status"), db::QuoteName("_ID")),
                         {status, id});
    }
    t.Commit();
}

// A value as the journal gives it back to the database (JSON's null as NULL).
QVariant DatabaseValue(const QVariant& v)
{
    return v.isNull() ? QVariant() : v;
}

// What was typed into a row and not posted, into its table: every field written since the row
// was edited or inserted ("fields") and the text in the in-place editor ("field", "text"), into
// the row it was typed in, or into one new row when it was typed into a row being inserted.
void WriteCell(db::Connection& conn, const QVariantMap& cell)
{
    const QString table = cell.value(QStringLiteral("table")).toString();
    if (table.isEmpty() || !conn.TableExists(table))
        return;
    const QStringList columns = conn.ColumnNames(table);
    QStringList names;
    QVariantList values;
    const auto put = [&](const QString& name, const QVariant& value) {
        if (name.isEmpty() || name == QLatin1String("_ID") || !columns.contains(name))
            return;
        if (const qsizetype at = names.indexOf(name); at >= 0) {
            values[at] = DatabaseValue(value);
            return;
        }
        names << name;
        values << DatabaseValue(value);
    };
    const QVariantMap fields = cell.value(QStringLiteral("fields")).toMap();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        put(it.key(), it.value());
    if (cell.contains(QStringLiteral("field")))
        put(cell.value(QStringLiteral("field")).toString(), cell.value(QStringLiteral("text")).toString());
    if (names.isEmpty())
        return;
    const qint64 row = cell.value(QStringLiteral("row")).toLongLong();
    QStringList quoted;
    for (const QString& n : std::as_const(names))
        quoted << db::QuoteName(n);
    if (row > 0) {
        QStringList sets;
        for (const QString& q : std::as_const(quoted))
            sets << q + QStringLiteral(" = ?");
        values << row;
        conn.Execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?").arg(db::QuoteName(table), sets.join(QStringLiteral(", ")), db::QuoteName("_ID")),
                     values);
    } else if (names != QStringList{QStringLiteral("Status")}) {
        // A row whose only value is its status was not typed.
        conn.Execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(db::QuoteName(table), quoted.join(QStringLiteral(", ")),
                              QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "))),
                     values);
    }
}
} // namespace

QString JournalProblemText(const QString& problem)
{
    return QStringLiteral("Quillory kann ungespeicherte Arbeit (die Mail, die Empfängerliste) zurzeit nicht außerhalb der "
                          "Datenbank sichern: ") +
           problem + QStringLiteral("\nBitte speichern Sie Mail und Liste, bevor Sie Quillory beenden.");
}

TRunJournal::TRunJournal(TMainForm& form) : QObject(&form), f(form)
{
    m_timer.setInterval(CaptureMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    // Each try waits the window's short time for the database: not too often.
    m_marksRetry.setInterval(2000);
    connect(&m_marksRetry, &QTimer::timeout, this, [this] {
        if (WriteMarksOfGoneRuns() == 0)
            m_marksRetry.stop();
    });
}

TRunJournal::~TRunJournal() = default;

QStringList TRunJournal::Folders(const QString& title, const QString& databaseFile)
{
    // The user's state folder; when that cannot hold it, the settings folder, then a folder of
    // this user's own beside the database.
    return {core::GetStateFolder(title),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/ORV Software/") + title
                + QStringLiteral(".journal"),
            QFileInfo(databaseFile).absoluteFilePath() + QStringLiteral(".journal-") + QString::number(::getuid())};
}

QString TRunJournal::SetAsideText(const QList<core::TSetAsideJournal>& setAside)
{
    QString text;
    for (const core::TSetAsideJournal& j : setAside) {
        if (!text.isEmpty())
            text += QStringLiteral("\n\n");
        text += QStringLiteral("Quillory hat ungespeicherte Arbeit eines früheren Laufs gefunden, die es nicht vollständig lesen "
                               "kann: Die Datei ist beschädigt oder stammt von einer anderen Version von Quillory. ");
        text += j.salvaged.isEmpty() ? QStringLiteral("Nichts davon war lesbar. ")
                                     : QStringLiteral("Was davon lesbar war, bietet Quillory Ihnen gleich an. ");
        text += QStringLiteral("Die Datei wurde nicht gelöscht, sondern aufbewahrt als \"%1\"").arg(j.file);
        for (const QString& other : j.others)
            text += QStringLiteral(" und \"%1\"").arg(other);
        text += QLatin1Char('.');
    }
    return text;
}

void TRunJournal::Start(const QString& databaseFile)
{
    m_database = QFileInfo(databaseFile).absoluteFilePath();
    const QStringList folders = Folders(f.FSite.title, m_database);
    QStringList causes;
    for (const QString& folder : folders) {
        QString cause;
        m_journal = core::TWorkJournal::Create(folder, &cause);
        if (m_journal)
            break;
        causes << cause;
    }
    if (!m_journal)
        m_problem = causes.join(QLatin1Char('\n'))
                    + QStringLiteral("\nUngespeicherte Arbeit (die Mail, die Empfängerliste) kann Quillory deshalb nicht außerhalb der "
                                     "Datenbank sichern: Endet Quillory unerwartet (Absturz, Stromausfall), geht sie verloren; wird "
                                     "es vom System beendet, sichert Quillory sie in der Datenbank, wenn diese frei ist. Bitte "
                                     "speichern Sie Mail und Liste, bevor Sie Quillory beenden.");
    else if (!causes.isEmpty())
        m_problem = causes.join(QLatin1Char('\n'))
                    + QStringLiteral("\nUngespeicherte Arbeit sichert Quillory stattdessen in \"%1\".")
                          .arg(QFileInfo(m_journal->Base()).absolutePath());
    // This user's runs that are gone, wherever their journals are: newest last.
    QList<core::TSetAsideJournal> setAside;
    for (const QString& folder : folders)
        for (auto& gone : core::ClaimGoneJournals(folder, m_journal ? m_journal->Base() : QString(), &setAside))
            m_gone.push_back(std::move(gone));
    std::stable_sort(m_gone.begin(), m_gone.end(),
                     [](const auto& a, const auto& b) { return a->LastWrittenMs() < b->LastWrittenMs(); });
    if (const QString text = SetAsideText(setAside); !text.isEmpty())
        m_problem += (m_problem.isEmpty() ? QString() : QStringLiteral("\n\n")) + text;
    if (m_journal) {
        // A journal that cannot be written (its disk full beyond the room it reserved) is said
        // once, in the window's thread; it says nothing more until it could write again.
        QPointer<TRunJournal> self(this);
        m_journal->OnProblem = [self](const QString& problem) {
            if (problem.isEmpty())
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, problem] {
                    if (self && !self->m_ended && !self->f.Closing())
                        self->f.MessageBox(self->f.FSite.title, JournalProblemText(problem), QMessageBox::Ok);
                },
                Qt::QueuedConnection);
        };
        QVariantMap run;
        run[QStringLiteral("database")] = m_database;
        run[QStringLiteral("lock")] = f.ListStore().LockText();
        run[QStringLiteral("user")] = recipients::TRecipientListStore::UserName();
        run[QStringLiteral("started")] = Now();
        m_journal->Set(TJournalSlot::Run, run);
        m_timer.start();
    }
    // Sent marks of gone runs first: no mailing may send those rows again.
    if (WriteMarksOfGoneRuns() > 0)
        m_marksRetry.start();
}

bool TRunJournal::SameDatabase(const core::TGoneJournal& gone) const
{
    return gone.State().value(TJournalSlot::Run).value(QStringLiteral("database")).toString() == m_database;
}

core::TGoneJournal* TRunJournal::NewestWith(TJournalSlot slot) const
{
    for (auto it = m_gone.rbegin(); it != m_gone.rend(); ++it)
        if ((*it)->State().contains(slot) && (slot == TJournalSlot::Mail || SameDatabase(**it)))
            return it->get();
    return nullptr;
}

QStringList TRunJournal::ClaimedTables() const
{
    QStringList tables;
    for (const auto& gone : m_gone)
        if (SameDatabase(*gone))
            for (TJournalSlot s : {TJournalSlot::List, TJournalSlot::Cell, TJournalSlot::Marks})
                if (const QString t = gone->State().value(s).value(QStringLiteral("table")).toString(); !t.isEmpty())
                    tables << t;
    return tables;
}

int TRunJournal::WriteMarksOfGoneRuns()
{
    int waiting = 0;
    db::Connection& conn = f.Connection();
    for (const auto& gone : m_gone) {
        const QVariantMap slot = gone->State().value(TJournalSlot::Marks);
        if (slot.isEmpty() || !SameDatabase(*gone))
            continue;
        const auto marks = MarksOf(slot);
        try {
            WriteMarks(conn, slot.value(QStringLiteral("table")).toString(), marks);
            gone->Take(TJournalSlot::Marks);
        } catch (const std::exception&) {
            waiting += int(marks.size()); // the database is held or failing: tried again
        }
    }
    return waiting;
}

int TRunJournal::PrepareRememberedList()
{
    core::TGoneJournal* gone = NewestWith(TJournalSlot::List);
    if (!gone)
        return -1;
    const QVariantMap list = gone->State().value(TJournalSlot::List);
    if (list.value(QStringLiteral("unsaved")).toBool())
        return -1; // offered once the window stands
    m_position = list;
    const int id = list.value(QStringLiteral("listId")).toInt();
    const QString table = list.value(QStringLiteral("table")).toString();
    const QString lock = gone->State().value(TJournalSlot::Run).value(QStringLiteral("lock")).toString();
    db::Connection& conn = f.Connection();
    try {
        const QString held = conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                             .arg(db::QuoteName("LockedBy"), db::QuoteName("RecipientsLists"), db::QuoteName("ID")),
                                         {id})
                                 .toString()
                                 .trimmed();
        // Only while the list is still as that run left it (its lock).
        if (held == lock && !lock.isEmpty()) {
            const QVariantMap cell = gone->State().value(TJournalSlot::Cell);
            const bool typed = !cell.isEmpty() && cell.value(QStringLiteral("table")).toString() == table;
            if (typed)
                WriteCell(conn, cell);
            if (!typed && (!list.value(QStringLiteral("edited")).toBool() || list.value(QStringLiteral("dispose")).toBool())) {
                // Unchanged: closed as that run's close would have closed it.
                db::Transaction t(conn);
                conn.Execute(QStringLiteral("UPDATE %1 SET %2 = '' WHERE %3 = ? AND trim(%2) = ?")
                                 .arg(db::QuoteName("RecipientsLists"), db::QuoteName("LockedBy"), db::QuoteName("ID")),
                             {id, lock});
                recipients::TRecipientListStore::DropUndo(conn, table);
                t.Commit();
            }
        }
        gone->Take({TJournalSlot::List, TJournalSlot::Cell});
    } catch (const std::exception&) {
        return -1; // the database is held: offered at a later start
    }
    return id;
}

void TRunJournal::RestorePosition()
{
    const QVariantMap pos = std::exchange(m_position, {});
    const qint64 row = pos.value(QStringLiteral("row")).toLongLong();
    if (row <= 0 || f.OpenListTable() != pos.value(QStringLiteral("table")).toString())
        return;
    try {
        f.ListStore().DataSet().Locate(QStringLiteral("_ID"), row);
    } catch (const std::exception&) {
    }
}

bool TRunJournal::OfferMail()
{
    core::TGoneJournal* gone = NewestWith(TJournalSlot::Mail);
    if (!gone)
        return false;
    const QVariantMap slot = gone->State().value(TJournalSlot::Mail);
    // The run's journal could not take its last change and its end kept the mail in the
    // database: that newer copy is offered (with what older runs set aside) instead.
    if (const QString lock = gone->State().value(TJournalSlot::Run).value(QStringLiteral("lock")).toString();
        !lock.isEmpty() && SameDatabase(*gone)) {
        db::Connection& conn = f.Connection();
        try {
            if (conn.TableExists(TKeptAside::TableName())
                && conn.Scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = 'Mail' AND %3 = ?")
                                   .arg(db::QuoteName(TKeptAside::TableName()), db::QuoteName("Kind"), db::QuoteName("KeptBy")),
                               {lock})
                           .toInt()
                       > 0) {
                gone->Take(TJournalSlot::Mail);
                return false;
            }
        } catch (const std::exception&) {
        }
    }
    TKeptItem item;
    item.mail.subject = slot.value(QStringLiteral("subject")).toString();
    item.mail.body = slot.value(QStringLiteral("body")).toString();
    item.mail.html = slot.value(QStringLiteral("html")).toBool();
    item.mail.attachments = slot.value(QStringLiteral("attachments")).toStringList();
    item.mail.storedId = SameDatabase(*gone) ? slot.value(QStringLiteral("storedId")).toLongLong() : 0;
    item.keptAt = slot.value(QStringLiteral("at")).toString();
    if (item.keptAt.isEmpty())
        item.keptAt = QDateTime::fromMSecsSinceEpoch(gone->LastWrittenMs()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!slot.value(QStringLiteral("changed")).toBool()) {
        // Nothing unsaved: the stored mail the run had open is shown again.
        if (item.mail.storedId > 0 && f.FContentPage && !f.FContentPage->Changed()) {
            const int index = f.ComboBoxSubject->findData(item.mail.storedId);
            if (index >= 0)
                f.FillSubjectList(index);
        }
        gone->Take(TJournalSlot::Mail);
        return false;
    }
    // The journal stays claimed (locked) by this run while it asks, so no other start offers it
    // too; what is restored is on the disk in this run's journal before it is taken out there.
    const bool yes = f.Ask(KeptMailQuestion(item), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (yes) {
        QRadioButton* format = item.mail.html ? f.RadioButtonHtmlMail : f.RadioButtonPlainTextMail;
        if (!format->isChecked())
            format->setChecked(true);
        f.FContentPage->RestoreMail(item.mail);
        Capture();
        if (m_journal)
            m_journal->Flush(2000);
    }
    gone->Take(TJournalSlot::Mail);
    return true;
}

bool TRunJournal::OfferList()
{
    recipients::TRecipientListStore& store = f.ListStore();
    // Unsaved lists declined (at a run's close, or at an offer) and not dropped yet: dropped
    // unasked, those of older runs too. Cancelled or refused, they stay for the next start.
    for (const auto& declined : m_gone) {
        const QVariantMap list = declined->State().value(TJournalSlot::List);
        if (!SameDatabase(*declined) || !list.value(QStringLiteral("unsaved")).toBool() || !list.value(QStringLiteral("dispose")).toBool())
            continue;
        try {
            if (!store.DropListTable(list.value(QStringLiteral("table")).toString()))
                break;
            declined->Take({TJournalSlot::List, TJournalSlot::Cell});
        } catch (const std::exception&) {
            break;
        }
    }
    core::TGoneJournal* gone = NewestWith(TJournalSlot::List);
    if (!gone)
        return false;
    const QVariantMap list = gone->State().value(TJournalSlot::List);
    if (!list.value(QStringLiteral("unsaved")).toBool() || list.value(QStringLiteral("dispose")).toBool())
        return false;
    const QString table = list.value(QStringLiteral("table")).toString();
    db::Connection& conn = f.Connection();
    const QVariantMap cell = gone->State().value(TJournalSlot::Cell);
    const bool typed = !cell.isEmpty() && cell.value(QStringLiteral("table")).toString() == table;
    qint64 rows = 0;
    try {
        if (!conn.TableExists(table)) {
            gone->Take({TJournalSlot::List, TJournalSlot::Cell});
            return false;
        }
        // (The count reads a whole index of the list: a thread does it while the window waits.
        // "Abbrechen" leaves the list for the next start.)
        if (!store.CountRowsInBackground(table, rows))
            return true;
        if (rows == 0 && !typed) {
            // Nothing typed or loaded.
            conn.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + db::QuoteName(table));
            gone->Take({TJournalSlot::List, TJournalSlot::Cell});
            return false;
        }
        if (typed && cell.value(QStringLiteral("row")).toLongLong() <= 0)
            ++rows; // a row still being inserted
    } catch (const std::exception&) {
        return false; // the database is held: offered at a later start
    }
    TKeptItem item;
    item.isList = true;
    item.rows = rows;
    item.keptAt = QDateTime::fromMSecsSinceEpoch(gone->LastWrittenMs()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (f.Ask(KeptListQuestion(item), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        // The answer is on the disk before the drop: a run ended during it (or "Abbrechen")
        // leaves the drop to the next start, which does it unasked.
        QVariantMap declined = list;
        declined[QStringLiteral("dispose")] = true;
        gone->Replace(TJournalSlot::List, declined);
        if (store.DropListTable(table))
            gone->Take({TJournalSlot::List, TJournalSlot::Cell});
        return true;
    }
    if (typed)
        WriteCell(conn, cell);
    // A refusal passes on; the store keeps the list that was open open, and the list set aside
    // stays where it is for the next start. So does "Abbrechen" while a long unsaved list open is
    // dropped (nothing taken; offered, so no older kept list is offered instead).
    if (!store.TakeUnsavedListFrom(table))
        return true;
    store.OpenList(store.TEMP);
    f.ShowListName(QString());
    f.SetListChanged(true);
    m_position = list;
    m_position[QStringLiteral("table")] = store.TEMP;
    RestorePosition();
    gone->Take({TJournalSlot::List, TJournalSlot::Cell});
    Capture();
    return true;
}

// ---- this run's state ----------------------------------------------------------------------------

QVariantMap TRunJournal::MailSlot() const
{
    TContentPage* page = f.FContentPage;
    if (!page)
        return {};
    QVariantMap slot;
    const qint64 stored = page->SelectedMailId();
    if (!page->Changed() || page->ChangeCount() == f.FMailDeclinedAt) {
        if (stored <= 0)
            return {};
        slot[QStringLiteral("storedId")] = stored;
        slot[QStringLiteral("changed")] = false;
        return slot;
    }
    const TKeptMail mail = page->MailToKeep();
    slot[QStringLiteral("subject")] = mail.subject;
    slot[QStringLiteral("body")] = mail.body;
    slot[QStringLiteral("html")] = mail.html;
    slot[QStringLiteral("attachments")] = mail.attachments;
    slot[QStringLiteral("storedId")] = mail.storedId;
    slot[QStringLiteral("changed")] = true;
    slot[QStringLiteral("at")] = Now();
    return slot;
}

QVariantMap TRunJournal::CellSlot() const
{
    // The row being typed: every field written since it was edited or inserted (the grid keeps
    // the row in that state while the user goes from cell to cell) and the text in the cell's
    // editor, which is not written into its field before the editor closes.
    recipients::TRecipientsGrid* grid = f.StringGridFavorites;
    if (!grid)
        return {};
    db::TExtADODataSet* ds = grid->DataSet();
    if (!ds || !ds->Active())
        return {};
    const bool editing = ds->State() == db::dsEdit || ds->State() == db::dsInsert;
    const bool editorOpen = grid->EditorMode() && grid->InplaceEditor() && grid->InplaceEditor()->isVisible();
    db::TField* field = editorOpen ? grid->SelectedField() : nullptr;
    if (!editing && !field)
        return {};
    QVariantMap slot;
    qint64 row = 0;
    QVariantMap fields;
    try {
        if (ds->State() != db::dsInsert)
            row = ds->FieldByName(QStringLiteral("_ID"))->AsInteger();
        for (db::TField* changed : ds->ChangedFields()) {
            const QVariant value = changed->Value();
            fields[changed->FieldName()] = value.isNull() ? QVariant::fromValue(nullptr) : value;
        }
        if (field) {
            const QString text = grid->InplaceEditor()->Text();
            // An editor that shows the field's value unchanged holds nothing typed.
            if (text != field->AsString() || fields.contains(field->FieldName())) {
                slot[QStringLiteral("field")] = field->FieldName();
                slot[QStringLiteral("text")] = text;
            }
        }
    } catch (const std::exception&) {
        return {};
    }
    if (fields.isEmpty() && !slot.contains(QStringLiteral("field")))
        return {}; // nothing typed
    slot[QStringLiteral("table")] = f.OpenListTable();
    slot[QStringLiteral("row")] = row;
    if (!fields.isEmpty())
        slot[QStringLiteral("fields")] = fields;
    return slot;
}

QVariantMap TRunJournal::ListSlot() const
{
    const QString table = f.OpenListTable();
    if (table.isEmpty() || !f.FListStore)
        return {};
    recipients::TRecipientListStore& store = f.ListStore();
    QVariantMap slot;
    slot[QStringLiteral("table")] = table;
    slot[QStringLiteral("unsaved")] = store.IsUnsavedOpen();
    slot[QStringLiteral("listId")] = table.startsWith(QLatin1String("RL")) ? table.mid(2).toInt() : -1;
    slot[QStringLiteral("changed")] = f.SpeedButtonSaveFavorite->isEnabled();
    slot[QStringLiteral("edited")] = f.SpeedButtonSaveFavorite->isEnabled() && f.FListEdited;
    try {
        db::TExtADODataSet& ds = store.DataSet();
        if (ds.Active() && ds.State() == db::dsBrowse && ds.RecNo() > 0)
            slot[QStringLiteral("row")] = ds.FieldByName(QStringLiteral("_ID"))->AsInteger();
    } catch (const std::exception&) {
    }
    return slot;
}

QVariantMap TRunJournal::MarksSlot(IRecipientCursor* cursor) const
{
    if (!cursor)
        return {};
    const QList<std::pair<int, int>> marks = cursor->UnwrittenMarks();
    if (marks.isEmpty())
        return {};
    QVariantList list;
    for (const auto& [id, status] : marks)
        list.append(QVariant(QVariantList{id, status}));
    QVariantMap slot;
    slot[QStringLiteral("table")] = cursor->TableName();
    slot[QStringLiteral("marks")] = list;
    return slot;
}

void TRunJournal::WatchCursor(IRecipientCursor& cursor)
{
    IRecipientCursor* watched = &cursor;
    core::TWorkJournal* journal = m_journal.get();
    cursor.OnUnwrittenChanged = [journal, watched, this] {
        if (journal)
            journal->Set(TJournalSlot::Marks, MarksSlot(watched));
    };
}

void TRunJournal::Capture(bool marks)
{
    if (!m_journal || m_ended)
        return;
    // The mail: looked at again only when it changed (its body may be large).
    TContentPage* page = f.FContentPage;
    if (page) {
        const int version = page->ChangeCount();
        const int html = f.ORVHTMLEditor1 ? f.ORVHTMLEditor1->HtmlReports() : 0;
        const bool changed = page->Changed() && page->ChangeCount() != f.FMailDeclinedAt;
        const qint64 stored = page->SelectedMailId();
        const bool htmlMode = page->HtmlMode();
        if (version != m_mailVersion || (changed && htmlMode && html != m_htmlVersion) || changed != m_mailChanged
            || stored != m_mailStoredId || htmlMode != m_mailHtml || marks) {
            m_mailVersion = version;
            m_htmlVersion = html;
            m_mailChanged = changed;
            m_mailStoredId = stored;
            m_mailHtml = htmlMode;
            m_journal->Set(TJournalSlot::Mail, MailSlot());
        }
    }
    if (m_lettingGo) {
        // The close answered its questions and lets go of the list: nothing typed is left, and
        // the list stays named as let go until the close says whether it went.
        m_journal->Set(TJournalSlot::Cell, {});
        m_journal->Set(TJournalSlot::List, m_closedList);
    } else {
        m_journal->Set(TJournalSlot::Cell, CellSlot());
        // A list an earlier close could not let go of stays named until another one is open.
        const QVariantMap list = ListSlot();
        m_journal->Set(TJournalSlot::List, list.isEmpty() ? m_closedList : list);
    }
    if (marks && f.FMailingPage)
        if (TMailingJob* job = f.FMailingPage->ExistingJob())
            m_journal->Set(TJournalSlot::Marks, MarksSlot(job->Recipients()));
}

void TRunJournal::Tick()
{
    try {
        Capture();
    } catch (const std::exception&) {
        // a look that failed is taken again at the next tick
    }
}

bool TRunJournal::MakeCurrent(int timeoutMs)
{
    if (!m_journal)
        return false;
    try {
        Capture(true);
    } catch (const std::exception&) {
    }
    return m_journal->Flush(timeoutMs);
}

QStringList TRunJournal::KeepInDatabase(int timeoutMs)
{
    // Only what the journal does not hold: with no journal at all, the mail and the row being
    // typed; with a journal that could not take its last change, the mail (a row typed into
    // the database here would meet the journal's older one at the next start).
    QStringList lost;
    const bool noJournal = !m_journal;
    TContentPage* page = f.FContentPage;
    const bool mailChanged = page && page->Changed() && page->ChangeCount() != f.FMailDeclinedAt;
    const bool keepMail = mailChanged && (noJournal || !m_journal->Holds(TJournalSlot::Mail));
    QVariantMap cell;
    try {
        cell = CellSlot();
    } catch (const std::exception&) {
    }
    const bool keepCell = !cell.isEmpty() && (noJournal || !m_journal->Holds(TJournalSlot::Cell));
    if (!keepMail && !keepCell)
        return lost;
    db::Connection& conn = f.Connection();
    conn.SetBusyTimeout(std::max(50, timeoutMs));
    const auto why = [](const std::exception& e) { return QString::fromUtf8(e.what()); };
    if (keepMail) {
        const TKeptMail mail = page->MailToKeep();
        try {
            TKeptAside(conn).KeepMail(mail, recipients::TRecipientListStore::UserName(), f.ListStore().LockText());
        } catch (const std::exception& e) {
            lost << QStringLiteral("Die ungespeicherte Mail \"%1\" konnte beim Beenden von Quillory weder im Journal noch in der "
                                   "Datenbank gesichert werden (%2).")
                        .arg(mail.subject, why(e));
        }
    }
    if (keepCell) {
        try {
            if (noJournal)
                WriteCell(conn, cell);
            else
                throw std::runtime_error("Das Journal kann sie nicht aufnehmen.");
        } catch (const std::exception& e) {
            lost << QStringLiteral("Die zuletzt in die Empfängerliste eingegebenen Werte konnten beim Beenden von Quillory nicht "
                                   "gesichert werden (%1).")
                        .arg(why(e));
        }
    }
    return lost;
}

bool TRunJournal::KeepsMarks()
{
    if (!m_journal || m_ended)
        return false;
    return MakeCurrent(2000) || m_journal->Holds(TJournalSlot::Marks);
}

void TRunJournal::EndedHere()
{
    m_ended = true;
    m_timer.stop();
    m_marksRetry.stop();
    if (m_journal)
        m_journal->Abandon();
}

void TRunJournal::LettingGo(const QString& table)
{
    if (table.isEmpty() || !f.FListStore)
        return;
    m_lettingGo = true;
    m_closedList = {{QStringLiteral("table"), table},
                    {QStringLiteral("unsaved"), table == f.ListStore().TEMP},
                    {QStringLiteral("listId"), table.startsWith(QLatin1String("RL")) ? table.mid(2).toInt() : -1},
                    {QStringLiteral("dispose"), true}};
    if (!m_journal || m_ended)
        return;
    m_journal->Set(TJournalSlot::Cell, {});
    m_journal->Set(TJournalSlot::List, m_closedList);
    m_journal->Flush(2000);
}

void TRunJournal::ListClosed(const QString& table)
{
    m_closedList.clear();
    if (table.isEmpty() || !f.FListStore)
        return;
    db::Connection& conn = f.Connection();
    bool left = true;
    try {
        if (table == f.ListStore().TEMP)
            left = conn.TableExists(table);
        else
            left = conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                   .arg(db::QuoteName("LockedBy"), db::QuoteName("RecipientsLists"), db::QuoteName("ID")),
                               {table.mid(2).toInt()})
                       .toString()
                       .trimmed() == f.ListStore().LockText();
    } catch (const std::exception&) {
    }
    if (left)
        m_closedList = {{QStringLiteral("table"), table},
                        {QStringLiteral("unsaved"), table == f.ListStore().TEMP},
                        {QStringLiteral("listId"), table.startsWith(QLatin1String("RL")) ? table.mid(2).toInt() : -1},
                        {QStringLiteral("dispose"), true}};
}

void TRunJournal::StaysOpen()
{
    // A list the close could not let go of stays named for Finish; the next capture names the
    // list that is open (or none).
    m_lettingGo = false;
    if (m_journal && !m_ended)
        Tick();
}

void TRunJournal::Finish()
{
    m_timer.stop();
    if (!m_journal || m_ended)
        return;
    // What the closing's questions were answered for needs no offer; marks the database has not
    // taken, and a list the close could not let go of, stay for the next start.
    const core::TJournalState state = m_journal->State();
    if (state.value(TJournalSlot::Marks).isEmpty() && m_closedList.isEmpty()) {
        m_journal->Discard();
        return;
    }
    for (TJournalSlot s : {TJournalSlot::Mail, TJournalSlot::Cell})
        m_journal->Set(s, {});
    m_journal->Set(TJournalSlot::List, m_closedList);
    m_journal->Flush(2000);
    m_journal->Abandon();
}

} // namespace app

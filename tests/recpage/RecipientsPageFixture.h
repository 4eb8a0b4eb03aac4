#pragma once
// The main window with its own folders and scripted message boxes, input boxes, file dialogs,
// beep and flash; helpers to fill and read the open recipient list.
#include "app/MainForm.h"
#include "controls/nbStatusBar.h"
#include "importwizard/WizardDialogs.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/StatusOnThread.h"
#include "recipients/views/RecipientsGrid.h"
#include "TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace pagetest {

// For sqlite3_trace_v2: every statement a connection runs, appended to the QStringList given.
inline int TraceStatement(unsigned, void* context, void* statement, void*)
{
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql)
        static_cast<QStringList*>(context)->append(QString::fromUtf8(sql));
    sqlite3_free(sql);
    return 0;
}

// The statements among these that read every key of the list: a snapshot of its rows (the
// grid's key statement without a condition), or its order by the language's collation.
inline QStringList KeyReads(const QStringList& statements)
{
    QStringList reads;
    for (const QString& sql : statements)
        if ((sql.contains("qly__key") && !sql.contains(") WHERE (")) || sql.contains("COLLATE LOCALE", Qt::CaseInsensitive))
            reads << sql;
    return reads;
}

// The steps among these statements' query plans that read every row of `table` (a scan of the
// table or of one of its indexes), each with its statement.
inline QStringList FullScans(db::Connection& conn, const QStringList& statements, const QString& table)
{
    QStringList scans;
    const QRegularExpression scan("^SCAN " + QRegularExpression::escape(table) + "\\b");
    for (const QString& sql : statements) {
        if (!sql.trimmed().startsWith("SELECT", Qt::CaseInsensitive))
            continue;
        for (const QVariantList& step : conn.Select("EXPLAIN QUERY PLAN " + sql))
            if (scan.match(step.value(3).toString()).hasMatch())
                scans << step.value(3).toString() + ": " + sql;
    }
    return scans;
}

// The window's own prompts for the list's work, but every long work cancelled the moment it
// starts, as a click on "Abbrechen" would cancel it (a work may end before its box shows); the
// texts of the works are kept. In place from its making to its end.
struct CancelEveryWork : recipients::IListPrompts {
    recipients::TRecipientListStore& store;
    recipients::IListPrompts* inner;
    QStringList texts;
    explicit CancelEveryWork(recipients::TRecipientListStore& s) : store(s), inner(s.Prompts()) { store.SetPrompts(this); }
    ~CancelEveryWork() override { store.SetPrompts(inner); }
    CancelEveryWork(const CancelEveryWork&) = delete;
    CancelEveryWork& operator=(const CancelEveryWork&) = delete;
    recipients::TAnswer Ask(const QString& text, recipients::TAskButtons buttons) override { return inner->Ask(text, buttons); }
    void Message(const QString& text) override { inner->Message(text); }
    void Information(const QString& text) override { inner->Information(text); }
    void Warning(const QString& text) override { inner->Warning(text); }
    void KnownError(const QString& text) override { inner->KnownError(text); }
    void Busy(bool on) override { inner->Busy(on); }
    void WaitForWork(const QString& text, recipients::TLongWork& work) override
    {
        texts << text;
        work.Cancel();
        inner->WaitForWork(text, work);
    }
};

// The window's HTML editor starts the web engine, which refuses its sandbox as root.
inline const bool kWebEngineEnvironment = [] {
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
    return true;
}();

// The import wizard's desktop services for a test: messages are recorded, nothing else is shown.
class QuietWizardDialogs : public importwizard::IWizardDialogs {
public:
    QStringList messages;
    void ShowMessage(QWidget*, const QString& text) override { messages << text; }
    std::optional<QString> InputQuery(QWidget*, const QString&, const QString&, const QString&) override { return std::nullopt; }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    bool OpenWithDesktop(const QString&) override { return false; }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    QString PromptDataSource(QWidget*, const QString& initial) override { return initial; }
};

class RecipientsPageTest : public ::testing::Test {
protected:
    qlytest::TempDir dir;
    QStringList shown;                                  // every message box text, in order
    std::deque<QMessageBox::StandardButton> answers;    // answers to questions; none: Cancel/OK
    std::deque<std::optional<QString>> inputs;          // answers of the input box
    QString fileAnswer;
    int beeps = 0;
    QList<QWidget*> flashed;
    QStringList errors;
    std::unique_ptr<app::TMainForm> form;

    void SetUp() override { form = Make(); }
    void TearDown() override
    {
        form.reset();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }

    std::unique_ptr<app::TMainForm> Make()
    {
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        site.messageBox = [this](const QString&, const QString& text, QMessageBox::StandardButtons buttons) {
            shown << text;
            if (!answers.empty()) {
                const auto a = answers.front();
                answers.pop_front();
                return a;
            }
            return buttons.testFlag(QMessageBox::Ok) && !buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Ok
                                                                                                : QMessageBox::Cancel;
        };
        site.onException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                errors << QString::fromUtf8(ex.what());
            }
        };
        auto f = std::make_unique<app::TMainForm>(site);
        f->InputQuery = [this](const QString&, const QString&, const QString&) -> std::optional<QString> {
            if (inputs.empty())
                return std::nullopt;
            const bool given = inputs.front().has_value();
            const QString text = inputs.front().value_or(QString());
            inputs.pop_front();
            return given ? std::optional<QString>(text) : std::nullopt;
        };
        f->FileDialog = [this](bool, const QString&, const QString&) { return fileAnswer; };
        f->BeepSound = [this] { ++beeps; };
        f->FlashWindow = [this](QWidget* w) { flashed << w; };
        return f;
    }

    recipients::TRecipientsGrid* Grid() const { return form->Grid(); }
    db::TExtADODataSet& DataSet() const { return form->ListStore().DataSet(); }
    db::Connection& Conn() const { return form->Connection(); }

    // The centre of a column's title in the list grid (a click there sorts by the column).
    QPoint TitleOf(const QString& field) const
    {
        for (int i = 0; i < Grid()->Columns()->Count(); ++i)
            if (Grid()->Columns()->Items(i)->FieldName() == field)
                return Grid()->CellRect(Grid()->DataColToGridCol(i), 0).center();
        ADD_FAILURE() << "no column " << field.toStdString();
        return {};
    }
    void ClickTitleOf(const QString& field) { QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, TitleOf(field)); }

    // A command triggered while the window's connection is traced: whether an event posted before
    // it was served while it worked, and every statement the window's connection ran meanwhile.
    struct TracedCommand {
        bool eventServed = false;
        QStringList statements;
    };
    // The command's thread holds its work until that event was served (at most a minute), so
    // the check does not depend on how soon a busy machine lets the window's thread run. The
    // event and the thread's hook share their state with this call, not its frame: an event
    // still queued when the call returns writes nothing of a function that has ended.
    TracedCommand TriggerTraced(QAction* action)
    {
        struct Shared {
            std::atomic<bool> returned{false};
            std::atomic<bool> served{false};
            std::atomic<bool> servedWhileWorking{false};
            std::atomic<bool> waitEnded{false}; // the thread gave up waiting for the event
        };
        const auto shared = std::make_shared<Shared>();
        TracedCommand run;
        QTimer::singleShot(0, form.get(), [shared] {
            shared->servedWhileWorking = !shared->returned;
            shared->served = true;
        });
        recipients::WorkBeginsForTests = [shared] {
            for (int i = 0; i < 6000 && !shared->served; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!shared->served)
                shared->waitEnded = true;
        };
        sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &TraceStatement, &run.statements);
        action->trigger();
        shared->returned = true;
        sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);
        recipients::WorkBeginsForTests = nullptr;
        if (shared->waitEnded)
            ADD_FAILURE() << "the command's thread waited a minute for the event posted before the command, and the "
                             "window's thread never served it (the window did not run its events while it waited)";
        run.eventServed = shared->servedWhileWorking;
        return run;
    }

    // Rows into the open list: email, last name, first name, status.
    void AddRows(const QList<QStringList>& rows)
    {
        for (const QStringList& r : rows) {
            QString error;
            ASSERT_TRUE(form->ListStore().InsertRow({r.value(3, "0"), r.value(0), r.value(1), r.value(2)}, &error))
                << error.toStdString();
        }
        Grid()->Reopen();
    }
    // Email column of the grid's dataset, in the shown order.
    QStringList Emails() const
    {
        QStringList out;
        auto& ds = DataSet();
        const int keep = ds.RecNo();
        for (ds.First(); !ds.Eof(); ds.Next())
            out << ds.FieldByName("Email")->AsString();
        if (keep > 0)
            ds.SetRecNo(keep);
        return out;
    }
    QString CurrentEmail() const { return DataSet().FieldByName("Email")->AsString(); }
    QString StatusText() const { return form->StatusBar1->Panels()[1]->Text(); }
    void ShowRecipientsPage()
    {
        form->resize(900, 600);
        form->show();
        form->BackGroundBottom->setCurrentWidget(form->TabRecipients);
        QApplication::processEvents();
    }
    // Selects the rows with these record numbers (1-based) and leaves the current row at `current`.
    void Select(const QList<int>& recNos, int current)
    {
        for (int r : recNos) {
            DataSet().SetRecNo(r);
            Grid()->SelectedRows()->SetCurrentRowSelected(true);
        }
        DataSet().SetRecNo(current);
    }
};

} // namespace pagetest

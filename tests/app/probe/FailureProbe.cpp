// The main window under the program's own application object, meeting a database that fails
// the way a user meets it. Run by the tests:
//   qly_failure_probe FOLDER load LISTFILE       "Öffnen" of a list file (FOLDER on a small disk)
//   qly_failure_probe FOLDER edit up|click       a typed cell left for another row while the
//                                               database file is unwritable (chattr +i), then
//                                               again once it is not
//   qly_failure_probe FOLDER save               "Speichern" of a list while the file is unwritable,
//                                               then again once it is not
//   qly_failure_probe FOLDER profile            saving a sender profile while the settings file
//                                               cannot be replaced (chattr +i), then again
//   qly_failure_probe FOLDER mail               storing a mail on the content page while the file
//                                               is unwritable, then again once it is not
//   qly_failure_probe FOLDER import retry|cancel CSVFILE
//                                               "Fertigstellen" of a CSV import while a sqlite3
//                                               shell holds the database (BEGIN EXCLUSIVE)
//   qly_failure_probe FOLDER import full CSVFILE the same with FOLDER on a small disk
// Every message box is recorded ("box=<objectName>|<text>") and closed the way its user would:
// a message with OK, the busy question as the scenario says. Then key=value lines of what the
// user would see or keep.
#include "app/ContentPage.h"
#include "app/MainForm.h"
#include "platform/app/Application.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/RecipientListStore.h"
#include "recipients/views/RecipientsGrid.h"
#include "importwizard/ImportWizardForm.h"
#include "platform/settings/RegIniFile.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <set>
#include <unistd.h>

namespace {

void Print(const QString& key, const QVariant& value)
{
    QString text = value.toString();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::printf("%s=%s\n", qPrintable(key), text.toUtf8().constData());
    std::fflush(stdout);
}

// Makes the database's files unwritable (or writable again), as another user's chattr would.
bool Immutable(const QString& db, bool on)
{
    QStringList files;
    for (const QString& f : {db, db + QStringLiteral("-wal")})
        if (QFileInfo::exists(f))
            files << f;
    return QProcess::execute(QStringLiteral("chattr"), QStringList{on ? QStringLiteral("+i") : QStringLiteral("-i")} + files) == 0;
}

// The user reading and answering every box that opens.
class User : public QObject {
public:
    QStringList boxes;
    int mostOpen = 0;
    // The answer to the busy question; asked before it is clicked.
    std::function<QMessageBox::StandardButton()> busyAnswer = [] { return QMessageBox::Cancel; };

    User()
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start(10);
    }

private:
    void Poll()
    {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            ++open;
            if (!m_seen.insert(box).second)
                continue;
            boxes << box->objectName() + QLatin1Char('|') + box->text();
            if (const QString shots = qEnvironmentVariable("QLY_SCREENSHOT_DIR"); !shots.isEmpty())
                QTimer::singleShot(100, box, [box, shots, n = boxes.size()] {
                    box->grab().save(QStringLiteral("%1/%2-%3.png").arg(shots, QCoreApplication::arguments().value(2)).arg(n));
                });
            QPointer<QMessageBox> alive(box);
            // Read, then answer.
            QTimer::singleShot(150, this, [this, alive] {
                if (!alive)
                    return;
                QAbstractButton* button = nullptr;
                if (alive->objectName() == QStringLiteral("DatabaseBusy"))
                    button = alive->button(busyAnswer());
                else
                    button = alive->button(QMessageBox::Ok) ? alive->button(QMessageBox::Ok) : alive->button(QMessageBox::No);
                if (button)
                    QTest::mouseClick(button, Qt::LeftButton);
                else
                    QTest::keyClick(alive, Qt::Key_Escape);
            });
        }
        mostOpen = std::max(mostOpen, open);
    }
    QTimer m_timer;
    std::set<QMessageBox*> m_seen;
};

void Settle(int ms = 400)
{
    QTest::qWait(ms);
}

QString Integrity(db::Connection& conn)
{
    try {
        return conn.Scalar(QStringLiteral("PRAGMA integrity_check")).toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Clicks a data cell and types into it; false when no editor opened.
bool TypeIntoCell(recipients::TRecipientsGrid* grid, int column, int row, const QString& text)
{
    const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[size_t(column)], row);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QApplication::processEvents();
    if (QApplication::focusWidget() == grid)
        QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    if (!editor || editor == grid || !grid->isAncestorOf(editor))
        return false;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    return true;
}

void LeaveCell(recipients::TRecipientsGrid* grid, const QString& how)
{
    QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : grid;
    if (how == QStringLiteral("up")) {
        QTest::keyClick(at, Qt::Key_Up);
    } else if (how == QStringLiteral("tab")) {
        QTest::keyClick(at, Qt::Key_Tab);
    } else {
        const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[2], 0);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // The content page's HTML editor starts the web engine (its sandbox refuses root).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
    platform::Application app(argc, argv);
    app.SetTitle(QStringLiteral("Quillory"));
    const QString scenario = QString::fromLocal8Bit(argv[2]);
    const QString arg = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    app::TMainFormSite site;
    site.programFolder = QString::fromLocal8Bit(argv[1]);
    site.appDataFolder = site.programFolder + QStringLiteral("/data");
    app::TMainForm f(site);
    f.resize(1000, 650);
    f.show();
    QApplication::setActiveWindow(&f);
    db::Connection& conn = f.Connection();
    const QString dbFile = conn.FileName();
    QTest::mouseClick(f.SpeedButtonRecipients, Qt::LeftButton);
    QApplication::processEvents();
    User user;
    recipients::TRecipientsGrid* grid = f.StringGridFavorites;
    const auto table = [&] { return f.OpenListTable(); };
    const auto rows = [&](const QString& t) {
        try {
            return conn.Scalar(QStringLiteral("SELECT count(*) FROM ") + db::QuoteName(t)).toLongLong();
        } catch (const std::exception&) {
            return -1LL;
        }
    };
    const auto addRows = [&] {
        conn.Execute(QStringLiteral("INSERT INTO \"%1\" (\"Email\", \"Last Name\") VALUES ('a@x.de', 'A'), ('b@x.de', 'B'), "
                                    "('c@x.de', 'C')")
                         .arg(table()));
        f.ListStore().Requery();
        grid->Reopen();
    };

    if (scenario == QStringLiteral("load")) {
        f.FileDialog = [arg](bool, const QString&, const QString&) { return arg; };
        QTest::mouseClick(f.SpeedButtonLoadrecipients, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("rows"), rows(table()));
        Print(QStringLiteral("shown"), grid->DataSet() ? grid->DataSet()->RecordCount() : -1);
    } else if (scenario == QStringLiteral("edit")) {
        addRows();
        if (!TypeIntoCell(grid, 2, 1, QStringLiteral("Neuer Name")))
            return 3;
        if (!Immutable(dbFile, true))
            return 4;
        LeaveCell(grid, arg);
        Settle(800);
        Print(QStringLiteral("pending"), f.ListStore().DataSet().State() == db::dsEdit ? 1 : 0);
        Print(QStringLiteral("typed"), f.ListStore().DataSet().FieldByName(QStringLiteral("Last Name"))->AsString());
        Immutable(dbFile, false);
        // The same again once the file can be written.
        QApplication::setActiveWindow(&f);
        QApplication::processEvents();
        LeaveCell(grid, arg);
        Settle();
        Print(QStringLiteral("stored"),
              conn.Scalar(QStringLiteral("SELECT \"Last Name\" FROM \"%1\" WHERE \"Email\" = 'b@x.de'").arg(table())).toString());
    } else if (scenario == QStringLiteral("save")) {
        addRows();
        QLineEdit* name = f.ComboBoxFavorites->lineEdit();
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Kunden"));
        if (!Immutable(dbFile, true))
            return 4;
        QTest::mouseClick(f.SpeedButtonSaveFavorite, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("savedBefore"), f.ListStore().ListExists(QStringLiteral("Kunden")) ? 1 : 0);
        Print(QStringLiteral("saveButton"), f.SpeedButtonSaveFavorite->isEnabled() ? 1 : 0);
        Print(QStringLiteral("openRows"), rows(table()));
        Immutable(dbFile, false);
        QApplication::setActiveWindow(&f);
        QTest::mouseClick(f.SpeedButtonSaveFavorite, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("savedAfter"), f.ListStore().OpenListName());
        Print(QStringLiteral("savedRows"), rows(table()));
    } else if (scenario == QStringLiteral("profile")) {
        // A sender profile saved while the settings file cannot be replaced.
        QTest::mouseClick(f.SpeedButtonSender, Qt::LeftButton);
        QApplication::processEvents();
        f.EditFrom->setFocus();
        QTest::keyClicks(f.EditFrom, QStringLiteral("anna@x.de"));
        f.EditSmtpServer->setFocus();
        QTest::keyClicks(f.EditSmtpServer, QStringLiteral("mail.x.de"));
        const QString conf = settings::TRegIniFile::FileNameForKey(site.settingsKey);
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), conf}) != 0)
            return 4;
        QTest::mouseClick(f.SpeedButtonSaveUser, Qt::LeftButton);
        Settle();
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), conf});
        QApplication::setActiveWindow(&f);
        QTest::mouseClick(f.SpeedButtonSaveUser, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("saved"),
              settings::TRegIniFile(site.settingsKey)
                  .ReadString(QStringLiteral("Users\\") + app::TMainForm::ProfileKeyName(QStringLiteral("anna@x.de")),
                              QStringLiteral("SmtpServer"), QString()));
    } else if (scenario == QStringLiteral("mail")) {
        QTest::mouseClick(f.SpeedButtonContent, Qt::LeftButton);
        QApplication::processEvents();
        const app::TContentPageControls& c = f.ContentPage().Controls();
        c.ComboBoxSubject->lineEdit()->setFocus();
        QTest::keyClicks(c.ComboBoxSubject->lineEdit(), QStringLiteral("Einladung"));
        if (c.MemoMailBody->isVisible()) {
            c.MemoMailBody->setFocus();
            QTest::keyClicks(c.MemoMailBody, QStringLiteral("Hallo Welt"));
        }
        if (!Immutable(dbFile, true))
            return 4;
        QTest::mouseClick(c.SpeedButtonSaveMailToDB, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("mailsBefore"), rows(QStringLiteral("QlyMails")));
        Print(QStringLiteral("saveButton"), c.SpeedButtonSaveMailToDB->isEnabled() ? 1 : 0);
        Immutable(dbFile, false);
        QApplication::setActiveWindow(&f);
        QTest::mouseClick(c.SpeedButtonSaveMailToDB, Qt::LeftButton);
        Settle();
        Print(QStringLiteral("mailsAfter"), rows(QStringLiteral("QlyMails")));
        Print(QStringLiteral("subject"), conn.Scalar(QStringLiteral("SELECT Subject FROM QlyMails")).toString());
    } else if (scenario == QStringLiteral("import")) {
        const QString csv = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
        {
            // The file's columns in the list's order, ";" between them.
            settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
            s.WriteString(TImportWizardForm::SettingsSection, QStringLiteral("CSVAssociations"), QStringLiteral("0\r\n1\r\n2\r\n"));
            s.WriteString(TImportWizardForm::SettingsSection, QStringLiteral("CSVSeparator"), QStringLiteral("0"));
        }
        // Another program holds the database (not for "full": the disk is full).
        QProcess holder;
        bool released = arg == QStringLiteral("full");
        if (!released) {
            holder.start(QStringLiteral("sqlite3"), {dbFile});
            if (!holder.waitForStarted())
                return 5;
            holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
            if (!holder.waitForReadyRead(5000))
                return 6;
            conn.SetBusyTimeout(300);
        }
        const qint64 before = rows(table()) < 0 ? 0 : rows(table());
        QString afterCancel;
        const auto release = [&] {
            if (!released) {
                holder.write("ROLLBACK;\n.quit\n");
                holder.closeWriteChannel();
                holder.waitForFinished(5000);
                released = true;
            }
        };
        user.busyAnswer = [&]() {
            if (arg == QStringLiteral("retry")) {
                release();
                return QMessageBox::Retry;
            }
            return QMessageBox::Cancel;
        };
        // The user goes through the wizard's pages with the mouse.
        QTimer::singleShot(200, [&] {
            auto* wizard = qobject_cast<TImportWizardForm*>(QApplication::activeModalWidget());
            if (!wizard) {
                Print(QStringLiteral("wizard"), 0);
                return;
            }
            auto* next = wizard->findChild<QPushButton*>(QStringLiteral("ButtonNext"));
            auto* back = wizard->findChild<QPushButton*>(QStringLiteral("ButtonBack"));
            auto* sources = wizard->findChild<QListWidget*>(QStringLiteral("ListBoxSourceType"));
            // "Comma Separated Values (CSV)", the first source
            QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(sources->item(0)).center());
            QTest::mouseClick(next, Qt::LeftButton);
            wizard->findChild<QLineEdit*>(QStringLiteral("EditCSVFilename"))->setText(csv);
            wizard->findChild<QRadioButton*>(QStringLiteral("RadioButtonCSVAllowDuplicates"))->setChecked(true);
            QTest::mouseClick(next, Qt::LeftButton);
            // The file's first line names its columns.
            wizard->findChild<QCheckBox*>(QStringLiteral("CheckBoxIgnoreFirstRow"))->setChecked(true);
            QTest::mouseClick(next, Qt::LeftButton);
            Print(QStringLiteral("overview"), next->text());
            QTest::mouseClick(next, Qt::LeftButton); // "Fertigstellen"
            QTest::qWait(500);
            afterCancel = QStringLiteral("%1 next=%2 back=%3").arg(next->text()).arg(next->isEnabled()).arg(back->isEnabled());
            Print(QStringLiteral("afterQuestion"), afterCancel);
            if (arg == QStringLiteral("cancel")) {
                // The user waits for the other program and tries again.
                release();
                QTest::mouseClick(next, Qt::LeftButton);
                QTest::qWait(300);
            }
            Print(QStringLiteral("finished"), next->text());
            QTest::mouseClick(next, Qt::LeftButton); // "Schließen"
        });
        QTest::mouseClick(f.SpeedButtonImport, Qt::LeftButton);
        Settle();
        release();
        Print(QStringLiteral("imported"), rows(table()) - before);
    } else {
        return 2;
    }
    Settle(300);
    for (const QString& b : user.boxes)
        Print(QStringLiteral("box"), b);
    Print(QStringLiteral("boxes"), user.boxes.size());
    Print(QStringLiteral("mostOpen"), user.mostOpen);
    Print(QStringLiteral("integrity"), Integrity(conn));
    // The window answers: a click on the list's page still reaches the grid.
    QApplication::setActiveWindow(&f);
    QTest::mouseClick(f.SpeedButtonRecipients, Qt::LeftButton);
    QApplication::processEvents();
    Print(QStringLiteral("usable"), f.isVisible() && !QApplication::activeModalWidget() ? 1 : 0);
    return 0;
}

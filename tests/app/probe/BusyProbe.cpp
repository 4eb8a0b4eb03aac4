// The main window under the program's own application object, run by the tests:
//   qly_busy_probe FOLDER   another connection holds the database while the user has typed into
//                           a cell of the list and presses Up; every busy question is answered
//                           "Abbrechen" after a moment. Prints "open=<most boxes open at once>
//                           asked=<boxes shown>" and whether the typed value stayed pending.
#include "app/MainForm.h"
#include "platform/app/Application.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/views/RecipientsGrid.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <set>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    platform::Application app(argc, argv);
    app::TMainFormSite site;
    site.programFolder = QString::fromLocal8Bit(argv[1]);
    site.appDataFolder = site.programFolder + QStringLiteral("/data");
    app::TMainForm f(site);
    f.resize(1000, 650);
    f.show();
    QApplication::setActiveWindow(&f);
    db::Connection& conn = f.Connection();
    const QString table = f.OpenListTable();
    conn.Execute(QStringLiteral("INSERT INTO \"%1\" (\"Email\", \"Last Name\") VALUES ('a@x.de', 'A'), ('b@x.de', 'B'), "
                                "('c@x.de', 'C')")
                     .arg(table));
    f.ListStore().Requery();
    QTest::mouseClick(f.SpeedButtonRecipients, Qt::LeftButton);
    QApplication::processEvents();

    int open = 0, asked = 0;
    std::set<QMessageBox*> seen;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        int now = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible() || box->objectName() != QStringLiteral("DatabaseBusy"))
                continue;
            ++now;
            if (seen.insert(box).second) {
                ++asked;
                // The user reads, then cancels.
                QTimer::singleShot(400, box, [box] { QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton); });
            }
        }
        open = std::max(open, now);
    });
    user.start(10);

    db::Connection other;
    other.Open(conn.FileName());
    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));

    recipients::TRecipientsGrid* grid = f.Grid();
    const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[2], 1);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QApplication::processEvents();
    if (QApplication::focusWidget() == grid)
        QTest::keyClick(grid, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    if (!editor || editor == grid || !grid->isAncestorOf(editor)) {
        std::printf("no editor\n");
        return 1;
    }
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("Neu"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::qWait(1500);
    const bool pending = f.ListStore().DataSet().State() == db::dsEdit;
    std::printf("open=%d asked=%d pending=%d\n", open, asked, pending ? 1 : 0);
    std::fflush(stdout);
    other.Execute(QStringLiteral("ROLLBACK"));
    return 0;
}

#pragma once
// The main window as the session tests use it: made on a test folder, shown, driven with real
// input, its message boxes and file dialogs answered by clicking and typing.
#include "app/ContentPage.h"
#include "app/MainForm.h"
#include "controls/shell/OrvFileList.h"
#include "htmleditor/ORVHTMLEditor.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/views/RecipientsGrid.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

namespace sessiontest {

// Answers the message boxes that open, in order, by clicking their buttons, and records their
// texts and pictures; types the queued paths into the file dialogs that open. A box with no
// answer left is closed with Escape (and recorded).
class Clicker : public QObject {
public:
    QStringList seen;
    QList<QImage> shots;
    std::deque<QMessageBox::StandardButton> answers;
    std::deque<QString> files;
    int openAtOnce = 0; // the most message boxes seen open at the same time

    Clicker()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }

private:
    void Poll()
    {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                ++open;
        openAtOnce = std::max(openAtOnce, open);
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (dialog == m_lastDialog) {
                // The completer may take the Enter key: the accepting button is clicked.
                if (auto* buttons = dialog->findChild<QDialogButtonBox*>(); buttons && ++m_retries % 5 == 0)
                    for (QAbstractButton* b : buttons->buttons())
                        if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole && b->isEnabled())
                            QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
            m_lastDialog = dialog;
            m_retries = 0;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!edit || files.empty()) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                return;
            }
            // Pasted, as the completer would take typed keys of a long path.
            edit->setFocus();
            edit->setText(files.front());
            files.pop_front();
            QTest::keyClick(edit, Qt::Key_Return);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || box == m_lastBox || !box->isVisible())
            return;
        m_lastBox = box;
        seen << box->text();
        shots << box->grab().toImage();
        if (answers.empty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        QAbstractButton* button = box->button(answers.front());
        answers.pop_front();
        if (!button) {
            ADD_FAILURE() << "the box has no such button: " << box->text().toStdString();
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_lastBox;
    QPointer<QFileDialog> m_lastDialog;
    int m_retries = 0;
};

// Types a text key by key; letters outside ASCII as keys that carry their text.
inline void TypeText(QWidget* target, const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClicks(target, QString(ch));
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// The rows of a list table in _ID order, one text a row: its columns named, "|" between values
// (with the _ID first when ids is set; a copy numbers its rows afresh). The hidden address key
// is no column of the list.
inline QStringList Rows(db::Connection& c, const QString& table, bool ids = true)
{
    QStringList columns = c.ColumnNames(table);
    columns.removeAll(QStringLiteral("_ID"));
    columns.removeAll(QStringLiteral("_EmailKey"));
    if (ids)
        columns.prepend(QStringLiteral("_ID"));
    QStringList quoted;
    for (const QString& col : columns)
        quoted << db::QuoteName(col);
    QStringList rows;
    rows << columns.join('|');
    for (const QVariantList& r :
         c.Select(QStringLiteral("SELECT %1 FROM %2 ORDER BY \"_ID\"").arg(quoted.join(','), db::QuoteName(table)))) {
        QStringList values;
        for (const QVariant& v : r)
            values << v.toString();
        rows << values.join('|');
    }
    return rows;
}

inline QStringList Tables(db::Connection& c)
{
    QStringList names;
    for (const QVariantList& r : c.Select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")))
        names << r.value(0).toString();
    return names;
}

// The window on a test folder (database beside the "program"), with its errors recorded.
class Window {
public:
    QString folder; // the program's folder: the database lies there
    QStringList errors;
    std::unique_ptr<app::TMainForm> form;

    explicit Window(const QString& programFolder) : folder(programFolder) {}

    app::TMainForm& Start()
    {
        app::TMainFormSite site;
        site.programFolder = folder;
        site.appDataFolder = folder + QStringLiteral("/data");
        site.onException = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                errors << QString::fromUtf8(ex.what());
            }
        };
        form = std::make_unique<app::TMainForm>(site);
        form->resize(1000, 650);
        form->show();
        Activate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }
    // The offscreen platform does not give the window back its activation when a box closes.
    void Activate()
    {
        QApplication::setActiveWindow(form.get());
        QApplication::processEvents();
    }
    void Click(QAbstractButton* b)
    {
        Activate();
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    }
    void TypeSubject(const QString& text)
    {
        Click(form->SpeedButtonContent);
        QLineEdit* edit = form->ComboBoxSubject->lineEdit();
        QTest::mouseClick(edit, Qt::LeftButton);
        TypeText(edit, text);
    }
    // Clicks into the HTML editor's document and types; waits until the document holds it.
    // With atEnd, the caret goes to the end of the document first (Ctrl+End).
    void TypeHtmlBody(const QString& text, bool atEnd = false)
    {
        Click(form->SpeedButtonContent);
        TORVHTMLEditor* editor = form->ORVHTMLEditor1;
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->Browser && editor->Browser->focusProxy(); }, 20000));
        QWidget* target = editor->Browser->focusProxy();
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(40, 20));
        if (atEnd)
            QTest::keyClick(target, Qt::Key_End, Qt::ControlModifier);
        TypeText(target, text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->ContentPage().Html().contains(text); }, 20000))
            << form->ContentPage().Html().toStdString();
    }
    // " Hinzufügen" and the file typed into the dialog.
    void AddAttachment(Clicker& clicker, const QString& path)
    {
        clicker.files.push_back(path);
        Click(form->SpeedButtonAttachment);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->OrvFileListAttachments->ContainsPath(path); }, 10000));
    }
    // Files dropped on the attachment list (as a file manager's drop arrives: their URLs).
    void DropAttachments(const QStringList& paths)
    {
        Click(form->SpeedButtonContent);
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        // Enter, move and drop, as the drag manager sends them.
        QWidget* target = form->OrvFileListAttachments->viewport();
        const QPoint at(20, 10);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QApplication::processEvents();
    }
    // "Empfänger aus Datei laden" with the file typed into the dialog.
    void LoadList(Clicker& clicker, const QString& path)
    {
        Click(form->SpeedButtonRecipients);
        clicker.files.push_back(path);
        Click(form->SpeedButtonLoadrecipients);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->ListStore().RowCount() > 0; }, 10000));
    }
    // Clicks a data cell of the grid and types a text into it (the in-place editor opens).
    void TypeIntoCell(int column, int row, const QString& text)
    {
        recipients::TRecipientsGrid* grid = form->Grid();
        Activate();
        const QRect cell = grid->ColumnCellRect(grid->VisibleColumns()[size_t(column)], row);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QApplication::processEvents();
        if (QApplication::focusWidget() == grid)
            QTest::keyClick(grid, Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && editor != grid && grid->isAncestorOf(editor)) << "the in-place editor has the focus";
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        TypeText(editor, text);
    }
    // The grid's columns the user types into (the list's own columns: no status, no hidden
    // ones), in the order Tab goes through them.
    std::vector<int> TypedColumns()
    {
        std::vector<int> columns;
        const auto& visible = form->Grid()->VisibleColumns();
        for (size_t i = 0; i < visible.size(); ++i) {
            db::TField* field = visible[i]->Field();
            if (field && field->CanModify() && field->FieldName() != QLatin1String("Status") && !field->FieldName().startsWith('_'))
                columns.push_back(int(i));
        }
        return columns;
    }
    // Types a row cell by cell with Tab between the cells, the last text left in its editor:
    // into the grid's row `row` (as TypeIntoCell counts), or into a new row after the last one
    // (row -1: Down on the last row appends it). The texts go into the columns from `first` on.
    void TypeRow(int row, const QStringList& texts, int first)
    {
        recipients::TRecipientsGrid* grid = form->Grid();
        if (row < 0) {
            TypeIntoCell(first, grid->RowCount() - 1, QString());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QTest::keyClick(grid, Qt::Key_Down);
            ASSERT_EQ(grid->DataSet()->State(), db::dsInsert) << "a new row";
            QWidget* cell = QApplication::focusWidget();
            if (cell == grid)
                QTest::keyClick(grid, Qt::Key_F2);
        } else {
            TypeIntoCell(first, row, QString());
        }
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (i > 0) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                if (QApplication::focusWidget() == grid)
                    QTest::keyClick(grid, Qt::Key_F2);
            }
            QWidget* editor = QApplication::focusWidget();
            ASSERT_TRUE(editor && editor != grid && grid->isAncestorOf(editor)) << "the in-place editor has the focus";
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            TypeText(editor, texts[i]);
        }
    }
};

} // namespace sessiontest

// The list name box's drop-down list is made when it first drops down: before, the box is the
// editable box it always was; the first click on its arrow, with the page reached by a click on
// its step button, shows every stored list and a click on one opens it.
#include "RecipientsPageFixture.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

using pagetest::RecipientsPageTest;

namespace {

QStringList Rows(QAbstractItemView* view)
{
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
        out << view->model()->index(r, 0, view->rootIndex()).data().toString();
    return out;
}

} // namespace

TEST_F(RecipientsPageTest, NameBoxDropsDownItsStoredListsOnTheFirstClick)
{
    // Two stored lists, then a fresh unsaved one (nothing to ask on the drop-down).
    for (const auto& [name, email] : {std::pair{"Kunden", "k@x.de"}, std::pair{"Lieferanten", "l@x.de"}}) {
        form->SpeedButton1->click();
        AddRows({{email, "", ""}});
        form->SpeedButtonSaveFavorite->setEnabled(true);
        form->ComboBoxFavorites->setEditText(name);
        form->SpeedButtonSaveFavoriteClick();
    }
    form->SpeedButton1->click();
    ASSERT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    // What the box answers before it dropped down.
    QComboBox* box = form->ComboBoxFavorites;
    ASSERT_TRUE(box->isEditable());
    ASSERT_NE(box->lineEdit(), nullptr);
    EXPECT_EQ(box->lineEdit()->maxLength(), 50);
    ASSERT_NE(box->completer(), nullptr);
    EXPECT_EQ(box->completer()->caseSensitivity(), Qt::CaseInsensitive);
    EXPECT_EQ(box->count(), 2);
    EXPECT_EQ(box->currentText(), "");

    form->resize(900, 600);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(form->SpeedButtonRecipients, Qt::LeftButton);
    ASSERT_EQ(form->BackGroundBottom->currentWidget(), form->TabRecipients);

    // A click on the arrow drops the list down, below the box.
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.editable = true;
    const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, box);
    ASSERT_TRUE(arrow.isValid());
    QTest::mouseClick(box, Qt::LeftButton, {}, arrow.center());
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
    QWidget* popup = view->window();
    EXPECT_EQ(Rows(view), QStringList({"Kunden", "Lieferanten"}));
    EXPECT_GE(popup->width(), box->width());
    EXPECT_GE(popup->geometry().top(), box->mapToGlobal(QPoint(0, 0)).y());
    for (int r = 0; r < 2; ++r)
        EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(view->model()->index(r, 0)))) << r;
    // The picture of the open list (compared by hand with one from before the change).
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR", QDir::currentPath() + QStringLiteral("/screenshots"));
    QDir().mkpath(out);
    popup->grab().save(out + QStringLiteral("/namebox-dropdown.png"));

    // A click on the second list opens it (the list ignores a release within a double-click time
    // of dropping down).
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }));
    EXPECT_EQ(box->currentText(), "Lieferanten");
    EXPECT_EQ(Emails(), QStringList({"l@x.de"}));
    EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());
}

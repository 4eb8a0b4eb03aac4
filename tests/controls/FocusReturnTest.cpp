// The keyboard focus after a store or delete button acted while a box held the activation (a
// progress box over a slow store, a question before a delete): it goes back to the input the
// user worked in, not on along the tab chain to the delete neighbour.
#include "controls/FocusReturn.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <functional>

namespace {

// Another window holds the activation while `during` runs (a progress box that came up as the
// work outlasted its delay, a question), and is gone after it: as with a box whose activation
// came late, no window is active then until a window manager (here the test) hands it back.
void WithAnotherWindowActive(const std::function<void()>& during)
{
    QWidget other;
    other.setWindowTitle("Bitte warten ...");
    other.show();
    other.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
    during();
}

} // namespace

TEST(FocusReturn, AButtonThatActedBehindABoxLeavesTheFocusOffItsDeleteNeighbour)
{
    struct Case {
        const char* what;
        bool greyedBehindTheBox;  // a store button greyed while the box is up; else a delete button clicked
    };
    const Case cases[] = {{"store greyed behind a progress box", true}, {"delete answered in a box", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* name = new QLineEdit(&window);
        auto* store = new QPushButton("Speichern", &window);
        auto* remove = new QPushButton("Löschen", &window);
        name->setObjectName("name");
        store->setObjectName("store");
        remove->setObjectName("remove");
        for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(store), static_cast<QWidget*>(remove)})
            layout->addWidget(w);
        // The buttons' actions first, as the window connects them before it guards them.
        QObject::connect(store, &QPushButton::clicked, [&] { WithAnotherWindowActive([&] { store->setEnabled(false); }); });
        QObject::connect(remove, &QPushButton::clicked, [&] { WithAnotherWindowActive([] {}); });
        auto* guard = new TFocusReturn(&window, name);
        guard->GuardGreying(store);
        guard->GuardGreying(remove);
        guard->ReturnAfterClick(remove);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        name->setFocus();
        QTest::keyClicks(name, "Kunden");
        QAbstractButton* pressed = c.greyedBehindTheBox ? static_cast<QAbstractButton*>(store) : remove;
        pressed->setFocus();
        ASSERT_TRUE(pressed->hasFocus());
        QTest::keyClick(pressed, Qt::Key_Space);
        // Once the window is active again (a window manager's doing; here the test's), the keys
        // go to the input the user typed in.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, name) << "the focus is on " << (focus ? focus->objectName().toStdString() : "nothing");
    }
}

// The toolkit's dialogs speak German once the program's start has loaded the translations:
// the main window's message boxes and the (non-native) file dialog.
#include "app/MainForm.h"
#include "app/ToolkitTranslations.h"
#include "TestUtil.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>
#include "ModalWatch.h"

namespace {

// SetUp installs the toolkit translations before each test. TearDown removes them again together
// with the settings folder, so tests do not see each other's state.
class GermanDialogs : public ::testing::Test {
protected:
    // Holds the names of the catalogs that loaded, such as "qtbase". The tests require that one.
    void SetUp() override { loaded = app::LoadToolkitTranslations(*qApp); }
    void TearDown() override
    {
        // Each translator that is a child of the application object is uninstalled and deleted.
        for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        // Removes the settings the main window wrote.
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
    }
    QStringList loaded;
    qlytest::TempDir dir;
};

// Texts of the buttons that are not hidden, with the '&' shortcut marks removed. They are sorted
// so the comparison does not depend on layout order.
QStringList ButtonTexts(const QWidget* w)
{
    QStringList texts;
    for (const QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (!b->isHidden())
            texts << b->text().remove(QLatin1Char('&'));
    texts.sort();
    return texts;
}

} // namespace

TEST_F(GermanDialogs, MainWindowMessageBoxSaysJaNeinAbbrechen)
{
    ASSERT_TRUE(loaded.contains(QStringLiteral("qtbase"))) << "qt6-translations-l10n is missing";
    app::TMainFormSite site;
    site.programFolder = dir.path();
    site.appDataFolder = dir.file("data");
    // The site has no message-box replacement, so MessageBox shows the window's real box.
    app::TMainForm form(site);
    QStringList seen;
    // The window's own message box (no test replacement): read its buttons, then answer No.
    desktoptest::whenModal<QMessageBox>(QStringLiteral("the message box"), [&](QMessageBox* box) {
        seen = ButtonTexts(box);
        box->button(QMessageBox::No)->click();
    });
    const auto answer = form.MessageBox(QStringLiteral("Bestätigung"), QStringLiteral("Speichern?"),
                                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(answer, QMessageBox::No);
    // The sorted order is Abbrechen, Ja, Nein.
    EXPECT_EQ(seen, QStringList({ "Abbrechen", "Ja", "Nein" }));
}

TEST_F(GermanDialogs, FileDialogLabelsAndButtons)
{
    ASSERT_TRUE(loaded.contains(QStringLiteral("qtbase")));
    // The widget dialog the program shows where no desktop dialog exists (as offscreen).
    QFileDialog dialog(nullptr, QStringLiteral("Empfängerliste öffnen"), dir.path(), QStringLiteral("Textdateien (*.txt)"));
    // The widget dialog is forced so that its labels and buttons exist as child widgets that can
    // be searched.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.show();
    QStringList labels;
    // Labels without text are skipped, and '&' marks are removed as for buttons.
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        if (!l->text().isEmpty())
            labels << l->text().remove(QLatin1Char('&'));
    EXPECT_TRUE(labels.contains(QStringLiteral("Suchen in:"))) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Dateiname:"))) << labels.join('|').toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Dateien des Typs:"))) << labels.join('|').toStdString();
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Only the dialog's own button box is compared, not the other buttons of the dialog.
    EXPECT_EQ(ButtonTexts(buttons), QStringList({ "Abbrechen", "Öffnen" }));
    dialog.close();
}

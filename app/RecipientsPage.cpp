// The recipients page of the main window: the list name box and its buttons, the list grid with
// its context menu, the status, cleaning and column commands, the import and the list files.
#include "app/MainForm.h"
#include "core/DialogFolder.h"
#include "controls/FocusReturn.h"
#include "controls/nbStatusBar.h"
#include "importwizard/ImportWizardForm.h"
#include "importwizard/WizardDialogs.h"
#include "platform/app/Application.h"
#include "platform/app/KnownError.h"
#include "platform/db/Connection.h"
#include "platform/graphics/Graphics.h"
#include "recipients/views/RecipientsGrid.h"
#include "recipients/views/RemoveDoubles.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace app {

namespace {

const QString kListFileFilter = QStringLiteral("CSV Dateien (*.csv)|*.csv|Text Dateien (*.txt)|*.txt|All Dateien (*.*)|*.*");

template <class W> W* PageNamed(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

QToolButton* PageButton(QWidget* parent, const char* name, const QString& caption, const QString& hint = QString())
{
    auto* b = PageNamed(new QToolButton(parent), name);
    b->setText(caption);
    b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

// The name box: asks before its list drops down; a refusal keeps it closed.
class TFavoritesComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    std::function<bool()> OnDropDown;
    void showPopup() override
    {
        if (!OnDropDown || OnDropDown())
            QComboBox::showPopup();
    }
};

// Key presses of a widget to a handler that may swallow them (key set to 0).
class TKeyDownFilter : public QObject {
public:
    TKeyDownFilter(QObject* parent, std::function<void(int&)> handler) : QObject(parent), FHandler(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(e)->key();
            FHandler(key);
            if (key == 0)
                return true;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void(int&)> FHandler;
};

// The unsaved list's new, empty table holds nothing to lose, so its statements need not wait
// for the disk. At start they are the first write to a fresh write-ahead log, whose header SQLite
// syncs, with its folder, even at synchronous NORMAL: two syncs before the window could show,
// which take long on a busy disk. With the write-ahead log only (the rollback journal writes the
// database itself) and outside a transaction (where SQLite takes the setting), the connection
// writes without syncing and without copying the log into the database, so nothing unsynced
// reaches the database file; the next synced commit or checkpoint syncs the log with everything
// before it. A crash of the system before then loses only this change of the unsaved list's
// table. The connection's own settings come back after.
class TUnsyncedScope : public db::TWalSettingsScope {
public:
    explicit TUnsyncedScope(db::Connection& conn) : TWalSettingsScope(conn, {{"wal_autocheckpoint", 0}, {"synchronous", 0}}) {}
};

// The failure of a menu command or a button: a failure of the database is told with the
// command's name as its lead ("„Alle als blockiert markieren“ wurde nicht ausgeführt. Der
// Datenträger ist voll."); other failures as they are.
std::exception_ptr CommandFailure(const QString& caption)
{
    const std::exception_ptr error = std::current_exception();
    QString name = caption;
    name.remove(QLatin1Char('&'));
    const QString known = platform::KnownErrorText(error, QStringLiteral("„%1“ wurde nicht ausgeführt.").arg(name));
    return known.isEmpty() ? error : std::make_exception_ptr(platform::EKnownError(known));
}

// Runs a command of the list's life cycle. A failure the program knows passes on with `lead`
// before its cause ("Es wurde keine neue Empfängerliste angelegt. Der Datenträger ist voll.");
// the store has kept the open list open.
template <class Command>
void RunListCommand(const QString& lead, Command&& command)
{
    try {
        command();
    } catch (...) {
        platform::RethrowWithAction(lead);
    }
}

// Whether the wizard's run drops the rows whose address the list holds ("Keine Duplikate
// erstellen" on the page of the source chosen); true where that cannot be told.
bool RunDropsDuplicates(const TImportWizardForm& wizard)
{
    const char* name = nullptr;
    switch (wizard.ImportType()) {
    case itCSV:
        name = "RadioButtonCSVNoDuplicates";
        break;
    case itOutlook:
        name = "RadioButtonOutlookNoDuplicates";
        break;
    case itDatabase:
    case itAccess:
        name = "RadioButtonDBNoDuplicates";
        break;
    case itExcel:
        name = "RadioButtonXLSNoDuplicates";
        break;
    }
    const QRadioButton* option = name ? wizard.findChild<QRadioButton*>(QLatin1String(name)) : nullptr;
    return !option || option->isChecked();
}

} // namespace

// ---- building ----------------------------------------------------------------------------------

void TMainForm::BuildRecipientsPage()
{
    TabRecipients = PageNamed(new QWidget, "TabRecipients");
    TabRecipients->setProperty("Caption", QStringLiteral("Empfänger"));
    BackGroundBottom->addWidget(TabRecipients);
    auto* v = new QVBoxLayout(TabRecipients);
    auto* row = new QHBoxLayout;
    auto* combo = PageNamed(new TFavoritesComboBox(TabRecipients), "ComboBoxFavorites");
    ComboBoxFavorites = combo;
    MakeEditable(ComboBoxFavorites);
    ComboBoxFavorites->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxFavorites->lineEdit()->setMaxLength(50);
    SpeedButtonSaveFavorite = PageButton(TabRecipients, "SpeedButtonSaveFavorite", QStringLiteral("Speichern"));
    SpeedButtonSaveFavorite->setEnabled(false);
    SpeedButton1 = PageButton(TabRecipients, "SpeedButton1", QStringLiteral("Neu"), QStringLiteral("Eine neuen Empföngerliste anlegen."));
    SpeedButtonDeleteFavorite = PageButton(TabRecipients, "SpeedButtonDeleteFavorite", QStringLiteral("Löschen"));
    row->addWidget(new QLabel(QStringLiteral("Empfängerliste :"), TabRecipients));
    row->addWidget(ComboBoxFavorites, 1);
    row->addWidget(SpeedButtonSaveFavorite);
    row->addWidget(SpeedButton1);
    row->addWidget(SpeedButtonDeleteFavorite);
    v->addLayout(row);

    // The list grid comes when the page is first shown (EnsureListGrid).
    PanelRecipientsGrid = PageNamed(new QWidget(TabRecipients), "PanelRecipientsGrid");
    auto* gridLayout = new QVBoxLayout(PanelRecipientsGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    v->addWidget(PanelRecipientsGrid, 1);
    TabRecipients->installEventFilter(this);

    // The two button groups below the grid.
    auto* groups = new QHBoxLayout;
    auto* lists = PageNamed(new QGroupBox(QStringLiteral("Listen Operationen"), TabRecipients), "GroupBoxListOperations");
    auto* listsRow = new QHBoxLayout(lists);
    auto* importHolder = new QWidget(lists);
    auto* stack = new QGridLayout(importHolder);
    stack->setContentsMargins(0, 0, 0, 0);
    const QString importHint = QStringLiteral("Eine Empfängerliste importieren");
    SpeedButtonImport = PageButton(importHolder, "SpeedButtonImport", QStringLiteral("Import"), importHint);
    SpeedButtonImport1 = PageButton(importHolder, "SpeedButtonImport1", QStringLiteral("Import"), importHint);
    SpeedButtonImport2 = PageButton(importHolder, "SpeedButtonImport2", QStringLiteral("Import"), importHint);
    SpeedButtonImport3 = PageButton(importHolder, "SpeedButtonImport3", QStringLiteral("Import"), importHint);
    for (QToolButton* b : { SpeedButtonImport, SpeedButtonImport1, SpeedButtonImport2, SpeedButtonImport3 })
        stack->addWidget(b, 0, 0);
    SpeedButtonImport1->setVisible(false);
    SpeedButtonImport2->setVisible(false);
    SpeedButtonImport3->setVisible(false);
    SpeedButtonToggleMarks = PageButton(lists, "SpeedButtonToggleMarks", QStringLiteral("Status"), QStringLiteral("Status einer Mail setzen"));
    SpeedButtonRemoveDoubles = PageButton(lists, "SpeedButtonRemoveDoubles", QStringLiteral("Tools"), QStringLiteral("Empfängerliste bereinigen"));
    SpeedButtonSearchRecipients = PageButton(lists, "SpeedButtonSearchRecipients", QStringLiteral("Suche"), QStringLiteral("Empfänger suchen"));
    listsRow->addWidget(importHolder);
    listsRow->addWidget(SpeedButtonToggleMarks);
    listsRow->addWidget(SpeedButtonRemoveDoubles);
    listsRow->addWidget(SpeedButtonSearchRecipients);
    auto* files = PageNamed(new QGroupBox(QStringLiteral("Dateisystem Operationen"), TabRecipients), "GroupBoxFileOperations");
    auto* filesRow = new QHBoxLayout(files);
    SpeedButtonLoadrecipients = PageButton(files, "SpeedButtonLoadrecipients", QStringLiteral("Öffnen"), QStringLiteral("Empfängerliste aus Datei laden"));
    SpeedButtonSaverecipients = PageButton(files, "SpeedButtonSaverecipients", QStringLiteral("Export"),
                                           QStringLiteral("Diese Empfängerliste in einer Datei speichern"));
    filesRow->addWidget(SpeedButtonLoadrecipients);
    filesRow->addWidget(SpeedButtonSaverecipients);
    groups->addWidget(lists);
    groups->addWidget(files);
    groups->addStretch(1);
    v->addLayout(groups);

    // Menus.
    auto action = [this](QMenu* menu, const char* name, const QString& caption, void (TMainForm::*handler)(),
                         const QKeySequence& shortcut = QKeySequence()) {
        auto* a = PageNamed(new QAction(caption, menu), name);
        a->setShortcut(shortcut);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        menu->addAction(a);
        connect(a, &QAction::triggered, this, [this, handler, caption] {
            try {
                (this->*handler)();
            } catch (...) {
                if (OnApplicationException)
                    OnApplicationException(CommandFailure(caption));
            }
        });
        return a;
    };
    PopupMenuMarks = PageNamed(new QMenu(this), "PopupMenuMarks");
    MenuMarkSent = action(PopupMenuMarks, "MenuMarkSent", QStringLiteral("Selektierte Mail(s) als gesendet markieren"),
                          &TMainForm::MenuMarkSentClick);
    MenuMarkToSend = action(PopupMenuMarks, "MenuMarkToSend", QStringLiteral("Selektierte Mail(s) als zu senden markieren"),
                            &TMainForm::MenuMarkToSendClick);
    MenuMarkBlocked = action(PopupMenuMarks, "MenuMarkBlocked", QStringLiteral("Selektierte Mail(s) als blockiert markieren"),
                             &TMainForm::MenuMarkBlockedClick);
    PopupMenuMarks->addSeparator();
    MenuAllSentToSend = action(PopupMenuMarks, "MenuAllSentToSend", QStringLiteral("Alle gesendet als zu senden"),
                               &TMainForm::MenuAllSentToSendClick);
    MenuAllBlockedToSend = action(PopupMenuMarks, "MenuAllBlockedToSend", QStringLiteral("Alle blockiert als zu senden"),
                                  &TMainForm::MenuAllBlockedToSendClick);
    MenuAllBlocked = action(PopupMenuMarks, "MenuAllBlocked", QStringLiteral("Alle als blockiert markieren"),
                            &TMainForm::MenuAllBlockedClick);

    PopupMenuGridOperations = PageNamed(new QMenu(this), "PopupMenuGridOperations");
    MenuRemoveDoubles = action(PopupMenuGridOperations, "MenuRemoveDoubles", QStringLiteral("Duplikate entfernen"),
                               &TMainForm::MenuRemoveDoublesClick);
    MenuRemoveEmpty = action(PopupMenuGridOperations, "MenuRemoveEmpty", QStringLiteral("Leere E-Mail Adressen entfernen"),
                             &TMainForm::MenuRemoveEmptyClick);
    MenuRemoveInvalid = action(PopupMenuGridOperations, "MenuRemoveInvalid", QStringLiteral("Ungültige E-Mail Adressen entfernen"),
                               &TMainForm::MenuRemoveInvalidClick);
    PopupMenuGridOperations->addSeparator();
    MenuNextInvalid = action(PopupMenuGridOperations, "MenuNextInvalid", QStringLiteral("Springe zur nächsten ungültigen Adresse"),
                             &TMainForm::MenuNextInvalidClick);

    PopupMenuRecipientsGrid = PageNamed(new QMenu(this), "PopupMenuRecipientsGrid");
    QMenu* g = PopupMenuRecipientsGrid;
    const QString columnHint = QStringLiteral("Die Spalten E-Mail, First Name und Last Name können nicht umbenannt werden.");
    MenuAddColumn = action(g, "MenuAddColumn", QStringLiteral("Spalte hinzufügen"), &TMainForm::MenuAddColumnClick,
                           QKeySequence(Qt::CTRL | Qt::Key_Plus));
    MenuRenameColumn = action(g, "MenuRenameColumn", QStringLiteral("Spalte umbenennen"), &TMainForm::MenuRenameColumnClick);
    MenuRemoveColumn = action(g, "MenuRemoveColumn", QStringLiteral("Spalte entfernen"), &TMainForm::MenuRemoveColumnClick,
                              QKeySequence(Qt::CTRL | Qt::Key_Slash));
    MenuRenameColumn->setToolTip(columnHint);
    MenuRemoveColumn->setToolTip(columnHint);
    g->setToolTipsVisible(true);
    g->addSeparator();
    MenuInsertRow = action(g, "MenuInsertRow", QStringLiteral("Neue Reihe einfügen"), &TMainForm::MenuInsertRowClick);
    MenuInsertRow->setShortcut(QKeySequence()); // the grid's own Insert key
    MenuDeleteRows = action(g, "MenuDeleteRows", QStringLiteral("Gewählte Reihe(n) entfernen"), &TMainForm::MenuDeleteRowsClick,
                            QKeySequence(Qt::CTRL | Qt::Key_Delete));
    g->addSeparator();
    QMenu* cleaning = PageNamed(g->addMenu(QStringLiteral("Bereinigende Operationen")), "MenuCleaning");
    N1 = action(cleaning, "N1", QStringLiteral("Empfängerliste löschen"), &TMainForm::N1Click);
    cleaning->addActions(PopupMenuGridOperations->actions());
    g->addSeparator();
    QMenu* status = PageNamed(g->addMenu(QStringLiteral("Status ändern")), "MenuStatus");
    status->addActions(PopupMenuMarks->actions());
    g->addSeparator();
    MenuImport = action(g, "MenuImport", QStringLiteral("Eine Empfängerliste importieren"), &TMainForm::SpeedButtonImportClick,
                        QKeySequence(Qt::CTRL | Qt::Key_I));
    g->addSeparator();
    MenuLoadFromFile = action(g, "MenuLoadFromFile", QStringLiteral("Empfänger aus Datei laden"), &TMainForm::SpeedButtonLoadrecipientsClick,
                              QKeySequence(Qt::CTRL | Qt::Key_L));
    MenuSaveToFile = action(g, "MenuSaveToFile", QStringLiteral("Empfänger in Datei speichern"), &TMainForm::SpeedButtonSaverecipientsClick,
                            QKeySequence(Qt::CTRL | Qt::Key_S));
    g->addSeparator();
    MenuSearch = action(g, "MenuSearch", QStringLiteral("Empfänger suchen"), &TMainForm::SpeedButtonSearchRecipientsClick,
                        QKeySequence(Qt::CTRL | Qt::Key_F));
    // A disabled item only lasts while the menu is open.
    connect(g, &QMenu::aboutToHide, this, [this] {
        MenuRenameColumn->setEnabled(true);
        MenuRemoveColumn->setEnabled(true);
        MenuDeleteRows->setEnabled(true);
    });

    // The duplicate dialog (two grids) is made when it is first opened.

    // Buttons and the name box.
    auto guarded = [this](void (TMainForm::*handler)(), QAbstractButton* button) {
        return [this, handler, button] {
            try {
                (this->*handler)();
            } catch (...) {
                if (OnApplicationException)
                    OnApplicationException(CommandFailure(button->text()));
            }
        };
    };
    connect(SpeedButtonSaveFavorite, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonSaveFavoriteClick, SpeedButtonSaveFavorite));
    connect(SpeedButton1, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonDeleterecipientsClick, SpeedButton1));
    connect(SpeedButtonDeleteFavorite, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonDeleteFavoriteClick, SpeedButtonDeleteFavorite));
    connect(SpeedButtonImport, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonImportClick, SpeedButtonImport));
    connect(SpeedButtonToggleMarks, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonToggleMarksClick, SpeedButtonToggleMarks));
    connect(SpeedButtonRemoveDoubles, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonRemoveDoublesClick, SpeedButtonRemoveDoubles));
    connect(SpeedButtonSearchRecipients, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonSearchRecipientsClick, SpeedButtonSearchRecipients));
    connect(SpeedButtonLoadrecipients, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonLoadrecipientsClick, SpeedButtonLoadrecipients));
    connect(SpeedButtonSaverecipients, &QToolButton::clicked, this, guarded(&TMainForm::SpeedButtonSaverecipientsClick, SpeedButtonSaverecipients));
    connect(ComboBoxFavorites, &QComboBox::activated, this, [this] {
        try {
            ComboBoxFavoritesSelect();
        } catch (...) {
            if (OnApplicationException)
                OnApplicationException(std::current_exception());
        }
    });
    combo->OnDropDown = [this] {
        bool allow = true;
        try {
            ComboBoxFavoritesDropDown(allow);
        } catch (...) {
            allow = false;
            if (OnApplicationException)
                OnApplicationException(std::current_exception());
        }
        return allow;
    };
    auto* keys = new TKeyDownFilter(ComboBoxFavorites, [this](int& key) { ComboBoxFavoritesKeyDown(key); });
    ComboBoxFavorites->installEventFilter(keys);
    ComboBoxFavorites->lineEdit()->installEventFilter(keys);
}

recipients::TRecipientsGrid* TMainForm::EnsureListGrid()
{
    if (StringGridFavorites)
        return StringGridFavorites;
    // A start shows the sender page: the grid (and the code and data of the data grid) comes
    // when the recipients page is first shown, over the list the store opened at start.
    StringGridFavorites = new recipients::TRecipientsGrid(PanelRecipientsGrid);
    PanelRecipientsGrid->layout()->addWidget(StringGridFavorites);
    // The shortcuts work in the grid also while its menu is closed.
    for (QAction* a : { MenuAddColumn, MenuRemoveColumn, MenuDeleteRows, MenuImport, MenuLoadFromFile, MenuSaveToFile, MenuSearch })
        StringGridFavorites->addAction(a);
    StringGridFavorites->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StringGridFavorites, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenuRecipientsGridPopup();
        PopupMenuRecipientsGrid->popup(StringGridFavorites->mapToGlobal(pos));
    });
    auto* lists = new TFocusReturn(TabRecipients, StringGridFavorites);
    lists->GuardGreying(SpeedButtonSaveFavorite);
    lists->GuardGreying(SpeedButtonDeleteFavorite);
    lists->ReturnAfterClick(SpeedButtonDeleteFavorite);
    WireRecipientsPage();
    return StringGridFavorites;
}

bool TMainForm::PostListEdit()
{
    // Without the grid nothing was typed into the list.
    return !StringGridFavorites || StringGridFavorites->PostPendingEdit();
}

void TMainForm::WireRecipientsPage()
{
    recipients::TRecipientsGrid* grid = StringGridFavorites;
    if (!grid || !FListStore)
        return;
    grid->SetStore(FListStore.get());
    grid->OnDataChange = [this](db::TDataSource*, db::TField*) { StringGridFavoritesDataChange(); };
    grid->OnEdited = [this] { StringGridEdited(); };
    grid->OnKeyDown = [this](xdb::TXCustomDBGrid*, int&, xdb::TShiftState) { StringGridFavoritesKeyDown(); };
    grid->OnMouseDown = [this](xdb::TXCustomDBGrid*, tk::TMouseButton, xdb::TShiftState, int, int) { StringGridFavoritesMouseDown(); };
    grid->OnEnter = [this](xdb::TXCustomDBGrid*) { StringGridFavoritesEnter(); };
    grid->OnTitleClick = [this](xdb::TXColumn* column) {
        try {
            StringGridFavoritesTitleClick(column);
        } catch (...) {
            if (OnApplicationException)
                OnApplicationException(std::current_exception());
        }
    };
    grid->OnPaintColumnCell = [this](xdb::TXCustomDBGrid*, const QRect&, int, xdb::TXColumn* column, bool, xdb::TSelections,
                                     tk::TColor&, tk::TFont& font, const QImage*&) { StringGridFavoritesPaintColumnCell(column, font); };
    grid->OnSearchNotFound = [this](QWidget* dialog) {
        if (BeepSound)
            BeepSound();
        else
            QApplication::beep();
        if (FlashWindow)
            FlashWindow(dialog);
        else
            QApplication::alert(dialog);
    };
}

// ---- helpers -----------------------------------------------------------------------------------

void TMainForm::SetListChanged(bool on, bool edited)
{
    SpeedButtonSaveFavorite->setEnabled(on);
    FListEdited = on && (edited || FListEdited);
}

std::optional<QString> TMainForm::AskInput(const QString& caption, const QString& prompt, const QString& value)
{
    if (InputQuery)
        return InputQuery(caption, prompt, value);
    bool ok = false;
    const QString text = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, value, &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

QString TMainForm::AskFileName(bool save)
{
    if (FileDialog)
        return FileDialog(save, kListFileFilter, QStringLiteral("csv"));
    const QString filter = importwizard::ToNameFilter(kListFileFilter);
    if (!save) {
        const QString file = QFileDialog::getOpenFileName(this, QString(), core::DialogStartFolder(), filter);
        core::RememberDialogFolder(file);
        return file;
    }
    QFileDialog dialog(this);
    dialog.setDirectory(core::DialogStartFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The list code asks before it overwrites a file.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    core::RememberDialogFolder(dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}

QString TMainForm::RecipientsPositionText()
{
    recipients::TRecipientsGrid* grid = Grid();
    const int count = grid->RowCount();
    const int row = grid->Row();
    QString text = row == -1 ? QString::number(count + 1) + QLatin1Char('/') + QString::number(count + 1)
                             : QString::number(row) + QLatin1Char('/') + QString::number(count);
    const int n = grid->SelectionCountWithCurrent();
    if (n > 0)
        text += QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    return text;
}

// ---- the list at start and close ---------------------------------------------------------------

bool TMainForm::NewUnsavedList()
{
    if (!ADOConnection1.Connected())
        return false;
    {
        TUnsyncedScope quick(ADOConnection1);
        // (Cancelled: the open list stays open, as the caller shows it.)
        if (!FListStore->NewUnsavedList())
            return false;
    }
    ComboBoxFavorites->setCurrentIndex(-1);
    ComboBoxFavorites->setEditText(QString());
    if (StringGridFavorites)
        StringGridFavorites->ShowFirstColumn();
    SetListChanged(false);
    return true;
}

void TMainForm::FillListNames()
{
    ComboBoxFavorites->clear();
    if (ADOConnection1.Connected())
        ComboBoxFavorites->addItems(FListStore->GetListNames());
    ComboBoxFavorites->setCurrentIndex(-1);
    ComboBoxFavorites->setEditText(QString());
}

void TMainForm::OpenRememberedList(int index, int listId)
{
    if (!ADOConnection1.Connected())
        return;
    QString name;
    if (listId >= 0)
        name = ADOConnection1.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                         .arg(db::QuoteName("Name"), db::QuoteName("RecipientsLists"), db::QuoteName("ID")),
                                     {listId})
                   .toString();
    if (name.isEmpty() && index >= 0 && index < ComboBoxFavorites->count())
        name = ComboBoxFavorites->itemText(index);
    const int item = ComboBoxFavorites->findText(name, Qt::MatchFixedString);
    // A list left behind by a run of this user that is gone is opened: its recovery is offered.
    QString lockedBy;
    const bool locked = !name.isEmpty() && FListStore->GetLockedBy(name, lockedBy) && !FListStore->IsStaleLock(lockedBy);
    if (name.isEmpty() || item < 0 || locked) {
        NewUnsavedList();
        return;
    }
    ComboBoxFavorites->setCurrentIndex(item);
    ComboBoxFavoritesSelect();
}

bool TMainForm::AskSaveList() { return AskSaveListAs(ComboBoxFavorites->currentText()); }

bool TMainForm::AskSaveListAs(const QString& name)
{
    if (!ADOConnection1.Connected() || !FListStore)
        return true;
    // A typed value the database refused: told once, and nothing is asked over it.
    if (!PostListEdit())
        return false;
    const bool changed = SpeedButtonSaveFavorite->isEnabled();
    const QStringList before = FListStore->GetListNames();
    const bool goOn = FListStore->AskSaveList(name, changed);
    if (goOn && changed)
        SetListChanged(false);
    if (FListStore->GetListNames() != before) {
        // Saved under a new name: the name box lists it.
        FillListNames();
        ShowListName(name);
    }
    return goOn;
}

void TMainForm::ShowListName(const QString& name)
{
    ComboBoxFavorites->setCurrentIndex(name.isEmpty() ? -1 : ComboBoxFavorites->findText(name, Qt::MatchFixedString));
    ComboBoxFavorites->setEditText(name);
}

void TMainForm::CloseList()
{
    // Releases a stored list's lock and backup, or drops the unsaved list's table (a long
    // list's on a thread while the window waits).
    if (ADOConnection1.Connected())
        FListStore->CloseListWaiting();
}

// ---- the name box and its buttons --------------------------------------------------------------

void TMainForm::ComboBoxFavoritesSelect()
{
    if (!ADOConnection1.Connected())
        return;
    // Enter in the box (after its inline completion), a pick from its list, the wheel or a
    // paging key all arrive here: the open list is never replaced without the save question.
    const QString wanted = ComboBoxFavorites->currentText();
    const QString wantedTable = FListStore->ListNameToTable(wanted);
    const QString openTable = FListStore->TableName();
    const bool changedBefore = SpeedButtonSaveFavorite->isEnabled();
    if (!openTable.isEmpty()) {
        // A name of no stored list stays in the box as the name to save under.
        if (wantedTable.isEmpty() || wantedTable == FListStore->TEMP)
            return;
        const QString openName = FListStore->OpenListName();
        if (wantedTable == openTable) {
            ShowListName(openName);
            return;
        }
        if (!PostListEdit()) {
            ShowListName(openName);
            return;
        }
        // Keys typed into the box itself changed no row: picking a list by its name is no edit.
        if (SpeedButtonSaveFavorite->isEnabled() && FListEdited) {
            // The question is about the open list, under its own name (or "unbenannt").
            ShowListName(openName);
            if (!AskSaveListAs(openName))
                return;
        }
        ShowListName(wanted);
    }
    const bool changed = SpeedButtonSaveFavorite->isEnabled();
    bool opened = false, cancelled = false;
    try {
        RunListCommand(QStringLiteral("Die Empfängerliste \"%1\" wurde nicht geöffnet.").arg(wanted),
                       [&] { opened = FListStore->OpenStoredList(wanted, &cancelled); });
    } catch (...) {
        // The list that was open stays open, under its own name and with its changes.
        ShowListName(FListStore->IsUnsavedOpen() ? QString() : FListStore->OpenListName());
        SetListChanged(changed);
        throw;
    }
    if (cancelled) {
        // "Abbrechen": the list that was open stays open, as it was (an unsaved list's "Nein"
        // to saving discarded nothing: it keeps its changes).
        ShowListName(FListStore->IsUnsavedOpen() ? QString() : FListStore->OpenListName());
        SetListChanged(FListStore->IsUnsavedOpen() ? changedBefore : changed);
        return;
    }
    if (!opened) {
        // Refused or unknown: the store started a new unsaved list.
        ComboBoxFavorites->setCurrentIndex(-1);
        ComboBoxFavorites->setEditText(QString());
    }
    if (StringGridFavorites) {
        StringGridFavorites->ShowFirstColumn();
        if (BackGroundBottom->currentWidget() == TabRecipients)
            StringGridFavorites->setFocus();
    }
    SetListChanged(false);
}

void TMainForm::ComboBoxFavoritesDropDown(bool& allow) { allow = AskSaveList(); }

void TMainForm::ComboBoxFavoritesKeyDown(int& key)
{
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // The arrows would switch lists over unsaved changes.
        if (SpeedButtonSaveFavorite->isEnabled())
            key = 0;
        return;
    }
    // Enter picks the list the box names (it reaches the box twice: from its line edit and
    // from the box itself); it types no name.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return;
    // A name typed for saving under it; no row changed.
    SetListChanged(true, false);
}

void TMainForm::SpeedButtonSaveFavoriteClick()
{
    if (!ADOConnection1.Connected() || !PostListEdit())
        return;
    const QString name = ComboBoxFavorites->currentText();
    try {
        if (!FListStore->SaveList(name))
            return;
    } catch (...) {
        // Nothing was stored (the save runs in one transaction): the list stays open with its
        // changes and the save button on.
        const QString known = platform::KnownErrorText(std::current_exception(), QStringLiteral("Die Empfängerliste wurde nicht gespeichert."));
        if (known.isEmpty())
            throw;
        platform::ShowKnownError(known);
        return;
    }
    FillListNames();
    ComboBoxFavorites->setCurrentIndex(ComboBoxFavorites->findText(name, Qt::MatchFixedString));
    ComboBoxFavorites->setEditText(name);
    SetListChanged(false);
}

void TMainForm::SpeedButtonDeleteFavoriteClick()
{
    if (!ADOConnection1.Connected() || !PostListEdit())
        return;
    const QString name = ComboBoxFavorites->currentText();
    const QString table = FListStore->ListNameToTable(name);
    // Deleting another list than the open one (or discarding while a stored list is open)
    // replaces the open list afterwards: its changes are asked about first.
    const bool other = table.isEmpty() ? !FListStore->IsUnsavedOpen() : table != FListStore->TableName();
    if (other && SpeedButtonSaveFavorite->isEnabled() && !AskSaveListAs(FListStore->OpenListName())) {
        ShowListName(name);
        return;
    }
    ShowListName(name);
    QString nowOpen;
    const bool changed = SpeedButtonSaveFavorite->isEnabled();
    const QString openBefore = FListStore->TableName();
    try {
        bool done = false;
        RunListCommand(!table.isEmpty() ? QStringLiteral("Die Empfängerliste \"%1\" wurde nicht gelöscht.").arg(name)
                                        : QStringLiteral("Die ungespeicherte Liste wurde nicht verworfen."),
                       [&] { done = FListStore->DeleteList(name, nowOpen); });
        if (!done)
            return;
    } catch (...) {
        // The names as they are now (the list may be gone while the next one could not be
        // opened), and the list that is open under its name. A list that stayed open keeps its
        // changes; a new unsaved list in a deleted list's place has none.
        try {
            FillListNames();
        } catch (...) {
            // The box keeps the names it showed; the first failure is the one told.
        }
        ShowListName(table.isEmpty() && FListStore->TableName() == openBefore ? name : nowOpen);
        SetListChanged(FListStore->TableName() == openBefore && changed);
        throw;
    }
    Grid()->ShowFirstColumn();
    FillListNames();
    if (!nowOpen.isEmpty()) {
        ComboBoxFavorites->setCurrentIndex(ComboBoxFavorites->findText(nowOpen, Qt::MatchFixedString));
        ComboBoxFavorites->setEditText(nowOpen);
    }
    SetListChanged(false);
    Grid()->FocusCell(1, 1);
}

void TMainForm::SpeedButtonDeleterecipientsClick()
{
    if (!PostListEdit())
        return;
    const bool changed = SpeedButtonSaveFavorite->isEnabled();
    const QString name = ComboBoxFavorites->currentText();
    if (!AskSaveList())
        return;
    // The open list is released when the new one is made: a database that refuses leaves it
    // open with what it held (an unsaved list's "Nein" discarded nothing yet).
    bool done = false;
    try {
        RunListCommand(QStringLiteral("Es wurde keine neue Empfängerliste angelegt."), [&] { done = NewUnsavedList(); });
    } catch (...) {
        ShowListName(FListStore->IsUnsavedOpen() ? name : FListStore->OpenListName());
        SetListChanged(FListStore->IsUnsavedOpen() ? changed : SpeedButtonSaveFavorite->isEnabled());
        throw;
    }
    if (!done && FListStore->IsUnsavedOpen()) {
        // "Abbrechen" while the unsaved list was dropped: it stays open as it was.
        ShowListName(name);
        SetListChanged(changed);
    }
}

// ---- commands ----------------------------------------------------------------------------------

void TMainForm::SpeedButtonImportClick()
{
    if (!ADOConnection1.Connected() || FListStore->TableName().isEmpty() || !PostListEdit())
        return;
    recipients::TRecipientsGrid* grid = Grid();
    // The wizard's columns: the list's fields without "_"-names and Status, in table order.
    const QStringList columns = FListStore->ImportColumns();
    const qsizetype emailIndex = std::max<qsizetype>(0, columns.indexOf(QStringLiteral("Email"), 0));
    int failed = 0;
    QString firstFailedEmail;
    // A run that failed and stored nothing (rolled back whole) changed nothing, unless the wizard
    // added a column.
    bool storedNothing = false, columnAdded = false;
    {
        TImportWizardForm wizard(this);
        wizard.SetDialogs(ImportWizardDialogs);
        wizard.SetImportTypes(TImportTypes::All());
        wizard.OnNewColumn = [grid, &columnAdded](const QString& name) {
            const bool added = grid->AddColumn(name);
            columnAdded = columnAdded || added;
            return added;
        };
        wizard.setDescriptions(columns);
        // The first failure of the database itself (the disk full) ends the run; the rows
        // before it are kept, and one message says how many.
        std::exception_ptr runFailure;
        qint64 rowsBefore = -1;
        wizard.OnDoRowOutput = [&](const QString& column, const QString& value) {
            try {
                return grid->IsDuplicate(column, value);
            } catch (const db::EDatabaseError& e) {
                if (e.IsKnown() && !runFailure)
                    runFailure = std::current_exception();
                throw;
            }
        };
        wizard.OnRowOutput = [&](QStringList& row) {
            const QString email = row.value(emailIndex);
            try {
                if (!grid->AddImportedRow(row) && failed++ == 0)
                    firstFailedEmail = email;
            } catch (const db::EDatabaseError& e) {
                if (e.IsKnown() && !runFailure)
                    runFailure = std::current_exception();
                throw;
            }
        };
        // Rows the wizard kept as UTF-8 go in as they are.
        wizard.OnDoRowOutputUtf8 = [&](QByteArrayView email) {
            try {
                return grid->IsDuplicateEmailUtf8(email);
            } catch (const db::EDatabaseError& e) {
                if (e.IsKnown() && !runFailure)
                    runFailure = std::current_exception();
                throw;
            }
        };
        wizard.OnRowOutputUtf8 = [&](const QList<QByteArrayView>& row) {
            try {
                if (!grid->AddImportedUtf8Row(row.constData(), row.size()) && failed++ == 0)
                    firstFailedEmail = QString::fromUtf8(row.value(emailIndex));
            } catch (const db::EDatabaseError& e) {
                if (e.IsKnown() && !runFailure)
                    runFailure = std::current_exception();
                throw;
            }
        };
        wizard.OnRowsAhead = [&](qint64 rows) { FListStore->ExpectBulkRows(rows); };
        // The run's rows go into one transaction, committed also after Cancel or a failure. Rows
        // the store held back and the database refused come back with Status first. Another
        // program holding the database at the start is asked about: "Wiederholen" begins the
        // run again, "Abbrechen" leaves the wizard on its overview.
        wizard.OnRunStart = [&] {
            runFailure = nullptr;
            for (;;) {
                try {
                    // A list opened without its address keys gets them now, on a thread while the
                    // window waits: the run's duplicate test looks them up. "Abbrechen" there
                    // leaves the wizard on its overview, nothing imported; a database that
                    // refuses them is told as the import's end, and "Fertigstellen" tries again.
                    if (RunDropsDuplicates(wizard)) {
                        bool prepared = false;
                        try {
                            prepared = FListStore->PrepareDuplicateTest();
                        } catch (const db::EDatabaseError& e) {
                            if (e.IsBusy() || !e.IsKnown())
                                throw;
                            throw platform::EKnownError(
                                recipients::TRecipientListStore::BulkStopText(QStringLiteral("Der Import wurde abgebrochen."), 0, e));
                        }
                        if (!prepared)
                            throw TImportWizardForm::TRunDeclined();
                    }
                    // (The store knows the rows the list held, for the count of a failure.)
                    FListStore->BeginBulkInsert([&](const QStringList& values) {
                        if (failed++ == 0)
                            firstFailedEmail = values.value(emailIndex + 1);
                    });
                    rowsBefore = FListStore->BulkRowsBefore();
                    return;
                } catch (const db::EDatabaseError& e) {
                    if (!e.IsBusy())
                        throw;
                    if (!platform::AskRetryBusy(e.message()))
                        throw TImportWizardForm::TRunDeclined();
                }
            }
        };
        wizard.OnRunEnd = [&] {
            try {
                FListStore->EndBulkInsert();
            } catch (const db::EDatabaseError& e) {
                if (!e.IsKnown())
                    throw;
                if (!runFailure)
                    runFailure = std::current_exception();
            }
            if (!runFailure) {
                // A source that failed in the middle of the run (a damaged file, a server that
                // went away, a table another program dropped): the rows before it are kept, and
                // the message says how many.
                const std::exception_ptr source = std::current_exception();
                if (!source || platform::KnownErrorText(source).isEmpty())
                    return;
                runFailure = source;
            }
            // (A database that cannot even be read to count them holds what the run committed.)
            qint64 stored = FListStore->BulkCommittedRows();
            try {
                if (rowsBefore >= 0)
                    stored = FListStore->RowCount() - rowsBefore;
            } catch (const db::EDatabaseError&) {
            }
            const std::exception_ptr failure = std::exchange(runFailure, nullptr);
            storedNothing = stored <= 0;
            wizard.ShowRowsKept(std::max<qint64>(stored, 0));
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                throw platform::EKnownError(
                    recipients::TRecipientListStore::BulkStopText(QStringLiteral("Der Import wurde abgebrochen."), stored, e));
            }
        };
        wizard.ShowModal();
    }
    grid->Reopen();
    if (!storedNothing || columnAdded)
        SetListChanged(true);
    if (failed > 0) {
        QString text = QStringLiteral("Ein Eintrag konnte der Dantenbank nicht hinzugefügt werden: \"") + firstFailedEmail + QLatin1Char('\'');
        if (failed > 1)
            text += QStringLiteral(" (") + QString::number(failed) + QStringLiteral(" Einträge insgesamt)");
        MessageBox(windowTitle(), text, QMessageBox::Ok);
    }
}

void TMainForm::SpeedButtonToggleMarksClick()
{
    PopupMenuMarks->popup(SpeedButtonToggleMarks->mapToGlobal(QPoint(0, 0)));
}

void TMainForm::SpeedButtonRemoveDoublesClick()
{
    PopupMenuGridOperations->popup(SpeedButtonRemoveDoubles->mapToGlobal(QPoint(0, 0)));
}

void TMainForm::SpeedButtonSearchRecipientsClick() { Grid()->Search(); }

void TMainForm::SpeedButtonLoadrecipientsClick()
{
    if (!ADOConnection1.Connected() || !AskSaveList())
        return;
    const QString fileName = AskFileName(false);
    if (fileName.isEmpty())
        return;
    const QString before = FListStore->TableName();
    Grid()->LoadFromFile(fileName);
    if (FListStore->TableName() == before && !FListStore->IsUnsavedOpen()) {
        // Refused before anything changed (the file, or the database): the list stays as it was.
        ShowListName(FListStore->OpenListName());
        return;
    }
    ComboBoxFavorites->setCurrentIndex(-1);
    ComboBoxFavorites->setEditText(QString());
    SetListChanged(true);
}

void TMainForm::SpeedButtonSaverecipientsClick()
{
    if (!ADOConnection1.Connected() || !PostListEdit())
        return;
    const QString fileName = AskFileName(true);
    if (!fileName.isEmpty())
        Grid()->SaveToFile(fileName);
}

void TMainForm::MenuMarkSentClick() { Grid()->SetStatusOfSelection(1); }
void TMainForm::MenuMarkToSendClick() { Grid()->SetStatusOfSelection(0); }
void TMainForm::MenuMarkBlockedClick() { Grid()->SetStatusOfSelection(2); }
void TMainForm::MenuAllSentToSendClick() { Grid()->MarkAllSentAsUnsent(); }
void TMainForm::MenuAllBlockedToSendClick() { Grid()->MarkAllBlockedAsUnsent(); }
void TMainForm::MenuAllBlockedClick() { Grid()->MarkAllAsBlocked(); }

void TMainForm::MenuRemoveDoublesClick()
{
    if (Grid()->TableName().isEmpty() || !PostListEdit())
        return;
    // The dialog looks through the address keys: a list opened without them gets them first, on
    // a thread while the window waits ("Abbrechen": no dialog, nothing changed).
    if (!FListStore->PrepareDuplicateTest())
        return;
    if (!RemoveDoublesForm)
        RemoveDoublesForm = new recipients::TRemoveDoublesForm(this);
    RemoveDoublesForm->SetConnection(&ADOConnection1);
    RemoveDoublesForm->SetTableName(Grid()->TableName());
    RemoveDoublesForm->SetFieldNames(Grid()->GetFieldNames());
    RemoveDoublesForm->SetListName(ComboBoxFavorites->currentText());
    RemoveDoublesForm->SetListGrid(Grid());
    RemoveDoublesForm->exec();
    SetListChanged(true);
}

void TMainForm::MenuRemoveEmptyClick() { Grid()->RemoveEmptyAddresses(); }
void TMainForm::MenuRemoveInvalidClick() { Grid()->RemoveInvalidAddresses(); }

void TMainForm::MenuNextInvalidClick()
{
    // Without a further invalid address the list code beeps and flashes the window.
    Grid()->GotoNextInvalid();
}

void TMainForm::MenuAddColumnClick()
{
    if (!PostListEdit())
        return;
    const auto text = AskInput(QStringLiteral("Spalte hinzufügen"), QStringLiteral("Bitte geben Sie einen Namen für die neue Spalte an:"), QString());
    if (!text || text->isEmpty())
        return;
    Grid()->AddColumn(*text);
    SetListChanged(true);
}

void TMainForm::MenuRenameColumnClick()
{
    const QString field = Grid()->FocusedFieldName();
    if (field.isEmpty() || !PostListEdit())
        return;
    const auto text = AskInput(QStringLiteral("Spalte umbennen"),
                               QStringLiteral("Bitte geben Sie den neuen Namen für die Spalte '") + field + QStringLiteral("\" an:"), field);
    if (!text || text->isEmpty())
        return;
    Grid()->RenameColumn(field, *text);
    SetListChanged(true);
}

void TMainForm::MenuRemoveColumnClick()
{
    const QString field = Grid()->FocusedFieldName();
    if (field.isEmpty() || !PostListEdit())
        return;
    const auto answer = MessageBox(QStringLiteral("Bestätigung"), QStringLiteral("Möchten Sie die Spalte \"") + field + QStringLiteral("\" wirklich löschen?"),
                                   QMessageBox::Ok | QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        Grid()->DropColumn(field);
    SetListChanged(true);
}

void TMainForm::MenuInsertRowClick()
{
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Insert, Qt::NoModifier);
    QApplication::sendEvent(Grid(), &up);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
    QApplication::sendEvent(Grid(), &down);
}

void TMainForm::MenuDeleteRowsClick() { Grid()->DeleteSelectedRows(); }

void TMainForm::PopupMenuRecipientsGridPopup()
{
    const bool userColumn = Grid()->FocusedColumnIndex() > 3;
    MenuRenameColumn->setEnabled(userColumn);
    MenuRemoveColumn->setEnabled(userColumn);
    MenuDeleteRows->setEnabled(Grid()->RowCount() > 0);
}

// ---- grid events -------------------------------------------------------------------------------

void TMainForm::StringGridFavoritesTitleClick(xdb::TXColumn* column)
{
    if (column)
        Grid()->SetSortField(column->FieldName());
}

void TMainForm::StringGridFavoritesDataChange()
{
    if (BackGroundBottom->currentWidget() != TabRecipients)
        return;
    // The panel holds the largest position of the list ("count/count") and the text shown; it
    // keeps its 100 pixels while they fit, and the first panel gives up what it needs.
    const QString text = RecipientsPositionText();
    const QString count = QString::number(Grid()->RowCount() + 1);
    const QFontMetrics fm(StatusBar1->font());
    const int need = std::max({ 100, fm.horizontalAdvance(count + QLatin1Char('/') + count) + 12, fm.horizontalAdvance(text) + 12 });
    if (StatusBar1->Panels()[1]->Width() < need) {
        StatusBar1->Panels()[1]->SetWidth(need);
        StatusBar1Resize();
    }
    StatusBar1->Panels()[1]->SetText(text);
}

void TMainForm::StringGridFavoritesPaintColumnCell(xdb::TXColumn* column, tk::TFont& font)
{
    if (column->FieldName().compare(QLatin1String("Email"), Qt::CaseInsensitive) != 0)
        return;
    const db::TField* field = column->Field();
    if (field && !recipients::TRecipientListStore::IsValidAddress(field->AsString()))
        font.SetColor(gfx::clRed);
}

void TMainForm::TabRecipientsHide() { StatusBar1->Panels()[1]->SetText(QString()); }

void TMainForm::StringGridFavoritesKeyDown() { SetListChanged(true); }

void TMainForm::StringGridEdited() { SetListChanged(true); }

void TMainForm::StringGridFavoritesEnter()
{
    if (Grid()->SelectedIndex() == 0)
        Grid()->SetSelectedIndex(1);
}

void TMainForm::StringGridFavoritesMouseDown()
{
    // A refused post is told by the store; the click itself goes on in the grid.
    (void)PostListEdit();
}

} // namespace app

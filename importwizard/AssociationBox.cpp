/*
 * Builds the mapping page's list of target columns: one row per description, each an editable
 * combo of source values with a label beside it, placed by hand inside a scroll area. Rows are
 * created and kept in FRows in reverse order of the descriptions and laid out from the bottom up.
 * The first description therefore shows on top, while FRows[0], and entry 0 of every selection
 * list, belongs to the last one. Choices travel as lists of decimal item indices ("-1" for none):
 * GetSelectedItems reads them and SetSelectedItems puts them back by row position, around each
 * refill or rebuild of the rows.
 */
#include "importwizard/AssociationBox.h"
#include "controls/ORVForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

namespace {
// Sizes placed for the design font, grown with a larger one (like the wizard's pages).
int Scaled(const QWidget* w, int v) { return qRound(v * OrvFontScale(w->font(), 96)); }
} // namespace

// ---- TAssociationRow ---------------------------------------------------------------------

TAssociationRow::TAssociationRow(QWidget* parent)
    : QWidget(parent)
{
    fComboBox = new QComboBox(this);
    fComboBox->setObjectName(QStringLiteral("fComboBox"));
    // NoInsert keeps typed text out of the item list, so GetItemIndex has to match typed text
    // against the items itself.
    fComboBox->setEditable(true);
    fComboBox->setInsertPolicy(QComboBox::NoInsert);
    fComboBox->setGeometry(0, 0, Scaled(this, 140), Scaled(this, TAssociationBox::RowHeight) - 2);
    fLabel = new QLabel(this);
    fLabel->setObjectName(QStringLiteral("fLabel"));
    fLabel->move(Scaled(this, 150), Scaled(this, 4));
    // A chosen value shows from its start (a long one would otherwise show only its end).
    connect(fComboBox, &QComboBox::activated, this, [this] { ShowTextStart(); });
}

void TAssociationRow::ShowTextStart()
{
    if (QLineEdit* edit = fComboBox->lineEdit())
        edit->setCursorPosition(0);
}

QString TAssociationRow::DisplayText(const QString& value)
{
    // A longer value becomes MaxShownLength - 1 of its units and an ellipsis, one unit fewer when
    // the last kept unit is a high surrogate.
    if (value.size() <= MaxShownLength)
        return value;
    // Do not split a surrogate pair.
    qsizetype keep = MaxShownLength - 1;
    if (value.at(keep - 1).isHighSurrogate())
        --keep;
    return value.left(keep) + QChar(0x2026);
}

void TAssociationRow::SetItems(const QStringList& values)
{
    // A value of a megabyte as an item makes every size calculation of the combo crawl, and the
    // edit field (32767 characters at most) could no longer match its own item.
    QStringList shown;
    shown.reserve(values.size());
    for (const QString& v : values)
        shown.append(DisplayText(v));
    // Taken before clear() empties the edit field, so the refill can choose the same value again
    // by its text.
    const QString remembered = fComboBox->currentText();
    fComboBox->clear();
    fComboBox->addItems(shown);
    // In keep mode the row starts with nothing chosen; TAssociationBox::SetDropDownValues then
    // restores the old choices by index.
    if (FKeepMode) {
        fComboBox->setCurrentIndex(-1);
        return;
    }
    // Otherwise the first item equal to the old text, ignoring case, is chosen; no match leaves
    // the row at -1.
    int found = -1;
    for (int i = 0; i < shown.size(); ++i) {
        if (shown[i].compare(remembered, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    fComboBox->setCurrentIndex(found);
    ShowTextStart();
}

void TAssociationRow::SetCaption(const QString& text)
{
    fLabel->setText(text);
    fLabel->adjustSize();
}

void TAssociationRow::SetItemIndex(int i)
{
    fComboBox->setCurrentIndex(i >= 0 && i < fComboBox->count() ? i : -1);
    ShowTextStart();
}

int TAssociationRow::GetItemIndex() const
{
    const int index = fComboBox->currentIndex();
    const QString text = fComboBox->currentText();
    // The index counts only while the edit shows exactly its item's text; once the user edits the
    // text, the index is stale and the typed text decides.
    if (index >= 0 && fComboBox->itemText(index) == text)
        return index;
    // The user typed into the combo: the typed text selects the item it names, if any. An empty
    // text chooses nothing, also when the source has an empty value.
    if (text.isEmpty())
        return -1;
    for (int i = 0; i < fComboBox->count(); ++i) {
        if (fComboBox->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TAssociationRow::Text() const
{
    return fComboBox->currentText();
}

// ---- TAssociationBox ---------------------------------------------------------------------

TAssociationBox::TAssociationBox(QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FContent = new QWidget;
    FContent->setObjectName(QStringLiteral("AssociationRows"));
    FContent->setAutoFillBackground(false);
    setWidget(FContent);
    viewport()->setAutoFillBackground(false);
}

void TAssociationBox::SetDescriptions(const QStringList& descriptions)
{
    fDescriptions = descriptions;
    RebuildRows();
}

void TAssociationBox::SetDropDownValues(const QStringList& values)
{
    // Read before the refill, because SetItems replaces each combo's items and loses the choices.
    const QStringList remembered = GetSelectedItems();
    fDropDownValues = values;
    for (TAssociationRow* row : std::as_const(FRows)) {
        row->SetKeepMode(FKeep);
        row->SetItems(fDropDownValues);
    }
    // In keep mode each row gets back the same item number by position, even when the values
    // differ; otherwise each row has already chosen again by text.
    if (FKeep)
        SetSelectedItems(remembered);
}

void TAssociationBox::RebuildRows()
{
    // Read before the rows are deleted, so the choices survive a change of descriptions.
    QStringList remembered = GetSelectedItems();
    qDeleteAll(FRows);
    FRows.clear();
    const int n = int(fDescriptions.size());
    if (n == 0) {
        LayoutRows();
        return;
    }
    // Built from the last description to the first, to match the reversed order of the selection
    // lists.
    for (int i = n - 1; i >= 0; --i) {
        auto* row = new TAssociationRow(FContent);
        row->setObjectName(QStringLiteral("AssociationRow%1").arg(i));
        row->SetItems(fDropDownValues);
        row->SetCaption(fDescriptions[i]);
        row->show();
        FRows.append(row);
    }
    LayoutRows();
    // One "-1" in front moves the old entries up by one row. With three entries and a fourth
    // description appended, the new last description takes row 0 with nothing chosen, and the
    // others keep their choices.
    if (remembered.size() < n)
        remembered.prepend(QStringLiteral("-1"));
    SetSelectedItems(remembered);
}

void TAssociationBox::LayoutRows()
{
    const int n = int(FRows.size());
    // Room for the vertical scroll bar when the rows do not fit.
    int w = width() - 2 * frameWidth();
    const int rowHeight = Scaled(this, RowHeight);
    // Five rows of 24 pixels need 120, more than a 100-pixel area, so the rows narrow by the width
    // of the scroll bar.
    if (n * rowHeight > height() - 2 * frameWidth())
        w -= verticalScrollBar()->sizeHint().width();
    for (int j = 0; j < n; ++j)
        FRows[j]->setGeometry(0, (n - 1 - j) * rowHeight, w, rowHeight);
    FContent->resize(w, n * rowHeight);
}

void TAssociationBox::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    LayoutRows();
}

void TAssociationBox::SetSelectedItems(const QStringList& mapping)
{
    const qsizetype k = mapping.size();
    const qsizetype m = FRows.size();
    // A longer list is aligned to its end: five entries for three rows put entries 2 to 4 into
    // rows 0 to 2. A shorter list leaves the rows past its end unchanged.
    const qsizetype skip = k > m ? k - m : 0;
    for (qsizetype j = 0; j < std::min(k, m); ++j) {
        bool ok = false;
        const int v = mapping[skip + j].toInt(&ok);
        FRows[j]->SetItemIndex(ok ? v : -1);
    }
}

QStringList TAssociationBox::GetSelectedItems()
{
    fSelectedItems.clear();
    for (const TAssociationRow* row : std::as_const(FRows))
        fSelectedItems.append(QString::number(row->GetItemIndex()));
    return fSelectedItems;
}

QStringList TAssociationBox::GetSelectedTexts() const
{
    QStringList texts;
    for (const TAssociationRow* row : FRows)
        texts.append(row->Text());
    return texts;
}

/*
 * A table view that behaves like a list with check boxes, keeping its rows, keys and check marks
 * in a CheckListModel and its check-all box in a CCheckHeadCtrl. Most methods forward to the
 * model. InitCheckHeader links the two directions: a header click sets every row, and a row or
 * selection change recomputes the header box. Until it has run, the box does not follow the rows.
 */
#include "ui/widgets/CCheckListCtrl.h"

#include <QItemSelectionModel>

#include "ui/widgets/CCheckHeadCtrl.h"

namespace zelvar {

CCheckListCtrl::CCheckListCtrl(QWidget* parent)
    : QTableView(parent), m_model(new CheckListModel(this)), m_header(new CCheckHeadCtrl(this)) {
    setHorizontalHeader(m_header);
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    // A header click is taken by the check-all box, so it must not sort as well.
    setSortingEnabled(false);
    // Tab leaves the list for the next control of the dialog instead of walking through the cells.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    // Fixed row heights keep large lists cheap to lay out.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The height is measured once, in the font the widget has at construction.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_header->setStretchLastSection(false);
    m_header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

int CCheckListCtrl::InsertColumn(const QString& heading, int width) {
    // The model gets the column first, because the header can resize only a section that exists.
    const int column = m_model->AddColumn(heading);
    m_header->resizeSection(column, width);
    return column;
}

bool CCheckListCtrl::InitCheckHeader() {
    // A second call must not connect the signals again, or each change would be handled twice.
    if (m_initialised) return true;
    // The result is not needed: without pictures the header still keeps and toggles its checked
    // state, it just draws no box.
    m_header->LoadImages();
    m_header->SetImage(CCheckHeadCtrl::kImageUnchecked);
    connect(m_header, &CCheckHeadCtrl::CheckAllClicked, this, &CCheckListCtrl::OnCheckAllClicked);
    connect(m_model, &CheckListModel::CheckChanged, this, &CCheckListCtrl::OnCheckChanged);
    // The selection model belongs to the model set in the constructor. Calling setModel again
    // would create a new one that these connections do not cover.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CCheckListCtrl::OnCheckChanged);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CCheckListCtrl::OnCheckChanged);
    m_initialised = true;
    return true;
}

int CCheckListCtrl::GetItemCount() const { return m_model->rowCount(); }

int CCheckListCtrl::InsertItem(int row, const QString& text, const QString& key) {
    return m_model->InsertRow(row, text, key);
}

void CCheckListCtrl::SetItemText(int row, int column, const QString& text) {
    m_model->SetText(row, column, text);
}

QString CCheckListCtrl::GetItemText(int row, int column) const {
    return m_model->Text(row, column);
}

QString CCheckListCtrl::GetItemKey(int row) const { return m_model->Key(row); }

void CCheckListCtrl::DeleteAllItems() { m_model->RemoveAllRows(); }

// The rows are taken by value and moved on, so a caller that no longer needs its vector can move
// it in and avoid a copy.
void CCheckListCtrl::SetRows(std::vector<RowData> rows) { m_model->ResetRows(std::move(rows)); }

void CCheckListCtrl::ShowStoredRows(std::vector<int> stored) {
    m_model->ShowStoredRows(std::move(stored));
}

void CCheckListCtrl::ShowAllStoredRows() { m_model->ShowAllStoredRows(); }

void CCheckListCtrl::SetStoredText(int stored, int column, const QString& text) {
    m_model->SetStoredText(stored, column, text);
}

bool CCheckListCtrl::GetCheck(int row) const { return m_model->Checked(row); }

void CCheckListCtrl::SetCheck(int row, bool checked) { m_model->SetChecked(row, checked); }

QStringList CCheckListCtrl::GetCheckedTexts(int column) const {
    QStringList texts;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->Checked(row)) texts.append(m_model->Text(row, column));
    return texts;
}

// Gives the keys in row order; they can differ from the visible texts that GetCheckedTexts
// collects.
QStringList CCheckListCtrl::GetCheckedKeys() const {
    QStringList keys;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->Checked(row)) keys.append(m_model->Key(row));
    return keys;
}

int CCheckListCtrl::GetSelectedRow() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Qt promises no order for the selected rows, so the lowest is searched for; -1 means that
    // none is selected.
    int first = -1;
    for (const QModelIndex& index : rows)
        if (first < 0 || index.row() < first) first = index.row();
    return first;
}

void CCheckListCtrl::SelectRow(int row) {
    // A row outside the list, such as -1, clears the selection, though the current index stays
    // where it was.
    if (row < 0 || row >= m_model->rowCount()) {
        selectionModel()->clearSelection();
        return;
    }
    // Moves the current index along with the selection, so the arrow keys continue from this row.
    selectionModel()->setCurrentIndex(
        m_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

bool CCheckListCtrl::GetHeaderCheck() const { return m_header->IsChecked(); }

void CCheckListCtrl::SetHeaderCheck(bool checked) {
    m_header->SetImage(checked ? CCheckHeadCtrl::kImageChecked : CCheckHeadCtrl::kImageUnchecked);
}

void CCheckListCtrl::OnCheckChanged() {
    // An empty list has no row whose change could ask; its box keeps what it shows.
    const int rows = m_model->rowCount();
    if (!m_initialised || rows == 0) return;
    // The box is ticked only when every row is: of 3 rows, 2 checked leave it empty and 3 tick it.
    // Setting it emits no CheckAllClicked, so this cannot loop back into the rows.
    SetHeaderCheck(m_model->CheckedCount() == rows);
}

// The header has already switched its own picture, so only the rows remain to be brought in line.
void CCheckListCtrl::OnCheckAllClicked(bool checked) { m_model->SetAllChecked(checked); }

}  // namespace zelvar

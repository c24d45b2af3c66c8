/*
 * Serves a table view from a list of stored rows, a check mark for each of them and an ascending
 * list of the stored rows now shown. Row numbers coming from the view pass through that last list
 * to reach texts and marks. Edits keep the lists and the checked count in step before the views
 * are told. Filtering and replacing rows go through a model reset, on which the view's selection
 * model drops its selection.
 */
#include "ui/widgets/CheckListModel.h"

#include <QTextDocument>
#include <algorithm>
#include <numeric>

namespace zelvar {

CheckListModel::CheckListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString CheckListModel::DisplayText(const QString& text) {
    if (text.size() <= kDisplayLimit) return text;
    // A text of 1001 characters becomes its first 1000 plus the ellipsis, or 999 plus the ellipsis
    // when the 1000th is the first half of a pair.
    qsizetype cut = kDisplayLimit;
    // Never split a surrogate pair.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

int CheckListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int CheckListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

QVariant CheckListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !ValidRow(index.row())) return {};
    const Row& row = ShownRow(index.row());
    switch (role) {
        case Qt::DisplayRole:
            // A row may hold fewer cells than there are columns; the rest read as empty.
            return index.column() < row.cells.size() ? DisplayText(row.cells[index.column()])
                                                     : QString();
        case Qt::ToolTipRole: {
            // A tooltip reads a text that looks like markup as rich text; cells hold what
            // devices report, so they go out escaped.
            const QString text = index.column() < row.cells.size()
                                     ? DisplayText(row.cells[index.column()])
                                     : QString();
            // An empty text goes out as it is, because the conversion would wrap it in tags and
            // make it non-empty.
            return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
        }
        case KeyRole:
            return row.key;
        case Qt::CheckStateRole:
            if (index.column() == 0) return CheckOf(index.row()) ? Qt::Checked : Qt::Unchecked;
            return {};
        default:
            return {};
    }
}

bool CheckListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0 || !ValidRow(index.row())) return false;
    // A partly checked state counts as unchecked. SetChecked sends the signals, so none are sent
    // here.
    SetChecked(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags CheckListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) result |= Qt::ItemIsUserCheckable;
    return result;
}

QVariant CheckListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headings.size()) return {};
    if (role == Qt::DisplayRole) return m_headings[section];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

int CheckListModel::AddColumn(const QString& heading) {
    const int column = static_cast<int>(m_headings.size());
    beginInsertColumns({}, column, column);
    m_headings.append(heading);
    endInsertColumns();
    return column;
}

void CheckListModel::ResetRows(std::vector<Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    // Shown and stored numbers coincide after a reset: three rows give 0, 1, 2.
    m_shown.resize(m_rows.size());
    std::iota(m_shown.begin(), m_shown.end(), 0);
    m_checked.assign(m_rows.size(), 0);
    m_checkedCount = 0;
    endResetModel();
}

void CheckListModel::ShowStoredRows(std::vector<int> stored) {
    // A number past the stored rows would be read by every paint.
    const int count = StoredRowCount();
    // Only numbers out of range are dropped; order and uniqueness are up to the caller, and the
    // binary search in SetStoredText depends on them.
    stored.erase(std::remove_if(stored.begin(), stored.end(),
                                [count](int row) { return row < 0 || row >= count; }),
                 stored.end());
    beginResetModel();
    // Must run while m_shown still names the old rows, since the marks are cleared through it.
    UncheckAll();
    m_shown = std::move(stored);
    endResetModel();
}

void CheckListModel::ShowAllStoredRows() {
    std::vector<int> all(m_rows.size());
    std::iota(all.begin(), all.end(), 0);
    ShowStoredRows(std::move(all));
}

void CheckListModel::UncheckAll() {
    if (m_checkedCount == 0) return;
    // Going through the shown rows is enough because hidden ones carry no mark.
    for (int stored : m_shown) m_checked[static_cast<size_t>(stored)] = 0;
    m_checkedCount = 0;
}

void CheckListModel::SetStoredText(int stored, int column, const QString& text) {
    if (stored < 0 || stored >= StoredRowCount() || column < 0 || column >= m_headings.size())
        return;
    // Setting column 3 of a row with one cell first appends three empty cells, the last of which
    // takes the text.
    QStringList& cells = m_rows[static_cast<size_t>(stored)].cells;
    while (cells.size() <= column) cells.append(QString());
    cells[column] = text;
    // With stored rows 2, 5 and 9 shown, stored row 5 is found at view row 1. Stored row 6 lands
    // on 9, so it is hidden: its text is kept, but there is no cell to report to the views.
    const auto shown = std::lower_bound(m_shown.begin(), m_shown.end(), stored);
    if (shown == m_shown.end() || *shown != stored) return;
    const QModelIndex cell = index(static_cast<int>(shown - m_shown.begin()), column);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole});
}

int CheckListModel::InsertRow(int at, const QString& text, const QString& key) {
    const int shownCount = static_cast<int>(m_shown.size());
    at = std::clamp(at, 0, shownCount);
    // Stored in front of the row it is shown in front of, or after the last shown one.
    const int stored = at < shownCount  ? m_shown[static_cast<size_t>(at)]
                       : shownCount > 0 ? m_shown.back() + 1
                                        : StoredRowCount();
    beginInsertRows({}, at, at);
    m_rows.insert(m_rows.begin() + stored, Row{key, QStringList{text}});
    // The mark goes in at the same position as the row, so that later rows keep their own marks.
    m_checked.insert(m_checked.begin() + stored, 0);
    // Numbers from the insertion point on move up before the new one is added, or it would be
    // moved as well. Inserting at 1 with 2, 5, 9 shown gives stored number 5: the list becomes 2,
    // 6, 10 and then 2, 5, 6, 10.
    for (int& later : m_shown)
        if (later >= stored) ++later;
    m_shown.insert(m_shown.begin() + at, stored);
    endInsertRows();
    return at;
}

void CheckListModel::RemoveAllRows() { ResetRows({}); }

QString CheckListModel::Text(int row, int column) const {
    if (!ValidRow(row)) return {};
    const QStringList& cells = ShownRow(row).cells;
    return column >= 0 && column < cells.size() ? cells[column] : QString();
}

QString CheckListModel::Key(int row) const { return ValidRow(row) ? ShownRow(row).key : QString(); }

void CheckListModel::SetText(int row, int column, const QString& text) {
    if (!ValidRow(row) || column < 0 || column >= m_headings.size()) return;
    QStringList& cells = ShownRow(row).cells;
    while (cells.size() <= column) cells.append(QString());
    cells[column] = text;
    const QModelIndex cell = index(row, column);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole});
}

bool CheckListModel::Checked(int row) const { return ValidRow(row) && CheckOf(row); }

void CheckListModel::SetChecked(int row, bool checked) {
    if (!ValidRow(row)) return;
    char& mark = CheckOf(row);
    // The count moves only on a real change, so repeating a call cannot count a row twice.
    if (static_cast<bool>(mark) != checked) {
        mark = checked ? 1 : 0;
        m_checkedCount += checked ? 1 : -1;
        const QModelIndex cell = index(row, 0);
        Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
    }
    // Sent for every valid row, even when the mark already had the wanted value.
    Q_EMIT CheckChanged();
}

void CheckListModel::SetAllChecked(bool checked) {
    // Without rows there is no last index to report, so nothing is signalled.
    if (m_shown.empty()) return;
    // Hidden rows stay unchecked even when everything is checked, which UncheckAll and the count
    // rely on.
    for (int stored : m_shown) m_checked[static_cast<size_t>(stored)] = checked ? 1 : 0;
    m_checkedCount = checked ? static_cast<int>(m_shown.size()) : 0;
    // One range and one CheckChanged cover the whole list instead of a signal for each row.
    Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(m_shown.size()) - 1, 0),
                       {Qt::CheckStateRole});
    Q_EMIT CheckChanged();
}

}  // namespace zelvar

#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

namespace zelvar {

// The rows of a CCheckListCtrl: text cells plus one check mark per row, shown in column 0.
// Each row may carry a key (KeyRole), the value its owner looks rows up by, apart from how the
// cells show it. Cells are laid out capped at kDisplayLimit characters so that one huge text
// cannot stall painting; Text() and the key stay whole. Keeps the number of checked rows so that
// "are all rows checked" needs no scan. UI thread only.
//
// The rows are stored once and shown in full or in part: a filter names the stored rows to show
// (ShowStoredRows), so that narrowing a big list copies no texts. Row numbers of the model's
// interface count shown rows; "stored" numbers count all. A stored row that is not shown is never
// checked.
class CheckListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A row's key and its cells from column 0 on.
    struct Row {
        QString key;
        QStringList cells;
    };

    static constexpr int KeyRole = Qt::UserRole + 1;
    // Characters of a cell that are shown (and put into its tooltip); a longer text is cut there
    // and ends in an ellipsis.
    static constexpr qsizetype kDisplayLimit = 1000;
    static QString DisplayText(const QString& text);

    explicit CheckListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    int AddColumn(const QString& heading);
    // Replaces every row at once and shows them all, unchecked.
    void ResetRows(std::vector<Row> rows);
    // Shows only the stored rows named (ascending, each once), all unchecked and none selected.
    void ShowStoredRows(std::vector<int> stored);
    // Shows every stored row, all unchecked.
    void ShowAllStoredRows();
    int StoredRowCount() const { return static_cast<int>(m_rows.size()); }
    const Row& StoredRow(int stored) const { return m_rows[static_cast<size_t>(stored)]; }
    // The stored numbers of the shown rows, ascending.
    const std::vector<int>& ShownStoredRows() const { return m_shown; }
    // Sets a cell of a stored row, shown or not.
    void SetStoredText(int stored, int column, const QString& text);
    // Inserts an unchecked row whose first cell is the text (clamped to 0..count).
    int InsertRow(int at, const QString& text, const QString& key = {});
    void RemoveAllRows();

    QString Text(int row, int column) const;
    QString Key(int row) const;
    void SetText(int row, int column, const QString& text);
    bool Checked(int row) const;
    void SetChecked(int row, bool checked);
    void SetAllChecked(bool checked);
    int CheckedCount() const { return m_checkedCount; }

Q_SIGNALS:
    // A row's check mark changed (by the user or by the owner).
    void CheckChanged();

private:
    bool ValidRow(int row) const { return row >= 0 && row < static_cast<int>(m_shown.size()); }
    Row& ShownRow(int row) {
        return m_rows[static_cast<size_t>(m_shown[static_cast<size_t>(row)])];
    }
    const Row& ShownRow(int row) const {
        return m_rows[static_cast<size_t>(m_shown[static_cast<size_t>(row)])];
    }
    // The check mark of a shown row.
    char& CheckOf(int row) {
        return m_checked[static_cast<size_t>(m_shown[static_cast<size_t>(row)])];
    }
    char CheckOf(int row) const {
        return m_checked[static_cast<size_t>(m_shown[static_cast<size_t>(row)])];
    }
    // Unchecks every stored row; the caller tells the views.
    void UncheckAll();

    QStringList m_headings;
    std::vector<Row> m_rows;      // stored
    std::vector<int> m_shown;     // stored numbers of the shown rows, ascending
    std::vector<char> m_checked;  // per stored row: 1 when checked
    int m_checkedCount = 0;
};

}  // namespace zelvar

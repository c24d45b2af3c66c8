#pragma once

#include <QStringList>
#include <QTableView>
#include <vector>

#include "ui/widgets/CheckListModel.h"

namespace zelvar {

class CCheckHeadCtrl;

// A report list with a check box in front of every row and a check-all box in the first
// column's header. Clicking the header box checks or unchecks every row; any change of a row's
// check mark or of the selection re-evaluates the header box, which then shows whether all rows
// are checked. The control tells its owner nothing: owners read the check marks when they need
// them. Single selection of whole rows; rows are not sortable. UI thread only.
//
// Use: InsertColumn(...) for each column, InitCheckHeader(), then fill rows with InsertItem and
// SetItemText (or SetRows for many at once) and read them with GetCheck / GetCheckedTexts.
class CCheckListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CCheckListCtrl(QWidget* parent = nullptr);

    // Appends a left-aligned column; returns its index.
    int InsertColumn(const QString& heading, int width);
    // Puts the check box into the first column's header (unchecked) and starts keeping it in
    // step with the rows. Once only; later calls do nothing. Returns true.
    bool InitCheckHeader();
    bool IsCheckHeaderInitialised() const { return m_initialised; }

    int GetItemCount() const;
    // Inserts an unchecked row at `row` (clamped) with `text` in column 0 and the row's key;
    // returns its index.
    int InsertItem(int row, const QString& text, const QString& key = {});
    void SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    // The key the row was given, whatever its cells show.
    QString GetItemKey(int row) const;
    void DeleteAllItems();
    // Replaces every row at once: all unchecked, none selected. Each entry holds the key and
    // the cells of a row from column 0 on.
    using RowData = CheckListModel::Row;
    void SetRows(std::vector<RowData> rows);

    // The rows given last to SetRows or InsertItem stay stored; a filter shows a part of them
    // without copying texts. Row numbers elsewhere count shown rows; "stored" numbers count all.
    // Shows only the stored rows named (ascending, each once): all unchecked, none selected.
    void ShowStoredRows(std::vector<int> stored);
    // Shows every stored row again: all unchecked, none selected.
    void ShowAllStoredRows();
    int StoredRowCount() const { return m_model->StoredRowCount(); }
    const QString& StoredKey(int stored) const { return m_model->StoredRow(stored).key; }
    // The cells of a stored row from column 0 on (fewer when the last ones were never set).
    const QStringList& StoredCells(int stored) const { return m_model->StoredRow(stored).cells; }
    // The stored numbers of the shown rows, ascending.
    const std::vector<int>& ShownStoredRows() const { return m_model->ShownStoredRows(); }
    // Sets a cell of a stored row, whether it is shown or not.
    void SetStoredText(int stored, int column, const QString& text);

    bool GetCheck(int row) const;
    void SetCheck(int row, bool checked);
    // The texts in `column` of the checked rows, first row first.
    QStringList GetCheckedTexts(int column = 0) const;
    // The keys of the checked rows, first row first.
    QStringList GetCheckedKeys() const;
    // The first selected row, or -1.
    int GetSelectedRow() const;
    void SelectRow(int row);

    // The header box: true when it shows the tick. An owner may set it; the next change of a
    // row re-evaluates it.
    bool GetHeaderCheck() const;
    void SetHeaderCheck(bool checked);
    CCheckHeadCtrl* HeadCtrl() const { return m_header; }
    CheckListModel* Model() const { return m_model; }

private:
    void OnCheckChanged();
    void OnCheckAllClicked(bool checked);

    bool m_initialised = false;
    CheckListModel* m_model;
    CCheckHeadCtrl* m_header;
};

}  // namespace zelvar

#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "res/DialogTemplate.h"
#include "ui/widgets/ControlIds.h"
#include "ui/widgets/TemplateControlFactory.h"

class QKeyEvent;

namespace zelvar {

// Base of the device dialogs. It lays a dialog template out (every control under its id as the
// object name) and keeps the program's result convention: IDOK on consent, 0 from a dialog's own
// Cancel or No button, IDCANCEL from Esc or the close box. No button is a default button: Enter
// presses the push button that has the focus and otherwise calls OnOK.
class TemplateDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the widget of a control in place of the standard one (null: the standard one).
    using ControlFactory = TemplateControlFactory::Override;

    // Runs OnInitDialog and then the dialog, modally; returns the code given to EndDialog.
    int DoModal();

    // The control with this template id, or nullptr.
    template <typename T = QWidget>
    T* Control(int id) const {
        return FindDirectControl<T>(this, id);
    }

public Q_SLOTS:
    // Esc and the close box arrive here.
    void reject() override;

protected:
    TemplateDialog(const DialogTemplate& dialogTemplate, QWidget* parent,
                   const ControlFactory& factory = {});

    // Sets the texts; returning true gives the focus to the first enabled tab stop.
    virtual bool OnInitDialog();
    // Enter while the focus is not on a push button.
    virtual void OnOK();
    // Esc or the close box.
    virtual void OnCancel();
    void EndDialog(int result);

    void SetControlText(int id, const std::u16string& text);
    // Adds entries to a combo box; a box the template marks sorted keeps them sorted.
    void AddComboItems(int id, const QStringList& items);

    void keyPressEvent(QKeyEvent* event) override;

private:
    void FocusFirstTabStop();

    const DialogTemplate& m_template;
    std::vector<QWidget*> m_tabStops;
};

}  // namespace zelvar

#pragma once

#include <QObject>
#include <QTimer>

class QLabel;
class QProgressBar;
class QWidget;

namespace zelvar {

// The bottom bar of the main window: the scan's progress bar and its "Searching Devices(n%)"
// label while a scan runs, the device total otherwise. The bar steps 10 percent a second; the
// end of the scan fills it whatever it reached. UI thread only.
class ScanDisplay : public QObject {
    Q_OBJECT
public:
    static constexpr int kStepMs = 1000;
    static constexpr int kStepPercent = 10;

    // Finds its controls in `window` by id.
    explicit ScanDisplay(QWidget& window);

    // Idle bar: progress hidden, total 0.
    void SetUp();
    void Begin();
    // Fills and hides the bar and shows the total again.
    void End(qsizetype total);
    // One step of the timer.
    void Step();
    void SetTotal(qsizetype count);

    int Percent() const { return m_percent; }
    bool IsTimerActive() const { return m_timer.isActive(); }
    // Stops the steps for good (the window is closing).
    void Stop() { m_timer.stop(); }

private:
    QProgressBar* m_bar;
    QLabel* m_label;
    QLabel* m_total;
    QTimer m_timer;
    int m_percent = 0;
};

}  // namespace zelvar

/*
 * Shows a scan's progress by elapsed time alone: the timer drives the percentage, and nothing here
 * asks the scan how far it is. Begin shows the bar and label in place of the total and starts the
 * timer, Step advances them, and End puts the total back.
 */
#include "app/ScanDisplay.h"

#include <QLabel>
#include <QProgressBar>

#include "common/TextFormat.h"
#include "res/ResourceIds.h"
#include "res/StringTable.h"
#include "ui/widgets/ControlIds.h"

namespace zelvar {

namespace {

QString Format(int id, std::initializer_list<FormatArg> args) {
    return QString::fromStdU16String(FormatText(LoadResString(id), args));
}

}  // namespace

ScanDisplay::ScanDisplay(QWidget& window)
    : QObject(&window),
      m_bar(FindControl<QProgressBar>(&window, IDC_SCAN_PROGRESS)),
      m_label(FindControl<QLabel>(&window, IDC_SCAN_PROGRESS_LABEL)),
      m_total(FindControl<QLabel>(&window, IDC_TOTAL_LABEL)) {
    connect(&m_timer, &QTimer::timeout, this, &ScanDisplay::Step);
}

void ScanDisplay::SetUp() {
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->hide();
    m_label->hide();
    SetTotal(0);
}

void ScanDisplay::Begin() {
    m_percent = 0;
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->show();
    m_timer.start(kStepMs);
    m_label->setText(Format(IDS_SEARCHING_DEVICES, {Arg(0)}));
    m_label->show();
    m_total->hide();
}

void ScanDisplay::End(qsizetype total) {
    // Only the bar jumps to 100: m_percent keeps its last value until the next Begin, 30 after
    // three steps.
    m_bar->setValue(100);
    m_bar->hide();
    m_timer.stop();
    m_label->hide();
    SetTotal(total);
    m_total->show();
}

void ScanDisplay::Step() {
    m_percent += kStepPercent;
    m_bar->setValue(m_percent);
    m_label->setText(Format(IDS_SEARCHING_DEVICES, {Arg(m_percent)}));
    // The tenth step reaches 100; a longer scan then stays at 100 until End.
    if (m_percent >= 100) m_timer.stop();
}

void ScanDisplay::SetTotal(qsizetype count) {
    m_total->setText(Format(IDS_TOTAL_DEVICES, {Arg(static_cast<int64_t>(count))}));
}

}  // namespace zelvar

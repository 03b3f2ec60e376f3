// "Replay Capture...": where to send the capture and at what pace.
#pragma once

#include "collector/capturesender.h"

#include <QDialog>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

class ReplayDialog : public QDialog {
    Q_OBJECT
public:
    ReplayDialog(const QString& target, QWidget* parent = nullptr);

    // As accepted.
    const Endpoint& Target() const { return target_; }
    SendPace Pace() const;
    std::uint64_t Passes() const;

    QLineEdit* TargetBox;
    QRadioButton* CapturePaceButton;
    QDoubleSpinBox* SpeedBox;
    QRadioButton* RateButton;
    QSpinBox* RateBox; // 0: as fast as it can
    QSpinBox* LoopBox;
    QLabel* ProblemLabel;

    void accept() override;

private:
    Endpoint target_;
};

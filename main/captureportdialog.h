// Asks which UDP destination port to take from a capture: one port, the port
// box's value by default, or every port.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>

class QCheckBox;
class QSpinBox;

class CapturePortDialog : public QDialog {
    Q_OBJECT
public:
    CapturePortDialog(int defaultPort, QWidget* parent = nullptr);

    // The port chosen, or nothing for every port.
    std::optional<std::uint16_t> chosenPort() const;

    QSpinBox* portBox;
    QCheckBox* allPortsBox;
};

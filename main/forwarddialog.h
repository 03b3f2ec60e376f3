// "Forward to...": where every received datagram is sent on, one host:port
// a line. OK takes only targets that all read.
#pragma once

#include "collector/endpointtext.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

class ForwardDialog : public QDialog {
    Q_OBJECT
public:
    ForwardDialog(const std::vector<std::string>& targets, QWidget* parent = nullptr);

    // The targets as accepted; none turns forwarding off.
    const std::vector<Endpoint>& Targets() const { return targets_; }

    QPlainTextEdit* TargetsBox;
    QLabel* ProblemLabel;

    void accept() override;

private:
    std::vector<Endpoint> targets_;
};

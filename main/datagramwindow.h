// The Datagram window: the datagram behind a log line or a finding, its
// summary, its decode tree and its bytes side by side. Selecting a tree node
// selects its bytes in the dump and the other way round. Non-modal; the main
// window keeps it on the log's current line.
#pragma once

#include "decode/datagramexplainer.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class DecodeTreeModel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

// Where the window finds datagrams: the kept ones, by number.
struct DatagramSource {
    std::function<std::optional<ExplainedDatagram>(std::uint64_t number)> explain;
    // The nearest datagram after (`forward`) or before `number` from
    // `exporter` in which the checks found anything; 0 when none.
    std::function<std::uint64_t(std::uint64_t number, bool forward, const std::string& exporter)>
        nearestFaulty;
};

class DatagramWindow : public QWidget {
    Q_OBJECT
public:
    explicit DatagramWindow(DatagramSource source, QWidget* parent = nullptr);

    QLabel* Summary;
    QTreeView* Tree;
    QPlainTextEdit* Dump; // read-only text: assistive tools read it and its selection
    QPushButton* PreviousFaultButton;
    QPushButton* NextFaultButton;
    QPushButton* CopyTreeButton;
    QPushButton* CopyHexButton;
    QPushButton* CopyCArrayButton;
    QPushButton* CopyHexStringButton;

    // Shows datagram `number` (0: the line was made by none), unless shown
    // already; with `faultOffset`, selects the fault node there; with
    // `nodeBytes` (offset, length), the node of exactly those bytes, such as
    // a record's, when the tree has one.
    void ShowDatagram(std::uint64_t number, std::optional<std::size_t> faultOffset = {},
                      std::optional<std::pair<std::size_t, std::size_t>> nodeBytes = {});
    std::uint64_t Shown() const { return number_; }
    bool HasDatagram() const { return shown_.has_value(); }
    const DecodeTreeModel& Model() const { return *model_; }

    // The bytes selected now, offset and length; the whole datagram when
    // nothing is.
    std::pair<std::size_t, std::size_t> SelectedBytes() const;
    // Selects the next or previous fault node, in this datagram or the
    // nearest one of the same exporter that showed any.
    void StepFault(bool forward);

    // What the Copy buttons put on the clipboard.
    QString TreeText() const;
    QString HexText() const;
    QString CArray() const;
    QString HexString() const;

private:
    void SelectNode(const DecodeNode* node);
    void OnTreeCurrent();
    void OnDumpSelection();
    void SelectFaultFrom(std::size_t offset, bool forward, bool inclusive);

    DatagramSource source_;
    DecodeTreeModel* model_;
    std::uint64_t number_ = 0;
    bool loaded_ = false; // number_ was looked up
    std::optional<ExplainedDatagram> shown_;
    std::pair<std::size_t, std::size_t> selected_{0, 0};
    bool syncing_ = false;
};

/*
 * Shows one datagram fetched through a DatagramSource: a summary line, its decode tree and a hex
 * dump. The tree and the dump are kept in step, so that picking a node selects its bytes and
 * selecting bytes picks the node NodeAt finds at the first of them. `selected_` holds the byte
 * range, as offset and length, that the C array and hex string copies use. `syncing_` keeps each
 * selection handler from reacting to the change the other one makes. The fault buttons step
 * through fault nodes in tree order, then ask the source for the nearest faulty datagram from the
 * same exporter.
 */
#include "main/datagramwindow.h"

#include "main/decodetreemodel.h"
#include "main/hexdump.h"
#include "report/fieldvaluetext.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    // The accessible name drops dots, so a label such as "Copy..." would read "Copy".
    button->setAccessibleName(QString(text).remove(QLatin1Char('.')));
    return button;
}

// Fault nodes in tree order.
void CollectFaults(const std::vector<DecodeNode>& nodes, std::vector<const DecodeNode*>& out) {
    for (const DecodeNode& node : nodes) {
        if (!node.fault.empty())
            out.push_back(&node);
        CollectFaults(node.children, out);
    }
}

} // namespace

DatagramWindow::DatagramWindow(DatagramSource source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)) {
    setObjectName(QStringLiteral("DatagramWindow"));
    setWindowTitle(QStringLiteral("Datagram"));
    setAccessibleName(QStringLiteral("Datagram"));

    Summary = new QLabel(this);
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setAccessibleName(QStringLiteral("Datagram summary"));
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    model_ = new DecodeTreeModel(this);
    Tree = new QTreeView(this);
    Tree->setObjectName(QStringLiteral("Tree"));
    Tree->setAccessibleName(QStringLiteral("Decode tree"));
    Tree->setModel(model_);
    Tree->setUniformRowHeights(true);

    Dump = new QPlainTextEdit(this);
    Dump->setObjectName(QStringLiteral("Dump"));
    Dump->setAccessibleName(QStringLiteral("Bytes"));
    Dump->setAccessibleDescription(QStringLiteral("Hex and ASCII dump, 16 bytes a row"));
    Dump->setReadOnly(true);
    Dump->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Dump->setLineWrapMode(QPlainTextEdit::NoWrap);
    Dump->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    PreviousFaultButton = Button(this, "PreviousFaultButton", QStringLiteral("Previous fault"));
    NextFaultButton = Button(this, "NextFaultButton", QStringLiteral("Next fault"));
    CopyTreeButton = Button(this, "CopyTreeButton", QStringLiteral("Copy tree"));
    CopyHexButton = Button(this, "CopyHexButton", QStringLiteral("Copy hex"));
    CopyCArrayButton = Button(this, "CopyCArrayButton", QStringLiteral("Copy as C array"));
    CopyHexStringButton = Button(this, "CopyHexStringButton", QStringLiteral("Copy as hex string"));

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("DatagramSplitter"));
    splitter->setAccessibleName(QStringLiteral("Decode tree and bytes"));
    splitter->addWidget(Tree);
    splitter->addWidget(Dump);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {PreviousFaultButton, NextFaultButton, CopyTreeButton, CopyHexButton,
                           CopyCArrayButton, CopyHexStringButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->addWidget(Summary);
    column->addWidget(splitter, 1);
    column->addLayout(buttons);
    resize(980, 560);

    // The selection model exists only once the model is set, so this connection must come after
    // setModel.
    connect(Tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { OnTreeCurrent(); });
    connect(Dump, &QPlainTextEdit::selectionChanged, this, [this] { OnDumpSelection(); });
    // A caret move without a selection changes no selection, so both signals are needed for a
    // click in the dump to pick a node.
    connect(Dump, &QPlainTextEdit::cursorPositionChanged, this, [this] { OnDumpSelection(); });
    connect(PreviousFaultButton, &QPushButton::clicked, this, [this] { StepFault(false); });
    connect(NextFaultButton, &QPushButton::clicked, this, [this] { StepFault(true); });
    const auto copy = [](const QString& text) {
        QApplication::clipboard()->setText(text);
    };
    connect(CopyTreeButton, &QPushButton::clicked, this, [this, copy] { copy(TreeText()); });
    connect(CopyHexButton, &QPushButton::clicked, this, [this, copy] { copy(HexText()); });
    connect(CopyCArrayButton, &QPushButton::clicked, this, [this, copy] { copy(CArray()); });
    connect(CopyHexStringButton, &QPushButton::clicked, this, [this, copy] { copy(HexString()); });
    // Number 0 never asks the source; it starts the window with the text for a line that no
    // datagram made.
    ShowDatagram(0);
}

void DatagramWindow::ShowDatagram(std::uint64_t number, std::optional<std::size_t> faultOffset,
                                  std::optional<std::pair<std::size_t, std::size_t>> nodeBytes) {
    // The same line again (the caret moved within it, or lines came): the
    // ring is not read again.
    if (!loaded_ || number != number_) {
        loaded_ = true;
        number_ = number;
        shown_ = number != 0 ? source_.explain(number) : std::nullopt;
        // Blocking the dump's signals keeps clear() and setPlainText() from running
        // OnDumpSelection against the old tree.
        const QSignalBlocker blockDump(Dump);
        if (!shown_) {
            model_->SetTree({});
            Dump->clear();
            selected_ = {0, 0};
            Summary->setText(
                number == 0
                    ? QStringLiteral("This line was not made by a datagram: the header, or text "
                                     "typed or edited in the log.")
                    : QStringLiteral("Datagram %1 is no longer kept, or keeping is off: only the "
                                     "most recent datagrams are kept, up to the size set as "
                                     "\"keepmb\" in the [capture] section of the settings file "
                                     "(256 MiB by default). Raise it to keep more.")
                          .arg(number));
        } else {
            DateTimeText timeText = DateTimeText::System();
            Summary->setText(QString::fromStdString(SummaryText(shown_->summary, timeText))
                                 .replace(QLatin1Char('\n'), QStringLiteral(", ")));
            // The tree moves into the model, while `shown_` keeps only the summary and the bytes;
            // clear() leaves the moved-from vector known to be empty.
            model_->SetTree(std::move(shown_->tree));
            shown_->tree.clear();
            Dump->setPlainText(QString::fromStdString(HexDumpText(shown_->bytes)));
            // By default the whole datagram is selected, so the copies give every byte until
            // something narrower is picked.
            selected_ = {0, shown_->bytes.size()};
            Tree->expandToDepth(0);
            Tree->resizeColumnToContents(DecodeTreeModel::Name);
        }
    }
    PreviousFaultButton->setEnabled(shown_.has_value());
    NextFaultButton->setEnabled(shown_.has_value());
    if (shown_ && faultOffset)
        SelectFaultFrom(*faultOffset, true, true);
    if (shown_ && nodeBytes)
        if (const DecodeNode* node =
                NodeSpanning(model_->Tree(), nodeBytes->first, nodeBytes->second))
            SelectNode(node);
}

void DatagramWindow::SelectNode(const DecodeNode* node) {
    const QModelIndex index = model_->IndexOf(node);
    Tree->setCurrentIndex(index);
    Tree->scrollTo(index);
}

void DatagramWindow::OnTreeCurrent() {
    if (syncing_ || !shown_)
        return;
    const DecodeNode* node = model_->NodeOf(Tree->currentIndex());
    if (!node)
        return;
    // The node's range becomes the copied range before the dump is moved.
    selected_ = {node->offset, node->length};
    syncing_ = true;
    QTextCursor cursor = Dump->textCursor();
    if (node->length == 0) {
        // A zero-length node has no bytes to select, so only the caret is placed at its offset.
        cursor.setPosition(int(HexDumpPosition(node->offset)));
    } else {
        cursor.setPosition(int(HexDumpPosition(node->offset)));
        // The end is the last byte's position plus its two hex digits. For example, offset 4 with
        // length 2 selects from byte 4's first digit through byte 5's second digit.
        cursor.setPosition(int(HexDumpPosition(node->offset + node->length - 1) + 2),
                           QTextCursor::KeepAnchor);
    }
    Dump->setTextCursor(cursor);
    Dump->ensureCursorVisible();
    syncing_ = false;
}

void DatagramWindow::OnDumpSelection() {
    if (syncing_ || !shown_)
        return;
    const QTextCursor cursor = Dump->textCursor();
    const std::size_t size = shown_->bytes.size();
    const std::optional<std::size_t> first =
        HexDumpByteAt(std::size_t(cursor.selectionStart()), size);
    if (!first)
        return;
    std::size_t last = *first;
    if (cursor.hasSelection())
        if (const auto end = HexDumpByteAt(std::size_t(cursor.selectionEnd() - 1), size))
            last = std::max(*first, *end);
    // For example, bytes 3 through 7 give {3, 5}.
    selected_ = {*first, last - *first + 1};
    syncing_ = true;
    if (const DecodeNode* node = NodeAt(model_->Tree(), *first))
        SelectNode(node);
    syncing_ = false;
}

std::pair<std::size_t, std::size_t> DatagramWindow::SelectedBytes() const {
    return selected_;
}

void DatagramWindow::SelectFaultFrom(std::size_t offset, bool forward, bool inclusive) {
    std::vector<const DecodeNode*> faults;
    CollectFaults(model_->Tree(), faults);
    const DecodeNode* pick = nullptr;
    for (const DecodeNode* f : faults) {
        // Forward takes the smallest offset past `offset`, backward the largest before it; with
        // >=, the later node in tree order wins among equal offsets.
        const bool after = inclusive ? f->offset >= offset : f->offset > offset;
        const bool before = inclusive ? f->offset <= offset : f->offset < offset;
        if (forward && after && (!pick || f->offset < pick->offset))
            pick = f;
        if (!forward && before && (!pick || f->offset >= pick->offset))
            pick = f;
    }
    if (pick)
        SelectNode(pick);
}

void DatagramWindow::StepFault(bool forward) {
    if (!shown_)
        return;
    std::vector<const DecodeNode*> faults;
    CollectFaults(model_->Tree(), faults);
    const DecodeNode* current = model_->NodeOf(Tree->currentIndex());
    // Within this datagram first, in tree order.
    auto at = std::find(faults.begin(), faults.end(), current);
    // Within this datagram, the step goes to the neighbouring fault. With no node current, it goes
    // to the first or the last fault.
    if (at != faults.end()) {
        if (forward && at + 1 != faults.end())
            return SelectNode(*(at + 1));
        if (!forward && at != faults.begin())
            return SelectNode(*(at - 1));
    } else if (!faults.empty() && current == nullptr) {
        return SelectNode(forward ? faults.front() : faults.back());
    }
    if (!source_.nearestFaulty)
        return;
    // The source is given the current number, the direction and this datagram's exporter; 0 means
    // there is no such datagram.
    const std::uint64_t next = source_.nearestFaulty(number_, forward, shown_->summary.exporter);
    if (next == 0)
        return;
    ShowDatagram(next);
    // ShowDatagram replaced the tree, so the faults are collected again; the earlier pointers
    // pointed into the old tree.
    faults.clear();
    CollectFaults(model_->Tree(), faults);
    if (!faults.empty())
        SelectNode(forward ? faults.front() : faults.back());
}

QString DatagramWindow::TreeText() const {
    return QString::fromStdString(DecodeTreeText(model_->Tree()));
}

QString DatagramWindow::HexText() const {
    return Dump->toPlainText();
}

QString DatagramWindow::CArray() const {
    if (!shown_)
        return {};
    const auto [offset, length] = selected_;
    return QString::fromStdString(CArrayText(std::span(shown_->bytes).subspan(offset, length)));
}

QString DatagramWindow::HexString() const {
    if (!shown_)
        return {};
    const auto [offset, length] = selected_;
    // The leading :: reaches the free function, which the member HexText would otherwise hide.
    return QString::fromStdString(::HexText(std::span(shown_->bytes).subspan(offset, length)));
}

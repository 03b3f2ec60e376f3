/*
 * Builds the main window in code: the settings panel, the log pane with its find bar, the banner
 * and the menus. It then creates the collector, the exporter timeline and the save slot, and wires
 * each action and control to a handler, most of them run through RunWithErrorBox. Listening,
 * opening a capture and saving share the collector's log and kept datagrams, so listening or
 * opening is refused while a save is busy, and settings controls are disabled while the collector
 * runs. Capture reading and replay are polled by timers that update their progress dialogs and
 * clean up when done. Settings are read when the window is shown and written when it closes.
 */
#include "main/tform1.h"

#include "main/main.h"

#include "capture/pcapwriter.h"
#include "decode/keptdatagram.h"
#include "findings/timelineseries.h"
#include "main/bannerpanel.h"
#include "main/captureopening.h"
#include "main/captureportdialog.h"
#include "main/capturesending.h"
#include "main/clickablepicture.h"
#include "main/controlvalues.h"
#include "main/datagramwindow.h"
#include "main/errorbox.h"
#include "main/exporterswindow.h"
#include "main/findbar.h"
#include "main/forwarddialog.h"
#include "main/logpane.h"
#include "main/maker.h"
#include "main/replaydialog.h"
#include "main/saveinprogress.h"
#include "main/savelogdialog.h"
#include "main/templateswindow.h"
#include "main/webpage.h"
#include "main/wholenumberspinbox.h"
#include "report/logfile.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <utility>

// Global handle to the main window; it starts out null.
TForm1* Form1 = nullptr;

namespace {

// Sizes in pixels. The height starts at its maximum of 400, so the window can only grow wider,
// from a minimum width of 500.
constexpr int kInitialWidth = 503;
constexpr int kInitialHeight = 400;
constexpr int kMinimumWidth = 500;
constexpr int kMaximumHeight = 400;
constexpr int kSettingsPanelHeight = 89;
constexpr int kBannerHeight = 88;

} // namespace

// The order of steps matters. The layout creates Memo1 before the collector takes it by reference,
// the collector exists before the timeline reads its accounting, and the save slot exists before
// ConnectHandlers connects to its busy signal. FormCreate runs last, once the address box it fills
// exists.
TForm1::TForm1(SettingsLocation settings, LocalAddressLookup addressLookup, QWidget* parent)
    : QMainWindow(parent), settingsPath_(std::move(settings.filePath)),
      settingsFolder_(std::move(settings.folderToMake)), addressLookup_(std::move(addressLookup)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kProgramTitle);

    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPointSize(8);
    setFont(windowFont);
    // The window background takes the button colour.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    BuildLayout();
    BuildMenu();
    BuildBanner();
    UDPServer = std::make_unique<CollectorControl>(*Memo1);
    timeline_ = std::make_unique<ExporterTimeline>(UDPServer->Accounting());
    UDPServer->AddConsumer(*timeline_);
    saves_ = std::make_unique<SaveSlot>(this);
    ConnectHandlers();

    // This centring uses the frame as known before the window is shown; showEvent centres again
    // once the real frame exists.
    resize(kInitialWidth, kInitialHeight);
    setMinimumWidth(kMinimumWidth);
    setMaximumHeight(kMaximumHeight);
    CentreOnScreen();

    ComboBox1->setFocus();
    RunWithErrorBox([this] { FormCreate(); });
}

TForm1::~TForm1() {
    // A save's thread reads the log and the kept datagrams: it ends first.
    saves_.reset();
    // The listener and a capture's reader stop next, while everything they
    // use is still here: the collector stays whole until they have ended.
    opening_.reset();
    UDPServer->Stop();
    // The Templates window reads the collector's catalog, even as it hides.
    delete templatesWindow_;
    templatesWindow_ = nullptr;
    UDPServer.reset();
}

// Places the settings widgets at fixed positions inside a fixed-height panel. Below it come the
// log pane, which takes all spare height through its stretch of 1, then the find bar and the
// banner.
void TForm1::BuildLayout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    // The labels, the list and the port box keep the regular font inside the
    // bold group box, so their font sets the weight explicitly.
    QFont regular = font();
    regular.setBold(false);
    QFont bold = font();
    bold.setBold(true);

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kSettingsPanelHeight);
    column->addWidget(Panel1);

    GroupBox3 = new QGroupBox(QStringLiteral("Local Netflow Connector Settings:"), Panel1);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setFont(bold);
    GroupBox3->setGeometry(8, 8, 217, 73);

    Label4 = new QLabel(QStringLiteral("IP:"), GroupBox3);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setFont(regular);
    Label4->move(9, 22);
    Label4->adjustSize();

    ComboBox1 = new QComboBox(GroupBox3);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setFont(regular);
    ComboBox1->setEditable(false);
    ComboBox1->setGeometry(64, 20, 145, 21);
    Label4->setBuddy(ComboBox1);

    Label3 = new QLabel(QStringLiteral("Port:"), GroupBox3);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setFont(regular);
    Label3->move(8, 46);
    Label3->adjustSize();

    // The port box starts at 2048, and FormShow replaces that with the stored port.
    JvSpinEdit1 = new WholeNumberSpinBox(GroupBox3);
    JvSpinEdit1->setObjectName(QStringLiteral("JvSpinEdit1"));
    JvSpinEdit1->setFont(regular);
    JvSpinEdit1->setGeometry(64, 44, 145, 21);
    JvSpinEdit1->setValue(2048);
    Label3->setBuddy(JvSpinEdit1);

    Button2 = new QPushButton(QStringLiteral("Save Log to File"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(240, 64, 153, 17);

    CheckBox1 = new QCheckBox(QStringLiteral("Start Netflow Connector"), Panel1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setFont(bold);
    CheckBox1->setGeometry(240, 16, 217, 17);

    CheckBox2 = new QCheckBox(QStringLiteral("Show Flow Data instead of Packet Data"), Panel1);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setGeometry(240, 40, 249, 17);

    Memo1 = new LogPane(central);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    // Tab leaves the pane instead of typing a tab character.
    Memo1->setTabChangesFocus(true);
    column->addWidget(Memo1, 1);

    FindBar1 = new FindBar(*Memo1, central);
    column->addWidget(FindBar1);

    AdvPanel2 = new BannerPanel(central);
    AdvPanel2->setObjectName(QStringLiteral("AdvPanel2"));
    AdvPanel2->setFixedHeight(kBannerHeight);
    column->addWidget(AdvPanel2);

    // Two save dialogs let the log save and the capture save each keep their own filter and
    // suffix.
    SaveDialog1 = new SaveLogDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveCaptureDialog1 =
        new SaveLogDialog(this, QStringLiteral("Captures (*.pcap)"), QStringLiteral("pcap"));
    SaveCaptureDialog1->setObjectName(QStringLiteral("SaveCaptureDialog1"));

    // Tab moves from the address list through the panel's controls to the log pane.
    setTabOrder(ComboBox1, JvSpinEdit1);
    setTabOrder(JvSpinEdit1, Button2);
    setTabOrder(Button2, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, Memo1);
}

// The Edit actions carry shortcuts that reach the find bar and the log pane. The two decode
// options are checkable; FormShow sets them from the settings and FormClose stores them.
void TForm1::BuildMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    MainMenu1->setAccessibleName(QStringLiteral("Menu"));
    setMenuBar(MainMenu1);

    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->setAccessibleName(QStringLiteral("File"));
    OpenCapture1 = File1->addAction(QStringLiteral("Open Capture..."));
    OpenCapture1->setObjectName(QStringLiteral("OpenCapture1"));
    SaveCapture1 = File1->addAction(QStringLiteral("Save Capture..."));
    SaveCapture1->setObjectName(QStringLiteral("SaveCapture1"));
    ReplayCapture1 = File1->addAction(QStringLiteral("Replay Capture..."));
    ReplayCapture1->setObjectName(QStringLiteral("ReplayCapture1"));
    File1->addSeparator();
    Exit1 = File1->addAction(QStringLiteral("Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));

    Edit1 = MainMenu1->addMenu(QStringLiteral("Edit"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setAccessibleName(QStringLiteral("Edit"));
    // Gives each Edit action its object name and shortcut in one step and returns it for the
    // member pointer.
    auto addEditAction = [this](const char* name, const QString& text, const QKeySequence& keys) {
        QAction* action = Edit1->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        return action;
    };
    Find1 = addEditAction("Find1", QStringLiteral("Find..."), QKeySequence(Qt::CTRL | Qt::Key_F));
    FindNext1 = addEditAction("FindNext1", QStringLiteral("Find Next"), QKeySequence(Qt::Key_F3));
    FindPrevious1 = addEditAction("FindPrevious1", QStringLiteral("Find Previous"),
                                  QKeySequence(Qt::SHIFT | Qt::Key_F3));
    GoToLine1 = addEditAction("GoToLine1", QStringLiteral("Go to Line..."),
                              QKeySequence(Qt::CTRL | Qt::Key_G));
    Edit1->addSeparator();
    Copy1 = addEditAction("Copy1", QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    SelectAll1 = addEditAction("SelectAll1", QStringLiteral("Select All"),
                               QKeySequence(Qt::CTRL | Qt::Key_A));

    View1 = MainMenu1->addMenu(QStringLiteral("View"));
    View1->setObjectName(QStringLiteral("View1"));
    View1->setAccessibleName(QStringLiteral("View"));
    DecodeV9Ipfix1 = View1->addAction(QStringLiteral("Decode NetFlow v9 and IPFIX"));
    DecodeV9Ipfix1->setObjectName(QStringLiteral("DecodeV9Ipfix1"));
    DecodeV9Ipfix1->setCheckable(true);
    DecodeSflow1 = View1->addAction(QStringLiteral("Decode sFlow v5"));
    DecodeSflow1->setObjectName(QStringLiteral("DecodeSflow1"));
    DecodeSflow1->setCheckable(true);
    Exporters1 = View1->addAction(QStringLiteral("Exporters..."));
    Exporters1->setObjectName(QStringLiteral("Exporters1"));
    Templates1 = View1->addAction(QStringLiteral("Templates..."));
    Templates1->setObjectName(QStringLiteral("Templates1"));
    ForwardTo1 = View1->addAction(QStringLiteral("Forward to..."));
    ForwardTo1->setObjectName(QStringLiteral("ForwardTo1"));
    Datagram1 = View1->addAction(QStringLiteral("Datagram..."));
    Datagram1->setObjectName(QStringLiteral("Datagram1"));
    // Ctrl+D shows the datagram behind the caret's line.
    Datagram1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));

    Help1 = MainMenu1->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help1->setAccessibleName(QStringLiteral("Help"));
    About1 = Help1->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
}

void TForm1::BuildBanner() {
    AdvPanel2->setCaption(
        QStringLiteral("<p align=\"center\"><b>Dornvale Trevanix is sponsored by:</b></p>"));
    // The picture is a child of the banner panel; its click opens the maker's page.
    AdvPicture4 = new ClickablePicture(AdvPanel2);
    AdvPicture4->setObjectName(QStringLiteral("AdvPicture4"));
    AdvPicture4->setAccessibleName(QStringLiteral("Sponsor"));
    AdvPicture4->setPixmap(QPixmap(QStringLiteral(":/trevanix/banner.gif")));
    AdvPanel2->setContent(AdvPicture4);
}

// Handlers that can throw run through RunWithErrorBox. The find, copy and select-all actions go
// straight to their widgets.
void TForm1::ConnectHandlers() {
    connect(CheckBox1, &QCheckBox::toggled, this,
            [this] { RunWithErrorBox([this] { CheckBox1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { Button2Click(); }); });
    connect(OpenCapture1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { OpenCapture1Click(); }); });
    connect(SaveCapture1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { SaveCapture1Click(); }); });
    // The capture actions are re-enabled from the collector's current state each time the File
    // menu opens, so no signal from the collector is needed.
    connect(File1, &QMenu::aboutToShow, this, [this] { UpdateCaptureActions(); });
    // The save button is disabled while a save runs, following the slot's busy signal.
    connect(saves_.get(), &SaveSlot::busyChanged, Button2, &QWidget::setDisabled);
    connect(Exit1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { Exit1Click(); }); });
    connect(Exporters1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { Exporters1Click(); }); });
    connect(ReplayCapture1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { ReplayCapture1Click(); }); });
    connect(ForwardTo1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { ForwardTo1Click(); }); });
    connect(Find1, &QAction::triggered, FindBar1, &FindBar::Open);
    connect(FindNext1, &QAction::triggered, FindBar1, &FindBar::FindNext);
    connect(FindPrevious1, &QAction::triggered, FindBar1, &FindBar::FindPrevious);
    connect(GoToLine1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { GoToLine1Click(); }); });
    connect(Copy1, &QAction::triggered, Memo1, &LogPane::copy);
    connect(SelectAll1, &QAction::triggered, this, [this] {
        Memo1->selectAll();
        Memo1->setFocus();
    });
    connect(Templates1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { Templates1Click(); }); });
    connect(Datagram1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { Datagram1Click(); }); });
    // Activating a log line shows its datagram, just as the Datagram action does.
    connect(Memo1, &LogPane::lineActivated, this,
            [this] { RunWithErrorBox([this] { Datagram1Click(); }); });
    // Following the caret waits for it to rest, so scrolling does not decode
    // a datagram for every line passed.
    followTimer_ = new QTimer(this);
    // Each caret move restarts the single-shot timer, so only a caret that stays put for 30 ms
    // triggers a decode.
    followTimer_->setSingleShot(true);
    followTimer_->setInterval(30);
    connect(followTimer_, &QTimer::timeout, this, [this] {
        // The window is checked again because it may have closed since the timer started.
        if (datagramWindow_ != nullptr && datagramWindow_->isVisible())
            datagramWindow_->ShowDatagram(Memo1->store().DatagramOfLine(Memo1->caret().line));
    });
    // The timer starts only while the datagram window is open, so caret moves cost nothing
    // otherwise.
    connect(Memo1, &LogPane::caretMoved, this, [this] {
        if (datagramWindow_ != nullptr && datagramWindow_->isVisible())
            followTimer_->start();
    });
    connect(About1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { About1Click(); }); });
    connect(AdvPicture4, &ClickablePicture::clicked, this,
            [this] { RunWithErrorBox([this] { AdvPicture4Click(); }); });
    // Queued: the store reports from inside an append, which must finish
    // before a box runs its own event loop.
    connect(
        Memo1, &LogPane::spillFailed, this,
        [](const QString& reason) {
            ShowErrorBox(QStringLiteral("Cannot write the log's overflow file: %1. The log is "
                                        "kept in memory from now on and no line is lost")
                             .arg(reason));
        },
        Qt::QueuedConnection);
}

// Centres the whole frame, title bar included, on the window's screen, or on the primary screen if
// it has none. With no screen at all, the window stays where it is.
void TForm1::CentreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect outer = frameGeometry();
    outer.moveCenter(screen->availableGeometry().center());
    move(outer.topLeft());
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The frame's size is known once the window exists.
    if (!centredWithFrame_) {
        centredWithFrame_ = true;
        CentreOnScreen();
    }
    // Only a show the program asks for reads the settings. A spontaneous show from the window
    // system, such as restoring from minimised, does not overwrite what the user has changed.
    if (!event->spontaneous())
        RunWithErrorBox([this] { FormShow(); });
}

// Settings are written first, while the controls still hold their values, and only then are the
// tool windows closed.
void TForm1::closeEvent(QCloseEvent* event) {
    RunWithErrorBox([this] { FormClose(); });
    // The Exporters window belongs to this one; left open, it would keep the
    // program running without its main window.
    if (exportersWindow_ != nullptr)
        exportersWindow_->close();
    if (templatesWindow_ != nullptr)
        templatesWindow_->close();
    if (datagramWindow_ != nullptr)
        datagramWindow_->close();
    // Close even when the settings could not be written: the box has told the
    // user, and a window that refuses to close could never be left.
    event->accept();
}

// Fills the address list from the lookup and puts Any first, selected by default. FormShow later
// matches the stored address against these entries, so this must run before the window is shown.
void TForm1::FormCreate() {
    const std::vector<std::string> addresses = addressLookup_();
    for (const std::string& address : addresses)
        ComboBox1->addItem(QString::fromStdString(address));
    ComboBox1->insertItem(0, QStringLiteral("Any"));
    ComboBox1->setCurrentIndex(0);
}

// Replaces the defaults with stored settings. The address is chosen by matching the list's texts,
// which is why they are copied out.
void TForm1::FormShow() {
    const LocalSettings settings = ReadLocalSettings(settingsPath_);
    JvSpinEdit1->setValue(settings.port);
    std::vector<std::string> entries;
    for (int i = 0; i < ComboBox1->count(); ++i)
        entries.push_back(ComboBox1->itemText(i).toStdString());
    ComboBox1->setCurrentIndex(SelectionFromSettings(settings.bindip, settings.bindIPv6, entries));
    const ViewSettings view = ReadViewSettings(settingsPath_);
    DecodeV9Ipfix1->setChecked(view.decodeV9Ipfix);
    DecodeSflow1->setChecked(view.decodeSflow);
}

// Stops a capture read and the listener before saving settings. The settings folder is made first
// so the write has somewhere to go; the port and the address choice are converted to their stored
// forms.
void TForm1::FormClose() {
    opening_.reset(); // cancels a capture being read
    UDPServer->Stop();
    MakeSettingsFolder(settingsFolder_);
    const StoredSelection address =
        SelectionForSettings(ComboBox1->currentIndex(), ComboBox1->currentText().toStdString());
    WriteSettings(
        settingsPath_, PortForSettings(JvSpinEdit1->value()), address.bindip,
        {.decodeV9Ipfix = DecodeV9Ipfix1->isChecked(), .decodeSflow = DecodeSflow1->isChecked()},
        address.bindIPv6);
}

// The listener and a capture read both take their decode options from the View menu.
ListenOptions TForm1::ChosenListenOptions() const {
    return {.decodeV9Ipfix = DecodeV9Ipfix1->isChecked(), .decodeSflow = DecodeSflow1->isChecked()};
}

// Runs on each toggle of the start box. Unchecking stops the collector and enables the settings
// again. Checking is refused while a save runs, then sets up forwarding, the keep limit and the
// timeline before starting. Any failure unchecks the box with its signals blocked, so this handler
// does not run again for the uncheck, and the error is rethrown for the box to show.
void TForm1::CheckBox1Click() {
    if (!CheckBox1->isChecked()) {
        UDPServer->Stop();
        SetSettingsEnabled(true);
        return;
    }
    if (saves_->Busy()) {
        // A new run clears the log and the kept datagrams that the save is
        // still reading: the file would get empty lines.
        const QSignalBlocker quiet(CheckBox1);
        CheckBox1->setChecked(false);
        throw std::runtime_error("Wait for the save to end before listening again");
    }
    try {
        StartForwarding();
    } catch (...) {
        const QSignalBlocker quiet(CheckBox1);
        CheckBox1->setChecked(false);
        throw;
    }
    const ReportView view = CheckBox2->isChecked() ? ReportView::Flow : ReportView::Packet;
    // The stored limit is in megabytes and is widened to 64 bits before the shift by 20, so 64
    // becomes 67,108,864 bytes without overflowing an int.
    UDPServer->SetKeepBytes(std::uint64_t(ReadCaptureSettings(settingsPath_).keepMb) << 20);
    const std::string address =
        BindAddressFor(ComboBox1->currentIndex(), ComboBox1->currentText().toStdString());
    // The timeline restarts with each run, so its series begin at this listen.
    timeline_->Reset();
    UDPServer->Start(address, PortFromBoxValue(JvSpinEdit1->value()), view, ChosenListenOptions());
    SetSettingsEnabled(false);
}

// The forwarder is removed from the collector's consumers before it is destroyed, so the collector
// never holds a freed consumer.
void TForm1::StopForwarding() {
    if (!forwarder_)
        return;
    UDPServer->RemoveConsumer(*forwarder_);
    forwarder_.reset();
}

// Rebuilds the forwarder from the stored targets each time listening starts. A target that does
// not parse aborts with its text and the problem found. No targets at all leaves forwarding off.
void TForm1::StartForwarding() {
    StopForwarding();
    std::vector<Endpoint> targets;
    for (const std::string& text : ReadForwardSettings(settingsPath_).targets) {
        Endpoint target;
        if (const std::string problem = ParseEndpoint(text, target, false); !problem.empty())
            throw std::runtime_error("Forward to " + text + ": " + problem);
        targets.push_back(std::move(target));
    }
    if (targets.empty())
        return;
    forwarder_ = std::make_unique<DatagramForwarder>(targets);
    UDPServer->AddConsumer(*forwarder_);
}

// Only edits the stored targets; a running forwarder keeps its own until StartForwarding runs
// again on the next start.
void TForm1::ForwardTo1Click() {
    ForwardDialog dialog(ReadForwardSettings(settingsPath_).targets, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ForwardSettings forward;
    for (const Endpoint& target : dialog.Targets())
        forward.targets.push_back(target.Text());
    MakeSettingsFolder(settingsFolder_);
    WriteForwardSettings(settingsPath_, forward);
}

// Called with false when listening or a capture read begins, and with true when it ends.
void TForm1::SetSettingsEnabled(bool enabled) {
    // Read at the start, like the view box.
    ForwardTo1->setEnabled(enabled);
    OpenCapture1->setEnabled(enabled);
    ComboBox1->setEnabled(enabled);
    JvSpinEdit1->setEnabled(enabled);
    CheckBox2->setEnabled(enabled);
    // The listener reads it, like the view box.
    DecodeV9Ipfix1->setEnabled(enabled);
    DecodeSflow1->setEnabled(enabled);
}

// The last chosen path is offered again. Cancelling or choosing nothing leaves the remembered name
// and the log as they were.
void TForm1::Button2Click() {
    SaveDialog1->offerName(lastSaveName_);
    if (SaveDialog1->exec() != QDialog::Accepted)
        return;
    const QString path = SaveDialog1->chosenFile();
    if (path.isEmpty())
        return;
    lastSaveName_ = path;
    SaveLogToFile(path);
}

// The save's progress counts lines against the log's line count at the moment the save starts.
void TForm1::SaveLogToFile(const QString& path) {
    saves_->Start(path, Memo1->store().LineCount(), SaveUnit::Lines, Memo1->SaveJob(path));
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::About1Click() {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"),
                    kProgramVersionLine + u'\n' + kMakerName + u'\n' + kMakerWebAddress,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The Exporters window is created once and reused. Its figures callback takes a fresh snapshot
// from the collector and the log store each time the window asks.
void TForm1::Exporters1Click() {
    if (exportersWindow_ == nullptr) {
        exportersWindow_ = new ExportersWindow(
            [this] {
                // Returns empty figures once the collector has been reset at the end of the
                // destructor, while this child window still exists.
                if (!UDPServer)
                    return ExportersFigures{};
                ExportersFigures figures{UDPServer->ExportersSnapshot(),
                                         UDPServer->DroppedDatagrams(),
                                         UDPServer->GrantedReceiveBufferBytes(),
                                         UDPServer->Health(),
                                         UDPServer->FindingsSnapshot(),
                                         UDPServer->Kept().NotKept(),
                                         UDPServer->Kept().FileError(),
                                         UDPServer->Backlog(),
                                         {}};
                figures.health.spillReadFailures = Memo1->store().SpillReadFailures();
                // Forwarding figures are filled in only while a forwarder exists; otherwise they
                // stay empty.
                if (forwarder_)
                    figures.forwarding = forwarder_->Figures();
                return figures;
            },
            this);
        connect(exportersWindow_, &ExportersWindow::showDatagram, this,
                [this](quint64 number, quint64 offset) {
                    RunWithErrorBox([&] { ShowDatagram(number, std::size_t(offset)); });
                });
        // While listening, the host's drop count is recorded at the current time before the series
        // are built, so the rates include the latest drops.
        exportersWindow_->SetRatesSource([this](const std::vector<std::size_t>& places) {
            if (UDPServer->IsListening())
                timeline_->NoteHostDrops(SystemClockMs(), UDPServer->DroppedDatagrams());
            return TimelineSeries(*timeline_, UDPServer->ExportersSnapshot(), places,
                                  UDPServer->FindingsSnapshot());
        });
    }
    exportersWindow_->show();
    exportersWindow_->raise();
    exportersWindow_->activateWindow();
}

void TForm1::GoToLine1Click() {
    // Lines from 1, the header being line 1; the caret goes to the line's start.
    const int lines = static_cast<int>(std::min<qsizetype>(Memo1->lineCount(), INT_MAX));
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("GoToLineDialog"));
    dialog.setWindowTitle(QStringLiteral("Go to Line"));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setLabelText(QStringLiteral("Line number (1 to %1):").arg(lines));
    dialog.setIntRange(1, lines);
    // The caret's 0-based line plus 1 is offered as the default.
    dialog.setIntValue(static_cast<int>(std::min<std::size_t>(Memo1->caret().line + 1, INT_MAX)));
    if (auto* number = dialog.findChild<QSpinBox*>())
        number->setAccessibleName(QStringLiteral("Line number"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Converts the answer back to a 0-based line at column 0, with an empty selection that just
    // places the caret there.
    const LogPosition start{static_cast<std::size_t>(dialog.intValue() - 1), 0};
    Memo1->setSelection(start, start);
    Memo1->setFocus();
}

// Created once and reused. It reads the collector's template catalog, options and accounting by
// reference, which is why the destructor deletes it before the collector.
void TForm1::Templates1Click() {
    if (templatesWindow_ == nullptr) {
        templatesWindow_ = new TemplatesWindow(UDPServer->Templates(), this, &UDPServer->Options(),
                                               &UDPServer->Accounting());
        // A record leads to its datagram as a finding does, by the same path.
        connect(templatesWindow_, &TemplatesWindow::showDatagram, this,
                [this](quint64 number, quint64 offset, quint64 length) {
                    RunWithErrorBox([&] {
                        ShowDatagram(number, std::nullopt,
                                     std::pair{std::size_t(offset), std::size_t(length)});
                    });
                });
    }
    templatesWindow_->show();
    templatesWindow_->raise();
    templatesWindow_->activateWindow();
}

// Shows the datagram that produced the line under the caret.
void TForm1::Datagram1Click() {
    ShowDatagram(Memo1->store().DatagramOfLine(Memo1->caret().line));
}

// Creates the datagram window on first use, with callbacks that read the collector's kept
// datagrams and faults only when asked. It then shows the chosen datagram, optionally marking a
// fault offset or a span given as an offset and a length.
void TForm1::ShowDatagram(std::uint64_t number, std::optional<std::size_t> faultOffset,
                          std::optional<std::pair<std::size_t, std::size_t>> nodeBytes) {
    if (datagramWindow_ == nullptr) {
        DatagramSource source;
        source.explain = [this](std::uint64_t n) {
            return ExplainKept(UDPServer->Kept(), n, DateTimeText::System());
        };
        source.nearestFaulty = [this](std::uint64_t n, bool forward, const std::string& exporter) {
            return NearestFaultyKept(UDPServer->Faults(), UDPServer->Kept(), n, forward, exporter);
        };
        datagramWindow_ = new DatagramWindow(std::move(source), this);
    }
    datagramWindow_->ShowDatagram(number, faultOffset, nodeBytes);
    datagramWindow_->show();
    datagramWindow_->raise();
    datagramWindow_->activateWindow();
}

void TForm1::AdvPicture4Click() {
    OpenWebPage(MakerPageUrl());
}

void TForm1::UpdateCaptureActions() {
    // Save Capture needs kept datagrams, no capture being read and no save running. Open Capture
    // needs no read in progress and no listener. The item's text says when nothing is kept, so a
    // disabled item explains itself.
    const std::uint64_t kept = UDPServer->Kept().KeptCount();
    const bool busy = opening_ != nullptr;
    SaveCapture1->setEnabled(kept > 0 && !busy && !saves_->Busy());
    SaveCapture1->setText(kept > 0 ? QStringLiteral("Save Capture...")
                                   : QStringLiteral("Save Capture... (nothing kept)"));
    OpenCapture1->setEnabled(!busy && !UDPServer->IsListening());
}

void TForm1::SaveCapture1Click() {
    // The last capture path is offered again. Cancelling or choosing nothing changes nothing.
    SaveCaptureDialog1->offerName(lastCaptureSaveName_);
    if (SaveCaptureDialog1->exec() != QDialog::Accepted)
        return;
    const QString path = SaveCaptureDialog1->chosenFile();
    if (path.isEmpty())
        return;
    lastCaptureSaveName_ = path;
    SaveCaptureToFile(path);
}

// The job reads the kept datagrams by reference on the save's thread, which is why the destructor
// ends saves first. Progress adds each datagram's payload bytes and a count of one. Once the file
// is written, datagrams that were not kept, or a keeping file error, turn into a thrown error so
// the user learns the file is not complete.
void TForm1::SaveCaptureToFile(const QString& path) {
    const CaptureKeeper& kept = UDPServer->Kept();
    saves_->Start(
        path, kept.KeptCount(), SaveUnit::Datagrams, [&kept, path](SaveProgress& progress) {
            SaveCaptureFile(path, [&kept, &progress](const auto& each) {
                kept.ForEach([&each, &progress](const CapturedDatagram& datagram) {
                    each(datagram);
                    progress.Add(datagram.payload.size(), 1);
                });
            });
            if (const std::string problems = KeepingProblems(kept.NotKept(), kept.FileError());
                !problems.empty())
                throw std::runtime_error("Saved the kept datagrams, but " + problems);
        });
}

void TForm1::OpenCapture1Click() {
    // Checked here as well as in OpenCaptureFile, so the user is not asked for a file and a port
    // first.
    if (UDPServer->IsListening())
        throw std::runtime_error("Stop listening before opening a capture");
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Capture"), lastCaptureOpenFolder_,
        QStringLiteral("Captures (*.pcap *.pcapng *.cap);;All files (*)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    // The folder is remembered so the next open or replay dialog starts there.
    lastCaptureOpenFolder_ = QFileInfo(path).absolutePath();
    // The port dialog starts from the port box's value, and its answer may be no port at all.
    CapturePortDialog ports(JvSpinEdit1->value(), this);
    if (ports.exec() != QDialog::Accepted)
        return;
    OpenCaptureFile(path, ports.chosenPort());
}

void TForm1::ReplayCapture1Click() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Replay Capture"), lastCaptureOpenFolder_,
        QStringLiteral("Captures (*.pcap *.pcapng *.cap);;All files (*)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    lastCaptureOpenFolder_ = QFileInfo(path).absolutePath();
    ReplayCaptureFile(path);
}

// Allows one replay at a time. The sender runs on its own, shown by a progress dialog with a 0 to
// 0 range, which Qt draws as a busy indicator, and polled by a 100 ms timer. Cancel only asks the
// sender to stop; the timer tidies up once the sender reports done.
void TForm1::ReplayCaptureFile(const QString& path) {
    if (sending_)
        throw std::runtime_error("A capture is being replayed already");
    ReplayDialog dialog(lastReplayTarget_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    lastReplayTarget_ = QString::fromStdString(dialog.Target().Text());
    sending_ =
        std::make_unique<CaptureSending>(path, dialog.Target(), dialog.Pace(), dialog.Passes());
    ReplayCapture1->setEnabled(false);
    sendingProgress_ =
        new QProgressDialog(QStringLiteral("Sending..."), QStringLiteral("Cancel"), 0, 0, this);
    sendingProgress_->setObjectName(QStringLiteral("SendingProgress"));
    sendingProgress_->setWindowTitle(QStringLiteral("Replay Capture"));
    sendingProgress_->setAccessibleName(QStringLiteral("Replaying the capture"));
    sendingProgress_->setWindowModality(Qt::WindowModal);
    // Auto-close and auto-reset are off, so the dialog stays until OnSendingProgress closes it.
    sendingProgress_->setAutoClose(false);
    sendingProgress_->setAutoReset(false);
    connect(sendingProgress_, &QProgressDialog::canceled, this, [this] {
        if (sending_)
            sending_->Cancel();
    });
    sendingProgress_->show();
    sendingTimer_ = new QTimer(this);
    connect(sendingTimer_, &QTimer::timeout, this,
            [this] { RunWithErrorBox([this] { OnSendingProgress(); }); });
    sendingTimer_->start(100);
}

// Updates the sent count on every tick. Once the sender is done, it removes the timer and the
// dialog, frees the sender and enables Replay again. A failure is thrown only after this cleanup,
// so a failed replay still leaves everything ready for the next one.
void TForm1::OnSendingProgress() {
    sendingProgress_->setLabelText(
        QStringLiteral("%1 datagrams sent to %2").arg(sending_->Sent()).arg(lastReplayTarget_));
    if (!sending_->Done())
        return;
    sendingTimer_->stop();
    sendingTimer_->deleteLater();
    sendingTimer_ = nullptr;
    sendingProgress_->close();
    sendingProgress_->deleteLater();
    sendingProgress_ = nullptr;
    // The outcome is copied out before the sender is destroyed.
    const SendOutcome outcome = sending_->Outcome();
    sending_.reset();
    ReplayCapture1->setEnabled(true);
    if (!outcome.error.empty())
        throw std::runtime_error(outcome.error);
}

// Refused while listening, reading or saving. The reader is built before anything changes, so a
// bad file throws with the log untouched. Then the collector switches to replay with forwarding
// off, and the settings and the start box stay disabled until FinishOpening.
void TForm1::OpenCaptureFile(const QString& path, std::optional<std::uint16_t> port) {
    if (UDPServer->IsListening())
        throw std::runtime_error("Stop listening before opening a capture");
    if (opening_)
        throw std::runtime_error("A capture is being opened already");
    if (saves_->Busy())
        throw std::runtime_error("Wait for the save to end before opening a capture");
    // A file that is no capture at all leaves the log as it was.
    auto reader = std::make_unique<CaptureReader>(path, port);
    UDPServer->SetKeepBytes(std::uint64_t(ReadCaptureSettings(settingsPath_).keepMb) << 20);
    const ReportView view = CheckBox2->isChecked() ? ReportView::Flow : ReportView::Packet;
    StopForwarding(); // a capture read is not sent on
    timeline_->Reset();
    UDPServer->StartReplay(view, ChosenListenOptions());
    SetSettingsEnabled(false);
    CheckBox1->setEnabled(false);
    opening_ = std::make_unique<CaptureOpening>(std::move(reader), *UDPServer);

    // Progress runs from 0 to 1000 to match Permille. The dialog appears only if reading lasts
    // over 300 ms, and a 40 ms timer polls the reader.
    openingProgress_ =
        new QProgressDialog(QStringLiteral("Reading %1").arg(QFileInfo(path).fileName()),
                            QStringLiteral("Cancel"), 0, 1000, this);
    openingProgress_->setObjectName(QStringLiteral("OpeningProgress"));
    openingProgress_->setWindowTitle(QStringLiteral("Open Capture"));
    openingProgress_->setAccessibleName(QStringLiteral("Reading the capture"));
    openingProgress_->setWindowModality(Qt::WindowModal);
    openingProgress_->setMinimumDuration(300);
    openingProgress_->setAutoClose(false);
    openingProgress_->setAutoReset(false);
    connect(openingProgress_, &QProgressDialog::canceled, this, [this] {
        if (opening_)
            opening_->Cancel();
    });
    openingTimer_ = new QTimer(this);
    connect(openingTimer_, &QTimer::timeout, this,
            [this] { RunWithErrorBox([this] { OnOpeningProgress(); }); });
    openingTimer_->start(40);
}

void TForm1::OnOpeningProgress() {
    // The timer is deleted later rather than stopped, so it may tick once more after FinishOpening
    // has cleared opening_ and the dialog pointer.
    if (!opening_)
        return;
    openingProgress_->setValue(opening_->Permille());
    if (opening_->Done())
        FinishOpening();
}

// Waits for the read to end before taking its outcome, then removes the timer and the dialog. It
// stops the collector so every line read reaches the log, and restores the controls. A read error
// throws only after this cleanup; skipped incomplete or cut datagrams produce just a warning.
void TForm1::FinishOpening() {
    opening_->Wait();
    const ReplayOutcome outcome = opening_->Outcome();
    opening_.reset();
    openingTimer_->deleteLater();
    openingTimer_ = nullptr;
    openingProgress_->deleteLater();
    openingProgress_ = nullptr;
    UDPServer->Stop(); // appends every line read
    SetSettingsEnabled(true);
    CheckBox1->setEnabled(true);
    if (!outcome.error.empty())
        throw std::runtime_error(outcome.error);
    if (outcome.counts.incompleteFragmented > 0 || outcome.counts.cut > 0)
        ShowErrorBox(QString::fromStdString("Read the capture, but left out " +
                                            ReplaySkippedText(outcome.counts)));
}

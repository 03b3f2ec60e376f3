#include "main/tform1.h"

#include "main/main.h"

#include "main/bannerpanel.h"
#include "main/clickablepicture.h"
#include "main/controlvalues.h"
#include "main/errorbox.h"
#include "main/exporterswindow.h"
#include "main/logpane.h"
#include "main/maker.h"
#include "main/savelogdialog.h"
#include "main/webpage.h"
#include "main/wholenumberspinbox.h"
#include "report/logfile.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

TForm1* Form1 = nullptr;

namespace {

constexpr int kInitialWidth = 503;
constexpr int kInitialHeight = 400;
constexpr int kMinimumWidth = 500;
constexpr int kMaximumHeight = 400;
constexpr int kSettingsPanelHeight = 89;
constexpr int kBannerHeight = 88;

} // namespace

TForm1::TForm1(SettingsLocation settings, LocalAddressLookup addressLookup, QWidget* parent)
    : QMainWindow(parent), settingsPath_(std::move(settings.filePath)),
      settingsFolder_(std::move(settings.folderToMake)), addressLookup_(std::move(addressLookup)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kProgramTitle);

    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPointSize(8);
    setFont(windowFont);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);

    BuildLayout();
    BuildMenu();
    BuildBanner();
    UDPServer = std::make_unique<CollectorControl>(*Memo1);
    ConnectHandlers();

    resize(kInitialWidth, kInitialHeight);
    setMinimumWidth(kMinimumWidth);
    setMaximumHeight(kMaximumHeight);
    CentreOnScreen();

    ComboBox1->setFocus();
    RunWithErrorBox([this] { FormCreate(); });
}

TForm1::~TForm1() {
    // Stop the listener while everything it uses is still here.
    UDPServer.reset();
}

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

    AdvPanel2 = new BannerPanel(central);
    AdvPanel2->setObjectName(QStringLiteral("AdvPanel2"));
    AdvPanel2->setFixedHeight(kBannerHeight);
    column->addWidget(AdvPanel2);

    SaveDialog1 = new SaveLogDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

    setTabOrder(ComboBox1, JvSpinEdit1);
    setTabOrder(JvSpinEdit1, Button2);
    setTabOrder(Button2, CheckBox1);
    setTabOrder(CheckBox1, CheckBox2);
    setTabOrder(CheckBox2, Memo1);
}

void TForm1::BuildMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    MainMenu1->setAccessibleName(QStringLiteral("Menu"));
    setMenuBar(MainMenu1);

    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    File1->setAccessibleName(QStringLiteral("File"));
    Exit1 = File1->addAction(QStringLiteral("Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));

    View1 = MainMenu1->addMenu(QStringLiteral("View"));
    View1->setObjectName(QStringLiteral("View1"));
    View1->setAccessibleName(QStringLiteral("View"));
    DecodeV9Ipfix1 = View1->addAction(QStringLiteral("Decode NetFlow v9 and IPFIX"));
    DecodeV9Ipfix1->setObjectName(QStringLiteral("DecodeV9Ipfix1"));
    DecodeV9Ipfix1->setCheckable(true);
    Exporters1 = View1->addAction(QStringLiteral("Exporters..."));
    Exporters1->setObjectName(QStringLiteral("Exporters1"));

    Help1 = MainMenu1->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help1->setAccessibleName(QStringLiteral("Help"));
    About1 = Help1->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));
}

void TForm1::BuildBanner() {
    AdvPanel2->setCaption(
        QStringLiteral("<p align=\"center\"><b>Dornvale Trevanix is sponsored by:</b></p>"));
    AdvPicture4 = new ClickablePicture(AdvPanel2);
    AdvPicture4->setObjectName(QStringLiteral("AdvPicture4"));
    AdvPicture4->setAccessibleName(QStringLiteral("Sponsor"));
    AdvPicture4->setPixmap(QPixmap(QStringLiteral(":/trevanix/banner.gif")));
    AdvPanel2->setContent(AdvPicture4);
}

void TForm1::ConnectHandlers() {
    connect(CheckBox1, &QCheckBox::toggled, this,
            [this] { RunWithErrorBox([this] { CheckBox1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunWithErrorBox([this] { Button2Click(); }); });
    connect(Exit1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { Exit1Click(); }); });
    connect(Exporters1, &QAction::triggered, this,
            [this] { RunWithErrorBox([this] { Exporters1Click(); }); });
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
    if (!event->spontaneous())
        RunWithErrorBox([this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    RunWithErrorBox([this] { FormClose(); });
    // The Exporters window belongs to this one; left open, it would keep the
    // program running without its main window.
    if (exportersWindow_ != nullptr)
        exportersWindow_->close();
    // Close even when the settings could not be written: the box has told the
    // user, and a window that refuses to close could never be left.
    event->accept();
}

void TForm1::FormCreate() {
    const std::vector<std::string> addresses = addressLookup_();
    for (const std::string& address : addresses)
        ComboBox1->addItem(QString::fromStdString(address));
    ComboBox1->insertItem(0, QStringLiteral("Any"));
    ComboBox1->setCurrentIndex(0);
}

void TForm1::FormShow() {
    const LocalSettings settings = ReadLocalSettings(settingsPath_);
    JvSpinEdit1->setValue(settings.port);
    const bool inList = settings.bindip >= 0 && settings.bindip < ComboBox1->count();
    ComboBox1->setCurrentIndex(inList ? settings.bindip : -1);
    DecodeV9Ipfix1->setChecked(ReadViewSettings(settingsPath_).decodeV9Ipfix);
}

void TForm1::FormClose() {
    UDPServer->Stop();
    MakeSettingsFolder(settingsFolder_);
    WriteSettings(settingsPath_, PortForSettings(JvSpinEdit1->value()), ComboBox1->currentIndex(),
                  {.decodeV9Ipfix = DecodeV9Ipfix1->isChecked()});
}

void TForm1::CheckBox1Click() {
    if (!CheckBox1->isChecked()) {
        UDPServer->Stop();
        SetSettingsEnabled(true);
        return;
    }
    const ReportView view = CheckBox2->isChecked() ? ReportView::Flow : ReportView::Packet;
    const std::string address =
        BindAddressFor(ComboBox1->currentIndex(), ComboBox1->currentText().toStdString());
    UDPServer->Start(address, PortFromBoxValue(JvSpinEdit1->value()), view,
                     [this](const netflow::DecodedMessage& message, LineSink& lines) {
                         UDPServerUDPRead(message, lines);
                     },
                     {.decodeV9Ipfix = DecodeV9Ipfix1->isChecked()});
    SetSettingsEnabled(false);
}

void TForm1::SetSettingsEnabled(bool enabled) {
    ComboBox1->setEnabled(enabled);
    JvSpinEdit1->setEnabled(enabled);
    CheckBox2->setEnabled(enabled);
    // The listener reads it, like the view box.
    DecodeV9Ipfix1->setEnabled(enabled);
}

void TForm1::Button2Click() {
    SaveDialog1->offerName(lastSaveName_);
    if (SaveDialog1->exec() != QDialog::Accepted)
        return;
    const QString path = SaveDialog1->chosenFile();
    if (path.isEmpty())
        return;
    lastSaveName_ = path;
    Memo1->SaveToFile(path);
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

void TForm1::Exporters1Click() {
    if (exportersWindow_ == nullptr) {
        exportersWindow_ = new ExportersWindow(
            [this] {
                if (!UDPServer)
                    return ExportersFigures{};
                ExportersFigures figures{
                    UDPServer->ExportersSnapshot(), UDPServer->DroppedDatagrams(),
                    UDPServer->GrantedReceiveBufferBytes(), UDPServer->Health(),
                    UDPServer->FindingsSnapshot()};
                figures.health.spillReadFailures = Memo1->store().SpillReadFailures();
                return figures;
            },
            this);
    }
    exportersWindow_->show();
    exportersWindow_->raise();
    exportersWindow_->activateWindow();
}

void TForm1::AdvPicture4Click() {
    OpenWebPage(MakerPageUrl());
}

void TForm1::UDPServerUDPRead(const netflow::DecodedMessage& message, LineSink& lines) {
    UDPServer->ReportDatagram(message, lines);
}

// The main window: address and port settings, the start and view boxes, the
// log pane, the save button, the menu and the sponsor banner.
#pragma once

#include "collector/collectorcontrol.h"
#include "main/localaddresses.h"
#include "report/linesink.h"
#include "report/reportview.h"
#include "settings/settingsfile.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class BannerPanel;
class ClickablePicture;
class ExportersWindow;
class LogPane;
class TemplatesWindow;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class SaveLogDialog;
class WholeNumberSpinBox;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `settingsPath` is the settings file read when the window is shown and
    // written when it closes; `addressLookup` lists the host's own addresses.
    explicit TForm1(QString settingsPath = SettingsFilePath(),
                    LocalAddressLookup addressLookup = LocalIPv4Addresses,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    QWidget* Panel1;
    QGroupBox* GroupBox3;
    QLabel* Label4;
    QComboBox* ComboBox1;
    QLabel* Label3;
    WholeNumberSpinBox* JvSpinEdit1;
    QPushButton* Button2;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    LogPane* Memo1;
    BannerPanel* AdvPanel2;
    ClickablePicture* AdvPicture4;
    SaveLogDialog* SaveDialog1;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Exit1;
    QMenu* View1;
    QAction* DecodeV9Ipfix1; // checkable: the flow view decodes NetFlow v9 and IPFIX too
    QAction* Exporters1;
    QAction* Templates1;
    QMenu* Help1;
    QAction* About1;

    // Event handlers. They throw on failure; the window runs each of them
    // through the error box.
    void FormCreate();
    void FormShow();
    void FormClose();
    void CheckBox1Click();
    void Button2Click();
    void Exit1Click();
    void About1Click();
    void Exporters1Click();
    void Templates1Click();
    void AdvPicture4Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void BuildMenu();
    void BuildBanner();
    void ConnectHandlers();
    void SetSettingsEnabled(bool enabled);
    void CentreOnScreen();

    // Reports one datagram through the collector's report; runs on the
    // listener thread. Each line reaches the log through `lines.AddLogLine`.
    void UDPServerUDPRead(const netflow::DecodedMessage& message, LineSink& lines);

    QString settingsPath_;
    LocalAddressLookup addressLookup_;
    QString lastSaveName_;
    bool centredWithFrame_ = false;
    // Made on first use and kept while the program runs; closing hides it.
    ExportersWindow* exportersWindow_ = nullptr;
    TemplatesWindow* templatesWindow_ = nullptr; // the same

    // Last member: destroyed first, so its listener never outlives the above.
    std::unique_ptr<CollectorControl> UDPServer;
};

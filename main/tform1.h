// The main window: address and port settings, the start and view boxes, the
// log pane, the save button, the menu and the sponsor banner.
#pragma once

#include "collector/collectorcontrol.h"
#include "collector/datagramforwarder.h"
#include "exporters/exportertimeline.h"
#include "main/localaddresses.h"
#include "report/reportview.h"
#include "settings/settingsfile.h"
#include "settings/settingslocation.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

class BannerPanel;
class DatagramWindow;
class CaptureOpening;
class ClickablePicture;
class ExportersWindow;
class FindBar;
class LogPane;
class TemplatesWindow;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressDialog;
class QPushButton;
class QTimer;
class SaveLogDialog;
class SaveSlot;
class WholeNumberSpinBox;

class CaptureSending;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `settings` is the settings file read when the window is shown and
    // written when it closes; `addressLookup` lists the host's own addresses.
    explicit TForm1(SettingsLocation settings = CurrentSettingsLocation(),
                    LocalAddressLookup addressLookup = LocalAddresses, QWidget* parent = nullptr);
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
    SaveLogDialog* SaveCaptureDialog1;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* OpenCapture1;
    QAction* SaveCapture1; // says so when nothing is kept
    QAction* Exit1;
    QMenu* Edit1;
    QAction* Find1;
    QAction* FindNext1;
    QAction* FindPrevious1;
    QAction* GoToLine1;
    QAction* Copy1;
    QAction* SelectAll1;
    FindBar* FindBar1; // under the log, hidden until "Find..."
    QMenu* View1;
    QAction* DecodeV9Ipfix1; // checkable: the flow view decodes NetFlow v9 and IPFIX too
    QAction* DecodeSflow1;   // checkable: sFlow v5 datagrams are decoded
    QAction* Exporters1;
    QAction* Templates1;
    QAction* ForwardTo1;     // where received datagrams are sent on, from the next start
    QAction* ReplayCapture1; // File: sends a capture to a collector
    QAction* Datagram1;      // the datagram behind the log's current line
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
    void GoToLine1Click();
    void Templates1Click();
    void ForwardTo1Click();
    void ReplayCapture1Click();
    void OnSendingProgress();
    void Datagram1Click();
    // Shows datagram `number` in the Datagram window, made and shown when
    // needed; with `faultOffset`, its fault node there is selected, with
    // `nodeBytes` (offset, length) the node of those bytes (a record's).
    void ShowDatagram(std::uint64_t number, std::optional<std::size_t> faultOffset = {},
                      std::optional<std::pair<std::size_t, std::size_t>> nodeBytes = {});
    DatagramWindow* datagramWindow() const { return datagramWindow_; }
    void AdvPicture4Click();
    void OpenCapture1Click();
    void SaveCapture1Click();

    // Opens the capture at `path` as File, "Open Capture..." does once the
    // file and the port (empty: every port) are chosen: the log starts over
    // and the datagrams are read on a thread of their own while a progress
    // box with "Cancel" shows. Throws when listening or when the file is no
    // capture; the log is then left as it was.
    void OpenCaptureFile(const QString& path, std::optional<std::uint16_t> port);
    // Asks where and at what pace, then sends the capture at `path` with a
    // progress box and Cancel; the window goes on meanwhile.
    void ReplayCaptureFile(const QString& path);
    bool IsOpeningCapture() const { return opening_ != nullptr; }
    // Saves the log as it is now to `path`, as "Save Log to File" does once
    // the file is chosen: on the save thread, lines that come meanwhile left
    // for the next save.
    void SaveLogToFile(const QString& path);
    // Writes the kept datagrams to `path` as a pcap file, on the save
    // thread as the log is saved.
    void SaveCaptureToFile(const QString& path);
    // Saving the log or a capture: one at a time, on a thread of its own,
    // with a progress box and Cancel; the window goes on meanwhile.
    SaveSlot& saves() const { return *saves_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void BuildMenu();
    void BuildBanner();
    void ConnectHandlers();
    // The forwarder of the targets in the settings, added to the collector;
    // StopForwarding removes it.
    void StartForwarding();
    void StopForwarding();
    void SetSettingsEnabled(bool enabled);
    // What the View menu's decoding items ask of a run.
    ListenOptions ChosenListenOptions() const;
    void CentreOnScreen();
    void UpdateCaptureActions();
    void OnOpeningProgress();
    void FinishOpening();

    QString settingsPath_;
    QString settingsFolder_; // made before the first write; empty beside the program
    LocalAddressLookup addressLookup_;
    QString lastSaveName_;
    QString lastCaptureSaveName_;
    QString lastCaptureOpenFolder_;
    // While a capture is being read: its thread, and the progress box.
    std::unique_ptr<CaptureOpening> opening_;
    QProgressDialog* openingProgress_ = nullptr;
    QTimer* openingTimer_ = nullptr;
    bool centredWithFrame_ = false;
    // Made on first use and kept while the program runs; closing hides it.
    ExportersWindow* exportersWindow_ = nullptr;
    TemplatesWindow* templatesWindow_ = nullptr; // the same
    DatagramWindow* datagramWindow_ = nullptr;   // the same
    QTimer* followTimer_ = nullptr;              // the Datagram window follows the caret

    // While a capture is being replayed: its thread, the progress box, the
    // target last chosen.
    std::unique_ptr<CaptureSending> sending_;
    QProgressDialog* sendingProgress_ = nullptr;
    QTimer* sendingTimer_ = nullptr;
    QString lastReplayTarget_;
    // Sends what the listener takes on to the targets of "Forward to...";
    // made at each start, kept after it for the Exporters window's figures.
    std::unique_ptr<DatagramForwarder> forwarder_;

    // The streams over time for the Exporters window's chart; a consumer of
    // the collector, which is destroyed (and stops) before it.
    std::unique_ptr<ExporterTimeline> timeline_;
    // Last member: destroyed first, so its listener never outlives the above.
    std::unique_ptr<CollectorControl> UDPServer;
    // Made after the collector; ended first by the destructor.
    std::unique_ptr<SaveSlot> saves_;
};

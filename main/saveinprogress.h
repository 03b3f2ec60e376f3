// A save running on its own thread for a window (report/backgroundsave.h):
// once it takes longer than a moment, a box shows what is done, the rate and
// Cancel; the window stays usable meanwhile. When the save ends, a failure
// goes to the error box with the writer's own text, a cancel shows nothing,
// and finished() is emitted.
#pragma once

#include "report/backgroundsave.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <cstdint>
#include <memory>

class QTimer;
class QWidget;

// What a save counts besides its bytes.
enum class SaveUnit { Lines, Datagrams, Bytes };

// "Saving log.txt: 1,200,000 of 5,000,000 lines, 96.0 MB at 48.0 MB/s"; the
// total left out when unknown (0), the rate once a tenth of a second passed.
QString SaveProgressText(const QString& fileName, std::uint64_t done, std::uint64_t total,
                         SaveUnit unit, std::uint64_t bytes, double seconds);

class SaveInProgress : public QObject {
    Q_OBJECT
public:
    // Starts `job` writing `path`; `total` is how many units it will count
    // (0 when unknown). The box belongs to `window`.
    SaveInProgress(QWidget* window, const QString& path, std::uint64_t total, SaveUnit unit,
                   BackgroundSave::Job job);
    ~SaveInProgress() override; // cancels and waits

    bool Done() const { return finished_; }
    void Cancel();
    QProgressDialog* box() const { return box_; }

    static constexpr int kShowAfterMs = 400;
    static constexpr int kUpdateMs = 100;

signals:
    void finished();

private:
    void Update();

    QString fileName_;
    std::uint64_t total_;
    SaveUnit unit_;
    std::unique_ptr<BackgroundSave> save_;
    QPointer<QProgressDialog> box_; // the window may take it first
    QTimer* timer_;
    QElapsedTimer clock_;
    bool finished_ = false;
};

// One save at a time for a window. Whatever the job reads must outlive the
// slot: destroying it cancels a save under way and waits for its thread.
class SaveSlot : public QObject {
    Q_OBJECT
public:
    // A child of `window`, which destroys it unless an owner does first.
    explicit SaveSlot(QWidget* window) : QObject(window), window_(window) {}
    ~SaveSlot() override;

    // Starts a save as SaveInProgress does; throws when one is under way.
    void Start(const QString& path, std::uint64_t total, SaveUnit unit, BackgroundSave::Job job);
    bool Busy() const { return current_ != nullptr; }
    SaveInProgress* Current() const { return current_.get(); }

signals:
    // A save started (true) or ended (false).
    void busyChanged(bool busy);

private:
    QWidget* window_;
    std::unique_ptr<SaveInProgress> current_;
};

/*
 * Drives one background save from the GUI thread. The constructor starts the BackgroundSave and a
 * non-modal progress box. A timer then calls Update every kUpdateMs; Update reads the save's
 * counters, moves the bar and rewrites the label through SaveProgressText. Once the save reports
 * done, Update waits for its thread, hides the box, shows any error and emits finished. SaveSlot
 * holds at most one SaveInProgress and hands it to deleteLater after that signal.
 */
#include "main/saveinprogress.h"

#include "main/errorbox.h"

#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// The bar runs from 0 to 1000, so 64-bit counts are scaled to thousandths of the total before they
// reach QProgressDialog's int range.
constexpr int kBarSteps = 1000;

QString Number(std::uint64_t value) {
    return QLocale().toString(static_cast<qulonglong>(value));
}

QString Megabytes(double bytes) {
    return QLocale().toString(bytes / 1e6, 'f', 1);
}

// Bytes yields an empty name; SaveProgressText never asks for it, because it adds no unit word for
// byte saves.
const char* UnitName(SaveUnit unit, std::uint64_t count) {
    switch (unit) {
    case SaveUnit::Lines:
        return count == 1 ? "line" : "lines";
    case SaveUnit::Datagrams:
        return count == 1 ? "datagram" : "datagrams";
    case SaveUnit::Bytes:
        break;
    }
    return "";
}

} // namespace

// For a byte save with bytes 3,500,000, total 10,000,000 and seconds 0.05, the text is "Saving f:
// 3.5 MB of 10.0 MB", with no rate yet (digit grouping and decimal sign follow the locale).
QString SaveProgressText(const QString& fileName, std::uint64_t done, std::uint64_t total,
                         SaveUnit unit, std::uint64_t bytes, double seconds) {
    QString text = QStringLiteral("Saving %1: ").arg(fileName);
    if (unit != SaveUnit::Bytes) {
        text += Number(done);
        if (total > 0)
            text += QStringLiteral(" of ") + Number(total);
        // The word's plural follows the total when it is known, so done 1 of 5 gives "lines"; with
        // no total it follows done.
        text += u' ' + QString::fromLatin1(UnitName(unit, total > 0 ? total : done)) +
                QStringLiteral(", ");
    }
    text += Megabytes(double(bytes)) + QStringLiteral(" MB");
    if (unit == SaveUnit::Bytes && total > 0)
        text += QStringLiteral(" of ") + Megabytes(double(total)) + QStringLiteral(" MB");
    // At the start seconds is 0, and this threshold also keeps the rate from dividing by it.
    if (seconds >= 0.1)
        text +=
            QStringLiteral(" at ") + Megabytes(double(bytes) / seconds) + QStringLiteral(" MB/s");
    return text;
}

SaveInProgress::SaveInProgress(QWidget* window, const QString& path, std::uint64_t total,
                               SaveUnit unit, BackgroundSave::Job job)
    : fileName_(QFileInfo(path).fileName()), total_(total), unit_(unit) {
    clock_.start();
    // The save is started before the box exists.
    save_ = std::make_unique<BackgroundSave>(std::move(job));

    // Not modal: the window goes on showing the log while the file is written.
    box_ = new QProgressDialog(SaveProgressText(fileName_, 0, total_, unit_, 0, 0),
                               QStringLiteral("Cancel"), 0, kBarSteps, window);
    box_->setObjectName(QStringLiteral("SaveProgress"));
    box_->setWindowTitle(QStringLiteral("Saving"));
    box_->setAccessibleName(QStringLiteral("Saving %1").arg(fileName_));
    box_->setWindowModality(Qt::NonModal);
    // The box appears only if the save runs longer than kShowAfterMs. With auto-close and
    // auto-reset off, reaching the maximum neither hides nor resets the box; only Update hides it.
    box_->setMinimumDuration(kShowAfterMs);
    box_->setAutoClose(false);
    box_->setAutoReset(false);
    connect(box_, &QProgressDialog::canceled, this, &SaveInProgress::Cancel);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &SaveInProgress::Update);
    timer_->start(kUpdateMs);
}

SaveInProgress::~SaveInProgress() {
    // box_ is a QPointer, so if the window already deleted the box, this delete gets null and does
    // nothing.
    save_.reset(); // cancels and waits
    delete box_;
}

void SaveInProgress::Cancel() {
    save_->Cancel();
}

void SaveInProgress::Update() {
    if (finished_)
        return;
    const SaveProgress& progress = save_->Progress();
    // The bar follows bytes for a byte save and units otherwise; the label always gets both.
    const std::uint64_t done = unit_ == SaveUnit::Bytes ? progress.Bytes() : progress.Units();
    // done is clamped to the total, so the bar never passes kBarSteps: done 2,500 of 10,000 gives
    // 250. With an unknown total the bar stays at 0.
    if (total_ > 0)
        box_->setValue(int(std::min(done, total_) * kBarSteps / total_));
    else
        box_->setValue(0);
    const QString text = SaveProgressText(fileName_, progress.Units(), total_, unit_,
                                          progress.Bytes(), double(clock_.elapsed()) / 1000.0);
    box_->setLabelText(text);
    box_->setAccessibleDescription(text);
    if (!save_->Done())
        return;
    // The thread is joined before Error is read. finished_ then makes any timer tick already
    // queued return at once.
    save_->Wait();
    finished_ = true;
    timer_->stop();
    box_->hide();
    if (!save_->Error().empty())
        ShowErrorBox(QString::fromStdString(save_->Error()));
    emit finished();
}

SaveSlot::~SaveSlot() = default;

void SaveSlot::Start(const QString& path, std::uint64_t total, SaveUnit unit,
                     BackgroundSave::Job job) {
    // Only one save at a time is allowed; Busy tells callers whether they may start one.
    if (current_)
        throw std::runtime_error("A file is being saved already");
    current_ = std::make_unique<SaveInProgress>(window_, path, total, unit, std::move(job));
    // release gives up ownership so the object is not destroyed inside its own signal emission;
    // deleteLater frees it once control returns to the event loop. current_ is null again before
    // busyChanged(false) is emitted, so Busy is already false for its receivers.
    connect(current_.get(), &SaveInProgress::finished, this, [this] {
        // Its thread has ended; it goes once its signal is done.
        current_.release()->deleteLater();
        emit busyChanged(false);
    });
    emit busyChanged(true);
}

#include "report/backgroundsave.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <utility>

namespace {

constexpr int kSaveNice = 10;

} // namespace

void SaveProgress::Add(std::uint64_t bytes, std::uint64_t units) {
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    if (units > 0)
        units_.fetch_add(units, std::memory_order_relaxed);
    if (CancelAsked())
        throw Cancelled{};
}

BackgroundSave::BackgroundSave(Job job) {
    thread_ = std::thread([this, job = std::move(job)] {
        // Below the window's and the listener's threads: with the cores busy,
        // the save waits rather than them. Its formatting threads inherit it.
        // A refusal leaves the save at the usual priority.
        [[maybe_unused]] const int unchanged =
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kSaveNice);
        try {
            job(progress_);
        } catch (const SaveProgress::Cancelled&) {
            cancelled_ = true;
        } catch (const std::exception& failure) {
            error_ = failure.what();
            if (error_.empty())
                error_ = "The file could not be saved";
        } catch (...) {
            error_ = "The file could not be saved";
        }
        done_.store(true, std::memory_order_release);
    });
}

BackgroundSave::~BackgroundSave() {
    Cancel();
    Wait();
}

void BackgroundSave::Wait() {
    if (thread_.joinable())
        thread_.join();
}

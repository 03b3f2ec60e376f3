#include "report/backgroundsave.h"

#include <exception>
#include <utility>

void SaveProgress::Add(std::uint64_t bytes, std::uint64_t units) {
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    if (units > 0)
        units_.fetch_add(units, std::memory_order_relaxed);
    if (CancelAsked())
        throw Cancelled{};
}

BackgroundSave::BackgroundSave(Job job) {
    thread_ = std::thread([this, job = std::move(job)] {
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

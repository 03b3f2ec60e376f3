/*
 * Builds a background save job from a snapshot of every line taken now, on the calling thread, so
 * later appends or edits do not change what is saved.
 */
#include "logstore/snapshotsave.h"

#include "report/logfile.h"

#include <cstdint>
#include <memory>

BackgroundSave::Job LogSnapshotSaveJob(const LogStore& store, const QString& path) {
    // SIZE_MAX as the text limit keeps all lines.
    auto snapshot = std::make_shared<const LogStore::Snapshot>(
        store.TakeSnapshot(0, store.LineCount(), SIZE_MAX));
    // The store is captured by reference and must outlive the job.
    return [&store, path, snapshot](SaveProgress& progress) {
        SaveLogFile(path,
                    [&](LineBreak breaks, const std::function<void(std::string_view)>& piece) {
                        store.ForEachPieceOf(
                            *snapshot,
                            [&](std::string_view text) {
                                piece(text);
                                progress.Add(text.size());
                            },
                            breaks, [&progress](std::size_t lines) { progress.AddUnits(lines); });
                    });
    };
}

// Saving the log as it is at the moment Save is clicked, on another thread,
// while the window goes on appending lines: the lines are a snapshot of the
// store (compact lines shared, not copied), made into text by the formatting
// threads and written as SaveLogFile writes a log.
#pragma once

#include "logstore/logstore.h"
#include "report/backgroundsave.h"

#include <QString>

// Owner thread of `store`: takes a snapshot of every line now and returns the
// job that writes it to `path` on any thread, counting lines as its units.
// `store` must outlive the job.
BackgroundSave::Job LogSnapshotSaveJob(const LogStore& store, const QString& path);

// Scratch files of our own that are removed from their folder the moment they
// are opened, so they never outlive the program, whatever way it ends: the
// log's spill file and the kept datagrams.
#pragma once

#include <QString>

#include <string>

// The user's cache folder, or the temporary folder when that cannot be made.
QString ScratchFolder();

// Opens a new file in `folder` (ScratchFolder() when empty) for reading and
// writing, already unlinked; `namePrefix` names it for the moment it has a
// name where the system has no anonymous files. Going past a file size limit
// then fails a write instead of ending the program. Returns the descriptor,
// or -1 with `error` set to "<reason> (<folder>)".
int OpenUnlinkedFile(const QString& folder, const char* namePrefix, std::string& error);

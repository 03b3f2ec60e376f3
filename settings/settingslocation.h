#pragma once

#include <QString>

#include <utility>

// Where the settings file "halvoren.ini" lives.
//
// Beside the program when its folder can be written: running from the build
// folder or from an unpacked copy keeps the file there, as it always was.
// An installed program (in the folder it was built to be installed in, such
// as /usr/bin) never keeps it there, even for root, and neither does a program
// in a folder the user cannot write: then the file is "trevanix/halvoren.ini"
// in the user's configuration folder, $XDG_CONFIG_HOME, or ~/.config when that
// is unset, empty or not an absolute path (the freedesktop base directory rules).
struct SettingsLocation {
    // A path alone: the file beside a program or one a test names.
    SettingsLocation(QString path = {}) : filePath(std::move(path)) {}
    SettingsLocation(QString path, QString folder)
        : filePath(std::move(path)), folderToMake(std::move(folder)) {}

    QString filePath;
    // The per-user folder that holds the file, made (mode 0700) before the
    // file is first written; empty beside the program, whose folder exists.
    QString folderToMake;
};

// What the choice depends on, gathered by CurrentSettingsLocation() and given
// explicitly by tests.
struct SettingsPlaces {
    QString programFolder;   // the folder of the running program
    QString installedFolder; // the folder an installed program runs from; empty: none
    QString xdgConfigHome;   // $XDG_CONFIG_HOME as set, possibly empty
    QString homeFolder;      // the user's home folder
};

SettingsLocation ChooseSettingsLocation(const SettingsPlaces& places);

// The choice for the running program and the current user.
SettingsLocation CurrentSettingsLocation();

// Makes a SettingsLocation's folderToMake, and its parents, when missing; does
// nothing for an empty folder. A folder that cannot be made is reported by the
// write that follows ("Unable to write to ..."), so this only prepares.
void MakeSettingsFolder(const QString& folder);

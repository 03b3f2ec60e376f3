/*
 * Tests ChooseSettingsLocation. It puts the settings file beside the program when that folder
 * exists, is writable and is not the installed folder. Otherwise it uses a folder under the XDG
 * config home, when that is absolute, or under home/.config. It also returns folderToMake, which
 * MakeSettingsFolder creates before WriteSettings writes the file. Each test builds its places
 * inside a fresh temporary folder.
 */
#include "settings/settingsfile.h"
#include "settings/settingslocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SettingsLocationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("program")));
        // No "installed" folder is made, so by default the program folder is not the installed
        // one.
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("home")));
    }
    QString PathOf(const QString& name) const { return dir_.filePath(name); }
    SettingsPlaces Places() const {
        // An empty xdgConfigHome makes the config folder default to home/.config.
        return {.programFolder = PathOf("program"),
                .installedFolder = PathOf("installed"),
                .xdgConfigHome = {},
                .homeFolder = PathOf("home")};
    }
    QString HomeConfigFile() const { return PathOf("home/.config/trevanix/halvoren.ini"); }

    QTemporaryDir dir_;
};

TEST_F(SettingsLocationTest, WritableProgramFolderKeepsTheFileBesideTheProgram) {
    const SettingsLocation location = ChooseSettingsLocation(Places());
    EXPECT_EQ(location.filePath, PathOf("program/halvoren.ini"));
    // An empty folderToMake means there is nothing to create.
    EXPECT_TRUE(location.folderToMake.isEmpty());
}

TEST_F(SettingsLocationTest, InstalledOrUnwritableProgramUsesTheConfigFolder) {
    ASSERT_TRUE(QFile::link(PathOf("program"), PathOf("bin-link")));
    struct Case {
        const char* what;
        SettingsPlaces places;
    };
    SettingsPlaces installed = Places();
    installed.installedFolder = PathOf("program");
    SettingsPlaces installedThroughLink = Places();
    // Naming the installed folder through a symlink still matches, so the two folders are compared
    // after resolving links.
    installedThroughLink.installedFolder = PathOf("bin-link");
    SettingsPlaces missingFolder = Places();
    // A program folder that does not exist also sends the file to the config folder.
    missingFolder.programFolder = PathOf("gone");
    for (const Case& c : {Case{"installed", installed}, Case{"via link", installedThroughLink},
                          Case{"missing folder", missingFolder}}) {
        const SettingsLocation location = ChooseSettingsLocation(c.places);
        EXPECT_EQ(location.filePath, HomeConfigFile()) << c.what;
        // Only the application's own folder is named for creation, and MakeSettingsFolder also
        // makes any missing parents.
        EXPECT_EQ(location.folderToMake, PathOf("home/.config/trevanix")) << c.what;
    }
}

TEST_F(SettingsLocationTest, ReadOnlyProgramFolderUsesTheConfigFolder) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(QFile::setPermissions(PathOf("program"), QFile::ReadOwner | QFile::ExeOwner));
    const SettingsLocation location = ChooseSettingsLocation(Places());
    QFile::setPermissions(PathOf("program"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(location.filePath, HomeConfigFile());
}

TEST_F(SettingsLocationTest, ConfigHomeComesFromXdgWhenAbsolute) {
    struct Case {
        QString xdgConfigHome;
        QString file;
    };
    for (const Case& c : {Case{PathOf("xdg"), PathOf("xdg/trevanix/halvoren.ini")},
                          Case{PathOf("xdg/"), PathOf("xdg/trevanix/halvoren.ini")},
                          Case{"", HomeConfigFile()}, Case{"relative/config", HomeConfigFile()}}) {
        SettingsPlaces places = Places();
        // Making the program folder the installed one forces the config-folder choice.
        places.installedFolder = places.programFolder;
        places.xdgConfigHome = c.xdgConfigHome;
        EXPECT_EQ(ChooseSettingsLocation(places).filePath, c.file) << c.xdgConfigHome.toStdString();
    }
}

TEST_F(SettingsLocationTest, FirstCloseMakesPrivateFoldersAndTheFile) {
    SettingsPlaces places = Places();
    places.installedFolder = places.programFolder;
    const SettingsLocation location = ChooseSettingsLocation(places);
    MakeSettingsFolder(location.folderToMake);
    WriteSettings(location.filePath, 5000, 2, {.decodeV9Ipfix = true});

    for (const char* folder : {"home/.config", "home/.config/trevanix"}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(PathOf(folder)).constData(), &info), 0) << folder;
        // Both created folders get mode 0700. The 0777 mask drops the file-type bits from st_mode.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(ReadLocalSettings(location.filePath).port, 5000);
    EXPECT_EQ(ReadLocalSettings(location.filePath).bindip, 2);
    // Nothing is written beside the program.
    EXPECT_FALSE(QFileInfo::exists(PathOf("program/halvoren.ini")));

    // A second close finds the folder and keeps its mode.
    ASSERT_TRUE(QFile::setPermissions(PathOf("home/.config/trevanix"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup));
    MakeSettingsFolder(location.folderToMake);
    WriteSettings(location.filePath, 6000, 0, {});
    EXPECT_EQ(ReadLocalSettings(location.filePath).port, 6000);
    EXPECT_TRUE(QFileInfo(PathOf("home/.config/trevanix")).permission(QFile::ReadGroup));
}

TEST_F(SettingsLocationTest, FolderThatCannotBeMadeGivesTheWriteError) {
    QFile blocker(PathOf("home/.config"));
    // A plain file where .config should be blocks creating the folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsPlaces places = Places();
    places.installedFolder = places.programFolder;
    const SettingsLocation location = ChooseSettingsLocation(places);
    // MakeSettingsFolder reports nothing here, and the failure shows up only as WriteSettings'
    // error.
    MakeSettingsFolder(location.folderToMake);
    try {
        WriteSettings(location.filePath, 5000, 2, {});
        FAIL() << "the write succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Unable to write to " + location.filePath.toStdString());
    }
}

TEST(CurrentSettingsLocation, BuildFolderKeepsTheFileBesideTheProgram) {
    // Run on the real process, the file goes beside the test binary, since the test expects to run
    // from a writable build folder.
    const SettingsLocation location = CurrentSettingsLocation();
    EXPECT_EQ(location.filePath, QCoreApplication::applicationDirPath() + "/halvoren.ini");
    EXPECT_TRUE(location.folderToMake.isEmpty());
}

} // namespace

// The default save folder: the Downloads folder of the XDG user dirs, found
// with a HOME and XDG_CONFIG_HOME of the test's own.
#include "platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/default_save_folder.hpp"
#include "scratch_folder.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

// Points the process at a home and a configuration folder inside a scratch folder, so the user's
// real settings are neither read nor changed.
class UserFoldersTest : public ::testing::Test {
protected:
    // Runs before every test and sets both variables again, which also undoes the unsetenv in one
    // of them. The configuration folder is not made here, so "no file" starts without even the
    // folder.
    void SetUp() override {
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }

    void write_user_dirs(const std::string& text) {
        fs::create_directories(config_);
        test::write_bytes(config_ / "user-dirs.dirs", text);
    }

    // Must be declared before home_ and config_, whose initial values are built from it.
    test::ScratchFolder folder_;
    const fs::path home_ = folder_ / "home";
    const fs::path config_ = folder_ / "config";
};

TEST_F(UserFoldersTest, TheDownloadsFolderComesFromTheUserDirsElseHomeDownloads) {
    struct Case {
        std::string name;
        std::string user_dirs;  // empty: no file
        fs::path expected;
    };
    const fs::path fallback = home_ / "Downloads";
    // The value must be quoted and be an absolute path or start with $HOME followed by a slash, so
    // $HOMEWORK is not taken for $HOME plus "WORK". A value that is just the home folder falls
    // back too. In the last row a good line follows 1048576 letters and is still not used, so
    // there is a limit to how much is read.
    const std::vector<Case> cases = {
        {"no file", "", fallback},
        {"$HOME expanded", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         home_ / "Téléchargements"},
        {"an absolute path, escapes undone", "XDG_DOWNLOAD_DIR=\"/data/my \\\"files\\\" \\$x\"\r\n",
         "/data/my \"files\" $x"},
        {"no download line", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", fallback},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", fallback},
        {"a relative path", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", fallback},
        {"another variable", "XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", fallback},
        {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/x\n", fallback},
        {"a line of a megabyte", std::string(1 << 20, 'x') + "\nXDG_DOWNLOAD_DIR=\"/d\"\n", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file of the row before, which would otherwise answer for the "no file" row;
        // removing a file that is not there is no error.
        fs::remove(config_ / "user-dirs.dirs");
        if (!c.user_dirs.empty()) write_user_dirs(c.user_dirs);
        EXPECT_EQ(platform::downloads_folder(), c.expected);
    }
}

TEST_F(UserFoldersTest, XdgConfigHomeUnsetMeansHomeDotConfig) {
    ::unsetenv("XDG_CONFIG_HOME");
    // HOME still points into the scratch folder, so .config is made there, and $HOME/dl is
    // resolved against the same home.
    fs::create_directories(home_ / ".config");
    test::write_bytes(home_ / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    EXPECT_EQ(platform::downloads_folder(), home_ / "dl");
}

TEST_F(UserFoldersTest, TheDefaultSaveFolderIsFilledOnlyWhenMissing) {
    write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
    const std::string found = (home_ / "dl").string();
    struct Case {
        std::string name;
        Json window;  // the window group before; null: none
        Json expected;
    };
    // Missing, empty and non-text values count as not set and are filled with the folder found; a
    // path the user chose stays, even though /srv/media is not created here.
    const std::vector<Case> cases = {
        {"no window settings", nullptr, found},
        {"missing", {{"active_tab", "audio"}}, found},
        {"empty", {{"default_save_path", ""}}, found},
        {"not text", {{"default_save_path", 7}}, found},
        {"the user's own", {{"default_save_path", "/srv/media"}}, "/srv/media"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for every row, so no setting saved by one row is seen by the next.
        test::ScratchFolder settings_folder;
        {
            // This manager is gone at the end of the block, so the one opened after it gets the
            // values from the folder and not from shared memory.
            engine::SettingsManager settings(settings_folder.path());
            // Null stands for a settings folder in which nothing was ever saved for the window.
            if (!c.window.is_null()) {
                for (const auto& [key, value] : c.window.items()) settings.save_setting("window", key, value);
            }
        }
        engine::SettingsManager settings(settings_folder.path());
        app::fill_default_save_folder(settings);
        EXPECT_EQ(settings.get_all_settings()["window"]["default_save_path"], c.expected);
        // Written to the file too.
        EXPECT_EQ(engine::SettingsManager(settings_folder.path()).get_all_settings()["window"]["default_save_path"],
                  c.expected);
    }
}

// The Firefox cookie import's dialog opens where Firefox keeps its
// profiles, wherever this system's Firefox put them.
TEST_F(UserFoldersTest, TheFirefoxProfilesFolderIsTheFirstThatExists) {
    EXPECT_EQ(platform::firefox_profiles_folder(), std::nullopt);
    struct Case {
        fs::path made;
        fs::path expected;
    };
    const fs::path snap = home_ / "snap" / "firefox" / "common" / ".mozilla" / "firefox";
    const std::vector<Case> cases = {
        {home_ / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox",
         home_ / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox"},
        {snap, snap},
        {config_ / "mozilla" / "firefox", config_ / "mozilla" / "firefox"},
        {home_ / ".mozilla" / "firefox", home_ / ".mozilla" / "firefox"},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.made);
        EXPECT_EQ(platform::firefox_profiles_folder(), c.expected);
    }
}

}  // namespace
}  // namespace tessary

// Which browser the window is opened with.
#include <gtest/gtest.h>

#include "bridge/window.hpp"
#include "platform/browser_search.hpp"
#include "scratch_folder.hpp"

namespace tessary::bridge {
namespace {

namespace fs = std::filesystem;

// Makes a fake browser. The mode decides whether it counts as a program: owner_all includes the
// right to execute.
void install(const fs::path& folder, const std::string& name, fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(folder);
    test::write_bytes(folder / name, "#!/bin/sh\n");
    fs::permissions(folder / name, mode);
}

TEST(BrowserSearchTest, NamesInOrderOfPreferenceThenFoldersInPathOrder) {
    test::ScratchFolder scratch;
    fs::path first = scratch / "first", second = scratch / "second";
    install(first, "google-chrome");
    install(first, "chromium", fs::perms::owner_read);  // not a program
    install(second, "microsoft-edge");
    // Adds an empty element and a folder that does not exist, which the search must pass over.
    std::string path = first.string() + ":" + second.string() + "::/nonexistent";
    EXPECT_EQ(find_browser(path), first / "google-chrome");
    install(second, "chromium-browser");
    // The name outranks the folder: chromium-browser in the second folder beats google-chrome in
    // the first.
    EXPECT_EQ(find_browser(path), second / "chromium-browser");
    install(second, "chromium");
    // The first folder's chromium cannot be executed, so the search goes on to the second.
    EXPECT_EQ(find_browser(path), second / "chromium");
    EXPECT_EQ(find_browser(""), std::nullopt);
    EXPECT_EQ(find_browser((scratch / "empty").string()), std::nullopt);
}

// Debian's launcher sources /etc/chromium.d/ (switches and Google API keys)
// before it starts <prefix>/lib/chromium/chromium: the window starts that
// program itself, and only when it is there.
TEST(BrowserSearchTest, DebiansLauncherGivesWayToTheProgramBehindIt) {
    const std::string debian_launcher =
        "#!/bin/sh\nLIBDIR=/usr/lib/$APPNAME\nfor file in /etc/chromium.d/*; do . $file; done\n"
        "exec $LIBDIR/$APPNAME $CHROMIUM_FLAGS \"$@\"\n";
    struct Row {
        const char* what;
        std::string launcher;
        bool program_in_place;
        bool starts_program;
    };
    const Row rows[] = {
        {"Debian's launcher", debian_launcher, true, true},
        {"its program missing", debian_launcher, false, false},
        {"another script", "#!/bin/sh\nexec /opt/browser/chrome \"$@\"\n", true, false},
        {"a program, not a script", "\x7f" "ELF /etc/chromium.d/", true, false},
    };
    for (const Row& row : rows) {
        test::ScratchFolder scratch;
        install(scratch / "bin", "chromium");
        test::write_bytes(scratch / "bin" / "chromium", row.launcher);
        if (row.program_in_place) install(scratch / "lib" / "chromium", "chromium");
        const fs::path expected = row.starts_program ? scratch / "lib" / "chromium" / "chromium"
                                                     : scratch / "bin" / "chromium";
        EXPECT_EQ(platform::browser_behind_launcher(scratch / "bin" / "chromium"), expected) << row.what;
    }
}

}  // namespace
}  // namespace tessary::bridge

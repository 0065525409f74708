// Which browser the window is opened with.
#include <gtest/gtest.h>

#include "bridge/window.hpp"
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

}  // namespace
}  // namespace tessary::bridge

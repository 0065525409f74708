/*
 * Checks that write_file_atomically replaces a file as a whole or leaves it as it was. The new
 * contents go into a second file in the same folder, which then takes the old one's name by a
 * rename. Each test therefore looks at two things after the call: the bytes under the real name,
 * and the list of files in the folder, where a forgotten second file would show. The failures are
 * set up at different steps, from creating the new file to renaming it.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/utf8_path.hpp"
#include "scratch_folder.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

// Gives bare names in whatever order the system lists them. The tests therefore compare the list
// itself only where one entry is expected, and otherwise its size.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

TEST(WriteFileAtomically, ReplacesTheWholeFileAndLeavesNothingBeside) {
    ScratchFolder folder;
    // The second name is not ASCII: the new file beside it must be found
    // under the same name on every system.
    for (const fs::path& file : {folder / "settings.json", folder / path_from_utf8("Réglages ✓ 設定.json")}) {
        SCOPED_TRACE(utf8_from_path(file));
        // Longer than what follows, so that a write over the old bytes would leave a tail behind
        // and be noticed.
        write_bytes(file, "old contents, longer than the new ones");
        write_file_atomically(file, "new");
        EXPECT_EQ(read_bytes(file), "new");
        // Empty contents make an empty file; they do not remove it.
        write_file_atomically(file, "");
        EXPECT_EQ(read_bytes(file), "");
        EXPECT_EQ(files_in(folder.path()), std::vector<fs::path>{file.filename()});
        // The next name needs an empty folder again, or its listing would have two entries.
        fs::remove(file);
    }
}

TEST(WriteFileAtomically, WritesStreamedContentsAndCreatesAMissingFile) {
    ScratchFolder folder;
    // The contents may also come from a function that writes piece by piece; the pieces are joined
    // in order with nothing added between them.
    write_file_atomically(folder / "downloads.jsonl", [](OutputFile& file) {
        for (int line = 0; line < 3; ++line) {
            std::string text = "line ";
            text += std::to_string(line);
            text += '\n';
            file.write(text);
        }
    });
    EXPECT_EQ(read_bytes(folder / "downloads.jsonl"), "line 0\nline 1\nline 2\n");
    EXPECT_EQ(files_in(folder.path()).size(), 1u);
}

// Whichever step fails, the file keeps its old contents and the new file
// is gone.
TEST(WriteFileAtomically, AFailureKeepsTheOldFileAndRemovesTheNewOne) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    write_bytes(file, "old");

    // The contents' writer fails half-way.
    EXPECT_THROW(write_file_atomically(file,
                                       [](OutputFile& out) {
                                           // Some bytes are already in the new file when the
                                           // writer throws, so there is something to clean up.
                                           out.write("half");
                                           throw std::system_error(std::make_error_code(std::errc::no_space_on_device),
                                                                   "cannot write");
                                       }),
                 std::system_error);
    EXPECT_EQ(read_bytes(file), "old");
    EXPECT_EQ(files_in(folder.path()), std::vector<fs::path>{"settings.json"});

    // The rename fails: a folder stands where the file should go.
    const fs::path in_the_way = folder / "in-the-way";
    fs::create_directories(in_the_way / "inside");
    EXPECT_THROW(write_file_atomically(in_the_way, "new"), std::system_error);
    EXPECT_TRUE(fs::is_directory(in_the_way / "inside"));
    // The two are settings.json and the folder in the way; a third would be the new file left
    // behind.
    EXPECT_EQ(files_in(folder.path()).size(), 2u);

    // The folder is missing: nothing can be created.
    EXPECT_THROW(write_file_atomically(folder / "gone" / "settings.json", "new"), std::system_error);
    // The missing parent folder is not created on the way.
    EXPECT_FALSE(fs::exists(folder / "gone"));
}

#ifndef _WIN32
TEST(WriteFileAtomically, AFolderThatCannotBeWrittenKeepsTheOldFile) {
    ScratchFolder folder;
    const fs::path file = folder / "settings.json";
    write_bytes(file, "old");
    // The owner may still list and enter the folder, but not add a file, which the write needs
    // even though settings.json itself is writable.
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not bound by these permissions, so the failure is tried out first instead of
    // assumed.
    if (std::FILE* probe = std::fopen((folder / "probe").c_str(), "w")) {
        std::fclose(probe);
        GTEST_SKIP() << "this user writes into read-only folders (root)";
    }
    try {
        write_file_atomically(file, "new");
        ADD_FAILURE() << "a read-only folder took a new file";
    } catch (const std::system_error& error) {
        // The message names the new file, which shows that the write stopped there, before
        // settings.json was touched.
        EXPECT_NE(std::string(error.what()).find("settings.json.tmp-"), std::string::npos) << error.what();
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
    EXPECT_EQ(read_bytes(file), "old");
    EXPECT_EQ(files_in(folder.path()), std::vector<fs::path>{"settings.json"});
}
#endif

}  // namespace
}  // namespace tessary::platform

// Copying the bundled tools into the per-user tool folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/tools/provisioning.hpp"
#include "engine/tools/provisioning.hpp"
#include "scratch_folder.hpp"

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

// The order counts: tests compare the list that provision_tools returns with this vector, or with
// a subset in the same order, as whole vectors.
const std::vector<std::string> all_tools{"yt-dlp", "ffmpeg", "deno", "gallery-dl"};

// SetUp fills the program folder but does not make the tool folder, so provision_tools has to
// create it with its parents inside the scratch folder.
class ProvisioningTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(resources());
        // The modes differ from tool to tool, so a copy that gave every file one fixed mode would
        // fail the permission check. One file has no execute bit at all.
        bundle("yt-dlp", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        bundle("ffmpeg", fs::perms::owner_read | fs::perms::owner_exec);  // read-only
        bundle("deno", fs::perms::owner_all);
        bundle("gallery-dl", fs::perms::owner_read | fs::perms::owner_write);
    }

    fs::path resources() const { return scratch_ / "program"; }
    fs::path tools() const { return scratch_ / "data" / "TessaryDownloader" / "bin"; }

    void bundle(const std::string& name, fs::perms mode) {
        // The order of the three steps matters: writing would reset the time, and a file made
        // read-only could not be written afterwards. The age of 24 * 30 = 720 hours makes a copy
        // stamped with the current time differ clearly from its source.
        write_bytes(resources() / name, "bundled " + name);
        fs::last_write_time(resources() / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
        fs::permissions(resources() / name, mode);
    }

    void make_bundle_newer() {
        for (const auto& name : all_tools) {
            // ffmpeg is bundled without write permission, so it must be made writable first;
            // perm_options::add leaves its other bits as they are. The write then also moves the
            // file's time to now, past that of the month-old copies.
            fs::permissions(resources() / name, fs::perms::owner_write, fs::perm_options::add);
            write_bytes(resources() / name, "newer " + name);
        }
    }

    test::ScratchFolder scratch_;
};

TEST_F(ProvisioningTest, FirstStartCopiesEveryToolKeepingTimeAndMode) {
    EXPECT_EQ(provision_tools(resources(), tools()), all_tools);
    for (const auto& name : all_tools) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_bytes(tools() / name), "bundled " + name);
        EXPECT_EQ(fs::last_write_time(tools() / name), fs::last_write_time(resources() / name));
        EXPECT_EQ(fs::status(tools() / name).permissions(), fs::status(resources() / name).permissions());
    }
}

TEST_F(ProvisioningTest, LaterStartsNeverOverwriteEvenWithNewerBundledTools) {
    provision_tools(resources(), tools());
    make_bundle_newer();
    // The returned list names just the tools copied by this call, so an empty one means that
    // nothing was copied.
    EXPECT_TRUE(provision_tools(resources(), tools()).empty());
    for (const auto& name : all_tools) EXPECT_EQ(read_bytes(tools() / name), "bundled " + name);
}

TEST_F(ProvisioningTest, DeletedToolComesBackAlone) {
    provision_tools(resources(), tools());
    make_bundle_newer();
    fs::remove(tools() / "deno");
    EXPECT_EQ(provision_tools(resources(), tools()), std::vector<std::string>{"deno"});
    // The two texts tell the copies apart: deno was fetched again from the changed bundle, while
    // yt-dlp still holds what the first call copied.
    EXPECT_EQ(read_bytes(tools() / "deno"), "newer deno");
    EXPECT_EQ(read_bytes(tools() / "yt-dlp"), "bundled yt-dlp");
}

TEST_F(ProvisioningTest, MissingBundledToolsAreSkipped) {
    fs::remove(resources() / "ffmpeg");
    fs::remove(resources() / "deno");
    EXPECT_EQ(provision_tools(resources(), tools()), (std::vector<std::string>{"yt-dlp", "gallery-dl"}));
    EXPECT_FALSE(fs::exists(tools() / "ffmpeg"));
}

// The Debian package's program folder holds links to Debian's own tools: the
// tool folder gets a copy of the file a link points to, and a link that
// points nowhere counts as a missing tool.
TEST_F(ProvisioningTest, LinkedToolsAreCopiedAsTheFilesTheyPointTo) {
#ifdef _WIN32
    GTEST_SKIP() << "only the Linux package ships links";
#else
    fs::create_directories(scratch_ / "system");
    for (const auto& name : {"yt-dlp", "ffmpeg"}) {
        // A rename keeps the time and mode set by bundle(), so the checks below still compare
        // against a month-old file.
        fs::rename(resources() / name, scratch_ / "system" / name);
        fs::create_symlink(scratch_ / "system" / name, resources() / name);
    }
    // The old file has to go first, because create_symlink fails on a name that exists. The new
    // link dangles, since nothing was moved to system/deno.
    fs::remove(resources() / "deno");
    fs::create_symlink(scratch_ / "system" / "deno", resources() / "deno");

    EXPECT_EQ(provision_tools(resources(), tools()), (std::vector<std::string>{"yt-dlp", "ffmpeg", "gallery-dl"}));
    for (const auto& name : {"yt-dlp", "ffmpeg"}) {
        SCOPED_TRACE(name);
        // symlink_status does not follow links, so a tool copied as a link would fail here even
        // though its contents read the same.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tools() / name)));
        EXPECT_EQ(read_bytes(tools() / name), std::string("bundled ") + name);
        EXPECT_EQ(fs::last_write_time(tools() / name), fs::last_write_time(scratch_ / "system" / name));
        EXPECT_EQ(fs::status(tools() / name).permissions(), fs::status(scratch_ / "system" / name).permissions());
    }
    // A plain exists() follows links and would also be false for a copied dangling link; this form
    // notices the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tools() / "deno")));
#endif
}

// The tools come whole or not at all: each copy is renamed into place, and
// no temporary name is left beside them.
TEST_F(ProvisioningTest, CopiesLeaveOnlyTheToolsAndTellWhereTheyCameFrom) {
    provision_tools(resources(), tools());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tools())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deno", "ffmpeg", "gallery-dl", "yt-dlp"}));

    EXPECT_EQ(bundled_origin(resources() / "yt-dlp"), ToolOrigin::bundled);
#ifndef _WIN32
    fs::create_symlink(resources() / "yt-dlp", scratch_ / "link-elsewhere");
    EXPECT_EQ(bundled_origin(scratch_ / "link-elsewhere"), ToolOrigin::bundled);
    fs::create_symlink("/usr/bin/env", scratch_ / "link-to-debian");
    EXPECT_EQ(bundled_origin(scratch_ / "link-to-debian"), ToolOrigin::debian);
#endif
}

TEST_F(ProvisioningTest, ToolFolderThatCannotBeMadeThrows) {
    // A regular file cannot have a folder below it, so creating "bin" under it has to fail.
    write_bytes(scratch_ / "occupied", "a file where a folder should go");
    EXPECT_THROW(provision_tools(resources(), scratch_ / "occupied" / "bin"), fs::filesystem_error);
}

// Sets an environment variable (or unsets it) for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string before apply() runs, since changing the
        // environment may invalidate the pointer from getenv.
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~ScopedVariable() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        // An empty string sets the variable to empty, while nullopt removes it; the table in the
        // test below needs both.
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SetupPersistentBinariesTest, ToolFolderFollowsAppdataOrHome) {
    test::ScratchFolder scratch;
    struct Row { std::optional<std::string> appdata; fs::path expected_root; };
    const Row rows[] = {
        {std::nullopt, scratch / "home"},
        {"", scratch / "home"},
        {(scratch / "appdata").string(), scratch / "appdata"},
    };
    ScopedVariable home("HOME", (scratch / "home").string());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.appdata.value_or("(unset)"));
        // This is made anew for each row and undone at the end of it, while HOME stays set for the
        // whole loop.
        ScopedVariable appdata("APPDATA", row.appdata);
        fs::path folder = utils::setup_persistent_binaries();
        EXPECT_EQ(folder, row.expected_root / "TessaryDownloader" / "bin");
        EXPECT_TRUE(fs::is_directory(folder));
    }
}

}  // namespace
}  // namespace tessary::engine

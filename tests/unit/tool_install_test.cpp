// Installing a downloaded release file and going back, without a network:
// the part of the tool manager that runs on both systems (Windows under
// Wine), with stand-in programs of this system and zip archives made here.
// Also the pure rules: published checksums, release dates and ages.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/tools/release_files.hpp"
#include "engine/tools/tool_installer.hpp"
#include "engine/tools/tool_manager.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/utf8_path.hpp"
#include "platform/sha256.hpp"
#include "scratch_folder.hpp"
#include "stamped_program.hpp"
#include "zip_fixtures.hpp"

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::ScratchFolder;
using test::stamped_program;
using test::write_bytes;
using test::ZipFixtureEntry;

// File names as this system has them, with the program suffix where there is one, so the folder
// listings expected below hold on both systems.
const std::string kDeno = platform::executable_file_name("deno");
const std::string kYtdlp = platform::executable_file_name("yt-dlp");
const std::string kDenoLine = "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)";

// A zip entry with the given name and data, the rest as `change` sets it.
ZipFixtureEntry zip_entry(std::string name, std::string data,
                          const std::function<void(ZipFixtureEntry&)>& change = {}) {
    // `change` runs last, so it can override what the name and data imply, such as the declared
    // size.
    ZipFixtureEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    if (change) change(entry);
    return entry;
}

TEST(PublishedSha256, TakesBothListingsAndRequiresTheNameWhereOneIsGiven) {
    const std::string asset = "deno-x86_64-pc-windows-msvc.zip";
    const std::string lower(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        std::string text;
        std::optional<std::string> digest;  // none: refused
    };
    // Accepted rows expect lower case even where the text is upper case. The forms are a digest
    // with two spaces or " *" before the name, a digest alone, and a listing with Hash and Path
    // lines. A name may be absent, but one that is given must be the asset: the two rows naming
    // another zip are refused although their digests are well formed. 63 digits are one too few.
    const Case cases[] = {
        {lower + "  " + asset + "\n", lower},
        {upper + " *" + asset + "\r\n", lower},
        {lower + "\n", lower},  // the digest alone
        {"\r\nAlgorithm : SHA256\r\nHash      : " + upper + "\r\nPath      : D:\\a\\deno\\target\\release\\" + asset +
             "\r\n\r\n",
         lower},
        {"Algorithm : SHA256\nHash : " + upper + "\n", lower},
        {lower + "  deno-x86_64-unknown-linux-gnu.zip\n", std::nullopt},
        {"Hash : " + upper + "\nPath : C:\\other.zip\n", std::nullopt},
        {"<html>Not here</html>", std::nullopt},
        {std::string(63, 'a') + "  " + asset, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.digest) {
            EXPECT_EQ(published_sha256(c.text, asset), *c.digest);
        } else {
            EXPECT_THROW(published_sha256(c.text, asset), UpdateError);
        }
    }
}

TEST(ToolAges, DatesFromVersionsAndAgesInWholeUnits) {
    using namespace std::chrono;
    // The date may be followed by a time, as in .233000, or stand at the end as eight digits
    // without dots.
    EXPECT_EQ(release_date("2026.12.01"), sys_days(2026y / 12 / 1));
    EXPECT_EQ(release_date("2026.12.14.233000"), sys_days(2026y / 12 / 14));
    EXPECT_EQ(release_date("N-118000-g1234567-20261201"), sys_days(2026y / 12 / 1));
    // A date must exist in the calendar: month 13 and 30 February give none, and neither do the
    // seven digits of 2026120 or plain version numbers.
    for (const char* none : {"1.25.3", "2.1.4", "5.1.8-0+deb12u1", "2026.13.01", "2026.02.30", "N-1-2026120", ""}) {
        EXPECT_EQ(release_date(none), std::nullopt) << none;
    }

    // Units are cut down, not rounded: 91 days are still 2 months and 92 are 3, in line with a
    // mean month of about 30.4 days; 730 days are still 1 year and 731 are 2, in line with 365.25
    // days a year. Up to 60 days the count stays in days, and 365 already reads as a year.
    const std::pair<int, std::string> ages[] = {
        {0, "0 days"},      {1, "1 day"},       {60, "60 days"},    {61, "2 months"},  {91, "2 months"},
        {92, "3 months"},   {364, "11 months"}, {365, "1 year"},    {730, "1 year"},   {731, "2 years"},
        {1383, "3 years"},  {1461, "4 years"},
    };
    for (const auto& [days, words] : ages) EXPECT_EQ(age_words(days), words) << days;

    ToolStatus ytdlp;
    ytdlp.version = "2023.03.04";
    // An unknown age gives no warning. 60 days is the last age without one and 61 the first with
    // one, the same step at which age_words turns from days to months.
    for (const auto& [days, warning] : std::vector<std::pair<std::optional<int>, std::optional<std::string>>>{
             {std::nullopt, std::nullopt},
             {60, std::nullopt},
             {61, "yt-dlp 2023.03.04 is 2 months old; sites change often. Update now?"},
             {1383, "yt-dlp 2023.03.04 is 3 years old; sites change often. Update now?"}}) {
        ytdlp.age_days = days;
        EXPECT_EQ(ToolManager::age_warning(ytdlp), warning);
    }
}

// Which deno the yt-dlp in use needs, and the warning when the one there is
// older.
TEST(DenoForYtdlp, RecentYtdlpNeedsARecentDenoAndThePanelSaysSo) {
    struct Case {
        std::optional<std::string> ytdlp;
        std::optional<std::string> deno;
        std::optional<std::string> warning;
    };
    const std::string needs_recent =
        "deno 2.1.4 is older than the 2.3.0 that yt-dlp 2026.07.01 needs: yt-dlp does not use it, and some sites "
        "then offer only a few formats. Update deno?";
    const std::vector<Case> cases = {
        {"2026.07.01", "2.1.4", needs_recent},
        {"2026.07.01", "2.3.0", std::nullopt},
        {"2026.07.01", "2.10.1", std::nullopt},      // numbers, not letters, are compared
        {"2026.05.31", "2.1.4", std::nullopt},       // released before the rule
        {"2026.07.01.232950", "1.46.3", "deno 1.46.3 is older than the 2.3.0 that yt-dlp 2026.07.01.232950 needs: "
                                         "yt-dlp does not use it, and some sites then offer only a few formats. "
                                         "Update deno?"},
        {"2026.07.01", std::nullopt, std::nullopt},  // deno missing or silent: the panel says that instead
        {std::nullopt, "2.1.4", std::nullopt},
        {"nightly", "2.1.4", std::nullopt},          // no date in the version: no rule to apply
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ytdlp.value_or("-") + " " + c.deno.value_or("-"));
        ToolStatus ytdlp;
        ytdlp.version = c.ytdlp;
        ToolStatus deno;
        deno.tool = ToolId::deno;
        deno.version = c.deno;
        EXPECT_EQ(ToolManager::deno_warning(ytdlp, deno), c.warning);
    }
    EXPECT_EQ(deno_needed_by("2026.06.01"), "2.3.0");
    EXPECT_EQ(deno_needed_by("2026.05.31"), std::nullopt);
}

// Gives a test its own tool folder and one way to install into it, so tests differ only in the
// bytes, the checksum and what was in the folder before.
class ToolInstallTest : public testing::Test {
protected:
    // Puts `bytes` in the tool folder as a download and installs it.
    std::string install(ToolId tool, const std::string& bytes, std::optional<std::string> sha256 = {}) {
        // download_path makes a new name at every call, so the result is kept: the file written
        // must be the file installed.
        const fs::path download = download_path(folder_.path(), tool_file_names(tool).front());
        write_bytes(download, bytes);
        // Without a given checksum the bytes' own digest is used, so the checksum step passes and
        // the later checks are reached.
        if (!sha256) sha256 = platform::sha256_hex(bytes);
        return install_downloaded({tool, folder_.path(), download, sha256, {}});
    }

    static std::string deno_zip(std::vector<ZipFixtureEntry> entries) { return test::make_zip(entries); }

    // Compared as a whole set, so a forgotten temporary file fails a test just as a missing tool
    // does, whatever order the folder is read in.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.path())) names.insert(entry.path().filename().string());
        return names;
    }

    ScratchFolder folder_;
};

TEST_F(ToolInstallTest, InstallsKeepsThePreviousAndGoesBack) {
    const std::string old_ytdlp = stamped_program("2026.11.01");
    write_bytes(folder_ / kYtdlp, old_ytdlp);
    platform::make_executable(folder_ / kYtdlp);

    EXPECT_EQ(install(ToolId::ytdlp, stamped_program("2026.12.01")), "2026.12.01");
    EXPECT_EQ(install(ToolId::deno, deno_zip({zip_entry(kDeno, stamped_program(kDenoLine)),
                                              zip_entry("README.md", "deno")})),
              "2.1.4");
    // Only yt-dlp has a .previous, because no deno was there to keep. The zip's README.md is not
    // unpacked and neither download is left behind.
    EXPECT_EQ(files(), (std::set<std::string>{kYtdlp, kYtdlp + ".previous", kDeno}));
    EXPECT_EQ(read_bytes(folder_ / (kYtdlp + ".previous")), old_ytdlp);

    // Going back uses up the .previous file: the old bytes return to the tool's name and the
    // 2026.12.01 program is not kept.
    EXPECT_EQ(restore_previous(folder_.path(), ToolId::ytdlp), "2026.11.01");
    EXPECT_EQ(read_bytes(folder_ / kYtdlp), old_ytdlp);
    EXPECT_EQ(files(), (std::set<std::string>{kYtdlp, kDeno}));
    // Deno was installed into an empty place, so there is nothing to go back to, and that is an
    // error rather than a silent success.
    EXPECT_THROW(restore_previous(folder_.path(), ToolId::deno), UpdateError);
}

// A download may be running the tool that an update replaces: Windows
// refuses to replace a running program's file, so it steps aside instead.
TEST_F(ToolInstallTest, ReplacesAToolThatIsRunning) {
    const fs::path script = folder_ / "wait";
    // The script lies in wait.yt-dlp while the tool is given the path without that suffix. The
    // suffix goes on a copy, so `script` itself stays as the argument needs it.
    write_bytes(fs::path(script) += ".yt-dlp", "sleep 60000\n");
    // A copy of the fake tool, since this program has to keep running while its file is replaced.
    fs::copy_file(fs::path(TESSARY_TEST_TOOLS_DIR) / platform::executable_file_name("fake_tool"), folder_ / kYtdlp);
    platform::make_executable(folder_ / kYtdlp);
    platform::LaunchOptions launch;
    launch.argv = {platform::utf8_from_path(folder_ / kYtdlp), platform::utf8_from_path(script)};
    launch.environment = platform::current_environment();
    // The wait that follows is bounded: 300 steps of 100 ms, 30 s in all, after which the test
    // goes on even without the call record.
    const std::shared_ptr<platform::Process> running = platform::Process::start(launch);
    // It has read its script once it has written its call.
    for (int waited = 0; !fs::exists(folder_ / "calls.jsonl") && waited < 300; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::string new_ytdlp = stamped_program("2026.12.01");
    // An exception is turned into a recorded failure here, because leaving the test early would
    // skip kill_tree and leave the sleeping tool running.
    try {
        EXPECT_EQ(install(ToolId::ytdlp, new_ytdlp), "2026.12.01");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    running->kill_tree();
    running->wait();
    EXPECT_EQ(read_bytes(folder_ / kYtdlp), new_ytdlp);
    EXPECT_TRUE(fs::exists(previous_path(folder_ / kYtdlp)));
    // The file of the running program may remain under an .old- name, so that name is allowed but
    // not required; anything else unexpected, such as a leftover download, fails.
    for (const std::string& name : files()) {
        EXPECT_TRUE(name == kYtdlp || name == kYtdlp + ".previous" || name == "calls.jsonl" ||
                    name == "wait.yt-dlp" || (name.starts_with(kYtdlp + ".old-")))
            << name;
    }
}

// Each refusal leaves the tool that was there and no temporary file.
TEST_F(ToolInstallTest, ARefusedDownloadLeavesTheToolAsItWas) {
    const std::string deno = stamped_program(kDenoLine);
    // 10 << 30 is 10737418240, more than 32 bits hold, so the shift is done on a 64-bit value.
    const std::uint64_t ten_gb = std::uint64_t{10} << 30;
    struct Case {
        const char* name;
        std::string download;
        std::optional<std::string> sha256;  // none: the download's own
        std::string words;
    };
    // Rows are built to fail at one point each. "parent step" and "absolute name" also hold a good
    // deno, so a bad entry beside the wanted one is enough to refuse the archive. Mode 0120777
    // marks an entry as a symbolic link. The 10 GB row stores a few bytes but declares far more.
    const Case cases[] = {
        {"wrong checksum", deno_zip({zip_entry(kDeno, deno)}), std::string(64, 'c'), "does not match"},
        {"no program", deno_zip({zip_entry("deno-other", deno)}), {}, "has no entry"},
        {"parent step", deno_zip({zip_entry(kDeno, deno), zip_entry("../" + kDeno, deno)}), {}, "unsafe"},
        {"absolute name", deno_zip({zip_entry(kDeno, deno), zip_entry("/etc/x", "x")}), {}, "unsafe"},
        {"symlink", deno_zip({zip_entry(kDeno, "/bin/sh", [](auto& e) { e.unix_mode = 0120777; })}), {}, "link"},
        {"10 GB declared", deno_zip({zip_entry(kDeno, deno,
                                              [&](auto& e) {
                                                  e.deflated = false;
                                                  e.declared_size = ten_gb;
                                              })}), {},
         "archive was refused"},
        {"not a zip", "<html>Not Found</html>", {}, "archive was refused"},
        {"not a program", deno_zip({zip_entry(kDeno, "#!/bin/sh\necho deno 2.1.4\n")}), {}, "not a program"},
        {"no version", deno_zip({zip_entry(kDeno, stamped_program(""))}), {}, "does not run here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for every row, so a row that damaged the tool cannot affect the next one.
        write_bytes(folder_ / kDeno, "old deno");
        try {
            install(ToolId::deno, c.download, c.sha256);
            // ADD_FAILURE lets the checks below and the remaining rows still run, which FAIL would
            // not.
            ADD_FAILURE() << "installed";
        } catch (const UpdateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
        }
        EXPECT_EQ(read_bytes(folder_ / kDeno), "old deno");
        // Not even a .previous may appear, so a refusal has to come before the old tool is set
        // aside for good.
        EXPECT_EQ(files(), std::set<std::string>{kDeno});
    }
}

TEST(UnfinishedFetchFiles, AreTheTemporaryNamesBesideTheToolsOnly) {
    const ScratchFolder folder;
    const std::string download = download_path(folder.path(), kYtdlp).filename().string();
    // The name comes from download_path itself, which ties the cleaning rule to the names that
    // fetches really use.
    EXPECT_TRUE(is_unfinished_fetch_file(download));
    EXPECT_NE(download, download_path(folder.path(), kYtdlp).filename().string());  // unique per fetch
    EXPECT_TRUE(is_unfinished_fetch_file(platform::executable_file_name("ffprobe") + ".new-0a1b"));
    EXPECT_TRUE(is_unfinished_fetch_file(kYtdlp + ".old-0a1b"));
    // A tool's name and a known marker are both needed: .tmp is no such marker, and
    // notes.download-1 has the marker but no tool before it. The .previous file must not count, or
    // going back would become impossible once it was cleaned away.
    for (const std::string& kept : {kYtdlp, kYtdlp + ".previous", kYtdlp + ".tmp", std::string("notes.download-1"),
                                    std::string("tools.lock")}) {
        EXPECT_FALSE(is_unfinished_fetch_file(kept)) << kept;
    }
}

}  // namespace
}  // namespace tessary::engine

#include "engine/store/settings.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_size_limit.hpp"
#include "scratch_folder.hpp"

namespace tessary::engine {
namespace {

using test::FileSizeLimit;
using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

// The file that one setting `"tab": {"key": value}` must produce.
std::string one_setting_file(const std::string& value_text) {
    // The text is inserted as it stands, so callers pass finished JSON, quotes included. Lines end
    // in CR LF and the last brace has no line break after it.
    return "{\r\n    \"tab\": {\r\n        \"key\": " + value_text + "\r\n    }\r\n}";
}

// Gives bare names in no fixed order and does not descend into folders, so callers compare a
// single entry or just the count.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

TEST(SettingsFile, OneSettingOfEachKindIsFiveExactLines) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"text", "\"text\""}, {42, "42"},     {-7, "-7"},         {1.5, "1.5"},  {true, "true"},
        {false, "false"},     {nullptr, "null"}, {Json::object(), "{}"}, {Json::array(), "[]"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        ScratchFolder folder;
        // The manager is a temporary, gone at the end of this statement, so the checks below can
        // rely only on what reached the disk.
        SettingsManager(folder.path()).save_setting("tab", "key", value);
        EXPECT_EQ(read_bytes(folder / "settings.json"), one_setting_file(text));
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // of the macro's arguments.
        EXPECT_EQ(SettingsManager(folder.path()).get_all_settings(), (Json{{"tab", {{"key", value}}}}));
    }
}

TEST(SettingsFile, NestedValuesAreIndentedFourSpacesPerLevel) {
    ScratchFolder folder;
    SettingsManager(folder.path()).save_setting("tab", "key", Json::parse(R"([1, {"b": [], "c": "d"}])"));
    // An empty list stays on one line as "[]", while filled ones open over several. The items of
    // "key" sit three levels deep, hence 12 spaces, and "b" one deeper, hence 16.
    EXPECT_EQ(read_bytes(folder / "settings.json"),
              "{\r\n"
              "    \"tab\": {\r\n"
              "        \"key\": [\r\n"
              "            1,\r\n"
              "            {\r\n"
              "                \"b\": [],\r\n"
              "                \"c\": \"d\"\r\n"
              "            }\r\n"
              "        ]\r\n"
              "    }\r\n"
              "}");
}

TEST(SettingsFile, KeysAndTabsKeepTheOrderInWhichTheyWereFirstStored) {
    ScratchFolder folder;
    {
        SettingsManager settings(folder.path());
        settings.save_setting("video", "save_path", "/a");
        settings.save_setting("video", "resolution", "720");
        settings.save_setting("audio", "format", "mp3");
        settings.save_setting("video", "save_path", "/b");  // replaced in place
    }
    // Neither "video" before "audio" nor "save_path" before "resolution" is alphabetical, so
    // storage that sorted its keys would fail here. The replaced save_path keeps its first
    // position.
    const std::string expected =
        "{\r\n"
        "    \"video\": {\r\n"
        "        \"save_path\": \"/b\",\r\n"
        "        \"resolution\": \"720\"\r\n"
        "    },\r\n"
        "    \"audio\": {\r\n"
        "        \"format\": \"mp3\"\r\n"
        "    }\r\n"
        "}";
    EXPECT_EQ(read_bytes(folder / "settings.json"), expected);

    // Loading keeps the file's order, so a later save writes it unchanged.
    SettingsManager reloaded(folder.path());
    reloaded.save_setting("video", "resolution", "720");
    EXPECT_EQ(read_bytes(folder / "settings.json"), expected);
}

TEST(SettingsFile, TextIsEscapedAndReadsBackEqual) {
    ScratchFolder folder;
    // é, U+1F600 (beyond U+FFFF), C0 controls, DEL, quote, backslash, slash.
    const std::string value = "caf\xC3\xA9 \xF0\x9F\x98\x80 \x01\x1F\x7F \" \\ / \b\f\n\r\t";
    SettingsManager(folder.path()).save_setting("t\xC3\xA4", "k\n", value);
    // Everything outside printable ASCII is escaped, DEL included, but the slash is not. U+1F600
    // needs a surrogate pair: less 0x10000 it is 0xF600, whose upper bits 0x3D give d83d and whose
    // lower ten bits 0x200 give de00.
    EXPECT_EQ(read_bytes(folder / "settings.json"),
              "{\r\n    \"t\\u00e4\": {\r\n        \"k\\n\": "
              R"("caf\u00e9 \ud83d\ude00 \u0001\u001f\u007f \" \\ / \b\f\n\r\t")"
              "\r\n    }\r\n}");
    EXPECT_EQ(SettingsManager(folder.path()).get_all_settings(), (Json{{"t\xC3\xA4", {{"k\n", value}}}}));
}

TEST(SettingsFile, NumbersReadBackEqual) {
    ScratchFolder folder;
    // The list holds the limits of 64-bit integers: 2^64 - 1 and -2^63. The latter is written as a
    // subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
    const Json numbers = {0.1, 1e300, -2.5e-300, 3.141592653589793, 18446744073709551615ULL,
                          -9223372036854775807LL - 1, 0, -0.0};
    SettingsManager(folder.path()).save_setting("tab", "numbers", numbers);
    const Json loaded = SettingsManager(folder.path()).get_all_settings()["tab"]["numbers"];
    EXPECT_EQ(loaded, numbers);
    // Negative zero compares equal to zero, so the comparison above would miss a lost sign; the
    // last element is checked for it separately.
    EXPECT_TRUE(std::signbit(loaded.back().get<double>()));
}

TEST(SettingsFile, UnusableFilesGiveEmptySettingsAndAreReplacedOnTheNextSave) {
    // nullopt means that no file is written at all, while an empty string makes a file of zero
    // bytes. Several of the texts hold an "old" value that must not be partly rescued.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"tab\": {\"old\": 1}}"},
        {"not UTF-8", "{\"tab\": {\"old\": \"\xFF\"}}"},
        {"not JSON", "{\"tab\": {\"old\": 1}"},
        {"a list", "[{\"tab\": {\"old\": 1}}]"},
        {"a number", "5"},
        {"a number out of range", "{\"tab\": {\"old\": 1e999}}"},
        // Copying a value this deep for the page overflowed the stack.
        {"nested too deeply", "{\"video\":{\"k\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}}"},
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        ScratchFolder folder;
        if (contents) write_bytes(folder / "settings.json", *contents);
        SettingsManager settings(folder.path());
        // Loading happens once in the constructor and again on request, and neither may throw or
        // bring back part of the file.
        EXPECT_EQ(settings.get_all_settings(), Json::object());
        EXPECT_EQ(settings.load_settings(), Json::object());
        if (contents) {
            EXPECT_EQ(read_bytes(folder / "settings.json"), *contents) << "left alone until a save";
        }
        settings.save_setting("tab", "key", 1);
        // The exact match also shows that nothing of the unusable contents was merged into the new
        // file.
        EXPECT_EQ(read_bytes(folder / "settings.json"), one_setting_file("1"));
    }
}

// The page's frames nest at most max_json_depth levels, so every value it
// can save fits in a file of that depth, and the file is read with the same
// limit.
TEST(SettingsFile, LoadsUpToTheDepthThePageMaySend) {
    // For example, nested(3) gives {"tab": {"key": []}}, three levels in all. levels must be at
    // least 2, since a negative count would turn into a huge string length.
    auto nested = [](int levels) {
        // The root object and the tab object are two of the levels.
        return "{\"tab\": {\"key\": " + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
    };
    ScratchFolder deepest;
    write_bytes(deepest / "settings.json", nested(max_json_depth));
    // The limit itself is still accepted; one level more, below, makes the whole file count as
    // empty instead of being cut to fit.
    EXPECT_EQ(SettingsManager(deepest.path()).get_all_settings(), Json::parse(nested(max_json_depth)));
    ScratchFolder deeper;
    write_bytes(deeper / "settings.json", nested(max_json_depth + 1));
    EXPECT_EQ(SettingsManager(deeper.path()).get_all_settings(), Json::object());
}

TEST(SettingsFile, ATabThatIsNotAnObjectStartsAfreshWhenSavedUnder) {
    ScratchFolder folder;
    write_bytes(folder / "settings.json", R"({"tab": 5, "other": {"kept": true}})");
    SettingsManager settings(folder.path());
    EXPECT_EQ(settings.get_all_settings(), Json::parse(R"({"tab": 5, "other": {"kept": true}})"));
    settings.save_setting("tab", "key", 1);
    EXPECT_EQ(settings.get_all_settings(), Json::parse(R"({"tab": {"key": 1}, "other": {"kept": true}})"));
}

#ifndef _WIN32
// It may hold a proxy's password: no other user reads it, even one that
// could read the file as it was before. (Windows: the per-user data folder
// keeps other users out.)
TEST(SettingsFile, OnlyItsOwnerMayReadIt) {
    ScratchFolder folder;
    write_bytes(folder / "settings.json", "{}");
    std::filesystem::permissions(folder / "settings.json", std::filesystem::perms::all);
    SettingsManager(folder.path()).save_setting("program", "proxy", "http://me:secret@127.0.0.1:1");
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(folder / "settings.json").permissions() & perms::all,
              perms::owner_read | perms::owner_write);
}
#endif

TEST(SettingsFile, FolderIsCreatedWithItsParents) {
    ScratchFolder folder;
    SettingsManager settings(folder / "a" / "b");
    EXPECT_EQ(settings.settings_path, folder / "a" / "b" / "settings.json");
    // The constructor makes the folders, so a later save finds them in place, but it writes no
    // file.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a" / "b"));
    EXPECT_FALSE(std::filesystem::exists(settings.settings_path));  // nothing saved yet
}

TEST(SettingsFile, AFailedWriteIsPrintedKeepsTheValueAndLeavesTheOldFileWhole) {
    ScratchFolder folder;
    SettingsManager settings(folder.path());
    settings.save_setting("tab", "key", "old");
    const std::string old_file = read_bytes(folder / "settings.json");

    testing::internal::CaptureStdout();
    {
        // Room for the printed line (captured in a file), not for the settings.
        FileSizeLimit limit(4096);
        // The value alone is 10000 bytes, beyond the limit of 4096, so the write fails while the
        // short error message still fits. The block ends the limit before the next save, which has
        // to succeed.
        settings.save_setting("tab", "key", std::string(10000, 'x'));
    }
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(printed.starts_with("ERROR saving settings: cannot write ")) << printed;
    EXPECT_TRUE(printed.ends_with("File too large\n")) << printed;
    // Together with the check of the ending, one line break means that the whole error is a single
    // line.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    // Memory and disk now differ on purpose: the new value stays usable in this run, and the file
    // keeps the last state that was written whole.
    EXPECT_EQ(settings.get_all_settings()["tab"]["key"], std::string(10000, 'x'));
    EXPECT_EQ(read_bytes(folder / "settings.json"), old_file);
    // No half-written file may stay beside the old one.
    EXPECT_EQ(files_in(folder.path()), std::vector<std::filesystem::path>{"settings.json"});

    // The next save that can be written writes everything held in memory.
    settings.save_setting("tab", "other", 2);
    EXPECT_EQ(SettingsManager(folder.path()).get_all_settings(),
              (Json{{"tab", {{"key", std::string(10000, 'x')}, {"other", 2}}}}));
}

TEST(SettingsFile, AFailedRenameRemovesTheNewFile) {
    ScratchFolder folder;
    SettingsManager settings(folder.path());
    // A folder where the file should be: the new file is written but cannot
    // be renamed over it.
    std::filesystem::create_directories(folder / "settings.json" / "inside");

    testing::internal::CaptureStdout();
    settings.save_setting("tab", "key", 1);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(printed.starts_with("ERROR saving settings: ")) << printed;
    EXPECT_EQ(settings.get_all_settings(), (Json{{"tab", {{"key", 1}}}}));
    // The one entry is the folder standing in the file's place, so the new file was removed after
    // the rename failed.
    EXPECT_EQ(files_in(folder.path()), std::vector<std::filesystem::path>{"settings.json"});
    EXPECT_TRUE(std::filesystem::is_directory(folder / "settings.json" / "inside"));
}

TEST(SettingsFile, ConcurrentSavesLoseNothing) {
    ScratchFolder folder;
    SettingsManager settings(folder.path());
    constexpr int kThreads = 6;
    constexpr int kSavesEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it, while settings is shared by
        // reference so that all the threads work on one manager.
        threads.emplace_back([&settings, t] {
            for (int i = 0; i < kSavesEach; ++i) {
                // Threads share two tabs, three to each, but every key is unique, such as "4-7" in
                // tab0. A lost save therefore shows up as a missing key and cannot be hidden by
                // another.
                settings.save_setting("tab" + std::to_string(t % 2), std::to_string(t) + "-" + std::to_string(i), i);
                // The result is dropped; the call is there to mix reads with the writes of other
                // threads.
                settings.get_all_settings();
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const Json saved = SettingsManager(folder.path()).get_all_settings();
    // An older state written last would leave the file behind the memory, which this comparison
    // would show.
    EXPECT_EQ(saved, settings.get_all_settings());
    // Six threads with 20 saves each must leave 120 keys, 60 in either tab.
    EXPECT_EQ(saved["tab0"].size() + saved["tab1"].size(), std::size_t{kThreads * kSavesEach});
    EXPECT_EQ(files_in(folder.path()).size(), 1u);
}

// Sets or unsets one environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change, since setenv may invalidate what getenv
        // returned. If there was none, old_ stays empty and the destructor unsets the variable
        // again.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsFile, LiesUnderAppDataOrElseTheHomeFolder) {
    ScratchFolder home;
    ScratchFolder appdata;
    ScopedVariable home_variable("HOME", home.path().c_str());
    // A null pointer unsets APPDATA and "" sets it to empty; both must lead to the home folder.
    const std::vector<std::pair<const char*, std::filesystem::path>> cases = {
        {nullptr, home.path()},
        {"", home.path()},
        {appdata.path().c_str(), appdata.path()},
    };
    for (const auto& [value, folder] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        // This must stand before the manager, whose default constructor chooses the folder from
        // the environment. It is undone after each case.
        ScopedVariable appdata_variable("APPDATA", value);
        SettingsManager settings;
        EXPECT_EQ(settings.settings_path, folder / "TessaryDownloader" / "settings.json");
        EXPECT_TRUE(std::filesystem::is_directory(folder / "TessaryDownloader"));
    }
}

}  // namespace
}  // namespace tessary::engine

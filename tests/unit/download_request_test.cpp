// Reading the page's options record into a request, and the checks made
// before a download starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/download_checks.hpp"
#include "engine/jobs/download_request.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using engine::DownloadKind;

namespace {

// A plain https address that passes the checks on addresses, so a case that uses it can only meet
// a problem in its kind or its options.
const std::string ADDRESS = "https://example.org/v";

// Turns both outcomes of read_request into one string, so that a table can hold either as plain
// text: the message of the std::invalid_argument, or "(read)" when nothing was thrown. An
// exception of another type is not caught and fails the calling test.
std::string refusal(DownloadKind kind, const Json& options) {
    try {
        engine::read_request(kind, ADDRESS, options);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(read)";
}

}  // namespace

TEST(DownloadRequest, AbsentKeysTakeTheirDefaultsAndTheRecordIsKeptAsSent) {
    // A key that the reader does not know is no reason to refuse the record. It stays in `options`
    // beside the known ones, which is why the whole record is compared below.
    const Json sent = {{"save_path", "/d"}, {"unknown", Json::array({1})}};
    const engine::DownloadRequest request = engine::read_request(DownloadKind::video, ADDRESS, sent);
    EXPECT_EQ(request.options, sent);
    EXPECT_EQ(request.save_path, "/d");
    // No height limit is nullopt, not 0, so code that uses the limit has to ask first whether
    // there is one.
    EXPECT_EQ(request.height_limit, std::nullopt);
    EXPECT_EQ(request.video_format.text, "mp4");
    EXPECT_EQ(request.audio_format.text, "mp3");
    EXPECT_EQ(request.audio_quality.text, "128K");
    EXPECT_EQ(request.subtitle_lang.text, "en");
    EXPECT_EQ(request.subtitles, engine::Subtitles::off);
    EXPECT_FALSE(request.cookie_file);
    EXPECT_EQ(request.image_format, "original");
    EXPECT_TRUE(request.auto_organize);

    // Present means the key is there, even with null; set means a value
    // other than null, false, 0, "", [] or {}.
    const engine::DownloadRequest other = engine::read_request(
        DownloadKind::profile, ADDRESS,
        Json::parse(R"({"resolution": 0, "cookie_file": [], "auto_organize": null, "subtitle_choice": null})"));
    // A resolution of 0 counts as not set, so it means no limit and not a height of 0. In the same
    // way the empty list for cookie_file is not a value of the wrong type, but simply no cookie
    // file.
    EXPECT_EQ(other.height_limit, std::nullopt);
    EXPECT_FALSE(other.cookie_file);
    // Presence decides here: without the key the answer is true, as in the first request, but a
    // key that holds null is taken at its word and reads as false.
    EXPECT_FALSE(other.auto_organize);
    // The null still counts as a choice that was sent, so the result differs from the `off` of a
    // record without the key.
    EXPECT_EQ(other.subtitles, engine::Subtitles::language_only);
    EXPECT_EQ(other.save_path, std::nullopt);
    // A null in place of the whole record reads like an object with no keys; it does not throw.
    EXPECT_EQ(engine::read_request(DownloadKind::video, ADDRESS, Json()).save_path, std::nullopt);
}

// A wrong type shows up in one of two ways. The save folder, the resolution and the image format
// make read_request throw, while a text option is read and carries its own `problem`, to be told
// when the job runs. Each case sends one option, so there is just one place where the words can
// be.
TEST(DownloadRequest, AValueOfTheWrongTypeIsNamedByItsField) {
    struct {
        const char* field;
        const char* options;
        const char* words;  // of a refusal, or of the job that fails
    } cases[] = {
        {"save_path", R"({"save_path": 5})", "The save folder must be text, but it is a number."},
        {"save_path", R"({"save_path": null})", "The save folder must be text, but it is empty (null)."},
        {"resolution", R"({"resolution": true})", "The resolution must be a height such as 720, or \"best\"; got true."},
        {"resolution", R"({"resolution": 720.5})", "The resolution must be a height such as 720, or \"best\"; got 720.5."},
        {"image_format", R"({"image_format": "p ng"})",
         "The image format must be \"original\" or a file extension of letters and digits only, such as \"png\"; got \"p ng\"."},
        {"video_format", R"({"video_format": 5})", "The option \"video_format\" must be text, but it is a number."},
        {"audio_quality", R"({"audio_quality": [1]})", "The option \"audio_quality\" must be text, but it is a list."},
        {"cookie_file", R"({"cookie_file": {"a": 1}})", "The option \"cookie_file\" must be text, but it is an object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const std::string refused = refusal(DownloadKind::video, Json::parse(c.options));
        // A message from read_request settles the case. Only the text options get past this point.
        if (refused != "(read)") {
            EXPECT_EQ(refused, c.words);
            continue;
        }
        // Text options refuse nothing: their job fails with the words.
        const engine::DownloadRequest request = engine::read_request(DownloadKind::video, ADDRESS, Json::parse(c.options));
        // The other options were left out, so their problems are empty and the chain stops at the
        // one that was sent. With audio_quality [1], cookie_file is unset and video_format has no
        // problem, which leaves the audio quality. The cookie file is an optional and must be
        // tested before it is followed; {"a": 1} is not empty, so it counts as set.
        const std::string problem = request.cookie_file ? request.cookie_file->problem
                                    : !request.video_format.problem.empty() ? request.video_format.problem
                                                                            : request.audio_quality.problem;
        EXPECT_EQ(problem, c.words);
    }
}

// Both limits, 1 and 1000000, are allowed themselves. A range may start and end on the same item,
// and items need not be in rising order, as "4-4,2" shows. What is accepted is kept as it was
// typed: "007" does not become "7".
TEST(DownloadRequest, PlaylistItemsAreNumbersAndRangesOrTheWholePlaylist) {
    // The common start of these refusals. A text that cannot be used adds a colon, the reason and
    // the text itself; a value that is not text adds what it is instead.
    const std::string words = "The playlist items must be item numbers and ranges such as \"1-3,7,10-12\"";
    struct {
        Json value;
        std::string refusal;  // empty: read; then `items` is what is kept
        std::optional<std::string> items;
    } cases[] = {
        {"1-3,7,10-12", "", "1-3,7,10-12"},
        {"5", "", "5"},
        {"1000000", "", "1000000"},
        {"4-4,2", "", "4-4,2"},
        {"007", "", "007"},
        {"", "", std::nullopt},
        {nullptr, "", std::nullopt},
        {"0", words + ": an item number must be from 1 to 1000000 (got \"0\").", {}},
        {"1000001", words + ": an item number must be from 1 to 1000000 (got \"1000001\").", {}},
        {"99999999999999999999999", words + ": an item number must be from 1 to 1000000 (got \"99999999999999999999999\").", {}},
        {"5-3", words + ": the range 5-3 ends before it starts (got \"5-3\").", {}},
        {"1,,2", words + ": each comma and hyphen needs a number before and after it (got \"1,,2\").", {}},
        {"1-", words + ": each comma and hyphen needs a number before and after it (got \"1-\").", {}},
        {",1", words + ": each comma and hyphen needs a number before and after it (got \",1\").", {}},
        {"1,", words + ": each comma and hyphen needs a number before and after it (got \"1,\").", {}},
        {"1-2-3", words + ": each comma and hyphen needs a number before and after it (got \"1-2-3\").", {}},
        {"1, 2", words + ": only digits, commas and hyphens may be used (got \"1, 2\").", {}},
        {"1:3", words + ": only digits, commas and hyphens may be used (got \"1:3\").", {}},
        {"--exec=x", words + ": only digits, commas and hyphens may be used (got \"--exec=x\").", {}},
        {"-3", words + ": each comma and hyphen needs a number before and after it (got \"-3\").", {}},
        {5, words + ", but they are a number.", {}},
        {Json::array({1, 2}), words + ", but they are a list.", {}},
        {false, words + ", but they are true or false.", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const Json options = {{"save_path", "/d"}, {"playlist_items", c.value}};
        // An empty `refusal` in the table stands for a successful read, which refusal() reports as
        // "(read)".
        EXPECT_EQ(refusal(DownloadKind::video_playlist, options), c.refusal.empty() ? "(read)" : c.refusal);
        if (c.refusal.empty()) {
            // Read once more, because refusal() drops the request it made. The empty text and null
            // both give nullopt, which stands for the whole playlist.
            EXPECT_EQ(engine::read_request(DownloadKind::video_playlist, ADDRESS, options).playlist_items, c.items);
        }
    }

    // The longest text there may be, and one character more.
    std::string longest = "1";
    while (longest.size() + 2 <= engine::max_playlist_items_bytes) longest += ",1";
    // The loop grows the text two characters at a time from a length of 1, so it stays odd and
    // stops at 65535 when the limit is 65536. The resize fills the last place with a digit: the
    // final item "1" becomes "11", and the list is still well formed.
    longest.resize(engine::max_playlist_items_bytes, '1');
    EXPECT_EQ(refusal(DownloadKind::audio_playlist, {{"playlist_items", longest}}), "(read)");
    // The extra digit makes the last item 111, still a valid number, so length is the one reason
    // left to refuse it. Only the start of the message is compared, because the text it quotes
    // comes after that.
    EXPECT_TRUE(refusal(DownloadKind::audio_playlist, {{"playlist_items", longest + "1"}})
                    .starts_with(words + ": the text is longer than 65536 characters (got \""));
}

// Reading accepts the playlist items for the single kinds too; it is download_arguments that
// decides by kind whether they reach the command line.
TEST(DownloadRequest, OnlyThePlaylistKindsPassTheChosenItemsToTheTool) {
    const Json options = {{"save_path", "/d"}, {"playlist_items", "1-3,7"}};
    // Takes the whole way from record to arguments with the same options each time, so that a
    // difference between two lists comes from the kind alone.
    auto arguments = [&](DownloadKind kind) {
        return engine::download_arguments(engine::read_request(kind, ADDRESS, options));
    };
    const std::vector<std::string> chosen = {"--playlist-items", "1-3,7", "--yes-playlist", "--ignore-errors"};
    for (DownloadKind kind : {DownloadKind::video_playlist, DownloadKind::audio_playlist}) {
        const engine::Arguments list = arguments(kind);
        // Has to stop the test when it fails: with fewer than four arguments, `list.end() - 4`
        // below would point before the start of the list.
        ASSERT_GE(list.size(), chosen.size());
        // Compares the last four arguments as a block, which pins their order and that nothing
        // follows them, and not just that they are present.
        EXPECT_EQ(std::vector<std::string>(list.end() - 4, list.end()), chosen) << engine::kind_name(kind);
    }
    for (DownloadKind kind : {DownloadKind::video, DownloadKind::audio, DownloadKind::image}) {
        const engine::Arguments list = arguments(kind);
        EXPECT_EQ(std::find(list.begin(), list.end(), "--playlist-items"), list.end()) << engine::kind_name(kind);
    }
    // Left out: the whole playlist, as before.
    const engine::Arguments whole = engine::download_arguments(
        engine::read_request(DownloadKind::video_playlist, ADDRESS, {{"save_path", "/d"}, {"playlist_items", ""}}));
    // An empty choice must leave the option out altogether, not pass it with an empty value. The
    // playlist's other arguments stay, so "--ignore-errors" is still the last one.
    EXPECT_EQ(std::find(whole.begin(), whole.end(), "--playlist-items"), whole.end());
    EXPECT_EQ(whole.back(), "--ignore-errors");
}

// The example of a full path that the words give, and whether "/proc" is one
// (on Windows it lacks a drive).
#ifdef _WIN32
constexpr const char* kExampleFolder = "C:\\Users\\you\\Videos";
// Without a drive the path depends on the current one, so Windows does not count it as absolute
// and the check ends at the full-path rule.
constexpr bool kProcIsAFullPath = false;
#else
constexpr const char* kExampleFolder = "/home/you/Videos";
// Here the path is absolute and the folder exists, but /proc takes no new files, even from root.
// That makes it a folder that cannot be written to, whoever runs the test.
constexpr bool kProcIsAFullPath = true;
#endif

// One table for all the problems that check_download tells. It also holds near misses that must
// pass: an upper-case scheme, a cookie file that is ignored because cookie_source is "none", and a
// profile without a save folder. A profile may leave the folder out, but one that it does give
// must be a full path like any other.
TEST(DownloadChecks, EachProblemIsToldInWordsBeforeAnythingStarts) {
    const ScratchFolder scratch;
    const std::string folder = scratch.path().string();
    const std::string file = (scratch / "file.txt").string();
    // This folder and file.txt are the two entries that the count at the end of the test expects.
    std::filesystem::create_directories(scratch / "folder");
    { std::ofstream(file) << "x"; }
    struct {
        const char* what;
        DownloadKind kind;
        // A std::string, because it can carry a NUL. The case with one gives its length, 9
        // characters before the NUL, the NUL and 1 after it, so 11; without that number the text
        // would end at the NUL.
        std::string address;
        Json options;
        std::string problem;  // empty: none
    } cases[] = {
        {"all well", DownloadKind::video, ADDRESS, {{"save_path", folder}}, ""},
        {"upper-case scheme", DownloadKind::image, "HTTPS://example.org/a.jpg", {{"save_path", folder}}, ""},
        {"words for an address", DownloadKind::video, "hello world", {{"save_path", folder}},
         "'hello world' is not a web address: paste an address that begins with http:// or https://."},
        {"no address", DownloadKind::audio, "", {{"save_path", folder}},
         "There is no address: paste an address that begins with http:// or https://."},
        {"another scheme", DownloadKind::video, "file:///etc/passwd", {{"save_path", folder}},
         "'file:///etc/passwd' is not a web address: paste an address that begins with http:// or https://."},
        {"no save folder", DownloadKind::video_playlist, ADDRESS, Json::object(),
         "No save folder was given: choose where the downloads should go."},
        {"a profile saves into . without one", DownloadKind::profile, ADDRESS, Json::object(), ""},
        {"relative save folder", DownloadKind::video, ADDRESS, {{"save_path", "Videos"}},
         std::string("The save folder must be a full path, such as ") + kExampleFolder + ": 'Videos' is not one."},
        {"a profile's given relative folder", DownloadKind::profile, ADDRESS, {{"save_path", "."}},
         std::string("The save folder must be a full path, such as ") + kExampleFolder + ": '.' is not one."},
        {"save folder is a file", DownloadKind::audio, ADDRESS, {{"save_path", file}},
         "The save folder is a file, not a folder: " + file + "."},
        {"save folder cannot be written to", DownloadKind::video, ADDRESS, {{"save_path", "/proc"}},
         kProcIsAFullPath ? "The save folder cannot be written to: /proc ("
                          : std::string("The save folder must be a full path, such as ") + kExampleFolder +
                                ": '/proc' is not one."},
        {"cookie file missing", DownloadKind::video, ADDRESS, {{"save_path", folder}, {"cookie_file", folder + "/none.txt"}},
         "The cookie file cannot be read: " + folder + "/none.txt (No such file or directory)."},
        {"cookie file a folder", DownloadKind::video, ADDRESS, {{"save_path", folder}, {"cookie_file", folder}},
         "The cookie file cannot be read: " + folder + " (it is a folder)."},
        {"cookie file of another format", DownloadKind::video, ADDRESS, {{"save_path", folder}, {"cookie_file", file}},
         "The cookie file " + file + " is not a cookie file: its first line is not \"# Netscape HTTP Cookie File\"."},
        {"the cookie file is not the choice", DownloadKind::video, ADDRESS,
         {{"save_path", folder}, {"cookie_source", "none"}, {"cookie_file", folder}}, ""},
        {"signed-in profile before any sign-in", DownloadKind::profile, ADDRESS, {{"cookie_source", "signed_in"}},
         "You are not signed in yet: Sign in to a site… first, or choose another cookie setting."},
        {"NUL in the address", DownloadKind::video, std::string("https://a\0b", 11), {{"save_path", folder}},
         "The address holds a NUL character (U+0000), which cannot be passed to the download tool: remove it."},
        {"NUL in the save folder", DownloadKind::video, ADDRESS, {{"save_path", folder + std::string(1, '\0')}},
         "The save folder holds a NUL character (U+0000), which cannot be passed to the download tool: remove it."},
        {"NUL in an option", DownloadKind::audio, ADDRESS, {{"save_path", folder}, {"audio_quality", std::string("1\0", 2)}},
         "The audio quality holds a NUL character (U+0000), which cannot be passed to the download tool: remove it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // read_request must accept every case, since a refusal would throw here and end the test.
        // So even a text with a NUL in it passes the reading and is stopped by the check.
        const engine::DownloadCheck check = engine::check_download(engine::read_request(c.kind, c.address, c.options));
        // Only the start is compared, so a case can stop before the reason that the system gives,
        // as the one for /proc does after the opening bracket.
        EXPECT_TRUE(check.problem.value_or("").starts_with(c.problem)) << check.problem.value_or("(none)");
        // Needed beside the comparison above: each text starts with "", so a case that expects no
        // problem would pass there with any problem at all.
        EXPECT_EQ(check.problem.has_value(), !c.problem.empty());
        // A folder that is missing is reported apart from the problems. None of these cases has
        // one, so a problem with the save folder must not be reported as a missing folder as well.
        EXPECT_FALSE(check.missing_folder);
    }
    // The write test leaves nothing behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 2);
}

// A missing folder is not a problem but a question for the caller: check_download names it, and
// create_folder makes it in a separate call. Until that call the disk stays as it was.
TEST(DownloadChecks, AMissingSaveFolderIsNamedAndMadeOnlyWhenAsked) {
    const ScratchFolder scratch;
    // Two levels are missing, so create_folder has to make the parent as well.
    const std::string missing = (scratch / "new" / "deeper").string();
    const engine::DownloadRequest request =
        engine::read_request(DownloadKind::video, ADDRESS, {{"save_path", missing}});
    const engine::DownloadCheck check = engine::check_download(request);
    // Comparing the JSON pins the names of the keys and that an absent value is sent as null. The
    // brackets around Json keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(check.to_json(), (Json{{"problem", nullptr}, {"missing_folder", missing}}));
    EXPECT_FALSE(std::filesystem::exists(missing));

    engine::create_folder(missing);
    EXPECT_TRUE(std::filesystem::is_directory(missing));
    // The same request is checked again and gives another answer, so the check looks at the disk
    // each time and the request holds no result of its own.
    EXPECT_EQ(engine::check_download(request).to_json(), (Json{{"problem", nullptr}, {"missing_folder", nullptr}}));
    engine::create_folder(missing);  // already there: nothing to do

    { std::ofstream((scratch / "file").string()) << "x"; }
    struct {
        // Not a const char*, since one of the paths has a NUL in the middle and must arrive whole.
        std::string path;
        std::string words;
    } refused[] = {
        {"relative/folder", std::string("The folder must be a full path, such as ") + kExampleFolder + ": 'relative/folder' is not one."},
        {missing + std::string(1, '\0') + "x", "The folder's name holds a NUL character (U+0000): remove it."},
        {(scratch / "file" / "below").string(),
         "The folder could not be created: " + (scratch / "file" / "below").string() + " (Not a directory)."},
        {(scratch / "file").string(),
         "The folder could not be created: " + (scratch / "file").string() + " (a file of that name is there)."},
    };
    // Every failure must come out as std::invalid_argument with words for the user. A
    // filesystem_error that got through would not be caught here and would end the test. The whole
    // message is compared this time, reason included.
    for (const auto& c : refused) {
        try {
            engine::create_folder(c.path);
            ADD_FAILURE() << c.path << " was made";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.words);
        }
    }
}

// The file names a download asks yt-dlp for: the "-o" template of each
// choice and kind, what a pattern may not hold, and the numbered name of a
// second source.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/download_request.hpp"

using namespace tessary;
using engine::DownloadKind;

namespace {

const std::string ADDRESS = "https://example.org/v";
const std::string HEIGHT = "%(height& - [|)s%(height|)s%(height&p]|)s";
const std::string PLAYLIST_NAME =
    "/d/%(playlist_title)s/%(playlist_index)s%(playlist_index& - |)s%(title)s"
    "%(tessary_single_height& - [|)s%(tessary_single_height|)s%(tessary_single_height&p]|)s.%(ext)s";
const std::string AUDIO_PLAYLIST_NAME = "/d/%(playlist_title)s/%(playlist_index)s%(playlist_index& - |)s%(title)s.%(ext)s";

engine::Arguments arguments(DownloadKind kind, Json options) {
    options["save_path"] = "/d";
    return engine::download_arguments(engine::read_request(kind, ADDRESS, options));
}

// Every "-o" template of the list, in order.
std::vector<std::string> templates(const engine::Arguments& list) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i] == "-o") found.push_back(list[i + 1]);
    return found;
}

bool has(const engine::Arguments& list, const std::string& argument) {
    return std::find(list.begin(), list.end(), argument) != list.end();
}

std::string refusal(DownloadKind kind, const Json& options) {
    try {
        engine::read_request(kind, ADDRESS, options);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(read)";
}

}  // namespace

TEST(FileNames, EachChoiceGivesItsTemplateUnderTheSaveFolderForEachKind) {
    struct {
        const char* what;
        DownloadKind kind;
        Json options;
        std::vector<std::string> templates;
        bool playlist_folder_options;  // --output-na-placeholder and, for video, the height copy
    } cases[] = {
        {"default video", DownloadKind::video, {{"file_name", "default"}}, {"/d/%(title)s" + HEIGHT + ".%(ext)s"}, false},
        {"null is the default", DownloadKind::audio, {{"file_name", nullptr}}, {"/d/%(title)s.%(ext)s"}, false},
        {"default video playlist", DownloadKind::video_playlist, Json::object(),
         {"/d/%(title)s" + HEIGHT + ".%(ext)s", PLAYLIST_NAME}, true},
        {"numbered video playlist is today's", DownloadKind::video_playlist, {{"file_name", "playlist_numbered"}},
         {"/d/%(title)s" + HEIGHT + ".%(ext)s", PLAYLIST_NAME}, true},
        {"numbered audio playlist is today's", DownloadKind::audio_playlist, {{"file_name", "playlist_numbered"}},
         {"/d/%(title)s.%(ext)s", AUDIO_PLAYLIST_NAME}, true},
        {"title", DownloadKind::video, {{"file_name", "title"}}, {"/d/%(title)s.%(ext)s"}, false},
        {"title of a playlist's items", DownloadKind::video_playlist, {{"file_name", "title"}}, {"/d/%(title)s.%(ext)s"}, false},
        {"title and id", DownloadKind::audio, {{"file_name", "title_id"}}, {"/d/%(title)s [%(id)s].%(ext)s"}, false},
        {"channel and title", DownloadKind::audio_playlist, {{"file_name", "channel_title"}},
         {"/d/%(channel,uploader|Unknown)s - %(title)s.%(ext)s"}, false},
        {"custom with its extension", DownloadKind::video,
         {{"file_name", "custom"}, {"file_name_pattern", "%(upload_date)s %(title)s.%(ext)s"}},
         {"/d/%(upload_date)s %(title)s.%(ext)s"}, false},
        {"custom gets yt-dlp's extension", DownloadKind::audio, {{"file_name", "custom"}, {"file_name_pattern", "%(title)s"}},
         {"/d/%(title)s.%(ext)s"}, false},
        {"a pattern without the custom choice is not used", DownloadKind::video,
         {{"file_name", "title"}, {"file_name_pattern", "/etc/x"}}, {"/d/%(title)s.%(ext)s"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const engine::Arguments list = arguments(c.kind, c.options);
        EXPECT_EQ(templates(list), c.templates);
        EXPECT_EQ(has(list, "--output-na-placeholder"), c.playlist_folder_options);
        EXPECT_EQ(has(list, "--parse-metadata"), c.playlist_folder_options && c.kind == DownloadKind::video_playlist);
        // A playlist's folder is kept from being called ".." (a field with that value names the folder above).
        EXPECT_EQ(has(list, "--replace-in-metadata"), c.playlist_folder_options);
    }
}

// yt-dlp keeps a field's value "." or ".." as it is, so a folder named by it
// would be the save folder's parent: each field that names a folder has such
// a value replaced, once, and the file's own fields are left alone.
TEST(FileNames, FieldsThatNameAFolderAreKeptFromNamingTheFolderAbove) {
    const engine::Arguments list =
        arguments(DownloadKind::video_playlist,
                  {{"file_name", "custom"},
                   {"file_name_pattern", "%(channel,uploader|Unknown)s/%(upload_date>%Y)s\\%(uploader)s/%(title)s"}});
    EXPECT_EQ(templates(list), std::vector<std::string>{"/d/%(channel,uploader|Unknown)s/%(upload_date>%Y)s\\%(uploader)s/%(title)s.%(ext)s"});
    const auto at = std::find(list.begin(), list.end(), "--replace-in-metadata");
    ASSERT_NE(at, list.end());
    ASSERT_GE(list.end() - at, 4);
    EXPECT_EQ(std::vector<std::string>(at + 1, at + 4),
              (std::vector<std::string>{"video:channel,uploader,upload_date", "^\\.{1,2}$", "_"}));
}

TEST(FileNames, ABadChoiceOrPatternIsRefusedInWordsNamingTheField) {
    const std::string pattern = "The file name pattern";
    struct {
        const char* what;
        DownloadKind kind;
        Json options;
        std::string words;
    } cases[] = {
        {"unknown choice", DownloadKind::video, {{"file_name", "id"}},
         "The file name must be \"default\", \"title\", \"title_id\", \"channel_title\", \"playlist_numbered\" or "
         "\"custom\"; got \"id\"."},
        {"choice of another type", DownloadKind::video, {{"file_name", 3}},
         "The file name must be \"default\", \"title\", \"title_id\", \"channel_title\", \"playlist_numbered\" or "
         "\"custom\"; got 3."},
        {"numbered for a single video", DownloadKind::video, {{"file_name", "playlist_numbered"}},
         "The file name \"Playlist/NN - Title\" is for playlists: choose another for a single video or audio."},
        {"numbered for a single audio", DownloadKind::audio, {{"file_name", "playlist_numbered"}},
         "The file name \"Playlist/NN - Title\" is for playlists: choose another for a single video or audio."},
        {"custom without a pattern", DownloadKind::video, {{"file_name", "custom"}},
         pattern + " is missing: write one, such as %(title)s.%(ext)s, or choose another file name."},
        {"pattern not text", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", Json::array()}},
         pattern + " must be text, but it is a list."},
        {"empty", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", ""}},
         pattern + " (\"\") is empty: write one, such as %(title)s.%(ext)s."},
        {"too long", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", std::string(1001, 'a')}},
         pattern + " (\"" + std::string(300, 'a') + "\u2026\") is longer than 1000 characters."},
        {"NUL", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", std::string("a\0b", 3)}},
         pattern + " holds a NUL character (U+0000), which cannot be passed to the download tool: remove it."},
        {"parent folder", DownloadKind::audio_playlist, {{"file_name", "custom"}, {"file_name_pattern", "../%(title)s"}},
         pattern + " (\"../%(title)s\") holds \"..\", which could name a folder above the save folder: remove it."},
        {"parent folder in a default", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "%(x|..)s/%(title)s"}},
         pattern + " (\"%(x|..)s/%(title)s\") holds \"..\", which could name a folder above the save folder: remove it."},
        {"absolute path", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "/home/me/%(title)s"}},
         pattern + " (\"/home/me/%(title)s\") begins with \"/\", which would make it a full path: a pattern names a file "
                   "inside the save folder."},
        {"leading backslash", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "\\\\server\\x"}},
         pattern + " (\"\\\\server\\x\") begins with \"\\\", which would make it a full path: a pattern names a file "
                   "inside the save folder."},
        {"drive letter", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "C:%(title)s"}},
         pattern + " (\"C:%(title)s\") names a drive (\"C:\"): a pattern names a file inside the save folder."},
        {"drive letter in a folder", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "a/d:\\%(title)s"}},
         pattern + " (\"a/d:\\%(title)s\") names a drive (\"d:\"): a pattern names a file inside the save folder."},
        {"a field without its end", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "%(id)s %(title"}},
         pattern + " (\"%(id)s %(title\") has a field without its end: write each as %(title)s."},
        {"a folder only", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "%(uploader)s/"}},
         pattern + " (\"%(uploader)s/\") names no file: it must end in a file's name, such as %(title)s."},
        {"the extension only", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "x/.%(ext)s"}},
         pattern + " (\"x/.%(ext)s\") names no file: it must end in a file's name, such as %(title)s."},
        {"dots and spaces", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", ". ."}},
         pattern + " (\". .\") names no file: it must end in a file's name, such as %(title)s."},
        {"a folder's field cut short", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "%(title).2s/%(id)s"}},
         pattern + " (\"%(title).2s/%(id)s\") names a folder by the field \"%(title).2s\": a folder takes plain fields "
                   "such as %(uploader)s, with a default (%(uploader|Unknown)s) or a date format (%(upload_date>%Y)s) "
                   "without dots."},
        {"a folder's default with a dot", DownloadKind::video, {{"file_name", "custom"}, {"file_name_pattern", "%(x|.)s./%(id)s"}},
         pattern + " (\"%(x|.)s./%(id)s\") names a folder by the field \"%(x|.)s\": a folder takes plain fields "
                   "such as %(uploader)s, with a default (%(uploader|Unknown)s) or a date format (%(upload_date>%Y)s) "
                   "without dots."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.kind, c.options), c.words);
    }
    // A file's own name may use any field, and a folder's text any words.
    EXPECT_EQ(refusal(DownloadKind::video, {{"file_name", "custom"},
                                            {"file_name_pattern", "My clips/%(title).50s - %(duration>%H-%M)s.%(ext)s"}}),
              "(read)");
}

// A second source of one title gets " (2)" before the extension, whichever
// name was chosen.
TEST(FileNames, TheNumberedNameOfASecondSourceComesBeforeTheExtension) {
    for (const Json& options : {Json{{"file_name", "title_id"}},
                                Json{{"file_name", "custom"}, {"file_name_pattern", "%(uploader)s/%(title)s"}}}) {
        SCOPED_TRACE(options.dump());
        const std::vector<std::string> names = templates(engine::with_numbered_name(arguments(DownloadKind::video, options), 2));
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].ends_with(" (2).%(ext)s")) << names[0];
    }
}

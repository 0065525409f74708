// File names with Debian's real yt-dlp against a local server: what the
// preview of each choice gives, that the download saves under that name,
// that a title cannot climb out of the save folder, and yt-dlp's own
// refusals in words.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/jobs/download_request.hpp"
#include "engine/jobs/downloader.hpp"
#include "engine/jobs/prober.hpp"
#include "helper_programs.hpp"
#include "media_server.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class FileNamePreview : public ::testing::Test {
protected:
    FileNamePreview() {
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc=duration=1:size=160x120:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                     (media / "clip.mp4").string()});
        // A title that reads as a path, and a page of two clips whose
        // playlist is called "..".
        write_bytes(media / "page.html",
                    "<html><head><title>../x</title></head><body><video src=\"clip.mp4\"></video></body></html>");
        write_bytes(media / "two.html",
                    "<html><head><title>..</title></head><body><video src=\"clip.mp4\"></video>"
                    "<video src=\"clip.mp4?b\"></video></body></html>");
        link_debian_tools(tools / "bin");
    }

    Json preview(const std::string& tab, const std::string& page, Json options) {
        options["save_path"] = saved.path().string();
        const engine::DownloadRequest request =
            engine::read_request(engine::probe_kind(tab), server.url(page), options);
        return prober.preview_file_name(tab, request);
    }

    ScratchFolder media;
    ScratchFolder tools;
    ScratchFolder saved;
    MediaServer server{media.path()};
    engine::Prober prober{(tools / "bin" / "yt-dlp").string()};
};

// yt-dlp writes a "/" of a title as the look-alike U+29F8 and adds " (1)"
// to a page's first clip; a generic page has no channel or uploader.
TEST_F(FileNamePreview, EachChoiceIsNamedByYtDlpInsideTheSaveFolder) {
    const std::string title = "..\u29f8x (1)";
    const struct {
        const char* tab;
        Json options;
        std::string name;
    } cases[] = {
        {"video", Json::object(), title + ".mp4"},
        {"video", {{"file_name", "title_id"}}, title + " [page-1].mp4"},
        {"audio", {{"file_name", "channel_title"}}, "Unknown - " + title + ".mp4"},
        {"video", {{"file_name", "custom"}, {"file_name_pattern", "%(extractor)s/%(title)s"}}, "html5/" + title + ".mp4"},
        // A single video given to a playlist tab is named as in the single tab.
        {"video_playlist", {{"file_name", "playlist_numbered"}}, title + ".mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        const Json answer = preview(c.tab, "page.html", c.options);
        EXPECT_EQ(answer["name"], c.name);
        EXPECT_TRUE(answer["note"].get<std::string>().starts_with("The extension may still change"));
    }
    EXPECT_TRUE(fs::is_empty(saved.path())) << "a preview downloads nothing";
}

// A playlist called ".." would otherwise be the folder above the save
// folder: a folder's field with that value becomes "_".
TEST_F(FileNamePreview, AFolderNamedByAFieldStaysInsideTheSaveFolder) {
    EXPECT_EQ(preview("video_playlist", "two.html",
                      {{"file_name", "custom"}, {"file_name_pattern", "%(playlist_title)s/%(playlist_index)s"}})["name"],
              "_/1.mp4");
    // Today's playlist folder too.
    EXPECT_EQ(preview("video_playlist", "two.html", Json::object())["name"], "_/1 - .. (1).mp4");
    EXPECT_EQ(preview("audio_playlist", "two.html", {{"file_name", "playlist_numbered"}})["name"], "_/1 - .. (1).mp4");
}

// What the preview shows is where the download puts the file, and a
// playlist called ".." keeps its items inside the save folder.
TEST_F(FileNamePreview, TheDownloadSavesUnderThePreviewedName) {
    RecordingFrontEnd front_end;
    engine::Downloader downloader{(tools / "bin").string(), front_end};
    const struct {
        const char* tab;
        engine::DownloadKind kind;
        const char* page;
        Json options;
    } cases[] = {
        {"video", engine::DownloadKind::video, "page.html",
         {{"file_name", "custom"}, {"file_name_pattern", "%(extractor)s/%(title)s [%(id)s]"}}},
        {"video_playlist", engine::DownloadKind::video_playlist, "two.html", {{"playlist_items", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        const fs::path name = fs::path(preview(c.tab, c.page, c.options)["name"].get<std::string>());
        Json options = c.options;
        options["save_path"] = saved.path().string();
        downloader.start_download(c.tab, server.url(c.page), options, c.kind);
        ASSERT_EQ(front_end.wait_for_final_status(c.tab, 120s), "finished") << front_end.log();
        const std::optional<Json> report = front_end.wait_for_report(c.tab);
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)["files"], Json::array({(saved / name).string()})) << front_end.log();
        EXPECT_TRUE(fs::is_regular_file(saved / name)) << front_end.log();
    }
    EXPECT_TRUE(fs::is_regular_file(saved / "_" / "2 - .. (2).mp4"));
    downloader.wait_for_idle();
}

TEST_F(FileNamePreview, WhatYtDlpCannotNameIsToldInWords) {
    try {
        preview("video", "missing.html", {{"file_name", "title"}});
        ADD_FAILURE() << "a missing page was named";
    } catch (const engine::ProbeError& e) {
        EXPECT_STREQ(e.what(), "The address was not found on the site (HTTP 404): check that it is whole, or open it in a browser.");
    }
    // A pattern yt-dlp takes for no template at all.
    try {
        preview("video", "page.html", {{"file_name", "custom"}, {"file_name_pattern", "%(title)Z"}});
        ADD_FAILURE() << "a bad template was named";
    } catch (const engine::ProbeError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("yt-dlp could not name the file: ")) << e.what();
    }
}

}  // namespace

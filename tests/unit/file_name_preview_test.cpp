// The file name preview against the fake tool: the exact arguments (the
// download's own, told to name rather than download), reading the name amid
// other output, a name outside the save folder, and the look's one-per-tab
// rule kept apart from the look itself.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/prober.hpp"
#include "fake_tools.hpp"
#include "platform/utf8_path.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

class Previews : public ::testing::Test {
protected:
    Json preview(const std::string& tab, const std::string& url, Json options = Json::object()) {
        if (!options.contains("save_path")) options["save_path"] = "/saved";
        return prober.preview_file_name(tab, engine::read_request(engine::probe_kind(tab), url, options));
    }

    std::string error_of(const std::function<Json()>& call) {
        try {
            call();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    void wait_for_calls(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (tools.calls().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the tool never started");
            std::this_thread::sleep_for(10ms);
        }
    }

    FakeToolFolder tools;
    ScratchFolder temporary;
    engine::CookiePlaces places = engine::cookie_places(temporary.path());
    engine::Prober prober{tools.bin().string() + "/yt-dlp", {.timeout = 20s, .max_output_bytes = 64 * 1024}, places};
};

}  // namespace

TEST_F(Previews, ThePreviewRunsTheDownloadsArgumentsToldToNameTheFirstChosenItem) {
    const std::string cookies = tools.script("cookies.txt", "# Netscape HTTP Cookie File\n");
    const std::string script = tools.script("named", "out WARNING: some words\\n\nout \"/saved/Reel/3 - A.mp4\"\\n\n");
    const Json options = {{"save_path", "/saved"}, {"playlist_items", "3-5,7"}, {"cookie_file", cookies}};
    // As the system writes a path: "Reel\3 - A.mp4" on Windows.
    EXPECT_EQ(preview("audio_playlist", script, options)["name"],
              platform::utf8_from_path(std::filesystem::path("Reel/3 - A.mp4").make_preferred()));

    engine::Arguments expected = engine::download_arguments(engine::read_request(engine::DownloadKind::audio_playlist, script, options));
    expected.insert(expected.end(), {"--simulate", "--no-warnings", "--print", "%(filename)j", "--playlist-items", "3", script});
    const Json args = tools.calls().back()["args"];
    ASSERT_EQ(args.size(), expected.size()) << args;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The tool is given a private copy of the cookie file, removed after.
        if (i > 0 && expected[i - 1] == "--cookies") {
            EXPECT_EQ(std::filesystem::path(args[i].get<std::string>()).parent_path(), places.copies_folder);
            continue;
        }
        EXPECT_EQ(args[i], expected[i]) << i;
    }
    EXPECT_TRUE(std::filesystem::is_empty(places.copies_folder));

    // A whole playlist names its first item; a single video its cleaned address.
    preview("video_playlist", script);
    EXPECT_EQ(tools.calls().back()["args"][tools.calls().back()["args"].size() - 2], "1");
    error_of([&] { return preview("video", "https://www.youtube.com/watch?v=abc&list=PL1"); });
    EXPECT_EQ(tools.calls().back()["args"].back(), "https://www.youtube.com/watch?v=abc");
}

TEST_F(Previews, WhatCannotBeNamedIsToldInWords) {
    struct {
        const char* what;
        std::string script;
        std::string words;
    } cases[] = {
        {"outside the save folder", "out \"/elsewhere/x.mp4\"\\n\n",
         "yt-dlp would not name a file inside the save folder (/elsewhere/x.mp4): choose another file name."},
        {"the save folder itself", "out \"/saved/\"\\n\n",
         "yt-dlp would not name a file inside the save folder (/saved/): choose another file name."},
        {"a site's failure", "out ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found\\n\nexit 1\n",
         "The address was not found on the site (HTTP 404): check that it is whole, or open it in a browser."},
        {"a refused option", "out Usage: yt-dlp [OPTIONS] URL\\n\\nyt-dlp: error: invalid output template\\n\nexit 2\n",
         "yt-dlp could not name the file: invalid output template."},
        {"nothing", "exit 0\n", "yt-dlp named no file for this address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of([&] { return preview("video", tools.script("fails", c.script)); }), c.words);
    }
    // A request its download would refuse starts no tool.
    const std::size_t calls = tools.calls().size();
    EXPECT_EQ(error_of([&] {
                  return prober.preview_file_name(
                      "video", engine::read_request(engine::DownloadKind::video, "https://example.org/v", Json::object()));
              }),
              "No save folder was given: choose where the downloads should go.");
    EXPECT_EQ(error_of([&] { return preview("image", "https://example.org/a.jpg"); }),
              "Only the video, audio and playlist tabs name their files before downloading.");
    EXPECT_EQ(tools.calls().size(), calls);
}

// Typing a pattern starts a preview per pause: a newer one of the tab ends
// the older, and neither ends the tab's look.
TEST_F(Previews, ANewerPreviewOfATabEndsTheOlderAndLeavesTheLookAlone) {
    auto look = std::async(std::launch::async, [&] {
        return error_of([&] { return prober.probe_url("video", tools.script("look", "sleep 20000\n"), {{"save_path", "/saved"}}); });
    });
    wait_for_calls(1);
    auto older = std::async(std::launch::async, [&] { return error_of([&] { return preview("video", tools.script("slow", "sleep 20000\n")); }); });
    wait_for_calls(2);
    EXPECT_EQ(preview("video", tools.script("quick", "out \"/saved/b.mp4\"\\n\n"))["name"], "b.mp4");
    ASSERT_EQ(older.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(older.get(), "A newer look at this tab's address replaced this one.");
    EXPECT_EQ(look.wait_for(0s), std::future_status::timeout) << "the look still runs";
    prober.stop_all();
    ASSERT_EQ(look.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(look.get(), "The program is closing.");
}

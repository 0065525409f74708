// A followed "channel" with Debian's real yt-dlp against a local server: a
// page of clips that gains two between checks. The first check ("from now
// on") takes nothing, the next exactly the two, which the queue downloads,
// and a third nothing; and a gallery that gains two pictures, with
// Debian's real gallery-dl, the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/queue/download_queue.hpp"
#include "engine/subscriptions/subscriptions.hpp"
#include "helper_programs.hpp"
#include "media_server.hpp"
#include "platform/utf8_path.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Quiet : public engine::QueueFrontEnd, public engine::SubscriptionsFrontEnd {
public:
    void queue_changed(const Json&, const Json&) override {}
    void queue_finished(const Json&) override {}
    void subscriptions_changed(const Json&) override {}
    void subscription_found(const Json&, int) override {}
};

// The program's objects that follow sources, over Debian's real tools,
// with the checks and the queue running; ended as the program ends them.
engine::SubscriptionsSetup real_tools_setup(const fs::path& bin) {
    engine::SubscriptionsSetup setup;
    setup.tools = {platform::utf8_from_path(bin / "yt-dlp"), platform::utf8_from_path(bin / "gallery-dl")};
    setup.pause_between_sources = 0ms;
    return setup;
}

struct Following {
    Following() {
        link_debian_tools(tools / "bin");
        subscriptions.start();
        queue.start();
    }
    ~Following() {
        subscriptions.stop();
        queue.stop_for_exit();
        downloader.stop_all_for_exit(30s);
        downloader.wait_for_idle();
    }
    // Checks the source now and waits for the check to end; the source's record then.
    Json check(const std::string& id) {
        subscriptions.check_now(id);
        EXPECT_TRUE(subscriptions.wait_until_idle(120s));
        return subscriptions.list()["subscriptions"][0];
    }
    // Waits until the queue has run what the checks put in it.
    bool queue_ran() {
        for (int wait = 0; wait < 1200 && !queue.list()["entries"].empty(); ++wait) std::this_thread::sleep_for(100ms);
        return queue.list()["entries"].empty();
    }

    ScratchFolder tools;
    ScratchFolder data;
    ScratchFolder saves;
    RecordingFrontEnd front_end;
    Quiet quiet;
    engine::History history{data / "downloads.jsonl"};
    engine::Downloader downloader{platform::utf8_from_path(tools / "bin"), front_end, {}, &history};
    engine::DownloadQueue queue{downloader, history, quiet};
    engine::Subscriptions subscriptions{data.path(), queue, history, quiet, real_tools_setup(tools / "bin")};
};

// A page listing the clips, the newest first, as a channel's page does.
void write_channel(const fs::path& media, const std::vector<std::string>& clips) {
    std::string page = "<html><head><title>Clips channel</title></head><body>";
    for (const std::string& clip : clips) page += "<video src=\"" + clip + ".mp4\"></video>";
    write_bytes(media / "channel.html", page + "</body></html>");
}

}  // namespace

TEST(SubscriptionsRealTools, AChannelThatGainsTwoClipsGetsExactlyThoseTwoDownloaded) {
    ScratchFolder media;
    for (const char* clip : {"one", "two", "three", "four"})
        run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc=duration=1:size=64x48:rate=5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags",
                     "+faststart", (media / (std::string(clip) + ".mp4")).string()});
    write_channel(media.path(), {"two", "one"});
    MediaServer server(media.path());
    Following following;

    const Json options = {{"save_path", platform::utf8_from_path(following.saves.path())}};
    const std::string id = following.subscriptions.follow("video_playlist", server.url("channel.html"), options,
                                                          {{"take", "from_now"}})["id"];
    ASSERT_TRUE(following.subscriptions.wait_until_idle(120s));
    EXPECT_TRUE(following.queue.list()["entries"].empty());

    write_channel(media.path(), {"four", "three", "two", "one"});
    const Json after = following.check(id);
    EXPECT_EQ(after["name"], "Clips channel");
    EXPECT_EQ(after["new_items"], 2) << after;
    // The queue downloads them with the real yt-dlp.
    ASSERT_TRUE(following.queue_ran());
    EXPECT_EQ(names_in(following.saves.path()), (std::vector<std::string>{"four.mp4", "three.mp4"}));

    const Json again = following.check(id);
    EXPECT_EQ(again["last_result"], "nothing");
    EXPECT_EQ(again["taken"], 2);
}

namespace {

// A gallery page of pictures, the newest first.
void write_gallery(const fs::path& media, const std::vector<std::string>& pictures) {
    std::string page = "<html><head><title>Pictures</title></head><body>";
    for (const std::string& picture : pictures) {
        write_bytes(media / (picture + ".jpg"), "picture " + picture);
        page += "<img src=\"" + picture + ".jpg\">";
    }
    write_bytes(media / "gallery.html", page + "</body></html>");
}

// gallery-dl's generic extractor drops the port from an address, so the
// gallery is served on port 80 of a loopback address of its own, which
// needs root (as in CI). Empty when no such server could start.
std::unique_ptr<MediaServer> server_on_port_80(const fs::path& media) {
    for (int last = 77; last < 97; ++last) {
        try {
            return std::make_unique<MediaServer>(media, "127.0.0." + std::to_string(last), 80);
        } catch (const std::runtime_error&) {
            // Taken by another test run, or not root: the next address.
        }
    }
    return nullptr;
}

}  // namespace

TEST(SubscriptionsRealTools, AGalleryThatGainsTwoPicturesGetsExactlyThoseTwoDownloadedWithGalleryDl) {
    ScratchFolder media;
    write_gallery(media.path(), {"two", "one"});
    const std::unique_ptr<MediaServer> server = server_on_port_80(media.path());
    if (!server) GTEST_SKIP() << "gallery-dl's generic extractor needs a gallery on port 80, which only root can serve";
    Following following;

    const Json options = {{"save_path", platform::utf8_from_path(following.saves.path())}, {"image_format", "original"}};
    const std::string id = following.subscriptions.follow("image", server->url("gallery.html"), options,
                                                          {{"take", "from_now"}})["id"];
    ASSERT_TRUE(following.subscriptions.wait_until_idle(120s));
    const Json first = following.subscriptions.list()["subscriptions"][0];
    EXPECT_EQ(first["last_result"], "nothing") << first;
    EXPECT_EQ(first["name"], "Pictures");
    EXPECT_TRUE(following.queue.list()["entries"].empty());

    write_gallery(media.path(), {"four", "three", "two", "one"});
    const Json after = following.check(id);
    EXPECT_EQ(after["new_items"], 2) << after;
    // The queue downloads each as the Images tab does, into a folder named after the host.
    ASSERT_TRUE(following.queue_ran());
    const fs::path host_folder = following.saves / server->url("").substr(7, server->url("").size() - 8);
    ASSERT_TRUE(fs::is_directory(host_folder)) << names_in(following.saves.path()).size();
    EXPECT_EQ(names_in(host_folder), (std::vector<std::string>{"four.jpg", "three.jpg"}));

    const Json again = following.check(id);
    EXPECT_EQ(again["last_result"], "nothing");
    EXPECT_EQ(again["taken"], 2);
}

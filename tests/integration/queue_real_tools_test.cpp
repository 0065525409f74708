// The download queue driving Debian's real yt-dlp: a paused download keeps
// its partial file, and resuming carries on from it (the server answers the
// byte range asked for) to a file equal to the source.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/queue/download_queue.hpp"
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

// The newest state of each entry, as the queue tells it.
class LatestEntries : public engine::QueueFrontEnd {
public:
    void queue_changed(const Json&, const Json& entries) override {
        std::lock_guard lock(mutex_);
        for (const Json& entry : entries) latest_[entry["id"].get<std::string>()] = entry;
        changed_.notify_all();
    }
    void queue_finished(const Json&) override {}

    bool wait_for_status(const std::string& id, const std::string& status) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 120s, [&] { return latest_[id].value("status", "") == status; });
    }

private:
    std::mutex mutex_;  // guards latest_
    std::condition_variable changed_;
    std::map<std::string, Json> latest_;
};

// The size of the one partial file in `folder`, or nothing.
std::optional<std::uintmax_t> partial_file_size(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".part") return fs::file_size(entry.path(), error);
    return std::nullopt;
}

TEST(QueueRealTools, APausedDownloadKeepsItsPartialFileAndResumesFromItToTheWholeFile) {
    ScratchFolder media;
    // About 2 MB that the server sends at 400 KB/s: several seconds to pause in.
    const fs::path clip = media / "clip.mp4";
    run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc2=duration=5:size=640x480:rate=25", "-c:v", "libx264", "-b:v", "3M", "-pix_fmt", "yuv420p",
                 clip.string()});
    const std::string source = read_bytes(clip);
    ASSERT_GT(source.size(), 1000000u);
    MediaServer server(media.path(), 400 * 1024);

    ScratchFolder data;
    ScratchFolder saves;
    const fs::path bin = data / "bin";
    link_debian_tools(bin);
    RecordingFrontEnd front_end;
    LatestEntries events;
    engine::History history(data / "downloads.jsonl");
    engine::Downloader downloader(bin.string(), front_end, {}, &history);
    engine::DownloadQueue queue(downloader, history, events);
    const std::string id =
        queue.enqueue("video", server.url("clip.mp4"), {{"save_path", platform::utf8_from_path(saves.path())}})["id"];
    queue.start();

    // Paused once a part has arrived, well before the end.
    bool part_arrived = false;
    for (int wait = 0; wait < 6000 && !part_arrived; ++wait) {
        part_arrived = partial_file_size(saves.path()).value_or(0) > 200000;
        if (!part_arrived) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(part_arrived) << front_end.log();
    queue.pause(id);
    ASSERT_TRUE(events.wait_for_status(id, "paused"));
    const std::optional<std::uintmax_t> kept = partial_file_size(saves.path());
    ASSERT_TRUE(kept);
    EXPECT_LT(*kept, source.size());

    queue.resume(id);
    ASSERT_TRUE(events.wait_for_status(id, "finished")) << front_end.log();
    downloader.wait_for_idle();
    EXPECT_NE(front_end.log().find("Resuming download at byte"), std::string::npos) << front_end.log();
    EXPECT_EQ(read_bytes(saves / "clip.mp4"), source);
    EXPECT_FALSE(partial_file_size(saves.path()));
}

}  // namespace

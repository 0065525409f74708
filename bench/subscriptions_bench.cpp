// Checking 10 followed sources of 50 items each, with the fake yt-dlp
// listing them (its start costs a few milliseconds; Debian's yt-dlp takes
// 0.3-0.9 s a listing, which the sources' checks then wait for one after
// the other): the first check, which queues all 500 items, and a check with
// nothing new. Counters: the host's resident memory before and after.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/jobs/downloader.hpp"
#include "engine/queue/download_queue.hpp"
#include "engine/subscriptions/subscriptions.hpp"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

constexpr int sources = 10;
constexpr int items = 50;

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

struct Quiet : engine::FrontEnd, engine::QueueFrontEnd, engine::SubscriptionsFrontEnd {
    void handle_log(const std::string&, const std::string&) override {}
    void update_progress(const std::string&, const Json&) override {}
    void job_report(const std::string&, const Json&) override {}
    void update_finished(const Json&) override {}
    void tools_progress(const Json&) override {}
    void tools_finished(const Json&) override {}
    void queue_changed(const Json&, const Json&) override {}
    void queue_finished(const Json&) override {}
    void subscriptions_changed(const Json&) override {}
    void subscription_found(const Json&, int) override {}
};

struct Folder {
    fs::path path = fs::temp_directory_path() / ("tessary-subscriptions-bench-" + std::to_string(std::random_device{}()));
    Folder() {
        fs::create_directories(path / "bin");
        fs::create_symlink(fs::path(TESSARY_TEST_TOOLS_DIR) / "fake_tool", path / "bin" / "yt-dlp");
        for (int source = 0; source < sources; ++source) {
            Json entries = Json::array();
            for (int item = 0; item < items; ++item)
                entries.push_back({{"url", "https://example.com/s" + std::to_string(source) + "/v" + std::to_string(item)},
                                   {"title", "Item " + std::to_string(item)}});
            std::ofstream(path / ("source" + std::to_string(source)))
                << "out " << Json{{"_type", "playlist"}, {"title", "Source"}, {"entries", entries}}.dump() << "\\n";
        }
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void check_sources(benchmark::State& state) {
    const bool nothing_new = state.range(0) == 1;
    long before_kib = 0;
    long after_kib = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        Quiet quiet;
        engine::History history(folder.path / "downloads.jsonl");
        engine::Downloader downloader((folder.path / "bin").string(), quiet, {}, &history);
        engine::DownloadQueue queue(downloader, history, quiet);
        engine::SubscriptionsSetup setup;
        setup.tools.ytdlp_path = (folder.path / "bin" / "yt-dlp").string();
        setup.pause_between_sources = std::chrono::milliseconds(0);
        auto subscriptions = std::make_unique<engine::Subscriptions>(folder.path, queue, history, quiet, setup);
        subscriptions->start();
        const Json options = {{"save_path", folder.path.string()}};
        auto follow_all = [&] {
            for (int source = 0; source < sources; ++source) {
                const std::string script = (folder.path / ("source" + std::to_string(source))).string();
                subscriptions->follow("video_playlist", "http://127.0.0.1/s" + std::to_string(source) + "?script=" + script,
                                      options, {{"take", "everything"}});
            }
        };
        if (nothing_new) {
            follow_all();
            subscriptions->wait_until_idle(std::chrono::minutes(2));
        }
        before_kib = resident_kib();
        state.ResumeTiming();
        if (nothing_new) subscriptions->check_now("");
        else follow_all();
        subscriptions->wait_until_idle(std::chrono::minutes(2));
        state.PauseTiming();
        after_kib = resident_kib();
        subscriptions.reset();
        queue.stop_for_exit();
        state.ResumeTiming();
    }
    state.counters["rss_before_mib"] = static_cast<double>(before_kib) / 1024.0;
    state.counters["rss_after_mib"] = static_cast<double>(after_kib) / 1024.0;
}

}  // namespace

BENCHMARK(check_sources)->ArgName("nothing_new")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();

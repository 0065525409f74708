// Relay throughput: a fake tool writes 1,000,000 short lines as fast as it
// can, once through one download job to a FrontEnd that only counts, and once
// piped into `wc -l`, the floor for moving the same bytes through a pipe.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/jobs/downloader.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

constexpr long LINES = 1'000'000;

class CountingFrontEnd : public engine::FrontEnd {
public:
    void handle_log(const std::string&, const std::string& = {}) override { logs.fetch_add(1, std::memory_order_relaxed); }
    void job_report(const std::string&, const Json&) override {}
    void update_progress(const std::string&, const Json&) override {}
    void update_finished(const Json&) override {}
    void tools_progress(const Json&) override {}
    void tools_finished(const Json&) override {}
    std::atomic<long> logs{0};
};

// A tool folder whose yt-dlp is the fake tool, and the script that makes it
// write the lines.
struct Setup {
    fs::path folder = fs::temp_directory_path() / ("tessary-relay-bench-" + std::to_string(::getpid()));
    std::string script = (folder / "lines").string();
    Setup() {
        fs::create_directories(folder / "bin");
        fs::create_symlink(fs::path(TESSARY_TEST_TOOLS_DIR) / "fake_tool", folder / "bin" / "yt-dlp");
        std::ofstream(script) << "lines " << LINES << "\n";
    }
    ~Setup() { fs::remove_all(folder); }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_RelayThroughOneJob(benchmark::State& state) {
    for (auto _ : state) {
        CountingFrontEnd front_end;
        engine::Downloader downloader((setup().folder / "bin").string(), front_end);
        downloader.start_download("bench", setup().script, Json{{"save_path", "/tmp"}});
        downloader.wait_for_idle();
        // The start line, the lines, and nothing lost.
        if (front_end.logs != LINES + 1) state.SkipWithError("lines were lost");
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

void BM_RawPipeIntoWc(benchmark::State& state) {
    std::string tool = (setup().folder / "bin" / "yt-dlp").string();
    for (auto _ : state) {
        platform::LaunchOptions launch;
        launch.argv = {"/bin/sh", "-c", "\"$0\" \"$1\" | wc -l", tool, setup().script};
        launch.environment = platform::current_environment();
        auto process = platform::Process::start(launch);
        char buffer[256];
        while (process->read_output(buffer, sizeof buffer) > 0) {
        }
        if (process->wait() != 0) state.SkipWithError("the pipe failed");
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

}  // namespace

BENCHMARK(BM_RelayThroughOneJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawPipeIntoWc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();

// Loading the download history at start: a journal of 5,000 entries, each
// with the start record and the end record (with its report) that a job
// writes. Goal: under 100 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/store/history.hpp"

using namespace tessary;
namespace fs = std::filesystem;

namespace {

struct Journal {
    fs::path folder;
    fs::path file;

    // `title_bytes`: the length of every title.
    explicit Journal(std::size_t title_bytes) {
        folder = fs::temp_directory_path() / ("tessary-history-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        file = folder / "downloads.jsonl";
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 5000; ++i) {
            const std::string id = "entry" + std::to_string(i);
            const std::string title = std::string(title_bytes, 'T') + " " + std::to_string(i);
            const std::string path = "/home/user/Downloads/" + title + " - [720p].mp4";
            Json start = {{"id", id},
                          {"kind", "video"},
                          {"tab", "video"},
                          {"address", "https://www.example.com/watch?v=" + std::to_string(i)},
                          {"options", {{"save_path", "/home/user/Downloads"}, {"resolution", "720"}, {"video_format", "mp4"}}},
                          {"started", 1765800000000 + i},
                          {"status", "running"}};
            out << start.dump() << "\n";
            Json end = start;
            end["title"] = title;
            end["ended"] = 1765800060000 + i;
            end["status"] = "finished";
            end["report"] = {{"title", title},          {"files", {path}}, {"files_not_listed", 0},
                             {"already_downloaded", false}, {"items", nullptr}, {"error", ""},
                             {"status", "finished"},     {"cancel_requested", false}, {"outcome", "saved"},
                             {"words", "Saved " + title + " - [720p].mp4"}};
            out << end.dump() << "\n";
        }
    }
    ~Journal() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void load(benchmark::State& state) {
    Journal journal(static_cast<std::size_t>(state.range(0)));
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(journal.file));
    for (auto _ : state) {
        auto history = std::make_unique<engine::History>(journal.file);
        std::size_t loaded = history->size();
        benchmark::DoNotOptimize(loaded);
        if (loaded != 5000) state.SkipWithError("not every entry was loaded");
        // The program never lets go of its history; freeing it is no part of loading.
        state.PauseTiming();
        history.reset();
        state.ResumeTiming();
    }
}

}  // namespace

// Titles of 60 bytes (typical) and of 1,000 bytes (long).
BENCHMARK(load)->Arg(60)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

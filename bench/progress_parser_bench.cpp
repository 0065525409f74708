// Cost of reading one line of tool output: the progress reader on
// percentage lines and on the other lines that make up most of the output,
// as a job reads each line (its texts and figures, no tree), a percentage
// line's record written as the page gets it, and the line splitter on a
// block of output.
#include <benchmark/benchmark.h>

#include <string>

#include "base/line_splitter.hpp"
#include "engine/jobs/progress_parser.hpp"

using namespace tessary::engine;
using tessary::LineSplitter;

namespace {

void parse(benchmark::State& state, const std::string& line) {
    for (auto _ : state) benchmark::DoNotOptimize(read_progress_line(line));
    state.SetItemsProcessed(state.iterations());
}

void BM_PercentageLineRecordText(benchmark::State& state) {
    const std::string line = "[download]  26.0% of   57.62KiB at   14.09MiB/s ETA 00:00  \n";
    std::string text;
    for (auto _ : state) {
        text.clear();
        ProgressRecord{read_progress_line(line), {}}.append_to(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PercentageLine(benchmark::State& state) {
    parse(state, "[download]  26.0% of   57.62KiB at   14.09MiB/s ETA 00:00  \n");
}

void BM_PercentageLineWithoutSpeed(benchmark::State& state) { parse(state, "[download]  26.0% of   57.62KiB\n"); }

void BM_DownloadLineWithoutPercentage(benchmark::State& state) {
    parse(state, "[download] Destination: /home/user/Videos/Some title - [720p].f137.mp4\n");
}

void BM_OtherLine(benchmark::State& state) {
    parse(state, "[debug] ffmpeg command line: ffmpeg -y -loglevel repeat+info -i file:a.mp4 -c copy b.mp4\n");
}

void BM_LineSplitter(benchmark::State& state) {
    std::string block;
    while (block.size() < 64 * 1024) block += "[download]  26.0% of   57.62KiB at   14.09MiB/s ETA 00:00\r";
    std::size_t lines = 0;
    LineSplitter splitter([&](const std::string&) { ++lines; });
    for (auto _ : state) splitter.feed(block);
    state.SetBytesProcessed(state.iterations() * static_cast<long long>(block.size()));
    benchmark::DoNotOptimize(lines);
}

}  // namespace

BENCHMARK(BM_PercentageLine);
BENCHMARK(BM_PercentageLineRecordText);
BENCHMARK(BM_PercentageLineWithoutSpeed);
BENCHMARK(BM_DownloadLineWithoutPercentage);
BENCHMARK(BM_OtherLine);
BENCHMARK(BM_LineSplitter);
BENCHMARK_MAIN();

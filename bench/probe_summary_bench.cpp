// The host's part of a look at a large playlist: yt-dlp's one-line flat
// description of 10,000 entries read (UTF-8 repair and the JSON reader the
// prober uses) and summarised into the page's answer with its items, and
// that answer written as the bridge sends it. Two shapes of entry: the
// fake tool's small ones, and ones as large as a video site's flat entries
// (thumbnails, channel, view count), about 1.2 KB each.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/prober.hpp"

using namespace tessary;

namespace {

std::string description(int entries, bool large) {
    Json list = Json::array();
    for (int i = 1; i <= entries; ++i) {
        const std::string id = "id" + std::to_string(i);
        Json entry = {{"_type", "url"}, {"ie_key", "Youtube"}, {"id", id},
                      {"url", "https://www.example.com/watch?v=" + id},
                      {"title", "A video title of an ordinary length, number " + std::to_string(i)},
                      {"duration", 60 + i % 3600}};
        if (large) {
            entry["description"] = nullptr;
            entry["channel_id"] = "UCabcdefghijklmnopqrstuv";
            entry["channel"] = "A channel name";
            entry["channel_url"] = "https://www.example.com/channel/UCabcdefghijklmnopqrstuv";
            entry["view_count"] = 123456 + i;
            entry["thumbnails"] = Json::array();
            for (const char* size : {"hqdefault", "mqdefault", "sddefault", "maxresdefault"})
                entry["thumbnails"].push_back({{"url", "https://i.example.com/vi/" + id + "/" + size + ".jpg?sqp=-oaymwEbCKgBEF5IVfKriqkDDggBFQAAiEIYAXABwAEG&rs=AOn4CLB"},
                                               {"height", 94}, {"width", 168}});
        }
        list.push_back(std::move(entry));
    }
    return Json{{"_type", "playlist"}, {"id", "PL1"}, {"title", "A playlist"}, {"playlist_count", entries},
                {"entries", std::move(list)}}
        .dump();
}

void summarise(benchmark::State& state, bool large) {
    const std::string line = description(static_cast<int>(state.range(0)), large);
    std::size_t answer_bytes = 0;
    for (auto _ : state) {
        const Json answer = engine::probe_summary(parse_outside_json(utf8::sanitize(line)));
        answer_bytes = answer.dump().size();
        benchmark::DoNotOptimize(answer_bytes);
    }
    state.counters["description_bytes"] = static_cast<double>(line.size());
    state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}

void BM_SummariseSmallEntries(benchmark::State& state) { summarise(state, false); }
void BM_SummariseLargeEntries(benchmark::State& state) { summarise(state, true); }

}  // namespace

BENCHMARK(BM_SummariseSmallEntries)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummariseLargeEntries)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

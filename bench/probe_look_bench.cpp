// A look at a single video's address, whole: the tool folder's yt-dlp run
// as the prober runs it, its description read and summarised into the
// page's answer. The address comes from TESSARY_LOOK_URL (a local source,
// docs/benchmarks.md says how to serve one), yt-dlp from TESSARY_LOOK_YTDLP
// (default /usr/bin/yt-dlp). The host's share alone is measured too, on a
// description as large as a video site's single video (about 100 formats,
// 150 automatic caption languages, chapters).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "engine/jobs/prober.hpp"

using namespace tessary;

namespace {

std::string environment_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

void whole_look(benchmark::State& state) {
    const std::string url = environment_or("TESSARY_LOOK_URL", "");
    if (url.empty()) {
        state.SkipWithError("TESSARY_LOOK_URL names no address");
        return;
    }
    engine::Prober prober(environment_or("TESSARY_LOOK_YTDLP", "/usr/bin/yt-dlp"));
    for (auto _ : state) benchmark::DoNotOptimize(prober.probe_url("video", url, Json::object()));
}
BENCHMARK(whole_look)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

std::string site_description() {
    Json formats = Json::array();
    const char* codecs[] = {"avc1.640028", "vp09.00.40.08", "av01.0.08M.08"};
    for (int height : {144, 240, 360, 480, 720, 1080, 1440, 2160}) {
        for (const char* codec : codecs) {
            for (int fps : {30, 60}) {
                formats.push_back({{"format_id", std::to_string(height) + codec}, {"vcodec", codec},
                                   {"acodec", "none"}, {"height", height}, {"width", height * 16 / 9},
                                   {"fps", fps}, {"dynamic_range", "SDR"}, {"filesize", height * 100000},
                                   {"url", "https://media.example.com/videoplayback?expire=1&id=" + std::to_string(height) +
                                               "&itag=" + codec + "&sig=" + std::string(200, 'x')}});
            }
        }
    }
    for (const char* language : {"en", "de", "fr", "es", "pt-BR", "ja"}) {
        for (int abr : {48, 128, 160}) {
            formats.push_back({{"vcodec", "none"}, {"acodec", abr == 48 ? "mp4a.40.5" : "opus"}, {"abr", abr},
                               {"language", language}, {"language_preference", language[0] == 'e' && language[1] == 'n' ? 10 : -1},
                               {"format_note", std::string(language) + " original (default), medium"},
                               {"url", "https://media.example.com/audio?" + std::string(200, 'y')}});
        }
    }
    Json automatic = Json::object();
    for (int i = 0; i < 150; ++i) {
        std::string code = {static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)};
        automatic[code] = Json::array();
        for (const char* ext : {"json3", "srv1", "srv2", "srv3", "ttml", "vtt"})
            automatic[code].push_back({{"ext", ext}, {"name", "Language " + code},
                                       {"url", "https://media.example.com/api/timedtext?lang=" + code + "&fmt=" + ext}});
    }
    Json chapters = Json::array();
    for (int i = 0; i < 20; ++i) chapters.push_back({{"title", "Chapter " + std::to_string(i)}, {"start_time", i * 60}, {"end_time", i * 60 + 60}});
    return Json{{"_type", "video"}, {"id", "abcdefghijk"}, {"title", "A video"}, {"duration", 1200},
                {"formats", formats}, {"automatic_captions", automatic}, {"subtitles", {{"en", {{{"ext", "vtt"}}}}}},
                {"chapters", chapters}, {"thumbnail", "https://i.example.com/vi/abcdefghijk/maxresdefault.jpg"}}
        .dump();
}

void summarise_single_video(benchmark::State& state) {
    const std::string line = site_description();
    for (auto _ : state) benchmark::DoNotOptimize(engine::probe_summary(parse_outside_json(utf8::sanitize(line))).dump());
    state.SetLabel(std::to_string(line.size() / 1024) + " KB description");
}
BENCHMARK(summarise_single_video)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// What a tool update and a settings save cost: SHA-256 over a download the
// size of yt-dlp's (fed in the 8192-byte pieces the HTTPS client hands over),
// and one save_setting with a realistic number of settings (rendering plus
// the durable write with its fsync).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/store/settings.hpp"
#include "platform/sha256.hpp"

namespace {

void BM_Sha256Download(benchmark::State& state) {
    const std::string piece(8192, 'x');
    const auto pieces = static_cast<std::size_t>(state.range(0)) / piece.size();
    for (auto _ : state) {
        tessary::platform::Sha256 hash;
        for (std::size_t i = 0; i < pieces; ++i) hash.update(piece);
        benchmark::DoNotOptimize(hash.hex_digest());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pieces * piece.size()));
}
BENCHMARK(BM_Sha256Download)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

void BM_SaveSetting(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "tessary-bench-settings";
    std::filesystem::remove_all(folder);
    {
        tessary::engine::SettingsManager settings(folder);
        for (int tab = 0; tab < 6; ++tab) {
            for (int key = 0; key < 10; ++key) {
                settings.save_setting("tab" + std::to_string(tab), "key" + std::to_string(key), "value \xC3\xA9");
            }
        }
        int round = 0;
        for (auto _ : state) settings.save_setting("tab3", "key5", ++round);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveSetting)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

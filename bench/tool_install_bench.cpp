// What installing a fetched ffmpeg costs once its archive is on the disk:
// checking the archive's SHA-256, taking ffmpeg and ffprobe out of it,
// checking each is a program, asking it its version from its temporary
// place, and renaming it into place (install_downloaded), against what the
// system's own tools take for the first two steps (`sha256sum` and
// `bsdtar -x` of the same file, from the libarchive-tools package).
//
// The archive is made once and kept in the system's temporary folder: a
// ffmpeg-shaped .tar.xz of about 100 MB whose two programs are the
// stamped_version test tool padded with the bytes of the system's shared
// libraries, which compress about as a real ffmpeg build does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/scratch_folder.hpp"
#include "../tests/support/stamped_program.hpp"
#include "engine/tools/tool_installer.hpp"
#include "platform/release_assets.hpp"
#include "platform/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using tessary::engine::InstallRequest;
using tessary::engine::ToolId;

// Each program's size before compression: together about three times the
// archive's 100 MB, as in ffmpeg's own builds.
constexpr std::uintmax_t program_size = 150u << 20;

const fs::path bench_folder = fs::temp_directory_path() / "tessary-bench-tool-install";

std::string folder_name() {
    std::string name(tessary::platform::ffmpeg_release_asset());
    return name.substr(0, name.find(".tar"));
}

// The stamped program followed by library bytes up to program_size.
void write_padded_program(const fs::path& file, const std::string& version_line) {
    std::ofstream out(file, std::ios::binary);
    std::string program = tessary::test::stamped_program(version_line);
    out.write(program.data(), static_cast<std::streamsize>(program.size()));
    std::uintmax_t written = program.size();
    for (const auto& entry : fs::recursive_directory_iterator("/usr/lib/x86_64-linux-gnu")) {
        if (written >= program_size) break;
        if (!entry.is_regular_file() || entry.path().string().find(".so") == std::string::npos) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto take = static_cast<std::size_t>(std::min<std::uintmax_t>(bytes.size(), program_size - written));
        out.write(bytes.data(), static_cast<std::streamsize>(take));
        written += take;
    }
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The archive, made on the first run.
fs::path release_archive() {
    const fs::path archive = bench_folder / std::string(tessary::platform::ffmpeg_release_asset());
    if (fs::exists(archive)) return archive;
    const fs::path staging = bench_folder / "staging";
    fs::create_directories(staging / folder_name() / "bin");
    write_padded_program(staging / folder_name() / "bin" / "ffmpeg", "ffmpeg version N-1-gbench-20261201");
    write_padded_program(staging / folder_name() / "bin" / "ffprobe", "ffprobe version N-1-gbench-20261201");
    const std::string command = "cd '" + staging.string() + "' && XZ_OPT='-1 -T2' tar -cJf '" + archive.string() +
                                ".part' " + folder_name() + " && mv '" + archive.string() + ".part' '" +
                                archive.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make the archive: " + command);
    fs::remove_all(staging);
    return archive;
}

void report_archive(benchmark::State& state, const fs::path& archive) {
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
}

void BM_InstallFfmpegArchive(benchmark::State& state) {
    const fs::path archive = release_archive();
    const std::string digest = tessary::platform::sha256_file_hex(archive);
    const fs::path tool_folder = bench_folder / "tools";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(tool_folder);
        fs::create_directories(tool_folder);
        // A link, not a copy: the install removes its download at the end.
        const fs::path download = tool_folder / "ffmpeg.download-bench";
        fs::create_hard_link(archive, download);
        state.ResumeTiming();
        InstallRequest request;
        request.tool = ToolId::ffmpeg;
        request.tool_folder = tool_folder;
        request.download = download;
        request.expected_sha256 = digest;
        benchmark::DoNotOptimize(tessary::engine::install_downloaded(request));
    }
    report_archive(state, archive);
    fs::remove_all(tool_folder);
}
BENCHMARK(BM_InstallFfmpegArchive)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Sha256sumAndBsdtar(benchmark::State& state) {
    if (std::system("command -v bsdtar >/dev/null") != 0) {
        state.SkipWithError("bsdtar is missing: apt-get install libarchive-tools");
        return;
    }
    const fs::path archive = release_archive();
    const fs::path folder = bench_folder / "bsdtar";
    const std::string command = "sha256sum '" + archive.string() + "' >/dev/null && bsdtar -xf '" +
                                archive.string() + "' -C '" + folder.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directories(folder);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum or bsdtar failed");
    }
    report_archive(state, archive);
    fs::remove_all(folder);
}
BENCHMARK(BM_Sha256sumAndBsdtar)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

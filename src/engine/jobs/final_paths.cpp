#include "engine/jobs/final_paths.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/random_hex.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {

namespace {

// yt-dlp reads the file's name as an output template: a "%" of the folder's
// name must reach it as "%%".
std::string as_template(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::filesystem::path final_paths_folder(const std::filesystem::path& program_folder) {
    if (!program_folder.empty()) return program_folder;
    return std::filesystem::temp_directory_path() / "tessary-final-paths";
}

void remove_leftover_final_paths(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code ignored;
        if (entries->path().extension() == ".txt") std::filesystem::remove(entries->path(), ignored);
    }
}

FinalPathsFile::FinalPathsFile(const std::filesystem::path& folder, std::string print_template)
    : print_template_(std::move(print_template)) {
    try {
        std::filesystem::create_directories(folder);
        path_ = folder / (random_hex(16) + ".txt");
        platform::OutputFile file(path_);
        file.restrict_to_owner();
        file.close();
    } catch (const std::exception& e) {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
        throw std::runtime_error("The list of saved files could not be made for this run: " + std::string(e.what()));
    }
}

FinalPathsFile::~FinalPathsFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

Arguments FinalPathsFile::arguments() const {
    return {"--print-to-file", "after_move:" + print_template_, as_template(platform::utf8_from_path(path_))};
}

std::vector<std::string> FinalPathsFile::paths() const {
    std::string bytes;
    try {
        platform::InputFile in(path_);
        char buffer[64 * 1024];
        while (bytes.size() < max_bytes) {
            const std::size_t got = in.read_at(bytes.size(), buffer, sizeof buffer);
            if (got == 0) break;
            bytes.append(buffer, got);
        }
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        // A line cut by the bound is no whole path.
        if (end == std::string::npos) break;
        std::string_view line(bytes.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) paths.push_back(utf8::sanitize(line));
        start = end + 1;
    }
    return paths;
}

}  // namespace tessary::engine

#include "engine/jobs/tool_options.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

#include "base/ascii.hpp"
#include "engine/tools/tool_catalogue.hpp"
#include "engine/tools/tool_versions.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {
namespace {

// Each row's first version is the release whose changelog adds the option.
// Options every release the program can meet has (the oldest yt-dlp and
// gallery-dl a system ships) are not listed.
const std::vector<VersionedOption> table = {
    // yt-dlp's Changelog.md, 2022.06.22: "Add option --download-sections to
    // download video partially".
    {DownloadTool::ytdlp, "--download-sections", 1, "2022.06.22", "the whole video was saved"},
};

const char* tool_word(DownloadTool tool) { return tool == DownloadTool::ytdlp ? "yt-dlp" : "gallery-dl"; }

// A version the table's can be compared with: dotted numbers ("2023.03.04",
// "1.25.3").
bool is_dotted_number(std::string_view version) {
    if (version.empty() || !ascii::is_digit(version.front()) || !ascii::is_digit(version.back())) return false;
    return std::all_of(version.begin(), version.end(), [](char c) { return ascii::is_digit(c) || c == '.'; });
}

const VersionedOption* row_of(std::string_view argument, DownloadTool tool) {
    for (const VersionedOption& row : table)
        if (row.tool == tool && argument == row.option) return &row;
    return nullptr;
}

}  // namespace

const std::vector<VersionedOption>& versioned_options() { return table; }

bool has_versioned_option(const Arguments& list, DownloadTool tool) {
    return std::any_of(list.begin(), list.end(), [tool](const std::string& a) { return row_of(a, tool) != nullptr; });
}

KnownArguments known_arguments(const Arguments& list, DownloadTool tool, const std::optional<std::string>& version) {
    KnownArguments known;
    if (!version || !is_dotted_number(*version)) {
        known.list = list;
        return known;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const VersionedOption* row = row_of(list[i], tool);
        if (!row || !version_older(*version, row->first_version)) {
            known.list.push_back(list[i]);
            continue;
        }
        i += static_cast<std::size_t>(row->values);
        const std::string words = std::string("This ") + tool_word(tool) + " (" + *version + ") does not know " +
                                  row->option + "; " + row->without_it + ".";
        const bool said = std::any_of(known.notes.begin(), known.notes.end(),
                                      [&](const Advice& note) { return note.words == words; });
        if (!said)
            known.notes.push_back({"option_unknown", words,
                                   std::string("Update ") + tool_word(tool) + " in the Tools panel to have it."});
    }
    return known;
}

InstalledVersions::InstalledVersions(Asker ask) : ask_(std::move(ask)) {
    if (!ask_) ask_ = [](const std::string& program) { return tool_version(program); };
}

std::optional<std::string> InstalledVersions::version(const std::string& program) {
    std::error_code error;
    const std::filesystem::path file = platform::path_from_utf8(program);
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    {
        std::lock_guard guard(lock_);
        auto found = known_.find(program);
        if (found != known_.end() && found->second.modified == modified && found->second.size == size)
            return found->second.version;
    }
    // Asked outside the lock: the answer can take seconds, and two jobs
    // asking at once only ask twice.
    std::optional<std::string> version = ask_(program);
    std::lock_guard guard(lock_);
    known_[program] = Known{modified, size, version};
    return version;
}

}  // namespace tessary::engine

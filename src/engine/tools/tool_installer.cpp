#include "engine/tools/tool_installer.hpp"

#include <fstream>
#include <string_view>
#include <system_error>

#include "base/random_hex.hpp"
#include "engine/tools/release_files.hpp"
#include "platform/sha256.hpp"
#include "engine/tools/tool_versions.hpp"
#include "engine/tools/update_failure.hpp"
#include "platform/archive.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/release_assets.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine {

namespace fs = std::filesystem;

namespace {

// One program of a tool: its file in the tool folder, where it comes from in
// the release archive ("" when the download is the program itself), and the
// temporary file it is checked in.
struct NewProgram {
    std::string file_name;
    std::string archive_entry;
    fs::path temporary;
};

// "ffmpeg-master-latest-linux64-gpl" for "ffmpeg-master-latest-linux64-gpl.tar.xz".
std::string archive_folder_name(std::string_view asset) {
    for (std::string_view extension : {".tar.xz", ".zip"}) {
        if (asset.ends_with(extension)) return std::string(asset.substr(0, asset.size() - extension.size()));
    }
    return std::string(asset);
}

// Where each program of the tool lies in its release: ffmpeg's two in the
// archive's "bin" folder, deno at the archive's top, yt-dlp and gallery-dl
// published as programs.
std::string archive_entry(ToolId tool, const std::string& file_name) {
    switch (tool) {
        case ToolId::ffmpeg: return archive_folder_name(platform::ffmpeg_release_asset()) + "/bin/" + file_name;
        case ToolId::deno: return file_name;
        case ToolId::ytdlp:
        case ToolId::gallerydl: break;
    }
    return "";
}

fs::path temporary_path(const fs::path& tool_folder, const std::string& file_name, std::string_view kind) {
    return tool_folder / platform::executable_file_name(file_name + "." + std::string(kind) + "-" + random_hex(12));
}

void remove_quietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

bool begins_as_program(const fs::path& file) {
    const std::string_view magic = platform::executable_magic();
    std::string head(magic.size(), '\0');
    std::ifstream in(file, std::ios::binary);
    return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == magic;
}

void check_checksum(const InstallRequest& request) {
    if (!request.expected_sha256) return;
    std::string digest;
    writing([&] { digest = platform::sha256_file_hex(request.download); });
    if (digest != *request.expected_sha256) {
        throw UpdateError(UpdateFailureKind::checksum_mismatch,
                          "the downloaded file does not match its SHA-256 checksum (expected " +
                              *request.expected_sha256 + ", got " + digest + ")");
    }
}

UpdateFailureKind failure_kind(platform::ArchiveFailure failure) {
    switch (failure) {
        case platform::ArchiveFailure::not_writable: return UpdateFailureKind::not_writable;
        case platform::ArchiveFailure::cancelled: return UpdateFailureKind::cancelled;
        default: return UpdateFailureKind::other;
    }
}

// Takes the programs out of the downloaded archive into their temporary files.
void extract_programs(const InstallRequest& request, const std::vector<NewProgram>& programs) {
    std::vector<platform::WantedEntry> wanted;
    for (const NewProgram& program : programs) {
        wanted.push_back({program.archive_entry, program.temporary, largest_tool_program});
    }
    try {
        platform::extract_entries(request.download, wanted, request.keep_going);
    } catch (const platform::ArchiveError& error) {
        throw UpdateError(failure_kind(error.kind()),
                          "the downloaded " + std::string(tool_name(request.tool)) + " archive was refused: " +
                              error.what());
    }
}

// Runs the new program from its temporary place: a program that does not
// answer its version would not run for the user either.
std::string check_runs(ToolId tool, const NewProgram& program) {
    if (!begins_as_program(program.temporary)) {
        throw UpdateError(UpdateFailureKind::not_a_program,
                          "the downloaded " + program.file_name + " is not a program for this system");
    }
    writing([&] { platform::make_executable(program.temporary); });
    const std::optional<std::string> version =
        tool_version(platform::utf8_from_path(program.temporary), version_argument(tool));
    if (!version) {
        throw UpdateError(UpdateFailureKind::other, "the downloaded " + program.file_name +
                                                        " does not run here: it gave no version for " +
                                                        version_argument(tool));
    }
    return *version;
}

// Puts `from` in place of the tool file `to`, which a download may be
// running: on Windows the running file steps aside under a left-over name
// that the next start removes.
void replace_tool_file(const fs::path& from, const fs::path& to) {
    platform::replace_program_file(from, to, temporary_path(to.parent_path(), to.filename().string(), "old"));
}

// Keeps the file in place as "<file>.previous" without a moment in which the
// tool is missing: a second name for the same file (a copy where the file
// system has no hard links).
void keep_as_previous(const fs::path& file) {
    if (!fs::exists(fs::symlink_status(file))) return;
    const fs::path previous = previous_path(file);
    writing([&] {
        fs::remove(previous);
        std::error_code no_link;
        fs::create_hard_link(file, previous, no_link);
        if (no_link) platform::copy_file_keeping_time(file, previous);
    });
}

// Renames the checked programs into place, the first-named last, so that a
// tool whose main file is new has all its files new. A failure puts back the
// files already replaced.
void put_in_place(const fs::path& tool_folder, const std::vector<NewProgram>& programs) {
    std::vector<fs::path> replaced;
    try {
        for (auto program = programs.rbegin(); program != programs.rend(); ++program) {
            const fs::path target = tool_folder / program->file_name;
            writing([&] { replace_tool_file(program->temporary, target); });
            replaced.push_back(target);
        }
    } catch (...) {
        for (const fs::path& target : replaced) {
            std::error_code ignored;
            if (fs::exists(previous_path(target))) fs::copy_file(previous_path(target), target,
                                                                 fs::copy_options::overwrite_existing, ignored);
        }
        throw;
    }
}

}  // namespace

fs::path previous_path(const fs::path& file) {
    fs::path previous = file;
    previous += ".previous";
    return previous;
}

bool is_unfinished_fetch_file(const std::string& file_name) {
    for (ToolId tool : all_tools) {
        for (const std::string& name : tool_file_names(tool)) {
            for (const char* kind : {".download-", ".new-", ".old-"}) {
                if (file_name.starts_with(name + kind)) return true;
            }
        }
    }
    return false;
}

fs::path download_path(const fs::path& tool_folder, const std::string& file_name) {
    return temporary_path(tool_folder, file_name, "download");
}

std::string install_downloaded(const InstallRequest& request) {
    const bool archived = released_as_archive(request.tool);
    std::vector<NewProgram> programs;
    for (const std::string& name : tool_file_names(request.tool)) {
        programs.push_back({name, archive_entry(request.tool, name),
                            archived ? temporary_path(request.tool_folder, name, "new") : request.download});
    }
    try {
        check_checksum(request);
        if (archived) extract_programs(request, programs);
        std::string version;
        for (const NewProgram& program : programs) {
            const std::string answer = check_runs(request.tool, program);
            if (version.empty()) version = answer;
        }
        for (const NewProgram& program : programs) keep_as_previous(request.tool_folder / program.file_name);
        put_in_place(request.tool_folder, programs);
        remove_quietly(request.download);
        return version;
    } catch (...) {
        for (const NewProgram& program : programs) remove_quietly(program.temporary);
        remove_quietly(request.download);
        throw;
    }
}

std::optional<std::string> restore_previous(const fs::path& tool_folder, ToolId tool) {
    const std::vector<std::string> names = tool_file_names(tool);
    const fs::path main_file = tool_folder / names.front();
    if (!fs::exists(previous_path(main_file))) {
        throw UpdateError(UpdateFailureKind::other,
                          "there is no earlier version of " + std::string(tool_name(tool)) + " to go back to");
    }
    // The main file last, as when installing.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const fs::path file = tool_folder / *name;
        if (fs::exists(previous_path(file))) writing([&] { replace_tool_file(previous_path(file), file); });
    }
    return tool_version(platform::utf8_from_path(main_file), version_argument(tool));
}

}  // namespace tessary::engine

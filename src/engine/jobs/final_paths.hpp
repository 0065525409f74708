#pragma once
// The file into which yt-dlp writes the final path of every file a run saved
// (--print-to-file after_move:filepath), after every post-processor: what
// the job reports as saved, whatever post-processors ran.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"

namespace tessary::engine {

class FinalPathsFile {
public:
    // Most a run's file may hold; more is not read (max_files paths of
    // max_path_bytes fit many times over).
    static constexpr std::size_t max_bytes = 8 * 1024 * 1024;

    // A new empty file of a random name in `folder` (made when missing),
    // readable by the user alone, into which yt-dlp writes `print_template`
    // for each file it saved: its final path unless another template is
    // given (the chosen formats: format_choice.hpp). Throws
    // std::runtime_error in the system's words when it cannot be made.
    explicit FinalPathsFile(const std::filesystem::path& folder, std::string print_template = "filepath");
    // Removes the file.
    ~FinalPathsFile();
    FinalPathsFile(const FinalPathsFile&) = delete;
    FinalPathsFile& operator=(const FinalPathsFile&) = delete;

    // The arguments that make yt-dlp write the paths into this file.
    Arguments arguments() const;
    // The paths (or lines of the other template) written so far, one a
    // line, in order; empty when none were written or the file cannot be read.
    std::vector<std::string> paths() const;

private:
    std::filesystem::path path_;
    std::string print_template_;
};

// Removes the files that runs cut short by a crash or a kill left in
// `folder`. Only for the copy of the program that keeps the history: another
// running copy's runs may be writing theirs. Never throws.
void remove_leftover_final_paths(const std::filesystem::path& folder);

// Where a run's paths file goes: `program_folder` (a folder of the program's
// data), or a folder of the system's temporary folder when that is empty.
std::filesystem::path final_paths_folder(const std::filesystem::path& program_folder);

}  // namespace tessary::engine

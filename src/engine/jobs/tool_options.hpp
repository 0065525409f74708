#pragma once
// Which of the options the program passes the installed tool knows. The
// program may run an older tool than the one its lists were written for
// (a yt-dlp the user kept, or went back to): an option such a tool does not
// know would end the whole run with a usage error, so it is left out and the
// job's report says what that changed.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/jobs/arguments.hpp"
#include "engine/jobs/job_report.hpp"
#include "engine/jobs/program_arguments.hpp"

namespace tessary::engine {

// An option that not every version of its tool has.
struct VersionedOption {
    DownloadTool tool;
    const char* option;         // as the lists spell it
    int values;                 // how many arguments follow it
    const char* first_version;  // the first release that has it
    const char* without_it;     // what the job did without it: "the whole video was saved"
};

// The table of such options (tool_options.cpp), for tests and the docs.
const std::vector<VersionedOption>& versioned_options();

// A list with what the installed tool does not know left out.
struct KnownArguments {
    Arguments list;
    // One note per option left out: "This yt-dlp (2021.01.01) does not know
    // --download-sections; the whole video was saved."
    std::vector<Advice> notes;
};

// `list` without the table's options that `version` of `tool` lacks, each
// with the values that follow it. A version that cannot be told (none, or
// not a dotted number) leaves the list whole: the tool's own error is then
// the truest word.
KnownArguments known_arguments(const Arguments& list, DownloadTool tool, const std::optional<std::string>& version);

// Whether `list` holds an option of the table for `tool`: only then is the
// tool asked its version.
bool has_versioned_option(const Arguments& list, DownloadTool tool);

// What each tool program says its version is, asked once per file: asked
// again when the file changes (an update, a go-back). Thread-safe.
class InstalledVersions {
public:
    using Asker = std::function<std::optional<std::string>(const std::string& program)>;
    // `ask` runs the program's --version (tool_version() by default).
    explicit InstalledVersions(Asker ask = {});

    std::optional<std::string> version(const std::string& program);

private:
    struct Known {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        std::optional<std::string> version;
    };
    Asker ask_;
    std::mutex lock_;  // guards known_
    std::map<std::string, Known> known_;
};

}  // namespace tessary::engine

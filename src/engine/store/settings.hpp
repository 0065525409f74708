#pragma once
// The front-end's settings, grouped by tab, kept in memory and in
// settings.json. The page stores any JSON value under a tab name and a key of
// its own; this class never looks inside them.
#include <filesystem>
#include <mutex>
#include <string>

#include "base/json.hpp"

namespace tessary::engine {

class SettingsManager {
public:
    // settings.json in utils::program_data_folder(), which is created when
    // missing. Throws std::filesystem::filesystem_error when it cannot be.
    SettingsManager();

    // settings.json in `settings_folder` (created when missing); for tests.
    explicit SettingsManager(std::filesystem::path settings_folder);

    // Reads and parses the file and returns its object. Returns an empty
    // object when the file is missing, unreadable, begins with a byte-order
    // mark, is not UTF-8, is not JSON, nests deeper than max_json_depth, or
    // holds something other than an object. Does not touch the settings in memory: those are loaded once,
    // by the constructor.
    Json load_settings();

    // A copy of the settings in memory: tab name -> key -> value.
    Json get_all_settings();

    // Stores `value` under `tab` and `key` (a new tab or key goes at the end,
    // an existing key keeps its place) and rewrites the whole file. A failed
    // write is printed as "ERROR saving settings: {e}" on standard output;
    // the value stays in memory and the old file stays whole.
    void save_setting(const std::string& tab, const std::string& key, const Json& value);

    // The same for every key of `values` (an object) at once: one write.
    void save_settings(const std::string& tab, const Json& values);

    const std::filesystem::path settings_path;

private:
    // Guards settings_ and the writing of the file, so that saves from
    // several bridge calls neither lose each other's values nor interleave
    // their writes.
    std::mutex lock_;
    Json settings_;
};

}  // namespace tessary::engine

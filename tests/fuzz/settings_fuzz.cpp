// settings.json as the program finds it on disk: any file loads (an unusable
// one, or one nested too deeply, as empty settings), and what a save writes
// loads back to the same settings and is written again byte for byte. One scratch folder serves the
// whole run; each input replaces the file in it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "bridge/protocol.hpp"
#include "engine/store/program_settings.hpp"
#include "engine/store/settings.hpp"
#include "fuzz_check.hpp"
#include "json_depth.hpp"
#include "scratch_folder.hpp"

using tessary::Json;
using tessary::engine::SettingsManager;
using tessary::fuzz::check;

namespace {

// The setting to save: the first one the file holds, stored again unchanged
// (so it keeps its place), or a new one when the file holds none.
std::tuple<std::string, std::string, Json> setting_to_save(const Json& settings) {
    for (const auto& [tab, keys] : settings.items()) {
        if (keys.is_object() && !keys.empty()) return {tab, keys.begin().key(), keys.front()};
    }
    return {"fuzz", "key", 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tessary::test::ScratchFolder folder;
    const auto file = folder / "settings.json";
    tessary::test::write_bytes(file, std::string(reinterpret_cast<const char*>(data), size));

    SettingsManager loaded(folder.path());
    const Json settings = loaded.get_all_settings();
    check(settings.is_object(), "settings load as an object");
    check(loaded.load_settings() == settings, "loading twice gives the same settings");

    // The program-wide settings read from any file: each key valid or its
    // default, so that what they give the tools is what a save would keep.
    const tessary::engine::ProgramSettings program = tessary::engine::program_settings_from_store(settings);
    check(tessary::engine::changed_program_settings({}, program.to_json()) == program,
          "the program-wide settings read from a file are ones a save keeps");

    const auto [tab, key, value] = setting_to_save(settings);
    loaded.save_setting(tab, key, value);
    const std::string saved = tessary::test::read_bytes(file);
    check(!saved.empty(), "a save writes the file");
    // A file nested deeper than the page may send loads as empty settings.
    check(tessary::fuzz::nesting_depth(saved) <= tessary::bridge::max_json_depth, "settings keep the depth limit");

    SettingsManager reloaded(folder.path());
    check(reloaded.get_all_settings() == loaded.get_all_settings(), "a saved file loads back to the same settings");
    reloaded.save_setting(tab, key, value);
    check(tessary::test::read_bytes(file) == saved, "saving what was loaded writes the same bytes");
    return 0;
}

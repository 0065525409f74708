#include "engine/store/settings.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>

#include "engine/store/app_data.hpp"
#include "platform/files.hpp"

namespace tessary::engine {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The file's format: four-space indents, every non-ASCII character and
// U+007F escaped as lower-case \uXXXX, CR LF line ends, no final line break.
// dump() only ever puts a raw line feed between lines (a line feed inside a
// text is written as \n), so turning each into CR LF changes nothing else.
std::string settings_file_text(const Json& settings) {
    const std::string text = settings.dump(4, ' ', /*ensure_ascii=*/true);
    std::string crlf_text;
    crlf_text.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') crlf_text += '\r';
        crlf_text += c;
    }
    return crlf_text;
}

}  // namespace

SettingsManager::SettingsManager() : SettingsManager(utils::program_data_folder()) {}

SettingsManager::SettingsManager(std::filesystem::path settings_folder)
    : settings_path(settings_folder / "settings.json") {
    std::filesystem::create_directories(settings_folder);
    settings_ = load_settings();
}

Json SettingsManager::load_settings() {
    std::ifstream file(settings_path, std::ios::binary);
    if (!file) return Json::object();
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return Json::object();
    // The parser would skip a byte-order mark silently; the file format has none.
    if (text.starts_with(byte_order_mark)) return Json::object();
    // The parser rejects bytes that are not UTF-8. A file nested deeper than
    // any page could have saved is refused like a broken one: copying it
    // would overflow the stack. Either way the file stays as it is until the
    // next save replaces it.
    Json settings;
    try {
        settings = parse_outside_json(text);
    } catch (const JsonInputError&) {
        return Json::object();
    }
    if (!settings.is_object()) return Json::object();
    return settings;
}

Json SettingsManager::get_all_settings() {
    std::lock_guard guard(lock_);
    return settings_;
}

void SettingsManager::save_setting(const std::string& tab, const std::string& key, const Json& value) {
    save_settings(tab, Json{{key, value}});
}

void SettingsManager::save_settings(const std::string& tab, const Json& values) {
    std::lock_guard guard(lock_);
    Json& tab_settings = settings_[tab];
    // A tab loaded with something other than an object starts afresh.
    if (!tab_settings.is_object()) tab_settings = Json::object();
    for (const auto& [key, value] : values.items()) tab_settings[key] = value;
    try {
        // Owner-only: the file may hold a proxy's password (the group
        // "program", see program_settings.hpp).
        const std::string text = settings_file_text(settings_);
        platform::write_file_atomically(settings_path, [&text](platform::OutputFile& file) {
            file.restrict_to_owner();
            file.write(text);
        });
    } catch (const std::exception& error) {
        std::cout << "ERROR saving settings: " << error.what() << std::endl;
    }
}

}  // namespace tessary::engine

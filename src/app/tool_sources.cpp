/*
 * Builds the set of download addresses from a small JSON file named by an environment variable.
 * The file is read with a size cap, parsed by the depth-limited parser, then checked member by
 * member against one table. That table also says where each value is stored and which names are
 * known, so a new address becomes required, accepted and stored through one new row. The optional
 * CA bundle is handled apart, after the addresses. Failures found here are thrown as
 * std::runtime_error, so a caller gets a fully checked result or none.
 */
#include "app/tool_sources.hpp"

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "base/json.hpp"
#include "platform/environment.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::app {

namespace {

// A sources file is a few lines; anything larger is not one.
constexpr std::size_t largest_sources_file = 64 * 1024;

// Each row sets exactly one of the two member pointers: `releases` is a nested struct, and one
// pointer-to-member type cannot reach both levels.
struct Address {
    const char* key;
    std::string engine::ToolSources::*field;  // in ToolSources itself, or nullptr: in its releases
    std::string engine::ReleaseSources::*release_field;
    bool folder;  // a folder of release files, so it ends in "/"
};

const Address addresses[] = {
    {"ytdlp_release_url", nullptr, &engine::ReleaseSources::ytdlp_release_url, true},
    {"gallerydl_latest_release_url", nullptr, &engine::ReleaseSources::gallerydl_latest_release_url, false},
    {"gallerydl_release_download_url", nullptr, &engine::ReleaseSources::gallerydl_release_download_url, true},
    {"ytdlp_nightly_release_url", &engine::ToolSources::ytdlp_nightly_release_url, nullptr, true},
    {"deno_release_url", &engine::ToolSources::deno_release_url, nullptr, true},
    {"ffmpeg_release_url", &engine::ToolSources::ffmpeg_release_url, nullptr, true},
    {"ytdlp_latest_release_api_url", &engine::ToolSources::ytdlp_latest_release_api_url, nullptr, false},
};

// Optional, so it stays out of the table, whose rows are all required.
constexpr const char* CA_BUNDLE_KEY = "ca_bundle";

std::string file_contents(const std::filesystem::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("the tool sources file " + name + " cannot be read.");
    std::string text;
    // Asks for one byte more than the limit: a file of 65536 bytes passes, while a longer one
    // fills all 65537 and is refused without reading the rest.
    text.resize(largest_sources_file + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets the stream's fail state, which is normal here; gcount() still tells how
    // many bytes arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > largest_sources_file)
        throw std::runtime_error("the tool sources file " + name + " is larger than 64 KiB.");
    return text;
}

std::string text_member(const Json& sources, const char* key, const std::string& name) {
    const auto found = sources.find(key);
    if (found == sources.end()) throw std::runtime_error("the tool sources file " + name + " has no \"" + key + "\".");
    if (!found->is_string())
        throw std::runtime_error("in the tool sources file " + name + ", \"" + key + "\" must be text.");
    return found->get<std::string>();
}

}  // namespace

engine::ToolSources read_tool_sources(const std::filesystem::path& file) {
    const std::string name = platform::utf8_from_path(file);
    Json sources;
    try {
        // Read failures are plain std::runtime_error, not the derived JsonInputError, so they pass
        // the catch below unchanged.
        sources = parse_outside_json(file_contents(file, name));
    } catch (const JsonInputError& e) {
        throw std::runtime_error("the tool sources file " + name + " is not valid JSON: " + e.what());
    }
    if (!sources.is_object()) throw std::runtime_error("the tool sources file " + name + " must hold a JSON object.");

    std::set<std::string> known{CA_BUNDLE_KEY};
    engine::ToolSources result;
    for (const Address& address : addresses) {
        known.insert(address.key);
        std::string url = text_member(sources, address.key, name);
        if (!url.starts_with("https://"))
            throw std::runtime_error("in the tool sources file " + name + ", \"" + address.key +
                                     "\" must be an https:// address, not \"" + url + "\".");
        if (address.folder && !url.ends_with("/"))
            throw std::runtime_error("in the tool sources file " + name + ", \"" + address.key +
                                     "\" must be a folder ending in \"/\".");
        if (address.field) result.*address.field = std::move(url);
        else result.releases.*address.release_field = std::move(url);
    }
    // Must follow the loop, which completes `known`. A misspelt required name is therefore
    // reported as missing first, not as unknown.
    for (const auto& [key, value] : sources.items()) {
        if (!known.contains(key))
            throw std::runtime_error("the tool sources file " + name + " has an unknown member \"" + key + "\".");
    }
    if (sources.contains(CA_BUNDLE_KEY)) {
        const std::string bundle = text_member(sources, CA_BUNDLE_KEY, name);
        // With an error code, a path that cannot be examined gives false instead of throwing a
        // filesystem error, and ends in the same message as a missing file.
        std::error_code error;
        if (!std::filesystem::is_regular_file(platform::path_from_utf8(bundle), error))
            throw std::runtime_error("the tool sources file " + name + " names a CA bundle that is not there: " + bundle);
        result.releases.https.ca_bundle = bundle;
    }
    return result;
}

engine::ToolSources tool_sources_from_environment() {
    const std::optional<std::string> file = platform::get_environment_variable(TOOL_SOURCES_VARIABLE);
    if (!file || file->empty()) return {};
    return read_tool_sources(platform::path_from_utf8(*file));
}

}  // namespace tessary::app

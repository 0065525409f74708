/*
 * Checks the JSON file that replaces the addresses tools are fetched from. The fixture writes a
 * valid file to a scratch folder, and the tests read it back whole, with one member changed, or
 * through the environment variable that names it. Refusals are compared by their words, since they
 * must say which file and which member is wrong. Without the variable the built-in addresses
 * apply, but a variable naming a missing file is an error and does not fall back to them.
 */
#include "app/tool_sources.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "scratch_folder.hpp"

namespace tessary::app {
namespace {

using test::ScratchFolder;
using test::write_bytes;

class ToolSourcesTest : public ::testing::Test {
protected:
    // A file with every address on 127.0.0.1 and a CA bundle that is there.
    Json complete() const {
        // Every element is a pair that starts with text, which is what makes this list a JSON
        // object and not an array.
        return {
            {"ytdlp_release_url", "https://127.0.0.1:1/stable/"},
            {"gallerydl_latest_release_url", "https://127.0.0.1:1/gallery-dl/latest"},
            {"gallerydl_release_download_url", "https://127.0.0.1:1/gallery-dl/download/"},
            {"ytdlp_nightly_release_url", "https://127.0.0.1:1/nightly/"},
            {"deno_release_url", "https://127.0.0.1:1/deno/"},
            {"ffmpeg_release_url", "https://127.0.0.1:1/ffmpeg/"},
            {"ytdlp_latest_release_api_url", "https://127.0.0.1:1/api/latest"},
            {"ca_bundle", (scratch_ / "ca.pem").string()},
        };
    }

    // One file name is used throughout, so a later call overwrites what an earlier returned path
    // held; read the file before writing the next.
    std::filesystem::path written(const std::string& text) const {
        write_bytes(scratch_ / "sources.json", text);
        return scratch_ / "sources.json";
    }

    // The words read_tool_sources refuses `text` with; "" when it takes it.
    std::string refusal(const std::string& text) const {
        // Only runtime_error is caught. An error of the JSON library is not one, so if it came
        // through unwrapped the test would fail instead of comparing its words.
        try {
            read_tool_sources(written(text));
            return "";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    ScratchFolder scratch_;

    // The bundle must exist before complete() is read, because a file naming a missing one is
    // refused. A single header line will do: a complete certificate is not asked for.
    void SetUp() override { write_bytes(scratch_ / "ca.pem", "-----BEGIN CERTIFICATE-----\n"); }
};

TEST_F(ToolSourcesTest, ACompleteFileGivesEveryAddressAndTheCaBundle) {
    const engine::ToolSources sources = read_tool_sources(written(complete().dump()));
    EXPECT_EQ(sources.releases.ytdlp_release_url, "https://127.0.0.1:1/stable/");
    EXPECT_EQ(sources.releases.gallerydl_latest_release_url, "https://127.0.0.1:1/gallery-dl/latest");
    EXPECT_EQ(sources.releases.gallerydl_release_download_url, "https://127.0.0.1:1/gallery-dl/download/");
    EXPECT_EQ(sources.ytdlp_nightly_release_url, "https://127.0.0.1:1/nightly/");
    EXPECT_EQ(sources.deno_release_url, "https://127.0.0.1:1/deno/");
    EXPECT_EQ(sources.ffmpeg_release_url, "https://127.0.0.1:1/ffmpeg/");
    EXPECT_EQ(sources.ytdlp_latest_release_api_url, "https://127.0.0.1:1/api/latest");
    EXPECT_EQ(sources.releases.https.ca_bundle, (scratch_ / "ca.pem").string());

    // The CA bundle may be left out and then reads as empty text, unlike deno_release_url, whose
    // absence is refused below.
    Json without_bundle = complete();
    without_bundle.erase("ca_bundle");
    EXPECT_EQ(read_tool_sources(written(without_bundle.dump())).releases.https.ca_bundle, "");
}

TEST_F(ToolSourcesTest, AnythingWrongIsRefusedInWordsThatSayWhat) {
    const std::string name = (scratch_ / "sources.json").string();
    // Gives the complete file with one difference. Null removes the member, so a member holding
    // JSON null cannot be made this way; a new key is added, which the unknown-member row uses.
    auto changed = [this](const char* key, const Json& value) {
        Json sources = complete();
        if (value.is_null()) sources.erase(key);
        else sources[key] = value;
        return sources.dump();
    };
    struct Row {
        std::string text;
        std::string words;
    };
    const Row rows[] = {
        {"{", "the tool sources file " + name + " is not valid JSON: "},
        {"[]", "the tool sources file " + name + " must hold a JSON object."},
        {changed("deno_release_url", nullptr), "the tool sources file " + name + " has no \"deno_release_url\"."},
        {changed("deno_release_url", 7), "in the tool sources file " + name + ", \"deno_release_url\" must be text."},
        {changed("ffmpeg_release_url", "http://127.0.0.1:1/ffmpeg/"),
         "in the tool sources file " + name +
             ", \"ffmpeg_release_url\" must be an https:// address, not \"http://127.0.0.1:1/ffmpeg/\"."},
        {changed("ytdlp_release_url", "https://127.0.0.1:1/stable"),
         "in the tool sources file " + name + ", \"ytdlp_release_url\" must be a folder ending in \"/\"."},
        {changed("ffmpeg_url", "https://127.0.0.1:1/"),
         "the tool sources file " + name + " has an unknown member \"ffmpeg_url\"."},
        {changed("ca_bundle", (scratch_ / "missing.pem").string()),
         "the tool sources file " + name + " names a CA bundle that is not there: " + (scratch_ / "missing.pem").string()},
        {std::string(70000, ' '), "the tool sources file " + name + " is larger than 64 KiB."},
    };
    for (const Row& row : rows) {
        // Cut to 120 characters so that the row of 70000 spaces does not flood the report.
        SCOPED_TRACE(row.text.substr(0, 120));
        // Only the start is compared, because the parser's own words follow the first row's text.
        // An accepted file gives "", which fails here too.
        EXPECT_TRUE(refusal(row.text).starts_with(row.words)) << refusal(row.text);
    }
    // The unchanged file is accepted, so the rows above were refused for their change and not for
    // something in the base.
    EXPECT_EQ(refusal(complete().dump()), "");
}

// The environment belongs to the whole process, so the variable is cleared first, whatever the
// caller had set, and again at the end for the tests that follow.
TEST_F(ToolSourcesTest, TheEnvironmentNamesTheFileOrLeavesTheRealHosts) {
    ::unsetenv(TOOL_SOURCES_VARIABLE);
    EXPECT_EQ(tool_sources_from_environment().deno_release_url, engine::DENO_RELEASE_URL);
    ::setenv(TOOL_SOURCES_VARIABLE, written(complete().dump()).c_str(), 1);
    EXPECT_EQ(tool_sources_from_environment().deno_release_url, "https://127.0.0.1:1/deno/");
    ::setenv(TOOL_SOURCES_VARIABLE, (scratch_ / "none.json").c_str(), 1);
    EXPECT_THROW(tool_sources_from_environment(), std::runtime_error);
    ::unsetenv(TOOL_SOURCES_VARIABLE);
}

}  // namespace
}  // namespace tessary::app

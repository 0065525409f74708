// The program-wide settings: what each may hold, the tools' options they
// become, which options an installed tool's version lacks, and a Downloader
// that gives every start the settings saved last.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cookie_stand_in.hpp"
#include "engine/jobs/downloader.hpp"
#include "engine/jobs/program_arguments.hpp"
#include "engine/jobs/tool_options.hpp"
#include "engine/store/program_settings.hpp"
#include "fake_tools.hpp"
#include "platform/utf8_path.hpp"
#include "recording_front_end.hpp"
#include "scratch_folder.hpp"

using namespace tessary;
using namespace tessary::test;
using engine::DownloadKind;
using engine::DownloadTool;
using engine::ProgramSettings;

namespace {

std::string refusal(const Json& changes) {
    try {
        engine::changed_program_settings({}, changes);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(ProgramSettings, AValueThatIsNotValidIsRefusedInWordsNamingItsField) {
    struct Case {
        Json changes;
        const char* field;
    };
    const std::vector<Case> cases = {
        {{{"skip_downloaded", "yes"}}, "Skip what was downloaded before:"},
        {{{"skip_downloaded", 1}}, "Skip what was downloaded before:"},
        {{{"speed_limit", 500}}, "Speed limit:"},
        {{{"speed_limit", "500"}}, "Speed limit:"},
        {{{"speed_limit", "fast"}}, "Speed limit:"},
        {{{"speed_limit", "5T"}}, "Speed limit:"},
        {{{"speed_limit", "1.M"}}, "Speed limit:"},
        {{{"speed_limit", ".5M"}}, "Speed limit:"},
        {{{"speed_limit", "-5M"}}, "Speed limit:"},
        {{{"speed_limit", "1 M"}}, "Speed limit:"},
        {{{"speed_limit", "0K"}}, "Speed limit:"},
        {{{"speed_limit", "0.0M"}}, "Speed limit:"},
        {{{"speed_limit", std::string(17, '9') + "K"}}, "Speed limit:"},
        {{{"sleep_requests", -1}}, "Pause between requests:"},
        {{{"sleep_requests", 3601}}, "Pause between requests:"},
        {{{"sleep_requests", 1.5}}, "Pause between requests:"},
        {{{"sleep_requests", "5"}}, "Pause between requests:"},
        {{{"sleep_items", 1e300}}, "Pause before each download:"},
        {{{"sleep_items", true}}, "Pause before each download:"},
        {{{"proxy", 8080}}, "Proxy:"},
        {{{"proxy", "127.0.0.1:8080"}}, "Proxy:"},
        {{{"proxy", "ftp://127.0.0.1:21"}}, "Proxy:"},
        {{{"proxy", "HTTP://host:1"}}, "Proxy:"},
        {{{"proxy", "socks4://host:1080"}}, "Proxy:"},
        {{{"proxy", "http://"}}, "Proxy:"},
        {{{"proxy", "http://:8080"}}, "Proxy:"},
        {{{"proxy", "http://host:0"}}, "Proxy:"},
        {{{"proxy", "http://host:65536"}}, "Proxy:"},
        {{{"proxy", "http://host:80x"}}, "Proxy:"},
        {{{"proxy", "http://host:"}}, "Proxy:"},
        {{{"proxy", "http://host/path"}}, "Proxy:"},
        {{{"proxy", "http://host:8080?x=1"}}, "Proxy:"},
        {{{"proxy", "http://ho st:8080"}}, "Proxy:"},
        {{{"proxy", "http://host..name:1"}}, "Proxy:"},
        {{{"proxy", "http://-host:1"}}, "Proxy:"},
        {{{"proxy", "http://host:1\n--exec"}}, "Proxy:"},
        {{{"proxy", "http://@host:1"}}, "Proxy:"},
        {{{"proxy", "http://us er:pw@host:1"}}, "Proxy:"},
        {{{"proxy", "http://[zz::1]:1"}}, "Proxy:"},
        {{{"proxy", "http://" + std::string(3000, 'a')}}, "Proxy:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes.dump());
        EXPECT_TRUE(refusal(c.changes).starts_with(c.field)) << refusal(c.changes);
    }
    EXPECT_EQ(refusal({{"sleep", 1}}), "There is no program-wide setting \"sleep\".");
    EXPECT_FALSE(refusal(Json::array()).empty());
}

TEST(ProgramSettings, AProxyRefusalNeverShowsItsPassword) {
    const std::string words = refusal({{"proxy", "http://me:secret@host:99999"}});
    EXPECT_NE(words.find("http://***@host:99999"), std::string::npos) << words;
    EXPECT_EQ(words.find("secret"), std::string::npos) << words;
}

TEST(ProgramSettings, GoodValuesAreKeptAndOnlyTheKeysGivenChange) {
    const std::vector<std::pair<Json, Json>> cases = {
        {{{"speed_limit", "500K"}}, "500K"}, {{{"speed_limit", "2m"}}, "2M"},
        {{{"speed_limit", "1.5G"}}, "1.5G"}, {{{"speed_limit", ""}}, ""},
        {{{"speed_limit", nullptr}}, ""},
    };
    for (const auto& [changes, limit] : cases)
        EXPECT_EQ(engine::changed_program_settings({}, changes).speed_limit, limit) << changes.dump();

    for (const char* proxy : {"http://127.0.0.1:8080", "https://proxy.example.org", "socks5://127.0.0.1:1080/",
                              "http://user:p%40ss@127.0.0.1:3128", "http://[::1]:8080", "socks5://[fe80::1]"})
        EXPECT_EQ(engine::changed_program_settings({}, {{"proxy", proxy}}).proxy, proxy);

    ProgramSettings current;
    current.skip_downloaded = true;
    current.proxy = "http://127.0.0.1:1";
    const ProgramSettings changed =
        engine::changed_program_settings(current, {{"sleep_requests", 3600}, {"sleep_items", 0}});
    EXPECT_TRUE(changed.skip_downloaded);
    EXPECT_EQ(changed.proxy, "http://127.0.0.1:1");
    EXPECT_EQ(changed.sleep_requests, 3600);
    // A null takes the default.
    EXPECT_FALSE(engine::changed_program_settings(current, {{"skip_downloaded", nullptr}}).skip_downloaded);
}

TEST(ProgramSettings, TheStoreGivesEachKeyThatCannotBeUsedItsDefault) {
    const Json stored = {{"program",
                          {{"skip_downloaded", true}, {"speed_limit", "lots"}, {"sleep_requests", 7},
                           {"sleep_items", -3}, {"proxy", "http://127.0.0.1:8"}, {"unknown", 1}}}};
    ProgramSettings expected;
    expected.skip_downloaded = true;
    expected.sleep_requests = 7;
    expected.proxy = "http://127.0.0.1:8";
    EXPECT_EQ(engine::program_settings_from_store(stored), expected);
    EXPECT_EQ(engine::program_settings_from_store({{"program", "x"}}), ProgramSettings{});
    EXPECT_EQ(engine::program_settings_from_store(Json::object()), ProgramSettings{});
}

TEST(ProgramSettings, CredentialsAreTakenOutOfWhatALogShows) {
    const std::string proxy = "socks5://me:s3cret@127.0.0.1:1080";
    EXPECT_EQ(engine::redacted_proxy(proxy), "socks5://***@127.0.0.1:1080");
    EXPECT_EQ(engine::redacted_proxy("http://127.0.0.1:1"), "http://127.0.0.1:1");
    EXPECT_EQ(engine::without_proxy_credentials("['--proxy', '" + proxy + "'] and me:s3cret@ again", proxy),
              "['--proxy', 'socks5://***@127.0.0.1:1080'] and ***@ again");
    EXPECT_EQ(engine::without_proxy_credentials("me:s3cret@", "http://127.0.0.1:1"), "me:s3cret@");
}

// ---- The tools' options -------------------------------------------------------

TEST(ProgramArguments, EachSettingGivesEachToolItsOptions) {
    const std::filesystem::path data = "/data";
    // An archive's path as the system joins it ("\\" before the name on Windows).
    const auto archive = [&](const char* name) { return platform::utf8_from_path(data / name); };
    ProgramSettings all;
    all.skip_downloaded = true;
    all.speed_limit = "1.5M";
    all.sleep_requests = 3;
    all.sleep_items = 4;
    all.proxy = "http://127.0.0.1:8080";
    struct Case {
        const char* what;
        DownloadTool tool;
        DownloadKind kind;
        ProgramSettings settings;
        engine::Arguments before;
        engine::Arguments expected;
    };
    ProgramSettings only_skip;
    only_skip.skip_downloaded = true;
    ProgramSettings long_pauses;
    long_pauses.sleep_requests = 5;
    long_pauses.sleep_items = 10;
    ProgramSettings short_pauses;
    short_pauses.sleep_requests = 1;
    short_pauses.sleep_items = 1;
    const std::vector<Case> cases = {
        {"defaults add nothing", DownloadTool::ytdlp, DownloadKind::video, {}, {"-x"}, {"-x"}},
        {"yt-dlp, every setting", DownloadTool::ytdlp, DownloadKind::video, all, {},
         {"--download-archive", archive("archive-video.txt"), "-r", "1.5M", "--sleep-requests", "3", "--sleep-interval",
          "4", "--proxy", "http://127.0.0.1:8080"}},
        {"gallery-dl, every setting", DownloadTool::gallerydl, DownloadKind::image, all, {},
         {"--download-archive", archive("archive-image.sqlite"), "-r", "1.5M", "--sleep-request", "3", "--sleep", "4",
          "--proxy", "http://127.0.0.1:8080"}},
        {"one archive per kind", DownloadTool::ytdlp, DownloadKind::audio_playlist, only_skip, {},
         {"--download-archive", archive("archive-audio_playlist.txt")}},
        {"a scrape's photos", DownloadTool::gallerydl, DownloadKind::profile, only_skip, {},
         {"--download-archive", archive("archive-profile.sqlite")}},
        {"a scrape's videos", DownloadTool::ytdlp, DownloadKind::profile, only_skip, {},
         {"--download-archive", archive("archive-profile.txt")}},
        {"a longer pause than the scrape's replaces it", DownloadTool::gallerydl, DownloadKind::profile, long_pauses,
         {"--sleep", "2", "--dest", "/d"}, {"--sleep", "10", "--dest", "/d", "--sleep-request", "5"}},
        {"a shorter one leaves it", DownloadTool::ytdlp, DownloadKind::profile, short_pauses,
         {"--sleep-requests", "2", "--ignore-errors"}, {"--sleep-requests", "2", "--ignore-errors", "--sleep-interval", "1"}},
    };
    for (const Case& c : cases) {
        engine::Arguments list = c.before;
        engine::append_program_arguments(list, c.tool, c.kind, c.settings, data);
        EXPECT_EQ(list, c.expected) << c.what;
    }
}

TEST(ToolOptions, AnOptionIsLeftOutOfAToolOlderThanItsFirstVersionAndSaidSo) {
    const engine::Arguments list = {"-f", "best", "--download-sections", "*1-2", "--no-playlist"};
    struct Case {
        std::optional<std::string> version;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"2021.01.01", false}, {"2022.06.21", false}, {"2022.06.22", true},
        {"2022.06.22.1", true}, {"2023.03.04", true},   {std::nullopt, true},
        {"unknown", true},      {"2023.03.04-dev", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.value_or("none"));
        const engine::KnownArguments known = engine::known_arguments(list, DownloadTool::ytdlp, c.version);
        if (c.kept) {
            EXPECT_EQ(known.list, list);
            EXPECT_TRUE(known.notes.empty());
            continue;
        }
        EXPECT_EQ(known.list, (engine::Arguments{"-f", "best", "--no-playlist"}));
        ASSERT_EQ(known.notes.size(), 1u);
        EXPECT_EQ(known.notes[0].words,
                  "This yt-dlp (" + *c.version + ") does not know --download-sections; the whole video was saved.");
    }
    // The option's name as another option's value is not the option.
    const engine::Arguments as_value = {"-o", "x", "--parse-metadata", "y"};
    EXPECT_EQ(engine::known_arguments(as_value, DownloadTool::ytdlp, "2021.01.01").list, as_value);
    // Only its own tool's options are looked at.
    EXPECT_EQ(engine::known_arguments(list, DownloadTool::gallerydl, "1.0.0").list, list);
    EXPECT_FALSE(engine::has_versioned_option({"-x"}, DownloadTool::ytdlp));
    EXPECT_TRUE(engine::has_versioned_option(list, DownloadTool::ytdlp));
}

TEST(ToolOptions, AToolIsAskedItsVersionOnceUntilItsFileChanges) {
    ScratchFolder folder;
    const std::filesystem::path tool = folder / "yt-dlp";
    write_bytes(tool, "one");
    std::atomic<int> asked = 0;
    engine::InstalledVersions versions([&](const std::string&) {
        ++asked;
        return std::optional<std::string>(asked == 1 ? "2021.01.01" : "2023.03.04");
    });
    EXPECT_EQ(versions.version(tool.string()), "2021.01.01");
    EXPECT_EQ(versions.version(tool.string()), "2021.01.01");
    EXPECT_EQ(asked, 1);
    write_bytes(tool, "a newer one");  // an update: another size
    EXPECT_EQ(versions.version(tool.string()), "2023.03.04");
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(versions.version((folder / "missing").string()), std::nullopt);
    EXPECT_EQ(asked, 2);
}

// ---- The Downloader ----------------------------------------------------------------

class ProgramSettingsJobs : public ::testing::Test {
protected:
    ~ProgramSettingsJobs() override { downloader.wait_for_idle(); }

    std::vector<std::string> run(const std::string& tab, DownloadKind kind, const std::string& script = "") {
        const std::size_t before = tools.calls().size();
        downloader.start_download(tab, script.empty() ? "https://example.org/v" : tools.script("job", script),
                                  Json{{"save_path", "/downloads"}}, kind);
        EXPECT_TRUE(front_end.wait_for_final_status(tab));
        downloader.wait_for_idle();
        const std::vector<Json> calls = tools.calls();
        EXPECT_EQ(calls.size(), before + 1);
        return cookies.arguments(calls.back()["args"].get<std::vector<std::string>>());
    }

    std::filesystem::path data() const { return cookies.places().copies_folder.parent_path(); }

    FakeToolFolder tools;
    RecordingFrontEnd front_end;
    CookieStandIn cookies;
    engine::Downloader downloader{tools.bin().string(), front_end, {}, nullptr, cookies.places()};
};

bool holds(const std::vector<std::string>& list, const std::vector<std::string>& part) {
    return std::search(list.begin(), list.end(), part.begin(), part.end()) != list.end();
}

TEST_F(ProgramSettingsJobs, EveryStartUsesTheSettingsSavedLast) {
    const std::vector<std::string> plain = run("video", DownloadKind::video);
    EXPECT_FALSE(holds(plain, {"--proxy"}));

    ProgramSettings settings;
    settings.skip_downloaded = true;
    settings.speed_limit = "50K";
    settings.proxy = "http://127.0.0.1:9";
    downloader.set_program_settings(settings);
    const std::vector<std::string> video = run("video", DownloadKind::video);
    EXPECT_TRUE(holds(video, {"--download-archive", (data() / "archive-video.txt").string()}));
    EXPECT_TRUE(holds(video, {"-r", "50K"}));
    EXPECT_TRUE(holds(video, {"--proxy", "http://127.0.0.1:9"}));
    EXPECT_EQ(video.back(), "https://example.org/v");
    const std::vector<std::string> image = run("image", DownloadKind::image);
    EXPECT_TRUE(holds(image, {"--download-archive", (data() / "archive-image.sqlite").string()}));
    EXPECT_TRUE(holds(image, {"--proxy", "http://127.0.0.1:9"}));

    downloader.set_program_settings({});
    EXPECT_EQ(run("video", DownloadKind::video), plain);
}

TEST_F(ProgramSettingsJobs, TheProxyPasswordNeverReachesTheLogOrTheReport) {
    ProgramSettings settings;
    settings.proxy = "http://me:s3cret@127.0.0.1:9";
    downloader.set_program_settings(settings);
    run("video", DownloadKind::video,
        "out [debug] Command-line config: ['--proxy', 'http://me:s3cret@127.0.0.1:9']\\n\n"
        "out ERROR: Unable to connect to proxy http://me:s3cret@127.0.0.1:9\\n\nexit 1\n");
    EXPECT_EQ(front_end.log().find("s3cret"), std::string::npos) << front_end.log();
    EXPECT_NE(front_end.log().find("http://***@127.0.0.1:9"), std::string::npos) << front_end.log();
    const std::vector<Json> reports = front_end.reports("video");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].dump().find("s3cret"), std::string::npos) << reports[0].dump();
}

TEST_F(ProgramSettingsJobs, ForgetEmptiesTheArchivesOfOneKindOrOfAll) {
    std::filesystem::create_directories(data());
    for (const char* name : {"archive-video.txt", "archive-audio.txt", "archive-image.sqlite", "archive-profile.txt"})
        write_bytes(data() / name, "youtube abc\n");
    downloader.forget_downloaded("video");
    EXPECT_FALSE(std::filesystem::exists(data() / "archive-video.txt"));
    EXPECT_TRUE(std::filesystem::exists(data() / "archive-audio.txt"));
    downloader.forget_downloaded("video");  // nothing left to forget is no error
    downloader.forget_downloaded("all");
    for (const char* name : {"archive-audio.txt", "archive-image.sqlite", "archive-profile.txt"})
        EXPECT_FALSE(std::filesystem::exists(data() / name)) << name;
    EXPECT_THROW(downloader.forget_downloaded("../settings"), std::invalid_argument);
}

}  // namespace

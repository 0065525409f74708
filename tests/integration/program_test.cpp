// The whole program: its start, its window (a stand-in browser script named
// chromium first on PATH), its end, and its failure at startup.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>
#include <thread>

#include "fake_tools.hpp"
#include "page_client.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "scratch_folder.hpp"

namespace tessary {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
protected:
    ProgramTest() {
        fs::create_directories(scratch_ / "appdata");
        fs::create_directories(scratch_ / "home");
        fs::create_directories(scratch_ / "path");
    }

    // A "chromium" that records its arguments and process id, then runs `then`.
    void install_browser(const std::string& then) {
        fs::path script = scratch_ / "path" / "chromium";
        test::write_bytes(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (scratch_ / "browser-args").string() +
                                      "\"\necho $$ > \"" + (scratch_ / "browser-pid").string() + "\"\n" + then + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    void start(const std::string& appdata, const std::string& path_extra = ":/usr/bin:/bin") {
        platform::LaunchOptions options;
        options.argv = {TESSARY_PROGRAM};
        options.environment = platform::current_environment();
        options.environment["APPDATA"] = appdata;
        options.environment["HOME"] = (scratch_ / "home").string();
        options.environment["PATH"] = (scratch_ / "path").string() + path_extra;
        program_ = platform::Process::start(options);
    }

    // The program's output up to and including the first line holding `text`.
    std::string read_until(const std::string& text) {
        char buffer[1024];
        while (output_.find(text) == std::string::npos) {
            std::size_t count = program_->read_output(buffer, sizeof buffer);
            if (count == 0) break;
            output_.append(buffer, count);
        }
        return output_;
    }

    int wait_for_end() {
        read_until("\x01never printed");
        return program_->wait();
    }

    std::string appdata() const { return (scratch_ / "appdata").string(); }

    // Without a window the program prints the page's address and ends when
    // the last page has left: open it, make one call, and leave.
    void use_printed_address_then_leave() {
        read_until("The program ends when");
        std::smatch address;
        ASSERT_TRUE(std::regex_search(
            output_, address, std::regex("\nhttp://127\\.0\\.0\\.1:(\\d+)/index\\.html\\?token=([0-9a-f]{32})\n")))
            << output_;
        test::PageConnection connection;
        connection.port = static_cast<unsigned short>(std::stoi(address[1]));
        connection.token = address[2];
        test::PageClient page(connection);
        page.call(1, "fetch_video_resolutions", {"https://example.com/"});
        EXPECT_EQ(page.answer(1)["result"], Json::array());
    }

    test::ScratchFolder scratch_;
    std::shared_ptr<platform::Process> program_;
    std::string output_;
};

// What a window showing one local page does without: background services,
// the GPU process, a spare renderer.
const std::string one_page_window_switches =
    "--disable-background-networking\n--disable-component-update\n--disable-sync\n--disable-extensions\n"
    "--disable-component-extensions-with-background-pages\n--disable-default-apps\n--disable-domain-reliability\n"
    "--disable-client-side-phishing-detection\n--disable-breakpad\n--metrics-recording-only\n--no-pings\n"
    "--no-proxy-server\n--password-store=basic\n--disable-gpu\n"
    "--disable-features=SpareRendererForSitePerProcess,Translate,MediaRouter,DialMediaRouteProvider,"
    "OptimizationHints,AutofillServerCommunication,CertificateTransparencyComponentUpdater\n"
    "--enable-features=NetworkServiceInProcess2\n";

TEST_F(ProgramTest, OpensTheWindowAndEndsWhenItCloses) {
    install_browser("exit 0");
    start(appdata());
    EXPECT_EQ(wait_for_end(), 0);
    std::smatch serving;
    ASSERT_TRUE(std::regex_search(output_, serving, std::regex("Tessary Downloader serving on http://127\\.0\\.0\\.1:(\\d+)/\n")))
        << output_;
    std::string arguments = test::read_bytes(scratch_ / "browser-args");
    std::string expected_start = "--app=http://127.0.0.1:" + serving[1].str() + "/index.html?token=";
    ASSERT_EQ(arguments.rfind(expected_start, 0), 0u) << arguments;
    EXPECT_TRUE(std::regex_match(arguments.substr(expected_start.size()),
                                 std::regex("[0-9a-f]{32}\n--window-size=1200,800\n--user-data-dir=" + appdata() +
                                            "/TessaryDownloader/browser-profile\n--no-first-run\n--no-default-browser-check\n" +
                                            one_page_window_switches +
                                            // Chromium refuses to run as root with its sandbox.
                                            (platform::running_as_root() ? "--no-sandbox\n" : ""))))
        << arguments;
    EXPECT_EQ(arguments.find("remote-debugging"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(scratch_ / "appdata" / "TessaryDownloader" / "bin"));
}

TEST_F(ProgramTest, TerminationClosesTheWindowToo) {
    install_browser("exec sleep 600");
    start(appdata());
    read_until("serving on");
    long long browser = 0;
    for (int attempt = 0; attempt < 200 && browser == 0; ++attempt) {
        std::string pid = test::read_bytes(scratch_ / "browser-pid");
        if (!pid.empty() && pid.back() == '\n') browser = std::stoll(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(browser, 0);
    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_TRUE(test::process_ends_within(browser, std::chrono::seconds(10)));
}

TEST_F(ProgramTest, ASecondCopyGetsABrowserProfileOfItsOwn) {
    // Chromium hands a start on a profile in use to the browser already
    // running and exits at once, which would end the second copy at once too.
    fs::path profiles = scratch_ / "profiles";
    fs::path script = scratch_ / "path" / "chromium";
    test::write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --user-data-dir=*) echo \"${a#*=}\" >> \"" +
                                  profiles.string() + "\";; esac; done\nexec sleep 600\n");
    fs::permissions(script, fs::perms::owner_all);
    auto profile_lines = [&] {
        std::vector<std::string> lines;
        std::istringstream text(test::read_bytes(profiles));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    };
    auto wait_for_lines = [&](std::size_t count) {
        for (int attempt = 0; attempt < 400 && profile_lines().size() < count; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return profile_lines();
    };

    start(appdata());
    read_until("serving on");
    wait_for_lines(1);
    std::shared_ptr<platform::Process> first = program_;
    output_.clear();
    start(appdata());
    read_until("serving on");
    auto lines = wait_for_lines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], appdata() + "/TessaryDownloader/browser-profile");
    EXPECT_NE(lines[1], lines[0]);
    EXPECT_TRUE(fs::is_directory(lines[1]));

    ::kill(static_cast<pid_t>(program_->id()), SIGTERM);
    EXPECT_EQ(wait_for_end(), 0);
    EXPECT_FALSE(fs::exists(lines[1])) << "the second copy left its profile behind";
    ::kill(static_cast<pid_t>(first->id()), SIGTERM);
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(ProgramTest, WithoutBrowserPrintsTheAddressAndEndsWhenThePageLeaves) {
    start(appdata(), "");  // no browser anywhere on PATH
    use_printed_address_then_leave();
    EXPECT_EQ(wait_for_end(), 0);
}

TEST_F(ProgramTest, ABrowserThatFailsAtOnceLeavesTheAddressToOpen) {
    install_browser("exit 1");  // as Chromium does with no display
    start(appdata());
    use_printed_address_then_leave();
    EXPECT_NE(output_.find("The browser ended at once with status 1."), std::string::npos) << output_;
    EXPECT_EQ(wait_for_end(), 0);
}

TEST_F(ProgramTest, StartupFailurePrintsItsWordsAndFails) {
    test::write_bytes(scratch_ / "not-a-folder", "");
    install_browser("exit 0");
    start((scratch_ / "not-a-folder").string());
    EXPECT_EQ(wait_for_end(), 1);
    EXPECT_NE(output_.find("Tessary Downloader could not start: "), std::string::npos) << output_;
    EXPECT_NE(output_.find("Not a directory"), std::string::npos) << output_;
    EXPECT_FALSE(fs::exists(scratch_ / "browser-args"));
}

}  // namespace
}  // namespace tessary

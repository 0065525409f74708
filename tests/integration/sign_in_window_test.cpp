// The sign-in window with the real Chromium (headless, through a wrapper
// script the test puts in its place) on a local site that signs its visitor
// in with cookies: the cookies come back over the DevTools pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/sign_in_window.hpp"
#include "helper_programs.hpp"
#include "platform/background_tasks.hpp"
#include "scratch_folder.hpp"

namespace tessary::app {
namespace {

using namespace std::chrono_literals;

// Runs the site as a separate Python process for as long as the object lives. The tests create it
// before the window, so on leaving a test the window is destroyed first and the site is still
// there while the browser goes.
class SignInSite {
public:
    explicit SignInSite(const std::filesystem::path& folder) {
        // If this throws, the destructor does not run, so it never dereferences a process that was
        // not started.
        auto server = test::start_helper_server(
            {"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/support/sign_in_site.py", folder.string()}, "the sign-in site");
        process_ = std::move(server.process);
        port_ = server.port;
    }
    ~SignInSite() { test::stop_helper_server(*process_); }
    // localhost: Chromium takes Secure cookies from it over plain HTTP.
    std::string url(const std::string& path) const { return "http://localhost:" + std::to_string(port_) + path; }

private:
    std::shared_ptr<platform::Process> process_;
    int port_ = 0;
};

// What the window handed on, for the test to wait for.
struct Recorder {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::vector<engine::Cookie> saved;
    // Counted apart from `saved`, so a test can tell one save from two that hand on the same
    // cookies.
    int saves = 0;
    std::vector<Json> finished;
    // Counts only the reads that found at least one cookie.
    std::size_t reads = 0;

    // The predicate runs with the mutex held, so it may read each field but must not lock again.
    // Returns false when the limit passes with the predicate still false. A change made before the
    // call is seen too, since the predicate is checked before the first wait.
    template <class Predicate>
    bool wait_for(Predicate predicate, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return predicate(*this); });
    }
};

std::filesystem::path write_script(const std::filesystem::path& file, const std::string& body) {
    // The temporary stream is closed at the end of this statement, so the whole script is written
    // out before it is made executable and handed to the window.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
}

// The callbacks keep a reference to the recorder, so it has to outlive the window; the tests
// declare it first for that reason.
SignInSetup setup_for(const test::ScratchFolder& scratch, Recorder& recorder, std::filesystem::path browser) {
    SignInSetup setup;
    setup.profile_folder = scratch / "signin-profile";
    // Does not notify: a predicate on `saved` or `saves` alone would be looked at again only when
    // another callback notifies. The tests wait on `finished` or `reads` instead.
    setup.save = [&recorder](const std::vector<engine::Cookie>& cookies) {
        std::lock_guard lock(recorder.mutex);
        recorder.saved = cookies;
        ++recorder.saves;
        // This object comes back to the test as the result of the sign-in: with three cookies
        // saved, "written" is 3.
        return Json{{"written", cookies.size()}, {"left_out", 0}, {"sites", 1}};
    };
    setup.finished = [&recorder](const Json& result) {
        {
            // The inner block releases the mutex before the notify, so a woken test does not run
            // straight into a lock that is still held.
            std::lock_guard lock(recorder.mutex);
            recorder.finished.push_back(result);
        }
        recorder.changed.notify_all();
    };
    setup.cookies_read = [&recorder](std::size_t count) {
        {
            std::lock_guard lock(recorder.mutex);
            // A read before the sign-in may find nothing. Leaving it out makes `reads > 0` mean
            // that there are cookies to save.
            if (count > 0) ++recorder.reads;
        }
        recorder.changed.notify_all();
    };
    // Captures the path by value, since the parameter is gone by the time the window asks for the
    // browser.
    setup.find_browser = [browser] { return std::optional<std::filesystem::path>(browser); };
    return setup;
}

std::filesystem::path headless_chromium(const test::ScratchFolder& scratch) {
    // `exec` turns the shell itself into the next program, with the open descriptors the DevTools
    // pipe needs, and leaves no shell in between. The quoted "$@" passes the window's own switches
    // on unchanged.
    return write_script(scratch / "chromium", "exec /usr/bin/chromium --headless=new --disable-gpu \"$@\"");
}

// The command lines of running processes that name `text`.
std::vector<std::string> command_lines_naming(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // The arguments are separated by zero bytes, which the string keeps, so a search covers
        // them all. An entry that is no process, or one that has just ended, reads as an empty
        // line and cannot match.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos && line.find("gtest") == std::string::npos) found.push_back(line);
    }
    return found;
}

bool wait_for_file(const std::filesystem::path& file) {
    // Looks every 50 ms for up to a minute. The steady clock keeps the limit right if the system
    // time is changed meanwhile.
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
        if (std::filesystem::exists(file)) return true;
    }
    return false;
}

// The pointer leads into the caller's vector, so it holds only while that vector is unchanged; the
// tests keep the recorder locked while they use it. Null when no cookie has the name.
const engine::Cookie* named(const std::vector<engine::Cookie>& cookies, const std::string& name) {
    for (const auto& cookie : cookies)
        if (cookie.name == name) return &cookie;
    return nullptr;
}

TEST(SignInWindow, DoneReadsTheSiteCookiesOverThePipeAndClosesTheBrowser) {
    test::ScratchFolder scratch;
    SignInSite site(scratch.path());
    Recorder recorder;
    SignInWindow window(setup_for(scratch, recorder, headless_chromium(scratch)));

    window.start(site.url("/login?password=opensesame"));
    ASSERT_TRUE(wait_for_file(scratch / "signed-in")) << "the browser never reached the account page";
    try {
        window.start(site.url("/"));
        FAIL() << "a second sign-in window opened";
    } catch (const SignInError& e) {
        EXPECT_STREQ(e.what(), "A sign-in window is already open.");
    }
    // The pipe opens no port: none asked for, and no port file in the profile.
    const std::string profile = (scratch / "signin-profile").string();
    const auto browsers = command_lines_naming(profile);
    // Without this, an empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(browsers.empty());
    for (const auto& line : browsers) EXPECT_EQ(line.find("--remote-debugging-port"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(scratch / "signin-profile" / "DevToolsActivePort"));

    const Json result = window.done();
    EXPECT_EQ(result["written"], 3);
    {
        // The callbacks write these fields under the same mutex, possibly on another thread.
        std::lock_guard lock(recorder.mutex);
        const engine::Cookie* sid = named(recorder.saved, "sid");
        ASSERT_NE(sid, nullptr);
        EXPECT_EQ(sid->domain, "localhost");
        EXPECT_FALSE(sid->include_subdomains);
        EXPECT_TRUE(sid->http_only);
        EXPECT_EQ(sid->expires, 0);
        EXPECT_EQ(sid->value.size(), 32u);
        const engine::Cookie* prefs = named(recorder.saved, "prefs");
        ASSERT_NE(prefs, nullptr);
        EXPECT_GT(prefs->expires, std::time(nullptr) + 3600);
        const engine::Cookie* strict = named(recorder.saved, "strict");
        ASSERT_NE(strict, nullptr);
        EXPECT_TRUE(strict->secure);
        // Comparing the whole vector also checks the count: `finished` was called exactly once,
        // with the same result that `done` returned.
        EXPECT_EQ(recorder.finished, std::vector<Json>{result});
    }
    EXPECT_FALSE(window.is_open());
    EXPECT_TRUE(command_lines_naming(profile).empty()) << "the browser outlived Done";
    EXPECT_THROW(window.done(), SignInError);
}

TEST(SignInWindow, SavesTheLastCookiesReadWhenTheUserClosesTheWindow) {
    test::ScratchFolder scratch;
    SignInSite site(scratch.path());
    Recorder recorder;
    SignInWindow window(setup_for(scratch, recorder, headless_chromium(scratch)));

    window.start(site.url("/login?password=opensesame"));
    ASSERT_TRUE(wait_for_file(scratch / "signed-in"));
    // Once the browser has ended there is nobody left to ask for cookies, so at least one read has
    // to be in before it is stopped.
    ASSERT_TRUE(recorder.wait_for([](Recorder& r) { return r.reads > 0; })) << "the open window's cookies were never read";
    // The browser ends as it does when its last window closes.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Chromium marks its child processes with `--type=`, so this leaves the main browser
        // process of this profile. The profile path keeps other browsers on the machine out, and
        // only a matching entry, whose name is a process number, gets as far as `stoi`.
        if (line.find("--remote-debugging-pipe") != std::string::npos &&
            line.find((scratch / "signin-profile").string()) != std::string::npos && line.find("--type=") == std::string::npos)
            ::kill(std::stoi(entry.path().filename().string()), SIGTERM);
    }
    ASSERT_TRUE(recorder.wait_for([](Recorder& r) { return !r.finished.empty(); }));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.finished.front()["written"], 3) << recorder.finished.front().dump();
    EXPECT_NE(named(recorder.saved, "sid"), nullptr);
    EXPECT_EQ(recorder.saves, 1);
}

TEST(SignInWindow, ABrowserThatWillNotStartOrAnswerGivesWords) {
    test::ScratchFolder scratch;
    Recorder recorder;
    struct Row {
        std::filesystem::path browser;
        std::string words;
    };
    // Two stages of failure: the first path does not exist, so nothing can be started; the second
    // script does start but exits without answering.
    const Row rows[] = {
        {scratch / "no-such-browser", "Could not start the browser for the sign-in window"},
        {write_script(scratch / "fails", "echo no display >&2; exit 1"), "The browser did not open the sign-in window"},
    };
    for (const Row& row : rows) {
        SignInWindow window(setup_for(scratch, recorder, row.browser));
        try {
            window.start("https://example.com/");
            ADD_FAILURE() << row.browser << " started";
        } catch (const SignInError& e) {
            // `rfind` with position 0 can match only at the start, so this is a prefix test; the
            // rest of the message may vary.
            EXPECT_EQ(std::string(e.what()).rfind(row.words, 0), 0u) << e.what();
        }
        EXPECT_FALSE(window.is_open());
    }
    EXPECT_EQ(recorder.saves, 0);
}

// The browser keeps the user's sign-ins in the profile folder: it is the
// user's alone even when the program runs with a umask that takes nothing
// away, and one an older run left open is closed again.
TEST(SignInWindow, TheProfileFolderIsTheUsersAloneWhateverTheUmask) {
    test::ScratchFolder scratch;
    Recorder recorder;
    std::filesystem::create_directories(scratch / "signin-profile");
    std::filesystem::permissions(scratch / "signin-profile", std::filesystem::perms::all);
    const mode_t old_umask = ::umask(0);
    {
        SignInWindow window(setup_for(scratch, recorder, write_script(scratch / "fails", "exit 1")));
        EXPECT_THROW(window.start("https://example.com/"), SignInError);
    }
    ::umask(old_umask);
    EXPECT_EQ(std::filesystem::status(scratch / "signin-profile").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tessary::app

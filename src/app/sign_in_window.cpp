#include "app/sign_in_window.hpp"

#include <condition_variable>
#include <exception>
#include <system_error>
#include <utility>

#include "app/devtools_client.hpp"
#include "base/ascii.hpp"
#include "bridge/window.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::app {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t longest_address = 8 * 1024;

// The first answer of a browser that has just started (its profile loaded
// from disk, its window opened).
constexpr auto start_answer_limit = 30s;
// Reading every cookie: 50,000 of them are about 15 MiB of JSON.
constexpr auto cookie_answer_limit = 30s;
// What a closing browser gets to write its profile before it is killed.
constexpr auto close_limit = 10s;

// While the window is open, the cookies are read again after each page load
// (seen as a target's change), at most once a second, and every 5 seconds in
// any case, so that cookies a page sets without loading another are caught
// too. When the user closes the window the browser ends with it and nothing
// can be read any more: the last copy read is what is saved, so it is at
// most seconds old. Each read costs the browser little (one list of a
// profile's cookies), and stops with the window.
constexpr auto shortest_refresh_gap = 1s;
constexpr auto refresh_interval = 5s;

enum class Phase { open, finishing, over };

// Beyond the quiet switches, a window on sites elsewhere turns off only
// what it does not show and what asks Google on the browser's own behalf:
// it may need the system's proxy, keeps the browser's phishing check where
// passwords are typed (with the background requests that keep its lists
// current), and draws pages of any kind, so it keeps the GPU and the
// browser's usual processes.
const std::vector<std::string>& sign_in_window_switches() {
    static const std::vector<std::string> switches{
        // Google's servers for the browser itself, which no site needs: the
        // component and extension updates, which go on under
        // --disable-component-update for components asked for on demand
        // (update.googleapis.com, the downloads on redirector.gvt1.com),
        // network time (clients2.google.com), the Autofill server and the
        // optimization hints. They resolve to nothing, whatever a feature
        // of a later browser turns back on.
        "--host-resolver-rules=MAP update.googleapis.com ~NOTFOUND, MAP clients2.google.com ~NOTFOUND, "
        "MAP redirector.gvt1.com ~NOTFOUND, MAP content-autofill.googleapis.com ~NOTFOUND, "
        "MAP optimizationguide-pa.googleapis.com ~NOTFOUND",
        // The browser keeps only the last --disable-features it is given, so
        // this is the window's only one.
        "--disable-features=Translate,MediaRouter,DialMediaRouteProvider,OptimizationHints,"
        "AutofillServerCommunication",
    };
    return switches;
}

bool starts_with_ignoring_case(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii::to_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> sign_in_address_problem(const std::string& address) {
    if (address.empty()) return "Give the address of the site to sign in to.";
    if (address.size() > longest_address) return "The address is longer than 8 KiB.";
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7f) return "An address holds no spaces or control characters.";
    }
    const std::size_t scheme_end = starts_with_ignoring_case(address, "https://")  ? 8
                                   : starts_with_ignoring_case(address, "http://") ? 7
                                                                                   : 0;
    if (scheme_end == 0) return "The sign-in window opens only http:// and https:// addresses.";
    if (address.size() == scheme_end) return "The address names no site.";
    return std::nullopt;
}

void prepare_sign_in_profile(const std::filesystem::path& profile_folder) {
    // Chromium keeps a profile's settings in Default/Preferences, reads a
    // file it did not write as its own and writes it back with the rest.
    // Network prediction 2 is "never" (Debian's initial preferences use the
    // same value).
    constexpr std::string_view new_profile_settings =
        R"({"search":{"suggest_enabled":false},)"
        R"("autofill":{"profile_enabled":false,"credit_card_enabled":false},)"
        R"("net":{"network_prediction_options":2}})";
    const std::filesystem::path settings_folder = profile_folder / "Default";
    const std::filesystem::path settings = settings_folder / "Preferences";
    if (std::filesystem::exists(settings)) return;
    std::filesystem::create_directories(settings_folder);
    for (const auto& folder : {profile_folder, settings_folder}) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    platform::write_file_atomically(settings, [&](platform::OutputFile& file) {
        file.restrict_to_owner();
        file.write(new_profile_settings);
    });
}

std::vector<std::string> sign_in_browser_arguments(const std::filesystem::path& profile_folder,
                                                   const std::string& address) {
    std::vector<std::string> arguments{
        "--user-data-dir=" + platform::utf8_from_path(profile_folder),
        "--no-first-run",
        "--no-default-browser-check",
        "--remote-debugging-pipe",
    };
    const auto& quiet = bridge::quiet_browser_switches();
    arguments.insert(arguments.end(), quiet.begin(), quiet.end());
    const auto& own = sign_in_window_switches();
    arguments.insert(arguments.end(), own.begin(), own.end());
    // Chromium will not start as root with its sandbox on; the program's own
    // window makes the same choice.
    if (platform::running_as_root()) arguments.push_back("--no-sandbox");
    arguments.push_back(address);
    return arguments;
}

struct SignInWindow::Session {
    std::shared_ptr<platform::Process> process;

    std::mutex mutex;  // guards everything below up to the client
    std::condition_variable changed;
    Phase phase = Phase::open;
    bool refresh_wanted = false;  // a page has loaded since the last read
    bool pipe_closed = false;
    bool browser_ended = false;
    bool watcher_done = false;
    std::optional<std::vector<engine::Cookie>> last_cookies;

    // Last, so that it goes first: its reading thread uses the members above.
    std::unique_ptr<DevToolsClient> client;

    ~Session() {
        // Normally ended already; the client's thread ends only with the pipe.
        try {
            if (process) process->kill_tree();
        } catch (const platform::ProcessError&) {
        }
        client.reset();
    }

    // Waits at most `limit` for the browser process to end.
    bool wait_for_end(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return browser_ended; });
    }

    // Asks the browser to close, and kills it (with everything it started)
    // when it has not ended within the bound.
    void close_browser() {
        try {
            client->call("Browser.close", Json::object(), close_limit);
        } catch (const DevToolsError&) {
            // Closing, or gone already: the wait below tells.
        }
        wait_for_end(close_limit);
        try {
            process->kill_tree();
        } catch (const platform::ProcessError&) {
        }
        wait_for_end(close_limit);
    }
};

SignInWindow::SignInWindow(SignInSetup setup) : setup_(std::move(setup)) {
    if (!setup_.find_browser) setup_.find_browser = [] { return bridge::choose_browser(); };
}

SignInWindow::~SignInWindow() {
    close_for_exit();
    // The browser has ended or been killed, so both threads end within the
    // bounds of their last call.
    tasks_.wait_until_idle();
}

bool SignInWindow::is_open() const {
    std::lock_guard lock(mutex_);
    return session_ != nullptr;
}

void SignInWindow::start(const std::string& address) {
    if (auto problem = sign_in_address_problem(address)) throw SignInError(*problem);
    std::lock_guard lock(mutex_);
    if (session_) throw SignInError("A sign-in window is already open.");
    const std::optional<std::filesystem::path> browser = setup_.find_browser();
    if (!browser) throw SignInError("No browser was found to open the sign-in window in.");
    try {
        prepare_sign_in_profile(setup_.profile_folder);
    } catch (const std::exception& e) {
        throw SignInError(std::string("Could not prepare the sign-in window's profile: ") + e.what());
    }

    // The profile holds the user's sign-ins: the browser gets a folder only
    // the user can enter, whatever the program's umask.
    try {
        platform::create_private_folder(setup_.profile_folder);
    } catch (const std::system_error& e) {
        throw SignInError(std::string("Could not make the sign-in window's profile folder: ") + e.what());
    }

    platform::LaunchOptions launch;
    launch.argv.push_back(platform::utf8_from_path(*browser));
    for (auto& argument : sign_in_browser_arguments(setup_.profile_folder, address))
        launch.argv.push_back(std::move(argument));
    launch.environment = platform::current_environment();
    launch.capture_output = false;
    launch.devtools_pipe = true;

    auto session = std::make_shared<Session>();
    try {
        session->process = platform::Process::start(launch);
    } catch (const platform::ProcessError& e) {
        throw SignInError(std::string("Could not start the browser for the sign-in window: ") + e.what());
    }
    std::shared_ptr<platform::DevToolsPipe> pipe = session->process->devtools_pipe();
    Session* raw = session.get();
    session->client = std::make_unique<DevToolsClient>(
        [pipe](char* buffer, std::size_t size) { return pipe->read(buffer, size); },
        [pipe](std::string_view bytes) { pipe->write(bytes); },
        [raw](const std::string& method, const Json&) {
            if (method.rfind("Target.", 0) != 0) return;
            std::lock_guard guard(raw->mutex);
            raw->refresh_wanted = true;
        },
        [raw](const std::string&) {
            {
                std::lock_guard guard(raw->mutex);
                raw->pipe_closed = true;
            }
            raw->changed.notify_all();
        });
    tasks_.start([session] {
        try {
            session->process->wait();
        } catch (const platform::ProcessError&) {
        }
        {
            std::lock_guard guard(session->mutex);
            session->browser_ended = true;
        }
        session->changed.notify_all();
    });
    try {
        session->client->call("Target.setDiscoverTargets", {{"discover", true}}, start_answer_limit);
    } catch (const DevToolsError& e) {
        session->close_browser();
        throw SignInError(std::string("The browser did not open the sign-in window: ") + e.what());
    }
    session_ = session;
    tasks_.start([this, session] { watch(this, session); });
}

void SignInWindow::watch(SignInWindow* owner, std::shared_ptr<Session> session) {
    auto last_read = std::chrono::steady_clock::now() - refresh_interval;
    std::unique_lock lock(session->mutex);
    for (;;) {
        session->changed.wait_for(lock, shortest_refresh_gap,
                                  [&] { return session->phase != Phase::open || session->pipe_closed; });
        if (session->phase != Phase::open || session->pipe_closed) break;
        const auto now = std::chrono::steady_clock::now();
        if (!session->refresh_wanted && now - last_read < refresh_interval) continue;
        session->refresh_wanted = false;
        last_read = now;
        lock.unlock();
        std::optional<std::vector<engine::Cookie>> cookies;
        try {
            cookies = read_all_cookies(*session->client, cookie_answer_limit);
        } catch (const DevToolsError&) {
            // The browser is closing: the last copy read stands.
        }
        if (!cookies) {
            lock.lock();
            continue;
        }
        const std::size_t count = cookies->size();
        lock.lock();
        session->last_cookies = std::move(cookies);
        if (owner->setup_.cookies_read) {
            lock.unlock();
            owner->setup_.cookies_read(count);
            lock.lock();
        }
    }
    const bool closed_by_user = session->phase == Phase::open;
    if (closed_by_user) session->phase = Phase::finishing;
    lock.unlock();
    if (closed_by_user) owner->end_session(session, owner->finish_closed_by_user(*session));
    lock.lock();
    session->watcher_done = true;
    lock.unlock();
    session->changed.notify_all();
}

Json SignInWindow::finish_closed_by_user(Session& session) {
    session.close_browser();
    std::optional<std::vector<engine::Cookie>> cookies;
    {
        std::lock_guard lock(session.mutex);
        cookies = std::move(session.last_cookies);
    }
    if (!cookies) {
        return {{"error", "The sign-in window closed before its cookies could be read; the saved cookies are "
                          "unchanged."}};
    }
    try {
        return setup_.save(*cookies);
    } catch (const std::exception& e) {
        return {{"error", std::string("Could not save the cookies of the sign-in window: ") + e.what()}};
    }
}

void SignInWindow::end_session(const std::shared_ptr<Session>& session, const Json& result) {
    {
        std::lock_guard lock(session->mutex);
        session->phase = Phase::over;
    }
    {
        std::lock_guard lock(mutex_);
        if (session_ == session) session_.reset();
    }
    session->changed.notify_all();
    if (setup_.finished) {
        try {
            setup_.finished(result);
        } catch (const std::exception&) {
            // The page has gone (the program is ending): nobody to tell.
        }
    }
}

Json SignInWindow::done() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session) throw SignInError("No sign-in window is open.");
    {
        std::lock_guard lock(session->mutex);
        if (session->phase != Phase::open) throw SignInError("The sign-in window is already closing.");
    }
    std::vector<engine::Cookie> cookies;
    try {
        cookies = read_all_cookies(*session->client, cookie_answer_limit);
    } catch (const DevToolsError& e) {
        // A window the user closed meanwhile is saved from its last copy,
        // and the page is told by sign_in_finished.
        throw SignInError(std::string("Could not read the cookies of the sign-in window: ") + e.what());
    }
    {
        std::lock_guard lock(session->mutex);
        if (session->phase != Phase::open) throw SignInError("The sign-in window is already closing.");
        session->phase = Phase::finishing;
    }
    session->changed.notify_all();
    Json result;
    try {
        result = setup_.save(cookies);
    } catch (const std::exception& e) {
        result = {{"error", std::string("Could not save the cookies of the sign-in window: ") + e.what()}};
    }
    session->close_browser();
    end_session(session, result);
    if (result.contains("error")) throw SignInError(result["error"].get<std::string>());
    return result;
}

void SignInWindow::close_for_exit() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (!session) return;
    try {
        done();
    } catch (const SignInError&) {
        // Closing by itself, or its cookies unreadable: it is closed below.
    }
    // The watcher ends the session either way; a browser still there is killed.
    std::unique_lock lock(session->mutex);
    if (!session->changed.wait_for(lock, 3 * close_limit, [&] { return session->watcher_done; })) {
        lock.unlock();
        try {
            session->process->kill_tree();
        } catch (const platform::ProcessError&) {
        }
    }
}

}  // namespace tessary::app

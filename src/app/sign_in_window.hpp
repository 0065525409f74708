#pragma once
// The sign-in window: a second window of the browser the program opens in,
// on a profile folder of the program's own, where the user signs in to a
// site as usual. Its cookies are read over the browser's DevTools pipe
// (never a port) and handed to the cookie store when the user presses Done
// or closes the window.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/background_tasks.hpp"
#include "engine/cookies/cookie.hpp"

namespace tessary::app {

// Why a sign-in could not start or finish, in the user's words.
class SignInError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SignInSetup {
    // The browser profile the sign-in window keeps (--user-data-dir).
    std::filesystem::path profile_folder;
    // Stores the cookies read and returns the page's answer
    // ({"written": n, "left_out": m, "sites": k}). Throws in words.
    std::function<Json(const std::vector<engine::Cookie>&)> save;
    // Told once for each window that was open, when it has ended (by Done or
    // closed by the user): save's answer, or {"error": words}.
    std::function<void(const Json&)> finished;
    // Told how many cookies each read of the open window found (the copy
    // kept for a window the user closes). May be empty.
    std::function<void(std::size_t count)> cookies_read;
    // The browser to start; nullopt when there is none. Empty: the same
    // search as the program's own window.
    std::function<std::optional<std::filesystem::path>()> find_browser;
};

// Why `address` cannot be opened in the sign-in window, or nullopt when it
// can: it must be an http or https address of at most 8 KiB, without spaces
// or control characters.
std::optional<std::string> sign_in_address_problem(const std::string& address);

// Gives a sign-in profile that has no settings yet those that keep what the
// user types to the site it is typed into: no search suggestions while the
// address bar is typed in, no Autofill of addresses and cards, no pages
// guessed and loaded ahead. A profile with settings of its own (the user may
// have changed them in the window) is left as it is. The folders and the
// file are the user's alone. Throws std::system_error in the system's words.
void prepare_sign_in_profile(const std::filesystem::path& profile_folder);

// The browser's arguments after its own path.
std::vector<std::string> sign_in_browser_arguments(const std::filesystem::path& profile_folder,
                                                   const std::string& address);

// At most one sign-in window at a time. Every member may be called from any
// thread.
class SignInWindow {
public:
    explicit SignInWindow(SignInSetup setup);
    // Closes an open window as close_for_exit() does, then waits for the
    // window's threads, which call the setup's functions.
    ~SignInWindow();
    SignInWindow(const SignInWindow&) = delete;
    SignInWindow& operator=(const SignInWindow&) = delete;

    // Opens the window at `address` and returns once the browser answers on
    // its pipe. Throws SignInError: a bad address, a window already open, no
    // browser, a browser that will not start or does not answer.
    void start(const std::string& address);

    // Reads every cookie of the profile, saves them, closes the window and
    // returns save's answer (also told to `finished`). Throws SignInError
    // when no window is open or the cookies cannot be read or saved.
    Json done();

    // At the program's end: an open window's cookies are saved and the
    // browser is closed (killed when it does not close within seconds). The
    // profile stays.
    void close_for_exit();

    bool is_open() const;

private:
    struct Session;
    static void watch(SignInWindow* owner, std::shared_ptr<Session> session);
    Json finish_closed_by_user(Session& session);
    void end_session(const std::shared_ptr<Session>& session, const Json& result);

    SignInSetup setup_;
    mutable std::mutex mutex_;  // guards session_ (and keeps two starts apart)
    std::shared_ptr<Session> session_;
    // Each window's watcher and the wait for its browser's end; joined (as
    // a count) by the destructor, so that none outlives setup_.
    platform::BackgroundTasks tasks_;
};

}  // namespace tessary::app

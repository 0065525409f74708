#include "bridge/window.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/background_tasks.hpp"
#include "platform/browser_search.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::bridge {

namespace {

// Time a page may take to come back (a reload) before the program counts it
// as gone.
constexpr std::chrono::seconds reload_grace(5);

// A browser that ends with a failure this soon after its start is taken as
// one that could not open the window at all.
constexpr std::chrono::seconds failed_start_window(10);

std::vector<std::string> split_path_list(std::string_view list) {
    std::vector<std::string> folders;
    std::string_view separator = platform::path_list_separator();
    while (true) {
        auto end = list.find(separator);
        std::string_view folder = list.substr(0, end);
        if (!folder.empty()) folders.emplace_back(folder);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + separator.size());
    }
    return folders;
}

std::shared_ptr<platform::Process> start_browser(const std::filesystem::path& browser, const Server& server,
                                                 const WindowOptions& options, std::ostream& out) {
    platform::LaunchOptions launch;
    launch.argv.push_back(platform::utf8_from_path(browser));
    for (auto& argument : browser_arguments(server.page_url(options.start_page), options)) {
        launch.argv.push_back(std::move(argument));
    }
    launch.environment = platform::current_environment();
    launch.capture_output = false;
    try {
        return platform::Process::start(launch);
    } catch (const platform::ProcessError& e) {
        out << "Could not start the browser " << platform::utf8_from_path(browser) << ": " << e.what() << "\n";
        return nullptr;
    }
}

// Prints the page's address and lets the server end when the last page
// that opened it has gone.
void offer_address(Server& server, std::ostream& out) {
    const std::string words = "Open this address in a browser:\n" + server.page_url("index.html") + "\n" +
                              "The program ends when that page is closed, or on Ctrl+C.";
    out << words << std::endl;
    // Where the program has no console (Windows), the words go in a message
    // box, shown off this thread so that the server goes on meanwhile.
    platform::BackgroundTasks().start([words] { platform::show_message_box(words); });
    server.stop_when_last_page_leaves(reload_grace);
}

// "a, b and c".
std::string names_in_words(const std::vector<std::string>& names) {
    std::string words;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) words += i + 1 == names.size() ? " and " : ", ";
        words += names[i];
    }
    return words;
}

void serve_without_window(Server& server, std::ostream& out) {
    offer_address(server, out);
    server.wait();
}

// What the window that shows one page from 127.0.0.1 turns off beyond the
// quiet switches: it needs no network of its own (safe browsing lists, a
// proxy script) and draws a form and a log.
const std::vector<std::string>& one_page_window_switches() {
    static const std::vector<std::string> switches{
        // No host name resolves but the program's own address: whatever a
        // service of the browser wants to ask (component and extension
        // updates and network time on update.googleapis.com and
        // clients2.google.com, the accounts check on accounts.google.com,
        // the Autofill server), it finds no server, even for the services
        // that the switches below leave on (the on-demand component updates
        // go on under --disable-component-update) and for those a later
        // browser adds. The page itself is served from 127.0.0.1, an
        // address no resolver is asked for.
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
        "--disable-background-networking",
        "--disable-client-side-phishing-detection",
        "--no-proxy-server",
        // Software drawing is enough for a form and a log, and the GPU
        // process with its drivers is the largest of the helpers.
        "--disable-gpu",
        // No second site will ever open, so no renderer is kept spare for
        // one; the network service, which only talks to 127.0.0.1, runs
        // inside the browser process instead of a process of its own. The
        // browser keeps only the last --disable-features it is given, so
        // this is the window's only one.
        "--disable-features=SpareRendererForSitePerProcess,Translate,MediaRouter,DialMediaRouteProvider,"
        "OptimizationHints,AutofillServerCommunication,CertificateTransparencyComponentUpdater",
        "--enable-features=NetworkServiceInProcess2",
    };
    return switches;
}

}  // namespace

const std::vector<std::string>& quiet_browser_switches() {
    static const std::vector<std::string> switches{
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--disable-component-extensions-with-background-pages",
        "--disable-default-apps",
        "--disable-domain-reliability",
        "--disable-breakpad",
        "--metrics-recording-only",
        "--no-pings",
        "--password-store=basic",
    };
    return switches;
}

const std::vector<std::string>& browser_names() { return platform::browser_names(); }

std::optional<std::filesystem::path> find_browser(std::string_view path_variable) {
    auto folders = split_path_list(path_variable);
    for (const auto& name : browser_names()) {
        for (const auto& folder : folders) {
            auto candidate = platform::path_from_utf8(folder) / platform::executable_file_name(name);
            if (platform::is_program_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> choose_browser() {
    auto installed = platform::installed_browsers();
    if (!installed.empty()) return platform::browser_behind_launcher(installed.front());
    auto found = find_browser(platform::get_environment_variable("PATH").value_or(""));
    if (!found) return std::nullopt;
    return platform::browser_behind_launcher(*found);
}

std::vector<std::string> browser_arguments(const std::string& page_url, const WindowOptions& options) {
    std::vector<std::string> arguments{
        "--app=" + page_url,
        "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
        "--user-data-dir=" + platform::utf8_from_path(options.profile_folder),
        "--no-first-run",
        "--no-default-browser-check",
    };
    const auto& quiet = quiet_browser_switches();
    arguments.insert(arguments.end(), quiet.begin(), quiet.end());
    const auto& own = one_page_window_switches();
    arguments.insert(arguments.end(), own.begin(), own.end());
    // Chromium will not start as root with its sandbox on. The window shows
    // only our own page (which loads nothing from elsewhere), so it runs
    // without the sandbox rather than not at all.
    if (platform::running_as_root()) arguments.push_back("--no-sandbox");
    return arguments;
}

void show_window(Server& server, const WindowOptions& options, std::ostream& out) {
    server.stop_on_interrupt();
    out << "Tessary Downloader serving on " << server.address() << std::endl;
    auto browser = choose_browser();
    if (!browser) {
        out << "No browser found on PATH (looked for " << names_in_words(browser_names()) << ").\n";
        return serve_without_window(server, out);
    }
    auto process = start_browser(*browser, server, options, out);
    if (!process) return serve_without_window(server, out);
    const auto started = std::chrono::steady_clock::now();
    std::thread waiter([process, started, &server, &out] {
        int status = process->wait();
        // A browser that fails right away (no display, a broken install)
        // never showed the window: offer the address instead of ending.
        if (status != 0 && std::chrono::steady_clock::now() - started < failed_start_window) {
            out << "The browser ended at once with status " << status << ".\n";
            offer_address(server, out);
            return;
        }
        server.request_stop();
    });
    server.wait();
    // Interrupted while the window is open: close it with us. When the window
    // closed by itself this finds the group gone, which is no error.
    try {
        process->kill_tree();
    } catch (const platform::ProcessError& e) {
        out << "Could not close the browser: " << e.what() << "\n";
    }
    waiter.join();
}

}  // namespace tessary::bridge

#include "app/startup.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/browser_profile.hpp"
#include "app/default_save_folder.hpp"
#include "app/link.hpp"
#include "app/program_instance.hpp"
#include "app/operations.hpp"
#include "app/sign_in_window.hpp"
#include "app/tool_sources.hpp"
#include "bridge/page_front_end.hpp"
#include "bridge/server.hpp"
#include "bridge/window.hpp"
#include "engine/cookies/sign_in_cookies.hpp"
#include "engine/store/app_data.hpp"
#include "engine/tools/provisioning.hpp"
#include "engine/tools/tool_manager.hpp"
#include "engine/store/program_settings.hpp"
#include "platform/environment.hpp"
#include "platform/link_scheme.hpp"
#include "platform/notifications.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::app {

namespace {

// The download history of earlier runs. Jobs it still shows as running were
// cut short when the program ended; they are marked interrupted.
engine::History* open_history() {
    auto* history = new engine::History(engine::utils::program_data_folder() / "downloads.jsonl");
    engine::mark_interrupted_downloads(*history);
    return history;
}

// Records where each tool the first start copied came from (Debian's, which
// the .deb links into the program's folder, or one shipped with the program).
// The tools work without the record, so a failure to write it is told in the
// log and the start goes on.
void note_origins(engine::ToolManager& tool_manager, engine::FrontEnd& front_end,
                  const std::filesystem::path& resources, const std::vector<std::string>& copied) {
    try {
        for (engine::ToolId tool : engine::all_tools) {
            const std::string name = platform::executable_file_name(engine::tool_name(tool));
            if (std::find(copied.begin(), copied.end(), name) == copied.end()) continue;
            tool_manager.note_origin(tool, engine::bundled_origin(resources / name));
        }
    } catch (const std::exception& e) {
        front_end.handle_log(std::string("[ERROR] Could not record where the tools came from: ") + e.what() + "\n");
    }
}

// The sign-in window merges its cookies into the signed-in profile's cookie
// file, as an import does, and tells the page each time a window has ended.
SignInSetup sign_in_setup(engine::SignInCookies& cookies, bridge::Server& server) {
    SignInSetup setup;
    setup.profile_folder = cookies.profile_folder();
    setup.save = [&cookies](const std::vector<engine::Cookie>& read) {
        const engine::CookieMerge merged = cookies.merge(read);
        return Json{{"written", merged.written}, {"left_out", merged.left_out}, {"sites", merged.sites}};
    };
    setup.finished = [&server](const Json& result) { server.call_page("sign_in_finished", Json::array({result})); };
    return setup;
}

// The link the command line brought, if any.
std::optional<LinkReading> command_line_link(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    if (arguments.size() > 1) return too_many_arguments(arguments.size());
    return read_link(arguments.front());
}

// Links for the page, from the command line and from later starts. Those
// that come before the server runs wait here (a few: hand-overs are
// bounded a second); the page's call itself waits for the page.
class LinkInbox {
public:
    void take(Json record) {
        std::lock_guard lock(mutex_);
        if (server_) return server_->call_page("link_arrived", Json::array({std::move(record)}));
        if (waiting_.size() < max_waiting) waiting_.push_back(std::move(record));
    }

    void deliver_to(bridge::Server& server) {
        std::lock_guard lock(mutex_);
        server_ = &server;
        for (Json& record : waiting_) server.call_page("link_arrived", Json::array({std::move(record)}));
        waiting_.clear();
    }

private:
    static constexpr std::size_t max_waiting = 100;
    std::mutex mutex_;
    bridge::Server* server_ = nullptr;
    std::vector<Json> waiting_;
};

// A later start's argument for the page: its link read here, since nothing
// that came over the channel is trusted; none only brings the window up.
Json handed_over_record(const std::optional<std::string>& argument) {
    return argument ? link_record(read_link(*argument)) : Json::object();
}

// Where the system keeps the tessary: handler in the program's hands
// (Windows), links open this program unless the user took that back with
// the setting links.open_links; then its registration goes. Refreshed at
// every start, so a moved program stays the handler.
void keep_link_handler(engine::SettingsManager& settings, engine::FrontEnd& front_end) {
    if (!platform::link_scheme_is_registered_by_program()) return;
    const Json all = settings.get_all_settings();
    const bool taken_back = all.contains("links") && all["links"].is_object() &&
                            all["links"].contains("open_links") && all["links"]["open_links"] == false;
    try {
        if (taken_back) platform::unregister_link_scheme("tessary", platform::executable_path());
        else platform::register_link_scheme("tessary", platform::executable_path());
    } catch (const std::exception& e) {
        front_end.handle_log(std::string("[ERROR] Could not change what opens tessary: links: ") + e.what() + "\n");
    }
}

// What the page's calls work on and the program's end stops: the objects
// that need the download history read.
struct HistoryParts {
    engine::History* history = nullptr;
    engine::Downloader* downloader = nullptr;
    engine::Prober* prober = nullptr;
    engine::DownloadQueue* queue = nullptr;
    engine::Subscriptions* subscriptions = nullptr;
    SignInWindow* sign_in = nullptr;
};

// The objects that need the history, made once it is read, and their
// operations. The history is read here, after the server has started: the
// page's calls wait for it (Server::hold_calls()), its files do not.
HistoryParts set_up_history_parts(bridge::Server& server, bridge::PageFrontEnd& front_end,
                                  engine::SettingsManager& settings, engine::ToolManager& tool_manager,
                                  engine::Updater& updater, const std::filesystem::path& bin_dir) {
    HistoryParts parts;
    parts.history = open_history();
    engine::History& history = *parts.history;
    for (const std::string& message : history.load_messages()) front_end.handle_log(message + "\n");
    const engine::CookiePlaces cookies = engine::cookie_places(engine::utils::program_data_folder());
    auto* sign_in_cookies = new engine::SignInCookies(engine::utils::program_data_folder());
    parts.downloader = new engine::Downloader(platform::utf8_from_path(bin_dir), front_end, {}, &history, cookies);
    parts.downloader->set_program_settings(engine::program_settings_from_store(settings.get_all_settings()));
    // A second running copy shares the tool folder and may be updating now,
    // and its runs use their cookie copies.
    if (history.is_recorded_here()) {
        updater.remove_unfinished_updates();
        tool_manager.remove_unfinished();
        engine::remove_leftover_cookie_copies(cookies);
        parts.downloader->remove_leftover_final_paths();
    }
    register_operations(server.operations(), {settings, *parts.downloader, updater, front_end, history, tool_manager});
    parts.prober = new engine::Prober(parts.downloader->YTDLP_PATH, {}, cookies);
    register_probe_operation(server.operations(), *parts.prober);
    auto* queue_front_end = new PageQueueFrontEnd(server);
    parts.queue = new engine::DownloadQueue(*parts.downloader, history, *queue_front_end, &settings, parts.prober);
    register_queue_operations(server.operations(), *parts.queue);
    auto* subscriptions_front_end = new PageSubscriptionsFrontEnd(server);
    parts.subscriptions = new engine::Subscriptions(engine::utils::program_data_folder(), *parts.queue, history,
                                                    *subscriptions_front_end,
                                                    {{parts.downloader->YTDLP_PATH, parts.downloader->GALLERYDL_PATH}, {}, cookies});
    for (const std::string& message : parts.subscriptions->load_messages()) front_end.handle_log(message + "\n");
    register_subscription_operations(server.operations(), *parts.subscriptions);
    parts.sign_in = new SignInWindow(sign_in_setup(*sign_in_cookies, server));
    register_sign_in_window_operations(server.operations(), *parts.sign_in);
    register_sign_in_operations(server.operations(), *sign_in_cookies,
                                [sign_in = parts.sign_in] { return sign_in->is_open(); });
    // Reading the history allocated and freed as much again as the entries
    // it keeps: handed back before the program waits.
    platform::give_back_free_memory();
    return parts;
}

void start_and_show(LinkInbox& links, std::ostream& out) {
    const engine::ToolSources sources = tool_sources_from_environment();
    const std::filesystem::path resources = engine::resource_folder();
    const std::filesystem::path bin_dir = engine::utils::program_data_folder() / "bin";
    const std::vector<std::string> copied = engine::provision_tools(resources, bin_dir);
    // The program-wide objects are never destroyed: job and update threads
    // run detached and may use them until the process ends.
    auto* server = new bridge::Server(resources / "web");
    auto* front_end = new bridge::PageFrontEnd(*server);
    auto* settings_mgr = new engine::SettingsManager();
    fill_default_save_folder(*settings_mgr);
    keep_link_handler(*settings_mgr, *front_end);
    auto* tool_manager =
        new engine::ToolManager(bin_dir, engine::utils::program_data_folder() / "tools.json", sources);
    auto* updater = new engine::Updater(*tool_manager);
    note_origins(*tool_manager, *front_end, resources, copied);
    // The window starts while the history is read: the browser takes far
    // longer to ask for anything than a large history takes to read.
    server->hold_calls();
    server->start();
    HistoryParts parts;
    std::exception_ptr setup_failure;
    std::jthread setting_up([&] {
        try {
            parts = set_up_history_parts(*server, *front_end, *settings_mgr, *tool_manager, *updater, bin_dir);
            server->open_calls();
            // The page shows the links once it has its settings.
            links.deliver_to(*server);
            // The queue runs once the page can hear of it (its calls wait
            // for the page meanwhile), and only in the copy that keeps the
            // history: a second copy would run the same entries again.
            if (parts.history->is_recorded_here()) parts.queue->start();
            // The same for the checks of followed sources, which fill the queue.
            if (parts.history->is_recorded_here()) parts.subscriptions->start();
        } catch (...) {
            setup_failure = std::current_exception();
            server->request_stop();
        }
    });
    BrowserProfile profile(engine::utils::program_data_folder());
    bridge::WindowOptions window;
    window.profile_folder = profile.folder();
    bridge::show_window(*server, window, out);
    setting_up.join();
    if (setup_failure) std::rethrow_exception(setup_failure);
    // The sign-in window closes with the program, its cookies saved; its
    // profile stays (the user stays signed in there).
    parts.sign_in->close_for_exit();
    // A probe's or a download's tool runs in a process group of its own and
    // would outlive the program: the window has closed, so every one ends
    // now. The download threads get a few seconds to record their jobs as
    // stopped in the history. An update is not waited for: its new tool only
    // replaces the old one by a rename, so the program's end leaves one or
    // the other, and at most an unfinished download beside it.
    parts.prober->stop_all();
    parts.subscriptions->stop();
    parts.queue->stop_for_exit();
    parts.downloader->stop_all_for_exit(std::chrono::seconds(5));
}

// The copy already running takes the argument (a link, or none to come to
// the front). The exit status when this start should end now; nullopt when
// the running copy cannot be reached and this one opens its own window.
std::optional<int> hand_to_running_copy(ProgramInstance& instance, const std::vector<std::string>& arguments,
                                        std::ostream& out, std::ostream& errors) {
    // Several arguments are refused here, where the user can read why; the
    // running window only comes forward.
    if (arguments.size() > 1) errors << too_many_arguments(arguments.size()).refusal << std::endl;
    const std::optional<std::string> argument =
        arguments.size() == 1 ? std::optional<std::string>(arguments.front()) : std::nullopt;
    const HandOver handed = instance.hand_over(argument, std::chrono::seconds(3));
    switch (handed.outcome) {
    case HandOver::Outcome::taken:
        out << "Tessary Downloader is already running; "
            << (argument ? "the link went to its window." : "its window was asked to come to the front.") << std::endl;
        return 0;
    case HandOver::Outcome::busy:
        errors << "Tessary Downloader is already running, but " << handed.words << "." << std::endl;
        return 1;
    case HandOver::Outcome::unreachable:
        break;
    }
    out << "Tessary Downloader is already running, but it could not be reached (" << handed.words
        << "), so this copy opens a window of its own." << std::endl;
    return std::nullopt;
}

}  // namespace

int run_program(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors) {
    try {
        // Never destroyed, as the other program-wide objects: its channel's
        // thread may be handing a link to the page as the program ends.
        auto* instance = new ProgramInstance(engine::utils::program_data_folder());
        auto* links = new LinkInbox();
        if (!instance->is_first()) {
            if (std::optional<int> status = hand_to_running_copy(*instance, arguments, out, errors)) return *status;
        } else {
            try {
                instance->listen([links](std::optional<std::string> argument) {
                    platform::bring_window_forward(window_title);
                    links->take(handed_over_record(argument));
                });
            } catch (const std::exception& e) {
                // The program works without it; later starts open windows of their own.
                out << "Links from later starts cannot reach this window: " << e.what() << std::endl;
            }
        }
        if (std::optional<LinkReading> link = command_line_link(arguments)) links->take(link_record(*link));
        start_and_show(*links, out);
        return 0;
    } catch (const std::exception& e) {
        errors << "Tessary Downloader could not start: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace tessary::app

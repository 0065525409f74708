#include "app/startup.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/browser_profile.hpp"
#include "app/default_save_folder.hpp"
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
#include "platform/environment.hpp"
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

void start_and_show(std::ostream& out) {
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
    auto* history = open_history();
    for (const std::string& message : history->load_messages()) front_end->handle_log(message + "\n");
    const engine::CookiePlaces cookies = engine::cookie_places(engine::utils::program_data_folder());
    auto* sign_in_cookies = new engine::SignInCookies(engine::utils::program_data_folder());
    auto* downloader = new engine::Downloader(platform::utf8_from_path(bin_dir), *front_end, {}, history, cookies);
    auto* tool_manager =
        new engine::ToolManager(bin_dir, engine::utils::program_data_folder() / "tools.json", sources);
    auto* updater = new engine::Updater(*tool_manager);
    note_origins(*tool_manager, *front_end, resources, copied);
    // A second running copy shares the tool folder and may be updating now,
    // and its runs use their cookie copies.
    if (history->is_recorded_here()) {
        updater->remove_unfinished_updates();
        tool_manager->remove_unfinished();
        engine::remove_leftover_cookie_copies(cookies);
        downloader->remove_leftover_final_paths();
    }
    register_operations(server->operations(),
                        {*settings_mgr, *downloader, *updater, *front_end, *history, *tool_manager});
    auto* prober = new engine::Prober(downloader->YTDLP_PATH, {}, cookies);
    register_probe_operation(server->operations(), *prober);
    auto* queue_front_end = new PageQueueFrontEnd(*server);
    auto* queue = new engine::DownloadQueue(*downloader, *history, *queue_front_end, settings_mgr, prober);
    register_queue_operations(server->operations(), *queue);
    auto* sign_in = new SignInWindow(sign_in_setup(*sign_in_cookies, *server));
    register_sign_in_window_operations(server->operations(), *sign_in);
    register_sign_in_operations(server->operations(), *sign_in_cookies, [sign_in] { return sign_in->is_open(); });
    // Reading the history at the start allocated and freed as much again
    // as the entries it keeps: handed back before the program waits.
    platform::give_back_free_memory();
    server->start();
    // The queue runs once the page can hear of it (its calls wait for the
    // page meanwhile), and only in the copy that keeps the history: a second
    // copy would run the same entries again.
    if (history->is_recorded_here()) queue->start();
    BrowserProfile profile(engine::utils::program_data_folder());
    bridge::WindowOptions window;
    window.profile_folder = profile.folder();
    bridge::show_window(*server, window, out);
    // The sign-in window closes with the program, its cookies saved; its
    // profile stays (the user stays signed in there).
    sign_in->close_for_exit();
    // A probe's or a download's tool runs in a process group of its own and
    // would outlive the program: the window has closed, so every one ends
    // now. The download threads get a few seconds to record their jobs as
    // stopped in the history. An update is not waited for: its new tool only
    // replaces the old one by a rename, so the program's end leaves one or
    // the other, and at most an unfinished download beside it.
    prober->stop_all();
    queue->stop_for_exit();
    downloader->stop_all_for_exit(std::chrono::seconds(5));
}

}  // namespace

int run_program(std::ostream& out, std::ostream& errors) {
    try {
        start_and_show(out);
        return 0;
    } catch (const std::exception& e) {
        errors << "Tessary Downloader could not start: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace tessary::app

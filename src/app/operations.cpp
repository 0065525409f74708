#include "app/operations.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "app/operation_arguments.hpp"
#include "bridge/request_checks.hpp"
#include "engine/jobs/download_checks.hpp"
#include "engine/jobs/tabs.hpp"
#include "engine/store/program_settings.hpp"
#include "engine/tools/tool_versions.hpp"
#include "base/utf8.hpp"
#include "platform/desktop.hpp"
#include "platform/notifications.hpp"
#include "platform/user_folders.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::app {

namespace {

// A path the page sends is at most this long; a longer one is no path.
constexpr std::size_t longest_path = 32768;

// The folder a dialog opens at, from the page's field: the folder itself, or
// the folder of a file; empty (the dialog's own choice) for anything else.
std::string start_folder(const Json& args) {
    if (args.size() < 2 || !args[1].is_string()) return "";
    const std::string given = args[1].get<std::string>();
    if (given.empty() || given.size() > longest_path) return "";
    std::error_code error;
    const std::filesystem::path path = platform::path_from_utf8(given);
    if (std::filesystem::is_directory(path, error)) return given;
    if (std::filesystem::is_regular_file(path, error)) return platform::utf8_from_path(path.parent_path());
    return "";
}

// "file" asks for a cookie file, "firefox_cookies" for a Firefox profile's
// cookie database; anything else (the default too) for a folder.
// The second argument, when given, is the field's value to open the dialog at.
Json select_save_location(const Json& args) {
    if (!args.empty() && args[0] == "firefox_cookies") {
        // The user's profiles lie in a hidden folder few would find.
        std::string folder = start_folder(args);
        if (folder.empty())
            if (auto profiles = platform::firefox_profiles_folder()) folder = platform::utf8_from_path(*profiles);
        return platform::choose_file_to_open("Select Firefox Cookies",
                                             {{"Firefox cookies", "cookies.sqlite"}, {"All files", "*.*"}}, folder);
    }
    bool wants_file = !args.empty() && args[0] == "file";
    if (wants_file) {
        return platform::choose_file_to_open("Select Cookie File", {{"Text files", "*.txt"}, {"All files", "*.*"}},
                                             start_folder(args));
    }
    return platform::choose_folder("Select Save Location", start_folder(args));
}

// The page's request, read and checked before anything starts. Throws
// std::invalid_argument in the user's words.
engine::DownloadRequest checked_request(const engine::Downloader& downloader, engine::DownloadKind kind,
                                        const std::string& url, const Json& options) {
    return engine::checked_request(kind, url, options, downloader.cookie_places());
}

// check_download(kind, url, options): what would stop the download, and the
// save folder when it is missing, without starting anything. The first
// argument is the tab's id, which is its kind's name; a queue entry running
// under it stops the tab's download too.
Json check_download(engine::Downloader& downloader, const Json& args) {
    const std::string name = text_argument(args, 0, "The kind of download");
    const engine::DownloadKind kind = engine::known_kind(name);
    engine::DownloadCheck check;
    try {
        check = engine::check_download(engine::read_request(kind, text_argument(args, 1, "The URL"), args[2]),
                                       downloader.cookie_places());
    } catch (const std::invalid_argument& e) {
        check = {e.what(), std::nullopt};
    }
    if (!check.problem) check.problem = downloader.tab_start_refusal(name);
    return check.to_json();
}

void register_downloads(bridge::OperationTable& table, engine::Downloader& downloader) {
    struct Kind {
        const char* name;
        engine::DownloadKind kind;
    };
    for (const Kind& kind : {Kind{"start_single_video_download", engine::DownloadKind::video},
                             Kind{"start_single_audio_download", engine::DownloadKind::audio},
                             Kind{"start_video_playlist_download", engine::DownloadKind::video_playlist},
                             Kind{"start_audio_playlist_download", engine::DownloadKind::audio_playlist}}) {
        table.add(kind.name, 3, 3, [&downloader, kind](const Json& args) {
            const std::string tab_id = text_argument(args, 0, "The tab id");
            downloader.start_download(tab_id, checked_request(downloader, kind.kind, text_argument(args, 1, "The URL"), args[2]));
            return Json();
        });
    }
    table.add("start_image_download", 2, 2, [&downloader](const Json& args) {
        downloader.start_download(engine::tabs::image,
                                  checked_request(downloader, engine::DownloadKind::image, text_argument(args, 0, "The URL"), args[1]));
        return Json();
    });
    table.add("start_profile_download", 2, 2, [&downloader](const Json& args) {
        downloader.start_profile_scrape(
            engine::tabs::profile, checked_request(downloader, engine::DownloadKind::profile, text_argument(args, 0, "The URL"), args[1]));
        return Json();
    });
    table.add("cancel_download", 1, 1, [&downloader](const Json& args) {
        downloader.cancel_download(text_argument(args, 0, "The tab id"));
        return Json();
    });
    // Makes a file in the save folder and removes it: quick, but on the disk.
    table.add("check_download", 3, 3,
              [&downloader](const Json& args) { return check_download(downloader, args); });
    table.add("create_folder", 1, 1, [](const Json& args) {
        const std::string path = text_argument(args, 0, "The folder");
        if (path.size() > longest_path) throw std::invalid_argument("The folder's path is too long.");
        engine::create_folder(path);
        return Json();
    });
}

// File `index` (counted from 0) of the report of history entry `entry`: only
// files a job reported are ever opened. Throws std::invalid_argument in the
// user's words when there is no such entry or file, or the file is gone.
std::filesystem::path reported_file(const engine::History& history, const Json& args) {
    const std::string id = text_argument(args, 0, "The download");
    std::optional<Json> entry = history.entry(id);
    if (!entry) throw std::invalid_argument("This download is no longer in the history.");
    const std::optional<std::int64_t> index = bridge::whole_number_in(args.at(1), 0, bridge::largest_page_integer);
    if (!index) {
        throw std::invalid_argument("A file number must be a whole number from 1 to " +
                                    std::to_string(bridge::largest_page_integer + 1) + ", not " +
                                    utf8::bounded(args.at(1).dump(-1, ' ', false, Json::error_handler_t::replace), 100) +
                                    ".");
    }
    const Json* files = nullptr;
    if (auto report = entry->find("report"); report != entry->end() && report->is_object()) {
        if (auto found = report->find("files"); found != report->end() && found->is_array()) files = &*found;
    }
    const auto at = static_cast<std::size_t>(*index);
    if (!files || at >= files->size() || !files->at(at).is_string())
        throw std::invalid_argument("This download has no file number " + std::to_string(at + 1) + ".");
    const std::string text = files->at(at).get<std::string>();
    std::filesystem::path file = platform::path_from_utf8(text);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) throw std::invalid_argument("The file is no longer there: " + text);
    return file;
}

// Every history entry, newest first; or, with `offset` and then `count`
// (whole numbers), only those: a page reads a long history in parts, each
// quick to read, rather than in one frame of megabytes.
Json list_downloads(const engine::History& history, const Json& args) {
    if (args.empty()) return Json(history.entries());
    auto whole_number = [&args](std::size_t index, const char* what) {
        return static_cast<std::size_t>(bridge::whole_number(args.at(index), 0, bridge::largest_page_integer, what));
    };
    const std::size_t offset = whole_number(0, "The offset");
    const std::size_t count = args.size() > 1 ? whole_number(1, "The count") : SIZE_MAX;
    return Json(history.entries(offset, count));
}

// The download history as the Downloads panel reads and edits it. Entries
// only: no file is ever removed.
void register_history(bridge::OperationTable& table, engine::History& history) {
    table.add("list_downloads", 0, 2, [&history](const Json& args) { return list_downloads(history, args); });
    table.add("remove_download", 1, 1, [&history](const Json& args) {
        history.remove(text_argument(args, 0, "The download"));
        return Json();
    });
    table.add("clear_downloads", 0, 0, [&history](const Json&) {
        history.clear();
        return Json();
    });
    // Each hands the file to the desktop, which may take a moment (a D-Bus
    // call): the page's other calls go on meanwhile.
    table.add("open_download", 2, 2, [&history](const Json& args) {
        platform::open_file(reported_file(history, args));
        return Json();
    }, bridge::Scheduling::apart);
    table.add("show_download", 2, 2, [&history](const Json& args) {
        platform::show_in_folder(reported_file(history, args));
        return Json();
    }, bridge::Scheduling::apart);
}

// The program-wide settings: checked, stored under their group and handed to
// the Downloader, so that the next start of any download uses them. Not
// through save_setting, which stores whatever it is given: a value that
// cannot be used is refused here, in words naming the field.
void register_program_settings(bridge::OperationTable& table, engine::SettingsManager& settings,
                               engine::Downloader& downloader) {
    table.add("save_program_settings", 1, 1, [&settings, &downloader](const Json& args) {
        // One save at a time: each reads the settings the one before stored.
        static std::mutex saving;
        std::lock_guard guard(saving);
        const engine::ProgramSettings changed =
            engine::changed_program_settings(downloader.program_settings(), args[0]);
        settings.save_settings(engine::program_settings_group, changed.to_json());
        downloader.set_program_settings(changed);
        return changed.to_json();
    });
    table.add("load_program_settings", 0, 0,
              [&downloader](const Json&) { return downloader.program_settings().to_json(); });
    table.add("forget_downloaded", 1, 1, [&downloader](const Json& args) {
        downloader.forget_downloaded(text_argument(args, 0, "The kind of download"));
        return Json();
    });
}

}  // namespace

void register_operations(bridge::OperationTable& table, const ProgramObjects& objects) {
    engine::SettingsManager& settings = objects.settings_mgr;
    table.add("load_settings", 0, 0, [&settings](const Json&) { return settings.get_all_settings(); });
    table.add("save_setting", 3, 3, [&settings](const Json& args) {
        const std::string tab = text_argument(args, 0, "The tab");
        if (tab == engine::program_settings_group)
            throw std::invalid_argument("The program-wide settings are saved with save_program_settings.");
        settings.save_setting(tab, text_argument(args, 1, "The key"), args[2]);
        return Json();
    });
    register_program_settings(table, settings, objects.downloader);
    table.add("get_clipboard_text", 0, 0, [](const Json&) { return Json(platform::clipboard_text()); });
    // A dialog waits for the user: the page's other calls go on meanwhile.
    table.add("select_save_location", 0, 2, select_save_location, bridge::Scheduling::apart);
    // Waits up to a few seconds for the desktop's notification service.
    table.add("notify_download", 2, 2, [](const Json& args) {
        platform::show_notification(text_argument(args, 0, "The title"), text_argument(args, 1, "The words"),
                                    window_title);
        return Json();
    }, bridge::Scheduling::apart);
    // Nothing is run: the page offers a fixed list of resolutions.
    table.add("fetch_video_resolutions", 1, 1, [](const Json&) { return Json::array(); });
    register_downloads(table, objects.downloader);
    register_history(table, objects.history);
    engine::Updater& updater = objects.updater;
    engine::FrontEnd& front_end = objects.front_end;
    table.add("run_yt_dlp_update", 0, 0, [&updater, &front_end](const Json&) {
        updater.start_update_in_background(
            [&front_end](const std::string& text) { front_end.handle_log(text); },
            [&front_end](const engine::UpdateResult& result) { front_end.update_finished(result.to_json()); });
        return Json();
    });
    table.add("cancel_update", 0, 0, [&updater](const Json&) {
        updater.cancel_update();
        return Json();
    });
    // Runs both tools, which takes a moment: the page's other calls go on.
    engine::Downloader& downloader = objects.downloader;
    table.add("tool_versions", 0, 0, [&downloader](const Json&) {
        return engine::tool_versions(downloader.YTDLP_PATH, downloader.GALLERYDL_PATH).to_json();
    }, bridge::Scheduling::apart);
    register_tool_operations(table, objects);
}

void register_probe_operation(bridge::OperationTable& table, engine::Prober& prober) {
    // A probe waits for yt-dlp, up to its time limit, so it runs apart from
    // the page's other calls. That is a thread per call; the prober runs at
    // most one probe per tab, and a newer call ends the older at once.
    table.add("probe_url", 3, 3, [&prober](const Json& args) {
        const std::string tab_id = text_argument(args, 0, "The tab id");
        // The queue's own lookups have ids of their own; a page has the tabs'.
        if (!engine::is_probe_tab(tab_id))
            throw std::invalid_argument("Only the video, audio and playlist tabs look at an address before downloading.");
        const engine::DownloadRequest request =
            engine::read_request(engine::probe_kind(tab_id), text_argument(args, 1, "The URL"), args[2]);
        if (auto problem = engine::probe_problem(request, prober.cookie_places()))
            throw std::invalid_argument(*problem);
        return prober.probe(tab_id, request);
    }, bridge::Scheduling::apart);
    // The name a download would give its file, from yt-dlp without
    // downloading: bounded and apart like a look.
    table.add("preview_file_name", 3, 3, [&prober](const Json& args) {
        const std::string tab_id = text_argument(args, 0, "The tab id");
        const engine::DownloadRequest request =
            engine::read_request(engine::probe_kind(tab_id), text_argument(args, 1, "The URL"), args[2]);
        if (auto problem = engine::probe_problem(request, prober.cookie_places()))
            throw std::invalid_argument(*problem);
        return prober.preview_file_name(tab_id, request);
    }, bridge::Scheduling::apart);
}

}  // namespace tessary::app

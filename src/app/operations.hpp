#pragma once
// The table of host operations the page may call, each under its own name
// and with the number of arguments it takes.
#include <functional>

#include "bridge/operation_table.hpp"
#include "bridge/server.hpp"
#include "engine/cookies/sign_in_cookies.hpp"
#include "engine/jobs/downloader.hpp"
#include "engine/jobs/front_end.hpp"
#include "engine/store/history.hpp"
#include "engine/jobs/prober.hpp"
#include "engine/queue/download_queue.hpp"
#include "engine/subscriptions/subscriptions.hpp"
#include "engine/store/settings.hpp"
#include "engine/tools/tool_manager.hpp"
#include "engine/tools/updater.hpp"

namespace tessary::app {

// The window a notification's click or a later start brings forward: the
// page's title, which begins so whatever the page adds to it.
inline constexpr const char* window_title = "Tessary Downloader";

// The program-wide objects the operations reach. They must outlive every
// call and every job the calls start.
struct ProgramObjects {
    engine::SettingsManager& settings_mgr;
    engine::Downloader& downloader;
    engine::Updater& updater;
    engine::FrontEnd& front_end;
    engine::History& history;
    engine::ToolManager& tool_manager;
};

void register_operations(bridge::OperationTable& table, const ProgramObjects& objects);

// The Tools panel's operations (tools_status, get_tools, cancel_tools,
// go_back_tool, check_tool_update); register_operations registers them.
void register_tool_operations(bridge::OperationTable& table, const ProgramObjects& objects);

// The Sign-in panel's operations (sign_in_state, sign_out,
// import_firefox_cookies). `sign_in` must outlive every call.
// `window_open` tells whether the sign-in window is open: its browser runs
// on the profile that signing out removes.
void register_sign_in_operations(bridge::OperationTable& table, engine::SignInCookies& sign_in,
                                 std::function<bool()> window_open);

// probe_url(tab_id, url, options): what yt-dlp finds at an address, before
// any download; preview_file_name(tab_id, url, options): the name its file
// would get. `prober` must outlive every call.
void register_probe_operation(bridge::OperationTable& table, engine::Prober& prober);

// The download queue's operations: enqueue, enqueue_many, list_queue,
// queue_pause, queue_resume, queue_retry, queue_remove, queue_move,
// queue_pause_all, queue_resume_all, set_queue_limit. `queue` must outlive
// every call.
void register_queue_operations(bridge::OperationTable& table, engine::DownloadQueue& queue);

// The queue's news for the page: calls of its functions queue_changed and
// queue_finished.
class PageQueueFrontEnd : public engine::QueueFrontEnd {
public:
    explicit PageQueueFrontEnd(bridge::Server& server) : server_(server) {}
    void queue_changed(const Json& summary, const Json& entries) override;
    void queue_finished(const Json& counts) override;

private:
    bridge::Server& server_;
};

// The followed sources' operations: follow_source, list_subscriptions,
// check_subscription, pause_subscription, resume_subscription,
// edit_subscription, unfollow_source. `subscriptions` must outlive every call.
void register_subscription_operations(bridge::OperationTable& table, engine::Subscriptions& subscriptions);

// The followed sources' news for the page: calls of its functions
// subscriptions_changed and subscription_found.
class PageSubscriptionsFrontEnd : public engine::SubscriptionsFrontEnd {
public:
    explicit PageSubscriptionsFrontEnd(bridge::Server& server) : server_(server) {}
    void subscriptions_changed(const Json& list) override;
    void subscription_found(const Json& subscription, int count) override;

private:
    bridge::Server& server_;
};

class SignInWindow;

// sign_in(address) and sign_in_done(): the sign-in window. `window` must
// outlive every call.
void register_sign_in_window_operations(bridge::OperationTable& table, SignInWindow& window);

}  // namespace tessary::app

// The followed sources' operations (docs/bridge.md, "Followed sources").
#include <stdexcept>

#include "app/operation_arguments.hpp"
#include "app/operations.hpp"
#include "platform/desktop.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::app {
namespace {

std::string subscription_id(const Json& args) {
    return record_id(args, "The followed source", "No followed source has this id.");
}

}  // namespace

void PageSubscriptionsFrontEnd::subscriptions_changed(const Json& list) {
    server_.call_page("subscriptions_changed", Json::array({list}));
}

void PageSubscriptionsFrontEnd::subscription_found(const Json& subscription, int count) {
    server_.call_page("subscription_found", Json::array({subscription, count}));
}

void register_subscription_operations(bridge::OperationTable& table, engine::Subscriptions& subscriptions) {
    table.add("follow_source", 4, 4, [&subscriptions](const Json& args) {
        return subscriptions.follow(text_argument(args, 0, "The kind of download"), text_argument(args, 1, "The URL"),
                                    args[2], args[3]);
    });
    table.add("list_subscriptions", 0, 0, [&subscriptions](const Json&) { return subscriptions.list(); });
    // With no id (null), every followed source.
    table.add("check_subscription", 1, 1, [&subscriptions](const Json& args) {
        subscriptions.check_now(args[0].is_null() ? "" : subscription_id(args));
        return Json();
    });
    struct ById {
        const char* name;
        void (engine::Subscriptions::*action)(const std::string&);
    };
    for (const ById& op : {ById{"pause_subscription", &engine::Subscriptions::pause},
                           ById{"resume_subscription", &engine::Subscriptions::resume},
                           ById{"unfollow_source", &engine::Subscriptions::unfollow}}) {
        table.add(op.name, 1, 1, [&subscriptions, action = op.action](const Json& args) {
            (subscriptions.*action)(subscription_id(args));
            return Json();
        });
    }
    // The folder may not exist until the first item is saved: the desktop
    // says so in its words. Handed over apart, as the downloads' files are.
    table.add("open_subscription_folder", 1, 1, [&subscriptions](const Json& args) {
        platform::open_file(platform::path_from_utf8(subscriptions.folder(subscription_id(args))));
        return Json();
    }, bridge::Scheduling::apart);
    table.add("edit_subscription", 2, 2, [&subscriptions](const Json& args) {
        return subscriptions.edit(subscription_id(args), args[1]);
    });
}

}  // namespace tessary::app

// The download queue's operations (docs/bridge.md, "The download queue").
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "app/operation_arguments.hpp"
#include "app/operations.hpp"
#include "bridge/request_checks.hpp"

namespace tessary::app {
namespace {

std::string entry_id(const Json& args) {
    return record_id(args, "The download", "This download is no longer in the queue.");
}

}  // namespace

void PageQueueFrontEnd::queue_changed(const Json& summary, const Json& entries) {
    // Both values travel as elements of one argument list, summary first.
    server_.call_page("queue_changed", Json::array({summary, entries}));
}

void PageQueueFrontEnd::queue_finished(const Json& counts) {
    server_.call_page("queue_finished", Json::array({counts}));
}

void register_queue_operations(bridge::OperationTable& table, engine::DownloadQueue& queue) {
    table.add("enqueue", 3, 3, [&queue](const Json& args) {
        return queue.enqueue(text_argument(args, 0, "The kind of download"), text_argument(args, 1, "The URL"), args[2]);
    });
    table.add("enqueue_many", 3, 3, [&queue](const Json& args) {
        return queue.enqueue_many(text_argument(args, 0, "The kind of download"), args[1], args[2]);
    });
    table.add("list_queue", 0, 0, [&queue](const Json&) { return queue.list(); });
    struct ByEntry {
        const char* name;
        void (engine::DownloadQueue::*action)(const std::string&);
    };
    for (const ByEntry& op : {ByEntry{"queue_pause", &engine::DownloadQueue::pause},
                              ByEntry{"queue_resume", &engine::DownloadQueue::resume},
                              ByEntry{"queue_retry", &engine::DownloadQueue::retry},
                              ByEntry{"queue_remove", &engine::DownloadQueue::remove}}) {
        table.add(op.name, 1, 1, [&queue, action = op.action](const Json& args) {
            (queue.*action)(entry_id(args));
            return Json();
        });
    }
    table.add("queue_move", 2, 2, [&queue](const Json& args) {
        const std::optional<std::int64_t> delta = bridge::whole_number_in(args[1], -1, 1);
        if (!delta || *delta == 0) throw std::invalid_argument("A download moves one place up (-1) or down (+1).");
        queue.move(entry_id(args), static_cast<int>(*delta));
        return Json();
    });
    table.add("queue_move_to_top", 1, 1, [&queue](const Json& args) {
        queue.move_to(entry_id(args), engine::DownloadQueue::End::top);
        return Json();
    });
    table.add("queue_move_to_bottom", 1, 1, [&queue](const Json& args) {
        queue.move_to(entry_id(args), engine::DownloadQueue::End::bottom);
        return Json();
    });
    table.add("queue_pause_all", 0, 0, [&queue](const Json&) {
        queue.pause_all();
        return Json();
    });
    table.add("queue_resume_all", 0, 0, [&queue](const Json&) {
        queue.resume_all();
        return Json();
    });
    table.add("set_queue_limit", 1, 1, [&queue](const Json& args) {
        queue.set_limit(static_cast<int>(
            bridge::whole_number(args[0], 1, engine::DownloadQueue::highest_limit, "The number of downloads at once")));
        return Json();
    });
}

}  // namespace tessary::app

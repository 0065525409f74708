#include "bridge/page_front_end.hpp"

#include "bridge/protocol.hpp"

namespace tessary::bridge {

namespace {

// Each thread writes its calls into buffers of its own, kept from call to
// call: a tool's flood costs no allocation a line.
struct CallBuffers {
    std::string message;
    std::string state;
};

CallBuffers& thread_buffers() {
    thread_local CallBuffers buffers;
    buffers.message.clear();
    buffers.state.clear();
    return buffers;
}

bool is_running_progress(const Json& record) {
    if (!record.is_object()) return false;
    auto status = record.find("status");
    return status != record.end() && status->is_string() && status->get_ref<const std::string&>() == "downloading";
}

}  // namespace

void PageFrontEnd::handle_log(const std::string& text, const std::string& job) {
    CallBuffers& buffers = thread_buffers();
    CallWriter call(buffers.message, "handle_log");
    call.text_arg(text);
    if (!job.empty()) call.text_arg(job);
    call.end();
    const Outbox::Message message{buffers.message};
    server_.send_to_pages(std::span<const Outbox::Message>(&message, 1));
}

void PageFrontEnd::update_progress(const std::string& tab_id, const Json& record) {
    // A progress record tells the whole of where its tab's job is, so it
    // takes the place of the tab's record not sent yet. A final status is
    // never replaced, and the tab's next job's records come after it.
    CallBuffers& buffers = thread_buffers();
    buffers.state += "progress of ";
    buffers.state += tab_id;
    CallWriter(buffers.message, "update_progress").text_arg(tab_id).json_arg(record).end();
    const Outbox::Message message{buffers.message, buffers.state,
                                  is_running_progress(record) ? Outbox::StatePart::current : Outbox::StatePart::last};
    server_.send_to_pages(std::span<const Outbox::Message>(&message, 1));
}

void PageFrontEnd::job_report(const std::string& job, const Json& report) {
    server_.call_page("job_report", Json::array({job, report}));
}

void PageFrontEnd::update_finished(const Json& result) {
    server_.call_page("update_finished", Json::array({result}));
}

void PageFrontEnd::tools_progress(const Json& progress) {
    std::string state = "tools progress of ";
    state += progress.is_object() ? progress.value("tool", "") : "";
    const std::string stage = progress.is_object() ? progress.value("stage", "") : "";
    const bool running = stage == "downloading" || stage == "checking" || stage == "installing";
    server_.call_page("tools_progress", Json::array({progress}), state,
                      running ? Outbox::StatePart::current : Outbox::StatePart::last);
}

void PageFrontEnd::tools_finished(const Json& result) {
    server_.call_page("tools_finished", Json::array({result}));
}

}  // namespace tessary::bridge

#include "bridge/page_front_end.hpp"

#include "bridge/protocol.hpp"

namespace tessary::bridge {

namespace {

// Held this many bytes, a thread hands its calls on without waiting for the
// read's end: a read of short lines makes many times its size in calls.
constexpr std::size_t max_held_bytes = 64 * 1024;

// What one thread writes and holds, in buffers kept from call to call: a
// tool's flood costs no allocation a line.
struct ThreadCalls {
    const PageFrontEnd* holder = nullptr;  // the front end holding this thread's calls, if any
    std::string message;                   // the call being written, when not held
    std::string state;
    // Held calls: their texts and states one after another, and where each
    // is. A call is written straight after the held ones, from call_start.
    struct Held {
        std::size_t text_start;
        std::size_t text_end;
        std::size_t state_end;
        Outbox::StatePart part;
    };
    std::string held_texts;
    std::string held_states;
    std::vector<Held> held;
    std::vector<Outbox::Message> queued;
    std::size_t call_start = 0;

    // Where the next call is written: after the calls held for `front_end`,
    // or into `message` when none are. A call whose writing failed part way
    // is left out of the held ones, as each keeps where it starts.
    std::string& call_text(const PageFrontEnd* front_end) {
        if (holder != front_end) {
            message.clear();
            return message;
        }
        call_start = held_texts.size();
        return held_texts;
    }

    void clear_held() {
        held_texts.clear();
        held_states.clear();
        held.clear();
        queued.clear();
    }
};

ThreadCalls& thread_calls() {
    thread_local ThreadCalls calls;
    return calls;
}

ThreadCalls& fresh_thread_calls() {
    ThreadCalls& calls = thread_calls();
    calls.state.clear();
    return calls;
}

bool is_running_progress(const Json& record) {
    if (!record.is_object()) return false;
    auto status = record.find("status");
    return status != record.end() && status->is_string() && status->get_ref<const std::string&>() == "downloading";
}

// A progress record tells the whole of where its tab's job is, so it takes
// the place of the tab's record not sent yet. A final status is never
// replaced, and the tab's next job's records come after it.
ThreadCalls& progress_calls(const std::string& tab_id) {
    ThreadCalls& calls = fresh_thread_calls();
    calls.state += "progress of ";
    calls.state += tab_id;
    return calls;
}

}  // namespace

void PageFrontEnd::begin_held_calls() {
    ThreadCalls& calls = thread_calls();
    calls.clear_held();
    calls.holder = this;
}

void PageFrontEnd::send_held_calls() {
    ThreadCalls& calls = thread_calls();
    if (calls.holder != this || calls.held.empty()) return;
    std::size_t state_start = 0;
    for (const ThreadCalls::Held& held : calls.held) {
        calls.queued.push_back(
            {std::string_view(calls.held_texts).substr(held.text_start, held.text_end - held.text_start),
             std::string_view(calls.held_states).substr(state_start, held.state_end - state_start), held.part});
        state_start = held.state_end;
    }
    // Cleared whether or not the hand-over throws (the window has closed).
    struct Clear {
        ThreadCalls& calls;
        ~Clear() { calls.clear_held(); }
    } clear{calls};
    server_.send_to_pages(calls.queued);
}

void PageFrontEnd::end_held_calls() noexcept {
    try {
        send_held_calls();
    } catch (const std::exception&) {
        // The page cannot be reached any more: nothing left to tell it.
    }
    ThreadCalls& calls = thread_calls();
    if (calls.holder == this) calls.holder = nullptr;
}

void PageFrontEnd::_send_written(std::string_view state, Outbox::StatePart part) {
    ThreadCalls& calls = thread_calls();
    if (calls.holder != this) {
        const Outbox::Message queued{calls.message, state, part};
        return server_.send_to_pages(std::span<const Outbox::Message>(&queued, 1));
    }
    calls.held_states += state;
    calls.held.push_back({calls.call_start, calls.held_texts.size(), calls.held_states.size(), part});
    if (calls.held_texts.size() >= max_held_bytes) send_held_calls();
}

void PageFrontEnd::handle_log(const std::string& text, const std::string& job) {
    ThreadCalls& calls = fresh_thread_calls();
    CallWriter call(calls.call_text(this), "handle_log");
    call.text_arg(text);
    if (!job.empty()) call.text_arg(job);
    call.end();
    _send_written({}, Outbox::StatePart::current);
}

void PageFrontEnd::update_progress(const std::string& tab_id, const Json& record) {
    ThreadCalls& calls = progress_calls(tab_id);
    CallWriter(calls.call_text(this), "update_progress").text_arg(tab_id).json_arg(record).end();
    _send_written(calls.state, is_running_progress(record) ? Outbox::StatePart::current : Outbox::StatePart::last);
}

void PageFrontEnd::update_running_progress(const std::string& tab_id, const engine::ProgressRecord& record) {
    ThreadCalls& calls = progress_calls(tab_id);
    CallWriter call(calls.call_text(this), "update_progress");
    call.text_arg(tab_id);
    record.append_to(call.arg_text());
    call.end();
    _send_written(calls.state, Outbox::StatePart::current);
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

#pragma once
// The engine's FrontEnd carried by the bridge: each call becomes a call of
// the page's function of the same name.
#include "bridge/server.hpp"
#include "engine/jobs/front_end.hpp"

namespace tessary::bridge {

class PageFrontEnd : public engine::FrontEnd {
public:
    explicit PageFrontEnd(Server& server) : server_(server) {}

    // ["text"], or ["text", "job"] for a line of a job.
    void handle_log(const std::string& text, const std::string& job = {}) override;
    void update_progress(const std::string& tab_id, const Json& record) override;
    // The same call as update_progress() makes of the record's tree.
    void update_running_progress(const std::string& tab_id, const engine::ProgressRecord& record) override;
    void job_report(const std::string& job, const Json& report) override;
    void update_finished(const Json& result) override;
    // A running stage replaces the same tool's record not sent yet; a final
    // one ("done", "failed", "cancelled") is never replaced.
    void tools_progress(const Json& progress) override;
    void tools_finished(const Json& result) override;
    // A thread's log lines and progress records are held (up to a frame's
    // bytes) and handed to the pages' outboxes together; other calls are
    // never held.
    void begin_held_calls() override;
    void send_held_calls() override;
    void end_held_calls() noexcept override;

private:
    // Queues the call this thread has just written (where
    // ThreadCalls::call_text() told it to), or holds it while this thread
    // holds calls.
    void _send_written(std::string_view state, Outbox::StatePart part);

    Server& server_;
};

}  // namespace tessary::bridge

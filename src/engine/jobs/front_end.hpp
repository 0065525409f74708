#pragma once
// The calls the engine makes into the user's window. The bridge carries
// them to the page; tests record them.
#include <string>

#include "base/json.hpp"
#include "engine/jobs/progress_parser.hpp"

namespace tessary::engine {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Appends text (as a rule one line ending in "\n") to the log. `job` is
    // the id of the download job the text belongs to (its tab id: tool output
    // and the engine's own job messages), or empty for text of no job.
    virtual void handle_log(const std::string& text, const std::string& job = {}) = 0;

    // Reports a progress record or a final status record for one tab.
    virtual void update_progress(const std::string& tab_id, const Json& record) = 0;
    // Reports a running job's progress record for one tab, as
    // update_progress() does its tree. A job makes one for every percentage
    // line of its tool, so the page's front end writes the record's text
    // straight; others take the tree.
    virtual void update_running_progress(const std::string& tab_id, const ProgressRecord& record) {
        update_progress(tab_id, record.to_json());
    }

    // Once per job, right after its final status: what the job did
    // (JobReport::to_json() with the job's history "entry" and the "bytes" of
    // its files).
    virtual void job_report(const std::string& job, const Json& report) = 0;

    // A background tool update has ended: UpdateResult::to_json().
    virtual void update_finished(const Json& result) = 0;

    // How far a fetch of tools is, for one tool: ToolProgress::to_json().
    // Only the newest of a tool's running stages matters to the page.
    virtual void tools_progress(const Json& progress) = 0;

    // A fetch of tools has ended: ToolsResult::to_json().
    virtual void tools_finished(const Json& result) = 0;

    // From begin_held_calls() to end_held_calls(), a thread's calls may be
    // held and handed on together at send_held_calls(): a tool's flood then
    // costs the page's queue one hand-over a read, not one a line. The
    // calls keep their order. end_held_calls() sends what is held; it never
    // throws, as it ends a run that may be ending for a failure.
    virtual void begin_held_calls() {}
    virtual void send_held_calls() {}
    virtual void end_held_calls() noexcept {}

    // Each may be called from any thread; each thread's calls reach the page
    // in the order made. Either may throw when the page can no longer be
    // reached; the caller treats that as a failed front-end call.
};

}  // namespace tessary::engine

/*
 * Turns each callback into a FrontEndCall and appends it to one list, which mutex_ guards so that
 * callbacks and test may run on different threads. The plain readers filter a copy of that list
 * taken by calls(). The waiting functions instead test the live list under the lock and sleep on
 * changed_, which record() signals after each append. They look at the whole list, so a call
 * recorded before the wait began counts too.
 */
#include "recording_front_end.hpp"

#include <stdexcept>

namespace tessary::test {

void RecordingFrontEnd::handle_log(const std::string& text, const std::string& job) {
    {
        // This scope must end before record() is called: record() locks the same non-recursive
        // mutex and would deadlock.
        std::lock_guard lock(mutex_);
        for (const std::string& fragment : failing_fragments_)
            if (text.find(fragment) != std::string::npos) throw std::runtime_error("the page cannot be reached");
    }
    record({FrontEndCall::Kind::log, job, text, Json()});
}

void RecordingFrontEnd::fail_logs_containing(const std::string& fragment) {
    std::lock_guard lock(mutex_);
    // An empty fragment is found in every text, so it makes every log call throw.
    failing_fragments_.push_back(fragment);
}

void RecordingFrontEnd::update_progress(const std::string& tab_id, const Json& record_value) {
    record({FrontEndCall::Kind::progress, tab_id, "", record_value});
}

void RecordingFrontEnd::job_report(const std::string& job, const Json& report) {
    // The job goes into tab_id, which is where reports() and wait_for_report() look for it.
    record({FrontEndCall::Kind::report, job, "", report});
}

void RecordingFrontEnd::update_finished(const Json& result) {
    record({FrontEndCall::Kind::update_finished, "", "", result});
}

void RecordingFrontEnd::tools_progress(const Json& progress) {
    record({FrontEndCall::Kind::tools_progress, "", "", progress});
}

void RecordingFrontEnd::tools_finished(const Json& result) {
    record({FrontEndCall::Kind::tools_finished, "", "", result});
}

void RecordingFrontEnd::record(FrontEndCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    // Wakes all waiters, since each may wait for a different condition.
    changed_.notify_all();
}

std::vector<FrontEndCall> RecordingFrontEnd::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::string RecordingFrontEnd::log() const {
    std::string text;
    for (const FrontEndCall& call : calls())
        if (call.kind == FrontEndCall::Kind::log) text += call.text;
    return text;
}

std::vector<std::string> RecordingFrontEnd::final_statuses(const std::string& tab_id) const {
    std::vector<std::string> statuses;
    // A progress record with a single member counts as a final status, such as {"status":
    // "finished"}; larger records are left to progress_records().
    for (const FrontEndCall& call : calls())
        if (call.is_final_status() && call.tab_id == tab_id) statuses.push_back(call.record["status"]);
    return statuses;
}

std::vector<Json> RecordingFrontEnd::progress_records(const std::string& tab_id) const {
    std::vector<Json> records;
    for (const FrontEndCall& call : calls())
        if (call.kind == FrontEndCall::Kind::progress && !call.is_final_status() && call.tab_id == tab_id)
            records.push_back(call.record);
    return records;
}

std::vector<Json> RecordingFrontEnd::reports(const std::string& job) const {
    std::vector<Json> found;
    for (const FrontEndCall& call : calls())
        if (call.kind == FrontEndCall::Kind::report && call.tab_id == job) found.push_back(call.record);
    return found;
}

bool RecordingFrontEnd::wait_until(const std::function<bool(const std::vector<FrontEndCall>&)>& condition,
                                   std::chrono::seconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition runs with mutex_ held, so it must use the list it is given: calling calls() or
    // log() from it would deadlock. It is tested once before sleeping and again at the timeout.
    return changed_.wait_for(lock, timeout, [&] { return condition(calls_); });
}

bool RecordingFrontEnd::wait_for_log(const std::string& text, std::chrono::seconds timeout) const {
    // The text must lie within one log call: "done" sent as "do" and "ne" shows up in log() but is
    // not found here.
    return wait_until(
        [&](const std::vector<FrontEndCall>& calls) {
            for (const FrontEndCall& call : calls)
                if (call.kind == FrontEndCall::Kind::log && call.text.find(text) != std::string::npos) return true;
            return false;
        },
        timeout);
}

std::optional<Json> RecordingFrontEnd::wait_for_report(const std::string& job, std::chrono::seconds timeout) const {
    std::optional<Json> report;
    wait_until(
        [&](const std::vector<FrontEndCall>& calls) {
            for (const FrontEndCall& call : calls) {
                if (call.kind == FrontEndCall::Kind::report && call.tab_id == job) {
                    // Copied while the lock is still held. On timeout this line is never reached,
                    // so the empty optional tells the caller and wait_until's result is not
                    // needed.
                    report = call.record;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return report;
}

std::optional<std::string> RecordingFrontEnd::wait_for_final_status(const std::string& tab_id,
                                                                    std::chrono::seconds timeout) const {
    std::optional<std::string> status;
    wait_until(
        [&](const std::vector<FrontEndCall>& calls) {
            // Searches from the oldest call, so for a tab that has finished twice this returns the
            // first status at once; final_statuses() gives both.
            for (const FrontEndCall& call : calls) {
                if (call.is_final_status() && call.tab_id == tab_id) {
                    status = call.record["status"].get<std::string>();
                    return true;
                }
            }
            return false;
        },
        timeout);
    return status;
}

}  // namespace tessary::test

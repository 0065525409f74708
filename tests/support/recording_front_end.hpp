#pragma once
// A FrontEnd that records every call the engine makes, in order, and lets a
// test wait for the calls it expects.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/jobs/front_end.hpp"

namespace tessary::test {

struct FrontEndCall {
    enum class Kind { log, progress, report, update_finished, tools_progress, tools_finished } kind;
    std::string tab_id;  // progress and report: the tab; log: the job, or empty for none
    std::string text;    // log only
    Json record;         // progress: the record; report: the report; the others: their one argument

    bool is_final_status() const { return kind == Kind::progress && record.size() == 1; }
};

class RecordingFrontEnd : public engine::FrontEnd {
public:
    void handle_log(const std::string& text, const std::string& job = {}) override;
    void update_progress(const std::string& tab_id, const Json& record) override;
    void job_report(const std::string& job, const Json& report) override;
    void update_finished(const Json& result) override;
    void tools_progress(const Json& progress) override;
    void tools_finished(const Json& result) override;

    // From now on, handle_log() throws (as a page that can no longer be
    // reached does) for every text containing `fragment`, without recording it.
    void fail_logs_containing(const std::string& fragment);

    std::vector<FrontEndCall> calls() const;
    // Every log text, joined.
    std::string log() const;
    // The final statuses ("finished", ...) sent for one tab, in order.
    std::vector<std::string> final_statuses(const std::string& tab_id) const;
    // The progress records (not final statuses) sent for one tab.
    std::vector<Json> progress_records(const std::string& tab_id) const;
    // The job reports sent for one job, in order.
    std::vector<Json> reports(const std::string& job) const;

    // Wait until the condition holds over the calls so far; false on timeout.
    bool wait_until(const std::function<bool(const std::vector<FrontEndCall>&)>& condition,
                    std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    bool wait_for_log(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    // The first job report of the job, waiting for it; nullopt on timeout.
    std::optional<Json> wait_for_report(const std::string& job,
                                         std::chrono::seconds timeout = std::chrono::seconds(60)) const;
    // The first final status of the tab, waiting for it; nullopt on timeout.
    std::optional<std::string> wait_for_final_status(const std::string& tab_id,
                                                     std::chrono::seconds timeout = std::chrono::seconds(60)) const;

private:
    void record(FrontEndCall call);

    mutable std::mutex mutex_;  // guards calls_ and failing_fragments_
    mutable std::condition_variable changed_;
    std::vector<FrontEndCall> calls_;
    std::vector<std::string> failing_fragments_;  // guarded by mutex_ too
};

}  // namespace tessary::test

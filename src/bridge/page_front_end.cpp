#include "bridge/page_front_end.hpp"

namespace tessary::bridge {

void PageFrontEnd::handle_log(const std::string& text, const std::string& job) {
    server_.call_page("handle_log", job.empty() ? Json::array({text}) : Json::array({text, job}));
}

void PageFrontEnd::update_progress(const std::string& tab_id, const Json& record) {
    // A progress record tells the whole of where its tab's job is, so it
    // takes the place of the tab's record not sent yet. A final status is
    // never replaced, and the tab's next job's records come after it.
    std::string state = "progress of ";
    state += tab_id;
    const bool progress = record.is_object() && record.value("status", "") == "downloading";
    server_.call_page("update_progress", Json::array({tab_id, record}), state,
                      progress ? Outbox::StatePart::current : Outbox::StatePart::last);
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

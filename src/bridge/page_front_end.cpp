#include "bridge/page_front_end.hpp"

namespace tessary::bridge {

void PageFrontEnd::handle_log(const std::string& text, const std::string& job) {
    server_.call_page("handle_log", job.empty() ? Json::array({text}) : Json::array({text, job}));
}

void PageFrontEnd::update_progress(const std::string& tab_id, const Json& record) {
    // A progress record tells the whole of where its tab's job is, so one
    // not sent yet is dropped for a newer one. A final status never is.
    std::string state;
    if (record.is_object() && record.value("status", "") == "downloading") {
        state = "progress of ";
        state += tab_id;
    }
    server_.call_page("update_progress", Json::array({tab_id, record}), state);
}

void PageFrontEnd::job_report(const std::string& job, const Json& report) {
    server_.call_page("job_report", Json::array({job, report}));
}

void PageFrontEnd::update_finished(const Json& result) {
    server_.call_page("update_finished", Json::array({result}));
}

}  // namespace tessary::bridge

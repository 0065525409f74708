#include "bridge/page_front_end.hpp"

namespace tessary::bridge {

void PageFrontEnd::handle_log(const std::string& text) {
    server_.call_page("handle_log", Json::array({text}));
}

void PageFrontEnd::update_progress(const std::string& tab_id, const Json& record) {
    server_.call_page("update_progress", Json::array({tab_id, record}));
}

void PageFrontEnd::update_finished(const Json& result) {
    server_.call_page("update_finished", Json::array({result}));
}

}  // namespace tessary::bridge

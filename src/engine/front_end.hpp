#pragma once
// The calls the engine makes into the user's window. The bridge carries
// them to the page; tests record them.
#include <string>

#include "engine/json.hpp"

namespace tessary::engine {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    // Appends text (as a rule one line ending in "\n") to the log.
    virtual void handle_log(const std::string& text) = 0;

    // Reports a progress record or a final status record for one tab.
    virtual void update_progress(const std::string& tab_id, const Json& record) = 0;

    // A background tool update has ended: UpdateResult::to_json().
    virtual void update_finished(const Json& result) = 0;

    // Each may be called from any thread; each thread's calls reach the page
    // in the order made. Either may throw when the page can no longer be
    // reached; the caller treats that as a failed front-end call.
};

}  // namespace tessary::engine

/*
 * Supplies program names for the PATH search and an empty list of installed browsers, so the order
 * of names decides which is preferred.
 */
#include "platform/browser_search.hpp"

namespace tessary::platform {

const std::vector<std::string>& browser_names() {
    static const std::vector<std::string> names{"chromium", "chromium-browser", "google-chrome",
                                                "google-chrome-stable", "microsoft-edge"};
    return names;
}

std::vector<std::filesystem::path> installed_browsers() { return {}; }

}  // namespace tessary::platform

// The Sign-in panel's operations over the signed-in profile's cookie store:
// its state, signing out, and importing a Firefox profile's cookies.
#include <stdexcept>
#include <string>

#include "app/operation_arguments.hpp"
#include "app/operations.hpp"
#include "engine/cookies/firefox_cookies.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::app {

void register_sign_in_operations(bridge::OperationTable& table, engine::SignInCookies& sign_in,
                                 std::function<bool()> window_open) {
    table.add("sign_in_state", 0, 0, [&sign_in](const Json&) { return sign_in.state(); });
    table.add("sign_out", 0, 0, [&sign_in, window_open = std::move(window_open)](const Json&) {
        if (window_open()) throw std::runtime_error("Press Done or close the sign-in window before signing out.");
        try {
            sign_in.sign_out();
        } catch (const std::filesystem::filesystem_error& e) {
            throw std::runtime_error("The signed-in profile could not be removed: " + e.code().message() + ".");
        }
        return Json();
    });
    // Reads a copy of the whole database, which takes a moment for a large
    // profile: the page's other calls go on.
    table.add("import_firefox_cookies", 1, 1, [&sign_in](const Json& args) {
        const std::string path = text_argument(args, 0, "The Firefox cookie database");
        if (path.empty()) throw std::invalid_argument("Choose a Firefox profile's cookies.sqlite to import.");
        try {
            const engine::FirefoxCookies read = engine::read_firefox_cookies(platform::path_from_utf8(path));
            const engine::CookieMerge merged = sign_in.merge(read.cookies);
            return Json{{"imported", merged.written}, {"left_out", merged.left_out + read.too_large}};
        } catch (const engine::FirefoxCookiesError& e) {
            throw std::runtime_error(e.what());
        } catch (const std::system_error& e) {
            throw std::runtime_error(std::string("The cookie file could not be written: ") + e.what());
        }
    }, bridge::Scheduling::apart);
}

}  // namespace tessary::app

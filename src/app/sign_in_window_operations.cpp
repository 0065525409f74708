// The sign-in window's operations: opening it at an address and Done.
#include "app/operation_arguments.hpp"
#include "app/operations.hpp"
#include "app/sign_in_window.hpp"

namespace tessary::app {

void register_sign_in_window_operations(bridge::OperationTable& table, SignInWindow& window) {
    // Returns once the browser has answered on its pipe: seconds at most.
    table.add("sign_in", 1, 1, [&window](const Json& args) {
        window.start(text_argument(args, 0, "The address"));
        return Json();
    });
    // Reads, saves and closes: {"written": n, "left_out": m, "sites": k}.
    table.add("sign_in_done", 0, 0, [&window](const Json&) { return window.done(); });
}

}  // namespace tessary::app

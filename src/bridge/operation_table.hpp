#pragma once
// The host operations the page may call, by name, with the number of
// arguments each accepts.
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "base/json.hpp"

namespace tessary::bridge {

// How the bridge runs an operation.
enum class Scheduling {
    // In the order the page sent its calls, one after another.
    in_order,
    // On a thread of its own, because it waits for the user (a dialog): the
    // page's other calls go on meanwhile.
    apart,
};

struct Operation {
    std::size_t min_args = 0;
    std::size_t max_args = 0;
    // Gets the arguments as a JSON array of a length within the bounds above.
    // Its result goes back to the page; an exception goes back as the
    // answer's error, in the exception's own words.
    std::function<Json(const Json& args)> run;
    Scheduling scheduling = Scheduling::in_order;
};

class OperationTable {
public:
    using Function = std::function<Json(const Json& args)>;

    // Registers `name`, taking from `min_args` to `max_args` arguments; a
    // second registration under one name is a program error and throws
    // std::logic_error.
    void add(const std::string& name, std::size_t min_args, std::size_t max_args, Function run,
             Scheduling scheduling = Scheduling::in_order);

    // The operation, or nullptr for a name never registered.
    const Operation* find(const std::string& name) const;

    // Checks the argument count and runs the operation. Throws
    // std::invalid_argument for an unknown name or a wrong count, and passes
    // the operation's own exceptions on.
    Json invoke(const std::string& name, const Json& args) const;

    // Throws std::invalid_argument when `args` does not fit `name`.
    void check_call(const std::string& name, const Json& args) const;

private:
    // Written during startup only, before the server reads the page's calls
    // (Server::hold_calls()); read-only after.
    std::map<std::string, Operation> operations_;
};

}  // namespace tessary::bridge

/*
 * Keeps the operations in a map by name and rejects bad registrations at once with
 * std::logic_error. A call goes through check_call, which finds the entry and compares the
 * argument count, before invoke runs its function.
 */
#include "bridge/operation_table.hpp"

#include <stdexcept>

namespace tessary::bridge {

namespace {

// Bounds 2 and 2 give "2"; bounds 1 and 3 give "1 to 3".
std::string expected_count(const Operation& operation) {
    if (operation.min_args == operation.max_args) return std::to_string(operation.min_args);
    return std::to_string(operation.min_args) + " to " + std::to_string(operation.max_args);
}

}  // namespace

void OperationTable::add(const std::string& name, std::size_t min_args, std::size_t max_args, Function run,
                         Scheduling scheduling) {
    Operation operation{min_args, max_args, std::move(run), scheduling};
    if (!operation.run) throw std::logic_error("Operation " + name + " has no function");
    if (operation.min_args > operation.max_args) throw std::logic_error("Operation " + name + " has bounds the wrong way round");
    // emplace leaves an existing entry untouched, so the first registration survives a duplicate.
    if (!operations_.emplace(name, std::move(operation)).second) {
        throw std::logic_error("Operation " + name + " is registered twice");
    }
}

const Operation* OperationTable::find(const std::string& name) const {
    auto found = operations_.find(name);
    return found == operations_.end() ? nullptr : &found->second;
}

void OperationTable::check_call(const std::string& name, const Json& args) const {
    const Operation* operation = find(name);
    if (!operation) throw std::invalid_argument("Unknown operation: " + name);
    // Anything but an array counts as no arguments, so null passes for an operation whose minimum
    // is 0.
    std::size_t count = args.is_array() ? args.size() : 0;
    if (count < operation->min_args || count > operation->max_args) {
        throw std::invalid_argument(name + " takes " + expected_count(*operation) + " argument(s), got " +
                                    std::to_string(count));
    }
}

Json OperationTable::invoke(const std::string& name, const Json& args) const {
    check_call(name, args);
    // find cannot give nullptr here, as check_call has thrown for an unknown name.
    return find(name)->run(args);
}

}  // namespace tessary::bridge

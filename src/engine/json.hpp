#pragma once
// JSON as the program uses it everywhere: objects keep the order in which
// their members were first stored, so settings files and progress records
// come out in a fixed order.
#include <nlohmann/json.hpp>

namespace tessary {
using Json = nlohmann::ordered_json;
}

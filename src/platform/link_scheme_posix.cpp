#include "platform/link_scheme.hpp"

namespace tessary::platform {

bool link_scheme_is_registered_by_program() { return false; }

void register_link_scheme(std::string_view, const std::filesystem::path&) {}

void unregister_link_scheme(std::string_view, const std::filesystem::path&) {}

}  // namespace tessary::platform

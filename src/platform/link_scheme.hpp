#pragma once
// This program as the handler of its own link scheme, for the user alone.
// Windows (link_scheme_win32.cpp): HKCU\Software\Classes\<scheme>, which
// needs no administrator, opening "<program>" "%1". Linux: the .deb's
// desktop entry names the scheme (MimeType=x-scheme-handler/tessary), so
// these do nothing there (link_scheme_posix.cpp).
#include <filesystem>
#include <string_view>

namespace tessary::platform {

// Whether the system keeps the handler here (Windows) rather than the
// package (Linux).
bool link_scheme_is_registered_by_program();

// Makes `program` the user's handler of `scheme:` links, replacing what the
// user's classes held for it. Throws std::system_error in the system's
// words.
void register_link_scheme(std::string_view scheme, const std::filesystem::path& program);

// Takes the user's handler of `scheme:` links away, when it is `program`
// (another program's registration is left alone). Throws std::system_error.
void unregister_link_scheme(std::string_view scheme, const std::filesystem::path& program);

}  // namespace tessary::platform

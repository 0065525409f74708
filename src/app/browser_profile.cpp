/*
 * Takes the shared profile folder if its lock file can be locked, otherwise a fresh temporary one,
 * and keeps the lock object for as long as the profile lives.
 */
#include "app/browser_profile.hpp"

#include "base/random_hex.hpp"

namespace tessary::app {

namespace {

std::filesystem::path fresh_temporary_folder() {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tessary-browser-" + random_hex(16));
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

BrowserProfile::BrowserProfile(const std::filesystem::path& program_data)
    : lock_(platform::FileLock::try_lock(program_data / "browser-profile.lock")) {
    if (lock_) {
        folder_ = program_data / "browser-profile";
    } else {
        folder_ = fresh_temporary_folder();
        temporary_ = true;
    }
}

BrowserProfile::~BrowserProfile() {
    if (!temporary_) return;
    // A failed removal is ignored, as throwing from a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tessary::app

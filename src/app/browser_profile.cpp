#include "app/browser_profile.hpp"

#include <random>
#include <sstream>

namespace tessary::app {

namespace {

std::filesystem::path fresh_temporary_folder() {
    std::random_device random;
    std::ostringstream name;
    name << "tessary-browser-" << std::hex << random() << random();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / name.str();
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
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace tessary::app

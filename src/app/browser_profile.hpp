#pragma once
// The browser profile folder that one run of the program gives its window.
#include <filesystem>
#include <memory>

#include "platform/files.hpp"

namespace tessary::app {

// Chromium hands a start on a profile that a running browser already uses to
// that browser and exits at once; a second copy of the program on the shared
// profile would therefore lose its window the moment it opened it. So the
// shared profile (kept between runs) goes to the first running copy, and any
// further copy gets a fresh folder of its own, removed again at the end.
class BrowserProfile {
public:
    // `program_data` holds the shared profile folder and its lock file.
    explicit BrowserProfile(const std::filesystem::path& program_data);
    ~BrowserProfile();
    BrowserProfile(const BrowserProfile&) = delete;
    BrowserProfile& operator=(const BrowserProfile&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::unique_ptr<platform::FileLock> lock_;
    std::filesystem::path folder_;
    bool temporary_ = false;
};

}  // namespace tessary::app

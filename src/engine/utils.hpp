#pragma once
// Free functions shared by the engine and the startup code.
#include <filesystem>
#include <string>

namespace tessary::engine::utils {

// The folder named by APPDATA, or the user's home folder when APPDATA is
// unset or empty.
std::filesystem::path app_data_folder();

// app_data_folder()/TessaryDownloader: holds settings.json and the tool folder.
std::filesystem::path program_data_folder();

// Copies the tools that come with the program into the tool folder
// (program_data_folder()/bin) unless a copy is already there, and returns the
// tool folder. Throws std::runtime_error (or filesystem_error) in the
// failure's own words when the folder cannot be made or a copy fails.
std::filesystem::path setup_persistent_binaries();

// Strips a YouTube watch URL down to its video id and other YouTube URLs of
// their query and fragment; leaves everything else unchanged. Throws
// std::invalid_argument when an http(s) URL cannot be split.
std::string clean_youtube_url(const std::string& url);

}  // namespace tessary::engine::utils

#pragma once
// Where the program keeps its files for this user.
#include <filesystem>

namespace tessary::engine::utils {

// The folder named by APPDATA, or the user's home folder when APPDATA is
// unset or empty.
std::filesystem::path app_data_folder();

// app_data_folder()/TessaryDownloader: holds settings.json and the tool folder.
std::filesystem::path program_data_folder();

}  // namespace tessary::engine::utils

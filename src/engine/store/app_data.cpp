/*
 * Builds the per-user folder paths from the environment, afresh on each call; nothing here creates
 * the folders.
 */
#include "engine/store/app_data.hpp"
#include "platform/environment.hpp"
#include "platform/utf8_path.hpp"

namespace tessary::engine::utils {

std::filesystem::path app_data_folder() {
    auto appdata = platform::get_environment_variable("APPDATA");
    // An empty value let through would make program_data_folder() a path relative to the working
    // directory.
    if (appdata && !appdata->empty()) return platform::path_from_utf8(*appdata);
    return platform::home_folder();
}

std::filesystem::path program_data_folder() {
    return app_data_folder() / "TessaryDownloader";
}

}  // namespace tessary::engine::utils

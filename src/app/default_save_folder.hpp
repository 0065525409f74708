#pragma once
// The program-wide save folder that every tab without a folder of its own
// uses: the setting window.default_save_path.
#include "engine/store/settings.hpp"

namespace tessary::app {

// Stores the user's Downloads folder (platform::downloads_folder()) as
// window.default_save_path when that setting is missing, empty or not text;
// a folder already there is kept.
void fill_default_save_folder(engine::SettingsManager& settings);

}  // namespace tessary::app

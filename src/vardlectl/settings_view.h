// The part "vardlectl settings" and "vardlectl preview" share: the settings
// in effect and the store folders, for people.
#pragma once

#include <optional>
#include <string>

#include "cleaning/browser_stores.h"
#include "cleaning/settings.h"
#include "platform/platform.h"

namespace vardle::ctl {

// "Settings, from <where>:" and one line each for the method (number and
// name) and the three stores (on or off).
std::string SettingsSection(const platform::SettingsPlace& place,
                            const cleaning::Settings& settings);

// One store folder, its path last: "  cache (special folder): <folder>", or
// "  cache: not found".
// `opened` is told where the folder was tried (nullopt: not tried).
std::string StoreFolderLine(const char* store, const std::string& folder,
                            cleaning::FolderSource source, std::optional<bool> opened);

}  // namespace vardle::ctl

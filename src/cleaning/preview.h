// What "vardlectl preview" shows: the plan a "/RUN" or "/DELETESWAP" walks,
// and what would happen to each of its files, foreseen without changing
// anything (no content, attribute, name or log).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cleaning/browser_stores.h"
#include "cleaning/run_driver.h"
#include "cleaning/settings.h"
#include "platform/platform.h"
#include "shredder/shred.h"

namespace vardle::cleaning {

// One file the run would act on.
struct PlannedFile {
  std::string path;             // as the log spells it; a cookie text file: its folder and name
  bool cookieTextFile = false;  // shredded without a log line
  shredder::ShredForecast forecast;

  // The label of the log line the run would write (a cookie text file gets
  // none, but has the label of its outcome all the same).
  std::string_view Label() const { return LabelOf(forecast.Outcome()); }
};

struct BrowserStorePreview {
  BrowserStorePlan plan;
  // The cookie text files first, as the run shreds them before the first
  // store file, then every store file: the run's order. Empty when the run
  // would do nothing (no "index.dat" found).
  std::vector<PlannedFile> files;
};

// The "/RUN" foreseen with these settings. Throws platform::PlatformError as
// the run would (a "Shell Folders" value that is not text).
BrowserStorePreview PreviewBrowserStores(platform::Platform& platform, const Settings& settings);

// The "/DELETESWAP" foreseen: the Windows folder it looks in, as the system
// names it, and always one file.
struct SwapFilePreview {
  std::optional<std::string> windowsFolder;  // nullopt: the system names none
  bool opened = false;                       // the folder could be opened
  PlannedFile file;
};
SwapFilePreview PreviewSwapFile(platform::Platform& platform, const Settings& settings);

}  // namespace vardle::cleaning

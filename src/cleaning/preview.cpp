#include "cleaning/preview.h"

#include <optional>
#include <set>
#include <utility>

namespace vardle::cleaning {
namespace {

// A name in a folder, as the run reaches it: the same folder searched for two
// stores lists its files twice, and the first wipe leaves the second nothing.
using PlacedName = std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string>;

class Forecaster {
 public:
  explicit Forecaster(std::uint8_t method) : method_(method) {}

  shredder::ShredForecast Forecast(platform::Folder& folder, const std::string& name,
                                   const std::optional<platform::FileIdentity>& identity) {
    const platform::FileIdentity folderIdentity = folder.Identity();
    PlacedName placed{{folderIdentity.volume, folderIdentity.index}, name};
    if (gone_.contains(placed)) return {};  // missing by then: "File in Use: "
    shredder::ShredForecast forecast = shredder::ForecastShred({folder, name, identity}, method_);
    if (forecast.Outcome() == shredder::ShredOutcome::Deleted) gone_.insert(std::move(placed));
    return forecast;
  }

 private:
  const std::uint8_t method_;
  std::set<PlacedName> gone_;
};

// The run leaves the file alone ("File in Use: "): a folder on its way is no
// longer the one the search went through.
shredder::ShredForecast NotTheFolderSearched() {
  shredder::ShredForecast forecast;
  forecast.claim = platform::ClaimStatus::Replaced;
  return forecast;
}

}  // namespace

BrowserStorePreview PreviewBrowserStores(platform::Platform& platform, const Settings& settings) {
  BrowserStorePreview preview{PlanBrowserStores(platform, settings), {}};
  const BrowserStorePlan& plan = preview.plan;
  if (plan.found.empty()) return preview;

  const platform::PathStyle style = platform.Style();
  Forecaster forecaster(settings.method);
  if (const auto cookies = plan.CookieTextFolder()) {
    const std::string folder = platform::WithTrailingSeparator(plan.folders.cookies, style);
    for (const platform::FolderEntry& entry : ListCookieTextFiles(*cookies)) {
      preview.files.push_back({folder + entry.name, /*cookieTextFile=*/true,
                               forecaster.Forecast(*cookies, entry.name, entry.identity)});
    }
  }
  FolderWalk walk;  // as the run reaches each file's folder again
  for (const FoundFile& file : plan.found) {
    platform::Folder* folder = walk.Reach(file.store, file.folderName);
    preview.files.push_back(
        {file.Path(style), /*cookieTextFile=*/false,
         folder ? forecaster.Forecast(*folder, file.name, file.identity) : NotTheFolderSearched()});
  }
  return preview;
}

SwapFilePreview PreviewSwapFile(platform::Platform& platform, const Settings& settings) {
  const SwapFilePlan plan = PlanSwapFile(platform);
  SwapFilePreview preview{
      platform.WindowsFolder(), plan.folder != nullptr, {plan.path, /*cookieTextFile=*/false, {}}};
  if (plan.folder) {
    preview.file.forecast =
        shredder::ForecastShred({*plan.folder, plan.name, std::nullopt}, settings.method);
  }
  return preview;
}

}  // namespace vardle::cleaning

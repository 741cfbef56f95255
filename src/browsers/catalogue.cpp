// The category catalogue of Firefox and the Chromium family.
#include "browsers/catalogue.h"

namespace vardle::browsers {
namespace {

// The fixed lists of what each browser family keeps per category, and the lookups over them.
// Categories turn into names by their enum value, so the names here must stand in the order of the
// enum; the way back searches those same names. A family selects one item list, whose order is the
// order in which the profile walk looks for items and reports them. The kind of an item tells the
// walk whether to look for sidecars or to descend into a folder.
constexpr std::array<std::string_view, 4> kCategoryNames = {"cache", "cookies", "history",
                                                            "sessions"};

using enum Category;
using enum ItemKind;

// The array size must follow the rows: one too large would leave an item of kind File in the cache
// category with an empty path.
constexpr std::array<CatalogueItem, 11> kFirefox = {{
    {Cache, Folder, "cache2"},
    {Cache, Folder, "startupCache"},
    {Cache, Folder, "thumbnails"},
    {Cookies, Database, "cookies.sqlite"},
    {History, PartialDatabase, "places.sqlite"},
    {History, Database, "favicons.sqlite"},
    {History, Database, "formhistory.sqlite"},
    {Sessions, File, "sessionstore.jsonlz4"},
    {Sessions, Folder, "sessionstore-backups"},
    // The session file of Firefox before version 56.
    {Sessions, File, "sessionstore.js"},
    {Sessions, File, "sessionCheckpoints.json"},
}};

// Cookies stands at two paths; the walk passes over whichever is absent.
constexpr std::array<CatalogueItem, 18> kChromium = {{
    {Cache, Folder, "Cache"},
    {Cache, Folder, "Code Cache"},
    {Cache, Folder, "GPUCache"},
    {Cookies, Database, "Cookies"},
    {Cookies, Database, "Network/Cookies"},
    {History, Database, "History"},
    {History, Database, "Top Sites"},
    {History, Database, "Visited Links"},
    {History, Database, "Shortcuts"},
    {History, Database, "Network Action Predictor"},
    {History, Database, "Favicons"},
    {History, Database, "History Provider Cache"},
    {Sessions, Folder, "Sessions"},
    {Sessions, File, "Current Session"},
    {Sessions, File, "Last Session"},
    {Sessions, File, "Current Tabs"},
    {Sessions, File, "Last Tabs"},
    {Sessions, Folder, "Session Storage"},
}};

}  // namespace

std::string_view CategoryName(Category category) {
  return kCategoryNames[static_cast<std::size_t>(category)];
}

// The match is exact, so "Cookies" with a capital gives nullopt.
std::optional<Category> CategoryNamed(std::string_view name) {
  for (const Category category : kCategories) {
    if (CategoryName(category) == name) return category;
  }
  return std::nullopt;
}

std::span<const CatalogueItem> CatalogueOf(Family family) {
  if (family == Family::Firefox) return kFirefox;
  return kChromium;
}

// `name` is the last part of an item's path: "Cookies" for "Network/Cookies". The walk reports
// sidecars in this order.
std::array<std::string, 3> SidecarsOf(std::string_view name) {
  const std::string base(name);
  return {base + "-wal", base + "-shm", base + "-journal"};
}

}  // namespace vardle::browsers

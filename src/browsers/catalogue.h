// What belongs to each category of a browser profile, and what is always
// kept. Pure data: the walk over a real profile is profile_files.h.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/profiles.h"

namespace vardle::browsers {

enum class Category { Cache, Cookies, History, Sessions };
inline constexpr std::array<Category, 4> kCategories = {Category::Cache, Category::Cookies,
                                                        Category::History, Category::Sessions};

// "cache", "cookies", "history", "sessions".
std::string_view CategoryName(Category category);
std::optional<Category> CategoryNamed(std::string_view name);

enum class ItemKind {
  File,      // a whole file
  Database,  // a whole SQLite database and its sidecars (-wal, -shm, -journal)
  Folder,    // every file below the folder
  // A SQLite database of which only some rows go (Firefox places.sqlite:
  // the history, not the bookmarks): rebuilt, never shredded whole.
  PartialDatabase,
};

// One item of a category: its path relative to the profile folder ('/'
// between parts). Cache items are looked for in the profile's cache folder
// too, where the browser keeps its cache apart.
struct CatalogueItem {
  Category category;
  ItemKind kind;
  std::string_view path;
};

std::span<const CatalogueItem> CatalogueOf(Family family);

// The files SQLite keeps beside a database `name`: "-wal", "-shm", "-journal".
std::array<std::string, 3> SidecarsOf(std::string_view name);

}  // namespace vardle::browsers

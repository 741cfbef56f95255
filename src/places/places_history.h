// Firefox's places database without its history: the visits, what was typed
// into the address bar, and every page that no bookmark or keyword refers
// to, with their origins, annotations and metadata, go; the bookmarks, their
// pages (visit counts reset), keywords and annotations stay.
//
// The work is done on copies in memory (memory_vfs.h): the caller reads the
// files, and writes the rebuilt database back itself. A layout this version
// does not know (a table or a page column it has not met) is refused, not
// guessed at: it could hold history that would survive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "places/zeroing_bytes.h"

namespace vardle::places {

inline constexpr std::string_view kPlacesName = "places.sqlite";

// The database as its files hold it.
struct PlacesFiles {
  Bytes database;
  std::optional<Bytes> wal;      // "-wal": replayed
  std::optional<Bytes> journal;  // "-journal": a hot journal is rolled back
};

struct Rebuilt {
  Bytes database;  // every byte of the new file: no free pages, no log
  std::uint64_t visitsRemoved = 0;
  std::uint64_t pagesRemoved = 0;
  std::uint64_t bookmarksKept = 0;
};

struct RebuildOutcome {
  std::optional<Rebuilt> rebuilt;
  std::string refusal;  // set exactly when rebuilt is not: why, for people
};

RebuildOutcome RebuildWithoutHistory(PlacesFiles files);

}  // namespace vardle::places

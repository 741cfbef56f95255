// Firefox's places.sqlite without its history, on disk. The database and
// its sidecars are claimed in their folder held open, and held from the read
// to the shred (no other process can change them unseen), rebuilt
// in memory (places/places_history.h), and the rebuilt bytes written to a new
// file beside them; then the sidecars and the old file are shredded, and the
// new file renamed into the old one's place with its owner and mode. SQLite
// never opens a file of the profile, so it can neither delete nor truncate a
// log that held removed rows before the shredder has overwritten it.
//
// The caller holds the profile's lock meanwhile (no Firefox can start with
// it), and shreds: the same shredder, method and display as for the whole
// files of the profile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browsers/profile_files.h"

namespace vardle::browsers {

// Shreds `file`, named `name` in the database's folder, claimed and held
// since it was read; true when it is gone.
using ShredBeside =
    std::function<bool(std::unique_ptr<platform::ClaimedFile> file, const std::string& name)>;

struct PlacesOutcome {
  // The rebuilt file stands in the old one's place (dry run: it could be
  // rebuilt). Else `problem` tells why not, and what was left where.
  bool rebuilt = false;
  std::string problem;
  std::uint64_t visitsRemoved = 0;
  std::uint64_t pagesRemoved = 0;
  std::uint64_t bookmarksKept = 0;
  std::uint64_t filesShredded = 0;  // the old file and its sidecars (dry run: would be)
  std::uint64_t bytesShredded = 0;
};

// `database`: places.sqlite as the profile walk found it, with its sidecars.
PlacesOutcome RebuildPlaces(const FoundFile& database, bool dryRun, const ShredBeside& shred);

}  // namespace vardle::browsers

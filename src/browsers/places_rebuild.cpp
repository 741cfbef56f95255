// Firefox's places.sqlite rebuilt on disk (see places_rebuild.h).
#include "browsers/places_rebuild.h"

#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "places/places_history.h"
#include "platform/claim_texts.h"

namespace vardle::browsers {
namespace {

using platform::ClaimedFile;
using platform::FileIdentity;
using platform::FolderEntry;
using platform::Refusal;

// The whole database is held in memory while it is rebuilt.
constexpr std::uint64_t kLargestDatabase = std::uint64_t{1} << 30;

// A new file's name beside the old one, while it is written: the first of
// these that is free.
constexpr int kNewNameTries = 8;

struct Problem : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One of the database's files, claimed: held from the read to the shred, so
// that no other process can change it unseen (Windows: no sharing; POSIX: a
// lease, checked before every write).
struct HeldFile {
  FolderEntry entry;
  std::unique_ptr<ClaimedFile> claim;
  std::uint64_t size = 0;
};

std::string Named(const std::string& name, std::string_view what) {
  return name + ": " + std::string(what);
}

HeldFile Hold(platform::Folder& folder, const FolderEntry& entry) {
  if (entry.isLink) throw Problem(Named(entry.name, "a link (left alone)"));
  platform::Claim claim = folder.ClaimFile(entry.name, entry.identity);
  switch (claim.status) {
    case platform::ClaimStatus::Claimed:
      break;
    case platform::ClaimStatus::Replaced:
      throw Problem(Named(entry.name, "changed meanwhile"));
    case platform::ClaimStatus::Link:
      throw Problem(Named(entry.name, "a link (left alone)"));
    case platform::ClaimStatus::InUse:
      throw Problem(Named(entry.name, platform::ClaimFailureText(claim.failure)));
  }
  // Refused later, by the shredder, only after the rebuilt file was made.
  std::optional<Refusal> refusal = claim.file->WriteRefusal();
  if (!refusal) refusal = claim.file->DeleteRefusal();
  if (refusal) throw Problem(Named(entry.name, platform::RefusalText(*refusal)));
  const std::optional<std::uint64_t> size = claim.file->Size();
  if (!size) throw Problem(Named(entry.name, "cannot be read"));
  return {entry, std::move(claim.file), *size};
}

places::Bytes ReadAll(HeldFile& file) {
  if (file.size > kLargestDatabase) {
    throw Problem(Named(file.entry.name, "too large to rebuild in memory"));
  }
  places::Bytes bytes(static_cast<std::size_t>(file.size));
  if (!file.claim->Read(0, bytes)) throw Problem(Named(file.entry.name, "cannot be read"));
  return bytes;
}

// What is read, and in which order the files go: the shared-memory index
// first (it holds no rows of its own), the database file last, so that a
// failure on the way leaves the oldest, most complete file.
struct DatabaseFiles {
  HeldFile database;
  std::vector<HeldFile> sidecars;  // -shm, -journal, -wal, those that exist
};

DatabaseFiles HoldAll(const FoundFile& found) {
  DatabaseFiles files{
      Hold(found.folder, FolderEntry{found.name, false, found.isLink, found.identity}), {}};
  for (const std::string_view suffix : {"-shm", "-journal", "-wal"}) {
    for (const FolderEntry& sidecar : found.sidecars) {
      if (sidecar.name.ends_with(suffix)) files.sidecars.push_back(Hold(found.folder, sidecar));
    }
  }
  return files;
}

places::PlacesFiles ReadDatabase(DatabaseFiles& files) {
  places::PlacesFiles read{ReadAll(files.database), std::nullopt, std::nullopt};
  for (HeldFile& sidecar : files.sidecars) {
    if (sidecar.entry.name.ends_with("-wal")) read.wal = ReadAll(sidecar);
    if (sidecar.entry.name.ends_with("-journal")) read.journal = ReadAll(sidecar);
  }
  return read;
}

// The new file beside the old one, written, on the disk, with the old one's
// owner and mode, and held.
struct NewFile {
  std::string name;
  std::unique_ptr<ClaimedFile> claim;
};

std::unique_ptr<ClaimedFile> ClaimNew(platform::Folder& folder, const std::string& name) {
  const std::optional<FileIdentity> identity = folder.CreateEmptyFile(name);
  if (!identity) return nullptr;
  platform::Claim claim = folder.ClaimFile(name, identity);
  return std::move(claim.file);
}

NewFile WriteNew(platform::Folder& folder, const std::string& oldName, const places::Bytes& bytes,
                 const std::optional<platform::FileOwnership>& ownership) {
  NewFile made;
  for (int attempt = 1; attempt <= kNewNameTries && !made.claim; ++attempt) {
    made.name = oldName + ".vardle-new" + (attempt == 1 ? "" : "-" + std::to_string(attempt));
    made.claim = ClaimNew(folder, made.name);
  }
  if (!made.claim) throw Problem("the rebuilt database cannot be written beside it");
  const std::unique_ptr<platform::WritableFile> writable = made.claim->OpenForWriting();
  const bool written = writable && writable->Write(bytes) && writable->Flush() &&
                       (!ownership || made.claim->TakeOwnership(*ownership));
  if (!written) {
    made.claim->Delete();
    throw Problem("the rebuilt database cannot be written beside it");
  }
  return made;
}

PlacesOutcome Counted(const places::Rebuilt& rebuilt, const DatabaseFiles& files) {
  PlacesOutcome outcome;
  outcome.visitsRemoved = rebuilt.visitsRemoved;
  outcome.pagesRemoved = rebuilt.pagesRemoved;
  outcome.bookmarksKept = rebuilt.bookmarksKept;
  outcome.filesShredded = 1 + files.sidecars.size();
  outcome.bytesShredded = files.database.size;
  for (const HeldFile& sidecar : files.sidecars) outcome.bytesShredded += sidecar.size;
  return outcome;
}

PlacesOutcome Rebuild(const FoundFile& found, bool dryRun, const ShredBeside& shred) {
  DatabaseFiles files = HoldAll(found);
  const std::optional<platform::FileOwnership> ownership = files.database.claim->Ownership();
  places::RebuildOutcome outcome = places::RebuildWithoutHistory(ReadDatabase(files));
  if (!outcome.rebuilt) throw Problem("its history rows are left: " + outcome.refusal);
  PlacesOutcome result = Counted(*outcome.rebuilt, files);
  if (dryRun) {
    result.rebuilt = true;
    return result;
  }
  NewFile made = WriteNew(found.folder, found.name, outcome.rebuilt->database, ownership);

  std::vector<HeldFile> inOrder = std::move(files.sidecars);
  inOrder.push_back(std::move(files.database));
  bool rowsDestroyed = false;  // a file that held rows is gone: keep the new one
  for (HeldFile& file : inOrder) {
    if (shred(std::move(file.claim), file.entry.name)) {
      rowsDestroyed = rowsDestroyed || !file.entry.name.ends_with("-shm");
      continue;
    }
    if (!rowsDestroyed) {
      made.claim->Delete();
      throw Problem(
          Named(file.entry.name, "could not be shredded; the database is left as it was"));
    }
    throw Problem(Named(file.entry.name,
                        "could not be shredded; the rebuilt database is kept as " + made.name));
  }
  if (!made.claim->Rename(found.name)) {
    throw Problem("the rebuilt database could not take its place; it is kept as " + made.name);
  }
  result.rebuilt = true;
  return result;
}

}  // namespace

PlacesOutcome RebuildPlaces(const FoundFile& database, bool dryRun, const ShredBeside& shred) {
  try {
    return Rebuild(database, dryRun, shred);
  } catch (const Problem& problem) {
    PlacesOutcome outcome;
    outcome.problem = problem.what();
    return outcome;
  }
}

}  // namespace vardle::browsers

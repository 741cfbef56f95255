// The secure-delete call: refuses a file in use, deletes at once for method 0,
// otherwise overwrites the file pass by pass on a worker thread and deletes it.
//
// A file is named by the folder it was found in, held open, and its name
// there: every step acts on the file through that folder (see platform.h),
// and a file put in the place of the one found is never touched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shredder/wipe_methods.h"

namespace vardle::shredder {

// Called on the worker thread after each pass with round(100 * pass / count).
using TShredProgressEvent = std::function<void(std::int32_t percent)>;

// Where the pass being written stands.
struct WipeProgress {
  int pass = 1;  // from 1
  int passCount = 1;
  std::uint64_t passBytesWritten = 0;  // of this pass so far
  std::uint64_t passBytes = 0;         // what one pass writes (a sparse file's data only)
};

// Watches a wipe, and may stop it. Every call comes from the worker thread
// while the caller waits for it; the defaults do nothing.
class WipeWatcher {
 public:
  virtual ~WipeWatcher() = default;
  // --rename gave the file the name `name` in its folder.
  virtual void Renamed(const std::string& /*name*/) {}
  // After each write batch of a pass (kBlocksPerBatch blocks at most), so a
  // display can move within a long pass without a call per block.
  virtual void Written(const WipeProgress& /*progress*/) {}
  // A pass ended; `failed` when one of its writes or its flush failed.
  virtual void PassEnded(const WipeProgress& /*progress*/, bool /*failed*/) {}
  // Asked between renames and between write batches: true stops the wipe
  // there, after the write in flight; the file is kept as it stands (Shred
  // answers NotDeleted).
  virtual bool StopRequested() { return false; }
};

// The file `name` of `folder`. `expected` is its identity as the search saw
// it; nullopt takes whatever file stands under the name when it is claimed.
struct ShredTarget {
  platform::Folder& folder;
  std::string name;
  std::optional<platform::FileIdentity> expected;
};

// True when another process holds the file open, or it is missing, a folder
// (a link to one included), not a regular file, or another file than the one
// expected. A link to a file is never "in use": ShredFile removes the link
// itself.
bool IsFileInUse(const ShredTarget& target);

enum class ShredOutcome {
  Deleted,     // the file is gone: wiped and deleted, or (a link) removed
  InUse,       // nothing was touched: in use, or not the file expected
  NotDeleted,  // the method is unknown, or a step failed: the file stays
};

// What Shred would do, one step each.
enum class ForecastAction {
  WipeAndDelete,  // overwritten pass by pass, then deleted
  WipeAndKeep,    // overwritten pass by pass, then refused by the delete
                  // (`refusal`, a folder that allows no delete): the file stays
  Delete,         // deleted at once (method 0, or an empty file)
  RemoveLink,     // a link to a file: the link goes, its target stays
  LeaveAlone,     // in use, or not the file expected: nothing is touched
  Refuse,         // the file stays: an unknown method, or `refusal`
};

struct ShredForecast {
  ForecastAction action = ForecastAction::LeaveAlone;
  platform::ClaimStatus claim = platform::ClaimStatus::InUse;  // as the claim answered
  int passes = 0;  // WipeAndDelete, WipeAndKeep: the method's pass count
  // Refuse, WipeAndKeep: why; nullopt for an unknown method.
  std::optional<platform::Refusal> refusal;
  platform::ClaimFailure failure = platform::ClaimFailure::Missing;  // claim InUse: why
  ShredOutcome Outcome() const;                                      // what Shred would answer
};

// What Shred(platform, target, method) (without renaming) would do to the
// file now, foreseen without changing anything: the file is claimed as Shred
// claims it, asked what the worker would find, and let go.
ShredForecast ForecastShred(const ShredTarget& target, std::uint8_t method);

// What became of the file; for InUse, `whyInUse` (when given) receives the
// claim's reason when the claim answered InUse. Throws platform::PlatformError
// when the worker thread cannot be created or started (the file untouched).
ShredOutcome Shred(platform::Platform& platform, const ShredTarget& target, std::uint8_t method,
                   bool rename = false, const TShredProgressEvent& onProgress = {},
                   WipeWatcher* watcher = nullptr,
                   std::optional<platform::ClaimFailure>* whyInUse = nullptr);

// What Shred may do beyond the wipe.
struct ShredChecks {
  // After the last pass, read the file back past the page cache and compare
  // every written byte with the pass's pattern; a difference keeps the file.
  bool verifyLastPass = false;
};

struct ShredResult {
  ShredOutcome outcome = ShredOutcome::NotDeleted;
  // The last pass did not read back as written (or could not be read): the
  // file is kept (outcome NotDeleted).
  bool verifyFailed = false;
};

// Shred, with the checks asked for; `watcher` and `whyInUse` as for Shred.
ShredResult ShredChecked(platform::Platform& platform, const ShredTarget& target,
                         std::uint8_t method, bool rename, const TShredProgressEvent& onProgress,
                         const ShredChecks& checks, WipeWatcher* watcher = nullptr,
                         std::optional<platform::ClaimFailure>* whyInUse = nullptr);

// ShredChecked on a file the caller claimed itself and held meanwhile (read
// first, say): no other process can have changed it unseen in between. The
// file is let go whatever the outcome.
ShredResult ShredClaimed(platform::Platform& platform, std::unique_ptr<platform::ClaimedFile> file,
                         const std::string& name, std::uint8_t method, bool rename,
                         const TShredProgressEvent& onProgress, const ShredChecks& checks,
                         WipeWatcher* watcher = nullptr);

// True when the file is gone.
bool ShredFile(platform::Platform& platform, const ShredTarget& target, std::uint8_t method,
               bool rename = false, const TShredProgressEvent& onProgress = {});

// The same for the file an absolute path names, reached through the folder
// of its folder part. False (untouched) when that folder cannot be opened.
bool ShredFile(platform::Platform& platform, const std::string& path, std::uint8_t method,
               bool rename = false, const TShredProgressEvent& onProgress = {});

// Returns when the worker's thread has ended.
void WaitForWorker(platform::WorkerThread& worker);

// The worker: overwrites one claimed file by a pass list and deletes it.
class TShredThread {
 public:
  TShredThread(std::unique_ptr<platform::ClaimedFile> file, std::string fileName, PassList passes,
               bool rename, TShredProgressEvent onProgress, SeedSource seed,
               WipeWatcher* watcher = nullptr);

  // The thread body; `Succeeded` says whether the file is gone.
  void Execute();

  const std::string FileName;  // the name in its folder
  const int PassCount;
  const std::vector<TShredTypeInfo> Passes;
  const bool Rename;
  const TShredProgressEvent OnProgress;
  bool Succeeded = false;
  std::int64_t FileSize = -1;
  bool VerifyLastPass = false;  // set before Execute
  bool VerifyFailed = false;    // the last pass did not read back as written

 private:
  void ShredClaimedFile();
  bool RenameThroughAlphabet();
  void OverwriteAllPasses(platform::WritableFile& file);
  bool Stopping();
  static bool ReadsBackAs(platform::WritableFile& file, std::span<const std::uint8_t> block,
                          const std::vector<platform::ByteRange>& ranges);

  std::unique_ptr<platform::ClaimedFile> file_;
  const SeedSource seed_;
  WipeWatcher* const watcher_;
  bool writeFailed_ = false;
  bool stopped_ = false;
};

}  // namespace vardle::shredder

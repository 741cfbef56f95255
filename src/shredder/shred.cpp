// The secure-delete call and its worker: every file operation goes through a
// file claimed from its folder, so the same code runs on both backends and
// under fault doubles, and only the file that was found is ever touched.
#include "shredder/shred.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vardle::shredder {
namespace {

// round(100 * pass / count) with halves rounded to even, in integers so that
// no floating-point rounding mode can change a value.
std::int32_t ProgressPercent(int pass, int count) {
  const std::int64_t scaled = std::int64_t{100} * pass;
  std::int64_t percent = scaled / count;
  const std::int64_t twiceRemainder = 2 * (scaled % count);
  if (twiceRemainder > count || (twiceRemainder == count && percent % 2 != 0)) {
    ++percent;
  }
  return static_cast<std::int32_t>(percent);
}

// Every character but '.' replaced with `letter`.
std::string MaskedName(const std::string& name, char letter) {
  std::string masked = name;
  std::ranges::replace_if(
      masked, [](char c) { return c != '.'; }, letter);
  return masked;
}

SeedSource SeedFrom(platform::Platform& platform) {
  return [&platform] {
    if (const std::optional<std::uint32_t> counter = platform.PerformanceCounterLow()) {
      return *counter;
    }
    return platform.TickCount();
  };
}

// A write or flush that throws has failed like one that answers false.
template <typename Operation>
bool Completed(Operation&& operation) {
  try {
    return operation();
  } catch (...) {
    return false;
  }
}

// Told the bytes each write call of a range wrote; answers false to stop
// the range there.
using AfterWrite = std::function<bool(std::uint64_t bytes)>;

struct RangeWritten {
  bool ok = true;        // every write succeeded
  bool stopped = false;  // AfterWrite asked to stop
};

// Writes the block over [range.offset, range.offset + range.length), each
// byte taking the block's byte at its offset modulo the block's size: the
// pattern keeps its place relative to the file's start, whichever stretches
// are written. Whole blocks go in batches of kBlocksPerBatch, so a long
// range can be watched and stopped without a call per block.
RangeWritten WriteRange(platform::WritableFile& file, std::span<const std::uint8_t> block,
                        const platform::ByteRange& range, const AfterWrite& afterWrite) {
  RangeWritten result;
  const auto written = [&](bool ok, std::uint64_t bytes) {
    result.ok = ok && result.ok;
    result.stopped = !afterWrite(bytes);
    return !result.stopped;
  };
  result.ok = Completed([&] { return file.SeekTo(range.offset); });
  std::uint64_t offset = range.offset;
  const std::uint64_t end = range.offset + range.length;
  if (const std::size_t intoBlock = offset % block.size(); intoBlock != 0 && offset < end) {
    const std::size_t head =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size() - intoBlock, end - offset));
    if (!written(Completed([&] { return file.Write(block.subspan(intoBlock, head)); }), head)) {
      return result;
    }
    offset += head;
  }
  for (std::uint64_t blocksLeft = (end - offset) / block.size(); blocksLeft > 0;) {
    const std::uint64_t batch = std::min(blocksLeft, kBlocksPerBatch);
    const bool ok = Completed([&] { return file.WriteBlockRepeatedly(block, batch); });
    blocksLeft -= batch;
    offset += batch * block.size();
    if (!written(ok, batch * block.size())) return result;
  }
  if (offset < end) {
    const auto tail = static_cast<std::size_t>(end - offset);
    written(Completed([&] { return file.Write(block.first(tail)); }), tail);
  }
  return result;
}

std::uint64_t BytesIn(const std::vector<platform::ByteRange>& ranges) {
  std::uint64_t bytes = 0;
  for (const platform::ByteRange& range : ranges) bytes += range.length;
  return bytes;
}

std::vector<platform::ByteRange> RangesToWrite(platform::WritableFile& file, std::uint64_t size) {
  std::optional<std::vector<platform::ByteRange>> ranges = file.AllocatedRanges(size);
  if (!ranges) return {{0, size}};  // the backend cannot tell: the whole file
  return std::move(*ranges);
}

// nullopt: the method is unknown.
ShredForecast Refused(std::optional<platform::Refusal> refusal,
                      platform::ClaimStatus claim = platform::ClaimStatus::Claimed) {
  return {ForecastAction::Refuse, claim, 0, refusal};
}

// The worker's steps foreseen (TShredThread::ShredClaimedFile): the reset of
// the attributes clears read-only unless the file refuses the reset as well
// (other names, a mount point, a reparse point, immutable); an empty file is
// deleted without being opened for writing. A file that may be written but
// not deleted (its folder is immutable) is wiped all the same, and stays.
ShredForecast ForecastWipe(platform::ClaimedFile& file, int passes) {
  const std::optional<platform::Refusal> writeRefusal = file.WriteRefusal();
  const bool resetClearsReadOnly = !writeRefusal || *writeRefusal == platform::Refusal::ReadOnly;
  const auto afterReset = [&](std::optional<platform::Refusal> refusal) {
    const bool cleared = refusal == platform::Refusal::ReadOnly && resetClearsReadOnly;
    return cleared ? std::nullopt : refusal;
  };
  const std::optional<platform::Refusal> deleteRefusal = afterReset(file.DeleteRefusal());
  const std::optional<std::uint64_t> size = file.Size();
  if (!size || *size == 0) {
    if (deleteRefusal) return Refused(deleteRefusal);
    return {ForecastAction::Delete, platform::ClaimStatus::Claimed, 0, std::nullopt};
  }
  if (const auto refusal = afterReset(writeRefusal)) return Refused(refusal);
  if (deleteRefusal) {
    return {ForecastAction::WipeAndKeep, platform::ClaimStatus::Claimed, passes, deleteRefusal};
  }
  return {ForecastAction::WipeAndDelete, platform::ClaimStatus::Claimed, passes, std::nullopt};
}

}  // namespace

ShredOutcome ShredForecast::Outcome() const {
  switch (action) {
    case ForecastAction::WipeAndDelete:
    case ForecastAction::Delete:
    case ForecastAction::RemoveLink:
      return ShredOutcome::Deleted;
    case ForecastAction::LeaveAlone:
      return ShredOutcome::InUse;
    case ForecastAction::WipeAndKeep:
    case ForecastAction::Refuse:
      break;
  }
  return ShredOutcome::NotDeleted;
}

// Mirrors Shred step by step; a change to one is a change to the other.
ShredForecast ForecastShred(const ShredTarget& target, std::uint8_t method) {
  const platform::Claim claim = target.folder.ClaimFile(target.name, target.expected);
  switch (claim.status) {
    case platform::ClaimStatus::Claimed:
      break;
    case platform::ClaimStatus::Link:
      if (method > kHighestMethod) return Refused(std::nullopt, claim.status);
      return {ForecastAction::RemoveLink, claim.status, 0, std::nullopt};
    case platform::ClaimStatus::InUse:
    case platform::ClaimStatus::Replaced:
      return {ForecastAction::LeaveAlone, claim.status, 0, std::nullopt, claim.failure};
  }
  if (method > kHighestMethod) return Refused(std::nullopt, claim.status);
  if (method == 0) {
    if (const auto refusal = claim.file->DeleteRefusal()) return Refused(refusal);
    return {ForecastAction::Delete, claim.status, 0, std::nullopt};
  }
  return ForecastWipe(*claim.file, std::max(PassListOf(method)->Count, 1));
}

bool IsFileInUse(const ShredTarget& target) {
  const platform::Claim claim = target.folder.ClaimFile(target.name, target.expected);
  // A link is never "in use": ShredFile removes the link itself.
  return claim.status != platform::ClaimStatus::Claimed &&
         claim.status != platform::ClaimStatus::Link;
}

ShredOutcome Shred(platform::Platform& platform, const ShredTarget& target, std::uint8_t method,
                   bool rename, const TShredProgressEvent& onProgress, WipeWatcher* watcher,
                   std::optional<platform::ClaimFailure>* whyInUse) {
  return ShredChecked(platform, target, method, rename, onProgress, {}, watcher, whyInUse).outcome;
}

ShredResult ShredChecked(platform::Platform& platform, const ShredTarget& target,
                         std::uint8_t method, bool rename, const TShredProgressEvent& onProgress,
                         const ShredChecks& checks, WipeWatcher* watcher,
                         std::optional<platform::ClaimFailure>* whyInUse) {
  platform::Claim claim = target.folder.ClaimFile(target.name, target.expected);
  if (whyInUse != nullptr) {
    *whyInUse = claim.status == platform::ClaimStatus::InUse
                    ? std::optional<platform::ClaimFailure>(claim.failure)
                    : std::nullopt;
  }
  switch (claim.status) {
    case platform::ClaimStatus::Claimed:
      break;
    case platform::ClaimStatus::Link:
      // Never written through: the link itself goes, whatever the method.
      if (method > kHighestMethod) return {ShredOutcome::NotDeleted, false};
      return {
          target.folder.RemoveLink(target.name) ? ShredOutcome::Deleted : ShredOutcome::NotDeleted,
          false};
    case platform::ClaimStatus::InUse:
    case platform::ClaimStatus::Replaced:
      return {ShredOutcome::InUse, false};
  }
  return ShredClaimed(platform, std::move(claim.file), target.name, method, rename, onProgress,
                      checks, watcher);
}

ShredResult ShredClaimed(platform::Platform& platform, std::unique_ptr<platform::ClaimedFile> file,
                         const std::string& name, std::uint8_t method, bool rename,
                         const TShredProgressEvent& onProgress, const ShredChecks& checks,
                         WipeWatcher* watcher) {
  if (method > kHighestMethod) return {ShredOutcome::NotDeleted, false};
  if (method == 0) {
    return {file->Delete() ? ShredOutcome::Deleted : ShredOutcome::NotDeleted, false};
  }
  TShredThread worker(std::move(file), name, *PassListOf(method), rename, onProgress,
                      SeedFrom(platform), watcher);
  worker.VerifyLastPass = checks.verifyLastPass;
  {
    const std::unique_ptr<platform::WorkerThread> thread =
        platform.CreateSuspendedThread([&worker] { worker.Execute(); });
    thread->Start();
    WaitForWorker(*thread);
  }  // the thread object waits for a thread still running before it goes
  return {worker.Succeeded ? ShredOutcome::Deleted : ShredOutcome::NotDeleted, worker.VerifyFailed};
}

bool ShredFile(platform::Platform& platform, const ShredTarget& target, std::uint8_t method,
               bool rename, const TShredProgressEvent& onProgress) {
  return Shred(platform, target, method, rename, onProgress) == ShredOutcome::Deleted;
}

bool ShredFile(platform::Platform& platform, const std::string& path, std::uint8_t method,
               bool rename, const TShredProgressEvent& onProgress) {
  const platform::PathStyle style = platform.Style();
  const std::unique_ptr<platform::Folder> folder =
      platform.OpenFolder(platform::FolderPart(path, style));
  if (!folder) return false;
  return ShredFile(platform, {*folder, platform::NamePart(path, style), std::nullopt}, method,
                   rename, onProgress);
}

void WaitForWorker(platform::WorkerThread& worker) { worker.Wait(); }

TShredThread::TShredThread(std::unique_ptr<platform::ClaimedFile> file, std::string fileName,
                           PassList passes, bool rename, TShredProgressEvent onProgress,
                           SeedSource seed, WipeWatcher* watcher)
    : FileName(std::move(fileName)),
      PassCount(passes.Count),
      Passes(std::move(passes.Passes)),
      Rename(rename),
      OnProgress(std::move(onProgress)),
      file_(std::move(file)),
      seed_(std::move(seed)),
      watcher_(watcher) {}

void TShredThread::Execute() {
  Succeeded = false;
  try {
    ShredClaimedFile();
  } catch (...) {
    // Reported nowhere: Succeeded tells the creator what became of the file.
  }
  file_.reset();  // let go of a file that stays
}

void TShredThread::ShredClaimedFile() {
  // Clears read-only, hidden and system; a failure shows in the later steps.
  file_->ResetAttributes();

  if (Rename && !RenameThroughAlphabet()) {
    return;
  }
  if (Stopping()) return;  // kept under the name it has now

  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const std::optional<std::uint64_t> size = file_->Size();
  FileSize = size ? static_cast<std::int64_t>(std::min(*size, kLargest)) : -1;
  if (FileSize <= 0) {
    Succeeded = file_->Delete();  // nothing to overwrite
    return;
  }

  std::unique_ptr<platform::WritableFile> writable = file_->OpenForWriting();
  if (!writable) {
    return;
  }
  try {
    OverwriteAllPasses(*writable);
  } catch (...) {
    // An error from the progress callback: the file is closed and deleted
    // all the same, as far as the passes went.
  }
  writable.reset();  // closed before the delete
  // A pass that did not reach the disk leaves the file's data where it was:
  // deleting it would report a wipe that did not happen. A stopped wipe
  // keeps the file too, for the caller to tell where it stands.
  if (!writeFailed_ && !stopped_ && !VerifyFailed) {
    Succeeded = file_->Delete();
  }
}

// Renames the file to A...A, B...B, up to Z...Z (dots kept in place) so that its
// directory entry no longer tells its name. False as soon as a rename fails.
bool TShredThread::RenameThroughAlphabet() {
  std::string name = FileName;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string next = MaskedName(name, letter);
    // A name that already is all `letter` needs no rename; renaming a file
    // onto its own name would fail where the target must not exist.
    if (next == name) continue;
    if (Stopping() || !file_->Rename(next)) return false;
    name = std::move(next);
    if (watcher_) watcher_->Renamed(name);
  }
  return true;
}

// A failed write or flush is remembered and does not stop the passes: each
// later pass still overwrites what it can. A stop asked for ends the passes
// after the write in flight, without a flush.
void TShredThread::OverwriteAllPasses(platform::WritableFile& file) {
  // One block serves the whole file, whatever its size; it is released when
  // this returns or throws, before the caller closes the file.
  std::vector<std::uint8_t> block(kBlockSize);
  const std::span<const std::uint8_t> wholeBlock(block);
  const std::vector<platform::ByteRange> ranges =
      RangesToWrite(file, static_cast<std::uint64_t>(FileSize));
  const int passCount = std::max(PassCount, 1);
  WipeProgress progress{1, passCount, 0, BytesIn(ranges)};
  const AfterWrite afterWrite = [&](std::uint64_t bytes) {
    progress.passBytesWritten += bytes;
    if (watcher_) watcher_->Written(progress);
    return !Stopping();
  };

  for (int pass = 1; pass <= passCount; ++pass) {
    progress.pass = pass;
    progress.passBytesWritten = 0;
    FillPassBuffer(Passes, pass - 1, block, seed_);
    bool passFailed = false;
    for (const platform::ByteRange& range : ranges) {
      const RangeWritten written = WriteRange(file, wholeBlock, range, afterWrite);
      passFailed = !written.ok || passFailed;
      if (written.stopped) {
        writeFailed_ = passFailed || writeFailed_;
        return;
      }
    }
    passFailed = !Completed([&] { return file.Flush(); }) || passFailed;
    writeFailed_ = passFailed || writeFailed_;
    if (watcher_) watcher_->PassEnded(progress, passFailed);
    if (pass == passCount && VerifyLastPass && !writeFailed_) {
      VerifyFailed = !ReadsBackAs(file, wholeBlock, ranges);
    }
    if (OnProgress) {
      OnProgress(ProgressPercent(pass, passCount));
    }
    if (pass < passCount && Stopping()) return;
  }
}

bool TShredThread::Stopping() {
  stopped_ = stopped_ || (watcher_ != nullptr && watcher_->StopRequested());
  return stopped_;
}

// Reads every written stretch back in chunks and compares it with the block
// at the same place relative to the file's start, as WriteRange laid it.
bool TShredThread::ReadsBackAs(platform::WritableFile& file, std::span<const std::uint8_t> block,
                               const std::vector<platform::ByteRange>& ranges) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<std::uint8_t> read;
  for (const platform::ByteRange& range : ranges) {
    const std::uint64_t end = range.offset + range.length;
    for (std::uint64_t offset = range.offset; offset < end;) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - offset));
      read.resize(length);
      if (!Completed([&] { return file.ReadBack(offset, read); })) return false;
      for (std::size_t at = 0; at < length;) {
        const auto intoBlock = static_cast<std::size_t>((offset + at) % block.size());
        const std::size_t run = std::min(block.size() - intoBlock, length - at);
        if (std::memcmp(read.data() + at, block.data() + intoBlock, run) != 0) return false;
        at += run;
      }
      offset += length;
    }
  }
  return true;
}

}  // namespace vardle::shredder

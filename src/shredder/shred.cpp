// The secure-delete call and its worker: every file operation goes through the
// platform, so the same code runs on both backends and under fault doubles.
#include "shredder/shred.h"

#include <algorithm>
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

std::size_t FolderPartLength(const std::string& path, std::string_view folderPartEnds) {
  const std::size_t lastEnd = path.find_last_of(folderPartEnds);
  return lastEnd == std::string::npos ? 0 : lastEnd + 1;
}

// Every character but '.' replaced with `letter`.
std::string MaskedName(const std::string& name, char letter) {
  std::string masked = name;
  std::ranges::replace_if(
      masked, [](char c) { return c != '.'; }, letter);
  return masked;
}

// Renames the file to A...A, B...B, up to Z...Z (dots kept in place) so that its
// directory entry no longer tells its name. Answers the final path, or nullopt
// as soon as a rename fails.
std::optional<std::string> RenameThroughAlphabet(platform::Platform& platform,
                                                 const std::string& fileName) {
  const std::size_t nameStart = FolderPartLength(fileName, platform.FolderPartEnds());
  const std::string folder = fileName.substr(0, nameStart);
  std::string name = fileName.substr(nameStart);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string next = MaskedName(name, letter);
    // A name that already is all `letter` needs no rename; renaming a file
    // onto its own name would fail where the target must not exist.
    if (next != name && !platform.RenameFile(folder + name, folder + next)) {
      return std::nullopt;
    }
    name = std::move(next);
  }
  return folder + name;
}

// The size a directory search reports; -1 when the search finds nothing.
std::int64_t SizeBySearch(platform::Platform& platform, const std::string& path) {
  const std::optional<platform::DirEntry> entry = platform.FindEntry(path);
  if (!entry) {
    return -1;
  }
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::min(entry->size, kLargest));
}

SeedSource SeedFrom(platform::Platform& platform) {
  return [&platform] {
    if (const std::optional<std::uint32_t> counter = platform.PerformanceCounterLow()) {
      return *counter;
    }
    return platform.TickCount();
  };
}

}  // namespace

bool IsFileInUse(platform::Platform& platform, const std::string& path) {
  if (platform.IsSymbolicLink(path)) {
    return false;  // ShredFile removes the link itself and never opens its target
  }
  return !platform.CanOpenExclusively(path);
}

bool ShredFile(platform::Platform& platform, const std::string& path, std::uint8_t method,
               bool rename, const TShredProgressEvent& onProgress) {
  // A link is never "in use" and never written through: it is removed itself.
  // Asked once here rather than again after the probe: one lstat per file.
  if (platform.IsSymbolicLink(path)) {
    return method <= kHighestMethod && platform.RemoveFile(path);
  }
  if (!platform.CanOpenExclusively(path) || method > kHighestMethod) {
    return false;
  }
  if (method == 0) {
    return platform.RemoveFile(path);
  }
  TShredThread worker(platform, path, *PassListOf(method), rename, onProgress);
  {
    const std::unique_ptr<platform::WorkerThread> thread =
        platform.CreateSuspendedThread([&worker] { worker.Execute(); });
    thread->Start();
    WaitForWorker(*thread);
  }  // the thread object waits for a thread still running before it goes
  return worker.Succeeded;
}

void WaitForWorker(platform::WorkerThread& worker) { worker.Wait(); }

TShredThread::TShredThread(platform::Platform& platform, std::string fileName, PassList passes,
                           bool rename, TShredProgressEvent onProgress)
    : FileName(std::move(fileName)),
      PassCount(passes.Count),
      Passes(std::move(passes.Passes)),
      Rename(rename),
      OnProgress(std::move(onProgress)),
      platform_(platform) {}

void TShredThread::Execute() {
  Succeeded = false;
  try {
    ShredWorkingFile();
  } catch (...) {
    // Reported nowhere: Succeeded tells the creator what became of the file.
  }
}

void TShredThread::ShredWorkingFile() {
  // Clears read-only, hidden and system; a failure shows in the later steps.
  platform_.ResetAttributes(FileName);

  std::string workingPath = FileName;
  if (Rename) {
    std::optional<std::string> renamed = RenameThroughAlphabet(platform_, FileName);
    if (!renamed) {
      return;
    }
    workingPath = std::move(*renamed);
  }

  FileSize = SizeBySearch(platform_, workingPath);
  if (FileSize <= 0) {
    Succeeded = platform_.RemoveFile(workingPath);  // nothing to overwrite
    return;
  }

  std::unique_ptr<platform::WritableFile> file = platform_.OpenExclusiveReadWrite(workingPath);
  if (!file) {
    return;
  }
  try {
    OverwriteAllPasses(*file);
  } catch (...) {
    // The file is closed and deleted all the same.
  }
  file.reset();  // closed before the delete, which an open handle would block
  Succeeded = platform_.RemoveFile(workingPath);
}

void TShredThread::OverwriteAllPasses(platform::WritableFile& file) const {
  // One block serves the whole file, whatever its size; it is released when
  // this returns or throws, before the caller closes the file.
  std::vector<std::uint8_t> block(kBlockSize);
  const std::span<const std::uint8_t> wholeBlock(block);
  const auto size = static_cast<std::uint64_t>(FileSize);
  const std::uint64_t wholeBlocks = size / kBlockSize;
  const std::size_t tail = size % kBlockSize;
  const int passCount = std::max(PassCount, 1);
  const SeedSource seed = SeedFrom(platform_);

  for (int pass = 1; pass <= passCount; ++pass) {
    FillPassBuffer(Passes, pass - 1, block, seed);
    // Results are not checked: a failed write must not keep the later passes
    // and the delete from happening.
    file.SeekToStart();
    if (wholeBlocks > 0) {
      file.WriteBlockRepeatedly(wholeBlock, wholeBlocks);
    }
    if (tail > 0) {
      file.Write(wholeBlock.first(tail));
    }
    file.Flush();
    if (OnProgress) {
      OnProgress(ProgressPercent(pass, passCount));
    }
  }
}

}  // namespace vardle::shredder

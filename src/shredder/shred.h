// The secure-delete call: refuses a file in use, deletes at once for method 0,
// otherwise overwrites the file pass by pass on a worker thread and deletes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "shredder/wipe_methods.h"

namespace vardle::shredder {

// Called on the worker thread after each pass with round(100 * pass / count).
using TShredProgressEvent = std::function<void(std::int32_t percent)>;

// True when another process holds the file open, or it is missing, a folder or
// not a regular file. A symbolic link is never "in use": ShredFile removes the
// link itself.
bool IsFileInUse(platform::Platform& platform, const std::string& path);

// True when the file is gone. Throws platform::PlatformError when the worker
// thread cannot be created or started.
bool ShredFile(platform::Platform& platform, const std::string& path, std::uint8_t method,
               bool rename = false, const TShredProgressEvent& onProgress = {});

// Returns when the worker's thread has ended.
void WaitForWorker(platform::WorkerThread& worker);

// The worker: overwrites one file by a pass list and deletes it.
class TShredThread {
 public:
  TShredThread(platform::Platform& platform, std::string fileName, PassList passes, bool rename,
               TShredProgressEvent onProgress);

  // The thread body; `Succeeded` says whether the final delete succeeded.
  void Execute();

  const std::string FileName;
  const int PassCount;
  const std::vector<TShredTypeInfo> Passes;
  const bool Rename;
  const TShredProgressEvent OnProgress;
  bool Succeeded = false;
  std::int64_t FileSize = -1;

 private:
  void ShredWorkingFile();
  void OverwriteAllPasses(platform::WritableFile& file) const;

  platform::Platform& platform_;
};

}  // namespace vardle::shredder

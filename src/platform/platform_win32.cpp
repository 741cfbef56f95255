// The Win32 backend: every operation of platform.h through the ANSI Win32
// interfaces, so that the program runs on the 32-bit-era systems it targets.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "platform/command_line.h"
#include "platform/platform.h"

namespace vardle::platform {
namespace {

// --- handles and scopes --------------------------------------------------------

// A kernel handle closed by CloseHandle. Both "no handle" spellings
// (nullptr from CreateThread, INVALID_HANDLE_VALUE from CreateFileA) count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(INVALID_HANDLE_VALUE); }

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  // Closes the handle now and says whether that worked.
  bool Close() {
    if (!Valid()) {
      return true;
    }
    return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != FALSE;
  }

 private:
  void Reset(HANDLE handle) {
    if (Valid()) {
      CloseHandle(handle_);
    }
    handle_ = handle;
  }
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A directory search handle, closed by FindClose.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (Valid()) {
      FindClose(handle_);
    }
  }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Suppresses the critical-error boxes (an empty floppy drive, ...) while a
// search runs, and restores the previous mode afterwards.
class CriticalErrorBoxesOff {
 public:
  CriticalErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  CriticalErrorBoxesOff(const CriticalErrorBoxesOff&) = delete;
  CriticalErrorBoxesOff& operator=(const CriticalErrorBoxesOff&) = delete;
  ~CriticalErrorBoxesOff() { SetErrorMode(previous_); }

 private:
  UINT previous_;
};

// An item list from the shell, freed through the shell's allocator.
struct ItemListFree {
  void operator()(ITEMIDLIST* itemList) const {
    IMalloc* shellMalloc = nullptr;
    if (SUCCEEDED(SHGetMalloc(&shellMalloc)) && shellMalloc != nullptr) {
      shellMalloc->Free(itemList);
      shellMalloc->Release();
    } else {
      ILFree(itemList);
    }
  }
};
using UniqueItemList = std::unique_ptr<ITEMIDLIST, ItemListFree>;

// --- error texts ---------------------------------------------------------------

// The system's text for an error code, without the trailing line break and
// full stop FormatMessageA appends.
std::string SystemErrorText(DWORD code) {
  char buffer[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) {
    return "System error " + std::to_string(code);
  }
  return text;
}

// The run log's I/O errors, named as the program's users know them.
std::string InOutErrorText(DWORD code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "File access denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "Disk full";
    default:
      return SystemErrorText(code);
  }
}

[[noreturn]] void ThrowInOutError(DWORD code) {
  throw PlatformError("InOutError", InOutErrorText(code));
}

// --- small helpers -------------------------------------------------------------

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

bool EndsWithTxtIgnoringCase(std::string_view name) {
  constexpr std::string_view kSuffix = ".txt";
  if (name.size() < kSuffix.size()) {
    return false;
  }
  const auto toLower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(kSuffix.begin(), kSuffix.end(), name.end() - kSuffix.size(),
                    [&](char expected, char actual) { return expected == toLower(actual); });
}

std::uint64_t CombineHighLow(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

DirEntry EntryFrom(const WIN32_FIND_DATAA& data) {
  DirEntry entry;
  entry.name = data.cFileName;
  entry.attributes = data.dwFileAttributes;
  entry.size = CombineHighLow(data.nFileSizeHigh, data.nFileSizeLow);
  entry.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return entry;
}

std::optional<BY_HANDLE_FILE_INFORMATION> InformationOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) {
    return std::nullopt;
  }
  return information;
}

// A kernel32 function of a later Windows, looked up rather than linked so that
// the program still starts on older systems; nullptr where there is none.
template <typename Function>
Function KernelFunction(const char* name) {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const FARPROC found = kernel != nullptr ? GetProcAddress(kernel, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// What the checks on an open file need to know of it.
struct FileFacts {
  DWORD attributes = 0;
  DWORD names = 0;  // hard links, the file's own name included
};

// GetFileInformationByHandleEx (Vista, looked up rather than linked) answers
// without the volume's serial number, which Wine asks its mount manager
// for: some 0.7 ms a call there, several calls a file. Older systems take
// the full query.
std::optional<FileFacts> FactsOf(HANDLE file) {
  using InformationExFunction = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  static const auto informationEx =
      KernelFunction<InformationExFunction>("GetFileInformationByHandleEx");
  if (informationEx != nullptr) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (informationEx(file, FileBasicInfo, &basic, sizeof basic) &&
        informationEx(file, FileStandardInfo, &standard, sizeof standard)) {
      return FileFacts{basic.FileAttributes, standard.NumberOfLinks};
    }
  }
  const auto information = InformationOf(file);
  if (!information) {
    return std::nullopt;
  }
  return FileFacts{information->dwFileAttributes, information->nNumberOfLinks};
}

// A plain file on a disk: not a folder, not a link, not a device or pipe.
bool IsPlainDiskFile(HANDLE file, const FileFacts& facts) {
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return GetFileType(file) == FILE_TYPE_DISK && (facts.attributes & kNotPlain) == 0;
}

bool Rewind(HANDLE file) {
  return SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
}

bool WriteAll(HANDLE file, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

// --- links Wine does not show --------------------------------------------------
//
// Windows marks every symbolic link as a reparse point, and opening one with
// FILE_FLAG_OPEN_REPARSE_POINT reaches the link itself. Wine marks only links
// to folders: a Unix link to a file looks like a plain file, and opening,
// renaming, deleting or changing the attributes of its path all reach its
// target (DeleteFileA removes the target and leaves the link). Such a path is
// recognised by where an open handle really leads, and left alone.

std::optional<FileIdentity> IdentityOfPath(const std::string& path);

// The handle's file as the system resolves it; nullopt where the system
// cannot say (GetFinalPathNameByHandleA arrived with Vista: looked up, not linked).
std::optional<std::string> FinalPathOf(HANDLE file) {
  using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
  static const auto finalPathOf = KernelFunction<FinalPathFunction>("GetFinalPathNameByHandleA");
  if (finalPathOf == nullptr) {
    return std::nullopt;
  }
  std::string path(MAX_PATH, '\0');
  DWORD length = finalPathOf(file, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = finalPathOf(file, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  if (length == 0 || length >= path.size()) {
    return std::nullopt;
  }
  path.resize(length);
  // "\\?\C:\x" is "C:\x"; "\\?\UNC\server\share" is "\\server\share".
  if (path.starts_with("\\\\?\\UNC\\")) {
    return "\\\\" + path.substr(8);
  }
  if (path.starts_with("\\\\?\\")) {
    return path.substr(4);
  }
  return path;
}

std::optional<std::string> FullPathOf(const std::string& path) {
  std::string full(MAX_PATH, '\0');
  DWORD length =
      GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length + 1);
    length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) {
    return std::nullopt;
  }
  full.resize(length);
  return full;
}

// Names compared as the file system does: character for character, case
// aside (lstrcmpiA would also pass over hyphens and apostrophes).
std::string UpperCase(std::string text) {
  if (!text.empty()) {
    CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

std::string::size_type LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string NamePart(const std::string& path) {
  const auto separator = LastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The folder part, keeping the separator of a drive's root ("C:\").
std::string FolderPart(const std::string& path) {
  const auto separator = LastSeparator(path);
  if (separator == std::string::npos) {
    return {};
  }
  const bool driveRoot = separator == 2 && path[1] == ':';
  return path.substr(0, driveRoot ? separator + 1 : separator);
}

// Whether `file`, opened through `path`, is another file than the one `path`
// names: the name differs, or the folder it sits in is another one (a link in
// the folder part, such as a folder link, changes the spelling, not the folder).
bool LeadsToAnotherFile(HANDLE file, const std::string& path) {
  const auto finalPath = FinalPathOf(file);
  const auto fullPath = FullPathOf(path);
  if (!finalPath || !fullPath || SameNameIgnoringCase(*finalPath, *fullPath)) {
    return false;
  }
  if (!SameNameIgnoringCase(NamePart(*finalPath), NamePart(*fullPath))) {
    return true;
  }
  const auto finalFolder = IdentityOfPath(FolderPart(*finalPath));
  const auto namedFolder = IdentityOfPath(FolderPart(*fullPath));
  return !finalFolder || !namedFolder || *finalFolder != *namedFolder;
}

// The entry the path names, a link itself rather than its target, opened for
// asking about it only (no access: nobody's sharing is in the way).
UniqueHandle OpenEntryItself(const std::string& path) {
  return UniqueHandle(CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// A link whose own path reaches its target whatever is asked of it (Wine's
// links to files).
bool IsUnmarkedLink(const std::string& path) {
  const UniqueHandle entry = OpenEntryItself(path);
  return entry.Valid() && LeadsToAnotherFile(entry.Get(), path);
}

// A file with other names (hard links) shares its content and attributes
// with them, and they may lie outside the stores.
bool HasOtherNames(const FileFacts& facts) {
  return (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && facts.names > 1;
}

// A plain disk file that `path` names itself and no other name shares: it
// can be written, or emptied, without changing anything else.
bool IsFileOfItsOwn(HANDLE file, const std::string& path) {
  const auto facts = FactsOf(file);
  return facts && IsPlainDiskFile(file, *facts) && !HasOtherNames(*facts) &&
         !LeadsToAnotherFile(file, path);
}

// Follows links: a folder link has the identity of the folder it leads to.
std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  const UniqueHandle file(CreateFileA(path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) {
    return std::nullopt;
  }
  const auto information = InformationOf(file.Get());
  if (!information) {
    return std::nullopt;
  }
  return FileIdentity{information->dwVolumeSerialNumber,
                      CombineHighLow(information->nFileIndexHigh, information->nFileIndexLow)};
}

// --- files ---------------------------------------------------------------------

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(UniqueHandle file) : file_(std::move(file)) {}

  bool SeekToStart() override { return Rewind(file_.Get()); }

  // Writes from a buffer of up to 1 MiB of copies of the block: the same bytes
  // on disk as one write per block, at a fraction of the calls.
  bool WriteBlockRepeatedly(std::span<const std::uint8_t> block, std::uint64_t times) override {
    if (block.empty() || times == 0) {
      return true;
    }
    const std::uint64_t copiesPerBuffer = std::max<std::uint64_t>(1, kBufferBytes / block.size());
    const std::uint64_t copiesInBuffer = std::min(times, copiesPerBuffer);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(copiesInBuffer) * block.size());
    for (std::uint64_t copy = 0; copy < copiesInBuffer; ++copy) {
      std::copy(block.begin(), block.end(), buffer.begin() + copy * block.size());
    }
    for (std::uint64_t left = times; left > 0;) {
      const std::uint64_t copies = std::min(left, copiesInBuffer);
      if (!WriteAll(file_.Get(), buffer.data(), static_cast<std::size_t>(copies) * block.size())) {
        return false;
      }
      left -= copies;
    }
    return true;
  }

  bool Write(std::span<const std::uint8_t> bytes) override {
    return WriteAll(file_.Get(), bytes.data(), bytes.size());
  }

  bool Flush() override { return FlushFileBuffers(file_.Get()) != FALSE; }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 20;
  UniqueHandle file_;
};

class Win32LogFile final : public LogFile {
 public:
  explicit Win32LogFile(UniqueHandle file) : file_(std::move(file)) {}

  void WriteLine(std::string_view line) override {
    if (!file_.Valid()) {
      ThrowInOutError(ERROR_INVALID_HANDLE);
    }
    std::string text(line);
    text += "\r\n";
    DWORD written = 0;
    if (!WriteFile(file_.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      ThrowInOutError(GetLastError());
    }
    if (written != text.size()) {
      ThrowInOutError(ERROR_DISK_FULL);
    }
  }

  void Close() override {
    if (!file_.Close()) {
      ThrowInOutError(GetLastError());
    }
  }

 private:
  UniqueHandle file_;
};

// --- registry ------------------------------------------------------------------

class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;
  ~Win32RegistryKey() override { RegCloseKey(key_); }

  std::optional<RegistryValueInfo> QueryValueInfo(const std::string& name) override {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return RegistryValueInfo{type, size};
  }

  std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) override {
    DWORD size = 0;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The value may grow between the two calls; a few retries cover that.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::vector<std::uint8_t> data(size);
      DWORD got = size;
      const LSTATUS status =
          RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, data.data(), &got);
      if (status == ERROR_SUCCESS) {
        data.resize(std::min<DWORD>(got, size));
        return data;
      }
      if (status != ERROR_MORE_DATA) {
        return std::nullopt;
      }
      size = std::max<DWORD>(got, size + 1);
    }
    return std::nullopt;
  }

 private:
  HKEY key_;
};

// --- threads -------------------------------------------------------------------

// Window-message wake mask of the message-dispatching wait: every kind of
// input the 32-bit systems know (QS_ALLINPUT before QS_RAWINPUT existed).
constexpr DWORD kWakeOnAnyInput = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE |
                                  QS_TIMER | QS_PAINT | QS_SENDMESSAGE | QS_HOTKEY;
static_assert(kWakeOnAnyInput == 0xFF);

void DispatchPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// An error escaping a worker's body would end the process; the body's errors
// are reported nowhere by design.
void RunSwallowingErrors(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// Waits for `handle` while dispatching this thread's window messages, so a
// caller that owns windows stays responsive.
void WaitDispatchingMessages(HANDLE handle) {
  const HANDLE handles[] = {handle};
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, kWakeOnAnyInput);
    if (result != WAIT_OBJECT_0 + 1) {
      return;  // signalled, or the wait failed
    }
    DispatchPendingMessages();
  }
}

UniqueHandle NewEvent(bool manualReset) {
  return UniqueHandle(CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr));
}

[[noreturn]] void ThrowThreadCreationError(DWORD code) {
  throw PlatformError("ThreadError", "Thread creation error: " + SystemErrorText(code));
}

class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  CRITICAL_SECTION* Get() { return &section_; }

 private:
  CRITICAL_SECTION section_{};
};

class Lock {
 public:
  explicit Lock(CriticalSection& section) : section_(section) {
    EnterCriticalSection(section_.Get());
  }
  ~Lock() { LeaveCriticalSection(section_.Get()); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CriticalSection& section_;
};

// One parked thread that runs worker bodies, one at a time. Making a thread
// for every small file cost milliseconds under Wine; handing the body to a
// waiting thread costs two event signals.
class ParkedThread {
 public:
  // Throws PlatformError("ThreadError") when the thread cannot be made.
  ParkedThread() : wake_(NewEvent(false)) {
    if (!wake_.Valid()) {
      ThrowThreadCreationError(GetLastError());
    }
    DWORD threadId = 0;
    thread_ = UniqueHandle(CreateThread(nullptr, 0, &Entry, this, 0, &threadId));
    if (!thread_.Valid()) {
      ThrowThreadCreationError(GetLastError());
    }
  }
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;

  // Runs a body already handed over, then ends the thread.
  ~ParkedThread() {
    {
      const Lock lock(section_);
      stopping_ = true;
    }
    SetEvent(wake_.Get());
    WaitForSingleObject(thread_.Get(), INFINITE);
  }

  // Hands `body` over; `done` is signalled once it has ended. False when the
  // thread is still busy with another body.
  bool TryStart(const std::function<void()>& body, HANDLE done) {
    {
      const Lock lock(section_);
      if (body_ != nullptr) {
        return false;
      }
      body_ = &body;
      done_ = done;
    }
    if (SetEvent(wake_.Get()) != FALSE) {
      return true;
    }
    const Lock lock(section_);  // never woken: the body is taken back
    body_ = nullptr;
    return false;
  }

 private:
  static DWORD WINAPI Entry(LPVOID self) {
    static_cast<ParkedThread*>(self)->Serve();
    return 0;
  }

  void Serve() {
    for (;;) {
      if (WaitForSingleObject(wake_.Get(), INFINITE) != WAIT_OBJECT_0) {
        return;
      }
      const std::function<void()>* body = nullptr;
      HANDLE done = nullptr;
      {
        const Lock lock(section_);
        body = body_;
        done = done_;
        if (body == nullptr && stopping_) {
          return;
        }
      }
      if (body == nullptr) {
        continue;
      }
      RunSwallowingErrors(*body);
      // Free again before the waiter wakes, so that its next body finds
      // this thread waiting rather than busy.
      const Lock lock(section_);
      body_ = nullptr;
      SetEvent(done);
      if (stopping_) {
        return;
      }
    }
  }

  CriticalSection section_;
  UniqueHandle wake_;  // auto-reset: a body was handed over, or the end
  UniqueHandle thread_;
  const std::function<void()>* body_ = nullptr;
  HANDLE done_ = nullptr;
  bool stopping_ = false;
};

// Created suspended: nothing runs before Start. The body goes to the parked
// thread, or to a thread of its own while the parked one is busy with another
// worker's body, so that two started workers never wait on each other.
class Win32WorkerThread final : public WorkerThread {
 public:
  Win32WorkerThread(std::shared_ptr<ParkedThread> parked, std::function<void()> body)
      : parked_(std::move(parked)), body_(std::move(body)), done_(NewEvent(true)) {
    if (!done_.Valid()) {
      ThrowThreadCreationError(GetLastError());
    }
  }
  Win32WorkerThread(const Win32WorkerThread&) = delete;
  Win32WorkerThread& operator=(const Win32WorkerThread&) = delete;

  ~Win32WorkerThread() override {
    if (started_) {
      WaitForSingleObject(done_.Get(), INFINITE);
    }
  }

  void Start() override {
    if (started_) {
      return;
    }
    if (!parked_->TryStart(body_, done_.Get())) {
      StartOwnThread();
    }
    started_ = true;
  }

  void Wait() override {
    if (started_) {
      WaitDispatchingMessages(done_.Get());
    }
  }

 private:
  void StartOwnThread() {
    DWORD threadId = 0;
    own_ = UniqueHandle(CreateThread(nullptr, 0, &OwnEntry, this, 0, &threadId));
    if (!own_.Valid()) {
      const DWORD code = GetLastError();
      throw PlatformError("ThreadError", "Thread Error: " + SystemErrorText(code) + " (" +
                                             std::to_string(code) + ")");
    }
  }

  static DWORD WINAPI OwnEntry(LPVOID parameter) {
    auto* self = static_cast<Win32WorkerThread*>(parameter);
    RunSwallowingErrors(self->body_);
    SetEvent(self->done_.Get());
    return 0;
  }

  std::shared_ptr<ParkedThread> parked_;
  std::function<void()> body_;
  UniqueHandle done_;  // manual-reset: the body has ended
  UniqueHandle own_;
  bool started_ = false;
};

// --- locale --------------------------------------------------------------------

std::optional<std::string> LocaleInfo(LCID locale, LCTYPE type) {
  const int length = GetLocaleInfoA(locale, type, nullptr, 0);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string value(static_cast<std::size_t>(length), '\0');
  const int got = GetLocaleInfoA(locale, type, value.data(), length);
  if (got <= 0) {
    return std::nullopt;
  }
  value.resize(static_cast<std::size_t>(got));
  while (!value.empty() && value.back() == '\0') {
    value.pop_back();
  }
  return value;
}

// --- the backend ---------------------------------------------------------------

class Win32Platform final : public Platform {
 public:
  char PathSeparator() const override { return '\\'; }
  // Windows takes "/" as a separator too; a path spelled with it keeps its
  // renames in its own folder.
  std::string_view FolderPartEnds() const override { return "\\/:"; }

  bool CanOpenExclusively(const std::string& path) override {
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    const auto facts = file.Valid() ? FactsOf(file.Get()) : std::nullopt;
    return facts && IsPlainDiskFile(file.Get(), *facts);
  }

  bool IsSymbolicLink(const std::string& path) override {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return false;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || IsUnmarkedLink(path);
  }

  // The link itself is opened, never its target; a link, folder or device is
  // then refused, so nothing is ever written through a link. A file with
  // other names is refused too: writing it would change what they hold.
  std::unique_ptr<WritableFile> OpenExclusiveReadWrite(const std::string& path) override {
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid() || !IsFileOfItsOwn(file.Get(), path)) {
      return nullptr;
    }
    return std::make_unique<Win32WritableFile>(std::move(file));
  }

  // A link keeps its attributes, and so does a file with other names.
  bool ResetAttributes(const std::string& path) override {
    const UniqueHandle entry = OpenEntryItself(path);
    const auto facts = entry.Valid() ? FactsOf(entry.Get()) : std::nullopt;
    if (!facts || (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        HasOtherNames(*facts) || LeadsToAnotherFile(entry.Get(), path)) {
      return false;
    }
    return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL) != FALSE;
  }

  // These two refuse a link Wine does not mark: they would reach its target.

  bool RenameFile(const std::string& from, const std::string& to) override {
    return !IsUnmarkedLink(from) && MoveFileA(from.c_str(), to.c_str()) != FALSE;
  }

  bool RemoveFile(const std::string& path) override {
    return !IsUnmarkedLink(path) && DeleteFileA(path.c_str()) != FALSE;
  }

  std::optional<DirEntry> FindEntry(const std::string& path) override {
    const CriticalErrorBoxesOff noBoxes;
    WIN32_FIND_DATAA data{};
    const FindHandle search(FindFirstFileA(path.c_str(), &data));
    if (!search.Valid()) {
      return std::nullopt;
    }
    return EntryFrom(data);
  }

  bool SearchFolder(const std::string& folder, SearchFilter filter,
                    const std::function<void(const DirEntry&)>& onEntry) override {
    if (folder.empty()) {
      return false;
    }
    const bool textFiles = filter == SearchFilter::TextFiles;
    std::string pattern = folder;
    if (!EndsWithSeparator(pattern)) {
      pattern += '\\';
    }
    pattern += textFiles ? "*.txt" : "*.*";

    const CriticalErrorBoxesOff noBoxes;
    WIN32_FIND_DATAA data{};
    const FindHandle search(FindFirstFileA(pattern.c_str(), &data));
    if (!search.Valid()) {
      // An empty match is a folder searched successfully.
      return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
      // "*.txt" also matches long names through their 8.3 aliases
      // ("cookie.txt1" is "COOKIE~1.TXT"): only real ".txt" names count.
      if (!textFiles || EndsWithTxtIgnoringCase(data.cFileName)) {
        onEntry(EntryFrom(data));
      }
    } while (FindNextFileA(search.Get(), &data));
    return true;
  }

  std::optional<FileIdentity> IdentityOf(const std::string& path) override {
    return IdentityOfPath(path);
  }

  // A link or a read-only file in the log's place fails like a file that
  // cannot be created: it is neither followed nor overwritten.
  std::unique_ptr<LogFile> CreateLogFile(const std::string& path) override {
    const DWORD existing = GetFileAttributesA(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES &&
        ((existing & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0 ||
         IsUnmarkedLink(path))) {
      ThrowInOutError(ERROR_ACCESS_DENIED);
    }
    // Opened as it is and emptied only once it is known to be a file of its
    // own: a log that is a second name (hard link) of another file would
    // empty that file too.
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!file.Valid()) {
      ThrowInOutError(GetLastError());
    }
    if (!IsFileOfItsOwn(file.Get(), path)) {
      ThrowInOutError(ERROR_ACCESS_DENIED);
    }
    if (!Rewind(file.Get()) || !SetEndOfFile(file.Get())) {
      ThrowInOutError(GetLastError());
    }
    return std::make_unique<Win32LogFile>(std::move(file));
  }

  std::unique_ptr<RegistryKey> OpenCurrentUserKey(const std::string& subKey,
                                                  KeyAccess access) override {
    const std::string_view name =
        subKey.starts_with('\\') ? std::string_view(subKey).substr(1) : std::string_view(subKey);
    const REGSAM rights = access == KeyAccess::Read ? KEY_READ : KEY_ALL_ACCESS;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, std::string(name).c_str(), 0, rights, &key) !=
        ERROR_SUCCESS) {
      return nullptr;
    }
    return std::make_unique<Win32RegistryKey>(key);
  }

  std::optional<std::string> SpecialFolder(int csidl) override {
    ITEMIDLIST* rawItemList = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &rawItemList)) ||
        rawItemList == nullptr) {
      return std::nullopt;
    }
    const UniqueItemList itemList(rawItemList);
    char path[MAX_PATH] = {};
    if (!SHGetPathFromIDListA(itemList.get(), path) || path[0] == '\0') {
      return std::nullopt;
    }
    return std::string(path);
  }

  std::string WindowsFolder() override {
    std::string folder(MAX_PATH, '\0');
    UINT length = GetWindowsDirectoryA(folder.data(), static_cast<UINT>(folder.size()));
    if (length >= folder.size()) {
      folder.resize(length);
      length = GetWindowsDirectoryA(folder.data(), static_cast<UINT>(folder.size()));
    }
    folder.resize(std::min<std::size_t>(length, folder.size()));
    return folder;
  }

  std::unique_ptr<WorkerThread> CreateSuspendedThread(std::function<void()> body) override {
    if (!parkedThread_) {
      parkedThread_ = std::make_shared<ParkedThread>();  // made on first use
    }
    return std::make_unique<Win32WorkerThread>(parkedThread_, std::move(body));
  }

  std::optional<std::uint32_t> PerformanceCounterLow() override {
    LARGE_INTEGER counter{};
    if (!QueryPerformanceCounter(&counter)) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(counter.LowPart);
  }

  std::uint32_t TickCount() override { return GetTickCount(); }

  LocalTime Now() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
  }

  LocaleValues ReadLocaleValues() override {
    const LCID locale = GetThreadLocale();
    LocaleValues values;
    values.shortDate = LocaleInfo(locale, LOCALE_SSHORTDATE);
    values.dateSeparator = LocaleInfo(locale, LOCALE_SDATE);
    values.timeSeparator = LocaleInfo(locale, LOCALE_STIME);
    values.timeFormat = LocaleInfo(locale, LOCALE_ITIME);
    values.hourLeadingZero = LocaleInfo(locale, LOCALE_ITLZERO);
    values.markerPosition = LocaleInfo(locale, LOCALE_ITIMEMARKPOSN);
    values.morningText = LocaleInfo(locale, LOCALE_S1159);
    values.afternoonText = LocaleInfo(locale, LOCALE_S2359);
    return values;
  }

  std::string ExecutablePath() override {
    std::string path(MAX_PATH, '\0');
    for (;;) {
      const DWORD length =
          GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length < path.size()) {
        path.resize(length);
        return path;
      }
      path.resize(path.size() * 2);  // truncated: try a larger buffer
    }
  }

  std::vector<std::string> Arguments() override { return SplitCommandLine(GetCommandLineA()); }

  // The message box, and the same text on the standard error handle when the
  // caller gave the program one (a redirected unattended run): the box alone
  // would leave no trace where nobody watches the screen.
  void ReportError(const std::string& name, const std::string& text) override {
    const std::string message = name + ": " + text;
    WriteToStandardError(std::string(kReportCaption) + ": " + message + "\r\n");
    MessageBoxA(nullptr, message.c_str(), kReportCaption, MB_OK | MB_ICONERROR);
  }

 private:
  static constexpr const char* kReportCaption = "Application Error";

  static void WriteToStandardError(const std::string& text) {
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) {
      return;
    }
    DWORD written = 0;
    WriteFile(standardError, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  // Shared with the workers, so that it outlives any of them.
  std::shared_ptr<ParkedThread> parkedThread_;
};

}  // namespace

std::unique_ptr<Platform> CreateNativePlatform(int /*argc*/, char** /*argv*/) {
  return std::make_unique<Win32Platform>();
}

}  // namespace vardle::platform

// Test doubles for the cleaning run: registry keys with scripted values, an
// in-memory folder tree for the store search (a fixed enumeration order, a
// tree deeper than any path limit), and a platform that scripts the special
// folders and the registry while everything else reaches the native backend.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "forwarding_platform.h"
#include "platform/platform.h"

namespace vardle::cleaning::test_doubles {

// A registry value as a fake key holds it.
struct FakeValue {
  std::uint32_t type{};
  std::vector<std::uint8_t> data;
  bool fetchable = true;
};

inline FakeValue Dword(std::uint32_t value) {
  return FakeValue{platform::kRegDword,
                   {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                    std::uint8_t(value >> 24)}};
}

inline FakeValue Text(std::uint32_t type, const std::string& text) {
  FakeValue value{type, std::vector<std::uint8_t>(text.begin(), text.end())};
  value.data.push_back(0);
  return value;
}

// A registry key with scripted values.
class FakeKey : public platform::RegistryKey {
 public:
  // Records each queried value name in `reads` when given.
  explicit FakeKey(std::map<std::string, FakeValue> values,
                   std::vector<std::string>* reads = nullptr)
      : values_(std::move(values)), reads_(reads) {}

  std::optional<platform::RegistryValueInfo> QueryValueInfo(const std::string& name) override {
    if (reads_) reads_->push_back(name);
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return platform::RegistryValueInfo{found->second.type,
                                       static_cast<std::uint32_t>(found->second.data.size())};
  }
  std::optional<std::vector<std::uint8_t>> ReadValueData(const std::string& name) override {
    const auto found = values_.find(name);
    if (found == values_.end() || !found->second.fetchable) return std::nullopt;
    return found->second.data;
  }

 private:
  std::map<std::string, FakeValue> values_;
  std::vector<std::string>* reads_;
};

// The native backend with scripted special folders, Windows folder,
// executable path, arguments and registry keys (a key without a script does
// not open); every call is recorded and every fault of ForwardingPlatform
// can be injected.
class ScriptedPlatform : public test::ForwardingPlatform {
 public:
  explicit ScriptedPlatform(platform::Platform& inner) : ForwardingPlatform(inner) {}

  std::map<int, std::string> specialFolders;
  std::optional<std::string> windowsFolder;
  std::optional<std::string> executablePath;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;  // the process environment, nothing else
  std::map<std::string, std::map<std::string, FakeValue>> keys;
  std::vector<std::string> openedKeys;
  std::vector<std::string> reports;  // "<kind name>: <text>"
  bool reportThrows = false;         // the report itself fails, after it was recorded
  platform::SettingsPlace settingsPlace{"the scripted settings", true};

  std::optional<std::string> SpecialFolder(int csidl) override {
    const auto found = specialFolders.find(csidl);
    if (found == specialFolders.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> WindowsFolder() override { return windowsFolder; }
  std::optional<std::string> ExecutablePath() override { return executablePath; }
  std::vector<std::string> Arguments() override { return arguments; }
  std::optional<std::string> EnvironmentValue(const std::string& name) override {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  }
  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey) override {
    openedKeys.push_back(subKey);
    const auto found = keys.find(subKey);
    if (found == keys.end()) return nullptr;
    return std::make_unique<FakeKey>(found->second);
  }
  platform::SettingsPlace SettingsLocation() override { return settingsPlace; }
  // Writes go into the scripted keys, so that later reads see them.
  void WriteCurrentUserDword(const std::string& subKey, const std::string& name,
                             std::uint32_t value) override {
    Note("WriteCurrentUserDword " + subKey + " " + name + " " + std::to_string(value));
    keys[subKey][name] = Dword(value);
  }
  void ReportError(platform::ErrorKind kind, const std::string& text) override {
    reports.push_back(std::string(platform::ErrorKindName(kind)) + ": " + text);
    Note("ReportError " + reports.back());
    if (reportThrows) throw std::runtime_error("the report itself failed");
  }
};

// An in-memory folder tree. Node 0 is the store folder; further top nodes
// (AddTop) lie outside it. Entries keep the order they were added in; a link
// is an entry that leads to another folder's node.
class FolderTree : public std::enable_shared_from_this<FolderTree> {
 public:
  static constexpr int kRoot = 0;

  FolderTree() : nodes_(1) {}

  int AddTop() { return NewNode(-1); }
  int AddFolder(int parent, const std::string& name) {
    const int node = NewNode(parent);
    nodes_[parent].children.push_back({name, node, /*link=*/false});
    return node;
  }
  void AddFile(int parent, const std::string& name) {
    nodes_[parent].children.push_back({name, -1, /*link=*/false});
  }
  void AddLink(int parent, const std::string& name, int target) {
    nodes_[parent].children.push_back({name, target, /*link=*/true});
  }

  // Moves the entry `name` of `parent` to the end of its listing.
  void ListLast(int parent, const std::string& name) {
    auto& children = nodes_[parent].children;
    const auto found = std::find_if(children.begin(), children.end(),
                                    [&](const Child& child) { return child.name == name; });
    std::rotate(found, found + 1, children.end());
  }

  std::unique_ptr<platform::Folder> Open(int node);

  // Every node listed, in order.
  std::vector<int> listed;
  // Nodes whose opening fails ("Permission denied").
  std::set<int> unopenable;
  // Folders of this tree open now, and the most ever open at once.
  int openNow = 0;
  int mostOpen = 0;

 private:
  friend class TreeFolder;
  struct Child {
    std::string name;
    int node;  // -1 for a file
    bool link;
  };
  struct Node {
    int parent = -1;
    std::vector<Child> children;
  };

  int NewNode(int parent) {
    nodes_.push_back({parent, {}});
    return static_cast<int>(nodes_.size()) - 1;
  }

  std::vector<Node> nodes_;
};

class TreeFolder : public platform::Folder {
 public:
  TreeFolder(std::shared_ptr<FolderTree> tree, int node) : tree_(std::move(tree)), node_(node) {
    tree_->mostOpen = std::max(tree_->mostOpen, ++tree_->openNow);
  }
  ~TreeFolder() override { --tree_->openNow; }
  TreeFolder(const TreeFolder&) = delete;
  TreeFolder& operator=(const TreeFolder&) = delete;

  platform::FileIdentity Identity() const override {
    return {1, static_cast<std::uint64_t>(node_)};
  }
  bool List(const std::function<void(const platform::FolderEntry&)>& onEntry) override {
    tree_->listed.push_back(node_);
    onEntry({".", true, false, Identity()});
    onEntry({"..", true, false, std::nullopt});
    std::uint64_t fileNumber = 0;
    for (const FolderTree::Child& child : tree_->nodes_[node_].children) {
      const bool folder = child.node >= 0;
      // Files get identities no folder has.
      const std::uint64_t index = folder && !child.link ? static_cast<std::uint64_t>(child.node)
                                                        : (1ULL << 40) + ++fileNumber;
      onEntry({child.name, folder, child.link, platform::FileIdentity{1, index}});
    }
    return true;
  }
  std::unique_ptr<platform::Folder> OpenSubfolder(const platform::FolderEntry& entry) override {
    failure_.clear();
    for (const FolderTree::Child& child : tree_->nodes_[node_].children) {
      if (child.name != entry.name || child.node < 0) continue;
      if (!tree_->unopenable.contains(child.node)) return tree_->Open(child.node);
      failure_ = "Permission denied";
      return nullptr;
    }
    failure_ = platform::kFolderChangedText;
    return nullptr;
  }
  std::string LastFailure() const override { return failure_; }
  bool LiesWithin(const platform::Folder& ancestor) override {
    const auto target = static_cast<int>(ancestor.Identity().index);
    for (int node = node_; node >= 0; node = tree_->nodes_[node].parent) {
      if (node == target) return true;
    }
    return false;
  }
  platform::Claim ClaimFile(const std::string&,
                            const std::optional<platform::FileIdentity>&) override {
    return {};
  }
  bool RemoveLink(const std::string&) override { return false; }
  std::unique_ptr<platform::LogFile> CreateLog(const std::string&) override {
    throw std::logic_error("no log in a folder tree");
  }

 private:
  std::shared_ptr<FolderTree> tree_;
  int node_;
  std::string failure_;
};

inline std::unique_ptr<platform::Folder> FolderTree::Open(int node) {
  return std::make_unique<TreeFolder>(shared_from_this(), node);
}

}  // namespace vardle::cleaning::test_doubles

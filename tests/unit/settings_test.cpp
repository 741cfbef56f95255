/*
 * Checks how stored registry values turn into a Settings object: which types and lengths count,
 * what missing values give, and in which order the names are asked for. A RegistryPlatform answers
 * for the settings key from a map held in memory and notes each key opened and each value read,
 * while its other calls go to one shared native backend. The tests build such a platform, call
 * ReadSettings on it and compare the result and, in one test, the notes.
 */
#include "cleaning/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cleaning_test_platform.h"

namespace vardle::cleaning {
namespace {

using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegSz;
using test_doubles::FakeKey;
using test_doubles::FakeValue;

// Created at the first call and kept until the program ends, because the platforms built on it
// hold on to it by reference or pointer while the tests run.
platform::Platform& Native() {
  static const std::unique_ptr<platform::Platform> native =
      platform::CreateNativePlatform(0, nullptr);
  return *native;
}

// The settings key holds `values`, or does not open at all.
class RegistryPlatform : public test::ForwardingPlatform {
 public:
  explicit RegistryPlatform(std::optional<std::map<std::string, FakeValue>> values)
      : ForwardingPlatform(Native()), values_(std::move(values)) {}

  std::unique_ptr<platform::RegistryKey> OpenCurrentUserKey(const std::string& subKey) override {
    // Noted before the check, so a request for a wrong key shows up in the list too.
    openedKeys.push_back(subKey);
    if (!values_ || subKey != "Software\\Kelvane\\Trosset") return nullptr;
    // The key writes the names it is asked for into this object's list, so it must not outlive the
    // platform.
    return std::make_unique<FakeKey>(*values_, &reads);
  }

  std::vector<std::string> openedKeys;
  std::vector<std::string> reads;

 private:
  // Empty optional and empty map differ: the first makes the key fail to open, the second opens a
  // key without values.
  std::optional<std::map<std::string, FakeValue>> values_;
};

using Values = std::map<std::string, FakeValue>;

using test_doubles::Dword;

// One stored value is tried in two roles, as the method number and as a switch; the switch is on
// exactly where the method is not zero.
struct SettingsCase {
  const char* what;
  FakeValue stored;
  std::uint8_t method;  // when stored as "SecureDeleteAlgorithm"
  bool on;              // when stored as "DelVARDLECache"
};

TEST(ReadSettings, TakesTheLowByteOfDwordsOfAtMostFourBytes) {
  FakeValue unfetchable = Dword(3);
  unfetchable.fetchable = false;
  // Only the lowest byte counts, even for a switch: 0x103 gives 3, but 0x100 gives 0 and so "off",
  // although the number itself is not zero. Data shorter than four bytes is read from its low end,
  // so {0, 7} gives 0. A wrong type, more than four bytes or a failed fetch gives 0 as well, not
  // an error.
  const std::vector<SettingsCase> cases = {
      {"plain", Dword(3), 3, true},
      {"0x103: the low byte", Dword(0x103), 3, true},
      {"0x100: low byte zero", Dword(0x100), 0, false},
      {"0xFF", Dword(0xFF), 255, true},
      {"zero", Dword(0), 0, false},
      {"string \"1\"", {kRegSz, {'1', 0}}, 0, false},
      {"binary of four bytes", {kRegBinary, {1, 0, 0, 0}}, 0, false},
      {"one byte, little-endian", {kRegDword, {5}}, 5, true},
      {"two bytes, low byte first", {kRegDword, {0, 7}}, 0, false},
      {"no data", {kRegDword, {}}, 0, false},
      {"five bytes: too long", {kRegDword, {3, 0, 0, 0, 0}}, 0, false},
      {"data that cannot be fetched", unfetchable, 0, false},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryPlatform methodPlatform(Values{{"SecureDeleteAlgorithm", c.stored}});
    EXPECT_EQ(ReadSettings(methodPlatform).method, c.method);
    RegistryPlatform flagPlatform(Values{{"DelVARDLECache", c.stored}});
    EXPECT_EQ(ReadSettings(flagPlatform).cache, c.on);
  }
}

TEST(ReadSettings, ReadsTheValuesInOrder) {
  // CleanBrowserCache and CleanBrowserCookies are left out on purpose of the map: they must come
  // out false and still appear among the reads.
  RegistryPlatform platform(Values{{"SecureDeleteAlgorithm", Dword(10)},
                                   {"DelVARDLECache", Dword(0)},
                                   {"DelVARDLECookies", Dword(1)},
                                   {"DelVARDLEHistory", Dword(2)},
                                   {"VerifyLastPass", Dword(1)},
                                   {"CleanBrowserHistory", Dword(1)},
                                   {"CleanBrowserSessions", Dword(0)}});
  const Settings settings = ReadSettings(platform);
  EXPECT_EQ(settings.method, 10);
  EXPECT_FALSE(settings.cache);
  EXPECT_TRUE(settings.cookies);
  EXPECT_TRUE(settings.history);
  EXPECT_TRUE(settings.verifyLastPass);
  EXPECT_FALSE(settings.browserCache);
  EXPECT_FALSE(settings.browserCookies);
  EXPECT_TRUE(settings.browserHistory);
  EXPECT_FALSE(settings.browserSessions);
  EXPECT_EQ(platform.openedKeys, std::vector<std::string>{"Software\\Kelvane\\Trosset"});
  // The map sorts its names alphabetically, so this order can only come from ReadSettings itself.
  EXPECT_EQ(platform.reads,
            (std::vector<std::string>{"SecureDeleteAlgorithm", "DelVARDLECache", "DelVARDLECookies",
                                      "DelVARDLEHistory", "VerifyLastPass", "CleanBrowserCache",
                                      "CleanBrowserCookies", "CleanBrowserHistory",
                                      "CleanBrowserSessions"}));
}

TEST(ReadSettings, DefaultsWhenTheKeyDoesNotOpenOrValuesAreMissing) {
  // First a key that does not open, then one that opens but is empty; both must give method 0 and
  // all switches off.
  for (const std::optional<Values>& values :
       {std::optional<Values>{}, std::optional<Values>{Values{}}}) {
    RegistryPlatform platform(values);
    const Settings settings = ReadSettings(platform);
    EXPECT_EQ(settings.method, 0);
    EXPECT_FALSE(settings.cache);
    EXPECT_FALSE(settings.cookies);
    EXPECT_FALSE(settings.history);
  }
}

}  // namespace
}  // namespace vardle::cleaning

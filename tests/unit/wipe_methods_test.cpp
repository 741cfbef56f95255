/*
 * Pins the wipe methods down to single bytes: their names, descriptions, pass lists and the block
 * a pass produces. PassListOf turns a method number into a list of passes, and FillPassBuffer
 * takes such a list with a zero-based index and fills one block. A random pass also asks its
 * SeedSource for a seed, reseeds the generator and repeats one drawn byte over the block. The
 * generator keeps its state between calls, so tests that expect certain draws fix the seed first.
 */
#include "shredder/wipe_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vardle::shredder {
namespace {

using Bytes = std::vector<std::uint8_t>;

// For a byte pass the second member is the value written; for a random pass the second and third
// are the lowest and highest byte accepted.
TShredTypeInfo Byte(std::uint8_t value) { return {kFillByte, value, 0xFF, {}}; }
TShredTypeInfo Rnd() { return {kFillRandom, 0x00, 0xFF, {}}; }
TShredTypeInfo Pat(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return {kFillPattern, 0x00, 0xFF, {a, b, c}};
}

// Gives the same seed on each call, which makes random passes predictable. The counter is held by
// pointer, so it must outlive the returned source.
SeedSource FixedSeed(std::uint32_t seed, int* calls = nullptr) {
  return [seed, calls] {
    if (calls != nullptr) {
      ++*calls;
    }
    return seed;
  };
}

// An empty block passes too, so callers have to give the block its size first.
bool AllBytesAre(const Bytes& block, std::uint8_t value) {
  return std::ranges::all_of(block, [value](std::uint8_t b) { return b == value; });
}

// --- catalogue

TEST(ShredMethodNames, AreTheElevenNamesInMethodOrder) {
  // The index is the method number that PassListOf and the descriptions use as well: "Do Not Wipe"
  // is 0, "Single Pass" is 1. Moving a name would pair it with another method's passes.
  const std::array<std::string_view, 11> expected = {
      "Do Not Wipe",
      "Single Pass",
      "Triple Pass",
      "U.S. Standard, DoD 5220.22-M (7 passes)",
      "US Navy NAVSO P-5239-26 (RLL) (3 passes)",
      "US Navy NAVSO P-5239-26 (MFM) (3 passes)",
      "US Army AR380-19 (3 passes)",
      "German Standard, VSITR (7 passes)",
      "Russian Standard, GOST P50739-95 (7 passes)",
      "Peter Gutmann (35 passes)",
      "Bruce Schneier (7 passes)",
  };
  EXPECT_EQ(ShredMethodNames, expected);
}

struct DescriptionCase {
  std::size_t method;
  std::size_t length;
  std::string_view start;
  std::string_view inner;  // a stretch whose spelling or punctuation must stay
  std::string_view end;
};

TEST(ShredMethodDescriptions, KeepEveryTextByteForByte) {
  // Misspellings belong to the expected text. Correcting "Acording" changes the length; correcting
  // "complimentary" keeps the length but breaks the match. Lengths count bytes, so the \r\n in
  // method 9 counts as two.
  const DescriptionCase cases[] = {
      {0, 191, "Delete items without", "(deleted-only) information", "can be recovered."},
      {1, 109, "The fastest but", "Overwrite all data with zeros", "in a single pass."},
      {2, 194, "Triple Pass consists", "two complimentary passes", "from recovering data."},
      {3, 244, "U.S. Department", "method 'd' of the", "Sanitation Matrix."},
      {4, 644, "Navy Staff Office",
       "5239, \"Information Systems Security (INFOSEC) Program "
       "Guidelines\" is issued",
       "patterned for RLL and one random."},
      {5, 607, "Navy Staff Office", "MFM pattern.This procedure calls for three passses,",
       "patterned for MFM and one random."},
      {6, 223, "US Army AR380-19", "a character with it's compliment.", "it's compliment."},
      {7, 228, "Acording to 12 VSITR", "fuer Sicherheit", "in last pass with AA."},
      {8, 168, "Russian GOST", "a single pass of zeroes", "of random characters."},
      {9, 577, "Peter Gutmann (Department", "extremely reliable. \r\nNOTE: Although",
       "floppy or hard drive."},
      {10, 226, "Bruce Schneier offers", "with all ones, the second time with all zeros",
       "pseudo-random sequence."},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method));
    const std::string_view text = ShredMethodDescriptions[c.method];
    EXPECT_EQ(text.size(), c.length);
    EXPECT_TRUE(text.starts_with(c.start));
    EXPECT_NE(text.find(c.inner), std::string_view::npos);
    EXPECT_TRUE(text.ends_with(c.end));
  }
  // The table row for method 4 uses its inner stretch for the quoted title, so the spelling
  // "passses" is checked here; method 5 has it in its own row.
  EXPECT_NE(ShredMethodDescriptions[4].find("three passses"), std::string_view::npos);
}

struct PassListCase {
  std::uint8_t method;
  std::vector<TShredTypeInfo> passes;
};

class PassListOfMethod : public ::testing::TestWithParam<PassListCase> {};

TEST_P(PassListOfMethod, YieldsExactlyThePublishedPasses) {
  const PassListCase& c = GetParam();
  const std::optional<PassList> list = PassListOf(c.method);
  // Stops the test when there is no list, since the lines below dereference the optional.
  ASSERT_TRUE(list.has_value());
  // Count is stored beside the vector and has to agree with its size.
  EXPECT_EQ(list->Count, static_cast<int>(c.passes.size()));
  EXPECT_EQ(list->Passes, c.passes);
}

// Shared by methods 4 and 5, whose descriptions differ but whose passes are the same.
const std::vector<TShredTypeInfo> kNavso = {Byte(0xEB), Byte(0x14), Rnd()};
const std::vector<TShredTypeInfo> kVsitr = {Byte(0x00), Byte(0xFF), Byte(0x00), Byte(0xFF),
                                            Byte(0x00), Byte(0xFF), Byte(0xAA)};

// clang-format off
const std::vector<TShredTypeInfo> kGutmann = {
    Rnd(), Rnd(), Rnd(), Rnd(),
    Byte(0x55), Byte(0xAA),
    Pat(0xB4, 0x7C, 0x24), Pat(0x7C, 0x24, 0xB4), Pat(0x24, 0xB4, 0x7C),
    Byte(0x00), Byte(0x11), Byte(0x22), Byte(0x33), Byte(0x44), Byte(0x55), Byte(0x66), Byte(0x77),
    Byte(0x88), Byte(0x99), Byte(0xAA), Byte(0xBB), Byte(0xCC), Byte(0xDD), Byte(0xEE), Byte(0xFF),
    Pat(0xB4, 0x7C, 0x24), Pat(0x7C, 0x24, 0xB4), Pat(0x24, 0xB4, 0x7C),
    Pat(0x6D, 0xB6, 0xDB), Pat(0xB6, 0xDB, 0x6D), Pat(0xB6, 0x6D, 0xDB),
    Rnd(), Rnd(), Rnd(), Rnd(),
};

INSTANTIATE_TEST_SUITE_P(
    EveryMethod, PassListOfMethod,
    ::testing::Values(
        PassListCase{1, {Byte(0x00)}},
        PassListCase{2, {Byte(0x00), Byte(0x00), Rnd()}},
        PassListCase{3, {Byte(0x00), Byte(0x01), Byte(0x00), Byte(0x01), Byte(0x00), Byte(0x01), Rnd()}},
        PassListCase{4, kNavso},
        PassListCase{5, kNavso},
        PassListCase{6, {Rnd(), Byte(0xEB), Byte(0x14)}},
        PassListCase{7, kVsitr},
        PassListCase{8, kVsitr},
        PassListCase{9, kGutmann},
        PassListCase{10, {Byte(0x01), Byte(0x00), Rnd(), Rnd(), Rnd(), Rnd(), Rnd()}}),
    [](const ::testing::TestParamInfo<PassListCase>& info) {
      // Test names must be unique and may hold just letters, digits and underscores.
      // std::to_string treats the uint8_t as a number, giving Method9 and not a control character.
      return "Method" + std::to_string(info.param.method);
    });
// clang-format on

TEST(PassListOf, HasNoListForPlainDeleteOrUnknownMethods) {
  // 0 is a known method without passes, 11 the first number past the names, and 255 the largest a
  // uint8_t holds. The loop uses int so that a failure prints a number, not a character.
  for (const int method : {0, 11, 12, 255}) {
    EXPECT_FALSE(PassListOf(static_cast<std::uint8_t>(method)).has_value()) << method;
  }
}

// --- FillPattern

struct PatternCase {
  Bytes pattern;
  std::size_t blockSize;
  Bytes expected;
};

TEST(FillPattern, WritesWholeCopiesThenTheFirstBytesOfTheRest) {
  const PatternCase cases[] = {
      {{1, 2, 3}, 7, {1, 2, 3, 1, 2, 3, 1}},
      {{1, 2, 3}, 8, {1, 2, 3, 1, 2, 3, 1, 2}},
      {{1, 2, 3}, 6, {1, 2, 3, 1, 2, 3}},
      {{1, 2, 3}, 2, {1, 2}},  // longer than the block: only its start fits
      {{9}, 4, {9, 9, 9, 9}},
      {{}, 4, {0xEE, 0xEE, 0xEE, 0xEE}},  // empty pattern: block unchanged
      {{1, 2, 3}, 0, {}},
  };
  for (const PatternCase& c : cases) {
    // 0xEE occurs in none of the patterns, so a byte that was left unwritten stays visible.
    Bytes block(c.blockSize, 0xEE);
    FillPattern(c.pattern, block);
    EXPECT_EQ(block, c.expected) << "pattern of " << c.pattern.size() << ", block of "
                                 << c.blockSize;
  }
}

// --- FillPassBuffer

TEST(FillPassBuffer, GutmannPatternPassRestartsOnlyAtTheBlockStart) {
  // Copied out because the optional is a temporary; a reference into it would dangle after this
  // line.
  const std::vector<TShredTypeInfo> passes = PassListOf(9)->Passes;
  Bytes block(kBlockSize, 0);
  FillPassBuffer(passes, 6, block, FixedSeed(1));  // pass 7: B4 7C 24
  for (std::size_t i = 0; i + 2 < kBlockSize; i += 3) {
    ASSERT_EQ(Bytes(block.begin() + i, block.begin() + i + 3), (Bytes{0xB4, 0x7C, 0x24})) << i;
  }
  // 4096 is 1365 * 3 + 1: the last whole triple starts at 4092, and one byte is left over for B4,
  // the start of the next copy.
  EXPECT_EQ(block[4093], 0x7C);
  EXPECT_EQ(block[4094], 0x24);
  EXPECT_EQ(block[4095], 0xB4);

  // Reuses the block whose last fill ended one byte into its pattern. Starting at B6 and not 6D
  // shows that no offset carries over.
  FillPassBuffer(passes, 30, block, FixedSeed(1));  // pass 31: B6 6D DB
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0xB6, 0x6D, 0xDB, 0xB6}));
  EXPECT_EQ(block[4095], 0xB6);
}

TEST(FillPassBuffer, FillsByteAndOneBytePatternPassesWithThatByte) {
  // The pattern pass has 0x00 as its second member and 0x5A as its pattern, so the block reveals
  // which of the two was used.
  const std::vector<TShredTypeInfo> passes = {Byte(0xEB), {kFillPattern, 0x00, 0xFF, {0x5A}}};
  int seedCalls = 0;
  Bytes block(kBlockSize, 0);
  FillPassBuffer(passes, 0, block, FixedSeed(7, &seedCalls));
  EXPECT_TRUE(AllBytesAre(block, 0xEB));
  FillPassBuffer(passes, 1, block, FixedSeed(7, &seedCalls));
  EXPECT_TRUE(AllBytesAre(block, 0x5A));
  EXPECT_EQ(seedCalls, 0) << "only random passes take a seed";
}

struct RandomPassCase {
  std::uint32_t seed;
  std::uint8_t low;
  std::uint8_t expected;
};

TEST(FillPassBuffer, RandomPassReseedsThenDrawsOneByteInRange) {
  // Expected bytes follow from state = state * 0x08088405 + 1 and the upper
  // 32 bits of state * 255: seed 1 draws 8 then 219; seed 5 draws 40, 45, 145.
  const RandomPassCase cases[] = {
      {1, 0x00, 8},
      {1, 0x80, 219},  // 8 lies below the range: drawn again
      {5, 0x80, 145},  // two draws below the range
      {0xDEADBEEF, 0x00, 94},
  };
  for (const RandomPassCase& c : cases) {
    const std::vector<TShredTypeInfo> passes = {{kFillRandom, c.low, 0xFF, {}}};
    // Starts as 0xFF, a value no draw gives, so a block left unfilled would fail.
    Bytes block(kBlockSize, 0xFF);
    int seedCalls = 0;
    random::Reseed(999);  // whatever came before must not matter
    FillPassBuffer(passes, 0, block, FixedSeed(c.seed, &seedCalls));
    EXPECT_TRUE(AllBytesAre(block, c.expected)) << "seed " << c.seed << " gave " << int{block[0]};
    // A retry continues the same sequence without a new seed: seed 5 with low bound 0x80 needs
    // three draws but still one call.
    EXPECT_EQ(seedCalls, 1);
  }
}

// A draw is the upper 32 bits of state * 255, which is at most 254 even for the largest state.
TEST(FillPassBuffer, RandomPassNeverWritesFF) {
  const std::vector<TShredTypeInfo> passes = {Rnd()};
  Bytes block(kBlockSize);
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    FillPassBuffer(passes, 0, block, FixedSeed(seed));
    ASSERT_NE(block[0], 0xFF) << "seed " << seed;
    ASSERT_TRUE(AllBytesAre(block, block[0]));
  }
}

TEST(FillPassBuffer, RandomPassWithARangeNoDrawReachesStillEnds) {
  // Draws cover 0..254 only; an unguarded retry loop would never end here.
  const std::vector<TShredTypeInfo> passes = {{kFillRandom, 0xFF, 0xFF, {}}};
  Bytes block(kBlockSize, 0);
  FillPassBuffer(passes, 0, block, FixedSeed(3));
  // The block began as zeros, so this also shows that the pass still fills it once it stops
  // retrying.
  EXPECT_TRUE(AllBytesAre(block, 0xFF));
}

// Covers an index one past the end, a negative index and an empty list. 0x11 differs from the
// block's 0xEE, so an index clamped to the existing pass would show.
TEST(FillPassBuffer, LeavesTheBlockForAPassThatDoesNotExist) {
  const std::vector<TShredTypeInfo> passes = {Byte(0x11)};
  Bytes block(kBlockSize, 0xEE);
  FillPassBuffer(passes, 1, block, FixedSeed(1));
  FillPassBuffer(passes, -1, block, FixedSeed(1));
  FillPassBuffer({}, 0, block, FixedSeed(1));
  EXPECT_TRUE(AllBytesAre(block, 0xEE));
}

// --- the generator

TEST(RandomGenerator, FollowsTheLinearCongruentialSequence) {
  random::Reseed(12345);
  // The range scales the result but does not affect how the state advances. Changing one range
  // leaves later draws alone, while adding or removing an entry shifts them.
  const std::uint32_t ranges[] = {255, 255, 255, 1000, 0xFFFFFFFFU, 1};
  const std::uint32_t expected[] = {98, 73, 20, 553, 2721613529U, 0};
  for (std::size_t i = 0; i < std::size(ranges); ++i) {
    EXPECT_EQ(random::Draw(ranges[i]), expected[i]) << "draw " << i;
  }
  random::Reseed(0);
  EXPECT_EQ(random::Draw(0xFFFFFFFFU), 0U);  // state 1
  // The state is now 1 * 134775813 + 1 = 134775814, and with this range a draw returns the state
  // minus one.
  EXPECT_EQ(random::Draw(0xFFFFFFFFU), 134775813U);
  EXPECT_EQ(random::Draw(0xFFFFFFFFU), 3698175006U);
}

TEST(RandomGenerator, RandomPassesOnSeveralThreadsEachGiveTheirSeedsByte) {
  // Reseed and draw happen as one step, so a pass's byte depends on its seed
  // alone even while other threads draw (and the race detector stays quiet).
  const std::vector<TShredTypeInfo> passes = {{kFillRandom, 0x80, 0xFF, {}}};
  // Sized before the threads start and not resized later, so each thread's reference stays valid.
  // Each thread writes its own element, which needs no lock.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&passes, &mismatch = mismatches[t]] {
      Bytes block(kBlockSize);
      for (int i = 0; i < 500; ++i) {
        FillPassBuffer(passes, 0, block, FixedSeed(5));
        // With seed 5 the draws are 40, 45 and 145, and 145 is the first to reach 0x80. A foreign
        // draw slipping in between would shift the sequence and could leave another byte.
        mismatch += AllBytesAre(block, 145) ? 0 : 1;
        // Moves the generator on outside a pass, to disturb the passes of the other threads.
        random::Draw(255);
      }
    });
  }
  for (std::thread& thread : threads) {
    // Joining makes the counts visible to this thread before they are compared, and destroying a
    // thread that is still joinable would end the program.
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vardle::shredder

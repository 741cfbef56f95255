// The catalogue of the eleven wipe methods and the rule that turns one
// overwrite pass into the bytes of a 4096-byte block. Pure code: nothing here
// touches a file or the system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vardle::shredder {

inline constexpr std::size_t kBlockSize = 4096;
// Blocks written by one call before progress is told and a stop is heeded:
// 4 MiB, one vectored write of IOV_MAX blocks on Linux.
inline constexpr std::uint64_t kBlocksPerBatch = 1024;
inline constexpr std::uint8_t kHighestMethod = 10;
inline constexpr std::size_t kMaxPasses = 36;

// How a pass fills the block.
enum PassKind : std::uint8_t {
  kFillByte = 1,     // every byte is Value
  kFillPattern = 2,  // the block is filled from Pattern
  kFillRandom = 5,   // every byte is one random byte in Value..High
};

// One overwrite pass.
struct TShredTypeInfo {
  std::uint8_t Kind{};
  std::uint8_t Value{};
  std::uint8_t High{};
  std::vector<std::uint8_t> Pattern;  // kind 2 only
  friend bool operator==(const TShredTypeInfo&, const TShredTypeInfo&) = default;
};

struct PassList {
  std::vector<TShredTypeInfo> Passes;  // pass 1 first
  int Count{};
};

extern const std::array<std::string_view, 11> ShredMethodNames;
extern const std::array<std::string_view, 11> ShredMethodDescriptions;

// The pass list of methods 1..10; nullopt for 0 and numbers above 10.
std::optional<PassList> PassListOf(std::uint8_t method);

// Where a random pass takes its seed: the low 32 bits of the performance
// counter, or the tick count where the counter cannot be read.
using SeedSource = std::function<std::uint32_t()>;

// Fills `block` for the pass at `passIndex` (0-based). A random pass reseeds
// the process-wide generator from `seed` right before its draw.
void FillPassBuffer(std::span<const TShredTypeInfo> passes, int passIndex,
                    std::span<std::uint8_t> block, const SeedSource& seed);

// Whole copies of `pattern`, then its first (size mod length) bytes. An empty
// pattern or an empty block leaves the block as it is.
void FillPattern(std::span<const std::uint8_t> pattern, std::span<std::uint8_t> block);

// The process-wide 32-bit linear congruential generator.
namespace random {
void Reseed(std::uint32_t seed);
// state = state * 0x08088405 + 1; answers the upper 32 bits of state * n.
std::uint32_t Draw(std::uint32_t n);
}  // namespace random

}  // namespace vardle::shredder

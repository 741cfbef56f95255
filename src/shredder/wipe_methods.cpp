// The wipe method catalogue, the fill rule of one pass, and the process-wide
// random generator that random passes draw from.
#include "shredder/wipe_methods.h"

#include <algorithm>
#include <mutex>

namespace vardle::shredder {

// Turns a method number into a list of passes, and one pass into the bytes of a block. PassListOf
// expands a compact constexpr recipe into a list the caller owns; FillPassBuffer then takes one
// entry of such a list by index and fills the block by its kind. The method number is the index
// into the names, the descriptions and the recipes, so the three tables must keep one order.
// Random passes alone touch shared state: a single generator behind a mutex, which random::Reseed
// and random::Draw reach as well.
const std::array<std::string_view, 11> ShredMethodNames = {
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

// The texts stand exactly as published, spelling included.
const std::array<std::string_view, 11> ShredMethodDescriptions = {
    // 0
    "Delete items without wiping the space allocated to these items. Please note "
    "that just deleting items does not ensure your privacy, because unwiped "
    "(deleted-only) information can be recovered.",
    // 1
    "The fastest but the least secured data destruction algorithm. Overwrite all "
    "data with zeros in a single pass.",
    // 2
    "Triple Pass consists of two complimentary passes followed by a random pass. "
    "This is an extra level of security beyond the Single Pass that helps to "
    "prevent any sole program from recovering data.",
    // 3
    "U.S. Department of Defense specifies a seven pass extended character rotation "
    "overwrite algorithm in the DoD 5220.22-M specification. This method conforms "
    "to the overwriting standards as well as method 'd' of the Cleaning and "
    "Sanitation Matrix.",
    // 4
    "Navy Staff Office Publication (NAVSO Pub) 5239, \"Information Systems Security "
    "(INFOSEC) Program Guidelines\" is issued by the Naval Information Systems "
    "Management Center. Disk controllers use a variety of encoding techniques to "
    "convert the computer data to a format suitable for the magnetic data storage "
    "media. Typically, ST506 style disk drives use Modified Frequency Modulation "
    "(MFM) encoding: SCSI and ATA/IDE drives use a Run Length Limited (RLL) "
    "encoding scheme. If you are uncertain as to the drive encoding technique, use "
    "this pattern. This procedure calls for three passses, one flush, one "
    "specifically patterned for RLL and one random.",
    // 5
    "Navy Staff Office Publication (NAVSO Pub) 5239, \"Information Systems Security "
    "(INFOSEC) Program Guidelines\" is issued by the Naval Information Systems "
    "Management Center. Disk controllers use a variety of encoding techniques to "
    "convert the computer data to a format suitable for the magnetic data storage "
    "media. Typically, ST506 style disk drives use Modified Frequency Modulation "
    "(MFM) encoding: SCSI and ATA/IDE drives use a Run Length Limited (RLL) "
    "encoding scheme. This algorithm implements MFM pattern.This procedure calls "
    "for three passses, one flush, one specifically patterned for MFM and one "
    "random.",
    // 6
    "US Army AR380-19 is the level specified by the United States Army in section "
    "4.2 of the Document AR380-19 Information Systems Security. This procedure "
    "calls for three passes, one random and a character with it's compliment.",
    // 7
    "Acording to 12 VSITR (instruction #11, 29th Nov. 1999), issued by Bundesamt "
    "fuer Sicherheit in der Informationstechnik (BSI), each sector will be "
    "overwritten with three alternating patterns of 00 and FF and in last pass with "
    "AA.",
    // 8
    "Russian GOST P50739-95 is the purge required by the Russian Federation. This "
    "procedure calls for a single pass of zeroes followed by a single pass of "
    "random characters.",
    // 9
    "Peter Gutmann (Department of Computer Science, University of Auckland) has "
    "published a paper in the Sixth USENIX Security Symposium Proceedings (San "
    "Jose, California, July 22-25, 1996). He suggests methods for ensuring that the "
    "recovery of data from these media can be made as difficult as possible for an "
    "attacker. He offers the 35 overwrite pass algorithm. This algorithm is slow "
    "but extremely reliable. \r\nNOTE: Although the 35-pass is complete overkill, "
    "even stated by the author in a follow up note, it does include all schemes "
    "that could apply to any floppy or hard drive.",
    // 10
    "Bruce Schneier offers seven pass overwriting algorithm in his Applied "
    "Cryptography book. This first time with all ones, the second time with all "
    "zeros, and the five times with a cryptographically secure pseudo-random "
    "sequence."};

namespace {

// One pass of the catalogue in compact form; every pass has High 0xFF and
// patterns are three bytes long.
struct PassRecipe {
  // A PassKind value; it decides which of the two fields below is read.
  std::uint8_t kind;
  // The fill byte of a B() pass, or the lowest byte an R() pass may draw; a P() pass leaves it at
  // 0.
  std::uint8_t value;
  // Holds zeros unless the kind is kFillPattern, and is copied out for that kind only.
  std::array<std::uint8_t, 3> pattern;
};

// Becomes High in each expanded pass, though only the random kind reads it.
constexpr std::uint8_t kHighestByte = 0xFF;

// Named after the notation of the published lists: B(xx) fills with one byte,
// R() with one random byte, P(xx yy zz) with a three-byte pattern.
constexpr PassRecipe B(std::uint8_t value) { return {kFillByte, value, {}}; }
// Low bound 0x00 with High 0xFF accepts whatever the generator draws, so a catalogue pass never
// has to draw twice.
constexpr PassRecipe R() { return {kFillRandom, 0x00, {}}; }
constexpr PassRecipe P(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return {kFillPattern, 0x00, {a, b, c}};
}

// The array sizes are deduced from the initialisers, so adding or removing an entry changes the
// method's pass count with no other edit.
constexpr std::array kSinglePass = {B(0x00)};
constexpr std::array kTriplePass = {B(0x00), B(0x00), R()};
constexpr std::array kDoD = {B(0x00), B(0x01), B(0x00), B(0x01), B(0x00), B(0x01), R()};
constexpr std::array kNavso = {B(0xEB), B(0x14), R()};  // RLL and MFM alike
constexpr std::array kArmy = {R(), B(0xEB), B(0x14)};
constexpr std::array kVsitr = {B(0x00), B(0xFF), B(0x00), B(0xFF),
                               B(0x00), B(0xFF), B(0xAA)};  // GOST alike
// clang-format off
constexpr std::array kGutmann = {
    R(), R(), R(), R(),                                                      // 1-4
    B(0x55), B(0xAA),                                                        // 5-6
    P(0xB4, 0x7C, 0x24), P(0x7C, 0x24, 0xB4), P(0x24, 0xB4, 0x7C),           // 7-9
    B(0x00), B(0x11), B(0x22), B(0x33), B(0x44), B(0x55), B(0x66), B(0x77),  // 10-17
    B(0x88), B(0x99), B(0xAA), B(0xBB), B(0xCC), B(0xDD), B(0xEE), B(0xFF),  // 18-25
    P(0xB4, 0x7C, 0x24), P(0x7C, 0x24, 0xB4), P(0x24, 0xB4, 0x7C),           // 26-28
    P(0x6D, 0xB6, 0xDB), P(0xB6, 0xDB, 0x6D), P(0xB6, 0x6D, 0xDB),           // 29-31
    R(), R(), R(), R(),                                                      // 32-35
};
// clang-format on
constexpr std::array kSchneier = {B(0x01), B(0x00), R(), R(), R(), R(), R()};

// Slot 0 is an empty placeholder that PassListOf turns away before indexing. The size follows
// kHighestMethod: raising that without adding a row leaves an empty span, and the new method would
// get a list of no passes.
constexpr std::array<std::span<const PassRecipe>, kHighestMethod + 1> kRecipes = {
    std::span<const PassRecipe>{},
    kSinglePass,
    kTriplePass,
    kDoD,
    kNavso,
    kNavso,
    kArmy,
    kVsitr,
    kVsitr,
    kGutmann,
    kSchneier,
};

// Guards the hand-written table: 4 + 2 + 3 + 16 + 3 + 3 + 4 entries make 35, and a dropped or
// doubled one stops the build.
static_assert(kGutmann.size() == 35 && kGutmann.size() < kMaxPasses);

TShredTypeInfo ToPassInfo(const PassRecipe& recipe) {
  TShredTypeInfo pass{recipe.kind, recipe.value, kHighestByte, {}};
  if (recipe.kind == kFillPattern) {
    pass.Pattern.assign(recipe.pattern.begin(), recipe.pattern.end());
  }
  return pass;
}

// The one generator of the process. Workers draw from it while the main
// thread may reseed, so every access holds the lock.
class Generator {
 public:
  // The seed itself is never handed out, because a draw steps the state first: after Reseed(0) the
  // state becomes 1, and the next draw is 0 for every n.
  void Reseed(std::uint32_t seed) {
    const std::lock_guard lock(mutex_);
    state_ = seed;
  }

  // The answer lies in 0..n-1, and is 0 when n is 0.
  std::uint32_t Draw(std::uint32_t n) {
    const std::lock_guard lock(mutex_);
    return DrawLocked(n);
  }

  // Reseeds and draws over 0..254 until the number lies in low..high, all
  // under one lock so that a pass's byte depends on its seed alone.
  std::uint8_t DrawByteInRange(std::uint32_t seed, std::uint8_t low, std::uint8_t high) {
    constexpr std::uint32_t kDrawRange = 255;  // 0..254: a random pass never gives 0xFF
    const std::lock_guard lock(mutex_);
    state_ = seed;
    // Keeps the loop below from running forever. With low and high both 255 the cap is 254, so 255
    // is returned without a draw; a reversed range such as 10..5 returns 10 in the same way.
    if (low > std::min<std::uint32_t>(high, kDrawRange - 1)) {
      return low;  // no draw could ever land in the range
    }
    std::uint32_t r = DrawLocked(kDrawRange);
    // Rejecting and redrawing ends in time: the multiplier is 1 modulo 4 and the increment is odd,
    // so the state runs through all 2^32 values before it repeats.
    while (r < low || r > high) {
      r = DrawLocked(kDrawRange);
    }
    return static_cast<std::uint8_t>(r);
  }

 private:
  // The caller must hold mutex_. A std::mutex cannot be locked twice by one thread, which is why
  // DrawByteInRange calls this and not Draw.
  std::uint32_t DrawLocked(std::uint32_t n) {
    // Relies on unsigned arithmetic wrapping modulo 2^32; a wider or signed type would change the
    // sequence.
    state_ = state_ * 0x08088405U + 1U;
    // Widening before the multiplication keeps the upper half of the product. State 0x80000000
    // with n 255 gives 0x7F80000000, and the shift leaves 127.
    return static_cast<std::uint32_t>((std::uint64_t{state_} * n) >> 32);
  }

  std::mutex mutex_;
  // Zero until the first reseed, so draws made before one follow the same sequence in every run.
  std::uint32_t state_ = 0;
};

// Built on the first call; the language makes that initialisation happen once even when several
// threads arrive together.
Generator& TheGenerator() {
  static Generator generator;
  return generator;
}

}  // namespace

std::optional<PassList> PassListOf(std::uint8_t method) {
  // Also the bounds check for kRecipes[method] below.
  if (method == 0 || method > kHighestMethod) {
    return std::nullopt;
  }
  PassList list;
  for (const PassRecipe& recipe : kRecipes[method]) {
    list.Passes.push_back(ToPassInfo(recipe));
  }
  // Taken from the list just built, so Count and Passes agree.
  list.Count = static_cast<int>(list.Passes.size());
  return list;
}

void FillPassBuffer(std::span<const TShredTypeInfo> passes, int passIndex,
                    std::span<std::uint8_t> block, const SeedSource& seed) {
  // Index 0 is pass 1, so an index equal to the number of passes is already out of range.
  if (passIndex < 0 || static_cast<std::size_t>(passIndex) >= passes.size()) {
    return;  // no such pass: the block keeps what it holds
  }
  const TShredTypeInfo& pass = passes[static_cast<std::size_t>(passIndex)];
  switch (pass.Kind) {
    case kFillByte:
      std::ranges::fill(block, pass.Value);
      break;
    case kFillPattern:
      if (pass.Pattern.size() == 1) {
        std::ranges::fill(block, pass.Pattern.front());
      } else {
        FillPattern(pass.Pattern, block);
      }
      break;
    case kFillRandom:
      // One byte is drawn for the whole block, not one per position. As an argument, seed() runs
      // before the generator's lock is taken, so a slow seed source does not hold up other
      // threads.
      std::ranges::fill(block, TheGenerator().DrawByteInRange(seed(), pass.Value, pass.High));
      break;
    default:
      break;  // no other kind exists; the block is left as it is
  }
}

void FillPattern(std::span<const std::uint8_t> pattern, std::span<std::uint8_t> block) {
  // Without this the loop below would never end, since the space left is always at least zero.
  if (pattern.empty()) {
    return;
  }
  auto out = block.begin();
  // For a 4096-byte block and three pattern bytes this makes 1365 copies, 4095 bytes, and leaves
  // one byte for the line after the loop.
  while (static_cast<std::size_t>(block.end() - out) >= pattern.size()) {
    out = std::ranges::copy(pattern, out).out;
  }
  // Fewer bytes than one pattern are left here, possibly none, so the read stays inside the
  // pattern.
  std::copy_n(pattern.begin(), block.end() - out, out);
}

namespace random {

// A random pass sets its own seed under the lock, so reseeding here does not alter its byte. The
// reverse does not hold: a random pass between this call and a Draw replaces the state.
void Reseed(std::uint32_t seed) { TheGenerator().Reseed(seed); }

std::uint32_t Draw(std::uint32_t n) { return TheGenerator().Draw(n); }

}  // namespace random

}  // namespace vardle::shredder

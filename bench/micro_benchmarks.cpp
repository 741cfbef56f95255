// Google Benchmark programs for the pure code on the hot paths: filling the
// block of each pass kind, the pattern fill, the log's time stamp and the
// settings-file parser on a large export.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cleaning/timestamp.h"
#include "platform/reg_file.h"
#include "shredder/wipe_methods.h"

namespace {

using vardle::shredder::kBlockSize;
using vardle::shredder::TShredTypeInfo;

std::uint32_t FixedSeed() { return 0x12345678U; }

// One pass of each kind, as the catalogue holds them.
const std::array<TShredTypeInfo, 4> kPasses = {
    TShredTypeInfo{vardle::shredder::kFillByte, 0x55, 0xFF, {}},
    TShredTypeInfo{vardle::shredder::kFillPattern, 0x00, 0xFF, {0xB4, 0x7C, 0x24}},
    TShredTypeInfo{vardle::shredder::kFillPattern, 0x00, 0xFF, {0xAA}},
    TShredTypeInfo{vardle::shredder::kFillRandom, 0x00, 0xFF, {}},
};

void BM_FillPassBuffer(benchmark::State& state) {
  const auto passIndex = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> block(kBlockSize);
  const vardle::shredder::SeedSource seed = FixedSeed;
  for (auto _ : state) {
    vardle::shredder::FillPassBuffer(kPasses, passIndex, block, seed);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}
BENCHMARK(BM_FillPassBuffer)
    ->ArgName("pass")
    ->Arg(0)   // kind 1: one byte
    ->Arg(1)   // kind 2: three-byte pattern
    ->Arg(2)   // kind 2: one-byte pattern
    ->Arg(3);  // kind 5: one random byte (reseed and draw under the lock)

void BM_FillPattern(benchmark::State& state) {
  const std::vector<std::uint8_t> pattern(static_cast<std::size_t>(state.range(0)), 0x6D);
  std::vector<std::uint8_t> block(kBlockSize);
  for (auto _ : state) {
    vardle::shredder::FillPattern(pattern, block);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockSize));
}
BENCHMARK(BM_FillPattern)->ArgName("length")->Arg(2)->Arg(3)->Arg(7)->Arg(64);

void BM_FormatTimeStamp(benchmark::State& state) {
  vardle::cleaning::TimeFormat format;  // the defaults: "m/d/yy", 12-hour clock
  if (state.range(0) == 1) {
    format.shortDate = "dd.MM.yyyy";
    format.dateSeparator = ".";
    format.twentyFourHour = true;
    format.hourLeadingZero = true;
  }
  const vardle::platform::LocalTime time{2026, 12, 16, 21, 5, 3, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(vardle::cleaning::FormatTimeStamp(format, time));
  }
}
BENCHMARK(BM_FormatTimeStamp)->ArgName("24h")->Arg(0)->Arg(1);

// A REGEDIT4 export of `keys` keys holding a mix of every value form.
std::string LargeRegistryExport(int keys) {
  std::string text = "REGEDIT4\r\n\r\n";
  for (int k = 0; k < keys; ++k) {
    text += "[HKEY_CURRENT_USER\\Software\\Vendor" + std::to_string(k % 50) + "\\Product" +
            std::to_string(k) + "]\r\n";
    text += "\"Count\"=dword:0000" + std::to_string(1000 + k % 9000) + "\r\n";
    text += "\"Path\"=\"C:\\\\Program Files\\\\Product " + std::to_string(k) + "\\\\bin\"\r\n";
    text += "\"Home\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,\\\r\n";
    text += "  4c,00,45,00,25,00,00,00\r\n";
    text += "\"Blob\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10\r\n";
    text += "; a comment line\r\n@=\"default\"\r\n\r\n";
  }
  return text;
}

void BM_RegFileParse(benchmark::State& state) {
  const std::string file = LargeRegistryExport(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vardle::platform::RegFile::Parse(file));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_RegFileParse)->ArgName("keys")->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

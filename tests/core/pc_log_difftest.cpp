// The pc log is a trace: the pc log of one assembled program must match, record for record, the
// single-step trace that a user-mode ARM946 emulator (qemu-arm) prints for the same program. The
// emulator dumps the registers before each instruction, the log holds them after it, so record i is
// (pc of dump i, registers of dump i + 1).
//
// One difference is the emulator's, not the log's: it runs the two halves of a Thumb BL or BLX pair
// as one instruction, where the ARM946 (and the interpreter) runs two, so the log's record of the
// first half has no counterpart and its second half is compared with the emulator's one step.
#include <array>
#include <cstdlib>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/ext/hooks.h"
#include "core/guest_call.h"
#include "support/bus_fixture.h"
#include "support/test_folder.h"

namespace {

using Record = std::array<std::uint32_t, 17>;
using Dump = std::array<std::uint32_t, 17>;  // r0-r15, CPSR

constexpr std::uint32_t kLogLoad = 0x02100000;
constexpr std::uint32_t kTraced = kLogLoad + 0x80;
constexpr std::uint32_t kDone = kLogLoad + 0x04;

std::string text_of(const std::filesystem::path& path) {
  const auto bytes = util::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<Record> parse_log(const std::string& text) {
  std::vector<Record> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Record r{};
    std::istringstream words(line);
    for (std::uint32_t& w : r) words >> std::hex >> w;
    out.push_back(r);
  }
  return out;
}

// Every "Rnn=xxxxxxxx" and "PSR=xxxxxxxx" of the emulator's log, seventeen to a dump.
std::vector<Dump> parse_dumps(const std::string& text) {
  std::vector<Dump> out;
  const std::regex reg("(R\\d\\d|PSR)=([0-9a-f]{8})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), reg); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1].str();
    const int n = name == "PSR" ? 16 : std::stoi(name.substr(1));
    if (n == 0) out.emplace_back();
    if (!out.empty()) out.back()[std::size_t(n)] = std::uint32_t(std::stoul((*it)[2].str(), nullptr, 16));
  }
  return out;
}

bool thumb_bl_prefix(util::ByteView program, const Dump& before) {
  const std::uint32_t pc = before[15];
  if (!(before[16] & 0x20) || pc - kLogLoad + 2 > program.size()) return false;
  const std::uint32_t half = program[pc - kLogLoad] | std::uint32_t{program[pc - kLogLoad + 1]} << 8;
  return (half & 0xF800) == 0xF000;
}

TEST(PcLogTrace, MatchesTheEmulatorsSingleStepTrace) {
#if !defined(TD_CALL_PROGRAMS) || !defined(TD_QEMU_ARM)
  GTEST_SKIP() << "needs the ARM cross tools and qemu-arm";
#else
  support::TestFolder folder;
  const std::string program = fmt::format("{}/trace", TD_CALL_PROGRAMS);

  auto m = std::make_unique<runtime::Machine>(support::StaticImage{}.engine(), support::blank_bus());
  ram::install_native_hooks(*m);
  const auto bin = util::read_file(program + ".bin");
  ASSERT_TRUE(bin) << bin.error();
  ram::write_block(m->bus, kLogLoad, *bin);
  m->pc_log_start = kTraced;
  m->pc_log_end = kDone;
  m->pc_log_path = (folder / "pc.log").string();
  ext::NoHost host;
  testing::internal::CaptureStderr();
  interp::call_guest(*m, host, kLogLoad, {}, 0);
  const std::string said = testing::internal::GetCapturedStderr();
  const std::vector<Record> ours = parse_log(text_of(folder / "pc.log"));
  EXPECT_EQ(said, fmt::format("pclog: {} instructions -> {}\n", ours.size(), (folder / "pc.log").string()));

  const auto qlog = folder / "qemu.log";
  const std::string command = fmt::format("{} -cpu arm946 -singlestep -d cpu,nochain -D {} {}.elf >/dev/null 2>&1",
                                          TD_QEMU_ARM, qlog.string(), program);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<Dump> dumps = parse_dumps(text_of(qlog));
  std::size_t i = 0;
  while (i < dumps.size() && dumps[i][15] != kTraced) ++i;
  std::size_t k = 0;
  std::size_t pairs = 0;
  for (; i + 1 < dumps.size() && dumps[i][15] != kDone; ++i, ++k) {
    ASSERT_LT(k, ours.size()) << "the log ends early";
    const bool pair = thumb_bl_prefix(*bin, dumps[i]);
    if (pair) {
      EXPECT_EQ(ours[k][0], dumps[i][15]);
      ++k, ++pairs;  // compare the second half's record with the emulator's step
      ASSERT_LT(k, ours.size());
    }
    Record expected{};
    expected[0] = dumps[i][15] + (pair ? 2 : 0);
    std::copy(dumps[i + 1].begin(), dumps[i + 1].begin() + 16, expected.begin() + 1);
    ASSERT_EQ(ours[k], expected) << "record " << k << fmt::format(" at pc {:#x}", dumps[i][15]);
  }
  EXPECT_EQ(k, ours.size());
  EXPECT_GT(k, 100u);
  EXPECT_GE(pairs, 1u);
#endif
}

}  // namespace

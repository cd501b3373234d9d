// The text cursor natives: how far each scan takes a text with the game's fixed widths and with the
// translation's proportional ones, what the initialisation and the update copy and count, and the
// units they charge. The game's character-length and line-end routines are logging stubs; the copy
// is the MemCopyBytes native.
#include "natives/game/text_cursor.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "natives/game/text_tables.h"
#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kInitialize = 0x0208BA18;
constexpr std::uint32_t kUpdate = 0x0208BB14;
constexpr std::uint32_t kCharLength = 0x0208BC14;
constexpr std::uint32_t kLineEnd = 0x0208BFB8;
constexpr std::uint32_t kCopyBytes = 0x0202CAF0;
constexpr std::uint32_t kTextState = 0x020E3000;
constexpr std::uint32_t kLengthLog = 0x020E1000;  // count, then r0 of each call
constexpr std::uint32_t kLineEndCell = 0x020E2000;  // r0, r1, r2, [r2] on entry, word to leave, result, calls
constexpr std::uint32_t kSource = 0x020E4000;
constexpr std::uint32_t kDestination = 0x020E5000;
constexpr std::uint32_t kRecord = 0x020E6000;
constexpr std::uint32_t kScratch = 0x020E7000;

// Logs r0, then answers the byte length of the UTF-8 character there: 0 at a NUL, 1 below 0x80, 2 for
// a lead 110xxxxx, else 3.
//   ldr r12, log; ldr r2, [r12]; add r3, r12, r2, lsl #2; str r0, [r3, #4]; add r2, r2, #1; str r2, [r12]
//   ldrb r1, [r0]; cmp r1, #0; moveq r0, #0; bxeq lr; cmp r1, #0x80; movlo r0, #1; bxlo lr
//   and r2, r1, #0xE0; cmp r2, #0xC0; moveq r0, #2; movne r0, #3; bx lr; log: .word
constexpr std::uint32_t kLengthStub[] = {0xE59FC040, 0xE59C2000, 0xE08C3102, 0xE5830004, 0xE2822001, 0xE58C2000, 0xE5D01000,
                                         0xE3510000, 0x03A00000, 0x012FFF1E, 0xE3510080, 0x33A00001, 0x312FFF1E, 0xE20120E0,
                                         0xE35200C0, 0x03A00002, 0x13A00003, 0xE12FFF1E, kLengthLog};
// Records r0-r2 and the word at r2, leaves the planted word there, counts its calls and returns the
// planted result.
//   ldr r12, cell; str r0, [r12]; str r1, [r12, #4]; str r2, [r12, #8]; ldr r3, [r2]; str r3, [r12, #12]
//   ldr r3, [r12, #16]; str r3, [r2]; ldr r3, [r12, #24]; add r3, r3, #1; str r3, [r12, #24]
//   ldr r0, [r12, #20]; bx lr; cell: .word
constexpr std::uint32_t kLineEndStub[] = {0xE59FC02C, 0xE58C0000, 0xE58C1004, 0xE58C2008, 0xE5923000, 0xE58C300C, 0xE59C3010,
                                          0xE5823000, 0xE59C3018, 0xE2833001, 0xE58C3018, 0xE59C0014, 0xE12FFF1E, kLineEndCell};

struct LineEndCall {
  std::uint32_t position = 0, last_class = 0, word = 0;
  bool operator==(const LineEndCall&) const = default;
};

class TextCursor : public support::NativeMachine {
 protected:
  void SetUp() override {
    GUEST_KIT_REQUIRE_ROUTINES();
    kit.plant(0x02084B78, kTextState);
    NativeMachine::SetUp();
    for (std::uint32_t i = 0; i < std::size(kLengthStub); ++i) ram::write32(bus(), kCharLength + 4 * i, kLengthStub[i]);
    for (std::uint32_t i = 0; i < std::size(kLineEndStub); ++i) ram::write32(bus(), kLineEnd + 4 * i, kLineEndStub[i]);
    ram::write32(bus(), kTextState + 8, 1);  // the 12-pixel font
    // Letters a, b and c are 5, 6 and 8 pixels wide; a newline (a control byte) 6.
    natives::ProportionalWidths w{};
    for (const auto& [code, end] : {std::pair{'a', 3}, std::pair{'b', 4}, std::pair{'c', 6}})
      w[natives::width_pair_at(0, static_cast<std::uint8_t>(code)) + 1] = static_cast<std::uint8_t>(end);
    widths = w;
  }

  void prepare(const std::string& text, bool proportional, std::uint32_t leave, std::uint32_t more) {
    machine->widths.reset();
    if (proportional) machine->widths = widths;
    fill(kSource, 64, 0);
    put(kSource, text);
    fill(kDestination, 0x800, 0xEE);
    ram::write32(bus(), kLengthLog, 0);
    for (std::uint32_t i = 0; i < 7; ++i) ram::write32(bus(), kLineEndCell + 4 * i, 0xCCCCCCCC);
    ram::write32(bus(), kLineEndCell + 16, leave);
    ram::write32(bus(), kLineEndCell + 20, more);
    ram::write32(bus(), kLineEndCell + 24, 0);
  }

  // Source offsets the length routine was asked about.
  std::vector<std::uint32_t> lengths_asked() {
    std::vector<std::uint32_t> out;
    const std::uint32_t n = ram::read32(bus(), kLengthLog);
    for (std::uint32_t i = 0; i < n && i < 64; ++i) out.push_back(ram::read32(bus(), kLengthLog + 4 + 4 * i) - kSource);
    return out;
  }
  std::optional<LineEndCall> line_end_call() {
    if (ram::read32(bus(), kLineEndCell + 24) != 1) return std::nullopt;
    return LineEndCall{ram::read32(bus(), kLineEndCell) - kSource, ram::read32(bus(), kLineEndCell + 4),
                       ram::read32(bus(), kLineEndCell + 12)};
  }

  // What the called routines themselves cost, measured by calling them again the same way.
  std::uint64_t callee_units(const std::vector<std::uint32_t>& asked, bool line_end, std::uint32_t destination,
                             std::uint32_t copied) {
    std::uint64_t units = 0;
    for (const std::uint32_t at : asked) {
      call(kCharLength, {kSource + at});
      units += charged;
    }
    if (line_end) {
      call(kLineEnd, {kSource, 0, kScratch});
      units += charged;
    }
    call(kCopyBytes, {destination, kSource, copied});
    return units + charged;
  }

  // The copy: the source's first bytes, the byte after them untouched, and a 0 one further on.
  void expect_copy(std::uint32_t destination, std::uint32_t copied, const char* name) {
    EXPECT_EQ(bytes(destination, copied), bytes(kSource, copied)) << name;
    EXPECT_EQ(ram::read8(bus(), destination + copied), 0xEE) << name;
    EXPECT_EQ(ram::read8(bus(), destination + copied + 1), 0) << name;
  }

  natives::ProportionalWidths widths{};
};

TEST_F(TextCursor, InitializeCopiesWhatFitsTheFirstLine) {
  struct Case {
    const char* name;
    std::string text;
    bool proportional;
    std::uint32_t cells, leave, more;
    std::vector<std::uint32_t> asked;
    std::optional<LineEndCall> line_end;
    std::uint32_t copied, result, units;
  };
  const std::string kana = "\xE3\x81\x82\xE3\x81\x84";
  const Case cases[] = {
      {"empty text", "", false, 4, 0, 2, {0}, LineEndCall{0, 0, 0}, 2, 2, 15 + 4 + 9 + 14},
      {"the letter that reaches the limit is taken", "abc", false, 1, 0, 1, {0, 1, 2}, LineEndCall{2, 1, 0}, 3, 3,
       21 + 2 * (9 + 16) + 9 + 14},
      {"a word left by the line-end rule keeps the copy", "abc", false, 1, 7, 1, {0, 1, 2}, LineEndCall{2, 1, 0}, 2, 3,
       21 + 2 * (9 + 16) + 9 + 14},
      {"newline", "ab\ncd", false, 10, 0, 5, {0, 1, 2}, {}, 2, 3, 21 + 2 * (9 + 16) + 9 + 13 + 14},
      {"end of text", "ab", false, 10, 0, 0, {0, 1, 2}, LineEndCall{2, 1, 0}, 2, 2, 21 + 9 + 16 + 9 + 10 + 4 + 9 + 14},
      {"three-byte characters are 12 wide", kana, false, 1, 0, 0, {0, 3}, LineEndCall{3, 3, 0}, 3, 3, 21 + 4 + 16 + 9 + 14},
      {"no room at all", "ab", false, 0, 0, 0, {0}, LineEndCall{0, 0, 0}, 0, 0, 21 + 9 + 14},
      {"a negative width", "ab", false, 0xFFFFFFFF, 0, 0, {0}, LineEndCall{0, 0, 0}, 0, 0, 21 + 9 + 14},
      {"proportional: the letter past the limit waits", "aaa", true, 1, 0, 0, {0, 1, 2}, LineEndCall{2, 1, 0}, 2, 2,
       15 + 2 * (6 + 9 + 10) + 6 + 9 + 14},
      {"proportional: a newline is never refused", "aa\n", true, 1, 0, 0, {0, 1, 2}, {}, 2, 3,
       15 + 2 * (6 + 9 + 10) + 6 + 9 + 13 + 14},
      {"proportional: two-byte characters are 12 wide", "\xC3\xA9", true, 1, 0, 0, {0, 2}, LineEndCall{2, 3, 0}, 2, 2,
       15 + 6 + 9 + 10 + 4 + 9 + 14},
      {"proportional: the limit reached", "bbb", true, 1, 0, 0, {0, 1, 2}, LineEndCall{2, 1, 0}, 2, 2,
       15 + 2 * (6 + 9 + 10) + 6 + 9 + 14},
  };
  for (const Case& c : cases) {
    prepare(c.text, c.proportional, c.leave, c.more);
    const std::uint32_t result = call(kInitialize, {kSource, kDestination, c.cells});
    const std::uint64_t total = charged;
    EXPECT_EQ(result, c.result) << c.name;
    const std::vector<std::uint32_t> asked = lengths_asked();
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(line_end_call(), c.line_end) << c.name;
    expect_copy(kDestination, c.copied, c.name);
    EXPECT_EQ(total, c.units + callee_units(asked, c.line_end.has_value(), kDestination, c.copied)) << c.name;
  }
}

TEST_F(TextCursor, UpdateFillsALineBufferAndCountsLines) {
  struct Case {
    const char* name;
    std::string text;
    bool proportional;
    std::uint32_t cells;
    std::uint8_t line_counter;
    std::uint32_t line;
    std::vector<std::uint32_t> asked;
    std::uint32_t copied, result, units;
    std::uint8_t line_counter_after;
    std::optional<std::int32_t> piece_counter;  // the line whose piece counter goes up
  };
  const Case cases[] = {
      {"a line ended by a newline", "ab\n", false, 10, 2, 1, {0, 1, 2}, 2, 3, 13 + 15 + 15 + 20 + 18, 3, 2},
      {"exactly full before a newline", "ab\nc", false, 1, 2, 1, {0, 1, 2, 2}, 2, 3, 13 + 15 + 15 + 6 + 18 + 6, 3, 2},
      {"end of text", "ab", false, 10, 4, 0, {0, 1, 2}, 2, 2, 13 + 15 + 15 + 4 + 18, 4, 4},
      {"empty text", "", false, 10, 4, 0, {0}, 0, 0, 13 + 4 + 18, 4, {}},
      {"taken while the width is below the limit", "\xC3\xA9\xE3\x81\x82", false, 1, 0, 2, {0, 2, 5}, 5, 5,
       13 + 15 + 15 + 4 + 18, 0, 0},
      {"a negative line counter", "ab", false, 10, 0xFF, 3, {0, 1, 2}, 2, 2, 13 + 15 + 15 + 4 + 18, 0xFF, -1},
      {"proportional: the letter past the limit waits", "aaa", true, 1, 1, 0, {0, 1, 2}, 2, 2, 13 + 15 + 15 + 6 + 18, 1, 1},
      {"proportional: one pixel too many", "ac", true, 1, 1, 0, {0, 1}, 1, 1, 13 + 15 + 6 + 18, 1, 1},
      {"proportional: exactly full before a newline", "bb\n", true, 1, 1, 0, {0, 1, 2, 2}, 2, 3,
       13 + 15 + 15 + 6 + 18 + 6, 2, 1},
      {"proportional: two-byte characters are 6 wide", "\xC3\xA9" "aa", true, 1, 1, 0, {0, 2, 3}, 3, 3,
       13 + 15 + 15 + 6 + 18, 1, 1},
      {"proportional: a newline past the limit is taken", "aa\n", true, 1, 1, 0, {0, 1, 2}, 2, 3, 13 + 15 + 15 + 20 + 18, 2, 1},
  };
  for (const Case& c : cases) {
    prepare(c.text, c.proportional, 0, 0);
    fill(kRecord, 12, 0x10);
    ram::write8(bus(), kRecord + 10, c.line_counter);
    const std::uint32_t buffer = kRecord + 12 + 64 * c.line;
    fill(buffer, 64, 0xEE);
    const std::uint32_t result = call(kUpdate, {kSource, kRecord, c.line, c.cells});
    const std::uint64_t total = charged;
    EXPECT_EQ(result, c.result) << c.name;
    const std::vector<std::uint32_t> asked = lengths_asked();
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(line_end_call(), std::nullopt) << c.name;
    expect_copy(buffer, c.copied, c.name);
    std::string record(12, '\x10');
    record[10] = static_cast<char>(c.line_counter_after);
    if (c.piece_counter) record[static_cast<std::size_t>(5 + *c.piece_counter)] += 1;
    EXPECT_EQ(bytes(kRecord, 12), record) << c.name;
    EXPECT_EQ(total, c.units + callee_units(asked, false, buffer, c.copied)) << c.name;
  }
}

}  // namespace

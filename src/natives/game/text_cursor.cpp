// The text cursor: line splitting with the game's widths, or the translation's proportional ones.
#include "natives/game/text_cursor.h"

#include <optional>

#include "core/ext/call.h"
#include "core/machine.h"
#include "natives/game/text.h"

namespace natives {

namespace {

using ext::NativeArg;
using runtime::Machine;

constexpr std::uint32_t kCharLength = 0x0208BC14;  // (text) -> byte length of its character, 0 at the end
constexpr std::uint32_t kLineEnd = 0x0208BFB8;     // (text, class, word) -> further bytes to take
constexpr std::uint32_t kCopyBytes = 0x0202CAF0;   // MemCopyBytes (destination, source, count)
constexpr std::uint8_t kNewline = 0x0A;
constexpr std::uint32_t kCellPixels = 12;

// Cursor record of the update: per-line piece counters, the line counter and 64-byte line buffers.
constexpr std::uint32_t kLineCounters = 5;
constexpr std::uint32_t kLineCounter = 10;
constexpr std::uint32_t kLineBuffers = 12;
constexpr std::uint32_t kLineBufferSize = 64;

enum class ScanEnd { Text, Limit, Newline };

// Where a scan stopped. Width and byte counts are the game's 32-bit values; widths are compared signed.
struct Scan {
  std::uint32_t pos = 0;  // the character the scan stopped at (a newline taken is not passed)
  std::uint32_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t last_class = 0;  // 0: nothing taken; 1: a one-byte character; 3: a longer one
  std::uint32_t newline_length = 0;
  ScanEnd end = ScanEnd::Text;
};

// Units the scans charge, by event (the fixed-width scan of the initialisation has its own).
struct ScanCosts {
  std::uint32_t each_character;  // every character whose length is not 0
  std::uint32_t accepted;
  std::uint32_t accepted_unless_three_bytes;
  std::uint32_t not_newline;  // every accepted character that is not a newline
  std::uint32_t at_text_end;
  std::uint32_t at_limit;
  std::uint32_t at_newline;
};
constexpr ScanCosts kInitializeCosts{6, 4, 5, 10, 4, 0, 13};
constexpr ScanCosts kUpdateCosts{0, 0, 0, 15, 4, 6, 20};

constexpr std::uint32_t class_of(std::uint32_t length) { return length != 1 ? 3 : 1; }
constexpr bool reached(std::uint32_t width, std::int32_t limit) { return static_cast<std::int32_t>(width) >= limit; }

// The game multiplies the cell count in 32 bits.
constexpr std::int32_t limit_of(std::uint32_t cells) { return static_cast<std::int32_t>(cells * kCellPixels); }

class Cursor {
 public:
  Cursor(Machine& m, ext::Host& host)
      : m_(m), host_(host), widths_(m.widths ? &*m.widths : nullptr), font_(widths_ ? font_select_word(m) : 0) {}

  bool proportional() const { return widths_ != nullptr; }
  Machine& machine() { return m_; }
  ext::Host& host() { return host_; }

  std::uint32_t length(std::uint32_t at) {
    const NativeArg text[1] = {NativeArg::word(at)};
    return ext::call(m_, host_, kCharLength, text, 1);
  }
  bool newline(std::uint32_t at) const { return ram::read8(m_.bus, at) == kNewline; }
  std::uint32_t letter_width(std::uint32_t at) const {
    return proportional_width(*widths_, font_, ram::read8(m_.bus, at));
  }
  void charge(std::uint64_t units) { m_.charge_time(units); }

 private:
  Machine& m_;
  ext::Host& host_;
  const ProportionalWidths* widths_;  // null without the width table
  std::uint32_t font_;                // read only with the width table
};

// The initialisation's scan with the game's fixed widths: the character whose width reaches the limit
// is taken.
Scan scan_initialize_fixed(Cursor& c, std::uint32_t source, std::int32_t limit) {
  Scan s{.pos = source};
  std::uint32_t n = c.length(s.pos);
  if (n == 0) {
    c.charge(15 + 4);
    return s;
  }
  c.charge(21);
  if (limit <= 0) {
    s.end = ScanEnd::Limit;
    return s;
  }
  for (;;) {
    s.bytes += n;
    c.charge(n != 3 ? 4 + 5 : 4);
    if (c.newline(s.pos)) {
      c.charge(13);
      s.newline_length = n;
      s.end = ScanEnd::Newline;
      return s;
    }
    s.pos += n;
    s.last_class = class_of(n);
    const std::uint32_t next = c.length(s.pos);
    if (next == 0) {
      c.charge(10 + 4);
      return s;
    }
    c.charge(16);
    s.width += n != 1 ? 12 : 6;
    if (reached(s.width, limit)) {
      s.end = ScanEnd::Limit;
      return s;
    }
    n = next;
  }
}

// The scan of the update, and of both natives with the width table: a character is looked at while the
// width before it is below the limit. With `refuse`, one that would pass the limit is left for the next
// line (a newline is never refused for width); without it, it is taken. `width(n, at)` is the width of
// the character of n bytes at `at`.
template <class Width>
Scan scan_measured(Cursor& c, std::uint32_t source, std::int32_t limit, const ScanCosts& costs, Width width,
                   bool refuse) {
  Scan s{.pos = source};
  for (;;) {
    const std::uint32_t n = c.length(s.pos);
    if (n == 0) {
      c.charge(costs.at_text_end);
      return s;
    }
    c.charge(costs.each_character);
    if (reached(s.width, limit)) {
      c.charge(costs.at_limit);
      s.end = ScanEnd::Limit;
      return s;
    }
    const std::uint32_t w = width(n, s.pos);
    const bool newline = c.newline(s.pos);
    if (refuse && !newline && static_cast<std::int32_t>(s.width + w) > limit) {
      c.charge(costs.at_limit);
      s.end = ScanEnd::Limit;
      return s;
    }
    s.width += w;
    s.bytes += n;
    c.charge(n != 3 ? costs.accepted + costs.accepted_unless_three_bytes : costs.accepted);
    if (newline) {
      c.charge(costs.at_newline);
      s.newline_length = n;
      s.end = ScanEnd::Newline;
      return s;
    }
    c.charge(costs.not_newline);
    s.pos += n;
    s.last_class = class_of(n);
  }
}

void copy_bytes(Cursor& c, std::uint32_t destination, std::uint32_t source, std::uint32_t n) {
  const NativeArg copy[3] = {NativeArg::word(destination), NativeArg::word(source), NativeArg::word(n)};
  ext::call(c.machine(), c.host(), kCopyBytes, copy, 3);
}

void increment8(Machine& m, std::uint32_t address) {
  ram::write8(m.bus, address, static_cast<std::uint8_t>(ram::read8(m.bus, address) + 1));
}

}  // namespace

std::uint32_t TextCursor_Initialize(Machine& m, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t source = ext::arg(args, count, 0);
  const std::uint32_t destination = ext::arg(args, count, 1);
  const std::int32_t limit = limit_of(ext::arg(args, count, 2));
  Cursor c(m, host);
  Scan s;
  if (c.proportional()) {
    c.charge(15);
    const auto width = [&](std::uint32_t n, std::uint32_t at) { return n == 1 ? c.letter_width(at) : 12u; };
    s = scan_measured(c, source, limit, kInitializeCosts, width, true);
  } else {
    s = scan_initialize_fixed(c, source, limit);
  }
  std::uint32_t copy = s.bytes - s.newline_length;
  std::uint32_t result = s.bytes;
  if (s.end != ScanEnd::Newline) {
    // The game's line-end rule may take a few more bytes (closing punctuation and the like); it leaves
    // a non-zero word when those are not to be copied.
    c.charge(9);
    std::optional<std::uint32_t> word[1] = {0u};
    const NativeArg line_end[3] = {NativeArg::word(s.pos), NativeArg::word(s.last_class), NativeArg::words(word)};
    const std::uint32_t more = ext::call(m, host, kLineEnd, line_end, 3);
    copy = word[0].value_or(0) == 0 ? s.bytes + more : s.bytes;
    result = s.bytes + more;
  }
  c.charge(14);
  copy_bytes(c, destination, source, copy);
  // The game ends the copy one byte further on, leaving the byte right after it as it was.
  ram::write8(m.bus, destination + copy + 1, 0);
  return result;
}

std::uint32_t TextCursor_Update(Machine& m, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t source = ext::arg(args, count, 0);
  const std::uint32_t record = ext::arg(args, count, 1);
  const std::uint32_t line = ext::arg(args, count, 2);
  const std::int32_t limit = limit_of(ext::arg(args, count, 3));
  const auto first_line = static_cast<std::int8_t>(ram::read8(m.bus, record + kLineCounter));
  Cursor c(m, host);
  c.charge(13);
  const bool proportional = c.proportional();
  const auto width = [&](std::uint32_t n, std::uint32_t at) {
    return proportional && n == 1 ? c.letter_width(at) : n == 3 ? 12u : 6u;
  };
  Scan s = scan_measured(c, source, limit, kUpdateCosts, width, proportional);
  const std::uint32_t copy = s.bytes - s.newline_length;
  if (s.end == ScanEnd::Newline) {
    increment8(m, record + kLineCounter);
    s.pos += s.newline_length;
  }
  if (copy != 0) increment8(m, record + kLineCounters + static_cast<std::uint32_t>(first_line));
  const std::uint32_t buffer = record + kLineBuffers + kLineBufferSize * line;
  c.charge(18);
  copy_bytes(c, buffer, source, copy);
  ram::write8(m.bus, buffer + copy + 1, 0);
  // A line that ends exactly at the limit right before a newline takes that newline too, so the next
  // line does not start empty.
  std::uint32_t extra = 0;
  if (static_cast<std::int32_t>(s.width) == limit && c.newline(s.pos)) {
    extra = c.length(s.pos);
    increment8(m, record + kLineCounter);
    c.charge(6);
  }
  return s.bytes + extra;
}

}  // namespace natives

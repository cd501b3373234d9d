#include "core/ram/card.h"

#include <algorithm>

namespace ram::card {

namespace {

constexpr std::uint32_t kPage = 0x1000;

// Bits 24-26 of ROMCTRL: no data, 0x200 << (n - 1) bytes, or one word.
std::uint32_t block_length(std::uint8_t code) {
  code &= 7;
  if (code == 0) return 0;
  if (code == 7) return 4;
  return 0x100u << code;
}

// Where a data read really lands: the ROM mirrors beyond its size (except into the area where the
// translation placed its files), and the secure area below 0x8000 reads as 0x8000 plus the low bits.
std::uint32_t data_address(const MemoryBus& bus, std::uint32_t a) {
  if (a > bus.card_rom_size - 1) {
    const bool replaced = !bus.card.replaced_paths.empty() && a >= bus.card.replacement_area_start;
    if (!replaced) a &= bus.card_rom_size - 1;
  }
  if (a < 0x8000) a = 0x8000 | (a & 0x1FF);
  return a;
}

// A data read stays inside its 4 KiB page: it wraps to the page start and repeats the page.
util::Bytes read_data(const MemoryBus& bus, std::uint32_t a, std::uint32_t length) {
  util::Bytes out;
  out.reserve(length);
  const std::uint32_t first = std::min(length, kPage - (a & (kPage - 1)));
  util::Bytes part = sdk::read_rom(bus.card, a, first);
  out.insert(out.end(), part.begin(), part.end());
  for (std::uint32_t left = length - first; left > 0;) {
    const std::uint32_t n = std::min(left, kPage);
    part = sdk::read_rom(bus.card, a & ~(kPage - 1), n);
    out.insert(out.end(), part.begin(), part.end());
    left -= n;
  }
  return out;
}

}  // namespace

void start_command(MemoryBus& bus) {
  std::uint8_t b[8];
  for (std::uint32_t i = 0; i < 8; ++i) b[i] = bus.registers.get(kCommand + i);
  const std::uint32_t length = block_length(bus.registers.get(kRomCtrl + 3));
  util::Bytes reply;
  if (b[0] == 0xB7) {
    const std::uint32_t a = std::uint32_t{b[1]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 8 | b[4];
    reply = read_data(bus, data_address(bus, a), length);
  } else if (b[0] == 0xB8) {
    for (std::uint32_t i = 0; i < length / 4; ++i)
      for (std::uint32_t k = 0; k < 4; ++k) reply.push_back(static_cast<std::uint8_t>(bus.card_chip_id >> (8 * k)));
  } else {
    reply.assign(length, 0xFF);
  }
  bus.card_stream = std::move(reply);
  bus.card_position = 0;
}

std::uint32_t romctrl(const MemoryBus& bus) {
  std::uint32_t v = bus.registers.get32(kRomCtrl) & 0x7F7FFFFFu;
  if (bus.card_position < bus.card_stream.size()) v |= 0x80800000u;
  return v;
}

}  // namespace ram::card

namespace ram {

std::uint32_t take_card_word(MemoryBus& bus) {
  std::uint32_t v = 0;
  for (std::uint64_t k = 0; k < 4; ++k) {
    const std::uint64_t at = bus.card_position + k;
    const std::uint8_t byte = at < bus.card_stream.size() ? bus.card_stream[at] : 0xFF;
    v |= std::uint32_t{byte} << (8 * k);
  }
  bus.card_position += 4;
  return v;
}

}  // namespace ram

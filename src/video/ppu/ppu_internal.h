// Helpers shared by the 2D engine's sources: the memory reads every fetch makes, kept inline because
// the line loops make one for nearly every pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "video/ppu/ppu.h"

namespace ppu::detail {

// Kind of BG0-BG3 by BG mode (DISPCNT bits 0-2): text, affine, or extended (affine map or bitmap).
enum class BgKind { Text, Affine, Extended };
inline constexpr BgKind kBgModeKinds[8][4] = {
    {BgKind::Text, BgKind::Text, BgKind::Text, BgKind::Text},
    {BgKind::Text, BgKind::Text, BgKind::Text, BgKind::Affine},
    {BgKind::Text, BgKind::Text, BgKind::Affine, BgKind::Affine},
    {BgKind::Text, BgKind::Text, BgKind::Text, BgKind::Extended},
    {BgKind::Text, BgKind::Text, BgKind::Affine, BgKind::Extended},
    {BgKind::Text, BgKind::Text, BgKind::Extended, BgKind::Extended},
    {BgKind::Text, BgKind::Text, BgKind::Text, BgKind::Text},
    {BgKind::Text, BgKind::Text, BgKind::Text, BgKind::Text},
};
// Text map size in tiles (width, height) and bitmap size in pixels, by BGCNT bits 14-15.
inline constexpr std::uint32_t kTextTiles[4][2] = {{32, 32}, {64, 32}, {32, 64}, {64, 64}};

// Where a background's characters and screen start, as offsets into its engine's BG VRAM (BGxCNT's
// blocks, plus DISPCNT's 64 KiB offsets on engine A), and the extended-palette slot it draws from (BG0
// and BG1 may take slots 2 and 3).
struct BgBases {
  std::uint32_t char_base;
  std::uint32_t screen_base;
  std::uint32_t ext_slot;
};
constexpr BgBases bg_bases(std::uint32_t engine, std::uint32_t dispcnt, std::uint32_t bgcnt, std::uint32_t bg) {
  BgBases b{((bgcnt >> 2) & 15) * 0x4000, ((bgcnt >> 8) & 31) * 0x800, bg < 2 && (bgcnt & 0x2000) ? bg + 2 : bg};
  if (engine == 0) {
    b.char_base += ((dispcnt >> 24) & 7) * 0x10000;
    b.screen_base += ((dispcnt >> 27) & 7) * 0x10000;
  }
  return b;
}
inline constexpr std::uint32_t kBitmapPixels[4][2] = {{128, 128}, {256, 256}, {512, 256}, {512, 512}};

// Where vram8 finds the byte at CPU address a: the engine's BG and OBJ areas are folded into their
// region and looked up in the page table. Gives the index into the bank bytes, kNoBank for an unmapped
// page, or kSeveralBanks for a page that several banks share and anything outside the four engine regions
// (those go the general way).
inline std::uint32_t vram_index(const ram::MemoryBus& bus, std::uint32_t a) {
  static constexpr std::uint32_t kMask[4] = {0x80000 - 1, 0x20000 - 1, 0x40000 - 1, 0x20000 - 1};
  const std::uint32_t rel = a - vram::kCpuBase;
  if (rel >= 0x800000) return vram::kSeveralBanks;
  const std::uint32_t region = rel >> 21;
  const std::uint32_t folded = (region << 21) | (rel & kMask[region]);
  const std::uint32_t page = bus.vram.cpu_pages[folded >> vram::kPageShift];
  return page < vram::kSeveralBanks ? page + (folded & vram::kPageMask) : page;
}

// ram::read8 of an address in the CPU's VRAM window, without the general memory map's dispatch.
inline std::uint8_t vram8(const ram::MemoryBus& bus, std::uint32_t a) {
  const std::uint32_t at = vram_index(bus, a);
  if (at < vram::kSeveralBanks) return bus.vram.bytes[at];
  if (at == vram::kNoBank) return 0;
  return ram::read8(bus, a);
}

// The N bytes (2, 4 or 8) from address a as vram8 reads them one by one. An address aligned to N keeps
// them inside one page, so one lookup serves them all (tile rows and map entries always are).
template <std::uint32_t N>
inline void vram_run(const ram::MemoryBus& bus, std::uint32_t a, std::uint8_t* out) {
  static_assert(N == 2 || N == 4 || N == 8);
  const std::uint32_t at = a % N == 0 ? vram_index(bus, a) : vram::kSeveralBanks;
  if (at < vram::kSeveralBanks) {
    std::memcpy(out, bus.vram.bytes.data() + at, N);
  } else if (at == vram::kNoBank) {
    std::memset(out, 0, N);
  } else {
    for (std::uint32_t i = 0; i < N; ++i) out[i] = vram8(bus, a + i);
  }
}

// vram8 for a stream of reads that mostly stay in one 16 KiB page (a map, the tiles of an affine line):
// the page's place in the bank bytes is looked up when the stream enters it.
class VramCursor {
 public:
  explicit VramCursor(const ram::MemoryBus& bus) : bus_(bus) {}
  std::uint8_t read8(std::uint32_t a) {
    if ((a >> vram::kPageShift) != page_) {
      page_ = a >> vram::kPageShift;
      at_ = vram_index(bus_, a & ~vram::kPageMask);
    }
    if (at_ < vram::kSeveralBanks) return bus_.vram.bytes[at_ + (a & vram::kPageMask)];
    return vram8(bus_, a);
  }
  std::uint16_t read16(std::uint32_t a) { return static_cast<std::uint16_t>(read8(a) | (read8(a + 1) << 8)); }

 private:
  const ram::MemoryBus& bus_;
  std::uint32_t page_ = ~0u;
  std::uint32_t at_ = vram::kNoBank;
};

inline std::uint16_t vram16(const ram::MemoryBus& bus, std::uint32_t a) {
  std::uint8_t b[2];
  vram_run<2>(bus, a, b);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

// An extended-palette colour: two bytes of the mapped space, low first, bit 15 cleared.
inline std::uint16_t ext_colour(const ram::MemoryBus& bus, vram::VramKind kind, std::uint64_t byte_offset) {
  const std::uint32_t lo = vram::read_mapped(bus.vram, kind, 0, byte_offset);
  const std::uint32_t hi = vram::read_mapped(bus.vram, kind, 0, byte_offset + 1);
  return static_cast<std::uint16_t>((lo | (hi << 8)) & 0x7FFF);
}

inline std::uint32_t io16(const ram::MemoryBus& bus, std::uint32_t address) { return ram::read(bus, address, 2); }
inline std::uint32_t io32(const ram::MemoryBus& bus, std::uint32_t address) { return ram::read(bus, address, 4); }

// A 5-bit register field where 16 and above mean 16.
constexpr std::uint32_t factor(std::uint32_t v) { return std::min<std::uint32_t>(v & 31, 16); }

// Per channel min((a * ea + b * eb) / 16, 31).
constexpr std::uint16_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t ea, std::uint32_t eb) {
  std::uint32_t out = 0;
  for (std::uint32_t shift = 0; shift < 15; shift += 5) {
    const std::uint32_t c = (((a >> shift) & 31) * ea + ((b >> shift) & 31) * eb) / 16;
    out |= std::min<std::uint32_t>(c, 31) << shift;
  }
  return static_cast<std::uint16_t>(out);
}

// bg_lines into a buffer the caller keeps from line to line.
void bg_lines_into(const EngineSnapshot& snapshot, const Rgb555Picture* layer_3d, std::uint32_t y, BgLines& lines);

// A native picture needs less of each candidate than a picture at scale: every pixel of a background has
// that background's layer and priority, and no source is looked at. Its lines hold only the colours
// (bit 15 set where drawn, 0 where transparent), and its sprite layer one word per pixel.
using ColourLine = std::array<std::uint16_t, kWidth>;
using ColourLines = std::array<ColourLine, 4>;
void colour_lines_into(const EngineSnapshot& snapshot, const Rgb555Picture* layer_3d, std::uint32_t y,
                       ColourLines& lines);

// One pixel of the native sprite layer: 0 where no sprite is drawn, else the colour (bit 15 set) in bits
// 0-15, the priority in bits 16-17 and the alpha value of LayerPixel in bits 24-31.
using ObjCell = std::uint32_t;
constexpr std::uint32_t cell_priority(ObjCell c) { return (c >> 16) & 3; }
constexpr std::uint32_t cell_alpha(ObjCell c) { return c >> 24; }

// snapshot_engine without the OBJ layer and the window map (`obj` empty, `window` none): a native picture
// makes the sprite cells and window bytes of each line in that line's task instead.
EngineSnapshot snapshot_registers(const ram::MemoryBus& memory, std::uint32_t engine);

// Line y of the window map: the window bytes, or 0x3F everywhere when no window is on.
void window_row(const EngineSnapshot& snapshot, std::uint32_t y, std::uint8_t* row);

// The sprites of a picture, decoded once and drawn line by line. The snapshot must outlive it.
struct SpriteList;
class ObjLines {
 public:
  explicit ObjLines(const EngineSnapshot& snapshot);
  ~ObjLines();
  ObjLines(const ObjLines&) = delete;
  ObjLines& operator=(const ObjLines&) = delete;
  // Line y of the sprite layer into 256 cells the caller cleared.
  void draw(std::uint32_t y, ObjCell* line) const;

 private:
  std::unique_ptr<SpriteList> list_;
};

// The 3D picture and coverage of a render scale, or none when their sizes do not match the scale.
const Rgb555Picture* scaled_3d(const RenderScale& scale);
const std::vector<std::uint8_t>* scaled_coverage(const RenderScale& scale);
// The first capture of the list that holds byte offset `offset` of bank `bank`.
std::optional<CapturePixel> capture_in_bank(const std::vector<const CaptureRecord*>& captures, std::uint64_t bank,
                                            std::uint64_t offset);
// The capture's pixel at scale s: sub-pixel (i, j) of native capture pixel (x, y); none when the record
// holds no such pixel (a GPU record, or pixels of another size).
std::optional<std::uint16_t> capture_sample(const CapturePixel& at, std::uint64_t s, std::uint64_t i,
                                            std::uint64_t j);

}  // namespace ppu::detail

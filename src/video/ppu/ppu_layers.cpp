// Layer descriptors for the GPU compositor: the candidate gathering and ordering of the CPU composition,
// stopped before the colour effects, with the place of a finer picture for each of the two front-most
// candidates. The compositor adds the 3D layer and the effects at every sub-pixel.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <memory>

#include "video/ppu/ppu.h"
#include "video/ppu/ppu_internal.h"

namespace ppu {

namespace {

// Bit 31 marks a word as holding something; a candidate or source word without it means there is
// none.
constexpr std::uint32_t kPresent = 0x80000000u;
// Flags added to the front candidate's word: bit 25 when the window byte allows colour effects,
// bit 26 when the window shows BG0 and BG0 is the 3D layer.
constexpr std::uint32_t kEffectsBit = 1u << 25;
constexpr std::uint32_t k3dBit = 1u << 26;
constexpr std::uint32_t kLinesPerTask = 4;

// Packs colour in bits 0-14, layer in 15-17, priority in 18-19 and a 5-bit alpha in 20-24, leaving
// bits 25 and 26 for the flags.
std::uint32_t candidate_word(const LayerPixel& p) {
  return (p.colour & 0x7FFFu) | std::uint32_t{p.layer & 7u} << 15 | std::uint32_t{p.priority & 3u} << 18 |
         std::uint32_t{p.alpha & 31u} << 20 | kPresent;
}

// Packs x in bits 0-8, y in 9-17, OAM index in 18-24, vflip in 25, hflip in 26 and slot in 27-30;
// coordinates wrap at 512.
std::uint32_t source_word(std::uint32_t x, std::uint32_t y, std::uint32_t slot, bool vflip, bool hflip,
                          std::uint32_t oam_index) {
  return (x & 0x1FF) | (y & 0x1FF) << 9 | (oam_index & 0x7F) << 18 | std::uint32_t{vflip} << 25 |
         std::uint32_t{hflip} << 26 | (slot & 15) << 27 | kPresent;
}

// Where a finer picture of the candidate lives, or 0 for its own colour.
std::uint32_t source_of(const DescribeContext& ctx, const LayerPixel& p) {
  switch (p.kind) {
    case SourceKind::PlaneSource: {
      // Only BG0-BG3 have plane entries; a plane without one keeps its own colour.
      if (p.layer > 3) return 0;
      const PlaneEntry& e = ctx.planes[p.layer];
      if (!e.present) return 0;
      return source_word(p.plane_x(), p.plane_y(), e.slot, false, false, 0);
    }
    case SourceKind::SpriteSource:
      // A sprite points at its finer picture only when its OAM index has flag 1.
      if (p.oam_index >= ctx.sprite_flags.size() || ctx.sprite_flags[p.oam_index] != 1) return 0;
      return source_word(p.texel_x(), p.texel_y(), kSpriteSlot, p.vflip(), p.hflip(), p.oam_index);
    case SourceKind::VramSource: {
      if (!ctx.captures) return 0;
      // A bitmap read from VRAM uses the capture pixel stored at that address, if any capture
      // holds it.
      const auto at = find_capture_pixel(*ctx.captures, *ctx.snapshot->memory, p.address());
      if (!at) return 0;
      return source_word(static_cast<std::uint32_t>(at->x), static_cast<std::uint32_t>(at->y), at->record->slot,
                         p.vflip(), p.hflip(), 0);
    }
    default: return 0;
  }
}

void describe_line_with(const DescribeContext& ctx, BgLines& lines, std::uint32_t y, LayerDescriptor* out) {
  const EngineSnapshot& snap = *ctx.snapshot;
  // No 3D picture is passed: the compositor adds the 3D layer itself, flagged by k3dBit.
  detail::bg_lines_into(snap, nullptr, y, lines);
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    Candidates c;
    // w is the pixel's window byte: bit 0 enables BG0, bit 5 colour effects.
    const std::uint8_t w = gather_candidates(snap, lines, x, y, c);
    sort_candidates(c);
    LayerDescriptor d{};
    if (c.count > 0) {
      d[0] = candidate_word(c.items[0]);
      d[2] = source_of(ctx, c.items[0]);
    }
    if (c.count > 1) {
      d[1] = candidate_word(c.items[1]);
      d[3] = source_of(ctx, c.items[1]);
    }
    // The flags go into d[0] even when no candidate was gathered, so d[0] can be non-zero without
    // kPresent; for example w = 0x21 with BG0 in 3D sets both bits 25 and 26.
    d[0] |= ((w & 1) && snap.bg0_is_3d ? k3dBit : 0) | (w & 0x20 ? kEffectsBit : 0);
    out[x] = d;
  }
}

// Only the effect registers are copied; the caller reads the brightness register itself.
void fill_registers(const EngineSnapshot& snap, EngineLayers& layers) {
  layers.backdrop = snap.backdrop;
  layers.bldcnt = snap.bldcnt;
  layers.bldalpha = snap.bldalpha;
  layers.bldy = snap.bldy;
  layers.bg0prio = snap.bg0_priority;
}

}  // namespace

// Allocates a fresh BgLines buffer on each call; callers describing many lines reuse one per task
// instead.
void describe_line(const DescribeContext& context, std::uint32_t y, LayerDescriptor* out) {
  auto lines = std::make_unique<BgLines>();
  describe_line_with(context, *lines, y, out);
}

EngineLayers build_layer_descriptors(const ram::MemoryBus& memory, std::uint32_t engine,
                                     const std::vector<const CaptureRecord*>& captures, bool capture_mode,
                                     const PlaneTable& planes, const std::vector<std::uint8_t>& sprite_flags) {
  // Engine numbers other than 0 and 1 fold onto them.
  engine &= 1;
  EngineLayers layers;
  const std::uint32_t io = kEngines[engine].io;
  layers.bright = detail::io16(memory, io + 0x6C);
  const std::uint32_t dispcnt = detail::io32(memory, io);
  const std::uint32_t mode = (dispcnt >> 16) & 3;
  // Display mode 0 or forced blank (DISPCNT bit 7) outside capture mode: no descriptors, only the
  // registers, and show stays unset.
  if (!capture_mode && (mode == 0 || (dispcnt & 0x80))) {
    fill_registers(detail::snapshot_registers(memory, engine), layers);
    return layers;
  }
  layers.show = 1;
  layers.descriptors.assign(kPixels, LayerDescriptor{});
  if (!capture_mode && engine == 0 && mode == 2) {
    // VRAM display: the bank's pixels as BG0 candidates without effects, a capture standing in for them.
    fill_registers(detail::snapshot_registers(memory, engine), layers);
    layers.bg0prio = 0;
    // DISPCNT bits 18-19 choose the bank whose halfwords are shown.
    const std::uint32_t bank = (dispcnt >> 18) & 3;
    const std::uint8_t* b = memory.vram.bytes.data() + vram::kBankOffset[bank];
    tbb::parallel_for(std::uint32_t{0}, kHeight, [&](std::uint32_t y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::uint32_t p = y * kWidth + x;
        LayerDescriptor& d = layers.descriptors[p];
        // Pixel p is the little-endian halfword at byte 2p of the bank, with bit 15 dropped; every
        // pixel is present.
        d[0] = ((b[2 * p] | b[2 * p + 1] << 8) & 0x7FFFu) | kPresent;
        if (const auto at = detail::capture_in_bank(captures, bank, 2 * p))
          d[2] = source_word(static_cast<std::uint32_t>(at->x), static_cast<std::uint32_t>(at->y), at->record->slot,
                             false, false, 0);
      }
    });
    return layers;
  }
  // The full snapshot, with the sprite layer and the window map that gather_candidates reads.
  const EngineSnapshot snap = snapshot_engine(memory, engine);
  fill_registers(snap, layers);
  const DescribeContext ctx{&snap, &captures, planes, sprite_flags};
  // Tasks of kLinesPerTask lines each reuse one BgLines buffer; every line writes only its own row
  // of descriptors.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kHeight, kLinesPerTask),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      auto lines = std::make_unique<BgLines>();
                      for (std::uint32_t y = r.begin(); y < r.end(); ++y)
                        describe_line_with(ctx, *lines, y, layers.descriptors.data() + std::size_t{y} * kWidth);
                    });
  return layers;
}

}  // namespace ppu

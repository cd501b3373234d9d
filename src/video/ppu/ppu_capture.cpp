// Display capture: engine A's graphics or the 3D layer, a VRAM bank, or a blend of both, written into a
// bank at the end of a frame; and the records that keep a capture at the render scale.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "video/ppu/ppu.h"
#include "video/ppu/ppu_internal.h"

namespace ppu {

namespace {

// One VRAM bank is 128 KiB; masking an offset with kBankBytes - 2 keeps it even and inside the
// bank, so a u16 at offset and offset + 1 never runs past the bank's end (0x1FFFF becomes
// 0x1FFFE).
constexpr std::uint32_t kBankBytes = 0x20000;
// Indexed by DISPCAPCNT bits 20-21 as {width, height} of the captured picture; the last entry
// covers the whole 256 x 192 line set.
constexpr std::uint32_t kCaptureSizes[4][2] = {{128, 128}, {256, 64}, {256, 128}, {256, 192}};

// DISPCAPCNT decoded once, so the native path, the scaled path and the feedback check in
// run_display_capture all agree on the same fields.
struct CaptureParams {
  std::uint32_t w, h;
  std::uint32_t eva, evb;
  std::uint32_t bank;          // written
  std::uint32_t write_offset;  // bytes
  bool source_3d;
  std::uint32_t read_offset;   // bytes, source B
  std::uint32_t select;
  std::uint32_t source_bank;   // engine A's DISPCNT bits 18-19
};

// Each field is a fixed bit range of c: offsets are 2-bit slot numbers times 32 KiB (bits 18-19
// equal to 2 give write_offset 0x10000). The source bank is not in c; it comes from engine A's
// DISPCNT.
CaptureParams capture_params(const ram::MemoryBus& memory, std::uint32_t c) {
  CaptureParams p{};
  p.w = kCaptureSizes[(c >> 20) & 3][0];
  p.h = kCaptureSizes[(c >> 20) & 3][1];
  p.eva = detail::factor(c);
  p.evb = detail::factor(c >> 8);
  p.bank = (c >> 16) & 3;
  p.write_offset = ((c >> 18) & 3) * 0x8000;
  p.source_3d = (c >> 24) & 1;
  p.read_offset = ((c >> 26) & 3) * 0x8000;
  p.select = (c >> 29) & 3;
  p.source_bank = (detail::io32(memory, kEngines[0].io) >> 18) & 3;
  return p;
}

// Little-endian u16 of a bank; the offset wraps inside the bank, so 0x20000 reads the bank's first
// pixel.
std::uint16_t bank_u16(const ram::MemoryBus& memory, std::uint32_t bank, std::uint64_t offset) {
  const std::uint8_t* b = memory.vram.bytes.data() + vram::kBankOffset[bank];
  offset &= kBankBytes - 2;
  return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

// Source B rows are always 512 bytes (256 pixels), whatever the capture width, and wrap within the
// bank: read_offset 0x18000 at y = 64, x = 0 gives 0x20000, which masks to 0.
std::uint64_t source_b_offset(const CaptureParams& p, std::uint64_t x, std::uint64_t y) {
  return (p.read_offset + 512 * y + 2 * x) & (kBankBytes - 2);
}

// select 0 takes A, 1 takes B; 2 and 3 blend, with a source's factor forced to 0 when its bit 15
// is clear. The result is marked opaque if either source was.
std::uint16_t mix(const CaptureParams& p, std::uint16_t a, std::uint16_t b) {
  switch (p.select) {
    case 0: return a;
    case 1: return b;
    default: {
      const std::uint32_t ea = (a & 0x8000) ? p.eva : 0, eb = (b & 0x8000) ? p.evb : 0;
      return static_cast<std::uint16_t>(detail::blend(a, b, ea, eb) | ((a | b) & 0x8000));
    }
  }
}

// Source A at scale s: the 3D layer, or engine A's graphics with bit 15 set everywhere.
std::vector<std::uint16_t> source_a(const ram::MemoryBus& memory, const CaptureParams& p,
                                    const Rgb555Picture* native_3d, const RenderScale* scale) {
  // Scale 0 or no scale counts as 1; n is the pixel count of the full screen at that scale.
  const std::uint64_t s = scale ? std::max<std::uint64_t>(scale->scale, 1) : 1;
  const std::size_t n = static_cast<std::size_t>(kPixels * s * s);
  if (p.source_3d) {
    const Rgb555Picture* pic = scale ? detail::scaled_3d(*scale) : native_3d;
    // A missing or wrongly sized 3D picture gives all zeros, which mix treats as transparent
    // because bit 15 is clear.
    if (pic && pic->pixels.size() == n) return pic->pixels;
    return std::vector<std::uint16_t>(n, 0);
  }
  // At scale the native 3D picture is not passed, so render_screen takes the 3D layer from the
  // scale itself; bit 15 is then forced so every 2D pixel counts as drawn in mix.
  std::vector<std::uint16_t> out = render_screen(memory, 0, scale ? nullptr : native_3d, scale).pixels;
  for (std::uint16_t& v : out) v |= 0x8000;
  return out;
}

// The capture's own arena: the machine thread works through its lines itself (with at most one helper)
// and never queues behind the presentation pool's tasks.
tbb::task_arena& capture_arena() {
  // Concurrency 2 with one slot reserved for the thread that calls execute.
  static tbb::task_arena arena(2, 1);
  return arena;
}

}  // namespace

namespace detail {

// The 3D picture is used only if its width, height and pixel count are exactly s times native;
// otherwise null, and callers fall back.
const Rgb555Picture* scaled_3d(const RenderScale& scale) {
  const std::uint64_t s = std::max<std::uint64_t>(scale.scale, 1);
  const Rgb555Picture* p = scale.layer_3d;
  if (!p || p->width != kWidth * s || p->height != kHeight * s || p->pixels.size() != kPixels * s * s) return nullptr;
  return p;
}

const std::vector<std::uint8_t>* scaled_coverage(const RenderScale& scale) {
  const std::uint64_t s = std::max<std::uint64_t>(scale.scale, 1);
  if (!scale.coverage || scale.coverage->size() != kPixels * s * s) return nullptr;
  return scale.coverage;
}

// The position p counts u16 steps from the record's first write, modulo the 65536 u16 of a bank,
// so offsets before the first write wrap forward as the writes did. This needs writes that are
// consecutive u16s, as compute_capture emits them. Example: first write at 0x10000, offset
// 0x10204, width 256 gives p = 258, which is x 2, y 1.
std::optional<CapturePixel> capture_in_bank(const std::vector<const CaptureRecord*>& captures, std::uint64_t bank,
                                            std::uint64_t offset) {
  for (const CaptureRecord* r : captures) {
    if (!r || r->bank != bank || r->writes.empty() || r->width == 0) continue;
    const std::uint64_t p = ((offset - r->writes.front().first) / 2) % 65536;
    if (p < r->writes.size()) return CapturePixel{r, p % r->width, p / r->width};
  }
  return std::nullopt;
}

// The record's fine picture has rows of width * s; sub-pixel (i, j) of native pixel (x, y) is
// looked up there, and an index past its end (a record made at a smaller scale) yields nothing.
std::optional<std::uint16_t> capture_sample(const CapturePixel& at, std::uint64_t s, std::uint64_t i,
                                            std::uint64_t j) {
  const std::uint64_t stride = at.record->width * s;
  const std::uint64_t index = (at.y * s + j) * stride + at.x * s + i;
  if (index >= at.record->pixels.size()) return std::nullopt;
  return at.record->pixels[index];
}

}  // namespace detail

// Source A is always a full screen, indexed with kWidth as its stride; the capture takes its
// top-left w x h. With select 1 source A is never used, so zeros replace it.
CaptureResult compute_capture(const ram::MemoryBus& memory, std::uint32_t dispcapcnt,
                              const Rgb555Picture* native_3d) {
  const CaptureParams p = capture_params(memory, dispcapcnt);
  const std::vector<std::uint16_t> a =
      p.select == 1 ? std::vector<std::uint16_t>(kPixels, 0) : source_a(memory, p, native_3d, nullptr);
  CaptureResult out;
  out.bank = p.bank;
  out.writes.reserve(std::size_t{p.w} * p.h);
  for (std::uint32_t y = 0; y < p.h; ++y)
    for (std::uint32_t x = 0; x < p.w; ++x) {
      const std::uint16_t b = bank_u16(memory, p.source_bank, source_b_offset(p, x, y));
      // Like source B, the write position wraps within the bank, so a capture starting at slot 3
      // continues at the bank's start.
      const std::uint64_t offset = (p.write_offset + 2 * (std::uint64_t{y} * p.w + x)) & (kBankBytes - 2);
      out.writes.emplace_back(offset, mix(p, a[y * kWidth + x], b));
    }
  return out;
}

std::vector<std::uint16_t> compute_capture_scaled(const ram::MemoryBus& memory, std::uint32_t dispcapcnt,
                                                  const RenderScale& scale) {
  const CaptureParams p = capture_params(memory, dispcapcnt);
  const std::uint64_t s = std::max<std::uint64_t>(scale.scale, 1);
  const std::vector<std::uint16_t> a =
      p.select == 1 ? std::vector<std::uint16_t>(kPixels * s * s, 0) : source_a(memory, p, nullptr, &scale);
  const std::uint64_t w = p.w * s, h = p.h * s;
  std::vector<std::uint16_t> out(w * h);
  // Rows are independent: they are mixed side by side on the caller's workers.
  tbb::parallel_for(std::uint64_t{0}, h, [&](std::uint64_t Y) {
    for (std::uint64_t x = 0; x < p.w; ++x) {
      // Source B per native pixel, the finer captured picture where one still stands for that VRAM.
      const std::uint64_t o = source_b_offset(p, x, Y / s);
      const std::uint16_t native_b = bank_u16(memory, p.source_bank, o);
      // With select 0 source B is ignored, so the lookup is skipped. Otherwise a still-valid
      // earlier capture of that VRAM supplies finer samples in place of native_b.
      const auto held = p.select == 0 ? std::nullopt : detail::capture_in_bank(scale.captures, p.source_bank, o);
      for (std::uint64_t i = 0; i < s; ++i) {
        const std::uint64_t X = x * s + i;
        const auto sub = held ? detail::capture_sample(*held, s, i, Y % s) : std::nullopt;
        out[Y * w + X] = mix(p, a[Y * kWidth * s + X], sub ? *sub : native_b);
      }
    }
  });
  return out;
}

// Bit 31 enables a one-shot capture; when it is clear, nothing is written and an empty result is
// returned.
CaptureResult run_display_capture(ram::MemoryBus& bus, const Rgb555Picture* native_3d) {
  const std::uint32_t c = ram::read(bus, kDispCapCnt, 4);
  if (!(c & 0x80000000u)) return {};
  CaptureResult result;
  // Every output is computed before any byte is written, so source B reads the bank as it was,
  // even when it is the bank being written.
  capture_arena().execute([&] { result = compute_capture(bus, c, native_3d); });
  const CaptureParams p = capture_params(bus, c);
  // Feedback means B is mixed in and read from the written bank; only then are the overwritten
  // values saved and returned, otherwise the returned writes are empty.
  const bool feedback = p.select != 0 && p.source_bank == result.bank;
  CaptureResult before{result.bank, {}};
  std::uint8_t* b = bus.vram.bytes.data() + vram::kBankOffset[result.bank];
  if (feedback) {
    before.writes.reserve(result.writes.size());
    for (const auto& [offset, value] : result.writes)
      before.writes.emplace_back(offset, static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8));
  }
  for (const auto& [offset, value] : result.writes) {
    b[offset] = static_cast<std::uint8_t>(value);
    b[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // Clearing the enable bit after writing marks the capture as done.
  ram::write(bus, kDispCapCnt, c & 0x7FFFFFFFu, 4);
  return before;
}

// Maps a CPU address to a bank-relative offset. Each 2 MiB region of the first range repeats every
// kRegionSize bytes (0x6090000 becomes 0x6010000), and the second range repeats every 0xA4000
// bytes.
std::optional<CapturePixel> find_capture_pixel(const std::vector<const CaptureRecord*>& captures,
                                               const ram::MemoryBus& memory, std::uint32_t address) {
  if (captures.empty()) return std::nullopt;
  static constexpr std::uint32_t kRegionSize[4] = {0x80000, 0x20000, 0x40000, 0x20000};
  std::uint32_t a = address;
  if (a >= 0x6000000 && a < 0x6800000) {
    const std::uint32_t base = a & ~0x1FFFFFu;
    a = base + (a - base) % kRegionSize[(a - 0x6000000) >> 21];
  } else if (a >= 0x6800000 && a < 0x6900000) {
    a = 0x6800000 + (a - 0x6800000) % 0xA4000;
  } else {
    return std::nullopt;
  }
  for (std::uint32_t bank = 0; bank < vram::kBankCount; ++bank) {
    const vram::VramMapping& m = memory.vram.mapping[bank];
    if (m.kind != vram::VramKind::Cpu || m.value > a) continue;
    const std::uint32_t rel = a - m.value;
    // Odd offsets and offsets past the bank are skipped, as capture writes are u16-aligned.
    if ((rel & 1) || rel >= vram::kBankSize[bank]) continue;
    if (auto found = detail::capture_in_bank(captures, bank, rel)) return found;
  }
  return std::nullopt;
}

// Records of other banks, and records with no writes, count as valid. Otherwise every captured u16
// must still hold its value in the bank: a single changed pixel, or an offset out of range,
// invalidates the whole record.
bool capture_still_valid(std::uint64_t bank, const ram::MemoryBus& memory, const CaptureRecord& record) {
  if (record.bank != bank || record.writes.empty()) return true;
  if (record.bank >= vram::kBankCount) return false;
  const std::uint8_t* b = memory.vram.bytes.data() + vram::kBankOffset[record.bank];
  for (const auto& [offset, value] : record.writes) {
    if (offset + 1 >= vram::kBankSize[record.bank]) return false;
    if (b[offset] != static_cast<std::uint8_t>(value) || b[offset + 1] != static_cast<std::uint8_t>(value >> 8))
      return false;
  }
  return true;
}

// The pointers point into cache and stay usable only while cache is left unchanged.
std::vector<const CaptureRecord*> valid_captures(const std::map<std::uint32_t, CaptureRecord>& cache,
                                                 const ram::MemoryBus& memory) {
  std::vector<const CaptureRecord*> out;
  for (const auto& [block, record] : cache)
    if (capture_still_valid(record.bank, memory, record)) out.push_back(&record);
  return out;
}

}  // namespace ppu

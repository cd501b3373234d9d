// Line composition, colour effects, the final pictures and master brightness.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "video/ppu/ppu.h"
#include "video/ppu/ppu_internal.h"

namespace ppu {

namespace {

// Sort key: priority first, then OBJ before BG0 before BG1 before BG2 before BG3.
constexpr std::uint32_t sort_key(const LayerPixel& p) {
  return p.priority * 8u + (p.layer == kLayerObj ? 0u : p.layer + 1u);
}

// The colour effects between the front-most candidate and the one behind it, by their layers (5: the
// backdrop), colours and the front one's alpha value.
std::uint16_t apply_effects(const EngineSnapshot& s, std::uint32_t top_layer, std::uint32_t top_colour,
                            std::uint32_t top_alpha, std::uint32_t second_layer, std::uint32_t second_colour,
                            std::uint8_t window) {
  const bool first_target = (s.bldcnt >> top_layer) & 1;
  const bool second_target = (s.bldcnt >> (8 + second_layer)) & 1;
  const std::uint32_t eva = detail::factor(s.bldalpha), evb = detail::factor(s.bldalpha >> 8);
  if (top_layer == kLayerObj && top_alpha != 0 && second_target) {
    if (top_alpha == 1) return detail::blend(top_colour, second_colour, eva, evb);
    const std::uint32_t a = std::min<std::uint32_t>(top_alpha - 1u, 16);
    return detail::blend(top_colour, second_colour, a, 16 - a);
  }
  if (!(window & 0x20) || !first_target) return static_cast<std::uint16_t>(top_colour & 0x7FFF);
  switch ((s.bldcnt >> 6) & 3) {
    case 1:
      if (second_target) return detail::blend(top_colour, second_colour, eva, evb);
      return static_cast<std::uint16_t>(top_colour & 0x7FFF);
    case 2: {
      std::uint32_t out = 0;
      for (std::uint32_t sh = 0; sh < 15; sh += 5) {
        const std::uint32_t c = (top_colour >> sh) & 31;
        out |= (c + (31 - c) * s.bldy / 16) << sh;
      }
      return static_cast<std::uint16_t>(out);
    }
    case 3: {
      std::uint32_t out = 0;
      for (std::uint32_t sh = 0; sh < 15; sh += 5) {
        const std::uint32_t c = (top_colour >> sh) & 31;
        out |= (c - c * s.bldy / 16) << sh;
      }
      return static_cast<std::uint16_t>(out);
    }
    default: return static_cast<std::uint16_t>(top_colour & 0x7FFF);
  }
}

// apply_effects of two candidates (nullptr: the backdrop).
std::uint16_t compose_pair(const EngineSnapshot& s, const LayerPixel* top, const LayerPixel* second,
                           std::uint8_t window) {
  return apply_effects(s, top ? top->layer : kLayerBackdrop, top ? top->colour : s.backdrop, top ? top->alpha : 0,
                       second ? second->layer : kLayerBackdrop, second ? second->colour : s.backdrop, window);
}

// compose of a list already in priority order.
std::uint16_t compose_sorted(const EngineSnapshot& s, const Candidates& c, std::uint8_t window) {
  return compose_pair(s, c.count > 0 ? &c.items[0] : nullptr, c.count > 1 ? &c.items[1] : nullptr, window);
}

// The two front-most candidates of a pixel without copying them: what compose needs of a sorted list.
struct Front {
  const LayerPixel* p[2] = {nullptr, nullptr};
  std::uint32_t key[2] = {~0u, ~0u};
  std::uint32_t count = 0;
  bool has_vram = false;
};

std::uint8_t window_at(const EngineSnapshot& s, std::uint32_t i) { return s.window ? (*s.window)[i] : 0x3F; }

struct LineContext {
  const EngineSnapshot* snap;
  const Rgb555Picture* native_3d;
  const RenderScale* scale;
  const Rgb555Picture* layer_3d;               // at scale, size checked
  const std::vector<std::uint8_t>* coverage;   // at scale, size checked
  // BG0-BG3 in front-to-back order: every pixel of a background has that background's priority, so the
  // order holds for the whole picture.
  std::array<std::uint8_t, 4> order{};
  std::array<std::uint32_t, 4> order_key{};
};

void set_order(LineContext& ctx) {
  std::array<std::uint32_t, 4> key{};
  for (std::uint32_t bg = 0; bg < 4; ++bg) {
    const std::uint32_t priority = detail::io16(*ctx.snap->memory, ctx.snap->io_base + 0x08 + 2 * bg) & 3;
    key[bg] = priority * 8 + bg + 1;
    ctx.order[bg] = static_cast<std::uint8_t>(bg);
  }
  std::sort(ctx.order.begin(), ctx.order.end(), [&](std::uint8_t a, std::uint8_t b) { return key[a] < key[b]; });
  for (std::uint32_t k = 0; k < 4; ++k) ctx.order_key[k] = key[ctx.order[k]];
}

// The front of pixel x: the first two backgrounds the window allows in their fixed order, then the OBJ
// layer put in its place among them.
Front front_of(const LineContext& ctx, const BgLines& lines, std::uint32_t x, std::uint32_t y, std::uint8_t w) {
  Front f;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t bg = ctx.order[k];
    const LayerPixel& p = lines[bg][x];
    if (!((w >> bg) & 1) || p.empty()) continue;
    f.has_vram |= p.kind == SourceKind::VramSource;
    if (f.count < 2) {
      f.p[f.count] = &p;
      f.key[f.count] = ctx.order_key[k];
    }
    ++f.count;
  }
  const LayerPixel& obj = ctx.snap->obj[y * kWidth + x];
  if ((w & 0x10) && !obj.empty()) {
    f.has_vram |= obj.kind == SourceKind::VramSource;
    ++f.count;
    const std::uint32_t key = sort_key(obj);
    if (key < f.key[0]) {
      f.p[1] = f.p[0];
      f.key[1] = f.key[0];
      f.p[0] = &obj;
      f.key[0] = key;
    } else if (key < f.key[1]) {
      f.p[1] = &obj;
      f.key[1] = key;
    }
  }
  return f;
}

// A candidate of a native pixel in one word: colour in bits 0-15, layer in bits 16-18, sort key in bits
// 19-23. The backdrop gets key 31, behind every candidate.
constexpr std::uint32_t pack(std::uint32_t colour, std::uint32_t layer, std::uint32_t key) {
  return colour | (layer << 16) | (key << 19);
}
constexpr std::uint32_t packed_layer(std::uint32_t p) { return (p >> 16) & 7; }
constexpr std::uint32_t packed_key(std::uint32_t p) { return p >> 19; }

// A native line from its colour lines, sprite cells and window bytes. The backgrounds are laid from the back of
// their order to the front, each drawn pixel pushing the one it covers to second place: the first two the
// window allows remain, as front_of finds them. The OBJ cell is then put in its place among them.
void compose_native_line(const LineContext& ctx, const detail::ColourLines& lines, const detail::ObjCell* cells,
                         const std::uint8_t* window, std::uint16_t* out) {
  const EngineSnapshot& snap = *ctx.snap;
  std::array<std::uint32_t, kWidth> top, second;
  top.fill(pack(snap.backdrop, kLayerBackdrop, 31));
  second.fill(pack(snap.backdrop, kLayerBackdrop, 31));
  for (std::uint32_t k = 4; k-- > 0;) {
    const std::uint32_t bg = ctx.order[k];
    const std::uint32_t base = pack(0, bg, ctx.order_key[k]);
    const std::uint16_t* colours = lines[bg].data();
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const bool drawn = colours[x] != 0 && ((window[x] >> bg) & 1);
      second[x] = drawn ? top[x] : second[x];
      top[x] = drawn ? colours[x] | base : top[x];
    }
  }
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    std::uint32_t front = top[x], behind = second[x], alpha = 0;
    const detail::ObjCell cell = cells[x];
    if (cell != 0 && (window[x] & 0x10)) {
      const std::uint32_t obj_key = detail::cell_priority(cell) * 8;  // sort_key of an OBJ record
      const std::uint32_t packed_obj = pack(cell & 0xFFFF, kLayerObj, obj_key);
      if (obj_key < packed_key(front)) {
        behind = front;
        front = packed_obj;
        alpha = detail::cell_alpha(cell);
      } else if (obj_key < packed_key(behind)) {
        behind = packed_obj;
      }
    }
    // Most pixels take no effect: an opaque front outside the effect window or not a first target shows
    // as it is (the rule of apply_effects, without the call).
    if (alpha == 0 && (!(window[x] & 0x20) || !((snap.bldcnt >> packed_layer(front)) & 1))) {
      out[x] = static_cast<std::uint16_t>(front & 0x7FFF);
      continue;
    }
    out[x] = apply_effects(snap, packed_layer(front), front & 0xFFFF, alpha, packed_layer(behind), behind & 0xFFFF,
                           window[x]);
  }
}

// One native pixel composed per sub-pixel at scale s: captured pictures stand in for VRAM candidates and
// the 3D samples enter as BG0, mixed with the 2D picture behind by their coverage.
struct SubPixelWork {
  const LineContext* ctx;
  std::uint64_t s;
  std::uint64_t stride;  // output row length
  bool with_3d;
  std::uint16_t* rows;   // the line's s output rows
};

void compose_sub_pixels(const SubPixelWork& work, const Candidates& sorted, std::uint8_t w, std::uint32_t x,
                        std::uint32_t y) {
  const LineContext& ctx = *work.ctx;
  const EngineSnapshot& snap = *ctx.snap;
  const std::uint64_t s = work.s;
  // Capture lookups once per native pixel, not per sub-pixel.
  std::array<std::optional<CapturePixel>, 6> captured;
  for (std::uint32_t k = 0; k < sorted.count; ++k)
    if (sorted.items[k].kind == SourceKind::VramSource)
      captured[k] = find_capture_pixel(ctx.scale->captures, *snap.memory, sorted.items[k].address());
  LayerPixel layer3d;
  layer3d.kind = SourceKind::Plain;
  layer3d.layer = 0;
  layer3d.priority = snap.bg0_priority;
  const std::uint32_t key3d = sort_key(layer3d);
  for (std::uint64_t j = 0; j < s; ++j)
    for (std::uint64_t i = 0; i < s; ++i) {
      Candidates sub;
      for (std::uint32_t k = 0; k < sorted.count; ++k) {
        LayerPixel p = sorted.items[k];
        if (captured[k]) {
          const std::uint64_t fx = p.hflip() ? s - 1 - i : i, fy = p.vflip() ? s - 1 - j : j;
          if (const auto v = detail::capture_sample(*captured[k], s, fx, fy)) {
            if (!(*v & 0x8000)) continue;  // nothing captured here: the layer behind shows through
            p.colour = *v;
          }
        }
        sub.items[sub.count++] = p;
      }
      const std::uint64_t out_x = s * x + i, out_y = s * y + j;
      const std::uint64_t at = out_y * work.stride + out_x;
      std::uint32_t k = 16;
      std::uint16_t behind = 0;
      if (work.with_3d && (ctx.layer_3d->pixels[at] & 0x8000)) {
        if (ctx.coverage) k = (*ctx.coverage)[at];
        if (k > 0 && k < 16) behind = compose_sorted(snap, sub, w);
        layer3d.colour = ctx.layer_3d->pixels[at];
        std::uint32_t pos = sub.count;
        while (pos > 0 && sort_key(sub.items[pos - 1]) > key3d) {
          sub.items[pos] = sub.items[pos - 1];
          --pos;
        }
        sub.items[pos] = layer3d;
        ++sub.count;
      }
      const std::uint16_t c = compose_sorted(snap, sub, w);
      work.rows[j * work.stride + out_x] = (k > 0 && k < 16) ? detail::blend(c, behind, k, 16 - k) : c;
    }
}

bool any_3d_sample(const LineContext& ctx, std::uint64_t s, std::uint64_t stride, std::uint32_t x, std::uint32_t y) {
  for (std::uint64_t j = 0; j < s; ++j) {
    const std::uint16_t* row = ctx.layer_3d->pixels.data() + (s * y + j) * stride + s * x;
    for (std::uint64_t i = 0; i < s; ++i)
      if (row[i] & 0x8000) return true;
  }
  return false;
}

// A native pixel whose 3D samples are the only thing that varies inside its block: the 2D front is found
// once, and each sample only decides whether the 3D layer lies in front of it.
void compose_3d_block(const LineContext& ctx, const Front& f, std::uint8_t w, std::uint64_t s, std::uint64_t stride,
                      std::uint32_t x, std::uint32_t y, std::uint16_t* rows) {
  const EngineSnapshot& snap = *ctx.snap;
  const std::uint16_t behind = compose_pair(snap, f.p[0], f.p[1], w);
  LayerPixel layer3d;
  layer3d.kind = SourceKind::Plain;
  layer3d.layer = 0;
  layer3d.priority = snap.bg0_priority;
  const std::uint32_t key3d = sort_key(layer3d);
  // Where the 3D candidate goes among the 2D ones; behind the first two it changes nothing.
  const LayerPixel* top = f.p[0];
  const LayerPixel* second = f.p[1];
  bool in_front_two = true;
  if (key3d < f.key[0]) {
    second = f.p[0];
    top = &layer3d;
  } else if (key3d < f.key[1]) {
    second = &layer3d;
  } else {
    in_front_two = false;
  }
  for (std::uint64_t j = 0; j < s; ++j) {
    const std::uint64_t row = (s * y + j) * stride + s * x;  // in the 3D picture
    std::uint16_t* out = rows + j * stride + s * x;
    for (std::uint64_t i = 0; i < s; ++i) {
      const std::uint16_t sample = ctx.layer_3d->pixels[row + i];
      if (!(sample & 0x8000) || !in_front_two) {
        out[i] = behind;
        continue;
      }
      layer3d.colour = sample;
      const std::uint16_t c = compose_pair(snap, top, second, w);
      const std::uint32_t k = ctx.coverage ? (*ctx.coverage)[row + i] : 16;
      out[i] = (k > 0 && k < 16) ? detail::blend(c, behind, k, 16 - k) : c;
    }
  }
}

void compose_scaled_line(const LineContext& ctx, const BgLines& lines, std::uint32_t y, std::uint16_t* rows) {
  const std::uint64_t s = std::max<std::uint64_t>(ctx.scale->scale, 1);
  const std::uint64_t stride = kWidth * s;
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    const std::uint8_t w = window_at(*ctx.snap, y * kWidth + x);
    const Front f = front_of(ctx, lines, x, y, w);
    const bool applies_3d = (w & 1) && ctx.snap->bg0_is_3d && ctx.layer_3d;
    const bool with_3d = applies_3d && any_3d_sample(ctx, s, stride, x, y);
    if (f.has_vram) {
      Candidates c;
      gather_candidates(*ctx.snap, lines, x, y, c);
      sort_candidates(c);
      compose_sub_pixels({&ctx, s, stride, with_3d, rows}, c, w, x, y);
    } else if (with_3d) {
      compose_3d_block(ctx, f, w, s, stride, x, y, rows);
    } else {
      const std::uint16_t colour = compose_pair(*ctx.snap, f.p[0], f.p[1], w);
      for (std::uint64_t j = 0; j < s; ++j) std::fill_n(rows + j * stride + s * x, s, colour);
    }
  }
}

// The picture of the bank shown in VRAM display mode: pixel (x, y) is the u16 at 2 (256 y + x).
std::uint16_t vram_display_pixel(const ram::MemoryBus& bus, std::uint32_t bank, std::uint64_t offset) {
  const std::uint8_t* b = bus.vram.bytes.data() + vram::kBankOffset[bank];
  return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

Rgba8Picture white(std::uint64_t s) {
  Rgba8Picture p;
  p.width = static_cast<std::uint32_t>(kWidth * s);
  p.height = static_cast<std::uint32_t>(kHeight * s);
  p.rgba.assign(std::size_t{p.width} * p.height * 4, 255);
  return p;
}


std::uint64_t scale_of(const RenderScale* scale) { return scale ? std::max<std::uint64_t>(scale->scale, 1) : 1; }

}  // namespace

// Insertion sort: the list holds at most six entries and keys are unique per layer, so it is stable.
void sort_candidates(Candidates& c) {
  for (std::uint32_t i = 1; i < c.count; ++i)
    for (std::uint32_t j = i; j > 0 && sort_key(c.items[j]) < sort_key(c.items[j - 1]); --j)
      std::swap(c.items[j], c.items[j - 1]);
}

std::uint8_t gather_candidates(const EngineSnapshot& snapshot, const BgLines& lines, std::uint32_t x,
                               std::uint32_t y, Candidates& out) {
  const std::uint32_t i = y * kWidth + x;
  const std::uint8_t w = snapshot.window ? (*snapshot.window)[i] : 0x3F;
  out.count = 0;
  if ((w & 0x10) && !snapshot.obj[i].empty()) out.items[out.count++] = snapshot.obj[i];
  for (std::uint32_t bg = 0; bg < 4; ++bg)
    if (((w >> bg) & 1) && !lines[bg][x].empty()) out.items[out.count++] = lines[bg][x];
  return w;
}

std::uint16_t compose(const Candidates& candidates, std::uint8_t window, const EngineSnapshot& snapshot) {
  Candidates sorted = candidates;
  sort_candidates(sorted);
  return compose_sorted(snapshot, sorted, window);
}

namespace {

// Composes the engine's 192 source lines as parallel tasks; each task hands every line's s output rows to
// emit(y, rows) from a buffer it keeps for all of its lines.
template <typename Emit>
void compose_screen(const ram::MemoryBus& memory, std::uint32_t engine, const Rgb555Picture* native_3d,
                    const RenderScale* scale, const Emit& emit) {
  constexpr std::uint32_t kLinesPerTask = 4;
  if (!scale) {
    // Every line task makes its own sprite cells and window bytes: nothing waits for a whole layer.
    const EngineSnapshot snap = detail::snapshot_registers(memory, engine);
    const detail::ObjLines sprites(snap);
    LineContext ctx{&snap, native_3d, nullptr, nullptr, nullptr};
    set_order(ctx);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kHeight, kLinesPerTask),
                      [&](const tbb::blocked_range<std::uint32_t>& r) {
                        detail::ColourLines lines;
                        std::array<detail::ObjCell, kWidth> cells;
                        std::array<std::uint8_t, kWidth> window;
                        std::vector<std::uint16_t> row(kWidth);
                        for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
                          detail::colour_lines_into(snap, native_3d, y, lines);
                          cells.fill(0);
                          sprites.draw(y, cells.data());
                          detail::window_row(snap, y, window.data());
                          compose_native_line(ctx, lines, cells.data(), window.data(), row.data());
                          emit(y, row);
                        }
                      });
    return;
  }
  const EngineSnapshot snap = snapshot_engine(memory, engine);
  const std::uint64_t s = scale_of(scale);
  LineContext ctx{&snap, native_3d, scale, detail::scaled_3d(*scale), nullptr};
  ctx.coverage = ctx.layer_3d ? detail::scaled_coverage(*scale) : nullptr;
  set_order(ctx);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, kHeight, kLinesPerTask),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      auto lines = std::make_unique<BgLines>();
                      std::vector<std::uint16_t> rows(kWidth * s * s);
                      for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
                        detail::bg_lines_into(snap, nullptr, y, *lines);
                        compose_scaled_line(ctx, *lines, y, rows.data());
                        emit(y, rows);
                      }
                    });
}

// RGBA8 of every RGB555 colour (bit 15 ignored), as one little-endian word.
const std::array<std::uint32_t, 0x8000>& rgba_table() {
  static const auto table = [] {
    std::array<std::uint32_t, 0x8000> t{};
    for (std::uint32_t c = 0; c < 0x8000; ++c)
      t[c] = widen5(c) | (std::uint32_t{widen5(c >> 5)} << 8) | (std::uint32_t{widen5(c >> 10)} << 16) | 0xFF000000u;
    return t;
  }();
  return table;
}

Rgba8Picture compose_rgba(const ram::MemoryBus& memory, std::uint32_t engine, const Rgb555Picture* native_3d,
                          const RenderScale* scale) {
  const std::uint64_t s = scale_of(scale);
  Rgba8Picture out;
  out.width = static_cast<std::uint32_t>(kWidth * s);
  out.height = static_cast<std::uint32_t>(kHeight * s);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  const auto& table = rgba_table();
  compose_screen(memory, engine, native_3d, scale, [&](std::uint32_t y, const std::vector<std::uint16_t>& rows) {
    std::uint8_t* o = out.rgba.data() + std::size_t{y} * rows.size() * 4;
    for (const std::uint16_t v : rows) {
      const std::uint32_t word = table[v & 0x7FFF];
      std::memcpy(o, &word, 4);
      o += 4;
    }
  });
  return out;
}

}  // namespace

Rgb555Picture render_screen(const ram::MemoryBus& memory, std::uint32_t engine, const Rgb555Picture* native_3d,
                            const RenderScale* scale) {
  const std::uint64_t s = scale_of(scale);
  Rgb555Picture out;
  out.width = static_cast<std::uint32_t>(kWidth * s);
  out.height = static_cast<std::uint32_t>(kHeight * s);
  out.pixels.resize(std::size_t{out.width} * out.height);
  compose_screen(memory, engine, native_3d, scale, [&](std::uint32_t y, const std::vector<std::uint16_t>& rows) {
    std::copy(rows.begin(), rows.end(), out.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * rows.size()));
  });
  return out;
}

Rgba8Picture render_picture(const ram::MemoryBus& memory, std::uint32_t engine, const Rgb555Picture* native_3d) {
  engine &= 1;
  const std::uint32_t io = kEngines[engine].io;
  const std::uint32_t dispcnt = detail::io32(memory, io);
  const std::uint32_t mode = (dispcnt >> 16) & 3;
  if (mode == 0 || (dispcnt & 0x80)) return white(1);
  Rgba8Picture out;
  if (engine == 0 && mode == 2) {
    out = white(1);
    const std::uint32_t bank = (dispcnt >> 18) & 3;
    for (std::uint32_t i = 0; i < kPixels; ++i) put(out, i, vram_display_pixel(memory, bank, 2 * i));
  } else {
    out = compose_rgba(memory, engine, native_3d, nullptr);
  }
  brightness(memory, io, out);
  return out;
}

Rgba8Picture render_picture_scaled(const ram::MemoryBus& memory, std::uint32_t engine, const RenderScale& scale) {
  engine &= 1;
  const std::uint64_t s = scale_of(&scale);
  const std::uint32_t io = kEngines[engine].io;
  const std::uint32_t dispcnt = detail::io32(memory, io);
  const std::uint32_t mode = (dispcnt >> 16) & 3;
  if (mode == 0 || (dispcnt & 0x80)) return white(s);
  Rgba8Picture out;
  if (engine == 0 && mode == 2) {
    out = white(s);
    const std::uint32_t bank = (dispcnt >> 18) & 3;
    tbb::parallel_for(std::uint32_t{0}, kHeight, [&](std::uint32_t y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::uint64_t o = 512 * y + 2 * x;
        const std::uint16_t native = vram_display_pixel(memory, bank, o);
        const auto at = detail::capture_in_bank(scale.captures, bank, o);
        for (std::uint64_t j = 0; j < s; ++j)
          for (std::uint64_t i = 0; i < s; ++i) {
            const auto v = at ? detail::capture_sample(*at, s, i, j) : std::nullopt;
            put(out, (s * y + j) * kWidth * s + s * x + i, v ? *v : native);
          }
      }
    });
  } else {
    out = compose_rgba(memory, engine, nullptr, &scale);
  }
  brightness(memory, io, out);
  return out;
}

void brightness(const ram::MemoryBus& memory, std::uint32_t io_base, Rgba8Picture& picture) {
  const std::uint32_t reg = detail::io16(memory, io_base + 0x6C);
  const std::uint32_t mode = reg >> 14;
  const std::uint32_t f = detail::factor(reg);
  if ((mode != 1 && mode != 2) || (reg & 31) == 0) return;
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint32_t v = picture.rgba[i + c];
      picture.rgba[i + c] = static_cast<std::uint8_t>(mode == 1 ? v + (255 - v) * f / 16 : v - v * f / 16);
    }
}

}  // namespace ppu

// The software rasteriser: clears a target from the 3D clear registers, draws the frame's polygons as fan
// triangles with depth test, perspective-correct texturing, the polygon modes, alpha test and blending,
// marks edges, and reduces the target to RGB555 pictures.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "video/raster3d/raster3d.h"
#include "video/raster3d/raster3d_internal.h"
#include "util.h"

namespace raster3d {

namespace {

// Renders one 3D frame into a RasterTarget. read_frame_state takes the control, alpha-test and
// toon registers. prepare_frame orders, clips and sets up polygons in per-thread FramePrep
// buffers. Each band of rows is then cleared and drawn by draw_rows. When DISP3DCNT bit 5 is set,
// edge marking runs last over the whole target. render splits rows into bands when workers allow,
// and render_band draws a whole target on the calling thread. resolve_native samples a larger
// target down to 256x192 from the centre pixel of each block, and downscale averages k x k blocks
// and records their coverage.
constexpr std::uint32_t kDisp3dCnt = 0x04000060;
constexpr std::uint32_t kEdgeColor = 0x04000330;
constexpr std::uint32_t kAlphaTestRef = 0x04000340;
constexpr std::uint32_t kClearColor = 0x04000350;
constexpr std::uint32_t kToonTable = 0x04000380;
// Cleared and new pixels start at the largest float depth.
constexpr float kFarDepth = std::numeric_limits<float>::max();

// Runs body(i) for i in [0, count), in the arena when there is one.
template <class Body>
void parallel(const Workers& workers, std::size_t count, const Body& body) {
  auto run = [&] {
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { body(i); });
  };
  // Running inside the arena keeps the loop's tasks on that arena's threads.
  if (workers.arena != nullptr)
    workers.arena->execute(run);
  else
    run();
}

// Runs body(begin, end) over [0, count) in pieces of about grain, on the workers when there are some and
// in one piece on the calling thread otherwise.
template <class Body>
void for_pieces(const Workers* workers, std::size_t count, std::size_t grain, const Body& body) {
  if (workers == nullptr) {
    body(std::size_t{0}, count);
    return;
  }
  // The piece count rounds up: count 130 with grain 64 gives [0, 64), [64, 128) and [128, 130).
  // Count 0 gives no pieces here, while the single-threaded path still calls body(0, 0).
  parallel(*workers, (count + grain - 1) / grain,
           [&](std::size_t piece) { body(piece * grain, std::min(count, (piece + 1) * grain)); });
}

// The calling thread's frame buffers, reused from frame to frame. A render that starts on a thread
// whose buffers are in use (a worker taking up another render while it waits) gets fresh ones.
class PrepLease {
 public:
  // The lease holds the thread's slot only when it is free; a nested lease on the same thread
  // falls back to own_.
  PrepLease() : held_(!slot().busy) {
    if (held_) slot().busy = true;
  }
  ~PrepLease() {
    if (held_) slot().busy = false;
  }
  PrepLease(const PrepLease&) = delete;
  PrepLease& operator=(const PrepLease&) = delete;
  FramePrep& prep() { return held_ ? slot().prep : own_; }

 private:
  struct Slot {
    FramePrep prep;
    bool busy = false;
  };
  // thread_local gives each thread one slot, created on first use.
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }
  bool held_;
  FramePrep own_;
};

// The clear word carries the colour in bits 0-14, alpha in bits 16-20 (scaled by 1/31) and a
// polygon id in bits 24-29. row0 is an absolute row, converted by first_row. Both id planes take
// the clear id, so is_edge sees the clear plane as a polygon at the far depth.
void clear_rows(RasterTarget& target, const ram::MemoryBus& bus, std::uint64_t row0, std::uint64_t rows) {
  const std::uint32_t clear = ram::read(bus, kClearColor, 4);
  const Rgba colour = rgb555(clear & 0x7FFF, static_cast<float>((clear >> 16) & 31) / 31);
  const auto id = static_cast<std::uint8_t>((clear >> 24) & 63);
  const std::size_t begin = (row0 - target.first_row) * target.width, end = begin + rows * target.width;
  std::fill(target.colour.begin() + begin, target.colour.begin() + end, colour);
  std::fill(target.depth.begin() + begin, target.depth.begin() + end, kFarDepth);
  std::fill(target.last_id.begin() + begin, target.last_id.begin() + end, id);
  std::fill(target.opaque_id.begin() + begin, target.opaque_id.begin() + end, id);
  std::fill(target.translucent_id.begin() + begin, target.translucent_id.begin() + end, kNoPolygon);
}

// Rows split into bands of ceil(height / count) rows.
std::vector<std::pair<std::uint64_t, std::uint64_t>> split_rows(const RasterTarget& target, std::uint64_t count) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bands;
  // count must be at least 1. Height 192 split 5 ways gives per = 39 and bands of 39, 39, 39, 39
  // and 36 rows.
  const std::uint64_t per = (target.height + count - 1) / count;
  for (std::uint64_t row = 0; row < target.height; row += per)
    bands.emplace_back(target.first_row + row, std::min(per, target.height - row));
  return bands;
}

// An edge pixel: its opaque polygon meets a different one (or the clear plane) that lies farther.
bool is_edge(const RasterTarget& t, const std::vector<std::uint8_t>& ids, const std::vector<float>& depth,
             std::uint64_t x, std::uint64_t y, std::uint64_t thickness) {
  const std::size_t at = y * t.width + x;
  const std::uint8_t p = ids[at];
  // A neighbour counts only if it has another id and lies strictly farther, so two polygons
  // meeting at equal depth mark no edge.
  auto differs = [&](std::size_t n) { return ids[n] != p && depth[n] > depth[at]; };
  // Every distance up to thickness is tested in all four directions, with each step
  // bounds-checked.
  for (std::uint64_t k = 1; k <= thickness; ++k) {
    if (x + k < t.width && differs(at + k)) return true;
    if (x >= k && differs(at - k)) return true;
    if (y + k < t.height && differs(at + k * t.width)) return true;
    if (y >= k && differs(at - k * t.width)) return true;
  }
  return false;
}

void mark_edges(RasterTarget& target, const ram::MemoryBus& bus, const Workers& workers) {
  const std::vector<std::uint8_t> ids = target.opaque_id;
  const std::vector<float> depth = target.depth;
  // A thickness of 0 is treated as 1.
  const std::uint64_t thickness = std::max<std::uint64_t>(target.options.outline_thickness, 1);
  std::array<Rgba, 8> colours;
  // One edge colour serves each group of 8 polygon ids; for example, id 13 takes colour 1.
  for (std::uint32_t i = 0; i < 8; ++i) colours[i] = rgb555(ram::read(bus, kEdgeColor + 2 * i, 2), 1);
  parallel(workers, target.height, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < target.width; ++x) {
      const std::size_t at = y * target.width + x;
      // Pixels with no opaque polygon, or with alpha below 1 or NaN, are left alone.
      if (ids[at] == kNoPolygon || !(target.colour[at].a >= 1)) continue;
      if (is_edge(target, ids, depth, x, y, thickness)) target.colour[at] = colours[ids[at] / 8];
    }
  });
}

std::uint32_t to5(float c) {
  const float v = std::clamp(c, 0.0f, 1.0f) * 31;
  return gx::round_saturate<std::uint32_t>(v);
}

// Bit 15 is set on every result, so even black counts as drawn.
std::uint16_t to_rgb555(float r, float g, float b) {
  return static_cast<std::uint16_t>(0x8000 | to5(r) | (to5(g) << 5) | (to5(b) << 10));
}

}  // namespace

FrameState read_frame_state(const ram::MemoryBus& bus, const RasterOptions& options) {
  FrameState s;
  s.disp3dcnt = ram::read(bus, kDisp3dCnt, 4);
  // With alpha testing off (bit 2 clear), the reference is -1, below every alpha in 0..1.
  s.alpha_ref = (s.disp3dcnt & 4) != 0 ? static_cast<float>(ram::read8(bus, kAlphaTestRef) & 31) / 31 : -1.0f;
  s.toon = read_toon_table(bus);
  s.options = options;
  return s;
}

std::expected<RasterTarget, std::string> new_target(std::uint64_t width, std::uint64_t first_row, std::uint64_t height,
                                                    const RasterOptions& options) {
  if (width == 0 || height == 0) return std::unexpected(fmt::format("3D target of {}x{} pixels is empty", width, height));
  if (width > kMaxTargetSide || height > kMaxTargetSide)
    return std::unexpected(fmt::format("3D target of {}x{} pixels is larger than {} on a side", width, height,
                                       kMaxTargetSide));
  // The first row may lie up to 64 target heights down, which bands of a large target need.
  if (first_row > kMaxTargetSide * 64)
    return std::unexpected(fmt::format("3D target starts at row {}, past any screen", first_row));
  // Both sides are at most 2^14, so the pixel count fits in 2^28 and each plane's bytes in 2^32 with
  // room to spare; the checks stay as the guard against a limit raised later.
  std::uint64_t pixels = 0, bytes = 0;
  // Per pixel: the colour, a float depth and three one-byte polygon ids.
  constexpr std::uint64_t kBytesPerPixel = sizeof(Rgba) + sizeof(float) + 3;
  if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, kBytesPerPixel, &bytes) ||
      bytes > std::numeric_limits<std::size_t>::max() / 2)
    return std::unexpected(fmt::format("3D target of {}x{} pixels does not fit in memory", width, height));
  RasterTarget t;
  t.colour.assign(pixels, Rgba{});
  t.depth.assign(pixels, kFarDepth);
  t.last_id.assign(pixels, 0);
  // A new target has no opaque polygon anywhere and zero colour, so before a clear it resolves to
  // transparent.
  t.opaque_id.assign(pixels, kNoPolygon);
  t.translucent_id.assign(pixels, kNoPolygon);
  t.options = options;
  t.width = width;
  t.height = height;
  t.first_row = first_row;
  return t;
}

std::array<Rgba, 32> read_toon_table(const ram::MemoryBus& bus) {
  std::array<Rgba, 32> table;
  for (std::uint32_t i = 0; i < 32; ++i) table[i] = rgb555(ram::read(bus, kToonTable + 2 * i, 2), 1);
  return table;
}

// Polygon i clips into at most two pieces, in slots 2i and 2i + 1; an unused slot gets a null
// source and no triangles.
void prepare_frame(FramePrep& prep, const gx::GeometryFrame& frame, float scale, const Workers* workers) {
  constexpr std::size_t kPolygonsPerPiece = 64;
  drawing_order(frame, prep.order, prep.keyed);
  const std::size_t n = prep.order.size();
  prep.clipped.resize(2 * n);
  prep.first_triangle.resize(2 * n + 1);
  for_pieces(workers, n, kPolygonsPerPiece, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      ClippedPolygon* const c = &prep.clipped[2 * i];
      const std::uint32_t kept = clip_polygon(*prep.order[i], frame, scale, c[0], c[1]);
      for (std::uint32_t k = 0; k < 2; ++k) {
        if (k >= kept) c[k].source = nullptr;
        prep.first_triangle[2 * i + k + 1] = c[k].source != nullptr ? triangle_count(c[k]) : 0;
      }
    }
  });
  // Counts sit at j + 1 and are prefix-summed, so first_triangle[j] is where slot j's triangles
  // start. Counts 3, 0, 2 become 0, 3, 3, 5, with the last entry the total.
  prep.first_triangle[0] = 0;
  for (std::size_t j = 0; j < 2 * n; ++j) prep.first_triangle[j + 1] += prep.first_triangle[j];
  prep.triangles.resize(prep.first_triangle[2 * n]);
  // Each slot writes only its own triangle range, so the setup pass runs in parallel without
  // overlap.
  for_pieces(workers, n, kPolygonsPerPiece, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = 2 * begin; j < 2 * end; ++j)
      if (prep.clipped[j].source != nullptr)
        setup_polygon(prep.clipped[j], prep.triangles.data() + prep.first_triangle[j]);
  });
}

void render_band(RasterTarget& target, const ram::MemoryBus& bus, const gx::GeometryFrame& frame) {
  const FrameState state = read_frame_state(bus, target.options);
  PrepLease lease;
  FramePrep& prep = lease.prep();
  // The scale is the integer ratio of width to 256: 512 gives 2, and 300 gives 1.
  prepare_frame(prep, frame, static_cast<float>(target.width / 256), nullptr);
  clear_rows(target, bus, target.first_row, target.height);
  draw_rows(target, bus.vram, state, prep.triangles, target.first_row, target.height);
}

void render(RasterTarget& target, const ram::MemoryBus& bus, const gx::GeometryFrame& frame, const Workers& workers) {
  const FrameState state = read_frame_state(bus, target.options);
  // A single band clears and draws the whole target on this thread, with no workers.
  if (workers.bands <= 1) {
    render_band(target, bus, frame);
  } else {
    // Every band sees the same clipped polygons and triangle setups, so they are made once; each band
    // then owns its rows of the target outright. Bands give the very bytes one pass gives, so the
    // DS-sized target is split too when the caller has workers for it.
    PrepLease lease;
    FramePrep& prep = lease.prep();
    prepare_frame(prep, frame, static_cast<float>(target.width / 256), &workers);
    const auto bands = split_rows(target, workers.bands);
    // Each band clears and draws only its own rows, so bands never write the same pixels.
    parallel(workers, bands.size(), [&](std::size_t i) {
      clear_rows(target, bus, bands[i].first, bands[i].second);
      draw_rows(target, bus.vram, state, prep.triangles, bands[i].first, bands[i].second);
    });
  }
  // Edges are marked only after every band is drawn, because is_edge reads neighbours across band
  // boundaries.
  if ((state.disp3dcnt & 0x20) != 0) mark_edges(target, bus, workers);
}

ppu::Rgb555Picture resolve_native(const RasterTarget& target) {
  ppu::Rgb555Picture out{256, 192, std::vector<std::uint16_t>(256 * 192, 0)};
  // f is the integer scale, at least 1; row and col pick each block's centre. For example, f = 2
  // maps y = 10 to row 21.
  const std::uint64_t f = std::max<std::uint64_t>(target.width / 256, 1);
  for (std::uint64_t y = 0; y < 192; ++y) {
    const std::uint64_t row = y * f + f / 2;
    // Rows outside this target's band, and pixels with zero alpha, stay 0 (transparent).
    if (row < target.first_row || row - target.first_row >= target.height) continue;
    for (std::uint64_t x = 0; x < 256; ++x) {
      const std::uint64_t col = x * f + f / 2;
      if (col >= target.width) continue;
      const Rgba& c = target.colour[(row - target.first_row) * target.width + col];
      if (c.a > 0) out.pixels[y * 256 + x] = to_rgb555(c.r, c.g, c.b);
    }
  }
  return out;
}

Downscaled downscale(const RasterTarget& target, std::uint64_t k) {
  if (k == 0) util::fatal("3D downscale by 0");
  // Rows and columns left over past a multiple of k are dropped.
  const std::uint64_t w = target.width / k, h = target.height / k;
  Downscaled out{{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::vector<std::uint16_t>(w * h, 0)},
                 std::vector<std::uint8_t>(w * h, 0)};
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      float r = 0, g = 0, b = 0;
      std::uint64_t n = 0;
      for (std::uint64_t dy = 0; dy < k; ++dy) {
        for (std::uint64_t dx = 0; dx < k; ++dx) {
          const Rgba& c = target.colour[(y * k + dy) * target.width + x * k + dx];
          // Only pixels with alpha above 0 enter the average; an all-transparent block stays 0
          // with zero coverage.
          if (!(c.a > 0)) continue;
          ++n;
          r += c.r, g += c.g, b += c.b;
        }
      }
      if (n == 0) continue;
      const auto fn = static_cast<float>(n);
      out.picture.pixels[y * w + x] = to_rgb555(r / fn, g / fn, b / fn);
      // Coverage is in sixteenths: with k = 2 and 3 pixels drawn it is 12, and full blocks give
      // 16.
      out.coverage[y * w + x] = static_cast<std::uint8_t>(n * 16 / (k * k));
    }
  }
  return out;
}

ppu::Rgb555Picture render_native_picture(const ram::MemoryBus& bus, const Workers& workers) {
  // A DS-sized target from row 0 with default options; a failure here is fatal.
  auto target = new_target(256, 0, 192, RasterOptions{});
  if (!target) util::fatal(target.error());
  render(*target, bus, bus.geometry.frame, workers);
  return resolve_native(*target);
}

}  // namespace raster3d

#include "present/texcache/fsr.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>


namespace texcache {

namespace {

struct Preset {
  float sharpness, denoise;
};
constexpr std::array<Preset, 3> kPresets{Preset{0.25f, 0.0f}, Preset{1.0f, 0.5f}, Preset{2.0f, 1.0f}};
const Preset& preset(std::uint64_t level) { return kPresets[std::min<std::uint64_t>(level, 2)]; }

// One axis's wrap rule, tabled for the coordinates a pass reaches (a margin of a few texels around
// the image): a pass folds each coordinate once, not once per tap. Coordinates past the table, which
// only extreme factors reach, are folded directly.
class Fold {
 public:
  Fold(std::int64_t size, bool repeat, bool mirror, std::int64_t margin)
      : size_(size), repeat_(repeat), mirror_(mirror), low_(-margin),
        at_(size > 0 ? static_cast<std::size_t>(size + 2 * margin) : 0) {
    for (std::size_t i = 0; i < at_.size(); ++i)
      at_[i] = static_cast<std::uint32_t>(wrap_coord(low_ + static_cast<std::int64_t>(i), size, repeat, mirror));
  }
  std::uint32_t operator()(std::int64_t v) const {
    const std::uint64_t i = static_cast<std::uint64_t>(v - low_);
    return i < at_.size() ? at_[i] : static_cast<std::uint32_t>(wrap_coord(v, size_, repeat_, mirror_));
  }

 private:
  std::int64_t size_;
  bool repeat_, mirror_;
  std::int64_t low_;
  std::vector<std::uint32_t> at_;
};

// The wrap rule of both axes of a width x height picture.
struct Wrap {
  Fold x, y;
  Wrap(std::uint32_t width, std::uint32_t height, WrapFlags flags, std::int64_t margin)
      : x(width, flags & 1, flags >> 8 & 1, margin), y(height, flags >> 16 & 1, flags >> 24 & 1, margin) {}
};

bool empty(const RgbaF32Image& image) { return image.width == 0 || image.height == 0; }

// A width x height image of zero texels. The pages of a large one are first written by all the pool's
// workers at once: faulted in by one thread alone they cost about as much as enlarging into them.
RgbaF32Image sized_like(std::uint64_t width, std::uint64_t height) {
  RgbaF32Image out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  const auto n = static_cast<std::size_t>(width * height);
  constexpr std::size_t kChunk = std::size_t{1} << 18;  // bytes a task
  if (n * sizeof(RgbaF32) > 4 * kChunk) {
    out.texels.reserve(n);
    auto* storage = reinterpret_cast<unsigned char*>(out.texels.data());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n * sizeof(RgbaF32), kChunk),
                      [&](const tbb::blocked_range<std::size_t>& r) { std::memset(storage + r.begin(), 0, r.size()); });
  }
  out.texels.resize(n);
  return out;
}

// Rows of `out` in parallel on the pool the caller runs on.
template <class Rows>
void for_rows(std::uint32_t height, Rows&& rows) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height),
                    [&](const tbb::blocked_range<std::uint32_t>& r) { rows(r.begin(), r.end()); });
}

float luma(const RgbaF32& t) { return 0.5f * t.r + t.g + 0.5f * t.b; }

// One source axis of an EASU output coordinate: the fraction and the folded indexes of the taps at
// offsets -1, 0, 1 and 2 from the floor.
struct EasuAxis {
  float frac;
  std::array<std::uint32_t, 4> at;
};

EasuAxis easu_axis(std::uint32_t o, std::uint32_t factor, const Fold& fold) {
  const float p = (static_cast<float>(o) + 0.5f) / static_cast<float>(factor) - 0.5f;
  const float f = std::floor(p);
  const auto base = static_cast<std::int64_t>(f);
  return {p - f, {fold(base - 1), fold(base), fold(base + 1), fold(base + 2)}};
}

// Four floats, one a lane, in the compiler's portable vector form, with the comparisons it gives.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
F4 splat(float v) { return F4{v, v, v, v}; }
F4 vmin(F4 a, F4 b) { return b < a ? b : a; }  // std::min(a, b) lane by lane
F4 vmax(F4 a, F4 b) { return a < b ? b : a; }  // std::max(a, b) lane by lane
F4 vabs(F4 v) { return reinterpret_cast<F4>(reinterpret_cast<I4>(v) & 0x7FFFFFFF); }

// Four vectors of four turned about the diagonal: four texels (r g b a each) into one vector a channel,
// and back.
std::array<F4, 4> transpose(const std::array<F4, 4>& m) {
  const F4 t0 = __builtin_shufflevector(m[0], m[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(m[2], m[3], 0, 4, 1, 5);
  const F4 t2 = __builtin_shufflevector(m[0], m[1], 2, 6, 3, 7), t3 = __builtin_shufflevector(m[2], m[3], 2, 6, 3, 7);
  return {__builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
          __builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
}

F4 load(const RgbaF32& t) { return std::bit_cast<F4>(t); }

// Four texels as one vector a channel (r, g, b, a): row[at[0..3]], or the four from row[first] on.
struct Channels4 {
  std::array<F4, 4> v;
  Channels4(const RgbaF32* row, const std::array<std::uint32_t, 4>& at)
      : v(transpose({load(row[at[0]]), load(row[at[1]]), load(row[at[2]]), load(row[at[3]])})) {}
  Channels4(const RgbaF32* row, std::uint32_t first)
      : v(transpose({load(row[first]), load(row[first + 1]), load(row[first + 2]), load(row[first + 3])})) {}
};

// Writes the first n of four texels given one vector a channel.
void store(const std::array<F4, 4>& channels, std::uint32_t n, RgbaF32* out) {
  const std::array<F4, 4> texels = transpose(channels);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = std::bit_cast<RgbaF32>(texels[i]);
}

static_assert(sizeof(RgbaF32) == sizeof(F4), "a texel is four packed floats");

// b c / e f g h / i j k l / n o, as offsets from the floor.
constexpr std::array<std::array<int, 2>, 12> kTaps{
    {{0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}}};
enum { B, C, E, F, G, H, I, J, K, L, N, O };

// Everything of one EASU output texel that depends only on its twelve taps, not on where between
// them it lies: with an enlargement every source cell serves factor x factor output texels, so this is
// worked out once per cell.
struct EasuCell {
  std::array<RgbaF32, 12> t;
  // Direction and edge length of the four nearest taps (f g j k), each from its left, right, upper and
  // lower lumas.
  std::array<float, 4> dir_x, dir_y, len;
  // The ring the result is limited to: the least and largest of f g j k per colour channel.
  std::array<float, 3> lo, hi;

  EasuCell(const RgbaF32Image& image, const EasuAxis& ax, const EasuAxis& ay) {
    std::array<float, 12> l;
    for (std::size_t i = 0; i < 12; ++i) {
      t[i] = image.at(ax.at[kTaps[i][0] + 1], ay.at[kTaps[i][1] + 1]);
      l[i] = luma(t[i]);
    }
    set(0, l[E], l[F], l[G], l[B], l[J]);
    set(1, l[F], l[G], l[H], l[C], l[K]);
    set(2, l[I], l[J], l[K], l[F], l[N]);
    set(3, l[J], l[K], l[L], l[G], l[O]);
    std::size_t c = 0;
    for (float RgbaF32::*ch : {&RgbaF32::r, &RgbaF32::g, &RgbaF32::b}) {
      lo[c] = std::min({t[F].*ch, t[G].*ch, t[J].*ch, t[K].*ch});
      hi[c] = std::max({t[F].*ch, t[G].*ch, t[J].*ch, t[K].*ch});
      ++c;
    }
  }

  void set(std::size_t k, float l, float c, float r, float u, float d) {
    const float dx = r - l, dy = d - u;
    dir_x[k] = dx;
    dir_y[k] = dy;
    const float max_x = std::max(std::abs(r - c), std::abs(c - l));
    const float max_y = std::max(std::abs(d - c), std::abs(c - u));
    const float lx = max_x > 0.0f ? std::min(std::abs(dx) / max_x, 1.0f) : 0.0f;
    const float ly = max_y > 0.0f ? std::min(std::abs(dy) / max_y, 1.0f) : 0.0f;
    len[k] = lx * lx + ly * ly;
  }

  // Four output texels at fractions fx, fy between the taps f (0, 0) and k (1, 1), one a lane. Every
  // lane goes through the same float operations in the same order as one texel would alone (vmin and
  // vmax pick their operands as std::min and std::max do), so a texel does not depend on its lane.
  std::array<F4, 4> texels(F4 fx, F4 fy) const {
    const F4 one = splat(1);
    const std::array<F4, 4> w{(one - fx) * (one - fy), fx * (one - fy), (one - fx) * fy, fx * fy};
    F4 dx = splat(0), dy = splat(0), length = splat(0);
    for (std::size_t k = 0; k < 4; ++k) {
      dx += w[k] * dir_x[k];
      dy += w[k] * dir_y[k];
      length += w[k] * len[k];
    }
    const F4 dir2 = dx * dx + dy * dy;
    F4 norm;
#if defined(__SSE__)
    norm = __builtin_ia32_sqrtps(dir2);  // correctly rounded, as std::sqrt
#else
    for (int i = 0; i < 4; ++i) norm[i] = std::sqrt(dir2[i]);
#endif
    const I4 flat = dir2 < splat(1.0f / 32768.0f);
    dx = flat ? one : dx / norm;
    dy = flat ? splat(0) : dy / norm;
    length = length * 0.5f;
    length *= length;
    const F4 stretch = (dx * dx + dy * dy) / vmax(vabs(dx), vabs(dy));
    const F4 scale_x = one + (stretch - one) * length, scale_y = one - 0.5f * length;
    const F4 lobe = 0.5f - 0.29f * length;
    const F4 clip = one / lobe;

    F4 sum_r = splat(0), sum_g = splat(0), sum_b = splat(0), sum_w = splat(0);
    for (std::size_t i = 0; i < 12; ++i) {
      const F4 ox = static_cast<float>(kTaps[i][0]) - fx, oy = static_cast<float>(kTaps[i][1]) - fy;
      const F4 vx = (ox * dx + oy * dy) * scale_x;
      const F4 vy = (ox * -dy + oy * dx) * scale_y;
      const F4 d2 = vmin(vx * vx + vy * vy, clip);
      const F4 wb = 0.4f * d2 - one, wa = lobe * d2 - one;
      const F4 wt = (1.5625f * wb * wb - 0.5625f) * (wa * wa);
      sum_r += wt * t[i].r;
      sum_g += wt * t[i].g;
      sum_b += wt * t[i].b;
      sum_w += wt;
    }
    auto limited = [&](F4 v, std::size_t c) { return vmax(splat(lo[c]), vmin(splat(hi[c]), v)); };  // NaN: the maximum
    const F4 r = limited(sum_r / sum_w, 0), g = limited(sum_g / sum_w, 1), b = limited(sum_b / sum_w, 2);
    const F4 a = (t[F].a * (one - fx) + t[G].a * fx) * (one - fy) + (t[J].a * (one - fx) + t[K].a * fx) * fy;
    return {r, g, b, a};
  }
};

// What EASU needs for any of its output rows: the input, the taps and fraction of every output
// column, and the runs of neighbouring columns that share their taps (one source cell).
struct EasuPlan {
  const RgbaF32Image& image;
  std::uint32_t factor;
  Fold fold_y;
  std::vector<EasuAxis> columns;
  std::vector<std::uint32_t> runs;  // first column of each run, then the width

  EasuPlan(const RgbaF32Image& source, std::uint32_t f, WrapFlags flags, std::uint32_t out_width)
      : image(source), factor(f), fold_y(source.height, flags >> 16 & 1, flags >> 24 & 1, 3), columns(out_width) {
    const Fold fold_x(source.width, flags & 1, flags >> 8 & 1, 3);
    for (std::uint32_t x = 0; x < out_width; ++x) {
      columns[x] = easu_axis(x, factor, fold_x);
      if (x == 0 || columns[x].at != columns[x - 1].at) runs.push_back(x);
    }
    runs.push_back(out_width);
  }

  // Output rows [y0, y1) into `dst`, row y at dst + (y - y0) * stride. The input is not empty.
  void rows(std::uint32_t y0, std::uint32_t y1, RgbaF32* dst, std::size_t stride) const {
    std::vector<float> fractions;
    for (std::uint32_t y = y0; y < y1;) {
      const EasuAxis row = easu_axis(y, factor, fold_y);
      // The rows below that share this row's taps.
      const std::uint32_t first = y;
      fractions.assign(1, row.frac);
      for (++y; y < y1; ++y) {
        const EasuAxis next = easu_axis(y, factor, fold_y);
        if (next.at != row.at) break;
        fractions.push_back(next.frac);
      }
      for (std::size_t r = 0; r + 1 < runs.size(); ++r) {
        const EasuCell cell(image, columns[runs[r]], row);
        const std::uint32_t begin = runs[r], end = runs[r + 1];
        for (std::size_t k = 0; k < fractions.size(); ++k) {
          RgbaF32* out = dst + (first - y0 + k) * stride;
          // Four columns at a time; a short group repeats its last column in the spare lanes.
          for (std::uint32_t x = begin; x < end; x += 4) {
            const std::uint32_t n = std::min(end - x, 4u);
            F4 fx;
            for (std::uint32_t i = 0; i < 4; ++i) fx[i] = columns[x + std::min(i, n - 1)].frac;
            store(cell.texels(fx, splat(fractions[k])), n, out + x);
          }
        }
      }
    }
  }
};

// RCAS of one row from the rows above and below it (already folded); left and right are the folded
// columns beside each column.
//
// The amount 2^-sharpness passes the float range from a sharpness of -128 down (the lobe times it would be
// infinite and every texel not a number). Below 0 the same result is taken in a form that holds only
// 2^sharpness, which falls towards 0 instead: out = e + lobe (S - 4 e) / (4 lobe + 2^sharpness).
struct RcasPlan {
  std::vector<std::uint32_t> left, right;
  float amount;
  bool below_zero;  // sharpness < 0: the form with 2^sharpness
  float step;       // 2^sharpness, in [0, 1) when below_zero

  RcasPlan(std::uint32_t width, WrapFlags flags, float sharpness)
      : left(width), right(width), amount(std::exp2(-sharpness)), below_zero(sharpness < 0), step(std::exp2(sharpness)) {
    const Fold fold_x(width, flags & 1, flags >> 8 & 1, 1);
    for (std::uint32_t x = 0; x < width; ++x) {
      left[x] = fold_x(std::int64_t{x} - 1);
      right[x] = fold_x(std::int64_t{x} + 1);
    }
  }

  // Four columns at a time, lane by lane the same operations as one column alone; a short group at the
  // end repeats its last column in the spare lanes. put(x, n, channels) takes the texels of columns
  // x to x + n - 1 as one vector a channel.
  template <class Put>
  void row(const RgbaF32* above, const RgbaF32* centre, const RgbaF32* below, Put&& put) const {
    constexpr float kLimit = 0.25f - 1.0f / 16.0f;
    const auto width = static_cast<std::uint32_t>(left.size());
    for (std::uint32_t x = 0; x < width; x += 4) {
      const std::uint32_t n = std::min(width - x, 4u);
      std::array<std::uint32_t, 4> at;
      for (std::uint32_t i = 0; i < 4; ++i) at[i] = x + std::min(i, n - 1);
      // Inside the row the neighbours are the texels beside; at its ends they are folded.
      const bool inside = n == 4 && x > 0 && x + 4 < width;
      const Channels4 e = inside ? Channels4(centre, x) : Channels4(centre, at);
      const Channels4 b = inside ? Channels4(above, x) : Channels4(above, at);
      const Channels4 h = inside ? Channels4(below, x) : Channels4(below, at);
      const Channels4 d = inside ? Channels4(centre, x - 1)
                                 : Channels4(centre, {left[at[0]], left[at[1]], left[at[2]], left[at[3]]});
      const Channels4 f = inside ? Channels4(centre, x + 1)
                                 : Channels4(centre, {right[at[0]], right[at[1]], right[at[2]], right[at[3]]});
      F4 largest = splat(-INFINITY);
      for (std::size_t c = 0; c < 3; ++c) {
        const F4 mn = vmin(vmin(vmin(b.v[c], d.v[c]), f.v[c]), h.v[c]);  // as std::min({b, d, f, h})
        const F4 mx = vmax(vmax(vmax(b.v[c], d.v[c]), f.v[c]), h.v[c]);
        const F4 hit_min = mn / vmax(4 * mx, splat(1e-6f));
        const F4 hit_max = (1 - mx) / vmin(4 * mn - 4, splat(-1e-6f));
        largest = vmax(largest, vmax(-hit_min, hit_max));
      }
      const F4 limited = vmax(vmin(largest, splat(0)), splat(-kLimit));
      std::array<F4, 3> sharpened;
      if (!below_zero) {
        const F4 lobe = limited * amount;
        for (std::size_t c = 0; c < 3; ++c) {
          const F4 v = (lobe * (b.v[c] + d.v[c] + f.v[c] + h.v[c]) + e.v[c]) / (4 * lobe + 1);
          sharpened[c] = v > 0 ? vmin(v, splat(1)) : splat(0);  // clamp01 lane by lane: NaN gives 0
        }
      } else {
        // A flat neighbourhood (S = 4 e) and a lobe of 0 give e itself, also where the weight of the
        // difference is 0 / 0 or infinite (2^sharpness of 0, or exactly four times the lobe).
        const F4 weight = limited / (4 * limited + step);
        for (std::size_t c = 0; c < 3; ++c) {
          const F4 difference = (b.v[c] + d.v[c]) + (f.v[c] + h.v[c]) - 4 * e.v[c];
          const F4 v = (difference == 0) | (limited == 0) ? e.v[c] : e.v[c] + weight * difference;
          sharpened[c] = v > 0 ? vmin(v, splat(1)) : splat(0);
        }
      }
      put(x, n, std::array<F4, 4>{sharpened[0], sharpened[1], sharpened[2], e.v[3]});
    }
  }
};

}  // namespace

WrapFlags wrap_flags(std::uint32_t p) {
  return (p >> 16 & 1) | (p >> 18 & 1) << 8 | (p >> 17 & 1) << 16 | (p >> 19 & 1) << 24;
}

EnhanceParams with_texture_level(EnhanceParams params, std::uint64_t level) {
  params.texture_sharpness = preset(level).sharpness;
  params.texture_denoise = preset(level).denoise;
  return params;
}

EnhanceParams with_background_level(EnhanceParams params, std::uint64_t level) {
  params.background_sharpness = preset(level).sharpness;
  params.background_denoise = preset(level).denoise;
  return params;
}

void bleed_transparent(RgbaF32Image& image, WrapFlags flags) {
  if (empty(image)) return;
  const Wrap wrap(image.width, image.height, flags, 1);
  const std::size_t n = image.texels.size();
  std::vector<std::uint8_t> filled(n);
  for (std::size_t i = 0; i < n; ++i) filled[i] = image.texels[i].a > 0.0f;
  static constexpr std::array<std::array<int, 2>, 8> kNeighbours{
      {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}};
  std::vector<std::pair<std::size_t, RgbaF32>> fills;
  for (int pass = 0; pass < 8; ++pass) {
    fills.clear();
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::size_t at = std::size_t{y} * image.width + x;
        if (filled[at]) continue;
        float r = 0, g = 0, b = 0;
        int count = 0;
        for (const auto& [dx, dy] : kNeighbours) {
          const std::size_t nb = std::size_t{wrap.y(std::int64_t{y} + dy)} * image.width + wrap.x(std::int64_t{x} + dx);
          if (!filled[nb]) continue;
          r += image.texels[nb].r;
          g += image.texels[nb].g;
          b += image.texels[nb].b;
          ++count;
        }
        if (count == 0) continue;
        const float c = static_cast<float>(count);
        fills.emplace_back(at, RgbaF32{r / c, g / c, b / c, image.texels[at].a});
      }
    }
    if (fills.empty()) break;
    for (const auto& [at, colour] : fills) {
      image.texels[at] = colour;
      filled[at] = 1;
    }
  }
}

void denoise_rows(const RgbaF32Image& image, WrapFlags flags, float strength, RgbaF32Image& out, std::uint32_t y0,
                  std::uint32_t y1) {
  if (empty(image)) return;
  const Wrap wrap(image.width, image.height, flags, 2);
  const float sigma = std::clamp(strength, 0.0f, 1.0f) * 0.1f + 0.02f;
  const float f = -0.5f / (sigma * sigma);
  std::array<float, 25> spatial;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      spatial[(dy + 2) * 5 + dx + 2] = std::exp(-static_cast<float>(dx * dx + dy * dy) / 4.5f);
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::array<const RgbaF32*, 5> rows;
    for (int k = 0; k < 5; ++k) rows[k] = &image.at(0, wrap.y(std::int64_t{y} + k - 2));
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::array<std::uint32_t, 5> cols;
      for (int k = 0; k < 5; ++k) cols[k] = wrap.x(std::int64_t{x} + k - 2);
      const RgbaF32& c0 = image.at(x, y);
      float r = 0, g = 0, b = 0, sum = 0;
      for (int dy = 0; dy < 5; ++dy) {
        for (int dx = 0; dx < 5; ++dx) {
          const RgbaF32& c = rows[dy][cols[dx]];
          const float dr = c.r - c0.r, dg = c.g - c0.g, db = c.b - c0.b;
          const float w = spatial[dy * 5 + dx] * std::exp(f * (dr * dr + dg * dg + db * db));
          r += w * c.r;
          g += w * c.g;
          b += w * c.b;
          sum += w;
        }
      }
      out.at(x, y) = {r / sum, g / sum, b / sum, c0.a};
    }
  }
}

RgbaF32Image denoise(const RgbaF32Image& image, WrapFlags flags, float strength) {
  RgbaF32Image out = sized_like(image.width, image.height);
  if (empty(image)) return out;
  for_rows(out.height, [&](std::uint32_t y0, std::uint32_t y1) { denoise_rows(image, flags, strength, out, y0, y1); });
  return out;
}

void easu_rows(const RgbaF32Image& image, std::uint32_t factor, WrapFlags flags, RgbaF32Image& out, std::uint32_t y0,
               std::uint32_t y1) {
  if (empty(image) || y0 >= y1) return;
  EasuPlan(image, factor, flags, out.width).rows(y0, y1, &out.at(0, y0), out.width);
}

RgbaF32Image easu(const RgbaF32Image& image, std::uint32_t factor, WrapFlags flags) {
  factor = std::max(factor, 1u);
  RgbaF32Image out = sized_like(std::uint64_t{image.width} * factor, std::uint64_t{image.height} * factor);
  if (empty(image)) return out;
  const EasuPlan plan(image, factor, flags, out.width);
  for_rows(out.height, [&](std::uint32_t y0, std::uint32_t y1) { plan.rows(y0, y1, &out.at(0, y0), out.width); });
  return out;
}

void rcas_rows(const RgbaF32Image& image, WrapFlags flags, float sharpness, RgbaF32Image& out, std::uint32_t y0,
               std::uint32_t y1) {
  if (empty(image)) return;
  const RcasPlan plan(image.width, flags, sharpness);
  const Fold fold_y(image.height, flags >> 16 & 1, flags >> 24 & 1, 1);
  for (std::uint32_t y = y0; y < y1; ++y) {
    RgbaF32* row = &out.at(0, y);
    plan.row(&image.at(0, fold_y(std::int64_t{y} - 1)), &image.at(0, y), &image.at(0, fold_y(std::int64_t{y} + 1)),
             [row](std::uint32_t x, std::uint32_t n, const std::array<F4, 4>& texels) { store(texels, n, row + x); });
  }
}

RgbaF32Image rcas(const RgbaF32Image& image, WrapFlags flags, float sharpness) {
  RgbaF32Image out = sized_like(image.width, image.height);
  if (empty(image)) return out;
  for_rows(out.height, [&](std::uint32_t y0, std::uint32_t y1) { rcas_rows(image, flags, sharpness, out, y0, y1); });
  return out;
}

namespace {

// Bleed and denoise at the source size, then EASU and RCAS together in bands of output rows: each band
// enlarges its rows and the one above and below it into scratch rows and sharpens from there, so the
// enlarged picture is never held whole. `put(x, y, n, channels)` takes the sharpened texels of row y,
// columns x to x + n - 1, as one vector a channel.
template <class Put>
void chain(RgbaF32Image image, WrapFlags flags, std::uint32_t factor, float sharpness, float strength, Put&& put) {
  if (empty(image)) return;
  bleed_transparent(image, flags);
  if (strength > 0.0f) image = denoise(image, flags, strength);
  const std::uint64_t width = std::uint64_t{image.width} * factor, height = std::uint64_t{image.height} * factor;
  const EasuPlan easu_plan(image, factor, flags, static_cast<std::uint32_t>(width));
  const RcasPlan rcas_plan(static_cast<std::uint32_t>(width), flags, sharpness);
  const Fold fold_y(static_cast<std::int64_t>(height), flags >> 16 & 1, flags >> 24 & 1, 1);
  // Bands short enough for every worker to get several, long enough that the two extra rows cost little.
  const auto workers = static_cast<std::uint64_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
  const std::uint64_t band = std::clamp<std::uint64_t>(height / (4 * workers), 8, 32);
  tbb::enumerable_thread_specific<std::vector<RgbaF32>> scratch;
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, (height + band - 1) / band),
                    [&](const tbb::blocked_range<std::uint64_t>& bands) {
    std::vector<RgbaF32>& rows = scratch.local();
    for (std::uint64_t b = bands.begin(); b != bands.end(); ++b) {
      const auto y0 = static_cast<std::uint32_t>(b * band);
      const auto y1 = static_cast<std::uint32_t>(std::min(height, (b + 1) * band));
      const std::uint32_t count = y1 - y0;
      rows.resize(static_cast<std::size_t>((count + 2) * width));
      // Row 0 is the one above y0, rows 1 to count are y0 to y1 - 1, the last the one below.
      const std::uint32_t above = fold_y(std::int64_t{y0} - 1), below = fold_y(std::int64_t{y1});
      easu_plan.rows(above, above + 1, rows.data(), width);
      easu_plan.rows(y0, y1, rows.data() + width, width);
      easu_plan.rows(below, below + 1, rows.data() + (count + 1) * width, width);
      for (std::uint32_t k = 0; k < count; ++k) {
        const RgbaF32* centre = rows.data() + (k + 1) * width;
        const std::uint32_t y = y0 + k;
        rcas_plan.row(centre - width, centre, centre + width,
                      [&](std::uint32_t x, std::uint32_t n, const std::array<F4, 4>& texels) { put(x, y, n, texels); });
      }
    }
  });
}

}  // namespace

RgbaF32Image enhance_texture(const RgbaF32Image& image, std::uint32_t teximage_param, float sharpness, float denoise) {
  constexpr std::uint32_t kFactor = 4;
  RgbaF32Image out = sized_like(std::uint64_t{image.width} * kFactor, std::uint64_t{image.height} * kFactor);
  chain(image, wrap_flags(teximage_param), kFactor, sharpness, denoise,
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t n, const std::array<F4, 4>& texels) {
          store(texels, n, &out.at(x, y));
        });
  return out;
}

Rgba8Image enhance_texture_rgba8(const RgbaF32Image& image, std::uint32_t teximage_param, float sharpness,
                                 float denoise) {
  constexpr std::uint32_t kFactor = 4;
  const std::uint64_t width = std::uint64_t{image.width} * kFactor, height = std::uint64_t{image.height} * kFactor;
  Rgba8Image out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
  chain(image, wrap_flags(teximage_param), kFactor, sharpness, denoise,
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t n, const std::array<F4, 4>& t) {
          std::uint8_t* at = &out.pixels[(y * width + x) * 4];
          for (std::uint32_t i = 0; i < n; ++i, at += 4)
            for (int c = 0; c < 4; ++c) at[c] = static_cast<std::uint8_t>(unit_to_int(t[c][i], 255));
        });
  return out;
}

std::vector<std::uint32_t> enhance_plane(std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> pixels,
                                         std::uint32_t factor, float sharpness, float denoise) {
  factor = std::max(factor, 1u);
  RgbaF32Image image = sized_like(width, height);
  for (std::size_t i = 0; i < image.texels.size() && i < pixels.size(); ++i) {
    const std::uint32_t w = pixels[i];
    image.texels[i] = {static_cast<float>(w & 31) / 31, static_cast<float>(w >> 5 & 31) / 31,
                       static_cast<float>(w >> 10 & 31) / 31, w & 0x8000 ? 1.0f : 0.0f};
  }
  const std::uint64_t out_width = std::uint64_t{width} * factor;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(out_width * height * factor));
  chain(std::move(image), kPlaneWrap, factor, sharpness, denoise,
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t n, const std::array<F4, 4>& t) {
          for (std::uint32_t i = 0; i < n; ++i)
            out[y * out_width + x + i] = unit_to_int(t[0][i], 31) | unit_to_int(t[1][i], 31) << 5 |
                                         unit_to_int(t[2][i], 31) << 10 | 0x8000;
        });
  return out;
}

}  // namespace texcache

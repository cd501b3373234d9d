#include "present/texcache/fsr.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>


namespace texcache {

namespace {

struct Preset {
  float sharpness, denoise;
};
constexpr std::array<Preset, 3> kPresets{Preset{0.25f, 0.0f}, Preset{1.0f, 0.5f}, Preset{2.0f, 1.0f}};
const Preset& preset(std::uint64_t level) { return kPresets[std::min<std::uint64_t>(level, 2)]; }

// The wrap rule of both axes, ready to fold coordinates of one image.
struct Wrap {
  std::int64_t width, height;
  bool repeat_x, mirror_x, repeat_y, mirror_y;
  Wrap(const RgbaF32Image& image, WrapFlags flags)
      : width(image.width), height(image.height), repeat_x(flags & 1), mirror_x(flags >> 8 & 1),
        repeat_y(flags >> 16 & 1), mirror_y(flags >> 24 & 1) {}
  std::uint32_t x(std::int64_t v) const { return static_cast<std::uint32_t>(wrap_coord(v, width, repeat_x, mirror_x)); }
  std::uint32_t y(std::int64_t v) const { return static_cast<std::uint32_t>(wrap_coord(v, height, repeat_y, mirror_y)); }
};

bool empty(const RgbaF32Image& image) { return image.width == 0 || image.height == 0; }

RgbaF32Image sized_like(std::uint64_t width, std::uint64_t height) {
  RgbaF32Image out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  out.texels.resize(static_cast<std::size_t>(width * height));
  return out;
}

// Rows of `out` in parallel on the pool the caller runs on.
template <class Rows>
void for_rows(std::uint32_t height, Rows&& rows) {
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, height),
                    [&](const tbb::blocked_range<std::uint32_t>& r) { rows(r.begin(), r.end()); });
}

float clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }  // NaN gives 0
float luma(const RgbaF32& t) { return 0.5f * t.r + t.g + 0.5f * t.b; }

// One source axis of an EASU output coordinate: the fraction and the folded indexes of the taps at
// offsets -1, 0, 1 and 2 from the floor.
struct EasuAxis {
  float frac;
  std::array<std::uint32_t, 4> at;
};

template <class Fold>
EasuAxis easu_axis(std::uint32_t o, std::uint32_t factor, Fold&& fold) {
  const float p = (static_cast<float>(o) + 0.5f) / static_cast<float>(factor) - 0.5f;
  const float f = std::floor(p);
  const auto base = static_cast<std::int64_t>(f);
  return {p - f, {fold(base - 1), fold(base), fold(base + 1), fold(base + 2)}};
}

// Direction and length of one of the four nearest taps, from its left, right, upper and lower lumas.
void easu_set(float w, float l, float c, float r, float u, float d, float& dir_x, float& dir_y, float& len) {
  const float dx = r - l, dy = d - u;
  dir_x += w * dx;
  dir_y += w * dy;
  const float max_x = std::max(std::abs(r - c), std::abs(c - l));
  const float max_y = std::max(std::abs(d - c), std::abs(c - u));
  const float lx = max_x > 0.0f ? std::min(std::abs(dx) / max_x, 1.0f) : 0.0f;
  const float ly = max_y > 0.0f ? std::min(std::abs(dy) / max_y, 1.0f) : 0.0f;
  len += w * (lx * lx + ly * ly);
}

RgbaF32 easu_texel(const RgbaF32Image& image, const EasuAxis& ax, const EasuAxis& ay) {
  auto tap = [&](int dx, int dy) -> const RgbaF32& { return image.at(ax.at[dx + 1], ay.at[dy + 1]); };
  // b c / e f g h / i j k l / n o, as offsets from the floor.
  static constexpr std::array<std::array<int, 2>, 12> kTaps{{{0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {2, 0},
                                                              {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}}};
  std::array<const RgbaF32*, 12> t;
  std::array<float, 12> l;
  for (std::size_t i = 0; i < 12; ++i) {
    t[i] = &tap(kTaps[i][0], kTaps[i][1]);
    l[i] = luma(*t[i]);
  }
  enum { B, C, E, F, G, H, I, J, K, L, N, O };
  const float fx = ax.frac, fy = ay.frac;
  float dir_x = 0, dir_y = 0, len = 0;
  easu_set((1 - fx) * (1 - fy), l[E], l[F], l[G], l[B], l[J], dir_x, dir_y, len);
  easu_set(fx * (1 - fy), l[F], l[G], l[H], l[C], l[K], dir_x, dir_y, len);
  easu_set((1 - fx) * fy, l[I], l[J], l[K], l[F], l[N], dir_x, dir_y, len);
  easu_set(fx * fy, l[J], l[K], l[L], l[G], l[O], dir_x, dir_y, len);

  const float dir2 = dir_x * dir_x + dir_y * dir_y;
  if (dir2 < 1.0f / 32768.0f) {
    dir_x = 1;
    dir_y = 0;
  } else {
    const float norm = std::sqrt(dir2);
    dir_x /= norm;
    dir_y /= norm;
  }
  len = len * 0.5f;
  len *= len;
  const float stretch = (dir_x * dir_x + dir_y * dir_y) / std::max(std::abs(dir_x), std::abs(dir_y));
  const float scale_x = 1 + (stretch - 1) * len, scale_y = 1 - 0.5f * len;
  const float lobe = 0.5f - 0.29f * len;
  const float clip = 1 / lobe;

  float sum_r = 0, sum_g = 0, sum_b = 0, sum_w = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    const float ox = static_cast<float>(kTaps[i][0]) - fx, oy = static_cast<float>(kTaps[i][1]) - fy;
    const float vx = (ox * dir_x + oy * dir_y) * scale_x;
    const float vy = (ox * -dir_y + oy * dir_x) * scale_y;
    const float d2 = std::min(vx * vx + vy * vy, clip);
    const float wb = 0.4f * d2 - 1, wa = lobe * d2 - 1;
    const float w = (1.5625f * wb * wb - 0.5625f) * (wa * wa);
    sum_r += w * t[i]->r;
    sum_g += w * t[i]->g;
    sum_b += w * t[i]->b;
    sum_w += w;
  }
  auto limited = [&](float v, float RgbaF32::*ch) {
    const float lo = std::min({t[F]->*ch, t[G]->*ch, t[J]->*ch, t[K]->*ch});
    const float hi = std::max({t[F]->*ch, t[G]->*ch, t[J]->*ch, t[K]->*ch});
    return std::max(lo, std::min(hi, v));  // a NaN sum ends at the maximum
  };
  const float alpha = (t[F]->a * (1 - fx) + t[G]->a * fx) * (1 - fy) + (t[J]->a * (1 - fx) + t[K]->a * fx) * fy;
  return {limited(sum_r / sum_w, &RgbaF32::r), limited(sum_g / sum_w, &RgbaF32::g),
          limited(sum_b / sum_w, &RgbaF32::b), alpha};
}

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
  const Wrap wrap(image, flags);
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
  const Wrap wrap(image, flags);
  const float sigma = std::clamp(strength, 0.0f, 1.0f) * 0.1f + 0.02f;
  const float f = -0.5f / (sigma * sigma);
  std::array<float, 25> spatial;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      spatial[(dy + 2) * 5 + dx + 2] = std::exp(-static_cast<float>(dx * dx + dy * dy) / 4.5f);
  for (std::uint32_t y = y0; y < y1; ++y) {
    std::array<std::uint32_t, 5> rows;
    for (int k = 0; k < 5; ++k) rows[k] = wrap.y(std::int64_t{y} + k - 2);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::array<std::uint32_t, 5> cols;
      for (int k = 0; k < 5; ++k) cols[k] = wrap.x(std::int64_t{x} + k - 2);
      const RgbaF32& c0 = image.at(x, y);
      float r = 0, g = 0, b = 0, sum = 0;
      for (int dy = 0; dy < 5; ++dy) {
        for (int dx = 0; dx < 5; ++dx) {
          const RgbaF32& c = image.at(cols[dx], rows[dy]);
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
  const Wrap wrap(image, flags);
  std::vector<EasuAxis> columns(out.width);
  for (std::uint32_t x = 0; x < out.width; ++x) columns[x] = easu_axis(x, factor, [&](std::int64_t v) { return wrap.x(v); });
  for (std::uint32_t y = y0; y < y1; ++y) {
    const EasuAxis row = easu_axis(y, factor, [&](std::int64_t v) { return wrap.y(v); });
    for (std::uint32_t x = 0; x < out.width; ++x) out.at(x, y) = easu_texel(image, columns[x], row);
  }
}

RgbaF32Image easu(const RgbaF32Image& image, std::uint32_t factor, WrapFlags flags) {
  factor = std::max(factor, 1u);
  RgbaF32Image out = sized_like(std::uint64_t{image.width} * factor, std::uint64_t{image.height} * factor);
  if (empty(image)) return out;
  for_rows(out.height, [&](std::uint32_t y0, std::uint32_t y1) { easu_rows(image, factor, flags, out, y0, y1); });
  return out;
}

void rcas_rows(const RgbaF32Image& image, WrapFlags flags, float sharpness, RgbaF32Image& out, std::uint32_t y0,
               std::uint32_t y1) {
  const Wrap wrap(image, flags);
  const float amount = std::exp2(-sharpness);
  constexpr float kLimit = 0.25f - 1.0f / 16.0f;
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::uint32_t up = wrap.y(std::int64_t{y} - 1), down = wrap.y(std::int64_t{y} + 1);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const RgbaF32& e = image.at(x, y);
      const RgbaF32& b = image.at(x, up);
      const RgbaF32& d = image.at(wrap.x(std::int64_t{x} - 1), y);
      const RgbaF32& f = image.at(wrap.x(std::int64_t{x} + 1), y);
      const RgbaF32& h = image.at(x, down);
      float largest = -INFINITY;
      for (float RgbaF32::*ch : {&RgbaF32::r, &RgbaF32::g, &RgbaF32::b}) {
        const float mn = std::min({b.*ch, d.*ch, f.*ch, h.*ch});
        const float mx = std::max({b.*ch, d.*ch, f.*ch, h.*ch});
        const float hit_min = mn / std::max(4 * mx, 1e-6f);
        const float hit_max = (1 - mx) / std::min(4 * mn - 4, -1e-6f);
        largest = std::max(largest, std::max(-hit_min, hit_max));
      }
      const float lobe = std::max(std::min(largest, 0.0f), -kLimit) * amount;
      auto sharpened = [&](float RgbaF32::*ch) {
        return clamp01((lobe * (b.*ch + d.*ch + f.*ch + h.*ch) + e.*ch) / (4 * lobe + 1));
      };
      out.at(x, y) = {sharpened(&RgbaF32::r), sharpened(&RgbaF32::g), sharpened(&RgbaF32::b), e.a};
    }
  }
}

RgbaF32Image rcas(const RgbaF32Image& image, WrapFlags flags, float sharpness) {
  RgbaF32Image out = sized_like(image.width, image.height);
  if (empty(image)) return out;
  for_rows(out.height, [&](std::uint32_t y0, std::uint32_t y1) { rcas_rows(image, flags, sharpness, out, y0, y1); });
  return out;
}

namespace {

RgbaF32Image chain(RgbaF32Image image, WrapFlags flags, std::uint32_t factor, float sharpness, float strength) {
  bleed_transparent(image, flags);
  if (strength > 0.0f) image = denoise(image, flags, strength);
  image = easu(image, factor, flags);
  return rcas(image, flags, sharpness);
}

}  // namespace

RgbaF32Image enhance_texture(const RgbaF32Image& image, std::uint32_t teximage_param, float sharpness, float denoise) {
  return chain(image, wrap_flags(teximage_param), 4, sharpness, denoise);
}

std::vector<std::uint32_t> enhance_plane(std::uint32_t width, std::uint32_t height, std::span<const std::uint16_t> pixels,
                                         std::uint32_t factor, float sharpness, float denoise) {
  RgbaF32Image image = sized_like(width, height);
  for (std::size_t i = 0; i < image.texels.size() && i < pixels.size(); ++i) {
    const std::uint32_t w = pixels[i];
    image.texels[i] = {static_cast<float>(w & 31) / 31, static_cast<float>(w >> 5 & 31) / 31,
                       static_cast<float>(w >> 10 & 31) / 31, w & 0x8000 ? 1.0f : 0.0f};
  }
  const RgbaF32Image big = chain(std::move(image), kPlaneWrap, std::max(factor, 1u), sharpness, denoise);
  std::vector<std::uint32_t> out(big.texels.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const RgbaF32& t = big.texels[i];
    out[i] = unit_to_int(t.r, 31) | unit_to_int(t.g, 31) << 5 | unit_to_int(t.b, 31) << 10 | 0x8000;
  }
  return out;
}

}  // namespace texcache

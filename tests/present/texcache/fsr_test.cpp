#include "present/texcache/fsr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using texcache::RgbaF32;
using texcache::RgbaF32Image;

RgbaF32Image make_image(std::uint32_t w, std::uint32_t h, const std::function<RgbaF32(std::uint32_t, std::uint32_t)>& f) {
  RgbaF32Image image{w, h, std::vector<RgbaF32>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) image.at(x, y) = f(x, y);
  return image;
}

// ---------------------------------------------------------------------------------------------------
// An independent reference of the chain in double precision, written from the published FSR 1
// formulas: the taps are named as in FSR's EASU (b c / e f g h / i j k l / n o), the direction and
// length come from its per-quad "set" step, and RCAS uses its b d f h cross. Everything here is double;
// the program's chain is float, so results agree to a tolerance, not bit for bit.

struct D4 {
  double r = 0, g = 0, b = 0, a = 0;
};
struct RefImage {
  std::int64_t w = 0, h = 0;
  std::vector<D4> t;
  D4& at(std::int64_t x, std::int64_t y) { return t[static_cast<std::size_t>(y * w + x)]; }
  const D4& at(std::int64_t x, std::int64_t y) const { return t[static_cast<std::size_t>(y * w + x)]; }
};

std::int64_t ref_fold(std::int64_t v, std::int64_t n, bool repeat, bool mirror) {
  if (!repeat) return std::clamp<std::int64_t>(v, 0, n - 1);
  std::int64_t period = mirror ? 2 * n : n;
  std::int64_t m = v % period;
  if (m < 0) m += period;
  return m < n ? m : period - 1 - m;
}

struct RefWrap {
  unsigned flags;
  const D4& get(const RefImage& im, std::int64_t x, std::int64_t y) const {
    return im.at(ref_fold(x, im.w, flags & 1, flags & 0x100), ref_fold(y, im.h, flags & 0x10000, flags & 0x1000000));
  }
};

RefImage to_ref(const RgbaF32Image& im) {
  RefImage r{im.width, im.height, {}};
  for (const RgbaF32& t : im.texels) r.t.push_back({t.r, t.g, t.b, t.a});
  return r;
}

void ref_bleed(RefImage& im, RefWrap wrap) {
  std::vector<bool> done(im.t.size());
  for (std::size_t i = 0; i < im.t.size(); ++i) done[i] = im.t[i].a > 0;
  const int nb[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  for (int pass = 0; pass < 8; ++pass) {
    RefImage next = im;
    std::vector<bool> next_done = done;
    bool any = false;
    for (std::int64_t y = 0; y < im.h; ++y) {
      for (std::int64_t x = 0; x < im.w; ++x) {
        if (done[static_cast<std::size_t>(y * im.w + x)]) continue;
        double r = 0, g = 0, b = 0;
        int n = 0;
        for (auto& d : nb) {
          const std::int64_t xx = ref_fold(x + d[0], im.w, wrap.flags & 1, wrap.flags & 0x100);
          const std::int64_t yy = ref_fold(y + d[1], im.h, wrap.flags & 0x10000, wrap.flags & 0x1000000);
          if (!done[static_cast<std::size_t>(yy * im.w + xx)]) continue;
          r += im.at(xx, yy).r, g += im.at(xx, yy).g, b += im.at(xx, yy).b, ++n;
        }
        if (!n) continue;
        next.at(x, y) = {r / n, g / n, b / n, im.at(x, y).a};
        next_done[static_cast<std::size_t>(y * im.w + x)] = true;
        any = true;
      }
    }
    if (!any) break;
    im = next;
    done = next_done;
  }
}

RefImage ref_denoise(const RefImage& im, RefWrap wrap, double amount) {
  const double sigma = std::clamp(amount, 0.0, 1.0) * 0.1 + 0.02;
  RefImage out = im;
  for (std::int64_t y = 0; y < im.h; ++y) {
    for (std::int64_t x = 0; x < im.w; ++x) {
      const D4 c0 = im.at(x, y);
      double r = 0, g = 0, b = 0, ws = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const D4& c = wrap.get(im, x + dx, y + dy);
          const double dist2 = (c.r - c0.r) * (c.r - c0.r) + (c.g - c0.g) * (c.g - c0.g) + (c.b - c0.b) * (c.b - c0.b);
          const double w = std::exp(-(dx * dx + dy * dy) / 4.5) * std::exp(-dist2 / (2 * sigma * sigma));
          r += w * c.r, g += w * c.g, b += w * c.b, ws += w;
        }
      }
      out.at(x, y) = {r / ws, g / ws, b / ws, c0.a};
    }
  }
  return out;
}

double ref_luma(const D4& c) { return c.r * 0.5 + c.g + c.b * 0.5; }

// FSR's per-quad step: lA above, lB left, lC centre, lD right, lE below.
void ref_easu_set(double& dx, double& dy, double& len, double w, double lA, double lB, double lC, double lD, double lE) {
  auto axis = [](double lo, double mid, double hi) {
    const double m = std::max(std::abs(hi - mid), std::abs(mid - lo));
    return m == 0 ? 0.0 : std::min(std::abs(hi - lo) / m, 1.0);
  };
  dx += (lD - lB) * w;
  dy += (lE - lA) * w;
  const double lx = axis(lB, lC, lD), ly = axis(lA, lC, lE);
  len += (lx * lx + ly * ly) * w;
}

RefImage ref_easu(const RefImage& im, int factor, RefWrap wrap) {
  RefImage out{im.w * factor, im.h * factor, std::vector<D4>(static_cast<std::size_t>(im.w * factor * im.h * factor))};
  for (std::int64_t oy = 0; oy < out.h; ++oy) {
    for (std::int64_t ox = 0; ox < out.w; ++ox) {
      const double px = (ox + 0.5) / factor - 0.5, py = (oy + 0.5) / factor - 0.5;
      const double fx0 = std::floor(px), fy0 = std::floor(py);
      const double ppx = px - fx0, ppy = py - fy0;
      const auto bx = static_cast<std::int64_t>(fx0), by = static_cast<std::int64_t>(fy0);
      auto T = [&](int x, int y) { return wrap.get(im, bx + x, by + y); };
      const D4 b = T(0, -1), c = T(1, -1), e = T(-1, 0), f = T(0, 0), g = T(1, 0), h = T(2, 0), i = T(-1, 1),
               j = T(0, 1), k = T(1, 1), l = T(2, 1), n = T(0, 2), o = T(1, 2);
      double dirx = 0, diry = 0, len = 0;
      ref_easu_set(dirx, diry, len, (1 - ppx) * (1 - ppy), ref_luma(b), ref_luma(e), ref_luma(f), ref_luma(g), ref_luma(j));
      ref_easu_set(dirx, diry, len, ppx * (1 - ppy), ref_luma(c), ref_luma(f), ref_luma(g), ref_luma(h), ref_luma(k));
      ref_easu_set(dirx, diry, len, (1 - ppx) * ppy, ref_luma(f), ref_luma(i), ref_luma(j), ref_luma(k), ref_luma(n));
      ref_easu_set(dirx, diry, len, ppx * ppy, ref_luma(g), ref_luma(j), ref_luma(k), ref_luma(l), ref_luma(o));
      double dirR = dirx * dirx + diry * diry;
      const bool zro = dirR < 1.0 / 32768.0;
      dirR = zro ? 1.0 : 1.0 / std::sqrt(dirR);
      dirx = zro ? 1.0 : dirx;
      dirx *= dirR;
      diry *= dirR;
      len = len * 0.5;
      len *= len;
      const double stretch = (dirx * dirx + diry * diry) / std::max(std::abs(dirx), std::abs(diry));
      const double len2x = 1.0 + (stretch - 1.0) * len, len2y = 1.0 - 0.5 * len;
      const double lob = 0.5 + ((1.0 / 4.0 - 0.04) - 0.5) * len;
      const double clp = 1.0 / lob;
      double ar = 0, ag = 0, ab = 0, aw = 0;
      auto tap = [&](double offx, double offy, const D4& col) {
        double vx = offx * dirx + offy * diry;
        double vy = offx * -diry + offy * dirx;
        vx *= len2x;
        vy *= len2y;
        const double d2 = std::min(vx * vx + vy * vy, clp);
        double wB = 2.0 / 5.0 * d2 - 1.0, wA = lob * d2 - 1.0;
        wB *= wB;
        wA *= wA;
        wB = 25.0 / 16.0 * wB - (25.0 / 16.0 - 1.0);
        const double w = wB * wA;
        ar += col.r * w, ag += col.g * w, ab += col.b * w, aw += w;
      };
      tap(0 - ppx, -1 - ppy, b), tap(1 - ppx, -1 - ppy, c), tap(-1 - ppx, 0 - ppy, e), tap(0 - ppx, 0 - ppy, f);
      tap(1 - ppx, 0 - ppy, g), tap(2 - ppx, 0 - ppy, h), tap(-1 - ppx, 1 - ppy, i), tap(0 - ppx, 1 - ppy, j);
      tap(1 - ppx, 1 - ppy, k), tap(2 - ppx, 1 - ppy, l), tap(0 - ppx, 2 - ppy, n), tap(1 - ppx, 2 - ppy, o);
      auto lim = [&](double v, double D4::*m) {
        const double lo = std::min(std::min(f.*m, g.*m), std::min(j.*m, k.*m));
        const double hi = std::max(std::max(f.*m, g.*m), std::max(j.*m, k.*m));
        return std::min(std::max(v, lo), hi);
      };
      const double alpha = f.a * (1 - ppx) * (1 - ppy) + g.a * ppx * (1 - ppy) + j.a * (1 - ppx) * ppy + k.a * ppx * ppy;
      out.at(ox, oy) = {lim(ar / aw, &D4::r), lim(ag / aw, &D4::g), lim(ab / aw, &D4::b), alpha};
    }
  }
  return out;
}

RefImage ref_rcas(const RefImage& im, RefWrap wrap, double sharpness) {
  const double amount = std::pow(2.0, -sharpness);
  RefImage out = im;
  for (std::int64_t y = 0; y < im.h; ++y) {
    for (std::int64_t x = 0; x < im.w; ++x) {
      const D4 b = wrap.get(im, x, y - 1), d = wrap.get(im, x - 1, y), e = im.at(x, y), f = wrap.get(im, x + 1, y),
               h = wrap.get(im, x, y + 1);
      double lobe = -1e300;
      for (double D4::*m : {&D4::r, &D4::g, &D4::b}) {
        const double mn = std::min({b.*m, d.*m, f.*m, h.*m}), mx = std::max({b.*m, d.*m, f.*m, h.*m});
        const double hitMin = mn / std::max(4.0 * mx, 1e-6);
        const double hitMax = (1.0 - mx) / std::min(4.0 * mn - 4.0, -1e-6);
        lobe = std::max(lobe, std::max(-hitMin, hitMax));
      }
      lobe = std::max(-0.1875, std::min(lobe, 0.0)) * amount;
      const double rcp = 1.0 / (4.0 * lobe + 1.0);
      auto px = [&](double D4::*m) { return std::clamp((lobe * (b.*m + d.*m + f.*m + h.*m) + e.*m) * rcp, 0.0, 1.0); };
      out.at(x, y) = {px(&D4::r), px(&D4::g), px(&D4::b), e.a};
    }
  }
  return out;
}

// Largest difference of any channel.
double worst_difference(const RgbaF32Image& got, const RefImage& want) {
  EXPECT_EQ(got.width, want.w);
  EXPECT_EQ(got.height, want.h);
  if (got.texels.size() != want.t.size()) return INFINITY;
  double worst = 0;
  for (std::size_t i = 0; i < got.texels.size(); ++i) {
    const RgbaF32& g = got.texels[i];
    const D4& w = want.t[i];
    for (double d : {g.r - w.r, g.g - w.g, g.b - w.b, g.a - w.a}) worst = std::max(worst, std::abs(d));
  }
  return worst;
}

// To steps of 1/256, as an 8-bit picture holds them.
RgbaF32Image quantised(RgbaF32Image image) {
  for (RgbaF32& t : image.texels) {
    for (float* c : {&t.r, &t.g, &t.b, &t.a}) *c = std::round(*c * 256) / 256;
  }
  return image;
}

// ---------------------------------------------------------------------------------------------------
// Real-looking test pictures.

RgbaF32Image gradient(std::uint32_t w, std::uint32_t h) {
  return make_image(w, h, [&](std::uint32_t x, std::uint32_t y) {
    return RgbaF32{static_cast<float>(x) / (w - 1), static_cast<float>(y) / (h - 1),
                   0.5f + 0.4f * std::sin(static_cast<float>(x + y) * 0.3f), 1.0f};
  });
}

// Dark glyph strokes on a light ground, with a transparent margin column as sprite textures have.
RgbaF32Image text(std::uint32_t w, std::uint32_t h) {
  static const char* kGlyphs[8] = {"..XX..X.", ".X..X.X.", "X....XX.", "XXXXX.X.",
                                   "X...X.X.", "X...X.XX", "........", "XXX.X.X."};
  return make_image(w, h, [&](std::uint32_t x, std::uint32_t y) {
    if (x == w - 1) return RgbaF32{0, 0, 0, 0};
    const bool ink = kGlyphs[y % 8][x % 8] == 'X';
    return ink ? RgbaF32{0.1f, 0.1f, 0.2f, 1} : RgbaF32{0.95f, 0.9f, 0.8f, 1};
  });
}

// Hard-edged shapes: a diagonal, a disc and a checker corner, two of them partly transparent.
RgbaF32Image edges(std::uint32_t w, std::uint32_t h) {
  return make_image(w, h, [&](std::uint32_t x, std::uint32_t y) {
    const float dx = static_cast<float>(x) - w * 0.6f, dy = static_cast<float>(y) - h * 0.4f;
    if (dx * dx + dy * dy < 20.0f) return RgbaF32{1, 0.2f, 0.1f, 1};
    if (x < w / 4 && y < h / 4) return ((x / 2 + y / 2) % 2) ? RgbaF32{0, 0, 0, 1} : RgbaF32{1, 1, 1, 0};
    return x > y ? RgbaF32{0.2f, 0.6f, 0.9f, 1} : RgbaF32{0.9f, 0.8f, 0.1f, 1};
  });
}

struct ChainCase {
  const char* name;
  RgbaF32Image image;
  unsigned flags;
  int factor;
  float sharpness, denoise;
};

TEST(TexcacheFsr, WholeChainMatchesDoubleReference) {
  // Each pass against the double reference, given the same input. Bleed and denoise are smooth in
  // their inputs: float and double agree within 1e-5. EASU is not: its edge length divides luma
  // differences by the largest neighbouring difference, so on a neighbourhood flat up to rounding noise
  // the two precisions pick different kernels (as FSR 1 itself does between GPUs). Its input is therefore
  // taken to 1/256 steps, where every luma difference is exact or at least 1/512, and then EASU
  // followed by RCAS agrees within 1e-4 (a fortieth of an 8-bit step).
  const ChainCase cases[] = {
      {"gradient clamp x4", gradient(16, 12), 0, 4, 0.25f, 0.0f},
      {"gradient repeat x3 denoise", gradient(13, 9), 0x10001, 3, 1.0f, 0.5f},
      {"text mirror x4", text(16, 16), 0x01010101, 4, 2.0f, 1.0f},
      {"text repeat x-only x2", text(24, 8), 0x1, 2, 1.0f, 0.0f},
      {"edges clamp x4", edges(16, 16), 0, 4, 0.25f, 1.0f},
      {"edges repeat y mirror x x4", edges(8, 32), 0x10101, 4, 1.0f, 0.5f},
  };
  for (const ChainCase& c : cases) {
    const RefWrap wrap{c.flags};
    RgbaF32Image image = c.image;
    texcache::bleed_transparent(image, c.flags);
    RefImage bled = to_ref(c.image);
    ref_bleed(bled, wrap);
    EXPECT_LE(worst_difference(image, bled), 1e-5) << c.name << ": bleed";
    if (c.denoise > 0) {
      const RgbaF32Image smoothed = texcache::denoise(image, c.flags, c.denoise);
      EXPECT_LE(worst_difference(smoothed, ref_denoise(to_ref(image), wrap, c.denoise)), 1e-5) << c.name << ": denoise";
      image = smoothed;
    }
    image = quantised(image);
    const RgbaF32Image got = texcache::rcas(texcache::easu(image, c.factor, c.flags), c.flags, c.sharpness);
    const RefImage want = ref_rcas(ref_easu(to_ref(image), c.factor, wrap), wrap, c.sharpness);
    EXPECT_LE(worst_difference(got, want), 1e-4) << c.name << ": EASU and RCAS";
    // The enlargement changes the picture: a test of EASU that only passed through would be no test.
    EXPECT_GT(worst_difference(got, ref_easu(to_ref(image), c.factor, wrap)), 1e-3) << c.name << ": RCAS sharpens";
  }
  // The texture entry point is the same chain at four times with the texture's own wrap bits.
  const RgbaF32Image image = edges(8, 8);
  const std::uint32_t param = 1u << 16 | 1u << 18;  // repeat and flip in s
  const RgbaF32Image whole = texcache::enhance_texture(image, param, 0.25f, 0.5f);
  RgbaF32Image copy = image;
  texcache::bleed_transparent(copy, 0x101);
  const RgbaF32Image steps = texcache::rcas(texcache::easu(texcache::denoise(copy, 0x101, 0.5f), 4, 0x101), 0x101, 0.25f);
  EXPECT_EQ(whole.texels, steps.texels);
}

// The amount 2^-sharpness leaves the float range from -128 down; the command line takes any finite
// sharpness. Across that edge the sharpened picture still follows the double reference (whose amount
// stays finite down to -1023), a flat picture comes back as it was, and a very large sharpness leaves
// the picture unsharpened.
TEST(TexcacheFsr, SharpenedPictureStaysFiniteAtExtremeSharpness) {
  constexpr float kMax = std::numeric_limits<float>::max();
  const RgbaF32 colour{0.3f, 0.7f, 0.11f, 1};
  const RgbaF32Image flat = make_image(6, 5, [&](auto, auto) { return colour; });
  const RgbaF32Image varied = texcache::easu(quantised(gradient(8, 6)), 2, 0x10001);
  const std::vector<std::uint16_t> flat_plane(6, 0x8000 | 3 | 17 << 5 | 30 << 10);
  const RgbaF32Image at_minus_1000 = texcache::rcas(varied, 0x10001, -1000.0f);
  for (const float sharpness : {-127.0f, -128.0f, -129.0f, -150.0f, -1000.0f, -kMax, 1000.0f, kMax}) {
    SCOPED_TRACE(sharpness);
    EXPECT_EQ(texcache::enhance_texture(flat, 0, sharpness, 0.0f).texels, make_image(24, 20, [&](auto, auto) { return colour; }).texels);
    for (const std::uint32_t w : texcache::enhance_plane(3, 2, flat_plane, 2, sharpness, 0.5f)) EXPECT_EQ(w, flat_plane[0]);
    const RgbaF32Image got = texcache::rcas(varied, 0x10001, sharpness);
    if (sharpness > 0) {
      EXPECT_EQ(got.texels, varied.texels);  // an amount of 0 sharpens nothing
    } else if (sharpness > -1023) {
      EXPECT_LE(worst_difference(got, ref_rcas(to_ref(varied), RefWrap{0x10001}, sharpness)), 1e-4);
      EXPECT_GT(worst_difference(got, to_ref(varied)), 1e-3);  // and it does sharpen
    } else {
      EXPECT_EQ(got.texels, at_minus_1000.texels);  // beyond the reference: as far as a float can tell, the same
    }
  }
}

TEST(TexcacheFsr, WrapCoordinates) {
  struct Case {
    std::int64_t v, size;
    bool repeat, mirror;
    std::int64_t want;
  };
  for (const Case& c : {Case{-1, 8, false, false, 0}, Case{8, 8, false, false, 7}, Case{-1, 8, true, false, 7},
                        Case{17, 8, true, false, 1}, Case{-9, 8, true, false, 7}, Case{8, 8, true, true, 7},
                        Case{-1, 8, true, true, 0}, Case{15, 8, true, true, 0}, Case{16, 8, true, true, 0},
                        Case{-17, 8, true, true, 0}, Case{5, 3, true, false, 2}, Case{4, 3, true, true, 1},
                        Case{3, 1, true, true, 0}, Case{2, 1, false, false, 0}}) {
    EXPECT_EQ(texcache::wrap_coord(c.v, c.size, c.repeat, c.mirror), c.want)
        << c.v << " " << c.size << " " << c.repeat << c.mirror;
  }
  EXPECT_EQ(texcache::wrap_flags(0x000F0000), 0x01010101u);
  EXPECT_EQ(texcache::wrap_flags(0x00010000), 0x1u);        // repeat s
  EXPECT_EQ(texcache::wrap_flags(0x00020000), 0x10000u);    // repeat t
  EXPECT_EQ(texcache::wrap_flags(0x00040000), 0x100u);      // flip s
  EXPECT_EQ(texcache::wrap_flags(0x00080000), 0x1000000u);  // flip t
  EXPECT_EQ(texcache::wrap_flags(0xFFF0FFFF), 0u);
}

TEST(TexcacheFsr, PresetsSetOnePairAndKeepTheOther) {
  struct Case {
    std::uint64_t level;
    float sharpness, denoise;
  };
  const texcache::EnhanceParams start{7, 8, 9, 10};
  for (const Case& c : {Case{0, 0.25f, 0.0f}, Case{1, 1.0f, 0.5f}, Case{2, 2.0f, 1.0f}, Case{5, 2.0f, 1.0f},
                        Case{~0ull, 2.0f, 1.0f}}) {
    const auto t = texcache::with_texture_level(start, c.level);
    EXPECT_EQ(t.texture_sharpness, c.sharpness);
    EXPECT_EQ(t.texture_denoise, c.denoise);
    EXPECT_EQ(t.background_sharpness, 9);
    EXPECT_EQ(t.background_denoise, 10);
    const auto b = texcache::with_background_level(start, c.level);
    EXPECT_EQ(b.background_sharpness, c.sharpness);
    EXPECT_EQ(b.background_denoise, c.denoise);
    EXPECT_EQ(b.texture_sharpness, 7);
    EXPECT_EQ(b.texture_denoise, 8);
  }
  // Level 0 runs no denoise pass: the chain equals bleed, EASU and RCAS alone.
  const RgbaF32Image image = text(8, 8);
  RgbaF32Image copy = image;
  texcache::bleed_transparent(copy, 0);
  EXPECT_EQ(texcache::enhance_texture(image, 0, 0.25f, 0.0f).texels,
            texcache::rcas(texcache::easu(copy, 4, 0), 0, 0.25f).texels);
}

TEST(TexcacheFsr, BleedFillsFromFilledNeighboursPassByPass) {
  // Fully transparent: nothing to fill from, nothing changes.
  const RgbaF32Image clear = make_image(4, 4, [](auto, auto) { return RgbaF32{0.3f, 0.4f, 0.5f, 0}; });
  RgbaF32Image copy = clear;
  texcache::bleed_transparent(copy, 0);
  EXPECT_EQ(copy.texels, clear.texels);
  const RgbaF32Image enlarged = texcache::easu(clear, 4, 0);
  EXPECT_TRUE(std::all_of(enlarged.texels.begin(), enlarged.texels.end(), [](const RgbaF32& t) { return t.a == 0; }));

  // One opaque texel at the left of a clamped 4x1 row: x=1 is filled in pass 1, x=2 in pass 2 from
  // x=1's new colour. At a clamped edge a neighbour is reached by several directions and counts once
  // per direction: x=1 sees x=0 through (-1,0), (-1,-1) and (-1,+1).
  RgbaF32Image row = make_image(4, 1, [](std::uint32_t x, auto) {
    return x == 0 ? RgbaF32{1, 0.5f, 0.25f, 1} : RgbaF32{0, 0, 0, 0};
  });
  texcache::bleed_transparent(row, 0);
  for (std::uint32_t x = 1; x < 4; ++x) {
    EXPECT_EQ(row.at(x, 0), (RgbaF32{1, 0.5f, 0.25f, 0})) << x;
  }
  // Two sources: the mean per direction. Centre of a clamped 3x1 row between red and blue.
  RgbaF32Image two = make_image(3, 1, [](std::uint32_t x, auto) {
    return x == 0 ? RgbaF32{1, 0, 0, 1} : x == 2 ? RgbaF32{0, 0, 1, 1} : RgbaF32{0, 0, 0, 0};
  });
  texcache::bleed_transparent(two, 0);
  EXPECT_EQ(two.at(1, 0), (RgbaF32{0.5f, 0, 0.5f, 0}));
  // A texel two away from the only opaque one is filled in the second pass: its colour is the mean
  // of the first pass's fills, not of the opaque texel directly.
  RgbaF32Image grid = make_image(5, 5, [](std::uint32_t x, std::uint32_t y) {
    return x == 0 && y == 0 ? RgbaF32{0.8f, 0.8f, 0.8f, 1}
           : x == 1 && y == 4 ? RgbaF32{0.2f, 0.2f, 0.2f, 0.5f}
                              : RgbaF32{0, 0, 0, 0};
  });
  texcache::bleed_transparent(grid, 0);
  EXPECT_EQ(grid.at(1, 1).a, 0);
  EXPECT_FLOAT_EQ(grid.at(1, 1).r, 0.8f);
  EXPECT_FLOAT_EQ(grid.at(1, 3).r, 0.2f);
  EXPECT_FLOAT_EQ(grid.at(1, 2).r, (0.2f + 0.8f + 0.2f + 0.8f + 0.2f) / 5);
}

TEST(TexcacheFsr, EasuOfAFlatImageIsExact) {
  for (const RgbaF32 colour : {RgbaF32{0.3f, 0.7f, 0.11f, 1}, RgbaF32{1, 1, 1, 1}, RgbaF32{0.123f, 0, 0.999f, 0.5f}}) {
    for (const unsigned flags : {0u, 0x10001u, 0x01010101u}) {
      for (const std::uint32_t factor : {1u, 2u, 3u, 4u}) {
        const RgbaF32Image flat = make_image(5, 3, [&](auto, auto) { return colour; });
        const RgbaF32Image out = texcache::easu(flat, factor, flags);
        ASSERT_EQ(out.texels.size(), std::size_t{15} * factor * factor);
        for (const RgbaF32& t : out.texels) {
          ASSERT_EQ(t.r, colour.r);
          ASSERT_EQ(t.g, colour.g);
          ASSERT_EQ(t.b, colour.b);
          ASSERT_FLOAT_EQ(t.a, colour.a);
        }
      }
    }
  }
}

TEST(TexcacheFsr, EasuEdgesFollowTheWrapRule) {
  // A dark image with a bright left column: a repeating texture's right edge reads the left column and
  // brightens; a clamped one reads its own edge column again and stays dark.
  const RgbaF32Image image = make_image(8, 4, [](std::uint32_t x, auto) {
    return x == 0 ? RgbaF32{1, 1, 1, 1} : RgbaF32{0.1f, 0.1f, 0.1f, 1};
  });
  const RgbaF32Image repeated = texcache::easu(image, 4, 0x10001);
  const RgbaF32Image clamped = texcache::easu(image, 4, 0);
  EXPECT_GT(repeated.at(31, 2).r, 0.2f);
  EXPECT_EQ(clamped.at(31, 2).r, 0.1f);
  // Mirrored, the texel past the right edge is the edge itself.
  EXPECT_EQ(texcache::easu(image, 4, 0x01010101).at(31, 2).r, 0.1f);
}

TEST(TexcacheFsr, RowKernelsInPiecesEqualTheWhole) {
  const RgbaF32Image image = edges(12, 10);
  const RgbaF32Image easu = texcache::easu(image, 3, 0x10001);
  RgbaF32Image pieces{36, 30, std::vector<RgbaF32>(36 * 30)};
  texcache::easu_rows(image, 3, 0x10001, pieces, 17, 30);
  texcache::easu_rows(image, 3, 0x10001, pieces, 0, 17);
  EXPECT_EQ(pieces.texels, easu.texels);
  const RgbaF32Image rcas = texcache::rcas(image, 0, 0.5f);
  RgbaF32Image r{12, 10, std::vector<RgbaF32>(120)};
  for (std::uint32_t y = 0; y < 10; ++y) texcache::rcas_rows(image, 0, 0.5f, r, y, y + 1);
  EXPECT_EQ(r.texels, rcas.texels);
  const RgbaF32Image den = texcache::denoise(image, 0x01010101, 0.7f);
  RgbaF32Image d{12, 10, std::vector<RgbaF32>(120)};
  texcache::denoise_rows(image, 0x01010101, 0.7f, d, 5, 10);
  texcache::denoise_rows(image, 0x01010101, 0.7f, d, 0, 5);
  EXPECT_EQ(d.texels, den.texels);
}

// The entry points enlarge and sharpen in bands of rows without holding the enlarged picture whole;
// every texel must still be the one the passes give one after the other, at band edges, image edges
// and on pictures taller than many bands, for every wrap rule.
TEST(TexcacheFsr, EntryPointsEqualThePassesOneByOne) {
  const std::uint32_t words_w = 37, words_h = 29;
  std::vector<std::uint16_t> plane(std::size_t{words_w} * words_h);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < plane.size(); ++i) {
    seed = seed * 1664525 + 1013904223;
    const auto x = static_cast<std::uint32_t>(i % words_w), y = static_cast<std::uint32_t>(i / words_w);
    plane[i] = static_cast<std::uint16_t>((seed >> 8 & 0x0C63) | (x / 4) | (y / 3) << 5 | ((seed >> 29) ? 0x8000 : 0));
  }
  plane.resize(plane.size() - 5);  // the last words are missing: transparent
  const RgbaF32Image source = make_image(words_w, words_h, [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = std::size_t{y} * words_w + x;
    const std::uint32_t w = i < plane.size() ? plane[i] : 0;
    return RgbaF32{static_cast<float>(w & 31) / 31, static_cast<float>(w >> 5 & 31) / 31,
                   static_cast<float>(w >> 10 & 31) / 31, w & 0x8000 ? 1.0f : 0.0f};
  });
  auto steps = [](RgbaF32Image image, unsigned flags, std::uint32_t factor, float sharpness, float strength) {
    texcache::bleed_transparent(image, flags);
    if (strength > 0) image = texcache::denoise(image, flags, strength);
    return texcache::rcas(texcache::easu(image, factor, flags), flags, sharpness);
  };
  for (const std::uint32_t factor : {1u, 3u, 4u}) {
    for (const float strength : {0.0f, 0.7f}) {
      SCOPED_TRACE(testing::Message() << "factor " << factor << " denoise " << strength);
      const RgbaF32Image want = steps(source, texcache::kPlaneWrap, factor, 1.5f, strength);
      const auto got = texcache::enhance_plane(words_w, words_h, plane, factor, 1.5f, strength);
      ASSERT_EQ(got.size(), want.texels.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        const RgbaF32& t = want.texels[i];
        ASSERT_EQ(got[i], texcache::unit_to_int(t.r, 31) | texcache::unit_to_int(t.g, 31) << 5 |
                              texcache::unit_to_int(t.b, 31) << 10 | 0x8000u)
            << i;
      }
    }
  }
  // Textures: four times, every combination of the repeat and flip bits.
  for (std::uint32_t bits = 0; bits < 16; ++bits) {
    const std::uint32_t param = bits << 16;
    const RgbaF32Image want = steps(source, texcache::wrap_flags(param), 4, 0.5f, 0.5f);
    EXPECT_EQ(texcache::enhance_texture(source, param, 0.5f, 0.5f).texels, want.texels) << std::hex << param;
    // The atlas's form: the same texels, converted to RGBA8 as they are made.
    const texcache::Rgba8Image bytes = texcache::enhance_texture_rgba8(source, param, 0.5f, 0.5f);
    EXPECT_EQ(bytes.width, want.width);
    EXPECT_EQ(bytes.height, want.height);
    EXPECT_EQ(bytes.pixels, texcache::to_rgba8(want).pixels) << std::hex << param;
  }
}

TEST(TexcacheFsr, PlanesComeBackOpaqueAtTheFactor) {
  // 4x2 plane: a transparent pixel, opaque colours, a missing last word.
  const std::vector<std::uint16_t> plane{0x0000, 0x801F, 0x83E0, 0xFC00, 0x801F, 0x801F, 0x801F};
  for (const std::uint32_t factor : {1u, 2u, 4u}) {
    const auto out = texcache::enhance_plane(4, 2, plane, factor, 1.0f, 0.5f);
    ASSERT_EQ(out.size(), std::size_t{8} * factor * factor);
    for (const std::uint32_t w : out) EXPECT_TRUE(w & 0x8000) << std::hex << w;
  }
  // A flat opaque plane keeps its colour exactly at any factor.
  const std::vector<std::uint16_t> flat(6, 0x8000 | 3 | 17 << 5 | 30 << 10);
  for (const std::uint32_t w : texcache::enhance_plane(3, 2, flat, 3, 0.25f, 1.0f)) EXPECT_EQ(w, flat[0]);
  // A factor of 0 counts as 1.
  EXPECT_EQ(texcache::enhance_plane(3, 2, flat, 0, 0.25f, 1.0f).size(), 6u);
  // A sharpness that is not a number gives black, not undefined behaviour.
  for (const std::uint32_t w : texcache::enhance_plane(3, 2, flat, 2, std::numeric_limits<float>::quiet_NaN(), 0.0f))
    EXPECT_EQ(w, 0x8000u);
}

}  // namespace

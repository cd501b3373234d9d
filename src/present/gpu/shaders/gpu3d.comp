#version 450
// The 3D layer's samples: one invocation per sample of the target (256 s k x 192 s k) walks the frame's
// fan triangles in drawing order, with the software rasteriser's very rules: pixel-centre coverage with
// its fill rule, the depth test (the depth-equal test two-sided, within 0.001), perspective-correct
// values, DS texels from the texture image and palette (or the atlas for enhanced textures), the
// polygon modes, the alpha test, blending and the translucent-id rule. The CPU bins the triangles by
// 16 x 16 tile, in drawing order, so a sample looks only at triangles whose pixel box meets its tile.
// The arithmetic keeps the rasteriser's order of operations, and `precise` keeps every division a
// division and stops any fused multiply-add, so each sample's value is the rasteriser's. Colour
// channels (c / 31) come from a correctly rounded product and the power-of-two scalings from ldexp, not
// from the device's division.

layout(local_size_x = 8, local_size_y = 8) in;

// The texture filtering option, fixed per pipeline: the unfiltered variant carries no filtering code,
// which a CPU device would otherwise pay for on every texel.
layout(constant_id = 0) const bool kFiltered = false;

layout(binding = 0, std140) uniform U {
  uint width;   // target in samples
  uint height;
  uint tri_count;
  uint disp3dcnt;
  float alpha_ref;  // -1 without the alpha test
  uint flags;       // 8 smooth toon
  uint clear;       // CLEAR_COLOR
  uint tiles_x;     // 16 x 16 tiles a row
  vec4 toon[32];
} u;

// 36 words a triangle: x[3], y[3], depth[3], inv_w[3], strg[3][4], b[3], area, attribute, TEXIMAGE_PARAM,
// PLTT_BASE, flags (owns-edge bits 0-2, atlas entry from bit 8), then the pixel box x_lo, x_hi, y_lo, y_hi.
layout(binding = 1, std430) readonly buffer Tris { uint tw[]; };
layout(binding = 2, std430) readonly buffer Tex { uint tex[]; };   // the 512 KiB texture image
layout(binding = 3, std430) readonly buffer Pal { uint pal[]; };   // the 128 KiB texture palette
layout(binding = 4, std430) readonly buffer Atlas { uint atlas[]; };  // 4096 x 4096 RGBA8
layout(binding = 5, std430) readonly buffer Ent { uvec4 ent[]; };     // atlas entries (x, y, width, height)
layout(binding = 6, std430) writeonly buffer Colour { vec4 colour_out[]; };
layout(binding = 7, std430) writeonly buffer DepthId { uvec2 depth_id_out[]; };  // depth bits, opaque id
// Per tile (row-major) the first entry of its list, one more word for the end, then the lists of
// triangle indices in drawing order.
layout(binding = 8, std430) readonly buffer Bins { uint bins[]; };

const uint kWords = 36u;
const uint kNoPolygon = 255u;
const uint kImageBytes = 0x80000u;
const uint kPaletteBytes = 0x20000u;
const uint kAtlasSide = 4096u;
const float kFar = 3.40282347e38;
const uint kTile = 16u;

float tf(uint t, uint k) { return uintBitsToFloat(tw[t * kWords + k]); }
uint tu(uint t, uint k) { return tw[t * kWords + k]; }

// Unmapped texture memory and offsets past a space read 0, as the rasteriser's reader gives.
uint image8(uint o) { return o < kImageBytes ? (tex[o >> 2u] >> ((o & 3u) * 8u)) & 0xFFu : 0u; }
// Halfwords are read at even offsets only (every texture and palette base is), so one word load gives both
// bytes, and a halfword starting inside a space ends inside it.
uint image16(uint o) { return o < kImageBytes ? (tex[o >> 2u] >> ((o & 2u) * 8u)) & 0xFFFFu : 0u; }
uint palette16(uint o) { return o < kPaletteBytes ? (pal[o >> 2u] >> ((o & 2u) * 8u)) & 0xFFFFu : 0u; }

// c / 31 correctly rounded, as the rasteriser's division gives it; a device's division need only be
// within 2.5 ULP, but its product is correctly rounded. c x f32(1 / 31) is the quotient for every c but
// 17, 21, 25 and 29, where it is one step low (bits 17, 21, 25 and 29 of the mask). A table in the
// uniform block would do the same, but an indexed read costs a CPU device a fifth of the frame.
float div31(uint c) {
  precise float q = float(c) * uintBitsToFloat(0x3D042108u);
  return uintBitsToFloat(floatBitsToUint(q) + ((0x22220000u >> c) & 1u));
}
vec3 rgb555(uint h) { return vec3(div31(h & 31u), div31((h >> 5u) & 31u), div31((h >> 10u) & 31u)); }
vec4 palette_colour(uint o) { return vec4(rgb555(palette16(o)), 1.0); }

// Float to i32 as the rasteriser saturates it: NaN 0, the ends of the range kept.
int sat_i32(float v) {
  if (isnan(v)) return 0;
  if (v >= 2147483648.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(v);
}

// Clamp without repeat, wrap with it, mirror with repeat and flip; sizes are powers of two.
int fold(int v, int size, bool repeat, bool flip) {
  if (!repeat) return clamp(v, 0, size - 1);
  if (!flip) return v & (size - 1);
  int m = v & (2 * size - 1);
  return m < size ? m : 2 * size - 1 - m;
}

struct Texel {
  bool some;
  vec4 c;
};

Texel none() { return Texel(false, vec4(0.0)); }

// (a x wa + b x wb) / 2^shift: the power-of-two division is the exact scaling ldexp gives, the quotient a
// correctly rounded division would give, whatever the device's division does.
vec4 mix_colours(vec4 a, vec4 b, float wa, float wb, int shift) {
  precise vec3 c = a.rgb * wa + b.rgb * wb;
  return vec4(ldexp(c, ivec3(-shift)), 1.0);
}

// One DS texel at integer coordinates.
Texel ds_texel(uint params, uint pltt, int s, int t) {
  uint format = (params >> 26u) & 7u;
  int w = 8 << int((params >> 20u) & 7u);
  int h = 8 << int((params >> 23u) & 7u);
  uint u = uint(fold(s, w, ((params >> 16u) & 1u) != 0u, ((params >> 18u) & 1u) != 0u));
  uint v = uint(fold(t, h, ((params >> 17u) & 1u) != 0u, ((params >> 19u) & 1u) != 0u));
  bool zero_clear = ((params >> 29u) & 1u) != 0u;
  uint base = (params & 0xFFFFu) * 8u;
  uint palette = (pltt & 0x1FFFu) * (format == 2u ? 8u : 16u);
  uint i = u + v * uint(w);
  uint index = 0u;
  switch (format) {
    case 1u: {
      uint b = image8(base + i), a3 = b >> 5u;
      if (a3 == 0u) return none();
      vec4 c = palette_colour(palette + 2u * (b & 31u));
      c.a = div31((a3 << 2u) | (a3 >> 1u));
      return Texel(true, c);
    }
    case 2u: index = (image8(base + i / 4u) >> (2u * (i % 4u))) & 3u; break;
    case 3u: index = (image8(base + i / 2u) >> (4u * (i % 2u))) & 15u; break;
    case 4u: index = image8(base + i); break;
    case 5u: {
      uint block = base + ((v / 4u) * (uint(w) / 4u) + u / 4u) * 4u;
      uint code = (image8(block + v % 4u) >> (2u * (u % 4u))) & 3u;
      uint index_at = 0x20000u + ((block >> 1u) & 0xFFFEu) + (block >= 0x40000u ? 0x10000u : 0u);
      uint word = image16(index_at);
      uint q = palette + (word & 0x3FFFu) * 4u;
      uint mode = word >> 14u;
      if (code < 2u) return Texel(true, palette_colour(q + 2u * code));
      vec4 c0 = palette_colour(q), c1 = palette_colour(q + 2u);
      if (mode == 0u) return code == 2u ? Texel(true, palette_colour(q + 4u)) : none();
      if (mode == 1u) return code == 2u ? Texel(true, mix_colours(c0, c1, 1.0, 1.0, 1)) : none();
      if (mode == 2u) return Texel(true, palette_colour(q + 2u * code));
      return Texel(true, code == 2u ? mix_colours(c0, c1, 5.0, 3.0, 3) : mix_colours(c0, c1, 3.0, 5.0, 3));
    }
    case 6u: {
      uint b = image8(base + i), a5 = b >> 3u;
      if (a5 == 0u) return none();
      vec4 c = palette_colour(palette + 2u * (b & 7u));
      c.a = div31(a5);
      return Texel(true, c);
    }
    default: {
      uint colour = image16(base + 2u * i);
      if ((colour & 0x8000u) == 0u) return none();
      return Texel(true, vec4(rgb555(colour), 1.0));
    }
  }
  if (index == 0u && zero_clear) return none();
  return Texel(true, palette_colour(palette + 2u * index));
}

// v modulo n in [0, n), the exact one, for every v and any n above 0. An integer division is done lane
// by lane on a CPU device, and every texel pays for this path whether or not it samples a replacement,
// so a float quotient q comes first: v - q n is congruent to v (its true value is small, so the i32
// wrap-around gives it exactly), and one step of correction brings it into [0, n) while q is off by at
// most one, as it is for any v below 2^22. Beyond that q can be off by more (near 2^31 a 12-texel
// picture's by five), and the remainder is then worked out in unsigned integers on the magnitude: `%` on
// a negative int is undefined and -INT_MIN is no int. The quotient is kept below 2^31 for its
// conversion, which only n = 1 reaches, from a v that rounds up to 2^31.
int modulo(int v, int n) {
  int r = v - int(min(floor(float(v) / float(n)), 2147483520.0)) * n;
  if (r < 0) r += n;
  if (r >= n) r -= n;
  if (uint(r) < uint(n)) return r;
  uint magnitude = v < 0 ? 0u - uint(v) : uint(v);
  int k = int(magnitude % uint(n));
  return v < 0 && k != 0 ? n - k : k;
}

// fold for a size that need not be a power of two: a replacement image keeps its own size.
int fold_any(int v, int size, bool repeat, bool flip) {
  if (!repeat) return clamp(v, 0, size - 1);
  if (!flip) return modulo(v, size);
  int m = modulo(v, 2 * size);
  return m < size ? m : 2 * size - 1 - m;
}

// A texel of the enhanced or replaced picture in the atlas, folded against the entry's own size.
Texel atlas_texel(uint params, uvec4 e, int s, int t) {
  uint format = (params >> 26u) & 7u;
  uint x = uint(fold_any(s, int(e.z), ((params >> 16u) & 1u) != 0u, ((params >> 18u) & 1u) != 0u));
  uint y = uint(fold_any(t, int(e.w), ((params >> 17u) & 1u) != 0u, ((params >> 19u) & 1u) != 0u));
  uint p = atlas[(e.y + y) * kAtlasSide + e.x + x];
  vec4 c = unpackUnorm4x8(p);
  if (format == 1u || format == 6u) return c.a > 0.0 ? Texel(true, c) : none();
  return c.a >= 0.5 ? Texel(true, vec4(c.rgb, 1.0)) : none();
}

Texel fetch(uint params, uint pltt, uint entry, int s, int t) {
  if (entry != 0u) return atlas_texel(params, ent[entry], s, t);
  return ds_texel(params, pltt, s, t);
}

int floor_i32(float v) { return sat_i32(floor(v)); }

Texel bilinear(uint params, uint pltt, uint entry, float s, float t) {
  precise float uu = s - 0.5, vv = t - 0.5;
  precise float x = floor(uu), y = floor(vv);
  precise float fx = uu - x, fy = vv - y;
  int ix = sat_i32(x), iy = sat_i32(y);
  int ix1 = ix == 2147483647 ? ix : ix + 1, iy1 = iy == 2147483647 ? iy : iy + 1;
  int xs[4] = int[4](ix, ix1, ix, ix1);
  int ys[4] = int[4](iy, iy, iy1, iy1);
  precise float weights[4] = float[4]((1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy);
  precise float r = 0.0, g = 0.0, b = 0.0, alpha = 0.0;
  for (int k = 0; k < 4; ++k) {
    Texel texel = fetch(params, pltt, entry, xs[k], ys[k]);
    if (!texel.some) continue;
    precise float wa = weights[k] * texel.c.a;
    r += wa * texel.c.r;
    g += wa * texel.c.g;
    b += wa * texel.c.b;
    alpha += wa;
  }
  uint format = (params >> 26u) & 7u;
  bool translucent_format = format == 1u || format == 6u;
  if (!(alpha > 0.0)) return none();
  if (alpha < 0.5 && !translucent_format) return none();
  precise vec3 c = vec3(r, g, b) / alpha;
  return Texel(true, vec4(c, translucent_format ? alpha : 1.0));
}

Texel texel_at(uint params, uint pltt, uint entry, float s, float t) {
  if (((params >> 26u) & 7u) == 0u) return Texel(true, vec4(1.0));
  if (entry != 0u) {
    // The atlas picture is larger than the DS texture: coordinates scale with it.
    uvec4 e = ent[entry];
    // DS sizes are powers of two: the quotients are exact scalings.
    float fs = ldexp(float(e.z), -3 - int((params >> 20u) & 7u));
    float ft = ldexp(float(e.w), -3 - int((params >> 23u) & 7u));
    s *= fs;
    t *= ft;
  }
  if (kFiltered) return bilinear(params, pltt, entry, s, t);
  return fetch(params, pltt, entry, floor_i32(s), floor_i32(t));
}

vec4 toon_entry(float vr) {
  precise float v = vr * 31.0;
  if ((u.flags & 8u) == 0u) {
    int k = isnan(v) || v <= 0.0 ? 0 : (v >= 31.0 ? 31 : int(v));
    return u.toon[k];
  }
  precise float x = isnan(v) ? 0.0 : clamp(v, 0.0, 31.0);
  precise float k = floor(x);
  precise float f = x - k;
  int i = int(k);
  vec4 a = u.toon[i];
  vec4 b = u.toon[min(i, 30) + 1];
  precise vec3 c = a.rgb + (b.rgb - a.rgb) * f;
  return vec4(c, 1.0);
}

// The polygon mode; alpha below 0 marks a dropped sample (shadow polygons).
vec4 shade(uint attr, vec4 tx, float vr, float vg, float vb) {
  float alpha = div31((attr >> 16u) & 31u);
  uint mode = (attr >> 4u) & 3u;
  precise vec4 o;
  if (mode == 0u) {
    o = vec4(vr * tx.r, vg * tx.g, vb * tx.b, tx.a * alpha);
  } else if (mode == 1u) {
    o = vec4(vr * (1.0 - tx.a) + tx.r * tx.a, vg * (1.0 - tx.a) + tx.g * tx.a, vb * (1.0 - tx.a) + tx.b * tx.a, alpha);
  } else if (mode == 2u) {
    vec4 t = toon_entry(vr);
    if ((u.disp3dcnt & 2u) == 0u) {
      o = vec4(tx.r * t.r, tx.g * t.g, tx.b * t.b, tx.a * alpha);
    } else {
      o = vec4(min(1.0, tx.r * vr + t.r), min(1.0, tx.g * vr + t.g), min(1.0, tx.b * vr + t.b), tx.a * alpha);
    }
  } else {
    o = vec4(0.0, 0.0, 0.0, -1.0);
  }
  return o;
}

void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= u.width || p.y >= u.height) return;

  uint clear = u.clear;
  vec4 colour = vec4(rgb555(clear & 0x7FFFu), div31((clear >> 16u) & 31u));
  float depth = kFar;
  uint opaque_id = (clear >> 24u) & 63u;
  uint translucent_id = kNoPolygon;
  precise float px = float(p.x) + 0.5, py = float(p.y) + 0.5;

  uint tile = (p.y / kTile) * u.tiles_x + p.x / kTile;
  uint first = bins[tile], end = bins[tile + 1u];
  for (uint j = first; j < end; ++j) {
    uint ti = bins[j];
    if (p.x < tu(ti, 32u) || p.x > tu(ti, 33u) || p.y < tu(ti, 34u) || p.y > tu(ti, 35u)) continue;
    float x0 = tf(ti, 0u), x1 = tf(ti, 1u), x2 = tf(ti, 2u);
    float y0 = tf(ti, 3u), y1 = tf(ti, 4u), y2 = tf(ti, 5u);
    float area = tf(ti, 27u);
    uint tflags = tu(ti, 31u);
    precise float w0 = (x1 - px) * (y2 - py) - (x2 - px) * (y1 - py);
    precise float w1 = (x2 - px) * (y0 - py) - (x0 - px) * (y2 - py);
    precise float w2 = (x0 - px) * (y1 - py) - (x1 - px) * (y0 - py);
    float sgn = area < 0.0 ? -1.0 : 1.0;
    precise float e0 = sgn * w0, e1 = sgn * w1, e2 = sgn * w2;
    bool covered = (e0 > 0.0 || (e0 == 0.0 && (tflags & 1u) != 0u)) &&
                   (e1 > 0.0 || (e1 == 0.0 && (tflags & 2u) != 0u)) &&
                   (e2 > 0.0 || (e2 == 0.0 && (tflags & 4u) != 0u));
    if (!covered) continue;
    precise float b0 = w0 / area, b1 = w1 / area;
    precise float b2 = 1.0 - b0 - b1;
    float d0 = tf(ti, 6u), d1 = tf(ti, 7u), d2 = tf(ti, 8u);
    precise float z = d0 + b1 * (d1 - d0) + b2 * (d2 - d0);
    float iw0 = tf(ti, 9u), iw1 = tf(ti, 10u), iw2 = tf(ti, 11u);
    precise float inv_q = 1.0 / (b0 * iw0 + b1 * iw1 + b2 * iw2);
    precise float p1 = b1 * iw1 * inv_q, p2 = b2 * iw2 * inv_q;
    uint attr = tu(ti, 28u);
    bool equal_test = (attr & (1u << 14u)) != 0u;
    // The depth-equal test is two-sided: in front or behind by less than 0.001.
    bool pass = equal_test ? abs(z - depth) < 0.001 : z < depth;
    if (!pass) continue;
    precise vec4 strg = vec4(tf(ti, 12u), tf(ti, 13u), tf(ti, 14u), tf(ti, 15u)) +
                        p1 * vec4(tf(ti, 16u), tf(ti, 17u), tf(ti, 18u), tf(ti, 19u)) +
                        p2 * vec4(tf(ti, 20u), tf(ti, 21u), tf(ti, 22u), tf(ti, 23u));
    float vb0 = tf(ti, 24u), vb1 = tf(ti, 25u), vb2 = tf(ti, 26u);
    precise float vb = vb0 + p1 * (vb1 - vb0) + p2 * (vb2 - vb0);
    uint params = tu(ti, 29u), pltt = tu(ti, 30u);
    Texel texel = texel_at(params, pltt, tflags >> 8u, strg.x, strg.y);
    if (!texel.some) continue;
    vec4 c = shade(attr, texel.c, strg.z, strg.w, vb);
    if (c.a < 0.0 || c.a <= u.alpha_ref) continue;
    uint id = (attr >> 24u) & 63u;
    if (c.a < 1.0 && translucent_id == id) continue;
    if ((u.disp3dcnt & 8u) == 0u || c.a >= 1.0 || colour.a <= 0.0) {
      colour = c;
      depth = z;
      if (c.a >= 1.0) opaque_id = id;
    } else {
      precise vec3 mixed = colour.rgb * (1.0 - c.a) + c.rgb * c.a;
      colour = vec4(mixed, max(colour.a, c.a));
      if ((attr & (1u << 11u)) != 0u) depth = z;
    }
    translucent_id = c.a >= 1.0 ? kNoPolygon : id;
  }
  uint at = p.y * u.width + p.x;
  colour_out[at] = colour;
  depth_id_out[at] = uvec2(floatBitsToUint(depth), opaque_id);
}

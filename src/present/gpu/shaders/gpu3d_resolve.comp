#version 450
// The 3D layer's samples to one word per output pixel: edge marking on the samples (an opaque sample
// whose polygon meets a different one lying farther within the outline radius takes that polygon
// group's edge colour), then the average of the covered samples of each k x k block as RGB555 with
// bit 15, and the coverage (0-16) in bits 16-20; 0 where no sample is covered. Rounding follows the
// software path: with k = 1 the presenter's conversion (exact product, halves away from zero), with
// k > 1 the rasteriser's box average (f32 quotient, f32 product, halves away from zero).

layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0, std140) uniform R {
  uint k;
  uint radius;
  uint edges;
  uint width;  // target in samples
  uint height;
  uint p0, p1, p2;
  vec4 edge_colour[8];
} r;

layout(binding = 1, std430) readonly buffer Colour { vec4 colour[]; };
layout(binding = 2, std430) readonly buffer DepthId { uvec2 depth_id[]; };
layout(binding = 3, r32ui) writeonly uniform uimage2D picture;

const uint kNoPolygon = 255u;

// The quantisation to 5 bits is done on the floats' bits in integers, so that it is the software
// path's on any device: no result here depends on how the device rounds, contracts or divides.
// A positive finite value m x 2^e, held exactly (m below 2^31).
struct Exact {
  uint m;
  int e;
};

Exact split(float c) {
  uint b = floatBitsToUint(c);
  uint f = (b >> 23u) & 0xFFu;
  if (f == 0u) return Exact(b & 0x7FFFFFu, -149);
  return Exact((b & 0x7FFFFFu) | 0x800000u, int(f) - 150);
}

// x rounded to a float's 24 significant bits, ties to even; `sticky` tells that something nonzero below
// x.m was already dropped. Results too small for a normal float only ever quantise to 0, so the
// subnormal range is not modelled.
Exact to_f32(Exact x, bool sticky) {
  int extra = findMSB(x.m) + 1 - 24;
  if (extra <= 0) return x;
  uint lost = x.m & ((1u << uint(extra)) - 1u);
  uint tie = 1u << uint(extra - 1);
  uint q = x.m >> uint(extra);
  if (lost > tie || (lost == tie && (sticky || (q & 1u) != 0u))) ++q;
  return Exact(q, x.e + extra);
}

// x rounded to the nearest integer, halves away from zero; x is below 32, so m stays below 2^30.
uint round_half_away(Exact x) {
  int s = -x.e;
  if (s <= 0) return 31u;  // x at least 2^23: never below 32
  if (s > 31) return 0u;   // x below 2^30 / 2^32
  return (x.m + (1u << uint(s - 1))) >> uint(s);
}

// round(c x 31) for the exact product, as the presenter converts with k = 1: halves away from zero;
// NaN and below 0 give 0.
uint channel_exact(float c) {
  if (!(c > 0.0)) return 0u;
  if (c >= 1.0) return 31u;
  Exact x = split(c);
  return round_half_away(Exact(x.m * 31u, x.e));
}

// The software box average of n samples summing to `sum`, then round(clamp(avg, 0, 1) x 31) on the f32
// product, halves away from zero; NaN gives 0. The quotient and the product are each rounded to f32
// as the rasteriser's float arithmetic rounds them.
uint channel_f32(float sum, uint n) {
  if (!(sum > 0.0)) return 0u;
  if (sum >= float(n)) return 31u;
  Exact x = split(sum);
  // Seven more bits keep at least 25 significant bits in the quotient for n up to 32: enough for the
  // rounding bit, with the remainder as the sticky bit.
  uint wide = x.m << 7u;
  // A block of 2 x 2 samples mostly has 4 (or 2, or 1): a shift, where a CPU device would divide lane by
  // lane.
  uint q, rest;
  if ((n & (n - 1u)) == 0u) {
    q = wide >> uint(findLSB(n));
    rest = wide & (n - 1u);
  } else {
    q = wide / n;
    rest = wide % n;
  }
  Exact avg = to_f32(Exact(q, x.e - 7), rest != 0u);
  return min(round_half_away(to_f32(Exact(avg.m * 31u, avg.e), false)), 31u);
}

// The colour of n covered samples summing to `sum`: with k = 1 the one sample's colour itself.
uint rgb(vec3 sum, uint n) {
  if (r.k == 1u) return channel_exact(sum.r) | (channel_exact(sum.g) << 5u) | (channel_exact(sum.b) << 10u);
  return channel_f32(sum.r, n) | (channel_f32(sum.g, n) << 5u) | (channel_f32(sum.b, n) << 10u);
}

bool differs(uint n, uint me, float z) {
  uvec2 other = depth_id[n];
  return other.y != me && uintBitsToFloat(other.x) > z;
}

bool is_edge(uint x, uint y, uint me, float z) {
  for (uint d = 1u; d <= r.radius; ++d) {
    if (x + d < r.width && differs(y * r.width + x + d, me, z)) return true;
    if (x >= d && differs(y * r.width + x - d, me, z)) return true;
    if (y + d < r.height && differs((y + d) * r.width + x, me, z)) return true;
    if (y >= d && differs((y - d) * r.width + x, me, z)) return true;
  }
  return false;
}

void main() {
  uvec2 o = gl_GlobalInvocationID.xy;
  uint k = r.k;
  if (o.x * k >= r.width || o.y * k >= r.height) return;
  precise vec3 sum = vec3(0.0);
  uint n = 0u;
  for (uint dy = 0u; dy < k; ++dy) {
    for (uint dx = 0u; dx < k; ++dx) {
      uint x = o.x * k + dx, y = o.y * k + dy;
      uint at = y * r.width + x;
      vec4 c = colour[at];
      uvec2 di = depth_id[at];
      if (r.edges != 0u && di.y != kNoPolygon && c.a >= 1.0 && is_edge(x, y, di.y, uintBitsToFloat(di.x)))
        c = r.edge_colour[di.y / 8u];
      if (!(c.a > 0.0)) continue;
      ++n;
      sum += c.rgb;
    }
  }
  uint word = 0u;
  if (n != 0u) {
    word = 0x8000u | rgb(sum, n) | ((n * 16u / (k * k)) << 16u);
  }
  imageStore(picture, ivec2(o), uvec4(word, 0u, 0u, 0u));
}

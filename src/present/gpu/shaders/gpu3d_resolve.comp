#version 450
// The 3D layer's samples to one word per output pixel: edge marking on the samples (an opaque sample
// whose polygon meets a different one lying farther within the outline radius takes that polygon
// group's edge colour), then the average of the covered samples of each k x k block as RGB555 with
// bit 15, and the coverage (0-16) in bits 16-20; 0 where no sample is covered. Rounding follows the
// software path: with k = 1 the presenter's conversion (exact product, halves away from zero), with
// k > 1 the rasteriser's box average (f32 product, halves away from zero).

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

// round(c x 31) for the exact product, halves away from zero; NaN and below 0 give 0.
uint channel_exact(float c) {
  if (!(c > 0.0)) return 0u;
  if (c >= 1.0) return 31u;
  precise float t = floor(c * 31.0);
  // The sign of the exact c x 31 - (t + 0.5): one rounding keeps it.
  precise float d = fma(c, 31.0, -(t + 0.5));
  return uint(t) + (d >= 0.0 ? 1u : 0u);
}

// round(clamp(c, 0, 1) x 31) on the f32 product, halves away from zero; NaN gives 0.
uint channel_f32(float c) {
  if (isnan(c)) return 0u;
  precise float v = clamp(c, 0.0, 1.0) * 31.0;
  precise float t = floor(v);
  return uint(t) + (v - t >= 0.5 ? 1u : 0u);
}

uint rgb(vec3 c) {
  if (r.k == 1u) return channel_exact(c.r) | (channel_exact(c.g) << 5u) | (channel_exact(c.b) << 10u);
  return channel_f32(c.r) | (channel_f32(c.g) << 5u) | (channel_f32(c.b) << 10u);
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
    precise vec3 avg = sum / float(n);
    word = 0x8000u | rgb(avg) | ((n * 16u / (k * k)) << 16u);
  }
  imageStore(picture, ivec2(o), uvec4(word, 0u, 0u, 0u));
}

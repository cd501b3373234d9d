// The 2D compositor: one invocation per output pixel at scale s. It takes a native pixel's two front-most
// candidates from the layer records, replaces their colours by finer pictures from the pool or the sprite
// pool, puts the 3D sample in its place among them, applies the colour effects and then either writes an
// RGBA8 screen with master brightness (mode 0), a display capture into a pool slot (mode 1) or the 3D
// layer alone into a pool slot (mode 2). The rules are those of the CPU composition, bit for bit.
#version 450

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

const uint W = 256u;
const uint H = 192u;
const uint LAYER_OBJ = 4u;
const uint LAYER_BACKDROP = 5u;
const uint LAYER_DROPPED = 7u;

layout(std140, binding = 0) uniform C {
  uint s;
  uint mode;
  uint dst;
  uint cw;
  uint ch;
  uint show;
  uint backdrop;
  uint bldcnt;
  uint bldalpha;
  uint bldy;
  uint bg0prio;
  uint bright;
  uint use_l3;
  uint engine;
  uint _p0;
  uint _p1;
  uvec4 slot_cw[4];
  uvec4 slot_off[4];
} c;

layout(std430, binding = 1) readonly buffer Rec { uvec4 rec[]; };
layout(std430, binding = 2) buffer Pool { uint pool[]; };
layout(binding = 3, r32ui) readonly uniform uimage2D l3;
layout(std430, binding = 4) writeonly buffer Out { uint outp[]; };
layout(std430, binding = 5) readonly buffer SPool { uint spool[]; };
layout(std430, binding = 6) readonly buffer SPW { uint spw[]; };

struct P {
  uint c;
  uint layer;
  uint prio;
  uint alpha;
};

// Every index is checked: a stale descriptor reads zeros and a stray write goes nowhere.
uint pool_at(uint i) { return i < uint(pool.length()) ? pool[i] : 0u; }
void pool_put(uint i, uint v) {
  if (i < uint(pool.length())) pool[i] = v;
}
uint spool_at(uint i) { return i < uint(spool.length()) ? spool[i] : 0u; }
uint spw_at(uint i) { return i < uint(spw.length()) ? spw[i] : 0u; }
uint slot_cw(uint k) { return c.slot_cw[k >> 2u][k & 3u]; }
uint slot_off(uint k) { return c.slot_off[k >> 2u][k & 3u]; }

uint factor(uint v) { return min(v & 31u, 16u); }

uint blend(uint a, uint b, uint ea, uint eb) {
  uint o = 0u;
  for (uint sh = 0u; sh < 15u; sh += 5u) {
    uint v = (((a >> sh) & 31u) * ea + ((b >> sh) & 31u) * eb) / 16u;
    o |= min(v, 31u) << sh;
  }
  return o;
}

uint sort_key(P p) { return p.prio * 8u + (p.layer == LAYER_OBJ ? 0u : p.layer + 1u); }

P backdrop_candidate() { return P(c.backdrop & 0x7FFFu, LAYER_BACKDROP, 4u, 0u); }

// The colour effects between the front candidate and the one behind it.
uint compose(P top, P second, bool effects) {
  bool first_target = ((c.bldcnt >> top.layer) & 1u) != 0u;
  bool second_target = ((c.bldcnt >> (8u + second.layer)) & 1u) != 0u;
  uint eva = factor(c.bldalpha);
  uint evb = factor(c.bldalpha >> 8u);
  if (top.layer == LAYER_OBJ && top.alpha != 0u && second_target) {
    if (top.alpha == 1u) return blend(top.c, second.c, eva, evb);
    uint a = min(top.alpha - 1u, 16u);
    return blend(top.c, second.c, a, 16u - a);
  }
  if (!effects || !first_target) return top.c & 0x7FFFu;
  uint m = (c.bldcnt >> 6u) & 3u;
  if (m == 1u) return second_target ? blend(top.c, second.c, eva, evb) : top.c & 0x7FFFu;
  if (m == 2u || m == 3u) {
    uint o = 0u;
    for (uint sh = 0u; sh < 15u; sh += 5u) {
      uint v = (top.c >> sh) & 31u;
      o |= (m == 2u ? v + (31u - v) * c.bldy / 16u : v - v * c.bldy / 16u) << sh;
    }
    return o;
  }
  return top.c & 0x7FFFu;
}

// A candidate word with its source word at sub-pixel (sx, sy).
P candidate(uint w, uint src, uint sx, uint sy) {
  P p = P(w & 0x7FFFu, (w >> 15u) & 7u, (w >> 18u) & 3u, (w >> 20u) & 31u);
  if ((src & 0x80000000u) == 0u) return p;
  uint s = c.s;
  uint fx = ((src >> 26u) & 1u) != 0u ? s - 1u - sx : sx;
  uint fy = ((src >> 25u) & 1u) != 0u ? s - 1u - sy : sy;
  uint tx = src & 0x1FFu;
  uint ty = (src >> 9u) & 0x1FFu;
  uint slot = (src >> 27u) & 15u;
  if (slot == 15u) {
    uint idx = 128u * c.engine + ((src >> 18u) & 127u);
    uint ws = spw_at(idx) * s;
    uint v = spool_at(idx * 4096u * s * s + ty * s * ws + fy * ws + tx * s + fx);
    if ((v & 0x8000u) == 0u) {
      p.layer = LAYER_DROPPED;
    } else {
      p.c = v & 0x7FFFu;
    }
  } else if (slot <= 12u) {
    p.c = pool_at(slot_off(slot) + (ty * s + fy) * slot_cw(slot) * s + tx * s + fx) & 0x7FFFu;
  }
  return p;
}

void main() {
  uint x = gl_GlobalInvocationID.x;
  uint y = gl_GlobalInvocationID.y;
  uint s = c.s;
  if (x >= W * s || y >= H * s) return;
  if (c.mode != 0u && (x >= c.cw * s || y >= c.ch * s)) return;
  uint l3v = c.use_l3 != 0u ? imageLoad(l3, ivec2(x, y)).x : 0u;
  if (c.mode == 2u) {
    pool_put(slot_off(c.dst) + y * c.cw * s + x, l3v & 0xFFFFu);
    return;
  }
  uint col = 0x7FFFu;
  if (c.show == 1u) {
    uvec4 r = rec[(y / s) * W + x / s];
    uint sx = x % s;
    uint sy = y % s;
    P back = backdrop_candidate();
    P c0 = back;
    P c1 = back;
    if ((r.x & 0x80000000u) != 0u) c0 = candidate(r.x, r.z, sx, sy);
    if ((r.y & 0x80000000u) != 0u) c1 = candidate(r.y, r.w, sx, sy);
    if (c0.layer == LAYER_DROPPED) {
      c0 = c1;
      c1 = back;
    }
    if (c1.layer == LAYER_DROPPED) c1 = back;
    if (c0.layer == LAYER_DROPPED) c0 = back;
    bool effects = ((r.x >> 25u) & 1u) != 0u;
    uint behind = compose(c0, c1, effects);
    col = behind;
    if (((r.x >> 26u) & 1u) != 0u && (l3v & 0x8000u) != 0u) {
      P p3 = P(l3v & 0x7FFFu, 0u, c.bg0prio, 0u);
      uint k3 = sort_key(p3);
      P top = c0;
      P second = c1;
      if (k3 < sort_key(c0)) {
        top = p3;
        second = c0;
      } else if (k3 < sort_key(c1)) {
        second = p3;
      }
      col = compose(top, second, effects);
      uint k = (l3v >> 16u) & 31u;
      if (k > 0u && k < 16u) col = blend(col, behind, k, 16u - k);
    }
  }
  if (c.mode == 1u) {
    pool_put(slot_off(c.dst) + y * c.cw * s + x, col | 0x8000u);
    return;
  }
  uint rgba = 0xFFFFFFFFu;
  if (c.show == 1u) {
    rgba = 0xFF000000u;
    uint f = min(c.bright & 31u, 16u);
    uint bm = c.bright >> 14u;
    for (uint k = 0u; k < 3u; ++k) {
      uint v = ((col >> (5u * k)) & 31u) * 255u / 31u;
      if (f != 0u && bm == 1u) v = v + (255u - v) * f / 16u;
      if (f != 0u && bm == 2u) v = v - v * f / 16u;
      rgba |= v << (8u * k);
    }
  }
  uint o = y * W * s + x;
  if (o < uint(outp.length())) outp[o] = rgba;
}

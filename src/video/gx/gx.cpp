// Command intake, matrices, stacks and the three tests of the geometry engine. The commands that make
// vertices and polygons are in gx_polygons.cpp; this file dispatches them.
#include "video/gx/gx.h"

#include <algorithm>

#include <fmt/format.h>

#include "video/gx/gx_internal.h"
#include "util.h"

namespace gx {

// Reached from InlineList::push_back when a list already holds N items; util::fatal throws
// util::Fatal, so control never comes back here.
void list_overflow() { util::fatal("geometry engine list overflow"); }

// Every field takes its default member initializer: identity matrices and stacks, stack pointer 0,
// white vertex colour (31, 31, 31) and the viewport 0, 0, 255, 191.
GeometryEngine new_engine() { return GeometryEngine{}; }

namespace {

// Parameter words per command id; ids without an entry take none.
constexpr std::array<std::uint8_t, 256> kParamCounts = [] {
  // Zero-initialised, so every id not set below takes no parameters; indexed by a uint8_t, so any
  // id is in range.
  std::array<std::uint8_t, 256> t{};
  t[0x10] = 1;  // MTX_MODE
  t[0x12] = 1;  // MTX_POP
  t[0x13] = 1;  // MTX_STORE
  t[0x14] = 1;  // MTX_RESTORE
  t[0x16] = 16;  // MTX_LOAD_4x4
  t[0x17] = 12;  // MTX_LOAD_4x3
  t[0x18] = 16;  // MTX_MULT_4x4
  t[0x19] = 12;  // MTX_MULT_4x3
  t[0x1A] = 9;   // MTX_MULT_3x3
  t[0x1B] = 3;   // MTX_SCALE
  t[0x1C] = 3;   // MTX_TRANS
  for (int c = 0x20; c <= 0x22; ++c) t[c] = 1;  // COLOR, NORMAL, TEXCOORD
  t[0x23] = 2;                                   // VTX_16
  for (int c = 0x24; c <= 0x2B; ++c) t[c] = 1;  // VTX_10 .. PLTT_BASE
  for (int c = 0x30; c <= 0x33; ++c) t[c] = 1;  // DIF_AMB, SPE_EMI, LIGHT_VECTOR, LIGHT_COLOR
  t[0x34] = 32;                                  // SHININESS
  t[0x40] = 1;                                   // BEGIN_VTXS
  t[0x50] = 1;                                   // SWAP_BUFFERS
  t[0x60] = 1;                                   // VIEWPORT
  t[0x70] = 3;                                   // BOX_TEST
  t[0x71] = 2;                                   // POS_TEST
  t[0x72] = 1;                                   // VEC_TEST
  return t;
}();

// Replaces the queue by the commands of a packed word, lowest byte first, up to the highest
// non-zero byte; zero bytes below it are NOPs.
void queue_packed(GeometryEngine& e, std::uint32_t word) {
  e.queued_commands.clear();
  e.queued_params.clear();
  if (word == 0) return;
  // Counts the bytes up to the highest non-zero one; 0x00150011 gives 3 commands in order: 0x11,
  // 0x00 (a NOP) and 0x15, and the queue's room of 4 always suffices.
  int count = word > 0xFFFFFF ? 4 : word > 0xFFFF ? 3 : word > 0xFF ? 2 : 1;
  for (int i = 0; i < count; ++i) e.queued_commands.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  // Runs every leading command that needs no parameters at once; the first one that needs
  // parameters waits in the queue for the words that follow.
  drain_fifo(e);
}

// The matrices the current mode loads or multiplies, as a pair (the second is null unless the
// mode also drives the vector matrix).
std::pair<Mat4*, Mat4*> current_matrices(GeometryEngine& e) {
  // MTX_MODE masks the mode to 0-3, so the default case is mode 3, the texture matrix.
  switch (e.matrix_mode) {
    case 0: return {&e.projection_matrix, nullptr};
    case 1: return {&e.position_matrix, nullptr};
    case 2: return {&e.position_matrix, &e.vector_matrix};
    default: return {&e.texture_matrix, nullptr};
  }
}

void load_current(GeometryEngine& e, const Mat4& m) {
  auto [a, b] = current_matrices(e);
  *a = m;
  if (b) *b = m;
}

Mat4 matrix_4x4(std::span<const std::uint32_t> p) {
  Mat4 m{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = fx20_12(p[4 * r + c]);
  return m;
}

// Twelve words, three per row; the fourth column becomes 0, 0, 0, 1 so the product stays affine.
Mat4 matrix_4x3(std::span<const std::uint32_t> p) {
  Mat4 m{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = fx20_12(p[3 * r + c]);
    m[r][3] = r == 3 ? 1 : 0;
  }
  return m;
}

// Starting from the identity leaves row 3 and column 3 untouched, so this multiply never
// translates.
Mat4 matrix_3x3(std::span<const std::uint32_t> p) {
  Mat4 m = kIdentity;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = fx20_12(p[3 * r + c]);
  return m;
}

bool stacked_mode(const GeometryEngine& e) { return e.matrix_mode == 1 || e.matrix_mode == 2; }

// Projection and texture have one slot each, which a push overwrites. Position and vector share
// the pointer: at 31 a push sets the sticky error, writes slot 31 again and leaves the pointer at
// 31; at 30 it writes slot 30 and moves to 31 without error.
void mtx_push(GeometryEngine& e) {
  if (e.matrix_mode == 0) {
    e.projection_stack = e.projection_matrix;
  } else if (e.matrix_mode == 3) {
    e.texture_stack = e.texture_matrix;
  } else {
    if (e.stack_pointer > 30) e.stack_error = true;
    std::uint64_t slot = std::min<std::uint64_t>(e.stack_pointer, 31);
    e.position_stack[slot] = e.position_matrix;
    e.vector_stack[slot] = e.vector_matrix;
    e.stack_pointer = std::min<std::uint64_t>(e.stack_pointer + 1, 31);
  }
}

void restore_slot(GeometryEngine& e, std::uint64_t slot) {
  e.position_matrix = e.position_stack[slot];
  e.vector_matrix = e.vector_stack[slot];
}

void mtx_pop(GeometryEngine& e, std::uint32_t word) {
  if (e.matrix_mode == 0) {
    e.projection_matrix = e.projection_stack;
  } else if (e.matrix_mode == 3) {
    e.texture_matrix = e.texture_stack;
  } else {
    // The offset is a signed 6-bit value: word 1 pops one level, 0x3F (-1) moves the pointer up
    // one.
    std::int64_t n = sign_extend(word & 0x3F, 6);
    std::int64_t s = static_cast<std::int64_t>(e.stack_pointer) - n;
    // From pointer 0, popping 1 gives -1: the error is set, the pointer clamps to 0 and slot 0 is
    // restored.
    if (s < 0 || s > 31) {
      e.stack_error = true;
      s = std::clamp<std::int64_t>(s, 0, 31);
    }
    e.stack_pointer = static_cast<std::uint64_t>(s);
    restore_slot(e, e.stack_pointer);
  }
}

void mtx_store(GeometryEngine& e, std::uint32_t word) {
  if (e.matrix_mode == 0) {
    e.projection_stack = e.projection_matrix;
  } else if (e.matrix_mode == 3) {
    e.texture_stack = e.texture_matrix;
  } else {
    // Only the low 5 bits choose the slot, so 0-31 are all reachable, and the stack pointer does
    // not move.
    e.position_stack[word & 31] = e.position_matrix;
    e.vector_stack[word & 31] = e.vector_matrix;
  }
}

// Outside the stacked modes this is a pop, which copies the single stored matrix back and ignores
// the word.
void mtx_restore(GeometryEngine& e, std::uint32_t word) {
  if (stacked_mode(e))
    restore_slot(e, word & 31);
  else
    mtx_pop(e, word);
}

void mtx_scale(GeometryEngine& e, std::span<const std::uint32_t> p) {
  Mat4 m = kIdentity;
  for (int i = 0; i < 3; ++i) m[i][i] = fx20_12(p[i]);
  // The vector matrix holds directions only, so a scale never reaches it.
  Mat4& target = *current_matrices(e).first;
  // current_matrices(e).first is the position matrix in mode 2, so a scale leaves the vector
  // matrix as it was.
  target = mat_mul(m, target);
}

void mtx_trans(GeometryEngine& e, std::span<const std::uint32_t> p) {
  Mat4 m = kIdentity;
  // Translation goes in row 3 because points are row vectors; mult_current moves the vector matrix
  // too in mode 2.
  for (int i = 0; i < 3; ++i) m[3][i] = fx20_12(p[i]);
  mult_current(e, m);
}

void viewport(GeometryEngine& e, std::uint32_t w) {
  // One byte each, lowest first: 0xBFFF0000 gives x1 0, y1 0, x2 255, y2 191.
  e.viewport = {w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, w >> 24};
}

// With row vectors v × position × projection applies the position matrix first.
Mat4 clip_matrix(const GeometryEngine& e) { return mat_mul(e.position_matrix, e.projection_matrix); }

// True only when every corner lies outside the same clip plane (coordinate above w, or below -w);
// a box straddling a plane counts as visible.
bool all_beyond(const std::array<Vec4, 8>& corners, int axis, bool above) {
  for (const auto& c : corners) {
    bool beyond = above ? c[axis] > c[3] : c[axis] < -c[3];
    if (!beyond) return false;
  }
  return true;
}

void box_test(GeometryEngine& e, std::span<const std::uint32_t> p) {
  // Six 16-bit values packed two per word: x and y in the first, z and width in the second, height
  // and depth in the third.
  double x = fx4_12(p[0]), y = fx4_12(p[0] >> 16), z = fx4_12(p[1]);
  double width = fx4_12(p[1] >> 16), height = fx4_12(p[2]), depth = fx4_12(p[2] >> 16);
  Mat4 c = clip_matrix(e);
  std::array<Vec4, 8> corners;
  for (int i = 0; i < 8; ++i) {
    // Bit 0 of i adds the width, bit 1 the height and bit 2 the depth; corner 5 is (x + width, y,
    // z + depth).
    Vec4 v = {x + ((i & 1) ? width : 0), y + ((i & 2) ? height : 0), z + ((i & 4) ? depth : 0), 1};
    corners[i] = transform_xy(v, c);
  }
  bool visible = true;
  // Stops at the first axis that proves the box outside; a single excluding plane makes the result
  // false.
  for (int axis = 0; axis < 3 && visible; ++axis)
    if (all_beyond(corners, axis, true) || all_beyond(corners, axis, false)) visible = false;
  e.box_test_result = visible;
}

void pos_test(GeometryEngine& e, std::span<const std::uint32_t> p) {
  Vec4 v = {fx4_12(p[0]), fx4_12(p[0] >> 16), fx4_12(p[1]), 1};
  Vec4 r = transform_xy(v, clip_matrix(e));
  // Scaled by 4096 and truncated with saturation: a clip coordinate of 1.5 is stored as 6144.
  for (int i = 0; i < 4; ++i) e.pos_test_result[i] = trunc_saturate<std::int32_t>(r[i] * 4096);
}

void vec_test(GeometryEngine& e, std::uint32_t w) {
  // Three 10-bit fields at bits 0, 10 and 20; w 0 keeps the translation row out of a direction.
  Vec4 d = transform_xy({fx1_9(w), fx1_9(w >> 10), fx1_9(w >> 20), 0}, e.vector_matrix);
  // Truncated to int16 and stored as its bit pattern: -1.0 becomes -4096, that is 0xF000.
  auto half = [](double v) { return static_cast<std::uint16_t>(trunc_saturate<std::int16_t>(v * 4096)); };
  e.vec_test_xy = half(d[0]) | std::uint32_t{half(d[1])} << 16;
  e.vec_test_z = half(d[2]);
}

}  // namespace

std::size_t param_count(std::uint8_t command) { return kParamCounts[command]; }

ParamList take_params(GeometryEngine& e, std::size_t n) {
  ParamList out;
  // Clamped to what is queued, so the list can hold fewer than n words; execute then stops on the
  // shortfall.
  n = std::min<std::size_t>(n, e.queued_params.size());
  for (std::size_t i = 0; i < n; ++i) out.push_back(e.queued_params[i]);
  e.queued_params.erase_front(n);
  return out;
}

void drain_fifo(GeometryEngine& e) {
  while (!e.queued_commands.empty()) {
    std::uint8_t command = e.queued_commands.front();
    std::size_t need = param_count(command);
    // A command short of words stays queued with its parameters until a later FIFO write completes
    // it.
    if (e.queued_params.size() < need) return;
    // The command leaves the queue before it runs, but its parameters only after, since the span
    // points into queued_params.
    e.queued_commands.erase_front(1);
    // No command touches the queue, so each reads its parameters where they wait.
    execute(e, command, std::span<const std::uint32_t>(e.queued_params.items.data(), need));
    e.queued_params.erase_front(need);
  }
}

void write_fifo(GeometryEngine& e, std::uint32_t word) {
  // A packed word never joins a port command's parameters; the leftover port parameters are
  // dropped by queue_packed.
  if (e.port_collecting) {
    // A port command still waiting for parameters is abandoned: the word starts a new packed list.
    e.port_collecting = false;
    queue_packed(e, word);
  } else if (!e.queued_commands.empty()) {
    e.queued_params.push_back(word);
    drain_fifo(e);
  } else {
    queue_packed(e, word);
  }
}

void write_port(GeometryEngine& e, std::uint32_t port, std::uint32_t word) {
  auto command = static_cast<std::uint8_t>(port & 0xFF);
  std::size_t need = param_count(command);
  if (need == 0) {
    execute(e, command, {});
    return;
  }
  // Only further writes to the same port carry on; any other port command, or FIFO commands still
  // queued, are discarded.
  bool continuing = e.port_collecting && !e.queued_commands.empty() && e.queued_commands.front() == command;
  if (!continuing) {
    e.queued_commands.clear();
    e.queued_params.clear();
    e.queued_commands.push_back(command);
    e.port_collecting = true;
  }
  e.queued_params.push_back(word);
  // MTX_TRANS through its port runs on the third write; the first two only store their words.
  if (e.queued_params.size() < need) return;
  ParamList params = take_params(e, need);
  e.queued_commands.clear();
  e.queued_params.clear();
  e.port_collecting = false;
  execute(e, command, params);
}

void execute(GeometryEngine& e, std::uint8_t command, std::span<const std::uint32_t> p) {
  // Surplus words are ignored; only too few is a broken invariant.
  if (p.size() < param_count(command)) util::fatal(fmt::format("geometry command {:#x} lacks parameters", command));
  switch (command) {
    case 0x10: e.matrix_mode = p[0] & 3; break;
    case 0x11: mtx_push(e); break;
    case 0x12: mtx_pop(e, p[0]); break;
    case 0x13: mtx_store(e, p[0]); break;
    case 0x14: mtx_restore(e, p[0]); break;
    case 0x15: load_current(e, kIdentity); break;
    case 0x16: load_current(e, matrix_4x4(p)); break;
    case 0x17: load_current(e, matrix_4x3(p)); break;
    case 0x18: mult_current(e, matrix_4x4(p)); break;
    case 0x19: mult_current(e, matrix_4x3(p)); break;
    case 0x1A: mult_current(e, matrix_3x3(p)); break;
    case 0x1B: mtx_scale(e, p); break;
    case 0x1C: mtx_trans(e, p); break;
    case 0x20: cmd_color(e, p[0]); break;
    case 0x21: cmd_normal(e, p[0]); break;
    case 0x22: cmd_texcoord(e, p[0]); break;
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28: cmd_vertex(e, command, p); break;
    case 0x29: e.polygon_attr = p[0]; break;
    case 0x2A: e.teximage_param = p[0]; break;
    case 0x2B: e.pltt_base = p[0] & 0x1FFF; break;
    case 0x30: cmd_dif_amb(e, p[0]); break;
    case 0x31: cmd_spe_emi(e, p[0]); break;
    case 0x32: cmd_light_vector(e, p[0]); break;
    case 0x33: cmd_light_color(e, p[0]); break;
    case 0x34: cmd_shininess(e, p); break;
    case 0x40: cmd_begin_vtxs(e, p[0]); break;
    case 0x50: cmd_swap_buffers(e, p[0]); break;
    case 0x60: viewport(e, p[0]); break;
    case 0x70: box_test(e, p); break;
    case 0x71: pos_test(e, p); break;
    case 0x72: vec_test(e, p[0]); break;
    default: break;  // NOP, END_VTXS and ids without a handler
  }
}

void mult_current(GeometryEngine& e, const Mat4& m) {
  auto [a, b] = current_matrices(e);
  *a = mat_mul(m, *a);
  if (b) *b = mat_mul(m, *b);
}

StateDump dump_state(const GeometryEngine& e) {
  StateDump out;
  // Two scalars, then 16 elements for each of the five single matrices and the 64 stack slots.
  out.reserve(2 + 16 * (5 + 2 * kStackSlots));
  out.emplace_back("mode", static_cast<double>(e.matrix_mode));
  out.emplace_back("sp", static_cast<double>(e.stack_pointer));
  dump_matrix(out, "proj", e.projection_matrix, false);
  dump_matrix(out, "proj_stack", e.projection_stack, false);
  dump_matrix(out, "pos", e.position_matrix, false);
  dump_matrix(out, "vec", e.vector_matrix, true);
  dump_matrix(out, "tex", e.texture_matrix, false);
  for (std::size_t i = 0; i < kStackSlots; ++i) {
    dump_matrix(out, fmt::format("pos_stack{}", i), e.position_stack[i], false);
    dump_matrix(out, fmt::format("vec_stack{}", i), e.vector_stack[i], true);
  }
  return out;
}

void dump_matrix(StateDump& out, const std::string& name, const Mat4& m, bool vector_style) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Vector style renames only row 3, the translation row under the row-vector convention.
      std::string key = vector_style && r == 3 ? fmt::format("{}.translation[{}]", name, c)
                                               : fmt::format("{}[{}][{}]", name, r, c);
      out.emplace_back(std::move(key), m[r][c]);
    }
}

}  // namespace gx

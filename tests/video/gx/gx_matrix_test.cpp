// Matrix commands, the matrix stacks and the three tests of the geometry engine. Products are
// checked against exact rational arithmetic on the fixed-point words (128-bit integers over a power
// of two), which shares no code with the engine's floating point.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "video/gx/gx.h"
#include "support/gx_commands.h"

namespace {

using support::GxCommands;
using i128 = __int128;

// element (i, j) = num[i][j] / 2^shift, exactly.
struct Exact {
  // Numerators are 128-bit because nothing is ever reduced. Each product adds the bit lengths of
  // its factors plus two bits for the four-term sum. So two full 32-bit matrices need about 64
  // bits, and the six-matrix chain of 17-bit words below about 110.
  std::array<std::array<i128, 4>, 4> num{};
  // Multiplying two values adds their shifts, so two 20.12 matrices give shift 24.
  int shift = 0;
};

// A diagonal of 2^shift makes each diagonal element exactly 1 at that scale, e.g. 4096 for shift
// 12.
Exact exact_identity(int shift) {
  Exact e;
  e.shift = shift;
  for (int i = 0; i < 4; ++i) e.num[i][i] = i128{1} << shift;
  return e;
}

// Computes the plain product a×b, with out[i][j] summing a[i][k]·b[k][j]. The shifts add because
// (x/2^p)(y/2^q) = xy/2^(p+q), so no rounding ever enters.
Exact exact_mul(const Exact& a, const Exact& b) {
  Exact out;
  out.shift = a.shift + b.shift;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) out.num[i][j] += a.num[i][k] * b.num[k][j];
  return out;
}

// Element-wise absolute values. Multiplying these gives |a|·|b|, which bounds the sum of term
// magnitudes in each product element and so sets the rounding tolerance.
Exact exact_abs(const Exact& a) {
  Exact out = a;
  for (auto& row : out.num)
    for (auto& v : row) v = v < 0 ? -v : v;
  return out;
}

// ldexp scales by 2^-shift exactly. Only the conversion of a numerator wider than a long double's
// mantissa can round here.
long double value(const Exact& e, int i, int j) { return std::ldexp(static_cast<long double>(e.num[i][j]), -e.shift); }

// A 20.12 matrix of raw words as the engine's commands take them (rows x cols, the rest identity).
struct RawMatrix {
  // Only the top-left rows×cols words are used by exact() and words(); the rest of the array is
  // ignored.
  std::array<std::array<std::int32_t, 4>, 4> raw{};
  int rows = 4, cols = 4;

  // Starts from identity at shift 12 (1.0 = 4096) and overwrites the given block. A 1×3 therefore
  // sets only row 0, which is why the translation and scale matrices are built by hand in the
  // chain test.
  Exact exact() const {
    Exact e = exact_identity(12);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) e.num[r][c] = raw[r][c];
    // A 4×3 matrix has no fourth column of its own; it is (0, 0, 0, 1), i.e. 4096 at shift 12.
    if (rows == 4 && cols == 3)
      for (int r = 0; r < 4; ++r) e.num[r][3] = r == 3 ? 4096 : 0;
    return e;
  }
  // Row-major order, rows×cols words, the order the commands take their parameters. Negative
  // values become their two's-complement bit pattern.
  std::vector<std::uint32_t> words() const {
    std::vector<std::uint32_t> w;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) w.push_back(static_cast<std::uint32_t>(raw[r][c]));
    return w;
  }
  // Any 32-bit word over 4096 needs at most 32 mantissa bits, so every element here is exact in a
  // double.
  gx::Mat4 as_double() const {
    gx::Mat4 m{};
    auto e = exact();
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m[i][j] = static_cast<double>(value(e, i, j));
    return m;
  }
};

// All 16 elements are drawn uniformly from [-limit, limit]; rows and cols only decide which of
// them are used.
RawMatrix random_matrix(std::mt19937& rng, std::int32_t limit, int rows = 4, int cols = 4) {
  std::uniform_int_distribution<std::int32_t> d(-limit, limit);
  RawMatrix m;
  m.rows = rows;
  m.cols = cols;
  for (auto& row : m.raw)
    for (auto& v : row) v = d(rng);
  return m;
}

// Every element of got within a few rounding steps of the exact value; the bound grows with the
// magnitudes that went into each element.
void expect_close(const gx::Mat4& got, const Exact& exact, const Exact& magnitude, int steps) {
  // The tolerance is steps × double epsilon × the magnitude element. For example, 4 steps over a
  // magnitude of 1000 allow about 8.9e-13.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      long double tol = steps * std::numeric_limits<double>::epsilon() * value(magnitude, i, j);
      EXPECT_NEAR(static_cast<long double>(got[i][j]), value(exact, i, j), tol) << i << "," << j;
    }
}

// Words below 2^23 make each numerator product below 2^46 and the four-term sum below 2^48, within
// a double's 53 bits. So exact comparison is required.
TEST(GxMatrix, MatMulIsExactWhereDoublesCanBe) {
  // With 24-bit words every product and sum fits a double's mantissa, so the result must be exact.
  std::mt19937 rng(1);
  for (int round = 0; round < 50; ++round) {
    auto a = random_matrix(rng, (1 << 23) - 1);
    auto b = random_matrix(rng, (1 << 23) - 1);
    auto got = gx::mat_mul(a.as_double(), b.as_double());
    auto want = exact_mul(a.exact(), b.exact());
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) ASSERT_EQ(static_cast<long double>(got[i][j]), value(want, i, j)) << i << "," << j;
  }
}

// Full 32-bit words give products near 2^62 that a double must round; four epsilon steps of
// |a|·|b| are allowed.
TEST(GxMatrix, MatMulFullRangeWords) {
  std::mt19937 rng(2);
  for (int round = 0; round < 50; ++round) {
    auto a = random_matrix(rng, std::numeric_limits<std::int32_t>::max());
    auto b = random_matrix(rng, std::numeric_limits<std::int32_t>::max());
    expect_close(gx::mat_mul(a.as_double(), b.as_double()), exact_mul(a.exact(), b.exact()),
                 exact_mul(exact_abs(a.exact()), exact_abs(b.exact())), 4);
  }
}

// Each multiplying command puts its matrix on the left of the current one.
TEST(GxMatrix, CommandChainsMatchExactProducts) {
  // Words up to 1 << 16 are values up to 16.0, small enough that six products stay within the
  // 128-bit numerators.
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    auto load = random_matrix(rng, 1 << 16);
    auto m44 = random_matrix(rng, 1 << 16);
    auto m43 = random_matrix(rng, 1 << 16, 4, 3);
    auto m33 = random_matrix(rng, 1 << 16, 3, 3);
    auto trans = random_matrix(rng, 1 << 16, 1, 3);
    auto sc = random_matrix(rng, 1 << 16, 1, 3);

    GxCommands list;
    // In mode 2 these are load 4×4 (16 words), mult 4×4 (16), mult 4×3 (12) and mult 3×3 (9),
    // matching the parameter counts tested for ids 0x16, 0x18, 0x19 and 0x1A.
    list.mtx_mode(2).cmd(0x16, load.words()).cmd(0x18, m44.words()).cmd(0x19, m43.words()).cmd(0x1A, m33.words());
    list.cmd(0x1C, trans.words()).cmd(0x1B, sc.words());
    auto e = gx::new_engine();
    list.send_packed(e);

    // Translation puts its three words in row 3; scale puts them on the diagonal. Both are at
    // shift 12.
    Exact t = exact_identity(12), s = exact_identity(12);
    for (int c = 0; c < 3; ++c) {
      t.num[3][c] = trans.raw[0][c];
      s.num[c][c] = sc.raw[0][c];
    }
    // Each later command sits further left. Scale is applied only to the position matrix, so pos
    // is S times the vector result.
    Exact vec = exact_mul(t, exact_mul(m33.exact(), exact_mul(m43.exact(), exact_mul(m44.exact(), load.exact()))));
    Exact pos = exact_mul(s, vec);
    // The same chain over absolute values bounds each element's rounding. The longer chain is why
    // 32 steps are allowed below.
    Exact vec_mag = exact_mul(exact_abs(t), exact_mul(exact_abs(m33.exact()), exact_mul(exact_abs(m43.exact()),
                                                        exact_mul(exact_abs(m44.exact()), exact_abs(load.exact())))));
    Exact pos_mag = exact_mul(exact_abs(s), vec_mag);
    expect_close(e.vector_matrix, vec, vec_mag, 32);
    expect_close(e.position_matrix, pos, pos_mag, 32);
  }
}

TEST(GxMatrix, LoadFormsFillTheirMatrices) {
  gx::Mat4 m{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};
  auto e = gx::new_engine();
  // A 4×3 load fills columns 0–2 and sets column 3 to (0, 0, 0, 1). In mode 0 only the projection
  // matrix changes.
  GxCommands().mtx_mode(0).load4x3(m).send_packed(e);
  EXPECT_EQ(e.projection_matrix, (gx::Mat4{{{1, 2, 3, 0}, {5, 6, 7, 0}, {9, 10, 11, 0}, {13, 14, 15, 1}}}));
  EXPECT_EQ(e.position_matrix, gx::kIdentity);
  GxCommands().mtx_mode(3).load4x4(m).send_packed(e);
  EXPECT_EQ(e.texture_matrix, m);
  GxCommands().mtx_mode(1).load4x4(m).send_packed(e);
  EXPECT_EQ(e.position_matrix, m);
  EXPECT_EQ(e.vector_matrix, gx::kIdentity);
  // Identity in mode 2 resets the position matrix left as m by the mode-1 load. A mode-2 multiply
  // then reaches both matrices, so they stay equal.
  GxCommands().mtx_mode(2).identity().send_packed(e);
  EXPECT_EQ(e.position_matrix, gx::kIdentity);
  GxCommands().mtx_mode(2).mult3x3(m).send_packed(e);
  EXPECT_EQ(e.vector_matrix, (gx::Mat4{{{1, 2, 3, 0}, {5, 6, 7, 0}, {9, 10, 11, 0}, {0, 0, 0, 1}}}));
  EXPECT_EQ(e.position_matrix, e.vector_matrix);
}

TEST(GxMatrix, ScaleNeverReachesTheVectorMatrix) {
  auto e = gx::new_engine();
  GxCommands().mtx_mode(2).scale(2, 3, 4).send_packed(e);
  EXPECT_EQ(e.position_matrix, (gx::Mat4{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}}}));
  EXPECT_EQ(e.vector_matrix, gx::kIdentity);
  // Row 3 of the position matrix is (1, 2, 3) scaled by the diagonal (2, 3, 4), giving (2, 6, 12).
  // The vector matrix, never scaled, keeps (1, 2, 3).
  GxCommands().trans(1, 2, 3).send_packed(e);  // on the left: the translation is scaled too
  EXPECT_EQ(e.vector_matrix[3], (std::array<double, 4>{1, 2, 3, 1}));
  EXPECT_EQ(e.position_matrix[3], (std::array<double, 4>{2, 6, 12, 1}));
  GxCommands().mtx_mode(0).scale(0.5, 0.5, 0.5).mtx_mode(3).scale(16, 16, 1).send_packed(e);
  EXPECT_EQ(e.projection_matrix[0][0], 0.5);
  EXPECT_EQ(e.texture_matrix[1][1], 16);
}

gx::Mat4 translation(double x) {
  gx::Mat4 m = gx::kIdentity;
  m[3][0] = x;
  return m;
}

// Pushes 31 matrices told apart by their translation (push i holds x = i).
gx::GeometryEngine pushed_31() {
  // Leaves stack_pointer at 31 with slots 0 to 30 holding x = 0 to 30.
  auto e = gx::new_engine();
  GxCommands list;
  list.mtx_mode(2);
  for (int i = 0; i < 31; ++i) list.load4x4(translation(i)).push();
  list.send_packed(e);
  return e;
}

TEST(GxMatrix, PositionStackLimits) {
  auto e = pushed_31();
  EXPECT_EQ(e.stack_pointer, 31u);
  EXPECT_FALSE(e.stack_error);
  EXPECT_EQ(e.position_stack[30], translation(30));

  // A push at pointer 31 sets the error and keeps the pointer, yet slot 31 is still written in
  // both stacks.
  GxCommands().load4x4(translation(31)).push().send_packed(e);
  EXPECT_TRUE(e.stack_error);
  EXPECT_EQ(e.stack_pointer, 31u);
  EXPECT_EQ(e.position_stack[31], translation(31));
  EXPECT_EQ(e.vector_stack[31], translation(31));

  GxCommands().pop(1).send_packed(e);
  EXPECT_EQ(e.stack_pointer, 30u);
  EXPECT_EQ(e.position_matrix, translation(30));
  EXPECT_EQ(e.vector_matrix, translation(30));
  EXPECT_TRUE(e.stack_error);  // sticky

  // 30 - 30 = 0, so slot 0, holding x = 0, is loaded.
  GxCommands().pop(30).send_packed(e);
  EXPECT_EQ(e.stack_pointer, 0u);
  EXPECT_EQ(e.position_matrix, translation(0));
}

TEST(GxMatrix, PopOutOfRangeClampsAndFlags) {
  struct Case {
    int pushes;
    std::int32_t n;
    std::uint64_t sp;
    double x;  // translation of the slot loaded
    bool error;
  } cases[] = {
      {31, -1, 31, 0, true},  // 0x3F at sp 31: s = 32, clamped; slot 31 was never pushed here
      {0, 1, 0, 0, true},     // underflow at sp 0
      {3, 5, 0, 0, true},
      {3, 2, 1, 1, false},
      {3, -2, 5, 0, false},   // n negative moves up without error
  };
  // For example, {3, 2}: three pushes fill slots 0–2 and leave the pointer at 3; popping 2 gives
  // pointer 1 and loads x = 1. For {3, 5}, 3 - 5 clamps to 0 with the error set.
  for (const auto& c : cases) {
    auto e = gx::new_engine();
    GxCommands list;
    list.mtx_mode(1);
    for (int i = 0; i < c.pushes; ++i) list.load4x4(translation(i)).push();
    list.load4x4(translation(99)).pop(c.n);
    list.send_packed(e);
    EXPECT_EQ(e.stack_pointer, c.sp) << c.pushes << " " << c.n;
    EXPECT_EQ(e.stack_error, c.error) << c.pushes << " " << c.n;
    // Slots at or above the push count were never written and still hold the new engine's
    // identity.
    EXPECT_EQ(e.position_matrix, c.sp < std::uint64_t(c.pushes) ? translation(c.x) : gx::kIdentity) << c.n;
  }
}

TEST(GxMatrix, StoreAndRestoreByIndex) {
  auto e = gx::new_engine();
  // Store and restore by index leave the stack pointer alone, and slot 31 is a valid index without
  // error.
  GxCommands().mtx_mode(2).load4x4(translation(7)).store(31).identity().restore(31).send_packed(e);
  EXPECT_FALSE(e.stack_error);
  EXPECT_EQ(e.stack_pointer, 0u);
  EXPECT_EQ(e.position_matrix, translation(7));
  EXPECT_EQ(e.vector_matrix, translation(7));
  // 36 & 31 = 4, so slot 4 receives the matrix.
  GxCommands().store(32 + 4).send_packed(e);  // only the low five bits count
  EXPECT_EQ(e.position_stack[4], translation(7));

  // Projection and texture modes have one slot and ignore the index.
  GxCommands().mtx_mode(0).load4x4(translation(3)).store(17).identity().restore(9).send_packed(e);
  // restore(9) in mode 0 brings back the single projection slot stored by store(17), and position
  // slot 17 stays untouched.
  EXPECT_EQ(e.projection_matrix, translation(3));
  EXPECT_EQ(e.position_stack[17], gx::kIdentity);
  GxCommands().mtx_mode(3).load4x4(translation(5)).push().identity().pop(1).send_packed(e);
  EXPECT_EQ(e.texture_matrix, translation(5));
  // The stored identity comes back despite the different index, overwriting translation(6).
  GxCommands().identity().store(0).load4x4(translation(6)).restore(12).send_packed(e);
  EXPECT_EQ(e.texture_matrix, gx::kIdentity);
  EXPECT_FALSE(e.stack_error);
  EXPECT_EQ(e.stack_pointer, 0u);
}

TEST(GxMatrix, Viewport) {
  auto e = gx::new_engine();
  // Reading the word from its lowest byte gives 0x08, 0xFF, 0x10, 0xBF, the four fields in the
  // order the expected Viewport lists them.
  gx::write_port(e, 0x04000580 >> 2, 0xBF10FF08);
  EXPECT_EQ(e.viewport, (gx::Viewport{8, 0xFF, 0x10, 0xBF}));
}

// Identity matrices: clip coordinates are the box's own, w = 1.
TEST(GxMatrix, BoxTest) {
  struct Case {
    double x, y, z, w, h, d;
    bool visible;
  } cases[] = {
      {-0.5, -0.5, -0.5, 1, 1, 1, true},    // inside
      {0.5, -0.5, -0.5, 1, 1, 1, true},     // straddles x = w
      {1.25, -0.5, -0.5, 1, 1, 1, false},   // wholly beyond x > w
      {-3, -0.5, -0.5, 1, 1, 1, false},     // wholly beyond x < -w
      {-0.5, 2, -0.5, 1, 1, 1, false},      // beyond y > w
      {-0.5, -0.5, -7, 1, 1, 1, false},     // beyond z < -w
      {-2, -2, -0.5, 4, 4, 1, true},        // every corner outside, but by different planes
      {1, -0.5, -0.5, 1, 1, 1, true},       // touching x = w is not beyond it
  };
  // Each case starts from a fresh engine, so all matrices are identity and w is 1.
  for (const auto& c : cases) {
    auto e = gx::new_engine();
    GxCommands().box_test(c.x, c.y, c.z, c.w, c.h, c.d).send_packed(e);
    EXPECT_EQ(e.box_test_result, c.visible) << c.x << " " << c.y << " " << c.z;
  }
  // Through a translated position matrix the beyond box comes back into view.
  auto e = gx::new_engine();
  // Translating by -1.5 moves the box's x span from [1.25, 2.25] to [-0.25, 0.75], which is
  // inside.
  GxCommands().mtx_mode(1).trans(-1.5, 0, 0).box_test(1.25, -0.5, -0.5, 1, 1, 1).send_packed(e);
  EXPECT_TRUE(e.box_test_result);
}

TEST(GxMatrix, PositionTestMatchesExactArithmetic) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<std::int32_t> coord(-32768, 32767);
  for (int round = 0; round < 40; ++round) {
    // Words up to 1 << 13 are matrix values up to 2.0. Coordinates are signed 16-bit 4.12 values,
    // up to about ±8.
    auto pos = random_matrix(rng, 1 << 13);
    auto proj = random_matrix(rng, 1 << 13);
    std::int32_t v[3] = {coord(rng), coord(rng), coord(rng)};
    auto e = gx::new_engine();
    GxCommands list;
    list.mtx_mode(0).cmd(0x16, proj.words()).mtx_mode(1).cmd(0x16, pos.words());
    // The first word holds x in its low half and y in its high half; the second holds z in its low
    // half.
    list.cmd(0x71, {static_cast<std::uint32_t>(v[0] & 0xFFFF) | static_cast<std::uint32_t>(v[1]) << 16,
                    static_cast<std::uint32_t>(v[2] & 0xFFFF)});
    list.send_packed(e);

    Exact clip = exact_mul(pos.exact(), proj.exact());  // shift 24
    for (int j = 0; j < 4; ++j) {
      // (v, 1) × clip × 4096, v in 4.12: numerator over 2^(12 + 24 - 12), truncated toward zero.
      i128 num = i128{v[0]} * clip.num[0][j] + i128{v[1]} * clip.num[1][j] + i128{v[2]} * clip.num[2][j] +
                 i128{4096} * clip.num[3][j];
      // Integer division of i128 truncates toward zero, so a numerator of -(2^24 - 1) gives 0, not
      // -1.
      i128 want = num / (i128{1} << 24);
      if (want > std::numeric_limits<std::int32_t>::max()) want = std::numeric_limits<std::int32_t>::max();
      if (want < std::numeric_limits<std::int32_t>::min()) want = std::numeric_limits<std::int32_t>::min();
      EXPECT_EQ(e.pos_test_result[j], static_cast<std::int32_t>(want)) << round << " " << j;
    }
  }
}

TEST(GxMatrix, PositionTestLeavesTheLastVertexAlone) {
  auto e = gx::new_engine();
  GxCommands().vtx16(1, 2, 3).pos_test(-0.5, 0.25, 7).vtx_diff(0, 0, 1.0 / 4096).send_packed(e);
  // Each component is the value × 4096, e.g. -0.5 gives -2048, with w = 4096 from identity
  // matrices. The vtx_diff afterwards offsets (1, 2, 3), not the tested point.
  EXPECT_EQ(e.pos_test_result, (std::array<std::int32_t, 4>{-2048, 1024, 7 * 4096, 4096}));
  EXPECT_EQ(e.last_position, (gx::Vec3{1, 2, 3 + 1.0 / 4096}));
}

TEST(GxMatrix, VectorTest) {
  struct Case {
    double scale, x, y, z;
    std::int16_t rx, ry, rz;
  } cases[] = {
      {1, 0.5, -0.25, -1, 2048, -1024, -4096},
      {1, 0.998046875, 0, 0, 4088, 0, 0},
      {16, 0.5, -0.5, 0.25, 32767, -32768, 16384},  // ±8.0 and beyond saturate
      {-16, 0.75, 0, 0, -32768, 0, 0},
  };
  for (const auto& c : cases) {
    auto e = gx::new_engine();
    gx::Mat4 m = gx::kIdentity;
    for (int i = 0; i < 3; ++i) m[i][i] = c.scale;
    GxCommands().mtx_mode(2).mult3x3(m).vec_test(c.x, c.y, c.z).send_packed(e);
    // x fills the low 16 bits and y the high 16; z sits in the low 16 bits of vec_test_z. For
    // example, 16 × 0.5 = 8.0 saturates to 32767, and -16 × 0.75 = -12 saturates to -32768.
    EXPECT_EQ(e.vec_test_xy, static_cast<std::uint16_t>(c.rx) | std::uint32_t{static_cast<std::uint16_t>(c.ry)} << 16)
        << c.scale << " " << c.x;
    EXPECT_EQ(e.vec_test_z, static_cast<std::uint16_t>(c.rz));
  }
}

// Matrices the guest has multiplied up to infinity or NaN: the test results are still defined
// integers (saturated; NaN gives 0). Only column 2 carries the NaN, so the other components show
// the saturation.
TEST(GxMatrix, TestResultsFromInfiniteAndNanMatrices) {
  // The position matrix stays identity, so the position test sees the projection directly. x gives
  // +inf and saturates to max, y gives -inf and saturates to min, z takes the NaN from row 3 and
  // yields 0, and w = 1 gives 4096.
  constexpr double big = 1.7e308;  // × 4096 overflows to infinity
  auto e = gx::new_engine();
  e.projection_matrix[0][0] = big;
  e.projection_matrix[1][1] = -big;
  e.projection_matrix[3][2] = std::numeric_limits<double>::quiet_NaN();
  e.vector_matrix = e.projection_matrix;
  e.vector_matrix[2][2] = std::numeric_limits<double>::quiet_NaN();
  GxCommands().pos_test(1, 1, 0.5).vec_test(0.5, 0.5, 0.5).send_packed(e);
  EXPECT_EQ(e.pos_test_result, (std::array<std::int32_t, 4>{std::numeric_limits<std::int32_t>::max(),
                                                            std::numeric_limits<std::int32_t>::min(), 0, 4096}));
  // 0x7FFF is x saturated at 0.5 × big and 0x8000 is y; z is 0.5 × NaN, which gives 0.
  EXPECT_EQ(e.vec_test_xy, 0x80007FFFu);
  EXPECT_EQ(e.vec_test_z, 0u);

  e.position_matrix[0][0] = std::numeric_limits<double>::quiet_NaN();
  // Every comparison with NaN is false, so no corner counts as beyond any plane and the box reads
  // visible.
  GxCommands().box_test(2, 2, 2, 1, 1, 1).send_packed(e);  // NaN corners are never beyond a plane
  EXPECT_TRUE(e.box_test_result);
}

TEST(GxMatrix, SaturatingConversions) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Truncation is toward zero (-2.9 gives -2). 9.3e18 exceeds the int64 maximum of about 9.22e18,
  // so it saturates.
  EXPECT_EQ(gx::trunc_saturate<std::int32_t>(nan), 0);
  EXPECT_EQ(gx::trunc_saturate<std::int32_t>(inf), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(gx::trunc_saturate<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(gx::trunc_saturate<std::int32_t>(-2.9), -2);
  EXPECT_EQ(gx::trunc_saturate<std::int32_t>(2147483647.9), 2147483647);
  EXPECT_EQ(gx::trunc_saturate<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(gx::trunc_saturate<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
  // Halves round away from zero, to -3 and 3.
  EXPECT_EQ(gx::round_saturate<std::int64_t>(-2.5), -3);
  EXPECT_EQ(gx::round_saturate<std::int64_t>(2.5), 3);
  EXPECT_EQ(gx::round_saturate<std::int64_t>(nan), 0);
}

TEST(GxMatrix, DumpNamesEveryMatrixElement) {
  auto e = gx::new_engine();
  GxCommands().mtx_mode(2).trans(3, 4, 5).push().mtx_mode(1).scale(2, 2, 2).send_packed(e);
  auto dump = gx::dump_state(e);
  // The size is mode and sp, then five 16-element matrices (proj, proj_stack, pos, vec, tex), then
  // 32 stack slots of 32 entries each (16 position plus 16 vector).
  ASSERT_EQ(dump.size(), 2u + 16 * 5 + 32 * 32);
  EXPECT_EQ(dump[0], (std::pair<std::string, double>{"mode", 1}));
  EXPECT_EQ(dump[1], (std::pair<std::string, double>{"sp", 1}));
  EXPECT_EQ(dump[2].first, "proj[0][0]");
  EXPECT_EQ(dump[2 + 16].first, "proj_stack[0][0]");
  // pos[0][0] is 2 from the mode-1 scale. Element 12 of vec is named translation[0] and holds 3.
  // Vector matrices name row 3 as translation, while position entries keep [3][k].
  EXPECT_EQ(dump[2 + 32], (std::pair<std::string, double>{"pos[0][0]", 2}));
  EXPECT_EQ(dump[2 + 48 + 12], (std::pair<std::string, double>{"vec.translation[0]", 3}));
  EXPECT_EQ(dump[2 + 48 + 11].first, "vec[2][3]");
  EXPECT_EQ(dump[2 + 64].first, "tex[0][0]");
  // Stack slots start at index 82, position before vector. Slot 0 holds the pushed translation (3,
  // 4, 5), so pos_stack0[3][1] is 4 and vec_stack0.translation[2] is 5.
  EXPECT_EQ(dump[2 + 80 + 13], (std::pair<std::string, double>{"pos_stack0[3][1]", 4}));
  EXPECT_EQ(dump[2 + 96 + 14], (std::pair<std::string, double>{"vec_stack0.translation[2]", 5}));
  EXPECT_EQ(dump.back().first, "vec_stack31.translation[3]");
}

}  // namespace

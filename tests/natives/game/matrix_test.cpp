// The matrix product against an exact 128-bit product, and node mixing against a double-precision
// blend of the matrices the real geometry engine gave it, through the call entry on a kit machine.
#include "natives/game/matrix.h"

#include <array>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "support/guest_script.h"
#include "support/gx_commands.h"
#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kConcat = 0x02019A10;
constexpr std::uint32_t kNodeMix = 0x02004DCC;
constexpr std::uint32_t kBeforeMix = 0x02005D6C;
constexpr std::uint32_t kMatrixCache = 0x0212D3A8;

using Words = std::array<std::uint32_t, 16>;

// ab = a x b with every sum exact, cut to bits 12 to 43.
Words exact_product(const Words& a, const Words& b) {
  Words out{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      __int128 sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += static_cast<__int128>(static_cast<std::int32_t>(a[4 * i + k])) * static_cast<std::int32_t>(b[4 * k + j]);
      out[4 * i + j] = static_cast<std::uint32_t>(static_cast<unsigned __int128>(sum >> 12));
    }
  return out;
}

class Matrix : public support::NativeMachine {
 protected:
  void SetUp() override {
    guest_script::plant(kit, {kBeforeMix});
    NativeMachine::SetUp();
    guest_script::script(bus(), {});
  }
  void put(std::uint32_t address, const Words& m) {
    for (std::uint32_t i = 0; i < 16; ++i) ram::write32(bus(), address + 4 * i, m[i]);
  }
  Words get(std::uint32_t address) {
    Words m{};
    for (std::uint32_t i = 0; i < 16; ++i) m[i] = ram::read32(bus(), address + 4 * i);
    return m;
  }
};

TEST_F(Matrix, Concat44MatchesTheExactProductInEveryLayout) {
  constexpr std::uint32_t kA = 0x02200000, kB = 0x02200100, kAb = 0x02200200;
  std::mt19937 random(3147);
  std::vector<std::pair<Words, Words>> pairs;
  const auto random_words = [&](std::uint32_t spread) {
    Words m{};
    for (auto& w : m) w = spread == 0 ? random() : static_cast<std::uint32_t>(static_cast<std::int32_t>(random() % (2 * spread)) - static_cast<std::int32_t>(spread));
    return m;
  };
  for (int i = 0; i < 100; ++i) pairs.emplace_back(random_words(0), random_words(0));        // any words
  for (int i = 0; i < 100; ++i) pairs.emplace_back(random_words(0x8000), random_words(0x8000));  // +-8.0
  Words identity{};
  for (int i = 0; i < 4; ++i) identity[5 * i] = 0x1000;
  pairs.emplace_back(identity, random_words(0));
  for (const std::uint32_t e : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    Words m{};
    m.fill(e);
    pairs.emplace_back(m, m);
  }
  Words mixed{};
  for (std::uint32_t i = 0; i < 16; ++i) mixed[i] = i % 3 == 0 ? 0x7FFFFFFF : i % 3 == 1 ? 0x80000000 : 0x80000001;
  pairs.emplace_back(mixed, mixed);

  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto& [a, b] = pairs[p];
    const Words expected = exact_product(a, b);
    SCOPED_TRACE(p);
    put(kA, a), put(kB, b), put(kAb, Words{});
    call(kConcat, {kA, kB, kAb});
    EXPECT_EQ(get(kAb), expected);
    EXPECT_EQ(charged, 216u);
    call(kConcat, {kA, kB, kA});  // over a: each row of a is read before that row is written
    EXPECT_EQ(get(kA), expected);
    EXPECT_EQ(charged, 216u);
    put(kA, a);
    call(kConcat, {kA, kB, kB});  // over b: taken from b as it was
    EXPECT_EQ(get(kB), expected);
    EXPECT_EQ(charged, 239u);
  }
  EXPECT_EQ(exact_product(identity, pairs[200].second), pairs[200].second);
}

TEST_F(Matrix, Concat44RowAndColumnOfLargestWordsKeepBits12To43) {
  // Four products of 0x7FFFFFFF overflow a signed 64-bit sum: 4 (2^31 - 1)^2 >> 12 has bits 12-43
  // 0xFFC00000.
  constexpr std::uint32_t kA = 0x02200000, kB = 0x02200100, kAb = 0x02200200;
  Words a{}, b{};
  for (std::uint32_t k = 0; k < 4; ++k) a[4 * 2 + k] = 0x7FFFFFFF, b[4 * k + 1] = 0x7FFFFFFF;
  put(kA, a), put(kB, b);
  call(kConcat, {kA, kB, kAb});
  Words expected{};
  expected[4 * 2 + 1] = 0xFFC00000;
  EXPECT_EQ(get(kAb), expected);
}

// A model with envelope records and a render state whose command mixes the given entries.
struct MixEntry {
  std::uint8_t slot, node, weight;
};

class NodeMix : public Matrix {
 protected:
  static constexpr std::uint32_t kRs = 0x02200000;
  static constexpr std::uint32_t kHolder = 0x02200400;
  static constexpr std::uint32_t kModel = 0x02201000;
  static constexpr std::uint32_t kEnvelopes = kModel + 0x80;
  static constexpr std::uint32_t kCmd = 0x02208000;
  static constexpr std::uint8_t kDestination = 20;

  gx::GeometryEngine& engine() { return bus().geometry; }

  // Random 20.12 values in [-2, 2).
  std::uint32_t value() { return static_cast<std::uint32_t>(static_cast<std::int32_t>(random() % 0x4000) - 0x2000); }
  static double real(std::uint32_t w) { return static_cast<std::int32_t>(w) / 4096.0; }

  void SetUp() override {
    Matrix::SetUp();
    ram::write32(bus(), kRs + 4, kHolder);
    ram::write32(bus(), kHolder + 4, kModel);
    ram::write32(bus(), kModel + 0x10, kEnvelopes - kModel);
    for (std::uint32_t id = 0; id < 256; ++id)
      for (std::uint32_t i = 0; i < 21; ++i) ram::write32(bus(), kEnvelopes + 84 * id + 4 * i, value());
    // Each slot: its own position and vector matrices; a projection that is not the identity.
    for (std::uint32_t slot = 0; slot < 16; ++slot) {
      gx::Mat4 position = gx::kIdentity, vector = gx::kIdentity;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
          position[r][c] = real(value());
          if (r < 3) vector[r][c] = real(value());
        }
      support::GxCommands().mtx_mode(2).load4x3(vector).mtx_mode(1).load4x3(position).store(slot).send_packed(engine());
    }
    gx::Mat4 projection = gx::kIdentity;
    projection[0][0] = 1.5, projection[3][2] = -0.25;
    support::GxCommands().mtx_mode(0).load4x4(projection).send_packed(engine());
  }

  void command(const std::vector<MixEntry>& entries) {
    ram::write32(bus(), kRs, kCmd);
    ram::write8(bus(), kCmd, 0x0E);
    ram::write8(bus(), kCmd + 1, kDestination);
    ram::write8(bus(), kCmd + 2, static_cast<std::uint8_t>(entries.size()));
    for (std::uint32_t k = 0; k < entries.size(); ++k) {
      ram::write8(bus(), kCmd + 3 + 3 * k, entries[k].slot);
      ram::write8(bus(), kCmd + 4 + 3 * k, entries[k].node);
      ram::write8(bus(), kCmd + 5 + 3 * k, entries[k].weight);
    }
  }
  void clear_cache_bits() {
    for (std::uint32_t i = 0; i < 8; ++i) ram::write32(bus(), kRs + 0xCC + 4 * i, 0);
  }
  bool cached(std::uint32_t node) { return (ram::read32(bus(), kRs + 0xCC + 4 * (node >> 5)) >> (node & 31)) & 1; }
  double cache_word(std::uint32_t node, std::uint32_t i) { return real(ram::read32(bus(), kMatrixCache + 100 * node + 4 * i)); }
  // The envelope's 4x3 position (or its 3x3 direction) matrix as a 4x4 of the engine.
  gx::Mat4 envelope(std::uint32_t node, bool direction) {
    gx::Mat4 m = gx::kIdentity;
    const std::uint32_t base = kEnvelopes + 84 * node + (direction ? 48 : 0);
    for (int r = 0; r < (direction ? 3 : 4); ++r)
      for (int c = 0; c < 3; ++c) m[r][c] = real(ram::read32(bus(), base + 4 * (3 * r + c)));
    return m;
  }

  std::uint64_t before_mix_units() {
    call(kBeforeMix, {0});
    return charged;
  }

  std::mt19937 random{3147};
};

TEST_F(NodeMix, BlendsTheCapturedMatricesByWeight) {
  const std::vector<std::vector<MixEntry>> commands = {
      {{3, 7, 128}, {5, 9, 128}},                          // halves
      {{0, 1, 200}, {1, 2, 40}, {2, 3, 16}},               // weights that add to 256
      {{4, 11, 90}, {4, 11, 90}, {6, 12, 76}},             // the same node twice: its weights add
      {{7, 7, 255}, {8, 40, 255}, {9, 70, 255}, {10, 200, 255}},  // bits in four different words
      {{2, 5, 0}, {3, 6, 255}},                            // weight 0 still fills the cache
  };
  for (std::size_t t = 0; t < commands.size(); ++t) {
    SCOPED_TRACE(t);
    const auto& entries = commands[t];
    clear_cache_bits();
    command(entries);
    const gx::GeometryEngine before = engine();
    guest_script::script(bus(), {});
    call(kNodeMix, {kRs});
    EXPECT_EQ(guest_script::calls(bus(), {kBeforeMix}), (std::vector<guest_script::Call>{{kBeforeMix, 0}}));

    std::array<double, 12> position{};
    std::array<double, 9> direction{};
    std::vector<std::uint32_t> seen;
    for (const MixEntry& e : entries) {
      ASSERT_TRUE(cached(e.node));
      // What was captured: the slot's matrices times the node's envelope, the clip matrix with the
      // projection set to the identity.
      if (std::find(seen.begin(), seen.end(), e.node) == seen.end()) {
        seen.push_back(e.node);
        const gx::Mat4 clip = gx::mat_mul(envelope(e.node, false), before.position_stack[e.slot]);
        const gx::Mat4 vec = gx::mat_mul(envelope(e.node, true), before.vector_stack[e.slot]);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(cache_word(e.node, i), clip[i / 4][i % 4], 1.0 / 4096) << i;
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(cache_word(e.node, 16 + i), vec[i / 3][i % 3], 1.0 / 4096) << i;
      }
      for (int i = 0; i < 12; ++i) position[i] += e.weight / 256.0 * cache_word(e.node, 4 * (i / 3) + i % 3);
      for (int i = 0; i < 9; ++i) direction[i] += e.weight / 256.0 * cache_word(e.node, 16 + i);
    }
    // Each weighted term is cut down to a step of 1/4096: the blend lies at most n steps below.
    const double steps = static_cast<double>(entries.size()) / 4096;
    const gx::Mat4& mixed = engine().position_stack[kDestination];
    const gx::Mat4& mixed_vector = engine().vector_stack[kDestination];
    for (int i = 0; i < 12; ++i) {
      EXPECT_LE(mixed[i / 3][i % 3], position[i] + 1e-12) << i;
      EXPECT_GT(mixed[i / 3][i % 3], position[i] - steps - 1e-12) << i;
    }
    for (int i = 0; i < 9; ++i) {
      EXPECT_LE(mixed_vector[i / 3][i % 3], direction[i] + 1e-12) << i;
      EXPECT_GT(mixed_vector[i / 3][i % 3], direction[i] - steps - 1e-12) << i;
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(mixed_vector[3][c], 0.0);  // no translation for directions
    EXPECT_EQ(engine().projection_matrix, before.projection_matrix);
    EXPECT_EQ(engine().matrix_mode, 2u);
    EXPECT_EQ(ram::read32(bus(), kRs), kCmd + 3 + 3 * entries.size());
  }
}

TEST_F(NodeMix, TimeAndCacheReuse) {
  const std::uint64_t before = before_mix_units();
  struct Case {
    std::vector<MixEntry> entries;
    bool clear;
    std::uint64_t units;
  };
  const Case cases[] = {
      {{}, true, 30 + 42},
      {{{1, 4, 100}, {2, 4, 100}}, true, 72 + 512 + 93},  // the second reads the cache only
      {{{1, 4, 100}, {2, 4, 100}}, false, 72 + 512},      // both cached now
      {{{0, 200, 0}}, true, 72 + 256 + 93},               // a weight of 0 still does the work
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.size());
    if (c.clear) clear_cache_bits();
    command(c.entries);
    call(kNodeMix, {kRs});
    EXPECT_EQ(charged, c.units + before);
  }
  EXPECT_TRUE(cached(200));
  EXPECT_FALSE(cached(199));
  EXPECT_FALSE(cached(201));
}

TEST_F(NodeMix, EmptyCommandLoadsZeroMatrices) {
  command({});
  call(kNodeMix, {kRs});
  gx::Mat4 zero{};
  zero[3][3] = 1;  // a 4x3 load sets the last column of its own
  EXPECT_EQ(engine().position_stack[kDestination], zero);
  EXPECT_EQ(engine().vector_stack[kDestination], zero);
  EXPECT_EQ(ram::read32(bus(), kRs), kCmd + 3);
}

TEST_F(NodeMix, CachedNodesAreNotCapturedAgain) {
  clear_cache_bits();
  command({{3, 9, 255}});
  call(kNodeMix, {kRs});
  const gx::Mat4 first = engine().position_stack[kDestination];
  // The slot changes, but node 9 stays cached: the same blend comes out.
  support::GxCommands().mtx_mode(1).identity().store(3).send_packed(engine());
  command({{3, 9, 255}});  // the pointer moved past the command
  call(kNodeMix, {kRs});
  EXPECT_EQ(engine().position_stack[kDestination], first);
  clear_cache_bits();
  command({{3, 9, 255}});
  call(kNodeMix, {kRs});
  EXPECT_NE(engine().position_stack[kDestination], first);
}

}  // namespace

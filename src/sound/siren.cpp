/*
 * Decodes G.722.1 frames in 16-bit fixed point, reading every constant from a TablePack: an image
 * of the guest's tables at their guest addresses, plus transform tables precomputed from it once
 * by load_table_pack. decode_frame reads the power envelope, derives categories and a balance
 * list, applies the control bits, and decodes each region's vectors or noise fill into
 * coefficients. It then checks the frame for errors; a bad frame replays the last good frame's
 * coefficients and shift, once. synthesize runs the inverse transform and overlap-adds with the
 * previous frame. The noise seeds, last good coefficients, scale shift and the second half of each
 * transform live in SirenDecoder between calls.
 */
#include "sound/siren.h"

#include <algorithm>
#include <limits>

#include "bytes.h"

namespace siren {

namespace {

using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Guest addresses of the tables the decoder reads.
constexpr std::uint32_t kNoiseFactors = 0x020FBC3C;  // categories 5, 6, 7, 4 bytes apart
constexpr std::uint32_t kRotationPointers = 0x02112E60;
constexpr std::uint32_t kDither320 = 0x02112EA0;
constexpr std::uint32_t kDither640 = 0x02112F18;
constexpr std::uint32_t kCoreMatrix = 0x02113008;
constexpr std::uint32_t kBias320 = 0x02113210;
constexpr std::uint32_t kExpectedBits = 0x02113C10;
constexpr std::uint32_t kTreePointers = 0x02113C20;
constexpr std::uint32_t kCentroids = 0x02113D74;
constexpr std::uint32_t kRegionTrees = 0x02115110;
constexpr std::uint32_t kNumberOfVectors = 0x02115B20;
constexpr std::uint32_t kVectorDimension = 0x02115B30;
constexpr std::uint32_t kMaxBinInverse = 0x02115B40;
constexpr std::uint32_t kMaxBin = 0x02115B50;
constexpr std::uint32_t kStandardDeviation = 0x02115B60;
constexpr std::uint32_t kWindow320 = 0x02115BE0;
constexpr std::uint32_t kWindow640 = 0x02115E60;

// Each region holds 20 coefficients, so 14 regions cover 280 of 320 samples and 28 cover 560 of
// 640; decode_frame zeroes the rest.
constexpr int kRegionSize = 20;
constexpr int kRegionTreeNodes = 23;
// Each region tree node is two i16 children (4 bytes), so 23 nodes take 92 bytes and tree r starts
// 92 * r bytes after kRegionTrees.
constexpr int kRegionTreeBytes = 92;
constexpr int kCategories = 8;
// Node counts of the vector-index trees of categories 0-6; any other category gets the largest.
constexpr std::array<int, 7> kVectorTreeNodes = {180, 93, 47, 519, 208, 191, 31};
// The largest entry of kVectorTreeNodes.
constexpr int kLargestVectorTree = 519;
// Bounds the vector dimension so that bins[] and a region's 20 coefficients cannot be overrun.
constexpr int kMaxVectorDimension = kRegionSize;

// The standard's basic operators: 16-bit and 32-bit saturating arithmetic.
constexpr i16 sat16(i64 v) {
  return static_cast<i16>(std::clamp<i64>(v, std::numeric_limits<i16>::min(), std::numeric_limits<i16>::max()));
}
constexpr i32 sat32(i64 v) {
  return static_cast<i32>(std::clamp<i64>(v, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}
constexpr i16 add(i16 a, i16 b) { return sat16(i32{a} + b); }
constexpr i16 sub(i16 a, i16 b) { return sat16(i32{a} - b); }
constexpr i16 negate(i16 a) { return sat16(-i32{a}); }
constexpr i16 low16(i64 v) { return static_cast<i16>(static_cast<std::uint16_t>(v)); }  // extract_l
constexpr i32 L_add(i32 a, i32 b) { return sat32(i64{a} + b); }
constexpr i32 L_mult(i16 a, i16 b) { return sat32(i64{a} * b * 2); }
constexpr i32 L_mac(i32 acc, i16 a, i16 b) { return L_add(acc, L_mult(a, b)); }
constexpr i32 L_shl(i32 v, int n) { return sat32(i64{v} * (i64{1} << n)); }  // n is 1 or 2 here
constexpr i16 round16(i32 v) { return static_cast<i16>(L_add(v, 0x8000) >> 16); }
constexpr i16 mult(i16 a, i16 b) { return sat16((i32{a} * b) >> 15); }
constexpr i16 shl(i16 v, int n);
constexpr i16 shr(i16 v, int n) {
  if (n < 0) return shl(v, -n);
  return n >= 15 ? static_cast<i16>(v < 0 ? -1 : 0) : static_cast<i16>(v >> n);
}
constexpr i16 shl(i16 v, int n) {
  if (n < 0) return shr(v, -n);
  if (v == 0) return 0;
  if (n > 15) return v > 0 ? std::numeric_limits<i16>::max() : std::numeric_limits<i16>::min();
  return sat16(i64{v} << n);
}

// round16(L_shl(L_mac(L_mac(0, a, x), b, y), shift)) for shift 1 or 2 with one clamp: each product
// alone fits 32 bits unless both its factors are -32768, and a sum that saturates stays saturated
// through the shift.
constexpr i16 mac2_round(i16 a, i16 x, i16 b, i16 y, int shift) {
  // Only -32768 * -32768 * 2 = 2^31 overflows a single L_mult, which saturates it to 0x7FFFFFFF,
  // so this case takes the step-by-step path.
  if ((a == -32768 && x == -32768) || (b == -32768 && y == -32768))
    return round16(L_shl(L_mac(L_mac(0, a, x), b, y), shift));
  // The factor 2^(shift + 1) folds L_mult's doubling and L_shl into one product. Example: a = x =
  // 16384, b = 0, shift 1 gives 2^30, which rounds to 16384.
  return round16(sat32((i64{a} * x + i64{b} * y) * (i64{1} << (shift + 1))));
}
// The same when neither a nor b is -32768, so that a * x + b * y fits 32 bits.
inline i16 mac2_round_bounded(i16 a, i16 x, i16 b, i16 y, int shift) {
  // With neither a nor b at -32768, each product is at most 32767 * 32768, and two of them still
  // fit i32.
  const i64 v = i64{i32{a} * x + i32{b} * y} * (i64{1} << (shift + 1));
  const i64 rounded = (std::clamp<i64>(v, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()) + 0x8000) >> 16;
  // Only the top needs a clamp: 0x7FFFFFFF + 0x8000 >> 16 is 32768, which becomes 32767 as
  // round16's saturating L_add would make it, while the i32 minimum rounds to -32768 exactly.
  return static_cast<i16>(std::min<i64>(rounded, std::numeric_limits<i16>::max()));
}

// The frame's bits, most significant bit of each word first; past the last word every bit is 0.
struct BitReader {
  std::span<const std::uint16_t> words;
  std::uint32_t position = 0;
  i32 left = 0;  // bits left by the standard's count; can go negative

  // next() leaves `left` alone; tree walkers and sign readers charge `left` themselves, bit by bit
  // or in a batch.
  int next() {
    const std::uint32_t word = position >> 4;
    const int bit = word < words.size() ? (words[word] >> (15 - (position & 15))) & 1 : 0;
    ++position;
    return bit;
  }
  int take(int count) {
    int value = 0;
    // Bits are assembled most significant first: bits 1, 0, 1 give 5.
    for (int i = 0; i < count; ++i) value = value * 2 + next();
    left -= count;
    return value;
  }
};

struct Frame {
  int regions = 14;
  int length = 320;
  i16 power[28]{};
  i16 deviation[28]{};
  i16 category[28]{};
  // Holds possibilities - 1 region indices, at most 31 with 5 control bits.
  i16 balance[31]{};
  i16 scale_shift = 0;
  int error_bits = 0;
};

void decode_envelope(const TablePack& t, BitReader& bits, Frame& f) {
  // Five bits less 7 put the first power index in -7..24.
  f.power[0] = low16(bits.take(5) - 7);
  for (int r = 1; r < f.regions; ++r) {
    const std::uint32_t tree = kRegionTrees + kRegionTreeBytes * r;
    i16 node = 0;
    int steps = 0;
    do {
      // At the 24th step the walk gives up, flags error bit 8, and takes leaf 0, a delta of -12.
      if (steps++ == kRegionTreeNodes) {  // a tree that loops: the frame is bad
        f.error_bits |= 8;
        node = 0;
        break;
      }
      // Node n's children are entries 2n and 2n + 1. A positive value is the next node; zero or
      // negative ends the walk with -node as the leaf.
      node = t.entry(tree, 2 * i64{node} + bits.next());
      --bits.left;
    } while (node > 0);
    // The leaf minus 12 is the change from the previous region's power. For example, leaf -12
    // (negated to 12) leaves the power unchanged.
    f.power[r] = low16(i32{f.power[r - 1]} + negate(node) - 12);
  }

  // The scale shift and the standard deviations already compensated for it.
  i16 sum = 0;
  i32 largest = 0;
  for (int r = 0; r < f.regions; ++r) {
    // Power indices are offset by 24 into the standard-deviation table.
    const i16 i = low16(f.power[r] + 24);
    largest = std::max<i32>(largest, i);
    sum = add(sum, t.entry(kStandardDeviation, i));
  }
  i16 shift = 9;
  // The shift starts at 9 and drops while the deviations are too large. Each step halves the
  // saturating sum and lowers the largest index by 2, since each unit of shift moves the lookup by
  // two entries. It can end at -1, which synthesize undoes with a left shift.
  while (shift >= 0 && (sum >= 8 || largest > 28)) {
    --shift;
    sum = shr(sum, 1);
    largest -= 2;
  }
  f.scale_shift = shift;
  for (int r = 0; r < f.regions; ++r)
    f.deviation[r] = t.entry(kStandardDeviation, low16(f.power[r] + 24 + 2 * shift));
}

i16 expected_bits(const TablePack& t, i16 category) { return t.entry(kExpectedBits, category); }

// For example, offset 10 and power -4 give 14 >> 1 = 7; offset 0 and power 5 give -3, clamped to
// 0.
i16 raw_category(i16 offset, i16 power) { return std::clamp<i16>(shr(sub(offset, power), 1), 0, kCategories - 1); }

// A binary search from -32 with steps 32, 16, ..., 1 for the largest offset, up to 31, whose total
// expected bits still reach available - 32.
i16 find_offset(const TablePack& t, const Frame& f, i16 available) {
  i16 answer = -32;
  for (i16 delta = 32; delta > 0; delta = shr(delta, 1)) {
    const i16 test = add(answer, delta);
    i16 sum = 0;
    for (int r = 0; r < f.regions; ++r) sum = add(sum, expected_bits(t, raw_category(test, f.power[r])));
    if (sum >= sub(available, 32)) answer = test;
  }
  return answer;
}

// The categories, and the balance list: which region to move first, one category at a time.
void categorize(const TablePack& t, Frame& f, i16 available, int possibilities) {
  const i16 length = static_cast<i16>(f.length);
  // Only 5/8 of the bits beyond the frame length count. For example, length 320 and 400 bits give
  // 80 * 5 >> 3 = 50, so 370.
  if (available > length) available = add(shr(low16(i32{sub(available, length)} * 5), 3), length);
  const i16 offset = find_offset(t, f, available);

  i16 max_rate[28], min_rate[28];
  i16 expected = 0;
  for (int r = 0; r < f.regions; ++r) {
    // Both bounds start at the raw categories. max_rate moves toward more bits (lower category)
    // and min_rate toward fewer.
    max_rate[r] = min_rate[r] = raw_category(offset, f.power[r]);
    expected = add(expected, expected_bits(t, max_rate[r]));
  }
  i16 temp_balance[64]{};
  i16 max = expected, min = expected;
  // Both pointers start at the middle of the 64 entries. max_pointer grows downward and
  // min_pointer upward, and after at most 31 moves they stay inside the array.
  int max_pointer = possibilities, min_pointer = possibilities;
  int raw_min_index = 0, raw_max_index = 0;
  for (int j = 0; j < possibilities - 1; ++j) {
    // While the two estimates together stay within twice the available bits, one region gains
    // bits. The region chosen is the one with the smallest offset - power - 2 * category among
    // those still above category 0.
    if (sub(add(max, min), shl(available, 1)) <= 0) {
      i16 raw_min = 99;
      for (int r = 0; r < f.regions; ++r) {
        if (max_rate[r] <= 0) continue;
        const i16 v = sub(sub(offset, f.power[r]), shl(max_rate[r], 1));
        // The strict comparison in an ascending scan picks the lowest region on ties.
        if (v < raw_min) raw_min = v, raw_min_index = r;
      }
      temp_balance[--max_pointer] = static_cast<i16>(raw_min_index);
      max = sub(max, expected_bits(t, max_rate[raw_min_index]));
      max_rate[raw_min_index] = sub(max_rate[raw_min_index], 1);
      max = add(max, expected_bits(t, max_rate[raw_min_index]));
    } else {
      i16 raw_max = -99;
      // Scanning downward with a strict comparison picks the highest region on ties, among those
      // below category 7.
      for (int r = f.regions - 1; r >= 0; --r) {
        if (min_rate[r] >= kCategories - 1) continue;
        const i16 v = sub(sub(offset, f.power[r]), shl(min_rate[r], 1));
        if (v > raw_max) raw_max = v, raw_max_index = r;
      }
      temp_balance[min_pointer++] = static_cast<i16>(raw_max_index);
      min = sub(min, expected_bits(t, min_rate[raw_max_index]));
      min_rate[raw_max_index] = add(min_rate[raw_max_index], 1);
      min = add(min, expected_bits(t, min_rate[raw_max_index]));
    }
  }
  // The categories are the most-bits end. The balance list runs from the last max-side move back
  // to the first, then the min-side moves in order, so raising the first `control` entries by one
  // walks back toward fewer bits.
  std::copy_n(max_rate, f.regions, f.category);
  std::copy_n(temp_balance + max_pointer, possibilities - 1, f.balance);
}

// A random word of the noise fill; the four seeds shift along.
i16 random_word(std::array<std::uint32_t, 4>& seeds) {
  // The sum of seeds 0 and 3 is kept to 16 bits and moved up by one when bit 15 is set. From the
  // initial seeds {1, 1, 1, 1} the words are 2 and then 3, with the seeds becoming {2, 1, 1, 1}
  // and then {3, 2, 1, 1}.
  std::uint32_t word = (seeds[0] + seeds[3]) & 0xFFFF;
  if (word & 0x8000) word = (word + 1) & 0xFFFF;
  seeds = {word, seeds[0], seeds[1], seeds[2]};
  return low16(word);
}

// Fills coefficients with ±fill, the sign from successive low bits of a random word per ten. Only zero
// coefficients are filled unless `all`.
void noise_fill(std::array<std::uint32_t, 4>& seeds, i16* coefs, i16 fill, bool all) {
  const i16 negative = negate(fill);
  for (int half = 0; half < 2; ++half) {
    i16 word = random_word(seeds);
    for (int j = 0; j < 10; ++j) {
      i16& c = coefs[10 * half + j];
      if (!all && c != 0) continue;
      c = (word & 1) ? fill : negative;
      // An arithmetic shift, so only the low ten bits of each word choose signs.
      word = shr(word, 1);
    }
  }
}

// The bins of vector index `index` into `bins` (dimension entries); returns how many are non-zero.
int index_to_bins(const TablePack& t, i16 index, i16 category, int dimension, i16* bins) {
  // The index is written in base max_bin + 1, with the last bin as its lowest digit.
  const i16 max_bin_plus_one = add(t.entry(kMaxBin, category), 1);
  const i16 inverse = t.entry(kMaxBinInverse, category);
  int non_zero = 0;
  i16 p = index;
  for (int j = dimension - 1; j >= 0; --j) {
    // The quotient comes from a Q15 multiply by the table's inverse. When that gives the exact
    // floor, index 5 with base 3 and dimension 2 yields bins {1, 2}.
    const i16 q = mult(p, inverse);
    bins[j] = sub(p, low16(i32{q} * max_bin_plus_one));
    p = q;
    if (bins[j] != 0) ++non_zero;
  }
  return non_zero;
}

// Walks a vector-index tree; none when the bits run out (or the tree does not end within its nodes,
// which also marks the frame bad).
std::optional<i16> walk_vector_tree(const TablePack& t, BitReader& bits, i16 category, Frame& f) {
  // Each category's tree address is a 32-bit pointer, 4 bytes apart. Each node is again two i16
  // children, 4 bytes.
  const std::uint32_t tree = t.u32(kTreePointers + 4 * i64{category});
  const int limit = category >= 0 && category < 7 ? kVectorTreeNodes[category] : kLargestVectorTree;
  i16 node = 0;
  int steps = 0;
  do {
    // The count is checked before every bit, so a walk that would read past the frame's bit count
    // stops without reading.
    if (bits.left <= 0) return std::nullopt;
    if (steps++ == limit) {
      f.error_bits |= 8;
      return std::nullopt;
    }
    node = t.i16(tree + 4 * i64{node} + 2 * bits.next());
    --bits.left;
  } while (node > 0);
  return negate(node);
}

// The coefficients of every region. When the bits run out, that region and all later ones become
// category 7, and the count of bits left drops by one more, as the standard's reference does.
void decode_coefficients(const TablePack& t, BitReader& bits, std::array<std::uint32_t, 4>& seeds, Frame& f,
                         i16* coefs) {
  bool ran_out = false;
  i16 bit = 0, signs = 0;  // carried from vector to vector, as the standard does
  for (int region = 0; region < f.regions; ++region) {
    i16 category = f.category[region];
    const i16 deviation = f.deviation[region];
    i16* region_coefs = coefs + kRegionSize * region;
    if (category < 7) {
      // The dimension is clamped to 0..20 whatever the table holds, so bins[] and the region are
      // never overrun.
      const int dimension = std::clamp<int>(t.entry(kVectorDimension, category), 0, kMaxVectorDimension);
      const int vectors = t.entry(kNumberOfVectors, category);
      // Each category's centroid table is 32 bytes, 16 i16 values indexed by bin.
      const i64 centroids = kCentroids + 32 * i64{category};
      int at = 0;
      for (int n = 0; n < vectors; ++n) {
        const auto index = walk_vector_tree(t, bits, category, f);
        if (!index) {
          ran_out = true;
          break;
        }
        i16 bins[kMaxVectorDimension];
        const int sign_bits = index_to_bins(t, *index, category, dimension, bins);
        // Each non-zero bin needs one sign bit; if fewer remain, the region stops here.
        if (bits.left < sign_bits) {
          ran_out = true;
          break;
        }
        if (sign_bits != 0) {
          signs = 0;
          // Sign bits are read most significant first. `bit` starts at the top one, and each
          // non-zero value below consumes one, in order.
          for (int j = 0; j < sign_bits; ++j) signs = add(shl(signs, 1), static_cast<i16>(bits.next()));
          bits.left -= sign_bits;
          bit = shl(1, sign_bits - 1);
        }
        for (int j = 0; j < dimension; ++j, ++at) {
          // Deviation times centroid, scaled down by 2^12, gives the coefficient. A zero centroid
          // gives zero and takes no sign.
          i16 value = low16((i32{deviation} * t.i16(centroids + 2 * i64{bins[j]})) >> 12);
          if (value != 0) {
            // A clear sign bit makes the value negative.
            if ((signs & bit) == 0) value = negate(value);
            bit = shr(bit, 1);
          }
          // The guard keeps a table whose vectors times dimension exceed 20 from writing past the
          // region.
          if (at < kRegionSize) region_coefs[at] = value;
        }
      }
      if (ran_out) {
        // The region that ran out is treated as category 7 below, so all 20 of its coefficients,
        // decoded or not, become noise.
        std::fill(f.category + region + 1, f.category + f.regions, i16{7});
        category = 7;
      }
    }
    if (category >= 5 && category <= 7) {
      // The noise factors for categories 5, 6 and 7 lie 4 bytes apart. Categories 5 and 6 fill
      // only the zero coefficients.
      const i16 factor = t.i16(kNoiseFactors + 4 * (category - 5));
      noise_fill(seeds, region_coefs, mult(deviation, factor), category == 7);
    }
  }
  if (ran_out) --bits.left;
}

void test_frame_errors(BitReader& bits, Frame& f, int control, int possibilities) {
  if (bits.left > 0) {
    // Every unused bit must be 1; any 0 among them sets error bit 1.
    for (i32 i = 0; i < bits.left; ++i)
      if (bits.next() == 0) f.error_bits |= 1;
  } else if (control < possibilities - 1 && bits.left < 0) {
    f.error_bits |= 2;
  }
  // A power index outside -15..24 sets error bit 4.
  for (int r = 0; r < f.regions; ++r)
    if (f.power[r] > 24 || f.power[r] < -15) f.error_bits |= 4;
}

// The synthesis transform (DCT-IV) of `length` coefficients into `out`.
void inverse_transform(const TransformTables& t, const i16* in, i16* out, int length) {
  // With 320 samples, stages 0..4 halve the span from 320 to 20, leaving blocks of ten. With 640,
  // stages 0..5 do the same.
  const int log = length == 320 ? 6 : 7;
  const std::uint8_t* dither = length == 320 ? t.dither320.data() : t.dither640.data();
  i16 buffer_a[kMaxFrameLength], buffer_b[kMaxFrameLength], core[kMaxFrameLength];

  // Sum and difference butterflies down to blocks of ten; the first stage adds dither bits.
  const i16* src = in;
  i16* dst = buffer_a;
  int d = 0;
  for (int stage = 0; stage <= log - 2; ++stage) {
    // Each set reads its span pairwise. It writes sums forward from the set's start and
    // differences backward from its end.
    const int span = length >> stage;
    const i16* ip = src;
    i16* base = dst;
    for (int set = 0; set < (1 << stage); ++set) {
      i16* lo = base;
      base += span;
      i16* hi = base;
      do {
        const i16 a = *ip++, b = *ip++;
        // Only stage 0 halves its outputs and adds a dither bit to each, using two bits per input
        // pair, so it uses `length` bits in all.
        if (stage == 0) {
          *lo++ = low16((i32{add(a, dither[d])} + b) >> 1);
          *--hi = low16((i32{add(a, dither[d + 1])} - b) >> 1);
          d += 2;
        } else {
          *lo++ = add(a, b);
          *--hi = add(a, negate(b));
        }
      } while (lo < hi);
    }
    // Stages ping-pong between buffer_a and buffer_b; src ends on the last one written.
    src = dst;
    dst = dst == buffer_a ? buffer_b : buffer_a;
  }

  for (int block = 0; block < length; block += 10) {
    const i16* x = src + block;
    i32 magnitude_sum = 0;
    for (int i = 0; i < 10; ++i) magnitude_sum += x[i] < 0 ? -i32{x[i]} : x[i];
    // For this path, 2 * sum fits 32 bits, so round16 gives what the saturating sequence would.
    if (magnitude_sum <= t.core_safe_sum) {
      // No product sum of this block can leave 32 bits: plain sums, all ten outputs at once.
      for (int k = 0; k < 10; ++k) {
        const std::array<i16, 10>& column = t.core_columns[k];
        i32 sum = 0;
        for (int i = 0; i < 10; ++i) sum += i32{x[i]} * column[i];
        core[block + k] = round16(2 * sum);
      }
      continue;
    }
    for (int k = 0; k < 10; ++k) {
      // When the products' magnitudes add up to no more than the 32-bit range, no partial sum can
      // saturate and the plain sum is the saturating one.
      i64 exact = 0, magnitude = 0;
      for (int i = 0; i < 10; ++i) {
        const i64 p = 2 * i64{src[block + i]} * t.core[i][k];
        exact += p;
        magnitude += p < 0 ? -p : p;
      }
      if (magnitude <= std::numeric_limits<i32>::max()) {
        core[block + k] = round16(static_cast<i32>(exact));
        continue;
      }
      i32 sum = 0;
      // When exact sums could saturate, the L_mac order is followed, since saturation depends on
      // the order of partial sums.
      for (int i = 0; i < 10; ++i) sum = L_mac(sum, src[block + i], t.core[i][k]);
      core[block + k] = round16(sum);
    }
  }

  // Rotation stages, span 20 first, the last one into the output.
  const bool bounded = t.rotations_bounded;
  auto rotate = [bounded](i16 a, i16 x, i16 b, i16 y) {
    return bounded ? mac2_round_bounded(a, x, b, y, 1) : mac2_round(a, x, b, y, 1);
  };
  i16* in_buffer = core;
  i16* out_buffer = buffer_a;
  // Table s serves span 20 << s, with the stage counting down from log - 2 to 0. Each loop pass
  // takes four table values and two inputs from each half of the span.
  for (int stage = log - 2, table = 0; stage >= 0; --stage, ++table) {
    const int span = length >> stage;
    const i16* rotation = t.rotations[table].data();
    const i16* next_in = in_buffer;
    // The last stage writes straight into `out`. Earlier stages ping-pong between core and
    // buffer_a.
    i16* next_out = stage == 0 ? out : out_buffer;
    for (int set = 0; set < (1 << stage); ++set) {
      const i16* in_lo = next_in;
      const i16* in_hi = next_in + span / 2;
      next_in += span;
      i16* out_lo = next_out;
      next_out += span;
      i16* out_hi = next_out;
      const i16* cm = rotation;
      do {
        const i16 low_even = *in_lo++, low_odd = *in_lo++;
        const i16 high_even = *in_hi++, high_odd = *in_hi++;
        const i16 cos_even = cm[0], msin_even = cm[1], cos_odd = cm[2], msin_odd = cm[3];
        cm += 4;
        *out_lo++ = rotate(cos_even, low_even, negate(msin_even), high_even);
        *--out_hi = rotate(msin_even, low_even, cos_even, high_even);
        *out_lo++ = rotate(cos_odd, low_odd, msin_odd, high_odd);
        *--out_hi = rotate(msin_odd, low_odd, negate(cos_odd), high_odd);
      } while (out_lo < out_hi);
    }
    std::swap(in_buffer, out_buffer);
  }

  // The bias table is added only to 320-sample frames, with saturation.
  if (length == 320)
    for (int i = 0; i < 320; ++i) out[i] = sat16(i32{out[i]} + t.bias320[i]);
}

// The inverse transform, its scale shift, and the overlap with the previous frame's second half.
void synthesize(SirenDecoder& dec, const i16* coefs, i16 shift, std::span<i16> out) {
  const TransformTables& t = dec.tables->transform;
  const int n = dec.frame_length, h = n / 2;
  i16 fresh[kMaxFrameLength];
  inverse_transform(t, coefs, fresh, n);
  // The transform's output is shifted back by the frame's scale shift: right when the shift is
  // positive, left when it is -1.
  for (int i = 0; i < n; ++i) fresh[i] = shift >= 0 ? shr(fresh[i], shift) : shl(fresh[i], -shift);

  const i16* w = n == 320 ? t.window320.data() : t.window640.data();
  i16* old = dec.previous_samples.data();
  // The first half of the output overlaps the first half of the new transform, read backward, with
  // the stored half from the previous frame. Both are weighted by the window, with two extra bits
  // of gain.
  for (int i = 0; i < h; ++i) out[i] = mac2_round(w[i], fresh[h - 1 - i], w[n - 1 - i], old[i], 2);
  for (int i = 0; i < h; ++i) out[h + i] = mac2_round(w[h + i], fresh[i], negate(w[h - 1 - i]), old[h - 1 - i], 2);
  // The second half of this transform is kept for the next frame's overlap.
  std::copy_n(fresh + h, h, old);
}

}  // namespace

std::int16_t TablePack::i16(std::int64_t address) const {
  const std::int64_t at = address - kImageBase;
  // A read that would go below the image or past its end yields 0 instead of touching memory.
  if (at < 0 || static_cast<std::uint64_t>(at) + 2 > image.size()) return 0;
  return static_cast<std::int16_t>(bytes::u16_at(image, static_cast<std::uint64_t>(at)));
}

std::uint32_t TablePack::u32(std::int64_t address) const {
  const std::int64_t at = address - kImageBase;
  if (at < 0 || static_cast<std::uint64_t>(at) + 4 > image.size()) return 0;
  return bytes::u32_at(image, static_cast<std::uint64_t>(at));
}

namespace {

template <std::size_t N>
void read_table(const TablePack& p, std::uint32_t address, std::array<i16, N>& table) {
  for (std::size_t i = 0; i < N; ++i) table[i] = p.entry(address, static_cast<i64>(i));
}

template <std::size_t N>
void read_dither(const TablePack& p, std::uint32_t address, std::array<std::uint8_t, N>& bits) {
  // Entry i is bit 31 - i % 32 of 32-bit word i / 32, most significant first.
  for (std::size_t i = 0; i < N; ++i) bits[i] = (p.u32(address + 4 * (i / 32)) >> (31 - i % 32)) & 1;
}

void read_transform_tables(TablePack& p) {
  TransformTables& t = p.transform;
  // Starting at 1 keeps the division below from being by zero when the matrix is all zero.
  int largest = 1;
  for (int i = 0; i < 10; ++i) {
    read_table(p, kCoreMatrix + 20 * i, t.core[i]);
    for (i16 c : t.core[i]) largest = std::max(largest, c < 0 ? -int{c} : int{c});
  }
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 10; ++k) t.core_columns[k][i] = t.core[i][k];
  // Each sum is bounded by 2 * (sum of |input|) * largest; keep that within 32 bits.
  t.core_safe_sum = std::numeric_limits<i32>::max() / (2 * largest);
  for (int s = 0; s < 6; ++s) {
    const std::uint32_t address = p.u32(kRotationPointers + 4 * s);
    // Table s has one entry per sample of span 20 << s: span / 2 pairs of (cosine, minus sine).
    const int entries = (20 << s) / 2 * 2;  // span / 2 pairs of two values
    t.rotations[s].resize(entries);
    for (int i = 0; i < entries; ++i) t.rotations[s][i] = p.entry(address, i);
  }
  // When no rotation value is -32768, no `a` or `b` passed to rotate is either, since negating
  // another value cannot give -32768. That lets rotate use the cheaper bounded form.
  t.rotations_bounded = std::ranges::none_of(t.rotations, [](const std::vector<i16>& r) {
    return std::ranges::find(r, std::numeric_limits<i16>::min()) != r.end();
  });
  read_dither(p, kDither320, t.dither320);
  read_dither(p, kDither640, t.dither640);
  read_table(p, kBias320, t.bias320);
  read_table(p, kWindow320, t.window320);
  read_table(p, kWindow640, t.window640);
}

struct PackEntry {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
};

}  // namespace

util::Result<std::shared_ptr<const TablePack>> load_table_pack(util::ByteView data) {
  if (data.size() < 4 || !std::equal(data.begin(), data.begin() + 4, "TDTB")) return util::fail("not an TDTB table pack");
  if (!bytes::fits(data, 4, 4)) return util::fail("truncated pack");
  // After the magic come a 32-bit table count and then 8 bytes per table: guest address and size.
  const std::uint64_t count = bytes::u32_at(data, 4);
  if (count == 0) return util::fail("empty pack");
  if (!bytes::fits(data, 8, 8 * count)) return util::fail("truncated pack");

  std::vector<PackEntry> entries(count);
  std::uint64_t extent = kImageBase;
  for (std::uint64_t i = 0; i < count; ++i) {
    PackEntry& e = entries[i];
    e = {bytes::u32_at(data, 8 + 8 * i), bytes::u32_at(data, 12 + 8 * i)};
    if (e.address < kImageBase || e.address + e.size > kImageLimit) return util::fail("truncated pack");
    extent = std::max(extent, e.address + e.size);
  }
  std::vector<PackEntry> sorted = entries;
  // Overlap is judged on address order, and a table of size 0 is never counted as overlapped.
  std::ranges::sort(sorted, {}, &PackEntry::address);
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i].size != 0 && sorted[i - 1].address + sorted[i - 1].size > sorted[i].address)
      return util::fail("truncated pack");

  auto pack = std::make_shared<TablePack>();
  // The image spans kImageBase to the end of the highest table, plus 16 zero bytes, so unlisted
  // addresses read 0.
  pack->image.assign(extent - kImageBase + 16, 0);
  // Table bytes follow the entry list back to back, in entry order rather than address order.
  std::uint64_t offset = 8 + 8 * count;
  for (const PackEntry& e : entries) {
    if (!bytes::fits(data, offset, e.size)) return util::fail("truncated pack");
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), e.size,
                pack->image.begin() + static_cast<std::ptrdiff_t>(e.address - kImageBase));
    offset += e.size;
  }
  read_transform_tables(*pack);
  return pack;
}

SirenDecoder make_decoder(std::shared_ptr<const TablePack> tables, std::uint32_t frame_length) {
  SirenDecoder d;
  d.tables = std::move(tables);
  d.regions = frame_length == 320 ? 14 : 28;
  d.frame_length = frame_length == 320 ? 320 : 640;
  return d;
}

DecodeResult decode_frame(SirenDecoder& dec, std::span<const std::uint16_t> words, std::uint32_t bits,
                          std::span<std::int16_t> out) {
  if (!dec.tables || out.size() < static_cast<std::size_t>(dec.frame_length))
    util::fatal("voice decoder used without tables or with a short output");
  const TablePack& t = *dec.tables;
  Frame f;
  f.regions = dec.regions;
  f.length = dec.frame_length;
  // 4 control bits for 14 regions, 5 for 28, giving 16 or 32 possibilities and balance lists of 15
  // or 31.
  const int control_bits = f.regions == 14 ? 4 : 5;
  const int possibilities = 1 << control_bits;
  const int valid = f.regions * kRegionSize;

  // The bit count is capped at 960. Bits past the words still read 0 but count toward `left`.
  BitReader reader{words, 0, static_cast<i32>(std::min(bits, kMaxFrameBits))};
  i16 coefs[kMaxFrameLength]{};
  decode_envelope(t, reader, f);
  const int control = reader.take(control_bits);
  // The bits left after the envelope and control bits are what the categories can spend.
  categorize(t, f, low16(reader.left), possibilities);
  // control is at most possibilities - 1, the length of the balance list, so every index read here
  // was written by categorize.
  for (int i = 0; i < control; ++i) {
    i16& c = f.category[f.balance[i]];
    c = add(c, 1);
  }
  decode_coefficients(t, reader, dec.seeds, f, coefs);
  test_frame_errors(reader, f, control, possibilities);

  i16 shift = f.scale_shift;
  // A bad frame replays the last good coefficients and shift, then clears them, so a second bad
  // frame in a row synthesizes zeros. The overlap with the previous samples still happens.
  if (f.error_bits != 0) {
    std::copy_n(dec.previous_coefficients.begin(), valid, coefs);
    std::fill_n(dec.previous_coefficients.begin(), valid, i16{0});
    shift = static_cast<i16>(dec.previous_scale_shift);
    dec.previous_scale_shift = 0;
  } else {
    std::copy_n(coefs, valid, dec.previous_coefficients.begin());
    dec.previous_scale_shift = shift;
  }
  std::fill(coefs + valid, coefs + f.length, i16{0});
  synthesize(dec, coefs, shift, out);
  return {f.error_bits != 0, f.error_bits};
}

DecodedFrame decode_frame(SirenDecoder& decoder, std::span<const std::uint16_t> words, std::uint32_t bits) {
  DecodedFrame frame;
  frame.samples.resize(decoder.frame_length);
  frame.frame_error = decode_frame(decoder, words, bits, frame.samples).frame_error;
  return frame;
}

}  // namespace siren

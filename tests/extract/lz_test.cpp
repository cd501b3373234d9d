#include "extract/lz.h"

#include <gtest/gtest.h>

#include <random>

#include "save.h"
#include "support/cartridge.h"
#include "support/lz.h"

namespace {

using support::LzWriter;
using util::Bytes;

// Data the encoders and decoders must carry through unchanged: noise, long runs, short periods,
// far repeats and mixtures, at sizes around the formats' length and distance limits.
struct Sample {
  std::string what;
  Bytes data;
};

Bytes structured(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:  // noise
        for (unsigned n = rng() % 40; n > 0; --n) out.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 1:  // a run
        out.insert(out.end(), rng() % 300, static_cast<std::uint8_t>(rng()));
        break;
      default:  // a repeat from up to 5000 bytes back, possibly overlapping itself
        if (out.empty()) break;
        std::size_t dist = 1 + rng() % std::min<std::size_t>(out.size(), 5000);
        for (unsigned n = rng() % 200; n > 0; --n) out.push_back(out[out.size() - dist]);
    }
  }
  out.resize(size);
  return out;
}

std::vector<Sample> samples() {
  std::vector<Sample> s;
  for (std::size_t n : {0, 1, 2, 3, 17, 18, 19, 273, 4096, 4099})
    s.push_back({"noise " + std::to_string(n), support::pattern(n, static_cast<std::uint32_t>(n) + 7)});
  s.push_back({"zeros", Bytes(100000, 0)});
  s.push_back({"period 2", [] { Bytes b(70000); for (std::size_t i = 0; i < b.size(); ++i) b[i] = i % 2 ? 0xAA : 0x55; return b; }()});
  s.push_back({"period 7", [] { Bytes b(70001); for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i % 7 * 31); return b; }()});
  s.push_back({"repeat at 4096", [] {
                 Bytes b = support::pattern(4096, 3);
                 Bytes again = b;
                 b.insert(b.end(), again.begin(), again.end());
                 return b;
               }()});
  for (std::uint32_t seed = 1; seed <= 8; ++seed) s.push_back({"mixed " + std::to_string(seed), structured(20000 + seed * 3001, seed)});
  return s;
}

TEST(LzRoundTrip, Lz10AndLz11DecodeWhatWasEncoded) {
  for (const auto& s : samples()) {
    SCOPED_TRACE(s.what);
    auto lz10 = support::encode_lz10(s.data);
    auto a = extract::decompress_lz(lz10);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, s.data);
    auto b = save::decompress_lz10(lz10);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, s.data);  // a greedy encoder never runs past the end
    auto c = extract::decompress_lz(support::encode_lz11(s.data));
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, s.data);
  }
}

TEST(LzRoundTrip, BackwardImagesDecodeInPlace) {
  for (const auto& s : samples()) {
    for (std::size_t keep : {std::size_t{0}, std::size_t{100}}) {
      for (std::uint8_t pad : {0, 3}) {
        SCOPED_TRACE(s.what + " keep " + std::to_string(keep) + " pad " + std::to_string(pad));
        auto img = support::encode_blz(s.data, keep, pad);
        auto out = extract::decompress_blz(img.bytes, img.bytes.size());
        ASSERT_TRUE(out) << out.error().text;
        if (img.packed) {
          EXPECT_EQ(*out, s.data);
          EXPECT_GE(img.raw_prefix, std::min(keep, s.data.size()));
        } else {
          EXPECT_EQ(*out, img.bytes);  // R = 0 and X = 0: the bytes come back as they are
        }
      }
    }
  }
  // Compressible data must actually be packed, or the round trips above prove little.
  EXPECT_TRUE(support::encode_blz(Bytes(10000, 1)).packed);
  EXPECT_TRUE(support::encode_blz(structured(50000, 9), 64).packed);
}

TEST(LzRoundTrip, BackwardRegionEndsWhereTheCallerSays) {
  auto plain = structured(30000, 4);
  auto img = support::encode_blz(plain, 512);
  ASSERT_TRUE(img.packed);
  Bytes with_tail = img.bytes;
  Bytes junk = support::pattern(100, 5);
  with_tail.insert(with_tail.end(), junk.begin(), junk.end());
  auto out = extract::decompress_blz(with_tail, img.bytes.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, plain);
}

TEST(Lz10, LastCopyMayRunPastTheDeclaredSize) {
  // D = 5: four literals, then a copy of 18 that starts at byte 4, one before D.
  auto stream = LzWriter(0x10, 5).literals(support::bytes_of("abcd")).copy(18, 4).finish();
  auto full = save::decompress_lz10(stream);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 5u + 17u);
  EXPECT_EQ(std::string(full->begin(), full->end()), "abcdabcdabcdabcdabcdab");
  auto cut = extract::decompress_lz(stream);
  ASSERT_TRUE(cut);
  EXPECT_EQ(std::string(cut->begin(), cut->end()), "abcda");
}

TEST(Lz10, FailuresAreNone) {
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"shorter than the header", {0x10, 1, 0}},
      {"other type", {0x20, 1, 0, 0, 0, 'x'}},
      {"no flag byte", {0x10, 1, 0, 0}},
      {"literal missing", {0x10, 2, 0, 0, 0x00, 'x'}},
      {"copy cut to one byte", LzWriter(0x10, 5).literal('a').raw(0x80).finish()},
      {"copy before the start", LzWriter(0x10, 5).literal('a').copy(3, 2).finish()},
      {"copy with nothing out", LzWriter(0x10, 5).copy(3, 1).finish()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(save::decompress_lz10(c.stream));
    EXPECT_FALSE(extract::decompress_lz(c.stream));
  }
  // The copy "cut to one byte": a set flag bit whose two bytes are not both there.
  auto cut = LzWriter(0x10, 5).literal('a').copy(3, 1).finish();
  cut.pop_back();
  EXPECT_FALSE(save::decompress_lz10(cut));
}

TEST(Lz10, EmptyOutputReadsNoStream) {
  for (auto type : {std::uint8_t{0x10}, std::uint8_t{0x11}}) {
    Bytes header{type, 0, 0, 0};
    auto out = extract::decompress_lz(header);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
  }
  auto out = save::decompress_lz10(Bytes{0x10, 0, 0, 0});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_FALSE(save::decompress_lz10(Bytes{0x11, 0, 0, 0}));  // only type 0x10 here
}

TEST(Lz11, EachCopyFormAtItsLimits) {
  // Lengths at the edges of the three forms, each over an overlapping distance.
  for (std::uint32_t len : {3u, 16u, 17u, 272u, 273u, 65808u}) {
    SCOPED_TRACE(len);
    Bytes want = {'x', 'y', 'z'};
    for (std::uint32_t k = 0; k < len; ++k) want.push_back(want[want.size() - 3]);
    auto stream = LzWriter(0x11, static_cast<std::uint32_t>(want.size())).literals(support::bytes_of("xyz")).copy(len, 3).finish();
    auto out = extract::decompress_lz(stream);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, want);
  }
  // The longest distance reaches the very first byte.
  Bytes first = support::pattern(4096, 8);
  Bytes want = first;
  want.insert(want.end(), first.begin(), first.begin() + 20);
  auto far = LzWriter(0x11, static_cast<std::uint32_t>(want.size())).literals(first).copy(20, 4096).finish();
  EXPECT_EQ(extract::decompress_lz(far), want);
  auto too_far = LzWriter(0x11, 4200).literals(support::pattern(4095, 8)).copy(20, 4096).finish();
  EXPECT_FALSE(extract::decompress_lz(too_far));
}

TEST(Lz11, LastCopyIsCutAtTheDeclaredSize) {
  auto stream = LzWriter(0x11, 10).literals(support::bytes_of("ab")).copy(300, 2).finish();
  auto out = extract::decompress_lz(stream);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::string(out->begin(), out->end()), "ababababab");
}

TEST(Lz11, TruncatedFormsAreNone) {
  // Each form with its last byte missing.
  for (std::uint32_t len : {5u, 100u, 1000u}) {
    auto stream = LzWriter(0x11, 2000).literal('q').copy(len, 1).finish();
    stream.pop_back();
    EXPECT_FALSE(extract::decompress_lz(stream)) << len;
  }
  EXPECT_FALSE(extract::decompress_lz(Bytes{0x11, 4, 0, 0, 0x00, 'a', 'b'}));  // stream ends early
}

// A backward-LZ region written by hand: raw prefix, packed bytes (as they lie in memory), footer.
Bytes blz_image(const Bytes& prefix, const Bytes& packed, std::uint32_t r, std::uint8_t h, std::uint32_t x) {
  Bytes out = prefix;
  out.insert(out.end(), packed.begin(), packed.end());
  std::size_t at = out.size();
  out.resize(at + 8);
  support::put_u32(out, at, r);
  out[at + 3] = h;
  support::put_u32(out, at + 4, x);
  return out;
}

std::string blz_error(const Bytes& data, std::uint64_t end) {
  auto r = extract::decompress_blz(data, end);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind, extract::ExtractError::Kind::Damaged);
  return r.error().text;
}

TEST(Blz, HandMadeStreams) {
  // Read downwards from below the footer: flags 0x10 (items 1-3 literals, item 4 a copy), the
  // literals 'x', 'y', 'z', then the copy's higher byte 0xF0 and lower byte 0x00: length 18,
  // displacement 3. Written downwards from the top: "xyz" and 18 more bytes of the same cycle,
  // 21 bytes in all, so in memory order the region reads "zyx" seven times. "ab" stays as it is.
  Bytes packed = {0x00, 0xF0, 'z', 'y', 'x', 0x10};
  std::string want = "ab";
  for (int i = 0; i < 7; ++i) want += "zyx";
  struct Case {
    Bytes pad;
    std::uint32_t r;
    std::uint8_t h;
    std::uint32_t x;
  } cases[] = {{{}, 14, 8, 7}, {{0xFF, 0xFF}, 16, 10, 5}};
  for (const auto& c : cases) {
    Bytes region = packed;
    region.insert(region.end(), c.pad.begin(), c.pad.end());
    auto img = blz_image(support::bytes_of("ab"), region, c.r, c.h, c.x);
    auto out = extract::decompress_blz(img, img.size());
    ASSERT_TRUE(out) << int(c.h);
    EXPECT_EQ(std::string(out->begin(), out->end()), want);
    // One more byte of output than the items make leaves w above the region's start.
    auto over = blz_image(support::bytes_of("ab"), region, c.r, c.h, c.x + 1);
    EXPECT_EQ(blz_error(over, over.size()), "BLZ stream");
  }
}

TEST(Blz, FooterEdgeCases) {
  auto body = support::pattern(40, 1);
  struct Case {
    const char* what;
    Bytes data;
    std::uint64_t end;
    const char* result;
  } cases[] = {
      {"region end below 8", body, 7, "BLZ stream"},
      {"region end past the data", body, 41, "BLZ stream"},
      {"R = 0, X = 0", blz_image(body, {}, 0, 8, 0), 48, "ok"},
      {"R = 0, X != 0", blz_image(body, {}, 0, 8, 4), 48, "BLZ stream"},
      {"H >= R > 0", blz_image(body, {}, 8, 8, 0), 48, "BLZ stream"},
      {"H > L", blz_image({}, {}, 0, 9, 0), 8, "BLZ stream"},
      {"R > L", blz_image(body, {}, 49, 8, 0), 48, "BLZ stream"},
      {"extra size of 4 GiB", blz_image(body, {}, 0, 8, 0xFFFFFFFF), 48, "BLZ stream"},
      {"output just over 64 MiB", blz_image(body, {}, 0, 8, (64u << 20) - 47), 48, "BLZ stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(blz_error(c.data, c.end), c.result) << c.what;
  auto same = extract::decompress_blz(blz_image(body, {}, 0, 8, 0), 48);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, blz_image(body, {}, 0, 8, 0));
}

TEST(Blz, BrokenItemsAreRefused) {
  // Copies whose source lies above the output, and a copy with too few bytes before it.
  Bytes lit_then_far_copy = {0xFF, 0x0F, 'q', 0x40};  // literal 'q', then a copy at displacement 4098
  EXPECT_EQ(blz_error(blz_image(support::pattern(20, 2), lit_then_far_copy, 12, 8, 2), 32), "BLZ stream");
  // A copy needing two bytes when only the flag byte is left: r < 2.
  EXPECT_EQ(blz_error(blz_image({}, {0x00, 0x80}, 10, 8, 2), 10), "BLZ stream");
  // Every packed byte read but the output not filled down to the region's start.
  EXPECT_EQ(blz_error(blz_image(support::pattern(4, 3), {'a', 0x00}, 10, 8, 0), 14), "BLZ stream");
}

}  // namespace

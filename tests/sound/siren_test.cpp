/*
 * Tests the siren decoder and its table pack. The reference vectors are decoded frame by frame.
 * load_table_pack is checked for the packs it refuses, for where it lays tables out and for
 * reading back the pack that extract::build_table_pack writes. Frame tests cover short input,
 * error bits, concealment of bad frames and the overlap with earlier output. Tests that touch
 * reference files derive from support::OracleTest, and files are found through oracle_path under
 * g7221. Small packs are built by hand, with only the tables a case needs.
 */
#include "sound/siren.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bytes.h"
#include "extract/content.h"
#include "support/oracles.h"

namespace {

util::Bytes oracle(const char* name) {
  auto data = util::read_file(support::oracle_path(std::string("g7221/") + name));
  if (!data) ADD_FAILURE() << "reference file " << name << ": " << data.error();
  // A missing file adds a failure and returns empty bytes, so the later size asserts stop the
  // test.
  return data.value_or(util::Bytes{});
}

std::shared_ptr<const siren::TablePack> reference_tables() {
  // Loaded once for the whole process and shared by every test. On failure it stays nullptr, which
  // each test asserts against first.
  static const auto pack = [] {
    auto p = siren::load_table_pack(oracle("tables.tdtb"));
    if (!p) ADD_FAILURE() << p.error();
    return p.value_or(nullptr);
  }();
  return pack;
}

std::vector<std::uint16_t> halfwords(util::ByteView data) {
  std::vector<std::uint16_t> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes::u16_at(data, 2 * i);
  return out;
}

struct VectorPair {
  const char* bitstream;
  const char* decoded;
  std::uint32_t frame_length;
  // The number of bits in one frame. A frame takes bits / 16 halfwords of the bitstream.
  std::uint32_t bits;
};

// The OracleTest base allows reading reference files. AFileReadOutsideTheFixtureFailsTheTest shows
// that a read outside such a fixture fails.
class SirenVectors : public support::OracleTest<testing::TestWithParam<VectorPair>> {};

// Every frame of the bitstream, through one decoder, gives the reference output bit for bit.
TEST_P(SirenVectors, DecodeLikeTheReference) {
  const VectorPair& v = GetParam();
  const auto words = halfwords(oracle(v.bitstream));
  const auto expected = halfwords(oracle(v.decoded));
  ASSERT_NE(reference_tables(), nullptr);
  // 480 bits give 30 words per frame, and the 960-bit vector gives 60.
  const std::size_t frame_words = v.bits / 16;
  ASSERT_EQ(words.size() % frame_words, 0u);
  const std::size_t frames = words.size() / frame_words;
  ASSERT_EQ(expected.size(), frames * v.frame_length);

  siren::SirenDecoder decoder = siren::make_decoder(reference_tables(), v.frame_length);
  std::size_t mismatched_frames = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto out = siren::decode_frame(decoder, std::span(words).subspan(f * frame_words, frame_words), v.bits);
    EXPECT_FALSE(out.frame_error) << "frame " << f;
    ASSERT_EQ(out.samples.size(), v.frame_length);
    for (std::size_t i = 0; i < v.frame_length; ++i) {
      // Each signed sample is compared as its 16-bit pattern. Only the first mismatch in a frame
      // counts, and three frames at most are reported in detail.
      if (static_cast<std::uint16_t>(out.samples[i]) != expected[f * v.frame_length + i]) {
        if (++mismatched_frames <= 3)
          ADD_FAILURE() << "frame " << f << " sample " << i << ": " << out.samples[i] << " expected "
                        << static_cast<std::int16_t>(expected[f * v.frame_length + i]);
        break;
      }
    }
  }
  EXPECT_EQ(mismatched_frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reference, SirenVectors,
                         testing::Values(VectorPair{"enc_24000.pak", "dec_24000_full.pcm", 320, 480},
                                         VectorPair{"enc_14k_48000.pak", "dec_14k_48000_full.pcm", 640, 960}));

}  // namespace

namespace {

struct Table {
  std::uint32_t address;
  util::Bytes bytes;
};

// The layout is 'TDTB', the table count, one 32-bit address and 32-bit size per table, then all
// bodies in table order. Every integer is little-endian.
util::Bytes pack_bytes(const std::vector<Table>& tables) {
  util::Bytes out = {'T', 'D', 'T', 'B'};
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  put32(static_cast<std::uint32_t>(tables.size()));
  for (const Table& t : tables) put32(t.address), put32(static_cast<std::uint32_t>(t.bytes.size()));
  for (const Table& t : tables) out.insert(out.end(), t.bytes.begin(), t.bytes.end());
  return out;
}

// Each value becomes two little-endian bytes, so -2 is written as FE FF.
util::Bytes i16s(std::initializer_list<int> values) {
  util::Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v)), out.push_back(static_cast<std::uint8_t>(v >> 8));
  return out;
}

util::Bytes u32s(std::initializer_list<std::uint32_t> values) {
  // Each value becomes four little-endian bytes, lowest first.
  util::Bytes out;
  for (std::uint32_t v : values)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  return out;
}

struct PackCase {
  const char* name;
  util::Bytes data;
  // The exact string that load_table_pack's error must equal.
  const char* error;
};

TEST(SirenPack, RefusesBrokenPacks) {
  const util::Bytes two = pack_bytes({{0x02000000, util::Bytes(8, 1)}, {0x02000100, util::Bytes(8, 2)}});
  // Keeps the first n bytes. 8 + 12 is the 8-byte head plus one 8-byte entry plus half of the
  // second entry.
  auto cut = [](util::Bytes b, std::size_t n) { return util::Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
  // Tables must lie within 4 MiB from 0x02000000 and must not overlap. 0x01FFFFFF starts below
  // that range. 0x023FFFFF plus 2 bytes ends past 0x02400000. The table at 0x02000000 with 0x11
  // bytes ends at 0x02000011, which runs over the table at 0x02000010. Every one of these layout
  // faults reports "truncated pack".
  const std::vector<PackCase> cases = {
      {"three bytes", {'T', 'D', 'T'}, "not an TDTB table pack"},
      {"other magic", {'T', 'D', 'T', 'X', 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, "not an TDTB table pack"},
      {"count zero", {'T', 'D', 'T', 'B', 0, 0, 0, 0}, "empty pack"},
      {"second table cut short", cut(two, two.size() - 1), "truncated pack"},
      {"ends inside the count", {'T', 'D', 'T', 'B', 1, 0}, "truncated pack"},
      {"ends inside the entry list", cut(two, 8 + 12), "truncated pack"},
      {"count far past the data", {'T', 'D', 'T', 'B', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 1, 0, 0, 0}, "truncated pack"},
      {"table below main memory", pack_bytes({{0x01FFFFFF, {1, 2}}}), "truncated pack"},
      {"table past 4 MiB", pack_bytes({{0x023FFFFF, {1, 2}}}), "truncated pack"},
      {"extent wraps in 32 bits", pack_bytes({{0xFFFFFFF0, util::Bytes(0x20, 0)}}), "truncated pack"},
      {"overlapping tables", pack_bytes({{0x02000010, util::Bytes(8, 1)}, {0x02000000, util::Bytes(0x11, 2)}}),
       "truncated pack"},
  };
  for (const PackCase& c : cases) {
    const auto pack = siren::load_table_pack(c.data);
    ASSERT_FALSE(pack) << c.name;
    EXPECT_EQ(pack.error(), c.error) << c.name;
  }
}

TEST(SirenPack, LaysTablesOutAtTheirAddresses) {
  const auto pack =
      siren::load_table_pack(pack_bytes({{0x02000020, {0x34, 0x12, 0x78, 0x56}}, {0x02000008, {0xFE, 0xFF}}, {0x02000024, {}}}));
  ASSERT_TRUE(pack) << pack.error();
  const siren::TablePack& p = **pack;
  // The image starts at 0x02000000 and ends 16 bytes past the last table's end, 0x24, whatever
  // order the tables are listed in.
  EXPECT_EQ(p.image.size(), 0x24u + 16);
  EXPECT_EQ(p.i16(0x02000020), 0x1234);
  EXPECT_EQ(p.u32(0x02000020), 0x56781234u);
  EXPECT_EQ(p.i16(0x02000008), -2);
  // entry(base, index) reads the i16 at base + 2 * index, so 0x22 with index -1 reads 0x20, which
  // holds 0x1234.
  EXPECT_EQ(p.entry(0x02000022, -1), 0x1234);
  // Bytes between tables that no table fills read as 0.
  EXPECT_EQ(p.i16(0x02000006), 0);
  // Reads reaching outside the image give 0 (the sanitizer build shows nothing is read there).
  for (std::int64_t address : {0x02000000LL + 0x33, 0x02000000LL + 0x34, 0x01FFFFFFLL, 0x0LL, 0x7FFFFFFFLL, -4LL})
    EXPECT_EQ(p.i16(address), 0) << address;
  // A u32 at 0x31 would cover 0x31 to 0x34, one byte past the 0x34-byte image, so it reads 0.
  EXPECT_EQ(p.u32(0x02000000 + 0x31), 0u);
  // Index -1 from the image start points below 0x02000000 and reads 0.
  EXPECT_EQ(p.entry(0x02000000, -1), 0);
}

using SirenReferencePack = support::OracleTest<>;

// A test that reaches a reference file without the fixture fails, folder or not: it would pass where
// the folder is and break a plain clone's run where it is not.
TEST(SirenReferenceRule, AFileReadOutsideTheFixtureFailsTheTest) {
  // Calling oracle_path from a plain TEST must add a nonfatal failure that names the required base
  // class.
  EXPECT_NONFATAL_FAILURE(support::oracle_path("g7221/tables.tdtb"), "does not derive from support::OracleTest");
}

// The pack extraction writes from a static image holding the game's tables reads back as the same tables.
TEST_F(SirenReferencePack, ReadsThePackExtractionWrites) {
  ASSERT_NE(reference_tables(), nullptr);
  const util::Bytes& image = reference_tables()->image;  // byte i is guest address 0x02000000 + i
  // The reference image is passed in as the static image to pack, and load_table_pack must rebuild
  // it exactly.
  const auto written = extract::build_table_pack(image);
  ASSERT_TRUE(written);
  const auto read = siren::load_table_pack(*written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)->image, image);
  // This checks the image's size, 0x116400 bytes of tables plus the 16-byte tail.
  EXPECT_EQ(image.size(), 0x116400u + 16);
}

// Reference frames are 30 halfwords, 480 bits. A frame past the end of the file comes back as 30
// zero words.
std::vector<std::uint16_t> reference_frame(std::size_t index) {
  const auto words = halfwords(oracle("enc_24000.pak"));
  if (words.size() < 30 * (index + 1)) return std::vector<std::uint16_t>(30);
  return {words.begin() + static_cast<long>(30 * index), words.begin() + static_cast<long>(30 * index + 30)};
}

using SirenFrame = support::OracleTest<>;

TEST_F(SirenFrame, BitsPastTheLastWordReadAsZero) {
  ASSERT_NE(reference_tables(), nullptr);
  auto words = reference_frame(40);
  for (std::size_t keep : {0u, 7u, 20u}) {
    std::vector<std::uint16_t> padded(words.begin(), words.begin() + static_cast<long>(keep));
    padded.resize(30, 0);
    siren::SirenDecoder a = siren::make_decoder(reference_tables(), 320);
    // b copies all of a's state, so both decodes start the same.
    siren::SirenDecoder b = a;
    // The decoder gets only the first keep words. A keep of 0 gives it no input words at all.
    const auto short_out = siren::decode_frame(a, std::span(words).first(keep), 480);
    const auto padded_out = siren::decode_frame(b, padded, 480);
    EXPECT_EQ(short_out.samples, padded_out.samples) << keep;
    EXPECT_EQ(short_out.frame_error, padded_out.frame_error) << keep;
    EXPECT_TRUE(short_out.frame_error) << keep;  // the missing filler bits are zeros
  }
}

struct ErrorCase {
  const char* name;
  std::vector<Table> tables;  // empty: the reference tables
  std::vector<std::uint16_t> words;
  std::uint32_t bits;
  // This is a mask tested with &, because a frame may set several error bits at once.
  int error_bit;
};

TEST_F(SirenFrame, ErrorBits) {
  auto with_zero_word = reference_frame(40);
  with_zero_word.push_back(0);
  // Packs built by hand hold only the listed tables, so every other table read gives 0. The
  // looping cases fill tree nodes with entries that lead back into the same nodes. 496 bits is the
  // 30-word frame plus the extra zero word.
  const std::vector<ErrorCase> cases = {
      {"a zero among the remaining bits", {}, with_zero_word, 496, 1},
      {"more bits used than the frame has", {}, std::vector<std::uint16_t>(3, 0), 40, 2},
      {"power index out of range", {{0x02116000, {0, 0}}}, std::vector<std::uint16_t>(30, 0xFFFF), 480, 4},
      {"region tree that loops", {{0x02115110 + 92, i16s({1, 1, 1, 1})}}, std::vector<std::uint16_t>(30, 0), 480, 8},
      {"vector tree that loops",
       {{0x02113C20, u32s({0x02116000, 0x02116000, 0x02116000, 0x02116000, 0x02116000, 0x02116000, 0x02116000})},
        {0x02115B20, i16s({10, 10, 10, 10, 10, 10, 10})},
        {0x02115B30, i16s({2, 2, 2, 2, 2, 2, 2})},
        {0x02116000, i16s({1, 1, 1, 1})}},
       std::vector<std::uint16_t>(60, 0xFFFF), 960, 8},
  };
  for (const ErrorCase& c : cases) {
    auto tables = c.tables.empty() ? reference_tables() : siren::load_table_pack(pack_bytes(c.tables)).value_or(nullptr);
    ASSERT_NE(tables, nullptr) << c.name;
    // Frames over 480 bits are decoded with 640 samples, like the 960-bit reference vector.
    siren::SirenDecoder d = siren::make_decoder(tables, c.bits > 480 ? 640 : 320);
    std::vector<std::int16_t> out(d.frame_length);
    // This overload writes into the caller's buffer, which is sized to the decoder's frame length.
    const auto result = siren::decode_frame(d, c.words, c.bits, out);
    EXPECT_TRUE(result.frame_error) << c.name;
    EXPECT_TRUE(result.error_bits & c.error_bit) << c.name << ": " << result.error_bits;
  }
  // The frame itself, without the extra word, is good.
  siren::SirenDecoder d = siren::make_decoder(reference_tables(), 320);
  EXPECT_FALSE(siren::decode_frame(d, reference_frame(40), 480).frame_error);
}

// Decodes reference frames 0..count-1 into a fresh decoder.
siren::SirenDecoder decoder_after(std::size_t count) {
  siren::SirenDecoder d = siren::make_decoder(reference_tables(), 320);
  // The outputs are discarded, and only the state carried into d matters.
  for (std::size_t f = 0; f < count; ++f) siren::decode_frame(d, reference_frame(f), 480);
  return d;
}

TEST_F(SirenFrame, TwoBadFramesConceal) {
  ASSERT_NE(reference_tables(), nullptr);
  const std::vector<std::uint16_t> bad(30, 0);  // all-zero filler: a bad frame
  siren::SirenDecoder before_good = decoder_after(60);
  // before_good and after_good take the state on each side of good frame 60, so the first bad
  // frame can be replayed.
  siren::SirenDecoder d = before_good;
  const auto good = siren::decode_frame(d, reference_frame(60), 480);
  ASSERT_FALSE(good.frame_error);
  siren::SirenDecoder after_good = d;

  const auto first_bad = siren::decode_frame(d, bad, 480);
  EXPECT_TRUE(first_bad.frame_error);
  // The first bad frame repeats the good frame's coefficients and scale shift: the same as decoding the
  // good frame again with the noise seeds it had.
  siren::SirenDecoder again = after_good;
  again.seeds = before_good.seeds;
  EXPECT_EQ(first_bad.samples, siren::decode_frame(again, reference_frame(60), 480).samples);
  // After the first bad frame, the kept coefficients and scale shift are zero, so later bad frames
  // start from nothing.
  EXPECT_EQ(d.previous_scale_shift, 0);
  EXPECT_TRUE(std::ranges::all_of(d.previous_coefficients, [](std::int16_t c) { return c == 0; }));

  // The second and every later bad frame decode from zero coefficients with scale shift 0, exactly like a
  // fresh decoder's bad frames.
  const auto second_bad = siren::decode_frame(d, bad, 480);
  const auto third_bad = siren::decode_frame(d, bad, 480);
  EXPECT_TRUE(second_bad.frame_error);
  EXPECT_NE(second_bad.samples, first_bad.samples);
  siren::SirenDecoder fresh = siren::make_decoder(reference_tables(), 320);
  // The fresh decoder's first bad frame is discarded, so its second is compared with d's third.
  siren::decode_frame(fresh, bad, 480);
  EXPECT_EQ(third_bad.samples, siren::decode_frame(fresh, bad, 480).samples);
}

TEST_F(SirenFrame, FreshDecoderOverlapsWithSilence) {
  ASSERT_NE(reference_tables(), nullptr);
  siren::SirenDecoder used = decoder_after(80);
  siren::SirenDecoder reset = siren::make_decoder(reference_tables(), 320);
  // With seeds, coefficients and scale shift copied, previous_samples is the only state left
  // different.
  reset.seeds = used.seeds;
  reset.previous_coefficients = used.previous_coefficients;
  reset.previous_scale_shift = used.previous_scale_shift;
  // Only the previous samples differ between `used` and `reset`; the fresh decoder has them all zero.
  ASSERT_TRUE(std::ranges::all_of(reset.previous_samples, [](std::int16_t s) { return s == 0; }));
  const auto from_used = siren::decode_frame(used, reference_frame(80), 480);
  const auto from_reset = siren::decode_frame(reset, reference_frame(80), 480);
  // The overlap with previous samples makes the outputs differ. After this frame, though, both
  // decoders hold equal previous_samples.
  EXPECT_NE(from_used.samples, from_reset.samples);
  EXPECT_EQ(used.previous_samples, reset.previous_samples);
  // Frame 80 of the reference output is the continued decoder's.
  const auto expected = halfwords(oracle("dec_24000_full.pcm"));
  // 81 * 320 samples are needed for all of frame 80 to be present.
  ASSERT_GE(expected.size(), 81u * 320);
  for (std::size_t i = 0; i < 320; ++i)
    ASSERT_EQ(static_cast<std::uint16_t>(from_used.samples[i]), expected[80 * 320 + i]) << i;
}

}  // namespace

/*
 * Checks the siren decoder against reference vector files. Each bitstream file is read as 16-bit
 * words and split into frames of bits / 16 words. The frames are decoded in order through one
 * decoder, which keeps its state from frame to frame, and each output sample is compared with the
 * reference PCM. The table pack from tables.tdtb is loaded once and shared by every case.
 */
#include "siren.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "bytes.h"

namespace {

const std::filesystem::path kOracles = std::filesystem::path(TD_ORACLES_DIR) / "g7221";

util::Bytes oracle(const char* name) {
  auto data = util::read_file(kOracles / name);
  if (!data) ADD_FAILURE() << "reference file " << name << ": " << data.error();
  // A missing file is reported as a failure but still returns empty bytes, so the size checks fail
  // cleanly instead of indexing nothing.
  return data.value_or(util::Bytes{});
}

std::shared_ptr<const siren::TablePack> reference_tables() {
  // The static initializer runs once per process. A bad pack records one failure and leaves
  // nullptr, which each test checks before it decodes.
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
  std::uint32_t bits;
};

class SirenVectors : public testing::TestWithParam<VectorPair> {};

// Every frame of the bitstream, through one decoder, gives the reference output bit for bit.
TEST_P(SirenVectors, DecodeLikeTheReference) {
  const VectorPair& v = GetParam();
  const auto words = halfwords(oracle(v.bitstream));
  const auto expected = halfwords(oracle(v.decoded));
  ASSERT_NE(reference_tables(), nullptr);
  // 480 bits make 30 words per frame, and the 960-bit vector uses 60.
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
      // The signed samples are compared as their 16-bit patterns. A frame counts once at its first
      // mismatch, and only three frames are reported in detail.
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

// The channels' IMA-ADPCM decoder judged by sox: the same header and nibbles, wrapped in a WAV file as
// one IMA-ADPCM block (whose layout is the channels' own: a predictor, a step index, then nibbles low
// first), decoded by sox and compared sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sound/snd7/channel.h"
#include "support/bus_fixture.h"
#include "support/test_folder.h"

namespace {

// Bus address where channel_decode lays the stream out: the predictor word, the index word, then
// the nibble bytes from kSource + 4.
constexpr std::uint32_t kSource = 0x02010000;
// Two nibbles per byte, so the channel yields 4,096 samples and sox yields 4,097, the first of
// which is the header's predictor.
constexpr std::size_t kDataBytes = 2048;  // one block: 4,096 nibbles

// IMA-ADPCM step size for each step index from 0 to 88. encode keeps its index clamped to that
// range, so every lookup stays inside the table.
constexpr int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// What both decoders are given: the block header (starting predictor and step index) and the
// packed nibbles. wav_file and channel_decode each lay these out in their own container.
struct Stream {
  std::int16_t predictor;
  std::uint16_t index;
  std::vector<std::uint8_t> data;  // nibbles, low first
};

// Nibbles that follow a signal, so the stream is like the game's: a plain IMA-ADPCM encoder.
Stream encode(const std::function<double(int)>& signal, std::int16_t predictor, std::uint16_t index) {
  Stream s{predictor, index, std::vector<std::uint8_t>(kDataBytes, 0)};
  // The encoder runs its own copy of the decoder state and picks each nibble against it, so the
  // error stays within about one step instead of drifting away from the signal.
  int pred = predictor, idx = index;
  // Step index change by magnitude (nibble & 7): 0–3 lower the index by one, and 4–7 raise it by
  // 2, 4, 6 or 8.
  constexpr int kChanges[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
  for (std::size_t n = 0; n < 2 * kDataBytes; ++n) {
    const int target = static_cast<int>(std::lround(signal(static_cast<int>(n))));
    int diff = target - pred;
    int nibble = 0;
    if (diff < 0) {
      nibble = 8;
      diff = -diff;
    }
    int step = kSteps[idx];
    // delta starts at step/8, and each magnitude bit that is set adds step, step/2 or step/4,
    // which is the sum a decoder forms from the nibble. With step 7 and diff 5: bit 4 is skipped,
    // 5 ≥ 3 sets bit 2 (diff 2, delta 3), and 2 ≥ 1 sets bit 1 (delta 4), giving nibble 3.
    int delta = step >> 3;
    if (diff >= step) { nibble |= 4; diff -= step; delta += step; }
    if (diff >= step >> 1) { nibble |= 2; diff -= step >> 1; delta += step >> 1; }
    if (diff >= step >> 2) { nibble |= 1; delta += step >> 2; }
    // Clamped to the signed 16-bit range as a decoder does; the test itself rejects streams whose
    // sox decoding reaches -32768.
    pred = std::clamp((nibble & 8) ? pred - delta : pred + delta, -32768, 32767);
    idx = std::clamp(idx + kChanges[nibble & 7], 0, 88);
    // Even n fills the low half of byte n/2 and odd n the high half. The vector starts zeroed, so
    // ORing each half in is enough.
    s.data[n / 2] |= static_cast<std::uint8_t>(nibble << (4 * (n & 1)));
  }
  return s;
}

// Little-endian, as RIFF fields are; put32 writes its low half first.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A mono IMA-ADPCM WAV file holding the stream as its one block.
std::string wav_file(const Stream& s) {
  // The block holds 4 header bytes and then the data, here 2,052 bytes in all.
  const std::uint32_t block = 4 + static_cast<std::uint32_t>(s.data.size());
  // A block decodes to the header's predictor plus two samples per data byte: 2 × 2,048 + 1 =
  // 4,097.
  const std::uint32_t samples = 2 * static_cast<std::uint32_t>(s.data.size()) + 1;
  // Only sample values are compared, so the rate matters only to the header's arithmetic.
  const std::uint32_t rate = 32768;
  std::string fmt;
  put16(fmt, 0x11);  // IMA ADPCM
  put16(fmt, 1);
  put32(fmt, rate);
  // Average bytes per second by integer division: 32,768 × 2,052 / 4,097 = 16,411.
  put32(fmt, rate * block / samples);
  put16(fmt, static_cast<std::uint16_t>(block));
  // Four bits per sample, then the count of extra bytes, which here hold the samples per block.
  put16(fmt, 4);
  put16(fmt, 2);
  put16(fmt, static_cast<std::uint16_t>(samples));
  std::string fact;
  put32(fact, samples);
  std::string data;
  // The WAV header keeps the index in one byte followed by a zero byte, where the channels read a
  // 16-bit word. The two agree because every Case's index is below 256.
  put16(data, static_cast<std::uint16_t>(s.predictor));
  data.push_back(static_cast<char>(s.index));
  data.push_back(0);
  data.append(s.data.begin(), s.data.end());
  std::string out = "RIFF";
  // The size counts "WAVE" plus, for each of the three chunks, an 8-byte chunk header and the
  // body.
  put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + fact.size() + 8 + data.size()));
  out += "WAVEfmt ";
  put32(out, static_cast<std::uint32_t>(fmt.size()));
  out += fmt + "fact";
  put32(out, static_cast<std::uint32_t>(fact.size()));
  out += fact + "data";
  put32(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

// Writes the WAV into the test folder, has sox convert it to raw signed 16-bit little-endian, and
// reads the samples back. An empty result makes the caller's size check fail.
std::vector<std::int16_t> sox_decode(const Stream& s, const support::TestFolder& folder) {
  const auto in = folder / "stream.wav";
  const auto out = folder / "stream.raw";
  std::ofstream(in, std::ios::binary) << wav_file(s);
  // Paths are quoted for the shell, and stderr is folded into the pipe so that sox's messages
  // reach the status expectation below.
  const std::string command = "sox -q '" + in.string() + "' -t raw -e signed-integer -b 16 -L '" +
                              out.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string messages;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) messages += buffer;
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "sox: " << messages;
  std::ifstream raw(out, std::ios::binary);
  std::vector<std::int16_t> samples;
  // Bytes are paired low then high; a trailing odd byte is dropped.
  for (char lo, hi; raw.get(lo) && raw.get(hi);)
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(lo) | (static_cast<std::uint8_t>(hi) << 8)));
  return samples;
}

// Decodes the same stream through the channel code, asking adpcm_sample for each nibble index from
// 0 upward.
std::vector<std::int16_t> channel_decode(const Stream& s) {
  ram::MemoryBus bus = support::blank_bus();
  ram::write16(bus, kSource, static_cast<std::uint16_t>(s.predictor));
  ram::write16(bus, kSource + 2, s.index);
  for (std::size_t i = 0; i < s.data.size(); ++i) ram::write8(bus, kSource + 4 + static_cast<std::uint32_t>(i), s.data[i]);
  snd7::SoundChannel c;
  // Format 2, with a length far past the stream's 2,052 bytes.
  snd7::set_up_channel(c, {.timer = 1, .source = kSource, .length = 0x3FFFFF, .volume_shift = 0, .volume = 127,
                           .loop_start = 0, .pan = 0, .format = 2, .repeat = 0});
  // This call must come before adpcm_sample, because it loads the predictor and step index from
  // the header.
  snd7::start_channel(c, bus, 48000, 0.0);
  std::vector<std::int16_t> samples;
  for (std::uint64_t n = 0; n < 2 * s.data.size(); ++n) samples.push_back(snd7::adpcm_sample(c, bus, n));
  return samples;
}

struct Case {
  const char* name;
  std::int16_t predictor;
  std::uint16_t index;
  std::function<double(int)> signal;
};

class AdpcmAgainstSox : public testing::TestWithParam<Case> {};

TEST_P(AdpcmAgainstSox, DecodesTheSameSamples) {
  const Case& c = GetParam();
  const Stream stream = encode(c.signal, c.predictor, c.index);
  support::TestFolder folder;
  const std::vector<std::int16_t> reference = sox_decode(stream, folder);
  // A failed popen or a missing sox leaves no samples, hence the hint.
  ASSERT_EQ(reference.size(), 2 * kDataBytes + 1) << "is sox installed?";
  // The channels clamp at -32767 where sox goes to -32768; the streams here stay clear of the floor.
  ASSERT_EQ(std::ranges::count(reference, std::int16_t{-32768}), 0);
  EXPECT_EQ(reference[0], c.predictor);  // sox gives the header's predictor first
  const std::vector<std::int16_t> ours = channel_decode(stream);
  // Dropping sox's header sample aligns the two sequences: the channel's sample 0 is the first
  // nibble's.
  const std::vector<std::int16_t> theirs(reference.begin() + 1, reference.end());
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << "sample " << i;
}

// The seed is fixed, so the noise case encodes the same stream on every run.
std::mt19937 g_random(20261213);

// Every starting index is below 256, as the one-byte WAV header field needs. The square wave
// starts at the top index with full swings, and near_ceiling rides just under 32,767.
INSTANTIATE_TEST_SUITE_P(
    Streams, AdpcmAgainstSox,
    testing::Values(
        Case{"sine", 0, 0, [](int n) { return 12000 * std::sin(n * 0.05); }},
        Case{"loud_chirp", -3000, 40, [](int n) { return 22000 * std::sin(n * n * 0.0004); }},
        Case{"square", 500, 88, [](int n) { return (n / 37) % 2 ? 28000.0 : -28000.0; }},
        Case{"near_ceiling", 32000, 60, [](int n) { return 32767 - (n % 200) * 10.0; }},
        Case{"noise", 0, 10,
             [](int) { return std::uniform_real_distribution<double>(-20000, 20000)(g_random); }}),
    [](const testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace

// The voice decoder natives end to end: a guest decoder context and its frames in main RAM, the natives
// reached through the call entry, the frame callback answered by the caller's host, samples read back
// from guest memory.
#include "natives/game/g7221.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "bytes.h"
#include "core/ext/call.h"
#include "core/ext/lookup.h"
#include "core/machine.h"
#include "support/bus_fixture.h"
#include "support/oracles.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDecodeFrame = 0x02001A58;
constexpr std::uint32_t kResetBuffers = 0x020019E4;
constexpr std::uint32_t kCallback = 0x02044514;  // a routine the caller's host may take over
// Guest decoder context; set_context fills its callback, argument, bit count and length words.
constexpr std::uint32_t kCtx = 0x02200000;
// Where the frame's halfwords are put; FrameHost returns this address from the callback.
constexpr std::uint32_t kFrameAt = 0x02210000;
// Destination for decoded samples, read back with samples_at.
constexpr std::uint32_t kVoiceOut = 0x02220000;
// Stored in the context and expected as the callback's first argument.
constexpr std::uint32_t kCallbackArgument = 0x1234;

fs::path voice_oracle(std::string_view name) { return support::oracle_path("g7221/" + std::string(name)); }

// A missing file reads as no bytes and gives an empty vector. An odd trailing byte is dropped by
// the halving.
std::vector<std::uint16_t> halfwords(const char* name) {
  const util::Bytes data = util::read_file(voice_oracle(name)).value_or(util::Bytes{});
  std::vector<std::uint16_t> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes::u16_at(data, 2 * i);
  return out;
}

// Answers the frame callback with the address of the frame's words.
class FrameHost final : public ext::Host {
 public:
  // Takes only calls to kCallback and returns nullopt for every other address. Each call is
  // counted and its first argument kept. The return of kFrameAt makes the decoder read the frame
  // from there.
  std::optional<std::uint32_t> handle_labelled(runtime::Machine&, std::uint32_t address, std::string_view,
                                               ext::NativeArgs args, std::uint32_t count) override {
    if (address != kCallback) return std::nullopt;
    ++calls;
    last_argument = ext::arg(args, count, 0);
    return kFrameAt;
  }
  int calls = 0;
  std::uint32_t last_argument = 0;
};

// Every test of the voice decoder reads the reference tables.
struct Voice : support::OracleTest<> {
  support::TestFolder folder;
  // Built on a blank bus, so the context and frames hold only what the test writes.
  runtime::Machine machine{rom::EngineImage{}, support::blank_bus()};
  FrameHost host;

  void SetUp() override {
    OracleTest::SetUp();
    // Stops when the oracle base skipped or failed, before anything touches the folder.
    if (IsSkipped() || HasFatalFailure()) return;
    // The callback must be a labelled native for the host to be offered it.
    ASSERT_EQ(ext::lookup_native(kCallback).kind, ext::NativeKind::Labelled);
    // The pack is looked for under the content folder's engine directory, which install_pack
    // fills.
    machine.engine.content_folder = folder.path();
    fs::create_directories(folder / "engine");
  }
  void install_pack() {
    fs::copy_file(voice_oracle("tables.tdtb"), folder / "engine/g7221.pack", fs::copy_options::overwrite_existing);
  }
  // Context layout the decoder reads: callback at +0xF90, its argument at +0xF80, frame size in
  // bits at +0xFA0 and sample count at +0xFA8.
  void set_context(std::uint32_t ctx, std::uint32_t bits, std::uint32_t length) {
    ram::write(machine.bus, ctx + 0xF90, kCallback, 4);
    ram::write(machine.bus, ctx + 0xF80, kCallbackArgument, 4);
    ram::write(machine.bus, ctx + 0xFA0, bits, 4);
    ram::write(machine.bus, ctx + 0xFA8, length, 4);
  }
  void put_frame(std::span<const std::uint16_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i) ram::write(machine.bus, kFrameAt + 2 * i, words[i], 2);
  }
  std::uint32_t call(std::uint32_t address, std::vector<std::uint32_t> words) {
    std::vector<ext::NativeArg> args;
    for (std::uint32_t w : words) args.push_back(ext::NativeArg::word(w));
    return ext::call(machine, host, address, args, static_cast<std::uint32_t>(args.size()));
  }
  std::vector<std::uint16_t> samples_at(std::uint32_t at, std::size_t n) {
    std::vector<std::uint16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(ram::read(machine.bus, at + 2 * i, 2));
    return out;
  }
  // Total instructions charged: whole ticks times instructions per tick, plus the remainder.
  std::uint64_t charged() const { return machine.ticks * runtime::INSTRUCTIONS_PER_TICK + machine.instruction_remainder; }
};

// One coding mode: the two oracle files, samples per frame, bits per frame and the decoder index
// passed as third argument.
struct ModeCase {
  const char* bitstream;
  const char* decoded;
  std::uint32_t length;
  std::uint32_t bits;
  std::uint32_t index;
};

// Six frames of each mode are decoded into the same output. Each call returns the length word, and
// each frame is checked against its slice of the oracle. Time is summed per frame: 85,872 for 320
// samples and 171,744 for 640.
TEST_F(Voice, DecodesFramesIntoGuestMemoryAndChargesTime) {
  install_pack();
  const ModeCase modes[] = {{"enc_24000.pak", "dec_24000_full.pcm", 320, 480, 0},
                            {"enc_14k_48000.pak", "dec_14k_48000_full.pcm", 640, 960, 1}};
  std::uint64_t frames_done = 0, expected_charge = 0;
  for (const ModeCase& m : modes) {
    const auto stream = halfwords(m.bitstream);
    const auto expected = halfwords(m.decoded);
    // 480 bits make 30 halfwords a frame; 960 make 60.
    const std::size_t frame_words = m.bits / 16;
    ASSERT_GE(stream.size(), 6 * frame_words);
    set_context(kCtx, m.bits, m.length);
    for (std::size_t f = 0; f < 6; ++f) {
      put_frame(std::span(stream).subspan(f * frame_words, frame_words));
      // A missing decoder index reads as 0.
      const auto args = m.index == 0 ? std::vector<std::uint32_t>{kCtx, kVoiceOut}
                                     : std::vector<std::uint32_t>{kCtx, kVoiceOut, m.index};
      EXPECT_EQ(call(kDecodeFrame, args), m.length);
      // Frame f's samples are oracle entries f × length up to (f + 1) × length, for example 320 to
      // 640 for frame 1 of the first mode.
      const std::vector<std::uint16_t> want(expected.begin() + static_cast<long>(f * m.length),
                                            expected.begin() + static_cast<long>((f + 1) * m.length));
      EXPECT_EQ(samples_at(kVoiceOut, m.length), want) << m.bitstream << " frame " << f;
      expected_charge += m.length == 320 ? 85'872 : 171'744;
      ++frames_done;
    }
  }
  EXPECT_EQ(charged(), expected_charge);
  EXPECT_EQ(machine.voice.decoded_frames, frames_done);
  // The callback is asked once for every decoded frame.
  EXPECT_EQ(host.calls, static_cast<int>(frames_done));
  EXPECT_EQ(host.last_argument, kCallbackArgument);
  // A decoder is kept per (context, index) pair, so the two modes on one context give two
  // decoders.
  EXPECT_EQ(machine.voice.decoders.size(), 2u);
  EXPECT_TRUE(machine.voice.decoders.contains({kCtx, 0}));
  EXPECT_TRUE(machine.voice.decoders.contains({kCtx, 1}));
  EXPECT_TRUE(machine.messages.empty());
}

// Ten frames are decoded first so the decoder has state. The context's first 0xF40 bytes are then
// filled with 0xA5 to show which bytes reset clears.
TEST_F(Voice, ResetClearsTheContextAndStartsAFreshDecoder) {
  install_pack();
  const auto stream = halfwords("enc_24000.pak");
  ASSERT_GE(stream.size(), 30u * 41);
  set_context(kCtx, 480, 320);
  for (std::size_t f = 30; f < 40; ++f) {
    // Frame f starts at halfword 30 × f in the 480-bit stream.
    put_frame(std::span(stream).subspan(f * 30, 30));
    call(kDecodeFrame, {kCtx, kVoiceOut, 0});
  }
  for (std::uint32_t i = 0; i < 0xF40; i += 4) ram::write(machine.bus, kCtx + i, 0xA5A5A5A5, 4);
  ram::write(machine.bus, kCtx + 0xFA8, 320, 4);
  // Reset returns 0 and drops the decoders.
  EXPECT_EQ(call(kResetBuffers, {kCtx}), 0u);
  EXPECT_TRUE(machine.voice.decoders.empty());
  struct Range {
    std::uint32_t start, bytes, value;
  };
  // With length 320, the cleared spans are 640, 640, 320 and 320 bytes at +0x000, +0x500, +0xA00
  // and +0xC80, plus 8 bytes at +0xF00. The 0xA5 bytes just past the first and third spans and at
  // +0xF08 are left.
  const Range ranges[] = {{0x000, 640, 0},       {0x500, 640, 0},       {0xA00, 320, 0},      {0xC80, 320, 0},
                          {0x280, 4, 0xA5},      {0xB40, 4, 0xA5},      {0xF00, 8, 0},        {0xF08, 4, 0xA5}};
  for (const Range& r : ranges)
    for (std::uint32_t i = 0; i < r.bytes; ++i)
      ASSERT_EQ(ram::read(machine.bus, kCtx + r.start + i, 1), r.value) << std::hex << r.start + i;
  // Each of the eight words from +0xF20 to +0xF3C is set to 1.
  for (std::uint32_t w : {0xF20u, 0xF24u, 0xF28u, 0xF2Cu, 0xF30u, 0xF34u, 0xF38u, 0xF3Cu})
    EXPECT_EQ(ram::read(machine.bus, kCtx + w, 4), 1u) << std::hex << w;

  // A length word larger than the context's buffers clears no more than they hold.
  ram::write(machine.bus, kCtx + 0xF10, 0x5A5A5A5A, 4);
  // With length 0xFFFFFFFF, the last byte before +0xF00 is cleared while +0xF10 keeps its marker.
  ram::write(machine.bus, kCtx + 0xFA8, 0xFFFFFFFF, 4);
  EXPECT_EQ(call(kResetBuffers, {kCtx}), 0u);
  EXPECT_EQ(ram::read(machine.bus, kCtx + 0xEFF, 1), 0u);
  EXPECT_EQ(ram::read(machine.bus, kCtx + 0xF10, 4), 0x5A5A5A5Au);

  // The next frame decodes like a fresh decoder's first frame.
  set_context(kCtx, 480, 320);
  put_frame(std::span(stream).subspan(40 * 30, 30));
  call(kDecodeFrame, {kCtx, kVoiceOut, 0});
  // The expected samples come from a decoder made straight from the table pack for 320 samples and
  // given the same frame 40.
  auto tables = siren::load_table_pack(util::read_file(voice_oracle("tables.tdtb")).value_or(util::Bytes{}));
  ASSERT_TRUE(tables);
  siren::SirenDecoder fresh = siren::make_decoder(*tables, 320);
  const auto want = siren::decode_frame(fresh, std::span(stream).subspan(40 * 30, 30), 480).samples;
  const auto got = samples_at(kVoiceOut, 320);
  // Compared as signed 16-bit values to match the reference samples.
  for (std::size_t i = 0; i < 320; ++i) ASSERT_EQ(static_cast<std::int16_t>(got[i]), want[i]) << i;
}

// Two ways the tables can be missing: no pack file, or a pack the loader refuses.
TEST_F(Voice, WithoutTablesTheOutputIsSilenceAndSaidOnce) {
  struct Case {
    const char* name;
    std::optional<util::Bytes> pack;
  };
  const Case cases[] = {{"no pack", std::nullopt}, {"refused pack", util::Bytes{'T', 'D', 'T', 'B', 1, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.messages.clear();
    // Each case starts with fresh voice state, no messages and no callback count.
    machine.voice = {};
    host.calls = 0;
    // std::filesystem::remove returns false without throwing when the file is absent, as in the
    // first case.
    fs::remove(folder / "engine/g7221.pack");
    if (c.pack) {
      ASSERT_TRUE(util::write_file(folder / "engine/g7221.pack", *c.pack));
    }
    set_context(kCtx, 480, 320);
    put_frame(std::vector<std::uint16_t>(30, 0xFFFF));
    for (int round = 0; round < 2; ++round) {
      // 330 halfwords of 0xBEEF, ten more than a frame, to show the write stops at 320.
      for (std::uint32_t i = 0; i < 330; ++i) ram::write(machine.bus, kVoiceOut + 2 * i, 0xBEEF, 2);
      EXPECT_EQ(call(kDecodeFrame, {kCtx, kVoiceOut, 0}), 320u);
      EXPECT_EQ(samples_at(kVoiceOut, 320), std::vector<std::uint16_t>(320, 0));
      EXPECT_EQ(ram::read(machine.bus, kVoiceOut + 640, 2), 0xBEEFu);
    }
    // The callback is still asked for the frame on each of the two calls.
    EXPECT_EQ(host.calls, 2);
    EXPECT_EQ(charged(), 0u);
    EXPECT_EQ(machine.voice.decoded_frames, 0u);
    // Two silent calls give one message.
    ASSERT_EQ(machine.messages.size(), 1u);
    EXPECT_TRUE(machine.messages[0].starts_with("voices are silent because the voice tables are missing"));
  }
  // The load is tried again on the next call, and decoding starts once the pack is there.
  install_pack();
  call(kDecodeFrame, {kCtx, kVoiceOut, 0});
  EXPECT_EQ(machine.voice.decoded_frames, 1u);
  // Charged as one 320-sample frame.
  EXPECT_EQ(charged(), 85'872u);
}

// 961 bits is one more than the 960 of the longer mode. The call still returns the length word and
// asks the callback, but it leaves the output as it was and charges nothing.
TEST_F(Voice, FramesLongerThanTheStandardsAreNotDecoded) {
  install_pack();
  set_context(kCtx, 961, 640);
  put_frame(std::vector<std::uint16_t>(61, 0xFFFF));
  for (std::uint32_t i = 0; i < 640; ++i) ram::write(machine.bus, kVoiceOut + 2 * i, 0xBEEF, 2);
  EXPECT_EQ(call(kDecodeFrame, {kCtx, kVoiceOut, 0}), 640u);
  EXPECT_EQ(samples_at(kVoiceOut, 640), std::vector<std::uint16_t>(640, 0xBEEF));
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(charged(), 0u);
  EXPECT_EQ(machine.voice.decoded_frames, 0u);
  // Even an all-ones bit count and length return the length word unchanged.
  set_context(kCtx, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_EQ(call(kDecodeFrame, {kCtx, kVoiceOut, 0}), 0xFFFFFFFFu);
  EXPECT_EQ(charged(), 0u);
}

// Time follows the samples the decoder writes (320 or 640 a frame), whatever the length word claims.
TEST_F(Voice, TimeIsChargedByTheFrameTheDecoderWrites) {
  install_pack();
  // Lengths other than 320, including 0, 321 and 0xFFFFFFFF, charge the 640-sample amount.
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {320, 85'872}, {640, 171'744}, {0, 171'744}, {321, 171'744}, {0xFFFFFFFF, 171'744}};
  // Each case uses a new decoder index, so every frame goes to a fresh decoder.
  std::uint32_t index = 0;
  for (const auto& [length, charge] : cases) {
    set_context(kCtx, 480, length);
    put_frame(std::vector<std::uint16_t>(30, 0x5555));
    const std::uint64_t before = charged();
    // The return value stays the length word as given.
    EXPECT_EQ(call(kDecodeFrame, {kCtx, kVoiceOut, index++}), length);
    EXPECT_EQ(charged() - before, charge) << length;
  }
}

// The charge is length × 171,744 / 640: 320 gives 85,872. It is done in 64 bits because 0xFFFFFFFF
// × 171,744 does not fit in 32.
TEST(VoiceCharge, ComputedIn64Bits) {
  EXPECT_EQ(natives::decode_charge(320), 85'872u);
  EXPECT_EQ(natives::decode_charge(640), 171'744u);
  EXPECT_EQ(natives::decode_charge(0xFFFFFFFF), 0xFFFFFFFFull * 171'744 / 640);
}

// Bytes 0x10 to 0x17 sit at kFrameAt. Halfword indices run from first up to but not including end,
// each built low byte first. So (1, 3) gives 0x1312 and 0x1514, and an empty or reversed range
// gives nothing.
TEST(VoiceWords, ReadLittleEndianHalfwordsFromFirstToEnd) {
  ram::MemoryBus bus = support::blank_bus();
  for (std::uint32_t i = 0; i < 8; ++i) ram::write(bus, kFrameAt + i, 0x10 + i, 1);
  EXPECT_EQ(natives::read_frame_words(bus, kFrameAt, 1, 3), (std::vector<std::uint16_t>{0x1312, 0x1514}));
  EXPECT_EQ(natives::read_frame_words(bus, kFrameAt, 0, 1), (std::vector<std::uint16_t>{0x1110}));
  EXPECT_TRUE(natives::read_frame_words(bus, kFrameAt, 3, 3).empty());
  EXPECT_TRUE(natives::read_frame_words(bus, kFrameAt, 4, 2).empty());
}

}  // namespace

#include "natives/game/g7221.h"

#include <array>

#include "core/ext/call.h"
#include "core/machine.h"

namespace natives {

namespace {

// The guest decoder context.
constexpr std::uint32_t kBufferA[2] = {0x000, 0x500};
constexpr std::uint32_t kBufferB[2] = {0xA00, 0xC80};
constexpr std::uint32_t kStateWord[2] = {0xF00, 0xF04};
constexpr std::uint32_t kFourWords[2] = {0xF20, 0xF30};
constexpr std::uint32_t kCallbackArgument = 0xF80;
constexpr std::uint32_t kCallback = 0xF90;
constexpr std::uint32_t kBitsPerFrame = 0xFA0;
constexpr std::uint32_t kFrameLength = 0xFA8;
// The context's buffers hold at most this many samples (buffer A of decoder 0 ends where decoder 1's
// begins), so a reset never clears more whatever the length word says.
constexpr std::uint32_t kMaxContextSamples = 640;

// The tables of the content folder's pack, loaded on the first need; none while it cannot be read. The
// first failure is told once, since without the tables every voice stays silent.
const siren::TablePack* voice_tables(runtime::Machine& machine) {
  VoiceState& voice = machine.voice;
  if (voice.tables) return voice.tables.get();
  auto data = util::read_file(machine.engine.content_folder / "engine/g7221.pack");
  auto pack = data ? siren::load_table_pack(*data) : util::Result<std::shared_ptr<const siren::TablePack>>(
                                                          std::unexpected(data.error()));
  if (pack) {
    voice.tables = std::move(*pack);
    return voice.tables.get();
  }
  if (!voice.told_silent) {
    voice.told_silent = true;
    machine.messages.push_back("voices are silent because the voice tables are missing (engine/g7221.pack: " +
                               pack.error() + ")");
  }
  return nullptr;
}

void write_samples(ram::MemoryBus& bus, std::uint32_t out, std::span<const std::int16_t> samples) {
  for (std::size_t i = 0; i < samples.size(); ++i)
    ram::write(bus, out + static_cast<std::uint32_t>(2 * i), static_cast<std::uint16_t>(samples[i]), 2);
}

}  // namespace

std::vector<std::uint16_t> read_frame_words(const ram::MemoryBus& bus, std::uint32_t address, std::uint32_t first,
                                            std::uint32_t end) {
  std::vector<std::uint16_t> words;
  if (end > first) words.reserve(end - first);
  for (std::uint32_t i = first; i < end; ++i) words.push_back(static_cast<std::uint16_t>(ram::read(bus, address + 2 * i, 2)));
  return words;
}

std::uint32_t G7221_DecodeFrame(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args,
                                std::uint32_t count) {
  const std::uint32_t ctx = ext::arg(args, count, 0);
  const std::uint32_t out = ext::arg(args, count, 1);
  const std::uint32_t index = ext::arg(args, count, 2);
  const std::uint32_t callback = ram::read(machine.bus, ctx + kCallback, 4);
  const std::uint32_t argument = ram::read(machine.bus, ctx + kCallbackArgument, 4);
  const std::uint32_t bits = ram::read(machine.bus, ctx + kBitsPerFrame, 4);
  const std::uint32_t length = ram::read(machine.bus, ctx + kFrameLength, 4);

  // The callback runs on every call, so the game's own stream position advances.
  const std::array callback_args{ext::NativeArg::word(argument)};
  const std::uint32_t words_at = ext::call(machine, host, callback, callback_args, 1);
  // No frame of the standard is longer; a larger count is not a frame this decoder can take.
  if (bits > siren::kMaxFrameBits) return length;
  const auto words = read_frame_words(machine.bus, words_at, 0, (bits + 15) / 16);

  std::array<std::int16_t, siren::kMaxFrameLength> samples{};
  if (!voice_tables(machine)) {
    // Silence rather than whatever the buffer held before.
    write_samples(machine.bus, out, std::span(samples).first(length == 320 ? 320 : 640));
    return length;
  }
  auto [it, fresh] = machine.voice.decoders.try_emplace({ctx, index});
  siren::SirenDecoder& decoder = it->second;
  if (fresh) decoder = siren::make_decoder(machine.voice.tables, length);
  siren::decode_frame(decoder, words, bits, samples);
  ++machine.voice.decoded_frames;
  // By the samples the decoder writes, not by the length word, which only picks 320 or 640.
  machine.charge_time(decode_charge(static_cast<std::uint32_t>(decoder.frame_length)));
  write_samples(machine.bus, out, std::span(samples).first(static_cast<std::size_t>(decoder.frame_length)));
  return length;
}

std::uint32_t G7221_ResetDecoderBuffers(runtime::Machine& machine, ext::Host&, ext::NativeArgs args,
                                        std::uint32_t count) {
  const std::uint32_t ctx = ext::arg(args, count, 0);
  const std::uint32_t length = std::min(ram::read(machine.bus, ctx + kFrameLength, 4), kMaxContextSamples);
  for (std::uint32_t decoder = 0; decoder < 2; ++decoder) {
    for (std::uint32_t i = 0; i < 2 * length; ++i) ram::write(machine.bus, ctx + kBufferA[decoder] + i, 0, 1);
    for (std::uint32_t i = 0; i < length; ++i) ram::write(machine.bus, ctx + kBufferB[decoder] + i, 0, 1);
    for (std::uint32_t w = 0; w < 4; ++w) ram::write(machine.bus, ctx + kFourWords[decoder] + 4 * w, 1, 4);
    ram::write(machine.bus, ctx + kStateWord[decoder], 0, 4);
    machine.voice.decoders.erase({ctx, decoder});
  }
  return 0;
}

}  // namespace natives

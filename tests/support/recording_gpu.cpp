/*
 * Stands in for the GPU backend so presenter code runs without a device. set_3d and
 * capture_to_slot accept their input and keep nothing, and compose_engines always fails. The two
 * upload methods each append one GpuUpload to the public `slots` or `sprites` vector for tests to
 * inspect.
 */
#include "support/recording_gpu.h"

namespace support {

std::expected<void, std::string> RecordingGpu::set_3d(std::uint64_t, std::uint32_t, const ppu::Rgb555Picture&,
                                                      const std::vector<std::uint8_t>*) {
  return {};
}

std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> RecordingGpu::compose_engines(
    std::uint64_t, const ppu::EngineLayers&, const ppu::EngineLayers&, bool, std::uint32_t,
    const present::SlotWidths&) {
  return std::unexpected(std::string("the recording GPU composes nothing"));
}

std::expected<bool, std::string> RecordingGpu::capture_to_slot(std::uint64_t, const ppu::EngineLayers&, std::uint32_t,
                                                               bool, std::uint32_t, std::uint32_t,
                                                               const present::SlotWidths&) {
  // No error, but false: the call succeeds and reports that nothing was captured into the slot.
  return false;
}

std::expected<void, std::string> RecordingGpu::upload_slot(std::uint64_t, std::uint32_t slot,
                                                           std::span<const std::uint32_t> words) {
  // A slot upload has no OAM index or width, so those stay 0; with keep_words off the words vector
  // stays empty and only the slot number is kept.
  slots.push_back({slot, 0, 0, keep_words ? std::vector<std::uint32_t>(words.begin(), words.end()) : std::vector<std::uint32_t>{}});
  return {};
}

std::expected<void, std::string> RecordingGpu::upload_sprites(std::uint64_t, std::uint32_t engine,
                                                              std::uint32_t oam_index, std::uint32_t width,
                                                              std::span<const std::uint32_t> words) {
  sprites.push_back(
      {engine, oam_index, width, keep_words ? std::vector<std::uint32_t>(words.begin(), words.end()) : std::vector<std::uint32_t>{}});
  return {};
}

}  // namespace support

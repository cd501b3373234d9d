// A GPU renderer for the presenter's tests and benchmarks that draws nothing and records what it is given:
// pool-slot and sprite uploads with their words. Its plane slot size is settable (the large or the small
// slots of a device).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "present/gpu_renderer.h"

namespace support {

struct GpuUpload {
  std::uint32_t slot_or_engine = 0;  // pool slot, or the engine of a sprite
  std::uint32_t oam_index = 0;       // sprites only
  std::uint32_t width = 0;           // sprites only
  std::vector<std::uint32_t> words;
};

class RecordingGpu final : public present::GpuBackend {
 public:
  std::string adapter_name() const override { return "recording"; }
  std::expected<void, std::string> set_3d(std::uint64_t, std::uint32_t, const ppu::Rgb555Picture&,
                                          const std::vector<std::uint8_t>*) override;
  // Draws no 3D: the presenter's enhancement steps under test never read it.
  std::expected<void, std::string> draw_3d(const ram::MemoryBus&, const gx::GeometryFrame&,
                                           const present::Draw3dRequest&, std::uint32_t) override {
    return {};
  }
  void note_captured_bank(std::uint32_t) override {}
  // Composes nothing: an error, so a presenter using it falls back to the CPU.
  std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> compose_engines(
      std::uint64_t, const ppu::EngineLayers&, const ppu::EngineLayers&, bool, std::uint32_t,
      const present::SlotWidths&) override;
  std::expected<bool, std::string> capture_to_slot(std::uint64_t, const ppu::EngineLayers&, std::uint32_t, bool,
                                                   std::uint32_t, std::uint32_t, const present::SlotWidths&) override;
  std::expected<void, std::string> upload_slot(std::uint64_t, std::uint32_t slot,
                                               std::span<const std::uint32_t> words) override;
  std::expected<std::uint64_t, std::string> plane_slot_words(std::uint64_t) override { return capacity; }
  std::expected<void, std::string> upload_sprites(std::uint64_t, std::uint32_t engine, std::uint32_t oam_index,
                                                  std::uint32_t width, std::span<const std::uint32_t> words) override;

  std::uint64_t capacity = 0x40000;
  bool keep_words = true;  // false: only the upload is recorded
  std::vector<GpuUpload> slots, sprites;
};

}  // namespace support

/*
 * Builds test machines around a 1 MiB static image. The assembled routines are read once and
 * copied to kRoutineBase at construction, and tests plant more bytes. write and boot then wrap the
 * image into a content folder, load it as an engine image and create the machine. recorded_call
 * reads back what RecordArgs stored.
 */
#include "support/guest_kit.h"

#include <fmt/format.h>

#include "natives/sdk/engine_image.h"
#include "support/bus_fixture.h"
#include "support/cartridge.h"

namespace support {

namespace {

const util::Bytes& routine_image() {
  // The file is read once per process. When the build has no routines it stays empty, and
  // guest_routines_available treats empty as unavailable.
  static const util::Bytes image = [] {
#ifdef TD_GUEST_ROUTINES
    if (auto bytes = util::read_file(TD_GUEST_ROUTINES)) return *std::move(bytes);
#endif
    return util::Bytes{};
  }();
  return image;
}

}  // namespace

bool guest_routines_available() { return !routine_image().empty(); }

RecordedCall recorded_call(const ram::MemoryBus& bus) {
  RecordedCall out;
  // The layout is: call count at kRecordBase, r0-r3 at +4 to +16, the stack words at +20 to +32,
  // and lr at +36.
  out.calls = ram::read32(bus, kRecordBase);
  for (std::uint32_t i = 0; i < 4; ++i) {
    out.registers[i] = ram::read32(bus, kRecordBase + 4 + 4 * i);
    out.stack[i] = ram::read32(bus, kRecordBase + 20 + 4 * i);
  }
  out.lr = ram::read32(bus, kRecordBase + 36);
  return out;
}

GuestKit::GuestKit() : image_(kKitImageSize, 0) {
  if (guest_routines_available()) plant_bytes(kRoutineBase, routine_image());
}

void GuestKit::plant_bytes(std::uint32_t address, util::ByteView bytes) {
  // The 64-bit offset keeps `offset + bytes.size()` from wrapping. Addresses below kKitBase are
  // rejected by the explicit test.
  const std::uint64_t offset = std::uint64_t{address} - kKitBase;
  if (address < kKitBase || offset + bytes.size() > image_.size())
    util::fatal(fmt::format("guest kit: {:#x} bytes at {:#x} outside the image", bytes.size(), address));
  std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void GuestKit::plant(std::uint32_t address, std::uint32_t word) {
  util::Bytes bytes(4);
  put_u32(bytes, 0, word);
  plant_bytes(address, bytes);
}

std::uint32_t GuestKit::routine(Routine which) const {
  const auto& image = routine_image();
  // The image begins with one address word per Routine in enum order, so ThumbSum is read from
  // byte 4.
  const std::size_t at = 4 * static_cast<std::size_t>(which);
  if (at + 4 > image.size()) util::fatal("guest kit: the routines were not assembled");
  return get_u32(image, at);
}

void GuestKit::write(const std::filesystem::path& folder) const {
  // A copy keeps write const and leaves `content` untouched when its static image and base are
  // replaced.
  ContentFolder out = content;
  StaticImage image;
  image.code = image_;
  image.base = kKitBase;
  out.static_image = image.build();
  out.static_base = kKitBase;
  out.write(folder);
}

std::unique_ptr<runtime::Machine> GuestKit::boot(const std::filesystem::path& folder) const {
  write(folder);
  auto engine = sdk::load_engine_image(folder);
  if (!engine) util::fatal("guest kit: " + engine.error());
  return runtime::new_machine(*std::move(engine));
}

}  // namespace support

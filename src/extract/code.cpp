/*
 * Turns the card's ARM9 program into plain images. The static image is unpacked from its BLZ tail
 * when the module parameters found inside it say so. The autoload table in those parameters yields
 * the two tightly coupled memory blocks. Each overlay entry is cut from the card through the
 * allocation table and unpacked when its packed flag is set. write_code_image runs these steps in
 * that order, writes each image into engine, and gathers base, size, bss and SHA-1 into one JSON
 * map that it writes last.
 */
#include "extract/code.h"

#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "extract/lz.h"

namespace extract {
namespace {

// The first unaligned position of the module parameters' magic word, if any.
std::optional<std::size_t> find_params_magic(util::ByteView image) {
  // The bytes of kModuleParamsMagic in little-endian order, so a match is that word as stored in
  // the image.
  static constexpr std::uint8_t kMagic[4] = {0x21, 0x06, 0xC0, 0xDE};
  if (image.size() < 4) return std::nullopt;
  const std::uint8_t* begin = image.data();
  const std::uint8_t* p = begin;
  // Candidates start below size - 3, so every memcmp has four bytes: a 4-byte image tests only
  // position 0, a 10-byte one positions 0 to 6.
  const std::uint8_t* const last = begin + image.size() - 3;
  while (p < last) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, kMagic[0], static_cast<std::size_t>(last - p)));
    if (!p) return std::nullopt;
    if (std::memcmp(p, kMagic, 4) == 0) return static_cast<std::size_t>(p - begin);
    // A first byte without the rest: the search resumes one byte on, so overlapping candidates are
    // still found.
    ++p;
  }
  return std::nullopt;
}

std::string block_name(std::uint32_t address) {
  if (address == kItcmAddress) return "itcm";
  if (address == kDtcmAddress) return "dtcm";
  return "other";
}

// One overlay table entry: unpacked, written as ov{:02}.bin, described in the memory map.
ExtractResult<void> write_overlay(util::ByteView rom, std::uint64_t entry_at, const std::filesystem::path& engine,
                                  nlohmann::json& map) {
  std::uint32_t w[8];
  for (int k = 0; k < 8; ++k) w[k] = bytes::u32_at(rom, entry_at + 4u * k);
  const std::uint32_t id = w[0], load = w[1], bss = w[3], sinit_start = w[4], sinit_end = w[5], file_id = w[6],
                      flags = w[7];
  // The file id picks an 8-byte start/end pair in the allocation table at header offset 0x48: file
  // 3 with the table at 0x1000 is read at 0x1018.
  const std::uint64_t fat_at = std::uint64_t{header_u32(rom, 0x48)} + std::uint64_t{file_id} * 8;
  if (!bytes::fits(rom, fat_at, 8)) return damaged(fmt::format("overlay {} outside the image", id));
  const std::uint32_t start = bytes::u32_at(rom, fat_at), end = bytes::u32_at(rom, fat_at + 4);
  // An end equal to start gives an empty overlay; a start past the end or an end past the card is
  // refused before the subspan is taken.
  if (end < start || end > rom.size()) return damaged(fmt::format("overlay {} outside the image", id));

  util::ByteView stored = rom.subspan(start, end - start);
  util::Bytes bytes;
  if (flags & kOverlayPacked) {
    // The low 24 bits of flags give the packed length. A length of 0, or one past the stored
    // bytes, decodes up to the stored end, as flags 0x01000000 do.
    const std::uint32_t packed_len = flags & 0xFFFFFF;
    const std::uint64_t region_end = packed_len != 0 && packed_len <= stored.size() ? packed_len : stored.size();
    auto unpacked = decompress_blz(stored, region_end);
    if (!unpacked) return std::unexpected(unpacked.error());
    bytes = std::move(*unpacked);
  } else {
    bytes.assign(stored.begin(), stored.end());
  }
  // {:02} only pads: id 7 gives ov07, id 123 gives ov123.
  const std::string name = fmt::format("ov{:02}", id);
  if (auto r = write_bytes(engine / (name + ".bin"), bytes); !r) return r;
  map[name] = {{"base", load},
               {"size", bytes.size()},
               {"bss", bss},
               {"sinit", {sinit_start, sinit_end}},
               {"sha1", sha1_hex(bytes)}};
  return {};
}

}  // namespace

ExtractResult<util::Bytes> read_arm9(util::ByteView rom) {
  // Both are 32-bit header words widened to 64 bits, so their sum cannot wrap before the bounds
  // check.
  const std::uint64_t offset = header_u32(rom, 0x20);
  const std::uint64_t size = header_u32(rom, 0x2C);
  if (offset + size > rom.size()) return damaged("ARM9 outside the image");
  util::ByteView arm9 = rom.subspan(offset, size);
  auto p = find_params_magic(arm9);
  // Without module parameters the program is taken as stored.
  if (!p) return util::Bytes(arm9.begin(), arm9.end());
  // The compressed-end word stands 8 bytes before the magic; without room for it the
  // parameters are cut off and the packed tail cannot be found.
  if (*p < 8) return damaged("BLZ stream");
  // A guest address where the packed data ends; minus the load address it becomes an offset into
  // arm9, e.g. 0x020A1234 with load 0x02000000 gives region end 0xA1234.
  const std::uint32_t compressed_end = bytes::u32_at(arm9, *p - 8);
  // A zero compressed end marks an image that is not packed.
  if (compressed_end == 0) return util::Bytes(arm9.begin(), arm9.end());
  const std::uint64_t load = header_u32(rom, 0x28);
  // Below the load address the difference wraps to a huge region end, which the reader refuses.
  return decompress_blz(arm9, std::uint64_t{compressed_end} - load);
}

ExtractResult<std::vector<AutoloadBlock>> write_autoloads(util::ByteView rom, util::ByteView image) {
  std::vector<AutoloadBlock> blocks;
  const std::uint64_t load = header_u32(rom, 0x28);
  auto p = find_params_magic(image);
  if (!p) return blocks;
  if (*p < 0x1C) return damaged("autoloads outside the image");
  // The magic sits 0x1C into the parameters; their first three words are the table's start and end
  // and the block data's start, all guest addresses.
  const std::size_t params = *p - 0x1C;
  const std::uint64_t table_start = bytes::u32_at(image, params), table_end = bytes::u32_at(image, params + 4);
  const std::uint64_t data_start = bytes::u32_at(image, params + 8);
  // An empty or reversed table gives no blocks rather than an error.
  if (table_start >= table_end) return blocks;
  // Guest addresses below the load address wrap to offsets far past the image and are refused.
  std::uint64_t d = data_start - load;
  // Each 12-byte entry holds a block's address, size and bss. The blocks' data lie back to back
  // from data_start, so d advances by each size.
  for (std::uint64_t t = table_start; t < table_end; t += 12) {
    const std::uint64_t at = t - load;
    if (!bytes::fits(image, at, 12)) return damaged("autoloads outside the image");
    const std::uint32_t address = bytes::u32_at(image, at), size = bytes::u32_at(image, at + 4), bss = bytes::u32_at(image, at + 8);
    if (!bytes::fits(image, d, size)) return damaged("autoloads outside the image");
    auto bytes = image.subspan(d, size);
    blocks.push_back({block_name(address), util::Bytes(bytes.begin(), bytes.end()), address, bss});
    d += size;
  }
  return blocks;
}

ExtractResult<util::Bytes> write_code_image(util::ByteView rom, const std::filesystem::path& engine) {
  auto image = read_arm9(rom);
  if (!image) return image;
  if (auto r = write_bytes(engine / "static.bin", *image); !r) return std::unexpected(r.error());
  nlohmann::json map = nlohmann::json::object();
  map["static"] = {{"base", kStaticBase}, {"size", image->size()}, {"sha1", sha1_hex(*image)}};

  auto blocks = write_autoloads(rom, *image);
  if (!blocks) return std::unexpected(blocks.error());
  for (const auto& b : *blocks) {
    // Blocks named other are not written or mapped; a second block at the same address overwrites
    // the first's file and map entry.
    if (b.name != "itcm" && b.name != "dtcm") continue;
    if (auto r = write_bytes(engine / fmt::format("{}.bin", b.name), b.bytes); !r) return std::unexpected(r.error());
    map[b.name] = {{"base", b.address}, {"size", b.bytes.size()}, {"bss", b.bss}, {"sha1", sha1_hex(b.bytes)}};
  }

  const std::uint64_t table = header_u32(rom, 0x50);
  // The table size is in bytes at 32 per entry, and a remainder is dropped: 0x68 bytes gives 3
  // overlays.
  const std::uint64_t count = header_u32(rom, 0x54) / 32;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!bytes::fits(rom, table + 32 * i, 32)) return damaged("overlay table outside the image");
    if (auto r = write_overlay(rom, table + 32 * i, engine, map); !r) return std::unexpected(r.error());
  }
  // The map is written only after every image has been written.
  const std::string text = util::json_pretty(map);
  if (auto r = write_bytes(engine / "memory_map.json", util::as_bytes(text)); !r) return std::unexpected(r.error());
  return image;
}

}  // namespace extract

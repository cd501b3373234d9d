#include "present/assets/nitro.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

namespace nitro {
namespace {

// Four bytes from `at` (already known to lie inside the data), last byte first.
std::string reversed_tag(util::ByteView data, std::uint64_t at) {
  const std::uint8_t tag[4] = {data[at + 3], data[at + 2], data[at + 1], data[at]};
  return util::latin1_to_utf8(tag);
}

// The file's bytes from `start` on, `size` of them, both cut at the end of the file.
util::Bytes clamped_copy(util::ByteView data, std::uint64_t start, std::uint64_t size) {
  start = std::min<std::uint64_t>(start, data.size());
  const std::uint64_t n = std::min<std::uint64_t>(size, data.size() - start);
  return util::Bytes(data.begin() + static_cast<std::ptrdiff_t>(start),
                     data.begin() + static_cast<std::ptrdiff_t>(start + n));
}

// One field of a block: where it is, its width's reader, and where its value goes.
struct Field {
  std::uint64_t at;
  util::Result<std::uint32_t> (*read)(util::ByteView, std::uint64_t);
  std::uint32_t* out;
};

// The fields in the file's order, so that the first one past the end is the one named.
util::Status read_fields(util::ByteView data, std::initializer_list<Field> fields) {
  for (const Field& f : fields) {
    auto v = f.read(data, f.at);
    if (!v) return util::fail(std::move(v.error()));
    *f.out = *v;
  }
  return {};
}

util::Result<std::uint64_t> block_of(util::ByteView data, std::string_view tag) {
  auto file = parse_container(data);
  if (!file) return util::fail(std::move(file.error()));
  return find_block(*file, tag);
}

}  // namespace

util::Result<NitroFile> parse_container(util::ByteView data) {
  if (data.size() < 16) return util::fail("too short");
  const std::uint64_t header_size = bytes::u16_at(data, 12);
  const std::uint32_t count = bytes::u16_at(data, 14);
  NitroFile file;
  std::uint64_t d = header_size;  // at most 0xFFFF + 0xFFFF blocks of 4 GiB: no overflow in 64 bits
  for (std::uint32_t i = 0; i < count; ++i) {
    auto size = read_u32(data, d + 4);
    if (!size) return util::fail(std::move(size.error()));
    if (*size < 8) return util::fail("bad block size");
    file.blocks[reversed_tag(data, d)] = {d + 8, *size - 8u};
    d += *size;
  }
  file.file_tag = reversed_tag(data, 0);
  return file;
}

util::Result<std::uint64_t> find_block(const NitroFile& file, std::string_view tag) {
  auto it = file.blocks.find(std::string(tag));
  if (it == file.blocks.end()) return util::fail(fmt::format("missing block {}", tag));
  return it->second.offset;
}

util::Result<NcgrChar> parse_ncgr(util::ByteView data) {
  auto o = block_of(data, "CHAR");
  if (!o) return util::fail(std::move(o.error()));
  NcgrChar c;
  std::uint32_t depth = 0, tile_size = 0, tile_offset = 0, linear = 0;
  auto fields = read_fields(data, {{*o, read_u16, &c.height},
                                   {*o + 2, read_u16, &c.width},
                                   {*o + 4, read_u32, &depth},
                                   {*o + 8, read_u32, &c.mapping},
                                   {*o + 12, read_u8, &linear},
                                   {*o + 16, read_u32, &tile_size},
                                   {*o + 20, read_u32, &tile_offset}});
  if (!fields) return util::fail(std::move(fields.error()));
  c.bits_per_pixel = depth == 3 ? 4 : 8;
  c.linear = linear == 1;
  c.tiles = clamped_copy(data, *o + tile_offset, tile_size);
  return c;
}

util::Result<NscrScreen> parse_nscr(util::ByteView data) {
  auto o = block_of(data, "SCRN");
  if (!o) return util::fail(std::move(o.error()));
  NscrScreen s;
  std::uint32_t map_size = 0;
  auto fields = read_fields(data, {{*o, read_u16, &s.width},
                                   {*o + 2, read_u16, &s.height},
                                   {*o + 4, read_u16, &s.format0},
                                   {*o + 6, read_u16, &s.format1},
                                   {*o + 8, read_u32, &map_size}});
  if (!fields) return util::fail(std::move(fields.error()));
  s.map = clamped_copy(data, *o + 12, map_size);
  return s;
}

}  // namespace nitro

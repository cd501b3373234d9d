/*
 * Builds test archives from named records, each stored either raw or LZ10/LZ11-compressed. `build`
 * writes a 12-byte header with the magic and the record count, then a table with one entry per
 * record, then the stored data. Each entry holds the data offset, the stored size, the unpacked
 * size and a fixed-width name.
 */
#include "support/archive.h"

#include <algorithm>

#include "support/cartridge.h"
#include "support/lz.h"

namespace support {

// Raw records store 0 as their unpacked size.
ArchiveBuilder& ArchiveBuilder::add(std::string name, util::Bytes data) {
  records.push_back({std::move(name), std::move(data), 0});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::add_lz10(std::string name, const util::Bytes& data) {
  // The unpacked size is the length of the original data before compression.
  records.push_back({std::move(name), encode_lz10(data), static_cast<std::uint32_t>(data.size())});
  return *this;
}

ArchiveBuilder& ArchiveBuilder::add_lz11(std::string name, const util::Bytes& data) {
  records.push_back({std::move(name), encode_lz11(data), static_cast<std::uint32_t>(data.size())});
  return *this;
}

util::Bytes ArchiveBuilder::build() const {
  // Each table entry is 12 bytes of offsets and sizes plus the name field; a 20-byte name field
  // gives a 32-byte stride.
  const std::size_t stride = 12 + name_field;
  util::Bytes out(12 + records.size() * stride, 0);
  put_u32(out, 0, 0x00015618);
  put_u16(out, 4, static_cast<std::uint16_t>(records.size()));
  put_u16(out, 6, 0xBEEF);  // header bytes the reader ignores
  put_u32(out, 8, 0xCAFEF00D);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    std::size_t at = 12 + i * stride;
    // The first entry starts right after the table: its offset is what gives the stride.
    if (i > 0) out.resize((out.size() + 3) & ~std::size_t{3});
    // The offset is the current end of the output, where this record's data is appended below.
    put_u32(out, at, static_cast<std::uint32_t>(out.size()));
    put_u32(out, at + 4, static_cast<std::uint32_t>(r.stored.size()));
    put_u32(out, at + 8, r.unpacked);
    // Names longer than `name_field` are cut, and shorter ones keep the zero padding from the
    // zero-filled table.
    std::copy_n(r.name.begin(), std::min<std::size_t>(r.name.size(), name_field), out.begin() + static_cast<long>(at + 12));
    out.insert(out.end(), r.stored.begin(), r.stored.end());
  }
  return out;
}

}  // namespace support

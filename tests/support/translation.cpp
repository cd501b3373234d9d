/*
 * Builds translation delta files for tests. Operations are LEB128-tagged literals and copies;
 * TranslationBuilder collects a JSON entry per file plus one shared operation stream. build then
 * packs a magic, the header length, the JSON header and the zlib-compressed operations.
 */
#include "support/translation.h"

#include <zlib.h>

#include "extract/rom.h"
#include "support/cartridge.h"

namespace support {

util::Bytes leb128(std::uint64_t value) {
  util::Bytes out;
  do {
    // Seven bits per byte, low bits first, with the high bit set on every byte but the last; 300
    // gives 0xAC 0x02, and 0 gives a single 0 byte.
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    out.push_back(value ? static_cast<std::uint8_t>(b | 0x80) : b);
  } while (value);
  return out;
}

util::Bytes literal_op(util::ByteView data) {
  // A low tag bit of 1 marks a literal, with the length above it; 3 bytes give tag 7.
  auto out = leb128((std::uint64_t{data.size()} << 1) | 1);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A low tag bit of 0 marks a copy of n bytes, and the reference offset follows.
util::Bytes copy_op(std::uint64_t offset, std::uint64_t n) { return join({leb128(n << 1), leb128(offset)}); }

util::Bytes join(std::initializer_list<util::Bytes> parts) {
  util::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

util::Bytes zlib_compress(util::ByteView data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  util::Bytes out(size);
  // Level 9; the buffer starts at the bound and shrinks to the compressed size.
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
    util::fatal("zlib compress2 failed");
  out.resize(size);
  return out;
}

std::uint64_t ReferenceModel::add(util::ByteView part) {
  std::uint64_t at = bytes_.size();
  bytes_.insert(bytes_.end(), part.begin(), part.end());
  // The returned start is the offset a later copy op names.
  return at;
}

TranslationBuilder& TranslationBuilder::add(std::string path, std::optional<std::string> ref,
                                            const util::Bytes& ops, util::ByteView result) {
  nlohmann::json f = {{"path", std::move(path)},
                      {"ops", ops.size()},
                      {"sha1", extract::sha1_hex(result)},
                      {"size", result.size()}};
  f["ref"] = ref ? nlohmann::json(*ref) : nlohmann::json(nullptr);
  files.push_back(std::move(f));
  // All files' operations share one stream in add order; each entry records only its own byte
  // count.
  operations.insert(operations.end(), ops.begin(), ops.end());
  return *this;
}

util::Bytes TranslationBuilder::build() const {
  nlohmann::json h = header;
  h["files"] = files;
  return raw(h.dump(), zlib_compress(operations));
}

util::Bytes TranslationBuilder::raw(std::string_view header_text, util::ByteView compressed_ops) {
  util::Bytes out = bytes_of("TDDELTA1");
  // The header length goes at offset 8, right after the magic, with the JSON text following.
  put_u32(out, 8, static_cast<std::uint32_t>(header_text.size()));
  out.insert(out.end(), header_text.begin(), header_text.end());
  out.insert(out.end(), compressed_ops.begin(), compressed_ops.end());
  return out;
}

}  // namespace support

// Builds translation files (TDDELTA1) for the tests: operation streams of literal and copy
// operations, file lists with references, and a model of a reference with its expansion so that
// copies can point into decompressed archive entries and descrambled scripts. Test tools only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util.h"

namespace support {

// Unsigned LEB128: seven bits a byte, least significant group first.
util::Bytes leb128(std::uint64_t value);
// One operation each: appends `data`; appends reference bytes [offset, offset + n).
util::Bytes literal_op(util::ByteView data);
util::Bytes copy_op(std::uint64_t offset, std::uint64_t n);
util::Bytes join(std::initializer_list<util::Bytes> parts);

// zlib (RFC 1950) of data, by zlib itself.
util::Bytes zlib_compress(util::ByteView data);

// The reference bytes of a file as the test expects them, written down part by part: the file's
// own bytes first, then each part its expansion should add, in order.
class ReferenceModel {
 public:
  // Appends a part and returns its offset in the reference.
  std::uint64_t add(util::ByteView part);
  const util::Bytes& bytes() const { return bytes_; }

 private:
  util::Bytes bytes_;
};

class TranslationBuilder {
 public:
  // Further header keys, as the real file carries them (ignored by the reader).
  nlohmann::json header = {{"version", 1}, {"rom_sha1", std::string(40, '0')}};
  std::vector<nlohmann::json> files;
  util::Bytes operations;  // the inflated stream: every file's operations one after another

  // A file rebuilt by `ops` from the reference at `ref` (none: null), expected to come out as
  // `result` (whose SHA-1 goes into the list).
  TranslationBuilder& add(std::string path, std::optional<std::string> ref, const util::Bytes& ops,
                          util::ByteView result);
  // The whole file: magic, header length, header JSON, compressed operations.
  util::Bytes build() const;
  // A file made of a header text and an operation stream exactly as given.
  static util::Bytes raw(std::string_view header_text, util::ByteView compressed_ops);
};

}  // namespace support

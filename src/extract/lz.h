// The DS's compressed formats as the game's card holds them: LZ10 and LZ11 entries of its archives,
// and the backward LZ format in which the ARM9 static image and the overlays are packed.
#pragma once

#include <cstdint>
#include <optional>

#include "extract/rom.h"
#include "util.h"

namespace extract {

// Nothing the DS can hold comes near this; a backward-LZ image that declares more is refused
// instead of allocated.
inline constexpr std::uint64_t kMaxDecodedSize = 64ull << 20;

// LZ10 (type 0x10) or LZ11 (type 0x11) data: exactly the declared size D (bytes 1-3), or none when
// the data is shorter than 4 bytes, of another type, ends early or refers before the output's start.
std::optional<util::Bytes> decompress_lz(util::ByteView data);

// Expands the backward-LZ region that ends at region_end (its 8-byte footer ends there). The result
// is data[0, region_end) decoded in place and grown by the footer's extra size. Every inconsistency
// is ExtractError::Damaged("BLZ stream").
ExtractResult<util::Bytes> decompress_blz(util::ByteView data, std::uint64_t region_end);

}  // namespace extract

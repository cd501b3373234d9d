/*
 * Loads replacement PNGs and writes dumps for a category and key. `candidate_paths` gives the
 * named file (when the name is acceptable), then the hex-key file. `load_mod` tries them in that
 * order, checking the file size, then the header size, then decoding through libpng into RGBA8.
 * `write_png` encodes only into the first candidate, and only when nothing is there yet; every
 * failure shares one warning flag, which `rearm_dump_warning` resets. libpng errors longjmp back
 * to the `setjmp` in `decode_rows` or `encode_rows`, which then return false.
 */
#include "present/texcache/files.h"

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util.h"

namespace texcache {

namespace fs = std::filesystem;

namespace {

// Files above this are no replacement image anyone made for a DS texture or plane.
constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
// Ancillary chunks (text, profiles) are of no use here and may not claim much memory.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// One flag for the whole process, shared by every thread that dumps.
std::atomic<bool>& dump_warned() {
  static std::atomic<bool> warned{false};
  return warned;
}

void warn_dump(const std::string& what) {
  // `exchange` returns the old value, so only the first failure after start or after
  // `rearm_dump_warning` is printed.
  if (!dump_warned().exchange(true)) util::diag("cannot write image dumps: {}\n", what);
}

// ---- libpng glue. Its errors come back by longjmp to the setjmp of the function that called it;
// between the two only plain data lives, and everything with a destructor sits outside.

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Comparing against the remaining count avoids overflowing `at + n`; `png_error` reaches
  // `on_error`, which jumps away, so the copy never runs past the end.
  if (n > r->bytes.size() - r->at) png_error(png, "truncated");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

void write_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

void flush_nothing(png_structp) {}
// A libpng error handler must not return; this jumps to the caller's `setjmp`, which turns the
// error into `false`.
[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped; only errors stop a decode or encode.
void on_warning(png_structp, png_const_charp) {}

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // The info pointer is passed only when it was created.
  ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};
struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// The decoded rows and what they hold; kept by the caller so that a longjmp skips no destructor.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int colour_type = 0;
  std::size_t row_bytes = 0;
  std::vector<std::uint8_t> raw;
  std::vector<png_bytep> rows;
};

bool decode_rows(std::span<const std::uint8_t> bytes, std::uint32_t max_side, Decoded& d) {
  MemoryReader reader{bytes};
  ReadStructs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!s.png) return false;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return false;
  // From here on, any libpng error lands back here and `d` may hold partial values, which callers
  // ignore on `false`.
  if (setjmp(png_jmpbuf(s.png))) return false;
  // libpng itself rejects sides above `max_side`, covering files whose IHDR is not where
  // `decode_png` looks for it.
  png_set_user_limits(s.png, max_side, max_side);
  png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  png_set_read_fn(s.png, &reader, read_bytes);
  png_read_info(s.png, s.info);
  const int colour = png_get_color_type(s.png, s.info);
  const int depth = png_get_bit_depth(s.png, s.info);
  // The transforms leave 8-bit gray, gray-alpha, RGB or RGBA, the four layouts `decode_png`
  // converts; a palette with tRNS becomes RGBA.
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  }
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (depth == 16) png_set_strip_16(s.png);  // keeps the high byte
  // Makes `png_read_image` deliver finished rows for interlaced images too.
  png_set_interlace_handling(s.png);
  // Without this update the colour type and row bytes below would describe the file, not the
  // transformed rows.
  png_read_update_info(s.png, s.info);
  d.width = png_get_image_width(s.png, s.info);
  d.height = png_get_image_height(s.png, s.info);
  d.colour_type = png_get_color_type(s.png, s.info);
  d.row_bytes = png_get_rowbytes(s.png, s.info);
  d.raw.resize(d.row_bytes * d.height);
  d.rows.resize(d.height);
  // Each row pointer aims into the single `raw` buffer, so the rows are contiguous.
  for (std::uint32_t y = 0; y < d.height; ++y) d.rows[y] = d.raw.data() + std::size_t{y} * d.row_bytes;
  png_read_image(s.png, d.rows.data());
  return true;
}

bool encode_rows(const Rgba8Image& image, const std::vector<png_bytep>& rows, std::vector<std::uint8_t>& out) {
  WriteStructs s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!s.png) return false;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return false;
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_write_fn(s.png, &out, write_bytes, flush_nothing);
  png_set_IHDR(s.png, s.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  // libpng's signature takes non-const row pointers.
  png_write_image(s.png, const_cast<png_bytepp>(rows.data()));
  png_write_end(s.png, nullptr);
  return true;
}

std::uint32_t big_endian32(std::span<const std::uint8_t> b, std::size_t at) {
  // PNG stores integers most significant byte first.
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool control_or_nul(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

bool safe_image_name(std::string_view name) {
  for (const char c : name)
    if (control_or_nul(c)) return false;
  // Refuses empty parts (so a leading "/" too), ".", "..", backslashes and NUL.
  return util::safe_relative_path(name);
}

std::vector<fs::path> candidate_paths(const fs::path& folder, std::string_view category, std::uint64_t key,
                                      const std::optional<std::string>& name) {
  std::vector<fs::path> out;
  const fs::path base = folder / fs::path(category);
  // The named file comes first, so it takes precedence; an unacceptable name is dropped and only
  // the key file remains. Key 0x1A gives "000000000000001a.png".
  if (name && safe_image_name(*name)) out.push_back(base / fs::path(*name + ".png"));
  out.push_back(base / fmt::format("{:016x}.png", key));
  return out;
}

bool dump_exists(const fs::path& folder, std::string_view category, std::uint64_t key,
                 const std::optional<std::string>& name) {
  for (const fs::path& p : candidate_paths(folder, category, key, name)) {
    std::error_code ec;
    // With `symlink_status`, a dangling link also counts as present; a status error counts as
    // absent.
    if (fs::exists(fs::symlink_status(p, ec))) return true;
  }
  return false;
}

void rearm_dump_warning() { dump_warned().store(false); }

void write_png(const fs::path& folder, std::string_view category, std::uint64_t key,
               const std::optional<std::string>& name, const RgbaF32Image& image) {
  // Dumps go only to the first candidate, the named one when the name is acceptable.
  const fs::path path = candidate_paths(folder, category, key, name).front();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return;  // dumps are never overwritten
  fs::create_directories(path.parent_path(), ec);
  if (ec) return warn_dump(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  const std::vector<std::uint8_t> png = encode_png(to_rgba8(image));
  // `encode_png` returns an empty vector for bad dimensions or a libpng failure.
  if (png.empty()) return warn_dump(fmt::format("cannot encode {}", path.string()));
  if (auto written = util::write_file_new(path, png); !written) warn_dump(written.error());
}

std::vector<std::uint8_t> encode_png(const Rgba8Image& image) {
  std::vector<std::uint8_t> out;
  // A zero side, or a pixel buffer not exactly width × height × 4 bytes, gives an empty result.
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4)
    return out;
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + std::size_t{y} * image.width * 4);
  // Output left over from a failed encode is discarded, so empty always means failure.
  if (!encode_rows(image, rows, out)) out.clear();
  return out;
}

std::expected<Rgba8Image, PngProblem> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  // The header's size fields, before libpng allocates anything for the image.
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0 &&
      (big_endian32(bytes, 16) > max_side || big_endian32(bytes, 20) > max_side))
    return std::unexpected(PngProblem::TooLarge);
  Decoded d;
  if (!decode_rows(bytes, max_side, d)) return std::unexpected(PngProblem::Unreadable);
  Rgba8Image out{d.width, d.height, std::vector<std::uint8_t>(std::size_t{d.width} * d.height * 4)};
  for (std::uint32_t y = 0; y < d.height; ++y) {
    const std::uint8_t* row = d.rows[y];
    for (std::uint32_t x = 0; x < d.width; ++x) {
      std::uint8_t* o = &out.pixels[(std::size_t{y} * d.width + x) * 4];
      switch (d.colour_type) {
        // Gray is copied into all three channels, with full alpha.
        case PNG_COLOR_TYPE_GRAY: o[0] = o[1] = o[2] = row[x], o[3] = 255; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: o[0] = o[1] = o[2] = row[2 * x], o[3] = row[2 * x + 1]; break;
        case PNG_COLOR_TYPE_RGB: std::memcpy(o, row + 3 * x, 3), o[3] = 255; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: std::memcpy(o, row + 4 * x, 4); break;
        // Any other layout rejects the whole image.
        default: return std::unexpected(PngProblem::Unreadable);
      }
    }
  }
  return out;
}

std::optional<Rgba8Image> load_mod(const fs::path& folder, std::string_view category, std::uint64_t key,
                                   const std::optional<std::string>& name, std::uint32_t max_side) {
  for (const fs::path& path : candidate_paths(folder, category, key, name)) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // A missing file, or a path whose size cannot be read, moves on to the next candidate.
    if (ec) continue;
    // Starting as TooLarge means a file over `kMaxFileBytes` is reported without being read.
    std::expected<Rgba8Image, PngProblem> image = std::unexpected(PngProblem::TooLarge);
    if (size <= kMaxFileBytes) {
      auto bytes = util::read_file(path);
      // A file that cannot be read is skipped silently.
      if (!bytes) continue;
      image = decode_png(*bytes, max_side);
    }
    if (image) return std::move(*image);
    // Only size problems are reported; an unreadable image just falls through to the next
    // candidate, and after the last one the result is none.
    if (image.error() == PngProblem::TooLarge)
      util::diag("replacement image {} is too large; skipped\n", path.string());
  }
  return std::nullopt;
}

}  // namespace texcache

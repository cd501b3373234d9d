#include "util.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace util {

void fatal(std::string message) { throw Fatal(std::move(message)); }

std::array<std::uint8_t, 20> sha1(ByteView data) {
  std::array<std::uint8_t, 20> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 || len != 20)
    fatal("SHA-1 is not available");
  return out;
}

std::uint64_t fnv1a64(ByteView data) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : data) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

namespace {
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string latin1_to_utf8(ByteView data) {
  std::string out;
  out.reserve(data.size());
  for (std::uint8_t b : data) append_code_point(out, b);
  return out;
}

std::string utf8_lossy(ByteView d) {
  // Replaces each maximal invalid subsequence by one U+FFFD, the way common decoders do.
  std::string out;
  std::size_t i = 0;
  while (i < d.size()) {
    std::uint8_t b = d[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      std::uint8_t lower = k == 0 ? lo : std::uint8_t{0x80};
      std::uint8_t upper = k == 0 ? hi : std::uint8_t{0xBF};
      if (j >= d.size() || d[j] < lower || d[j] > upper) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(d.data() + i), need + 1);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = j;
  }
  return out;
}

std::string json_pretty(const nlohmann::json& value) { return value.dump(2); }
std::string json_compact(const nlohmann::json& value) { return value.dump(); }

namespace {
// The library's own tree builder, stopped at the first error with its message kept instead of thrown.
struct JsonCapture : nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
  using nlohmann::detail::json_sax_dom_parser<nlohmann::json>::json_sax_dom_parser;
  std::string error;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }
};
}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  nlohmann::json value;
  JsonCapture capture(value, false);
  if (!nlohmann::json::sax_parse(text, &capture) || !capture.error.empty())
    return fail(capture.error.empty() ? std::string("parse error") : capture.error);
  return value;
}

std::optional<std::uint64_t> json_uint(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

bool safe_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!safe_component(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot open {}", path.string()));
  // A folder opens as a stream whose end lies at the largest offset; only plain files are read.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return fail(fmt::format("cannot read {}", path.string()));
  Bytes data;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return fail(fmt::format("cannot read {}", path.string()));
  data.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
    return fail(fmt::format("cannot read {}", path.string()));
  return data;
}

Result<Bytes> read_file_os(const std::filesystem::path& path) {
  auto os_error = [] { return std::error_code(errno, std::generic_category()).message(); };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(os_error());
  Bytes data;
  // The file's size as a hint, so that a large file is not copied over and over while it grows.
  std::error_code size_ec;
  if (auto size = std::filesystem::file_size(path, size_ec); !size_ec && size < (std::uint64_t{1} << 32))
    data.reserve(static_cast<std::size_t>(size));
  std::uint8_t chunk[65536];
  while (true) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
    data.insert(data.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(f)) {
    std::string text = os_error();
    std::fclose(f);
    return fail(std::move(text));
  }
  std::fclose(f);
  return data;
}

Status write_file(const std::filesystem::path& path, ByteView data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(fmt::format("cannot create {}", path.string()));
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return fail(fmt::format("cannot write {}", path.string()));
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, ByteView data) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (auto s = write_file(tmp, data); !s) return s;
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return fail(fmt::format("cannot replace {}", path.string()));
  }
  return {};
}

std::string hex(std::uint64_t value) { return fmt::format("{:#x}", value); }

}  // namespace util

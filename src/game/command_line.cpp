/*
 * Finds options by comparing whole arguments and turns their values into checked numbers. find
 * gives the first exact match. option_value builds on it and refuses a missing value or one that
 * looks like another long option. parse_unsigned_option and parse_float_option add the syntax and
 * range checks, and return the fallback when the option is absent. scale_option, res_option and
 * audio_ms_option fix the option names and bounds.
 */
#include "game/command_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace game {

namespace {

// The search covers the program name and option values too, so an option's value equal to another
// option's name counts as that option.
std::optional<std::size_t> find(Args args, std::string_view option) {
  const auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end()) return std::nullopt;
  return static_cast<std::size_t>(it - args.begin());
}

std::unexpected<std::string> needs_number(std::string_view option) {
  return util::fail(fmt::format("{} needs a number", option));
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // Only one leading "+" is dropped. "+" alone becomes empty and is refused below, and "-5" fails
  // the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses when value * 10 + digit would pass UINT64_MAX. For "18446744073709551616" the last
    // step has value 1844674407370955161 and digit 6, so the limit (UINT64_MAX - 6) / 10 is
    // 1844674407370955160 and it is refused. With a final 5 the limit is 1844674407370955161, so
    // it is accepted.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Returns the index of the first non-digit at or after i, or text.size().
std::size_t skip_digits(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i;
}

// Digits with an optional fraction (at least one digit on either side of the point) and an optional
// exponent, after an optional sign.
bool decimal_float_syntax(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t int_end = skip_digits(text, i);
  std::size_t end = int_end;
  std::size_t frac_digits = 0;
  if (end < text.size() && text[end] == '.') {
    const std::size_t frac_end = skip_digits(text, end + 1);
    frac_digits = frac_end - end - 1;
    end = frac_end;
  }
  // Needs a digit on some side of the point: ".5" and "5." pass, but "." and "-.e3" do not.
  if (int_end == i && frac_digits == 0) return false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t j = end + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exp_end = skip_digits(text, j);
    // An exponent needs digits, so "1e" and "1e+" are refused.
    if (exp_end == j) return false;
    end = exp_end;
  }
  // Any leftover text fails, which rules out "inf", "nan", "0x1p3" (stops at 'x') and "1.5 ".
  return end == text.size();
}

}  // namespace

bool has_flag(Args args, std::string_view flag) { return find(args, flag).has_value(); }

bool wants_help(Args args) { return has_flag(args, "-h") || has_flag(args, "--help"); }

std::optional<std::string> content_argument(Args args) {
  if (args.size() < 2) return std::nullopt;
  const std::string& first = args[1];
  if (first.starts_with("--") || first.starts_with("-psn")) return std::nullopt;
  return first;
}

std::optional<std::string> any_value(Args args, std::string_view option) {
  const auto at = find(args, option);
  // An option given last has no value and yields none.
  if (!at || *at + 1 >= args.size()) return std::nullopt;
  return args[*at + 1];
}

util::Result<std::optional<std::string>> option_value(Args args, std::string_view option) {
  const auto at = find(args, option);
  if (!at) return std::optional<std::string>{};
  // "--" itself counts as option-like, while "-" and "-5" pass as values and are judged by the
  // parsers.
  if (*at + 1 >= args.size() || (args[*at + 1].size() >= 2 && args[*at + 1].starts_with("--")))
    return util::fail(fmt::format("{} needs a value", option));
  return std::optional<std::string>{args[*at + 1]};
}

util::Result<std::uint64_t> parse_unsigned_option(Args args, std::string_view option, std::uint64_t fallback,
                                                  std::uint64_t min, std::uint64_t max) {
  auto text = option_value(args, option);
  if (!text) return std::unexpected(text.error());
  // The fallback is returned without the range check.
  if (!*text) return fallback;
  const auto value = parse_unsigned(**text);
  if (!value || *value < min || *value > max) return needs_number(option);
  return *value;
}

util::Result<std::uint32_t> scale_option(Args args) {
  auto v = parse_unsigned_option(args, "--scale", kDefaultScale, kMinScale, kMaxScale);
  if (!v) return std::unexpected(v.error());
  // This cast cannot lose bits because the range check above caps the value at kMaxScale, 16.
  return static_cast<std::uint32_t>(*v);
}

util::Result<std::optional<std::uint64_t>> res_option(Args args) {
  // Checking the flag first makes absence mean none. The kMinRes fallback below is then never
  // used, because the option is known to be present.
  if (!has_flag(args, "--res")) return std::optional<std::uint64_t>{};
  auto v = parse_unsigned_option(args, "--res", kMinRes, kMinRes, kMaxRes);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::uint64_t>{*v};
}

util::Result<std::uint32_t> audio_ms_option(Args args) {
  auto v = parse_unsigned_option(args, "--audio-ms", kDefaultAudioMs, kMinAudioMs, kMaxAudioMs);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

util::Result<float> parse_float_option(Args args, std::string_view option, float fallback) {
  auto text = option_value(args, option);
  if (!text) return std::unexpected(text.error());
  if (!*text) return fallback;
  const std::string& s = **text;
  if (!decimal_float_syntax(s)) return needs_number(option);
  // The syntax check leaves strtof only plain decimal text (no hexadecimal, no white space); the
  // program never changes the C locale, so the point is ".". Overflow gives infinity and is refused.
  const float value = std::strtof(s.c_str(), nullptr);
  if (!std::isfinite(value)) return needs_number(option);
  return value;
}

}  // namespace game

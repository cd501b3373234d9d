// The command line: which argument is the content folder, how an option finds its value, and the
// number options with their ranges. Failures are the messages the program prints before it ends
// with status 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util.h"

namespace game {

// The arguments as given, the program name first.
using Args = std::span<const std::string>;

inline constexpr std::string_view kUsage =
    "usage: game [CONTENT] [--save BACKUP.sav] [--scale N] [--res N] [--mute] [--settings PATH] [--audio-ms N] "
    "[--smooth] [--cpu] [--mods DIR] [--dump-textures DIR] [--profile OUT.csv] [--tex-sharpness S] "
    "[--tex-denoise D] [--bg-sharpness S] [--bg-denoise D] [--no-record]";

// Whether some argument is exactly `flag` ("--mute", "--no-record", ...).
bool has_flag(Args args, std::string_view flag);
// "-h" or "--help" anywhere.
bool wants_help(Args args);

// The first argument after the program name, unless it begins with "--" or "-psn" (the latter is
// what a desktop launcher may add). An empty argument is an empty path.
std::optional<std::string> content_argument(Args args);

// Every option is found by comparing whole arguments, searching the whole list (program name and
// option values included); its first occurrence counts and its value is the next argument.

// For --settings and --profile: the next argument whatever it is; none when the option is last.
std::optional<std::string> any_value(Args args, std::string_view option);
// For options that need a value: none without the option; "{option} needs a value" when it is last
// or the next argument is at least two characters long and begins with "--".
util::Result<std::optional<std::string>> option_value(Args args, std::string_view option);

// An optional "+" and decimal digits within [min, max]; anything else (a sign alone, "-", other
// characters, overflow, a value outside the range) is "{option} needs a number".
util::Result<std::uint64_t> parse_unsigned_option(Args args, std::string_view option, std::uint64_t fallback,
                                                  std::uint64_t min, std::uint64_t max);

inline constexpr std::uint32_t kMinScale = 1, kMaxScale = 16, kDefaultScale = 3;
inline constexpr std::uint64_t kMinRes = 1, kMaxRes = 8;
inline constexpr std::uint32_t kMinAudioMs = 10, kMaxAudioMs = 250, kDefaultAudioMs = 150;

util::Result<std::uint32_t> scale_option(Args args);                   // --scale, 3 without it
util::Result<std::optional<std::uint64_t>> res_option(Args args);      // --res, none without it
util::Result<std::uint32_t> audio_ms_option(Args args);                // --audio-ms, 150 without it

// A 32-bit float in decimal notation (optional sign, digits with an optional fraction and exponent)
// that is finite after rounding; anything else is "{option} needs a number". Without the option
// the fallback comes back.
util::Result<float> parse_float_option(Args args, std::string_view option, float fallback);

}  // namespace game

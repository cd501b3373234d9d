/*
 * Checks the command-line helpers in game against one table. Each row holds an argument vector, a
 * query that calls one helper and renders its result as text, and the exact text expected. The
 * show overloads turn a result into its value, "none", a bracketed string or "error: " plus the
 * message, so successes, absences and failures all compare as plain strings. The single test runs
 * every row and names a failing row by its description.
 */
#include "game/command_line.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// A plain result renders as its error text after "error: ", or else as its value formatted by fmt.
// With no --scale, for example, the value is the default 3 and shows as "3".
template <class T>
std::string show(const util::Result<T>& r) {
  if (!r) return "error: " + r.error();
  return fmt::format("{}", *r);
}
// This overload is more specialized, so results that hold an optional land here. An absent value
// shows as "none", which keeps "option not given" apart from "bad value": a missing --res gives
// "none", while "--res 9" gives an error.
template <class T>
std::string show(const util::Result<std::optional<T>>& r) {
  if (!r) return "error: " + r.error();
  return *r ? fmt::format("{}", **r) : "none";
}
// The brackets make an empty value visible. "--settings" followed by "" shows "[]", while a
// trailing "--settings" with nothing after it shows "none".
std::string show(const std::optional<std::string>& v) { return v ? "[" + *v + "]" : "none"; }

using Query = std::function<std::string(game::Args)>;
// The rows fix the range at 1 to 16 with a default of 3: "0" and "17" are refused with the same
// message as "-2".
Query scale = [](game::Args a) { return show(game::scale_option(a)); };
// The rows accept 8 and refuse 0 and 9. Both 18446744073709551615 (the largest 64-bit value) and
// 18446744073709551616 (one past it) give the same error, so overflow and range failures read the
// same.
Query res = [](game::Args a) { return show(game::res_option(a)); };
Query audio_ms = [](game::Args a) { return show(game::audio_ms_option(a)); };
// The third argument, 1.5, is the default returned when the option is absent, as the "float
// default" row shows.
Query tex = [](game::Args a) { return show(game::parse_float_option(a, "--tex-sharpness", 1.5f)); };
// A following argument that starts with "--" counts as a missing value, but "-" and "-5" are taken
// as values.
Query save = [](game::Args a) { return show(game::option_value(a, "--save")); };
// Unlike option_value, this takes the next argument whatever it is, even "--mute" or "--". That
// option still counts elsewhere, as the has_flag row shows.
Query settings = [](game::Args a) { return show(game::any_value(a, "--settings")); };
Query profile = [](game::Args a) { return show(game::any_value(a, "--profile")); };
Query mute = [](game::Args a) { return std::string(game::has_flag(a, "--mute") ? "yes" : "no"); };
// The rows show a whole-argument match, found anywhere: "-h" is found even as the value of
// --settings, while "--helpme" does not match.
Query help = [](game::Args a) { return std::string(game::wants_help(a) ? "yes" : "no"); };
// The content is the first argument after the program name, unless that argument starts with "--"
// or "-psn". An empty string or "-x" is still content.
Query content = [](game::Args a) { return show(game::content_argument(a)); };

// One table row: `what` is streamed into the failure message, and `want` is the exact string the
// query must produce.
struct Case {
  const char* what;
  Args args;
  Query query;
  std::string want;
};

TEST(CommandLine, EveryRule) {
  // Rows are grouped by rule, with boundary values side by side. For --scale, "16" is accepted
  // while "17" and "4294967296" (2^32, past 32 bits) are refused. A lone "-" is treated as a value
  // and refused as a number, whereas "--" ends up as a missing value.
  const std::vector<Case> cases = {
      // Unsigned options: "+", digits only, the type's and the option's range.
      {"scale default", {"game"}, scale, "3"},
      {"scale plus", {"game", "--scale", "+2"}, scale, "2"},
      {"scale leading zeros", {"game", "--scale", "0016"}, scale, "16"},
      {"scale minus", {"game", "--scale", "-2"}, scale, "error: --scale needs a number"},
      {"scale trailing letter", {"game", "--scale", "2x"}, scale, "error: --scale needs a number"},
      {"scale lone plus", {"game", "--scale", "+"}, scale, "error: --scale needs a number"},
      {"scale lone minus is a value", {"game", "--scale", "-"}, scale, "error: --scale needs a number"},
      {"scale empty", {"game", "--scale", ""}, scale, "error: --scale needs a number"},
      {"scale double plus", {"game", "--scale", "++2"}, scale, "error: --scale needs a number"},
      {"scale space", {"game", "--scale", " 2"}, scale, "error: --scale needs a number"},
      {"scale zero", {"game", "--scale", "0"}, scale, "error: --scale needs a number"},
      {"scale above 16", {"game", "--scale", "17"}, scale, "error: --scale needs a number"},
      {"scale past u32", {"game", "--scale", "4294967296"}, scale, "error: --scale needs a number"},
      {"scale last", {"game", "--scale"}, scale, "error: --scale needs a value"},
      {"scale before option", {"game", "--scale", "--mute"}, scale, "error: --scale needs a value"},
      {"scale before --", {"game", "--scale", "--"}, scale, "error: --scale needs a value"},
      {"res none", {"game"}, res, "none"},
      {"res 8", {"game", "--res", "8"}, res, "8"},
      {"res 9", {"game", "--res", "9"}, res, "error: --res needs a number"},
      {"res 0", {"game", "--res", "0"}, res, "error: --res needs a number"},
      {"res u64 max", {"game", "--res", "18446744073709551615"}, res, "error: --res needs a number"},
      {"res u64 overflow", {"game", "--res", "18446744073709551616"}, res, "error: --res needs a number"},
      {"res huge", {"game", "--res", "99999999999999999999999"}, res, "error: --res needs a number"},
      {"audio-ms default", {"game"}, audio_ms, "150"},
      {"audio-ms 10", {"game", "--audio-ms", "10"}, audio_ms, "10"},
      {"audio-ms 9", {"game", "--audio-ms", "9"}, audio_ms, "error: --audio-ms needs a number"},
      {"audio-ms 250", {"game", "--audio-ms", "+250"}, audio_ms, "250"},
      {"audio-ms 251", {"game", "--audio-ms", "251"}, audio_ms, "error: --audio-ms needs a number"},
      // Options anywhere; the first occurrence counts, even when it is the bad one.
      {"option after content and flags", {"game", "content", "--mute", "--scale", "4"}, scale, "4"},
      {"first occurrence", {"game", "--scale", "2", "--scale", "5"}, scale, "2"},
      {"first occurrence bad", {"game", "--scale", "x", "--scale", "2"}, scale, "error: --scale needs a number"},
      {"option inside a value", {"game", "--settings", "--scale", "5"}, scale, "5"},
      {"program name searched", {"--scale", "6"}, scale, "6"},
      // Values: "--" starts an option; "-" and "-x" are values.
      {"save value", {"game", "--save", "a.sav"}, save, "a.sav"},
      {"save dash value", {"game", "--save", "-"}, save, "-"},
      {"save negative-looking value", {"game", "--save", "-5"}, save, "-5"},
      {"save before option", {"game", "--save", "--mute"}, save, "error: --save needs a value"},
      {"save last", {"game", "x", "--save"}, save, "error: --save needs a value"},
      {"save absent", {"game", "x"}, save, "none"},
      // --settings and --profile take the next argument whatever it is; last, they are ignored.
      {"settings takes an option", {"game", "--settings", "--mute"}, settings, "[--mute]"},
      {"that option still works", {"game", "--settings", "--mute"}, mute, "yes"},
      {"settings last", {"game", "--settings"}, settings, "none"},
      {"settings empty", {"game", "--settings", ""}, settings, "[]"},
      {"profile takes --", {"game", "--profile", "--"}, profile, "[--]"},
      {"profile last", {"game", "x", "--profile"}, profile, "none"},
      // Floats: decimal notation only, finite after rounding to 32 bits.
      {"float default", {"game"}, tex, "1.5"},
      {"float exponent", {"game", "--tex-sharpness", "1e-1"}, tex, "0.1"},
      {"float plus", {"game", "--tex-sharpness", "+2"}, tex, "2"},
      {"float minus fraction", {"game", "--tex-sharpness", "-0.25"}, tex, "-0.25"},
      {"float point first", {"game", "--tex-sharpness", ".5"}, tex, "0.5"},
      {"float point last", {"game", "--tex-sharpness", "5."}, tex, "5"},
      {"float underflow is zero", {"game", "--tex-sharpness", "1e-60"}, tex, "0"},
      {"float letter", {"game", "--tex-sharpness", "a"}, tex, "error: --tex-sharpness needs a number"},
      {"float lone point", {"game", "--tex-sharpness", "."}, tex, "error: --tex-sharpness needs a number"},
      {"float bare exponent", {"game", "--tex-sharpness", "1e"}, tex, "error: --tex-sharpness needs a number"},
      {"float hexadecimal", {"game", "--tex-sharpness", "0x10"}, tex, "error: --tex-sharpness needs a number"},
      {"float space", {"game", "--tex-sharpness", " 1"}, tex, "error: --tex-sharpness needs a number"},
      {"float inf", {"game", "--tex-sharpness", "inf"}, tex, "error: --tex-sharpness needs a number"},
      {"float infinity", {"game", "--tex-sharpness", "-Infinity"}, tex, "error: --tex-sharpness needs a number"},
      {"float nan", {"game", "--tex-sharpness", "NaN"}, tex, "error: --tex-sharpness needs a number"},
      {"float overflow", {"game", "--tex-sharpness", "1e39"}, tex, "error: --tex-sharpness needs a number"},
      {"float before option", {"game", "--tex-sharpness", "--cpu"}, tex, "error: --tex-sharpness needs a value"},
      {"float last", {"game", "--tex-sharpness"}, tex, "error: --tex-sharpness needs a value"},
      // Help anywhere, even where it is another option's value.
      {"help last", {"game", "content", "--help"}, help, "yes"},
      {"help as a value", {"game", "--settings", "-h"}, help, "yes"},
      {"help not a prefix", {"game", "--helpme"}, help, "no"},
      // CONTENT: the first argument unless it starts with "--" or "-psn".
      {"no content", {"game"}, content, "none"},
      {"content", {"game", "c", "--mute"}, content, "[c]"},
      {"one letter content", {"game", "x"}, content, "[x]"},
      {"empty content", {"game", ""}, content, "[]"},
      {"option first", {"game", "--save", "x"}, content, "none"},
      {"launcher argument", {"game", "-psn_0_1234"}, content, "none"},
      {"single dash content", {"game", "-x"}, content, "[-x]"},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so one failing row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.query(c.args), c.want) << c.what;
}

}  // namespace

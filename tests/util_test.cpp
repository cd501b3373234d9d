#include "util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "extract/rom.h"
#include "support/file_fault.h"
#include "support/named_pipe.h"
#include "support/test_folder.h"

namespace {

TEST(Sha1, FipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::sha1_hex(util::as_bytes(c.input)), c.digest);
}

TEST(HexDigest, LowercasePairs) {
  const std::uint8_t b[] = {0x00, 0xAB};
  EXPECT_EQ(extract::hex_digest(b), "00ab");
  EXPECT_EQ(extract::hex_digest({}), "");
}

TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(util::fnv1a64({}), 0xcbf29ce484222325ULL);
  EXPECT_EQ(util::fnv1a64(util::as_bytes("a")), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(util::fnv1a64(util::as_bytes("foobar")), 0x85944171f73967e8ULL);
  // Hashing in pieces continues the same hash.
  EXPECT_EQ(util::fnv1a64(util::as_bytes("bar"), util::fnv1a64(util::as_bytes("foo"))), 0x85944171f73967e8ULL);
}

TEST(Text, Latin1AndLossyUtf8) {
  const std::uint8_t latin[] = {'A', 0xE9, 0x82};
  EXPECT_EQ(util::latin1_to_utf8(latin), "A\xC3\xA9\xC2\x82");
  struct Case {
    std::vector<std::uint8_t> in;
    std::string out;
  } cases[] = {
      {{'K', 'X', 'T', 'J'}, "KXTJ"},
      {{'K', 0xFF, 'T', 'J'}, "K\xEF\xBF\xBDTJ"},
      {{0xC3, 0xA9}, "\xC3\xA9"},
      {{0xE2, 0x82}, "\xEF\xBF\xBD"},            // cut-short sequence: one replacement
      {{0xE0, 0x80, 'a'}, "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},  // overlong: lead and trail each replaced
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::utf8_lossy(c.in), c.out);
}

TEST(SafeNames, RefusesWhatLeavesTheFolder) {
  for (const char* good : {"a", "file.bin", "...", ".hidden", "a b"}) EXPECT_TRUE(util::safe_component(good)) << good;
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("a\\b"), std::string("a\0b", 3)})
    EXPECT_FALSE(util::safe_component(bad)) << bad;
  EXPECT_TRUE(util::safe_relative_path("a/b/c.bin"));
  for (const char* bad : {"", "/a", "a/", "a//b", "a/../b", "./a"}) EXPECT_FALSE(util::safe_relative_path(bad)) << bad;
}

TEST(Json, SortedKeysInBothForms) {
  nlohmann::json j = {{"b", 1}, {"a", {1, 2}}};
  EXPECT_EQ(util::json_compact(j), R"({"a":[1,2],"b":1})");
  EXPECT_EQ(util::json_pretty(j), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1\n}");
}

TEST(Files, AtomicWriteReplacesWhole) {
  auto dir = std::filesystem::path(testing::TempDir()) / "util_files";
  std::filesystem::create_directories(dir);
  auto p = dir / "f.bin";
  ASSERT_TRUE(util::write_file_atomic(p, util::as_bytes("long old contents")));
  ASSERT_TRUE(util::write_file_atomic(p, util::as_bytes("new")));
  auto back = util::read_file(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "f.bin.tmp"));
  EXPECT_FALSE(util::read_file(dir / "missing"));
  EXPECT_EQ(util::read_file(dir).error(), "cannot read " + dir.string() + ": Is a directory");  // no file
}

// A name near the folder's 255-byte limit leaves no room for "{name}.tmp": the temporary sibling is
// cut to fit, and a failed rename keeps the old file whole and names the file, not the temporary one.
TEST(Files, AtomicWriteOfANameNearTheLengthLimit) {
  support::TestFolder dir;
  const std::filesystem::path p = dir / std::string(253, 'f');
  ASSERT_TRUE(util::write_file_atomic(p, util::as_bytes("old")));
  {
    support::FileFaults faults(support::fail_nth(util::FileStep::Rename, 1));
    const auto failed = util::write_file_atomic(p, util::as_bytes("new"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), p.string() + ": Input/output error");
  }
  EXPECT_EQ(util::read_file(p), util::Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
  ASSERT_TRUE(util::write_file_atomic(p, util::as_bytes("new")));
  EXPECT_EQ(util::read_file(p), util::Bytes({'n', 'e', 'w'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
}

}  // namespace

namespace {

TEST(Json, ParseKeepsTheParsersTextAndNeverThrows) {
  auto ok = util::parse_json(R"({"b":[1,-2,3.5],"a":"x"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(util::json_compact(*ok), R"({"a":"x","b":[1,-2,3.5]})");
  for (std::string_view bad : {"", "{", "[1,]", "{} extra", "\"\\uZZZZ\""}) {
    std::string expected;
    try {
      auto value = nlohmann::json::parse(bad);
      expected = value.dump();
    } catch (const nlohmann::json::parse_error& e) {
      expected = e.what();
    }
    auto r = util::parse_json(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), expected);
  }
}

TEST(Json, NestingDepth) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  };
  const std::vector<Case> cases = {
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {R"({"a": [1, {"b": []}]})", 4, true},
      {R"({"a": [1, {"b": []}]})", 3, false},
      {R"(["[[[[", "{{{{"])", 1, true},  // brackets inside strings are text
      {"[[], [], [[]]]", 2, false},
      {"[[], [], [[]]]", 3, true},
      {std::string(100000, '['), 64, false},  // stops early, broken text or not
      {"[[[", 5, true},                        // broken text is left to the parser
  };
  for (const auto& c : cases) EXPECT_EQ(util::json_nesting_within(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(Json, UintTakesNonNegativeIntegersOnly) {
  auto j = nlohmann::json::parse(R"([0, 7, 18446744073709551615, -0, -1, 1.0, 1.5, "3", null, true])");
  std::vector<std::optional<std::uint64_t>> expected{0, 7, 18446744073709551615u, 0, {}, {}, {}, {}, {}, {}};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(util::json_uint(j[i]), expected[i]) << j[i].dump();
}

TEST(Files, SystemErrorTexts) {
  auto dir = std::filesystem::path(testing::TempDir()) / "util_files_os";
  std::filesystem::create_directories(dir / "folder");
  ASSERT_TRUE(util::write_file(dir / "f.bin", util::as_bytes("bytes")));
  auto back = util::read_file_os(dir / "f.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "bytes");
  util::Bytes big(0x20001);  // more than one read's worth, ending just past a multiple of it
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  ASSERT_TRUE(util::write_file(dir / "big.bin", big));
  EXPECT_EQ(util::read_file_os(dir / "big.bin"), big);
  EXPECT_EQ(util::read_file_os(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(util::read_file_os(dir / "folder").error(), "Is a directory");
  // The whole-file functions put the system's reason after their own words.
  EXPECT_EQ(util::read_file(dir / "missing").error(), "cannot open " + (dir / "missing").string() + ": No such file or directory");
  EXPECT_EQ(util::write_file(dir / "no/such/f.bin", big).error(),
            "cannot create " + (dir / "no/such/f.bin").string() + ": No such file or directory");
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(util::write_file("/dev/full", big).error(), "cannot write /dev/full: No space left on device");
  }
  EXPECT_EQ(util::write_file_atomic(dir / "folder", big).error(), (dir / "folder").string() + ": Is a directory");
  // A named pipe is no plain file: refused at once, where opening it would wait for a writer.
  const auto pipe = dir / "pipe";
  std::filesystem::remove(pipe);
  ASSERT_TRUE(support::make_pipe(pipe));
  util::Result<util::Bytes> whole, os;
  EXPECT_TRUE(support::ends_without_a_writer([&] { whole = util::read_file(pipe), os = util::read_file_os(pipe); }, {pipe}));
  EXPECT_EQ(whole.error(), "cannot read " + pipe.string() + ": Invalid argument");
  EXPECT_EQ(os.error(), "Invalid argument");
}

// A message that cannot be written must not end the program: a pipe whose reader is gone (the
// program's output into `head`), a closed standard error, a full disk. A child process takes each
// in place of its standard error and output, writes its lines and tells over a pipe of its own
// that it got past them with the caller's errno intact.
TEST(Messages, AStreamThatCannotBeWrittenEndsNothing) {
  const std::pair<const char*, std::function<bool()>> streams[] = {
      {"a pipe nobody reads",
       [] {
         int p[2];
         if (::pipe(p) != 0) return false;
         ::close(p[0]);
         return ::dup2(p[1], 1) == 1 && ::dup2(p[1], 2) == 2 && ::close(p[1]) == 0;
       }},
      {"closed", [] { return ::close(1) == 0 && ::close(2) == 0; }},
      {"a full disk",
       [] {
         const int f = ::open("/dev/full", O_WRONLY);
         return f >= 0 && ::dup2(f, 1) == 1 && ::dup2(f, 2) == 2;
       }},
  };
  for (const auto& [name, take_streams] : streams) {
    SCOPED_TRACE(name);
    if (std::string_view(name) == "a full disk" && !std::filesystem::exists("/dev/full")) continue;
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(told[0]);
      util::keep_running_on_broken_pipes();
      if (!take_streams()) ::_exit(2);
      const std::string line(300, 'x');
      try {
        for (int i = 0; i < 50; ++i) {
          errno = EACCES;
          util::diag("line {}: {}\n", i, line);
          util::report("line {}: {}\n", i, line);
          if (errno != EACCES) ::_exit(3);
        }
      } catch (...) {  // the child never returns into the test program
        ::_exit(5);
      }
      const char done[] = "done";
      ::_exit(::write(told[1], done, 4) == 4 ? 0 : 4);
    }
    ::close(told[1]);
    char buffer[8] = {};
    const ssize_t n = ::read(told[0], buffer, sizeof buffer);
    ::close(told[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "done");
  }
}

// A stream closed at start is given /dev/null, so the next file opened cannot take its number; open
// streams are left as they are.
TEST(Messages, ClosedStandardStreamsAreOpenedOntoTheNullDevice) {
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  for (const std::vector<int>& closed : {std::vector<int>{2}, std::vector<int>{0, 2}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE(closed.size());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Every stream starts as a pipe's end, and one left open must still be that end afterwards.
      int p[2];
      if (::pipe(p) != 0 || ::dup2(p[0], 0) != 0 || ::dup2(p[1], 1) != 1 || ::dup2(p[1], 2) != 2) ::_exit(2);
      for (const int fd : closed) ::close(fd);
      util::open_standard_streams();
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) ::_exit(10 + fd);
        const bool null = S_ISCHR(st.st_mode) && st.st_rdev == null_device.st_rdev;
        const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (null != was_closed) ::_exit(20 + fd);
        if (!was_closed && !S_ISFIFO(st.st_mode)) ::_exit(30 + fd);
      }
      // The next file opened takes a number above them.
      const int next = ::open("/dev/null", O_RDONLY);
      ::_exit(next > 2 ? 0 : 40);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace

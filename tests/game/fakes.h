// Stand-ins for the shell's dialogs and file system calls: dialogs answer from a script and record
// what they were asked; the file system fails the calls a test names.
#pragma once

#include <cerrno>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/dialogs.h"
#include "game/files.h"
#include "game/menus.h"
#include "util.h"

namespace fakes {

// Bytes that differ from position to position and from seed to seed.
inline util::Bytes pattern(std::size_t size, std::uint8_t seed) {
  util::Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 8));
  return b;
}
// A file's bytes; empty when it cannot be read.
inline util::Bytes read_bytes(const std::filesystem::path& p) {
  auto d = util::read_file(p);
  return d ? *d : util::Bytes{};
}
inline std::string read_text(const std::filesystem::path& p) {
  auto d = util::read_file(p);
  return d ? std::string(d->begin(), d->end()) : "<missing>";
}
inline void put(const std::filesystem::path& p, util::ByteView data) { ASSERT_TRUE(util::write_file(p, data)); }
inline void put(const std::filesystem::path& p, std::string_view text) { put(p, util::as_bytes(text)); }

class ScriptedDialogs : public game::Dialogs {
 public:
  std::vector<std::string> messages;   // "{title}|{text}"
  std::vector<std::string> questions;  // "{title}|{text}"
  std::vector<std::string> choosers;   // titles of the file dialogs, in order
  std::vector<game::FileFilter> filters;
  std::vector<std::string> proposed_names;
  std::deque<bool> answers;
  std::deque<std::optional<std::filesystem::path>> files;

  void message(std::string_view title, std::string_view text) override {
    messages.push_back(std::string(title) + "|" + std::string(text));
  }
  bool ok_cancel(std::string_view title, std::string_view text) override {
    questions.push_back(std::string(title) + "|" + std::string(text));
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return false;
    }
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::filesystem::path> open_file(std::string_view title, const game::FileFilter& filter) override {
    filters.push_back(filter);
    return next_file(title);
  }
  std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view proposed) override {
    proposed_names.emplace_back(proposed);
    return next_file(title);
  }

 private:
  std::optional<std::filesystem::path> next_file(std::string_view title) {
    choosers.emplace_back(title);
    if (files.empty()) {
      ADD_FAILURE() << "unexpected file dialog: " << title;
      return std::nullopt;
    }
    auto f = files.front();
    files.pop_front();
    return f;
  }
};

// Fails the n-th call (1-based) of one kind with the given errno; 0 never fails. Calls whose path
// does not contain `only_path` (when set) pass through and are not counted.
class FailingFileSystem : public game::FileSystem {
 public:
  int fail_open = 0, fail_write = 0, fail_fsync = 0, fail_close = 0, fail_rename = 0;
  int error = ENOSPC;
  std::string only_path;
  int opens = 0, writes = 0, fsyncs = 0, closes = 0, renames = 0;

  int open(const char* path, int flags, mode_t mode) override {
    if (matches(path) && ++opens == fail_open) return fail();
    return game::FileSystem::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (++writes == fail_write) return fail();
    return game::FileSystem::write(fd, data, size);
  }
  int fsync(int fd) override {
    if (++fsyncs == fail_fsync) return fail();
    return game::FileSystem::fsync(fd);
  }
  int close(int fd) override {
    const int r = game::FileSystem::close(fd);
    if (++closes == fail_close) return fail();
    return r;
  }
  int rename(const char* from, const char* to) override {
    if (matches(to) && ++renames == fail_rename) return fail();
    return game::FileSystem::rename(from, to);
  }

 private:
  bool matches(const char* path) const { return only_path.empty() || std::string_view(path).find(only_path) != std::string_view::npos; }
  int fail() const {
    errno = error;
    return -1;
  }
};

// A menu back end that behaves as the toolkit does: a check item the player chooses toggles before
// its event arrives; the program's own changes deliver no events.
class MenuToolkit : public game::MenuBackend {
 public:
  explicit MenuToolkit(const game::Menus& m) {
    for (game::ItemId i = 0; i < m.nodes.size(); ++i) state[i] = m.nodes[i].checked;
    for (game::ItemId i = 0; i < m.nodes.size(); ++i) is_check[i] = m.nodes[i].kind == game::ItemKind::Check;
  }
  bool checked(game::ItemId item) const override { return state.at(item); }
  void set_checked(game::ItemId item, bool on) override { state.at(item) = on; }
  void set_label(game::ItemId item, const std::string& text) override { labels[item] = text; }
  std::optional<game::ItemId> next_event() override {
    if (events.empty()) return std::nullopt;
    const auto e = events.front();
    events.pop_front();
    return e;
  }
  // The player chooses an item: a check item toggles first.
  void choose(game::ItemId item) {
    if (is_check[item]) state[item] = !state[item];
    events.push_back(item);
  }
  std::map<game::ItemId, bool> state, is_check;
  std::map<game::ItemId, std::string> labels;
  std::deque<game::ItemId> events;
};

}  // namespace fakes

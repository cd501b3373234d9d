// The reference data folder some tests read (decoder test vectors kept outside the clone). The build
// names it (TD_ORACLES_DIR, empty when the folder was missing at configure time).
//
// One rule for every test that reads it: without the folder the test skips, and under CI (CI=true) it
// fails. The rule lives in the set-up of OracleTest, the fixture every such test derives from, and the
// reference files are reached only through oracle_path, which fails a test that does not derive from
// it: a test cannot forget the rule and pass only where the folder happens to be.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/env_var.h"

namespace support {

namespace detail {
// The folder itself is known only here: tests reach its files through oracle_path.
inline std::filesystem::path oracles_dir() { return TD_ORACLES_DIR; }
inline bool oracles_available() { return !oracles_dir().empty(); }

// True while a test of an OracleTest fixture runs with the folder present.
inline bool& oracle_rule_applied() {
  static bool applied = false;
  return applied;
}
}  // namespace detail

// `Base` is the fixture the test would otherwise use (testing::TestWithParam<...> for parameters). A
// fixture with a set-up of its own calls this one first and returns when the test is skipped or failed.
template <class Base = testing::Test>
class OracleTest : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (!detail::oracles_available()) {
      if (running_on_ci()) FAIL() << "no reference data folder (TD_ORACLES_DIR)";
      GTEST_SKIP() << "no reference data folder (TD_ORACLES_DIR)";
    }
    detail::oracle_rule_applied() = true;
  }
  void TearDown() override {
    detail::oracle_rule_applied() = false;
    Base::TearDown();
  }
};

// A file of the reference data folder, by its path inside it ("g7221/tables.tdtb").
inline std::filesystem::path oracle_path(std::string_view relative) {
  if (!detail::oracle_rule_applied())
    ADD_FAILURE() << "the reference file " << relative
                  << " is read by a test whose fixture does not derive from support::OracleTest";
  return detail::oracles_dir() / relative;
}

}  // namespace support

// The reference data folder some tests read (decoder test vectors kept outside the clone). The build
// names it (TD_ORACLES_DIR, empty when the folder was missing at configure time): the tests that need it
// call REQUIRE_ORACLES() first, which skips them, or fails them under CI (CI=true).
#pragma once

#include <filesystem>

#include "support/env_var.h"

namespace support {

inline std::filesystem::path oracles_dir() { return TD_ORACLES_DIR; }

inline bool oracles_available() { return !oracles_dir().empty(); }

}  // namespace support

#define REQUIRE_ORACLES()                                                                    \
  if (!::support::oracles_available()) {                                                     \
    if (::support::running_on_ci()) FAIL() << "no reference data folder (TD_ORACLES_DIR)";   \
    GTEST_SKIP() << "no reference data folder (TD_ORACLES_DIR)";                             \
  }                                                                                          \
  static_assert(true)

/*
 * Tests ProgressPrinter, which writes each stage name, indented two spaces, once when the stage
 * name changes; further calls for the same stage add nothing, whatever their counts.
 * print_progress behaves the same way on standard error.
 */
#include "game/progress.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(PrintProgress, OneLinePerStageChange) {
  // tmpfile gives a real descriptor whose output can be read back after rewinding.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  game::ProgressPrinter print(fileno(f));
  print("Copying game files", 0, 130);
  print("Copying game files", 64, 130);
  print("Unpacking archives", 0, 130);
  print("Unpacking archives", 32, 130);
  print("Reading the game's code", 0, 1);
  print("Done", 1, 1);
  print("Done", 1, 1);
  std::rewind(f);
  char buf[512] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "  Copying game files\n  Unpacking archives\n  Reading the game's code\n  Done\n");
}

TEST(PrintProgress, WritesToStandardError) {
  testing::internal::CaptureStderr();
  game::print_progress("A stage of its own", 0, 1);
  // A second call for the same stage prints nothing, even though it completes the stage.
  game::print_progress("A stage of its own", 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  A stage of its own\n");
}

}  // namespace

// How commands reach the geometry engine: packed GXFIFO words, parameters arriving one write at a
// time, the command ports, and the way the two paths interrupt each other.
#include <gtest/gtest.h>

#include "video/gx/gx.h"
#include "support/gx_commands.h"
#include "util.h"

namespace {

using support::GxCommands;

gx::Mat4 translation(double x, double y, double z) {
  gx::Mat4 m = gx::kIdentity;
  m[3] = {x, y, z, 1};
  return m;
}

// An engine in position mode whose position matrix is a translation, so identity and stack
// operations are visible.
gx::GeometryEngine moved_engine() {
  auto e = gx::new_engine();
  GxCommands().mtx_mode(1).load4x4(translation(2, 3, 4)).send_ports(e);
  return e;
}

TEST(GxIntake, NewEngineState) {
  auto e = gx::new_engine();
  EXPECT_EQ(e.projection_matrix, gx::kIdentity);
  EXPECT_EQ(e.position_stack[31], gx::kIdentity);
  EXPECT_EQ(e.vector_stack[0], gx::kIdentity);
  EXPECT_EQ(e.vertex_color, (gx::Rgb{31, 31, 31}));
  EXPECT_EQ(e.viewport, (gx::Viewport{0, 0, 255, 191}));
  EXPECT_EQ(e.frame.viewport, (gx::Viewport{0, 0, 0, 0}));
  EXPECT_TRUE(e.box_test_result);
  EXPECT_FALSE(e.stack_error);
  EXPECT_TRUE(e.building.empty());
  EXPECT_EQ(e.swap_count, 0u);
}

TEST(GxIntake, PackedCommandsWithoutParametersRunAtOnce) {
  auto e = moved_engine();
  gx::write_fifo(e, 0x00001511);  // MTX_PUSH, MTX_IDENTITY
  EXPECT_EQ(e.stack_pointer, 1u);
  EXPECT_EQ(e.position_stack[0], translation(2, 3, 4));
  EXPECT_EQ(e.position_matrix, gx::kIdentity);
  EXPECT_TRUE(e.queued_commands.empty());
}

TEST(GxIntake, PackedCommandWaitsForItsParameter) {
  auto e = moved_engine();
  gx::write_fifo(e, 0x00000010);  // MTX_MODE
  EXPECT_EQ(e.matrix_mode, 1u);
  ASSERT_EQ(e.queued_commands.size(), 1u);
  gx::write_fifo(e, 3);
  EXPECT_EQ(e.matrix_mode, 3u);
  EXPECT_TRUE(e.queued_commands.empty());
  EXPECT_TRUE(e.queued_params.empty());
}

TEST(GxIntake, ZeroBytesBelowTheHighestAreNops) {
  auto e = moved_engine();
  gx::write_fifo(e, 0x00150010);  // MTX_MODE, NOP, MTX_IDENTITY
  EXPECT_EQ(e.position_matrix, translation(2, 3, 4));
  EXPECT_EQ(e.queued_commands.size(), 3u);
  gx::write_fifo(e, 1);  // MTX_MODE's word; then NOP and MTX_IDENTITY run
  EXPECT_EQ(e.position_matrix, gx::kIdentity);
  EXPECT_TRUE(e.queued_commands.empty());

  gx::write_fifo(e, 0);  // a zero word queues nothing
  EXPECT_TRUE(e.queued_commands.empty());
}

TEST(GxIntake, ParametersSplitAcrossWrites) {
  // MTX_MODE, MTX_LOAD_4x4, COLOR in one packed word, then the 18 parameters one write each.
  auto e = gx::new_engine();
  GxCommands list;
  list.mtx_mode(1).load4x4(translation(-1.5, 0.25, 8)).color(1, 2, 3);
  auto words = list.packed();
  ASSERT_EQ(words.size(), 19u);
  EXPECT_EQ(words[0], 0x00201610u);
  for (std::size_t i = 0; i < words.size(); ++i) {
    gx::write_fifo(e, words[i]);
    if (i < 1) {
      EXPECT_EQ(e.matrix_mode, 0u);
    }
    if (i < 17) {
      EXPECT_EQ(e.position_matrix, gx::kIdentity) << "after word " << i;
    }
    if (i < 18) {
      EXPECT_EQ(e.vertex_color, (gx::Rgb{31, 31, 31}));
    }
  }
  EXPECT_EQ(e.matrix_mode, 1u);
  EXPECT_EQ(e.position_matrix, translation(-1.5, 0.25, 8));
  EXPECT_EQ(e.vertex_color, (gx::Rgb{1, 2, 3}));
  EXPECT_TRUE(e.queued_commands.empty());

  // The next word is a command word again.
  gx::write_fifo(e, 0x15);
  EXPECT_EQ(e.position_matrix, gx::kIdentity);
}

TEST(GxIntake, PortCommandCollectsItsParameters) {
  auto e = gx::new_engine();
  auto writes = GxCommands().mtx_mode(1).load4x4(translation(5, 6, 7)).ports();
  ASSERT_EQ(writes.size(), 17u);
  EXPECT_EQ(writes[0].address, 0x04000440u);
  EXPECT_EQ(writes[1].address, 0x04000458u);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    gx::write_port(e, writes[i].address >> 2, writes[i].value);
    if (i > 0 && i < 16) {
      EXPECT_TRUE(e.port_collecting);
    }
  }
  EXPECT_FALSE(e.port_collecting);
  EXPECT_EQ(e.position_matrix, translation(5, 6, 7));
}

TEST(GxIntake, FifoWordAbandonsACollectingPortCommand) {
  auto e = moved_engine();
  auto writes = GxCommands().load4x4(translation(9, 9, 9)).ports();
  for (int i = 0; i < 5; ++i) gx::write_port(e, writes[i].address >> 2, writes[i].value);
  EXPECT_TRUE(e.port_collecting);
  gx::write_fifo(e, 0x00000011);  // taken as a packed MTX_PUSH, not as word 6 of the load
  EXPECT_FALSE(e.port_collecting);
  EXPECT_TRUE(e.queued_params.empty());
  EXPECT_EQ(e.stack_pointer, 1u);
  EXPECT_EQ(e.position_matrix, translation(2, 3, 4));
  // A whole load through the port afterwards starts afresh and completes.
  for (int i = 0; i < 16; ++i) gx::write_port(e, writes[i].address >> 2, writes[i].value);
  EXPECT_EQ(e.position_matrix, translation(9, 9, 9));
}

TEST(GxIntake, PortWritesAndWaitingPackedCommands) {
  auto e = moved_engine();
  gx::write_fifo(e, 0x00001C10);  // MTX_MODE, MTX_TRANS: waiting for parameters
  gx::write_port(e, 0x04000444 >> 2, 0);  // MTX_PUSH: runs at once, the packed commands stay
  EXPECT_EQ(e.stack_pointer, 1u);
  EXPECT_EQ(e.queued_commands.size(), 2u);
  gx::write_port(e, 0x04000440 >> 2, 2);  // MTX_MODE by port: the packed commands are dropped
  EXPECT_EQ(e.matrix_mode, 2u);
  EXPECT_TRUE(e.queued_commands.empty());
  EXPECT_FALSE(e.port_collecting);
  gx::write_fifo(e, 0x15);  // a command word, not MTX_MODE's parameter
  EXPECT_EQ(e.position_matrix, gx::kIdentity);
  EXPECT_EQ(e.matrix_mode, 2u);
}

TEST(GxIntake, PortCommandSwitchStartsAfresh) {
  auto e = moved_engine();
  auto load = GxCommands().load4x4(translation(9, 9, 9)).ports();
  for (int i = 0; i < 3; ++i) gx::write_port(e, load[i].address >> 2, load[i].value);
  // A different port command replaces the partial load; its single word completes it.
  gx::write_port(e, 0x04000480 >> 2, support::rgb15(4, 5, 6));
  EXPECT_EQ(e.vertex_color, (gx::Rgb{4, 5, 6}));
  EXPECT_FALSE(e.port_collecting);
  EXPECT_EQ(e.position_matrix, translation(2, 3, 4));
}

TEST(GxIntake, UnknownCommandsAreIgnored) {
  auto before = moved_engine();
  auto e = before;
  gx::write_fifo(e, 0x7F0305FF);  // four ids without a handler: no parameters, no effect
  gx::write_port(e, 0x040005FC >> 2, 0x12345678);  // port 0x7F
  gx::write_port(e, 0x04000504 >> 2, 0);           // END_VTXS
  EXPECT_EQ(e, before);
}

TEST(GxIntake, ParameterCounts) {
  struct Case {
    std::uint8_t id;
    std::size_t words;
  } cases[] = {{0x00, 0},  {0x10, 1},  {0x11, 0},  {0x12, 1}, {0x15, 0}, {0x16, 16}, {0x17, 12}, {0x18, 16},
               {0x19, 12}, {0x1A, 9},  {0x1B, 3},  {0x1C, 3}, {0x23, 2}, {0x28, 1},  {0x2B, 1},  {0x2C, 0},
               {0x34, 32}, {0x40, 1},  {0x41, 0},  {0x50, 1}, {0x60, 1}, {0x70, 3},  {0x71, 2},  {0x72, 1},
               {0x73, 0},  {0xFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(gx::param_count(c.id), c.words) << int(c.id);
}

TEST(GxIntake, ExecuteRefusesShortParameterLists) {
  auto e = gx::new_engine();
  std::uint32_t one = 0;
  EXPECT_THROW(gx::execute(e, 0x16, std::span<const std::uint32_t>(&one, 1)), util::Fatal);
}

TEST(GxIntake, TakeParamsKeepsTheRest) {
  auto e = gx::new_engine();
  for (std::uint32_t v : {7u, 8u, 9u}) e.queued_params.push_back(v);
  auto first = gx::take_params(e, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], 7u);
  EXPECT_EQ(first[1], 8u);
  ASSERT_EQ(e.queued_params.size(), 1u);
  EXPECT_EQ(e.queued_params[0], 9u);
}

// A display list that touches every command kind gives the same engine through either path.
TEST(GxIntake, PackedAndPortFormsAgree) {
  GxCommands list;
  list.mtx_mode(0).load4x4(gx::Mat4{{{1.5, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -1, -1}, {0, 0, -0.5, 0}}});
  list.mtx_mode(2).identity().trans(0.5, -1, -4).mult3x3(gx::Mat4{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}}});
  list.push().scale(2, 2, 2).mult4x3(translation(0.25, 0, 0)).store(5).pop(1).restore(5);
  list.mtx_mode(3).identity().scale(16, 16, 16).mtx_mode(2);
  list.light_vector(0, 0, 0, -1).light_color(0, support::rgb15(31, 31, 31));
  list.dif_amb(support::rgb15(20, 20, 20), support::rgb15(5, 5, 5), false).spe_emi(support::rgb15(8, 8, 8), 0, false);
  list.polygon_attr(0x001F00C1).teximage_param(0x40000000).pltt_base(0x12345);
  list.begin(1).normal(0, 0, 0.5).texcoord(1, 2).vtx16(0, 0, 0).vtx_xy(1, 0).vtx_yz(1, 0).vtx_diff(-0.001, 0, 0);
  list.begin(2).color(3, 4, 5).vtx10(0.5, 0.5, 0).vtx_xz(1, 1).vtx16(0, 1, 0).vtx16(2, 2, 2);
  list.viewport(0, 10, 255, 180).box_test(-1, -1, -1, 2, 2, 2).pos_test(0.5, 0.5, 0.5).vec_test(0.5, 0, 0);
  list.swap(3);

  auto a = gx::new_engine();
  auto b = gx::new_engine();
  list.send_packed(a);
  list.send_ports(b);
  EXPECT_EQ(a.frame.polygons.size(), 3u);
  EXPECT_EQ(a, b);
}

}  // namespace

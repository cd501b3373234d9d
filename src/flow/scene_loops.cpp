// Scene loops A and B: small loops that request one screen, follow it, wait for the fades and report
// how it ended.
#include "flow/guest_routines.h"
#include "flow/natives.h"
#include "flow/top.h"

namespace flow {

namespace {

struct LoopShape {
  std::uint32_t init;        // the loop's initialiser (a flow native)
  std::uint32_t screen_id;   // the screen it requests
  std::uint32_t callback;    // called when it reports
  bool takes_result_2;       // loop A also tells a screen result of 2 apart
};
constexpr LoopShape kLoopA{g::SceneLoopA_Init, 1, g::SceneLoop_NopCallbackA, true};
constexpr LoopShape kLoopB{g::SceneLoopB_Init, 2, g::SceneLoop_NopCallbackB, false};

void init_loop(FlowContext& ctx, std::uint32_t screen_id, std::uint32_t reg) {
  call(ctx, g::GfxRes_CallHookPtr);
  request(ctx, 0, screen_id, 0xFFFFFFFF);
  write32(ctx, reg, 0);
  write32(ctx, reg + 0x1000, 0);
}

std::uint32_t run_loop(FlowContext& ctx, const LoopShape& loop) {
  inc_depth(ctx);
  std::uint32_t result = 0;
  switch (const std::uint32_t s = state(ctx)) {
    case 0:
      run(ctx, loop.init);
      set_state(ctx, 0x14);
      break;
    case 0x14: {
      const std::uint32_t v = run(ctx, g::Screen_Run);
      if (v == 1) set_state(ctx, 0x1E);
      if (v == 2 && loop.takes_result_2) set_state(ctx, 0x28);
      break;
    }
    case 0x1E:
    case 0x28:
      if ((s == 0x1E || loop.takes_result_2) && no_fade_active(ctx)) set_state(ctx, s == 0x1E ? 0x32 : 0x3C);
      break;
    case 0x32:
    case 0x3C:
      if (s == 0x3C && !loop.takes_result_2) break;
      call(ctx, loop.callback);
      set_state(ctx, 0);
      result = s == 0x32 ? 1 : 2;
      break;
    default: break;
  }
  dec_depth(ctx);
  return result;
}

}  // namespace

Result SceneLoopA_Init(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  init_loop(ctx, kLoopA.screen_id, ctx.layout.loop_a_register);
  return std::nullopt;
}
Result SceneLoopB_Init(FlowContext& ctx, ext::NativeArgs, std::uint32_t) {
  init_loop(ctx, kLoopB.screen_id, ctx.layout.loop_b_register);
  return std::nullopt;
}
Result SceneLoopA_Run(FlowContext& ctx, ext::NativeArgs, std::uint32_t) { return run_loop(ctx, kLoopA); }
Result SceneLoopB_Run(FlowContext& ctx, ext::NativeArgs, std::uint32_t) { return run_loop(ctx, kLoopB); }

}  // namespace flow

/*
 * Fits the sound processor's operations to a whole machine. Each entry point takes the sound
 * state, memory bus and clock values from runtime::Machine and hands them to the state-level
 * function of the same name. run_alarms also builds the two callbacks that the alarm step uses:
 * one finds the tag-7 receive callback in the machine's callback map, and one makes a guest call
 * through ext::call.
 */
#include "sound/snd7/machine_sound.h"

#include <array>

#include "core/ext/call.h"
#include "core/machine.h"
#include "sound/snd7/sound.h"

namespace snd7 {

namespace {

constexpr std::uint32_t kSoundTag = 7;

}  // namespace

void update_audio(runtime::Machine& machine, std::uint64_t tick) {
  update_audio(machine.sound, machine.bus, tick);
}

void process_commands(runtime::Machine& machine) {
  process_commands(machine.sound, machine.bus, {.frame = machine.frame_counter, .tick = machine.ticks});
}

void write_shared_work(runtime::Machine& machine) { write_shared_work(machine.sound, machine.bus); }

void run_alarms(runtime::Machine& machine, ext::Host& host) {
  const AlarmCalls calls{
      .tag7_callback = [&machine]() -> std::optional<std::uint32_t> {
        const auto it = machine.pxi_callbacks.find(kSoundTag);
        if (it == machine.pxi_callbacks.end()) return std::nullopt;
        return it->second;
      },
      .call =
          [&machine, &host](std::uint32_t address, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
            // The three words go in as native arguments, with their count passed as 3.
            const std::array<ext::NativeArg, 3> args = {ext::NativeArg::word(a0), ext::NativeArg::word(a1),
                                                        ext::NativeArg::word(a2)};
            ext::call(machine, host, address, args, static_cast<std::uint32_t>(args.size()));
          }};
  run_alarms(machine.sound, machine.bus, machine.ticks, calls);
}

}  // namespace snd7

// The eight sound alarms: the game sets them up and starts them from its command lists, and the
// frame's alarm step calls its FIFO tag-7 callback for each one that came due.
#include <algorithm>

#include "sound/snd7/sound.h"

namespace snd7 {

namespace {

// The enabled alarm due earliest by `now`, the lowest slot on a tie.
std::optional<std::uint32_t> next_due(const SoundState& state, std::uint64_t now) {
  std::optional<std::uint32_t> best;
  for (std::uint32_t s = 0; s < kAlarms; ++s) {
    const SoundAlarm& a = state.alarms[s];
    if (a.enabled && a.due <= now && (!best || a.due < state.alarms[*best].due)) best = s;
  }
  return best;
}

}  // namespace

void setup_alarm(SoundState& state, std::uint32_t slot, std::uint32_t delay, std::uint32_t period,
                 std::uint32_t id) {
  if (slot >= kAlarms) return;
  state.alarms[slot] = SoundAlarm{.due = 0,
                                  .delay = delay,
                                  .period = period,
                                  .id = static_cast<std::uint8_t>(id),
                                  .enabled = false};
}

void start_alarms(SoundState& state, std::uint32_t mask, std::uint64_t now) {
  for (std::uint32_t s = 0; s < kAlarms; ++s) {
    if (!((mask >> s) & 1)) continue;
    SoundAlarm& a = state.alarms[s];
    a.enabled = true;
    a.due = now + std::max<std::uint32_t>(a.delay, 1);
  }
}

void stop_alarms(SoundState& state, std::uint32_t mask) {
  for (std::uint32_t s = 0; s < kAlarms; ++s)
    if ((mask >> s) & 1) state.alarms[s].enabled = false;
}

void run_alarms(SoundState& state, ram::MemoryBus& bus, std::uint64_t now, const AlarmCalls& calls) {
  while (const auto slot = next_due(state, now)) {
    update_audio(state, bus, state.alarms[*slot].due);
    // Nothing of the table is held across the callback: its command lists may change any alarm.
    SoundAlarm& alarm = state.alarms[*slot];
    if (alarm.period == 0)
      alarm.enabled = false;
    else
      alarm.due += alarm.period;
    const std::uint32_t word = (std::uint32_t{alarm.id} << 8) | *slot;
    if (const auto callback = calls.tag7_callback ? calls.tag7_callback() : std::nullopt; callback && calls.call)
      calls.call(*callback, 7, word, 0);
  }
  update_audio(state, bus, now);
  write_shared_work(state, bus);
}

}  // namespace snd7

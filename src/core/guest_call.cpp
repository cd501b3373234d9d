#include "core/guest_call.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/bios.h"
#include "core/ext/call.h"
#include "core/ext/lookup.h"
#include "core/interp/services.h"
#include "core/pc_log.h"

namespace interp {

namespace {

using runtime::Machine;

constexpr std::uint32_t kFramesPerCountFlush = 59;  // 59 × 8,753 ticks is just under a second

// The machine's recorders travel with the register file while the interpreter runs, so that nested
// guest calls see and continue the same ones. Moved, never copied.
void recorders_in(Machine& m, BusCpuState& cpu) {
  cpu.pc_log = std::move(m.pc_log);
  m.pc_log.reset();
  cpu.counts = std::move(m.instruction_counts);
  m.instruction_counts.reset();
  cpu.trigger = {m.pc_log_path.has_value(), m.pc_log_start, m.pc_log_end};
  cpu.pc_log_finished = m.pc_log_finished;
}

void recorders_out(Machine& m, BusCpuState& cpu) {
  m.pc_log = std::move(cpu.pc_log);
  cpu.pc_log.reset();
  m.instruction_counts = std::move(cpu.counts);
  cpu.counts.reset();
  m.pc_log_finished = cpu.pc_log_finished;
}

// The log is written once: when the end address was reached, or when it holds all the records it
// may ever hold.
void maybe_write_pc_log(Machine& m) {
  if (!m.pc_log_path || !m.pc_log) return;
  if (m.pc_log_finished || m.pc_log->size() >= kPcLogLimit) runtime::write_pc_log(m);
}

std::uint64_t run_budget(const Machine& m, std::uint64_t executed_by_call) {
  const std::uint64_t left = m.instruction_budget > executed_by_call ? m.instruction_budget - executed_by_call : 0;
  if (m.interrupt_depth != 0) return left;
  std::uint64_t slice = 0;
  if (m.ticks < m.next_frame_event) {
    const std::uint64_t ticks = m.next_frame_event - m.ticks;
    slice = ticks > std::numeric_limits<std::uint64_t>::max() / runtime::INSTRUCTIONS_PER_TICK
                ? std::numeric_limits<std::uint64_t>::max()
                : ticks * runtime::INSTRUCTIONS_PER_TICK;
  }
  return std::min(left, std::max<std::uint64_t>(slice, 1));
}

std::string chain_text(const Machine& m) {
  std::string out;
  for (const std::uint32_t target : m.guest_call_stack) {
    if (!out.empty()) out += " > ";
    out += fmt::format("{:#x}", target);
  }
  return out;
}

struct BufferPlace {
  std::uint32_t index;
  std::uint32_t address;
};

// Steps 2-4 of a call: argument words, Buffer arguments and the stack arguments. Returns false when
// a stack store was refused (the message is already added).
bool place_arguments(Machine& m, std::uint32_t target, ext::NativeArgs args, std::uint32_t n, BusCpuState& cpu,
                     std::vector<BufferPlace>& buffers) {
  std::uint32_t sp = m.next_call_sp;
  std::uint32_t first[4] = {0, 0, 0, 0};
  std::vector<std::uint32_t> stacked;
  if (n > 4) stacked.reserve(n - 4);
  for (std::uint32_t i = 0; i < n; ++i) {
    const ext::NativeArg& a = args[i];
    std::uint32_t value = 0;
    if (a.kind == ext::ArgKind::Word) {
      value = a.value;
    } else if (a.kind == ext::ArgKind::Buffer) {
      const std::uint64_t words = std::max<std::uint64_t>(a.buffer.size(), 4);
      sp = static_cast<std::uint32_t>(sp - 4 * words);  // guest arithmetic wraps
      for (std::size_t j = 0; j < a.buffer.size(); ++j)
        ram::write(m.bus, static_cast<std::uint32_t>(sp + 4 * j), a.buffer[j].value_or(0), 4);
      buffers.push_back({i, sp});
      value = sp;
    }
    if (i < 4)
      first[i] = value;
    else
      stacked.push_back(value);
  }
  sp &= ~7u;
  if (n > 4) {
    sp = static_cast<std::uint32_t>(sp - 4 * std::uint64_t{n - 4});
    for (std::size_t i = 0; i < stacked.size(); ++i) {
      const std::uint32_t at = static_cast<std::uint32_t>(sp + 4 * i);
      if (!ram::store_word(m.bus, at, stacked[i])) {
        m.messages.push_back(fmt::format("{:#x}: {}", target, format_error(MemoryOutsideMap{at, 0})));
        return false;
      }
    }
  }
  for (int i = 0; i < 4; ++i) cpu.r[std::size_t(i)] = first[i];
  cpu.r[13] = sp;
  cpu.r[14] = RETURN_SENTINEL;
  cpu.r[15] = target & ~1u;
  cpu.t = (target & 1) != 0;
  cpu.control = m.interrupt_depth == 0 ? 0x1F : 0x92;
  return true;
}

// What a stop of the interpreter means for the call: go on, or end with a result.
struct Outcome {
  bool ends = false;
  std::uint32_t result = 0;
};

Outcome act_on(Machine& m, ext::Host& host, BusCpuState& cpu, std::uint32_t target, std::uint64_t executed_by_call,
               const RunResult& result) {
  if (std::holds_alternative<Returned>(result)) return {true, cpu.r[0]};
  if (const auto* hook = std::get_if<NativeHook>(&result)) {
    switch (run_os_service(m, cpu, hook->address)) {
      case OsService::Done: return {};
      case OsService::EndsCall: return {true, 0};
      case OsService::NotService: break;
    }
    if (m.stop_address == hook->address) return {true, cpu.r[0]};
    run_hooked_native(m, host, cpu, hook->address);
    return {};
  }
  if (const auto* swi = std::get_if<Swi>(&result)) {
    if (const util::Status s = bios::call(m.bus, cpu.r, swi->number); !s) {
      m.messages.push_back(fmt::format("{:#x}: SWI {:#x}: {}", target, swi->number, s.error()));
      return {true, 0};
    }
    return {};
  }
  if (std::holds_alternative<Irq>(result)) {
    service_interrupt(m, cpu);
    return {};
  }
  const InterpError& error = std::get<InterpError>(result);
  if (std::holds_alternative<BudgetExhausted>(error) && executed_by_call < m.instruction_budget) {
    // The slice reached the frame event: the vertical blank is requested, and taken when the guest
    // allows it.
    m.bus.irq_request |= 1;
    frame_event_reached(m);
    return {};
  }
  m.messages.push_back(fmt::format("{} [lr {:#x}; chain {}]", format_error(error), cpu.r[14], chain_text(m)));
  return {true, 0};
}

}  // namespace

void frame_event_reached(Machine& m) {
  if (m.instruction_counts && (m.next_frame_event / runtime::TICKS_PER_FRAME) % kFramesPerCountFlush == 0)
    runtime::flush_instruction_counts(m);
}

std::uint32_t call_guest(Machine& m, ext::Host& host, std::uint32_t target, ext::NativeArgs args,
                         std::uint32_t count) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(count, args.size()));
  m.guest_call_stack.push_back(target);
  BusCpuState cpu;
  cpu.bus = &m.bus;
  std::vector<BufferPlace> buffers;
  if (!place_arguments(m, target, args, n, cpu, buffers)) {
    m.guest_call_stack.pop_back();
    return 0;
  }
  std::uint64_t executed_by_call = 0;
  Outcome outcome;
  while (!outcome.ends) {
    recorders_in(m, cpu);
    const std::uint64_t before = cpu.executed;
    const RunResult result = run(cpu, run_budget(m, executed_by_call));
    const std::uint64_t ran = cpu.executed - before;
    executed_by_call += ran;
    m.charge_time(ran);
    recorders_out(m, cpu);
    maybe_write_pc_log(m);
    if (m.bus.timer0_started) {
      m.bus.timer0_started = false;
      if (!m.tick_timer_base) m.tick_timer_base = m.ticks;
    }
    outcome = act_on(m, host, cpu, target, executed_by_call, result);
  }
  for (const BufferPlace& b : buffers) {
    if (b.index >= n || args[b.index].kind != ext::ArgKind::Buffer) continue;
    const ext::BufferWords words = args[b.index].buffer;
    for (std::size_t j = 0; j < words.size(); ++j)
      words[j] = ram::read(m.bus, static_cast<std::uint32_t>(b.address + 4 * j), 4);
  }
  m.guest_call_stack.pop_back();
  return outcome.result;
}

void run_hooked_native(Machine& m, ext::Host& host, BusCpuState& cpu, std::uint32_t pc) {
  const std::uint32_t sp = cpu.r[13];
  const ext::NativeArg args[8] = {
      ext::NativeArg::word(cpu.r[0]),          ext::NativeArg::word(cpu.r[1]),
      ext::NativeArg::word(cpu.r[2]),          ext::NativeArg::word(cpu.r[3]),
      ext::NativeArg::word(ram::read(m.bus, sp, 4)),      ext::NativeArg::word(ram::read(m.bus, sp + 4, 4)),
      ext::NativeArg::word(ram::read(m.bus, sp + 8, 4)),  ext::NativeArg::word(ram::read(m.bus, sp + 12, 4)),
  };
  const std::uint32_t saved_sp = m.next_call_sp;
  const std::uint32_t saved_lr = m.native_caller_lr;
  // Only what this native itself leaves in the second result word reaches its caller; a value left by
  // a native further out (or by the shell) is kept for it.
  const std::optional<std::uint32_t> saved_r1 = m.pending_r1;
  m.pending_r1.reset();
  m.next_call_sp = (sp & ~7u) - 0x40;
  m.native_depth += 1;
  m.native_caller_lr = cpu.r[14];
  const std::optional<std::uint32_t> result = ext::call_native(m, host, pc, args, 8);
  m.native_caller_lr = saved_lr;
  m.native_depth -= 1;
  m.next_call_sp = saved_sp;
  const std::optional<std::uint32_t> r1 = m.pending_r1;
  m.pending_r1 = saved_r1;
  // No native took the routine (a host that declined, an entry without one): the interpreter goes on
  // with the routine's own code from where it stopped, the register file untouched.
  if (!result) return;

  cpu.r[0] = *result;
  if (r1) cpu.r[1] = *r1;
  const std::uint32_t lr = cpu.r[14];
  cpu.t = (lr & 1) != 0;
  cpu.r[15] = cpu.t ? lr & ~1u : lr & ~3u;
}

}  // namespace interp

namespace runtime {

void run_start_routine(Machine& machine, ext::Host& host, std::uint32_t start) {
  machine.stop_address = kStartRoutineStop;
  ram::set_hook(machine.bus, kStartRoutineStop);
  interp::call_guest(machine, host, start, {}, 0);
  machine.stop_address.reset();
  const ext::NativeKind kind = ext::lookup_native(kStartRoutineStop).kind;
  if (kind != ext::NativeKind::Handler && kind != ext::NativeKind::Labelled) ram::clear_hook(machine.bus, kStartRoutineStop);
  machine.bus.pending_start.reset();
}

}  // namespace runtime

// The run loop: executes guest instructions on a CpuState until something needs the guest call driver.
// Include this header only where the loop is instantiated for a memory type (the machine's bus, the
// test memory); everything else includes interp.h.
#pragma once

#include <limits>

#include "core/interp/arm.h"
#include "core/interp/interp.h"
#include "core/interp/thumb.h"
#include "util.h"

namespace interp::detail {

// Which optional work the loop does; chosen once per run so that a run with no recorders pays
// nothing for them.
enum : unsigned { kWithCounts = 1, kWithRecords = 2 };

// counts is the data of cpu.counts, taken once per run: nothing an instruction does resizes it.
inline void count_instruction(u32* counts, u32 pc) {
  u32 index;
  if (pc - 0x02000000u < 0x400000u) [[likely]] {
    index = (pc - 0x02000000u) >> 1;
  } else if (pc - 0x01FF8000u < 0x8000u) {
    index = ((pc - 0x01FF8000u) >> 1) | kItcmCountBase;
  } else {
    return;
  }
  u32 more;
  if (!__builtin_add_overflow(counts[index], 1u, &more)) counts[index] = more;  // saturating
}

template <class Bus>
inline void check_trigger(CpuState<Bus>& cpu, u32 pc) {
  if (!cpu.trigger.armed) return;
  if (pc == cpu.trigger.start && !cpu.pc_log && !cpu.pc_log_finished) {
    cpu.pc_log.emplace();
  } else if (cpu.pc_log && pc == cpu.trigger.end) {
    cpu.pc_log_finished = true;
  }
}

template <class Bus>
inline void record_after(CpuState<Bus>& cpu, u32 address, u32 old_lr) {
  if (cpu.pc_log && !cpu.pc_log_finished && cpu.pc_log->size() < kPcLogLimit) {
    PcRecord& rec = cpu.pc_log->emplace_back();
    rec[0] = address;
    for (int i = 0; i < 16; ++i) rec[std::size_t(i) + 1] = cpu.r[std::size_t(i)];
  }
  if (cpu.calls) {
    const u32 lr = cpu.r[14];
    const u32 lr_even = lr & ~1u;
    if (lr_even == address + 2 || (lr != old_lr && lr_even == address + 4)) {
      cpu.calls->push({address, cpu.r[15]});
    }
  }
}

template <class Bus>
inline InterpError error_of(Status status, bool thumb, u32 instruction, u32 address) {
  if (status == kUnhandled) return Unhandled{thumb, instruction, address};
  return MemoryOutsideMap{u32(status), address + (thumb ? 2u : 4u)};
}

// The executed count lives in a local while the loop runs (the handlers cannot see it, so the
// compiler keeps it in a register) and is written back on every way out.
struct ExecutedCount {
  u64& out;
  u64 value;
  ~ExecutedCount() { out = value; }
};

template <class Bus, unsigned Features>
RunResult run_loop(CpuState<Bus>& cpu, u64 limit) {
  Bus& bus = *cpu.bus;
  ExecutedCount executed{cpu.executed, cpu.executed};
  u32* const counts = (Features & kWithCounts) ? cpu.counts->data() : nullptr;
  bool first = true;
  for (;;) {
    const u32 pc = cpu.r[15];
    if (pc == RETURN_SENTINEL) return Returned{};
    if (!first) {
      if (hook_marked(bus, pc)) return NativeHook{pc};
      if (!(cpu.control & kControlI) && interrupt_requested(bus)) return Irq{};
    }
    first = false;
    if (executed.value >= limit) return InterpError{BudgetExhausted{pc}};
    ++executed.value;
    if constexpr (Features & kWithCounts) count_instruction(counts, pc);
    if constexpr (Features & kWithRecords) check_trigger(cpu, pc);
    const u32 old_lr = cpu.r[14];
    Status status;
    u32 swi_number = 0;
    if (cpu.t) {
      const u32 op = load_half(bus, pc & ~1u);
      cpu.r[15] = pc + 2;
      status = kThumbTable<Bus>[op >> 6](cpu, op);
      if (status != kOk) [[unlikely]] {
        if (status != kSwi) return error_of<Bus>(status, true, op, pc);
        swi_number = op & 0xFF;
      }
    } else {
      const u32 op = load_word(bus, pc & ~3u);
      cpu.r[15] = pc + 4;
      const u32 cond = op >> 28;
      if (cond == 14 || condition_passed(cpu, cond)) [[likely]] {
        status = cond == 15 ? arm_unconditional(cpu, op) : kArmTable<Bus>[arm_index(op)](cpu, op);
        if (status != kOk) [[unlikely]] {
          if (status != kSwi) return error_of<Bus>(status, false, op, pc);
          swi_number = (op >> 16) & 0xFF;
        }
      } else {
        status = kOk;  // a failed condition does nothing, an SWI included
      }
    }
    if constexpr (Features & kWithRecords) record_after(cpu, pc, old_lr);
    if (status == kSwi) return Swi{swi_number};
  }
}

}  // namespace interp::detail

namespace interp {

template <GuestMemory Bus>
RunResult run(CpuState<Bus>& cpu, std::uint64_t budget) {
  using namespace detail;
  if (cpu.bus == nullptr) util::fatal("interpreter run without a memory bus");
  if (cpu.counts && cpu.counts->size() != kCountEntries) util::fatal("instruction counts of the wrong size");
  const u64 limit = budget > std::numeric_limits<u64>::max() - cpu.executed ? std::numeric_limits<u64>::max()
                                                                             : cpu.executed + budget;
  const bool records = cpu.calls.has_value() || cpu.pc_log.has_value() || cpu.trigger.armed;
  if (records) {
    return cpu.counts ? run_loop<Bus, kWithCounts | kWithRecords>(cpu, limit)
                      : run_loop<Bus, kWithRecords>(cpu, limit);
  }
  return cpu.counts ? run_loop<Bus, kWithCounts>(cpu, limit) : run_loop<Bus, 0>(cpu, limit);
}

}  // namespace interp

#include "core/interp/services.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "core/ext/call.h"
#include "core/ext/lookup.h"
#include "core/guest_call.h"
#include "core/machine.h"

namespace interp {

namespace {

using runtime::Machine;

std::uint32_t word(Machine& m, std::uint32_t address) { return ram::read(m.bus, address, 4); }

// Handlers, the post-interrupt routine and the alarm service run for no caller of the shell.
ext::NoHost no_host;

// Runs body on the interrupt stack with the interrupt depth raised and interrupts held, and puts both
// back afterwards.
template <class Body>
void on_interrupt_stack(Machine& m, Body body) {
  const std::uint32_t saved_sp = m.next_call_sp;
  const bool saved_held = m.bus.interrupts_held;
  m.next_call_sp = kInterruptStack;
  m.interrupt_depth += 1;
  m.bus.interrupts_held = true;
  body();
  m.bus.interrupts_held = saved_held;
  m.interrupt_depth -= 1;
  m.next_call_sp = saved_sp;
}

// The next ready thread of the OS list, or 0; a list longer than kThreadWalkLimit gives 0 and a message.
std::uint32_t next_ready_thread(Machine& m) {
  std::uint32_t t = word(m, kFirstThread);
  for (std::uint32_t steps = 0; t != 0; ++steps) {
    if (steps == kThreadWalkLimit) {
      m.messages.push_back(fmt::format("thread list walk stopped after {} threads", kThreadWalkLimit));
      return 0;
    }
    if (word(m, t + 0x64) == 1) return t;
    t = word(m, t + 0x68);
  }
  return 0;
}

void switch_thread(Machine& m, BusCpuState& cpu) {
  const std::uint32_t flag = rom::read_static_word(m, kRescheduleFlagPointer);
  if (ram::read(m.bus, flag, 2) == 0 || word(m, kRescheduleHold) != 0) return;
  ram::write(m.bus, flag, 0, 2);
  const std::uint32_t current = word(m, word(m, kCurrentThreadPointer));
  const std::uint32_t next = next_ready_thread(m);
  if (next == 0 || current == 0 || next == current) return;
  ram::write(m.bus, current, cpsr(cpu), 4);
  for (std::uint32_t i = 0; i < 15; ++i) ram::write(m.bus, current + 4 + 4 * i, cpu.r[i], 4);
  ram::write(m.bus, current + 0x40, (cpu.r[15] + 4) | std::uint32_t(cpu.t), 4);
  ram::write(m.bus, kCurrentThread, next, 4);
  load_thread_context(m, cpu, next);
}

// The record looks as if the OS's own save routine had stored it: loading it resumes at
// kSaveContextResume with r0 = 1 and r1 = the record + 4.
void save_context(Machine& m, BusCpuState& cpu) {
  const std::uint32_t c = cpu.r[0];
  const std::uint32_t status = cpsr(cpu);
  ram::write(m.bus, c, status, 4);
  ram::write(m.bus, c + 0x04, 1, 4);
  ram::write(m.bus, c + 0x08, c + 4, 4);
  ram::write(m.bus, c + 0x0C, status, 4);
  for (std::uint32_t i = 3; i < 15; ++i) ram::write(m.bus, c + 4 + 4 * i, cpu.r[i], 4);
  ram::write(m.bus, c + 0x40, kSaveContextResume, 4);
  ram::write(m.bus, c + 0x44, cpu.r[13], 4);
  cpu.r[0] = 0;
  const std::uint32_t lr = cpu.r[14];
  cpu.t = (lr & 1) != 0;
  cpu.r[15] = lr & ~1u;
}

void idle(Machine& m, BusCpuState& cpu) {
  const std::uint32_t alarm = word(m, rom::read_static_word(m, kAlarmQueuePointer) + 4);
  bool alarm_ran = false;
  if (alarm != 0) {
    const std::uint64_t fire = std::uint64_t{word(m, alarm + 0x0C)} | std::uint64_t{word(m, alarm + 0x10)} << 32;
    const std::uint64_t due = m.tick_timer_base.value_or(0) + fire;  // guest arithmetic wraps
    if (due <= m.next_frame_event) {
      m.ticks = std::max(m.ticks, due);
      on_interrupt_stack(m, [&] { call_guest(m, no_host, kAlarmService, {}, 0); });
      alarm_ran = true;
    }
  }
  if (!alarm_ran) {
    m.ticks = std::max(m.ticks, m.next_frame_event);
    m.next_frame_event += runtime::TICKS_PER_FRAME;
    frame_event_reached(m);
    raise_irq(m, 0);
  }
  cpu.t = false;
  cpu.r[15] = kIdleResume;
}

}  // namespace

void raise_irq(Machine& m, std::uint32_t n) {
  if (n >= 32) return;
  if ((word(m, 0x04000208) & 1) == 0 || ((word(m, 0x04000210) >> n) & 1) == 0) return;
  // Inside a handler or the alarm service (an idle wait reached there) the interrupt stack is in use:
  // the request waits, latched, until interrupts are allowed again.
  if (m.bus.interrupts_held) {
    m.bus.irq_request |= 1u << n;
    return;
  }
  m.interrupts_raised += 1;
  on_interrupt_stack(m, [&] {
    const std::uint32_t handler = word(m, word(m, kHandlerTablePointer) + 4 * n);
    if (handler != 0) {
      if (ext::lookup_native(handler).kind == ext::NativeKind::None)
        call_guest(m, no_host, handler, {}, 0);
      else
        ext::call(m, no_host, handler, {}, 0);
    }
    const ext::NativeArg argument[1] = {ext::NativeArg::word(word(m, kPostInterruptArgument))};
    call_guest(m, no_host, kPostInterruptRoutine, argument, 1);
  });
}

void dispatch_irqs(Machine& m) {
  for (std::uint32_t left = kDispatchEntries;; --left) {
    const std::uint32_t pending = ram::pending_interrupts(m.bus);
    if (pending == 0) {
      m.irq_stuck_reported = false;
      return;
    }
    if (left == 0) {
      if (!m.irq_stuck_reported) m.messages.push_back(fmt::format("interrupt {:#x} stays asserted", pending));
      m.irq_stuck_reported = true;
      return;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(std::countr_zero(pending));
    m.bus.irq_request &= ~(1u << n);
    raise_irq(m, n);
  }
}

void load_thread_context(Machine& m, BusCpuState& cpu, std::uint32_t c) {
  const std::uint32_t status = word(m, c);
  for (std::uint32_t i = 0; i < 15; ++i) cpu.r[i] = word(m, c + 4 + 4 * i);
  cpu.n = (status >> 31) & 1;
  cpu.z = (status >> 30) & 1;
  cpu.c = (status >> 29) & 1;
  cpu.v = (status >> 28) & 1;
  cpu.t = (status >> 5) & 1;
  cpu.control = status & 0xDF;
  const std::uint32_t resume = word(m, c + 0x40) - 4;
  cpu.r[15] = cpu.t ? resume & ~1u : resume & ~3u;
}

void service_interrupt(Machine& m, BusCpuState& cpu) {
  dispatch_irqs(m);
  if (m.native_depth == 0) switch_thread(m, cpu);
}

OsService run_os_service(Machine& m, BusCpuState& cpu, std::uint32_t pc) {
  switch (pc) {
    case kSaveContextEntry:
      save_context(m, cpu);
      return OsService::Done;
    case kLoadContextEntry:
      // Another thread's code cannot run inside a nested call: that call ends instead.
      if (m.native_depth != 0) {
        m.messages.push_back(fmt::format("thread switch inside a nested call (depth {})", m.native_depth));
        return OsService::EndsCall;
      }
      load_thread_context(m, cpu, cpu.r[0]);
      return OsService::Done;
    case kIdleEntry:
      idle(m, cpu);
      return OsService::Done;
    default:
      return OsService::NotService;
  }
}

}  // namespace interp

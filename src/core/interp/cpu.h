// The ARM9 register file of one guest call, why the interpreter stopped, and its failures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace interp {

// The link register of every guest call; reaching it means the call returned.
inline constexpr std::uint32_t RETURN_SENTINEL = 0xFFFFFFF0;

inline constexpr std::size_t kCallRingSize = 64;
inline constexpr std::size_t kPcLogLimit = 3'000'000;
// One counter per halfword of main RAM, then one per halfword of the instruction TCM.
inline constexpr std::size_t kCountEntries = 0x204000;
inline constexpr std::uint32_t kItcmCountBase = 0x200000;

// CPSR control byte bits (the T bit is kept apart, in CpuState::t).
inline constexpr std::uint32_t kControlI = 0x80;
inline constexpr std::uint32_t kControlF = 0x40;

struct CallRecord {
  std::uint32_t from = 0;  // address of the calling instruction
  std::uint32_t to = 0;    // address called
  bool operator==(const CallRecord&) const = default;
};

// The last kCallRingSize calls, oldest dropped first.
class CallRing {
 public:
  void push(CallRecord record) {
    slots_[(start_ + size_) % kCallRingSize] = record;
    if (size_ < kCallRingSize) {
      ++size_;
    } else {
      start_ = (start_ + 1) % kCallRingSize;
    }
  }
  std::size_t size() const { return size_; }
  // i = 0 is the oldest record held.
  CallRecord operator[](std::size_t i) const { return slots_[(start_ + i) % kCallRingSize]; }
  std::vector<CallRecord> in_order() const {
    std::vector<CallRecord> out;
    for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
    return out;
  }

 private:
  std::array<CallRecord, kCallRingSize> slots_{};
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

// The address of an executed instruction, then r0-r15 as they stood after it.
using PcRecord = std::array<std::uint32_t, 17>;

struct PcLogTrigger {
  bool armed = false;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Bus is the guest memory the code runs on (see memory.h); the register file is the same for every
// memory type.
template <class Bus>
struct CpuState {
  std::optional<CallRing> calls;                   // recent-call ring, when the driver supplies one
  std::optional<std::vector<PcRecord>> pc_log;     // created by the trigger
  std::optional<std::vector<std::uint32_t>> counts;  // kCountEntries saturating counters
  Bus* bus = nullptr;                              // borrowed for the call
  std::uint64_t executed = 0;
  PcLogTrigger trigger;
  // Between instructions r[15] is the next instruction's address; while one executes it is that
  // address + 4 (ARM) or + 2 (Thumb).
  std::array<std::uint32_t, 16> r{};
  std::uint32_t control = 0;  // CPSR low byte without T: mode bits 0-4, F, I
  bool n = false, z = false, c = false, v = false;
  bool t = false;  // Thumb state
  bool pc_log_finished = false;
};

// N<<31 | Z<<30 | C<<29 | V<<28 | T<<5 | (control & 0xDF); Q always reads 0.
template <class Bus>
std::uint32_t cpsr(const CpuState<Bus>& cpu) {
  return std::uint32_t(cpu.n) << 31 | std::uint32_t(cpu.z) << 30 | std::uint32_t(cpu.c) << 29 |
         std::uint32_t(cpu.v) << 28 | std::uint32_t(cpu.t) << 5 | (cpu.control & 0xDF);
}

inline bool condition_passed(bool n, bool z, bool c, bool v, std::uint32_t condition) {
  switch (condition & 15) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    default: return true;
  }
}

// The ARM condition test on the flags of cpu; 14 and 15 always pass.
template <class Bus>
bool condition_passed(const CpuState<Bus>& cpu, std::uint32_t condition) {
  return condition_passed(cpu.n, cpu.z, cpu.c, cpu.v, condition);
}

// A store the memory refused; pc is r15 at that moment (the instruction's address + 4 or + 2).
struct MemoryOutsideMap {
  std::uint32_t address = 0;
  std::uint32_t pc = 0;
  bool operator==(const MemoryOutsideMap&) const = default;
};
// An instruction the interpreter does not execute; nothing of it took effect.
struct Unhandled {
  bool thumb = false;
  std::uint32_t instruction = 0;  // a Thumb instruction as its 16-bit value
  std::uint32_t pc = 0;           // the instruction's own address
  bool operator==(const Unhandled&) const = default;
};
// The run's budget was spent; pc is the instruction that was not executed.
struct BudgetExhausted {
  std::uint32_t pc = 0;
  bool operator==(const BudgetExhausted&) const = default;
};
using InterpError = std::variant<MemoryOutsideMap, Unhandled, BudgetExhausted>;

std::string format_error(const InterpError& error);

struct Returned {
  bool operator==(const Returned&) const = default;
};
struct NativeHook {
  std::uint32_t address = 0;
  bool operator==(const NativeHook&) const = default;
};
struct Swi {
  std::uint32_t number = 0;
  bool operator==(const Swi&) const = default;
};
struct Irq {
  bool operator==(const Irq&) const = default;
};
using RunResult = std::variant<Returned, NativeHook, Swi, Irq, InterpError>;

}  // namespace interp

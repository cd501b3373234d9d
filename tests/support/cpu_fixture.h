// A register file over a flat test memory, with helpers to place ARM words and Thumb halfwords.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "support/flat_memory.h"

namespace support {

struct CpuFixture {
  FlatMemory mem;
  interp::CpuState<FlatMemory> cpu;

  CpuFixture() {
    cpu.bus = &mem;
    cpu.control = 0x1F;
    cpu.r[13] = 0x027E3F00;
    cpu.r[14] = interp::RETURN_SENTINEL;
  }
  // Places ARM words from `at` and starts there in ARM state.
  void arm(std::uint32_t at, std::initializer_list<std::uint32_t> words) {
    std::uint32_t a = at;
    for (std::uint32_t w : words) mem.put32(a, w), a += 4;
    cpu.r[15] = at;
    cpu.t = false;
  }
  // Places Thumb halfwords from `at` and starts there in Thumb state.
  void thumb(std::uint32_t at, std::initializer_list<std::uint16_t> halves) {
    std::uint32_t a = at;
    for (std::uint16_t h : halves) mem.put16(a, h), a += 2;
    cpu.r[15] = at;
    cpu.t = true;
  }
  interp::RunResult run(std::uint64_t budget) { return interp::run(cpu, budget); }
  std::uint32_t cpsr() const { return interp::cpsr(cpu); }
};

// Stop results spelled briefly for the tests.
inline interp::RunResult outside_map(std::uint32_t address, std::uint32_t pc) {
  return interp::InterpError{interp::MemoryOutsideMap{address, pc}};
}
inline interp::RunResult not_executed(bool thumb, std::uint32_t instruction, std::uint32_t pc) {
  return interp::InterpError{interp::Unhandled{thumb, instruction, pc}};
}
inline interp::RunResult out_of_budget(std::uint32_t pc) { return interp::InterpError{interp::BudgetExhausted{pc}}; }

}  // namespace support

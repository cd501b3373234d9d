// The independent judge for the interpreter: Unicorn's ARM946 model with the same memory regions as
// the flat test memory (main RAM, ITCM at 0x01FF8000, DTCM at 0x027E0000; nothing else is mapped, so
// any other access stops the model and the step is left out).
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/flat_memory.h"

namespace difftest {

struct Access {
  std::uint64_t address;
  int size;
  bool write;
};

class ArmModel {
 public:
  ArmModel() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_946), "cpu model");
    using M = support::FlatMemory;
    check(uc_mem_map(uc_, M::kMainBase, M::kMainSize, UC_PROT_ALL), "map main");
    check(uc_mem_map(uc_, M::kItcmBase, M::kItcmSize, UC_PROT_ALL), "map itcm");
    check(uc_mem_map(uc_, M::kDtcmBase, M::kDtcmSize, UC_PROT_ALL), "map dtcm");
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_access), this, 1,
                      0),
          "hook access");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&on_unmapped), this, 1, 0),
          "hook unmapped");
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), this, 1, 0), "hook intr");
    // Unicorn's own instruction count does not always stop where asked (cached translations run on),
    // so steps are counted here: the hook runs before each instruction and stops before the extra one.
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, 1, 0), "hook code");
  }
  ~ArmModel() { uc_close(uc_); }
  ArmModel(const ArmModel&) = delete;
  ArmModel& operator=(const ArmModel&) = delete;

  // Copies the three regions from the test memory.
  void load_memory(const support::FlatMemory& m) {
    using M = support::FlatMemory;
    check(uc_mem_write(uc_, M::kMainBase, m.main.data(), m.main.size()), "write main");
    check(uc_mem_write(uc_, M::kItcmBase, m.itcm.data(), m.itcm.size()), "write itcm");
    check(uc_mem_write(uc_, M::kDtcmBase, m.dtcm.data(), m.dtcm.size()), "write dtcm");
  }
  void write(std::uint32_t address, const void* data, std::size_t size) {
    check(uc_mem_write(uc_, address, data, size), "mem write");
  }
  bool read_byte(std::uint32_t address, std::uint8_t& out) {
    return uc_mem_read(uc_, address, &out, 1) == UC_ERR_OK;
  }
  void forget_code(std::uint32_t address, std::uint32_t size) { uc_ctl_remove_cache(uc_, address, address + size); }
  // Drops every cached translation (slow): a translation left from an earlier run can run on past the
  // requested stop, which the code hook notices.
  void forget_all_code() { uc_ctl_flush_tlb(uc_); }

  static int reg_id(int i) {
    if (i < 13) return UC_ARM_REG_R0 + i;
    return i == 13 ? UC_ARM_REG_SP : i == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
  }
  // cpsr holds NZCV, T and the control byte.
  void set_state(const std::array<std::uint32_t, 16>& r, std::uint32_t cpsr) {
    check(uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr), "cpsr");
    for (int i = 0; i < 16; ++i) check(uc_reg_write(uc_, reg_id(i), &r[std::size_t(i)]), "reg");
  }
  void get_state(std::array<std::uint32_t, 16>& r, std::uint32_t& cpsr) {
    for (int i = 0; i < 16; ++i) uc_reg_read(uc_, reg_id(i), &r[std::size_t(i)]);
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
  }

  struct Outcome {
    uc_err err = UC_ERR_OK;
    int interrupt = -1;   // the exception number when one was raised (1 undefined, 2 SWI, 7 BKPT)
    bool unmapped = false;
    int overran = 0;      // instructions reached beyond the count asked for
  };
  // Runs `count` instructions from pc (bit 0 selects Thumb), or up to `until` when count is 0.
  Outcome run(std::uint32_t pc, std::size_t count, std::uint32_t until = 0) {
    accesses.clear();
    outcome_ = {};
    steps_left_ = count == 0 ? ~std::size_t(0) : count;
    outcome_.err = uc_emu_start(uc_, pc, until, 0, count);
    return outcome_;
  }

  std::vector<Access> accesses;

 private:
  static void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
  }
  static void on_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
    static_cast<ArmModel*>(self)->accesses.push_back({address, size, type == UC_MEM_WRITE});
  }
  static bool on_unmapped(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* self) {
    static_cast<ArmModel*>(self)->outcome_.unmapped = true;
    return false;
  }
  static void on_code(uc_engine* uc, std::uint64_t, std::uint32_t, void* self) {
    auto* model = static_cast<ArmModel*>(self);
    if (model->steps_left_ == 0) {
      ++model->outcome_.overran;
      uc_emu_stop(uc);
    } else {
      --model->steps_left_;
    }
  }
  static void on_interrupt(uc_engine* uc, std::uint32_t number, void* self) {
    static_cast<ArmModel*>(self)->outcome_.interrupt = int(number);
    uc_emu_stop(uc);
  }

  uc_engine* uc_ = nullptr;
  Outcome outcome_;
  std::size_t steps_left_ = 0;
};

}  // namespace difftest

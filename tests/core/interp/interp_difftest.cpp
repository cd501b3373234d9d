// Runs the same instructions on the interpreter and on Unicorn's ARM946 model from identical random
// register and memory states and compares registers, flags and every written byte after each step:
// all 65,536 Thumb halfwords and at least 200,000 ARM words spread over every instruction class.
//
// Under ctest the seed is fixed (TD_DIFF_SEED, set by the test registration); run by hand without it
// the seed changes each run and is printed, and TD_DIFF_SEED=N repeats a run.
//
// Where the interpreter deliberately differs from the processor, or the architecture leaves the result
// unpredictable, the step is left out before or after the model runs; each reason below is counted and
// printed, so nothing is left out silently:
//
// | case                                              | here                              | ARM946 / model                 |
// |---------------------------------------------------|-----------------------------------|--------------------------------|
// | unaligned LDR/STR/LDRH/STRH/LDM/STM/LDRD address  | address aligned, LDR/SWP rotate   | model accesses the unaligned   |
// |                                                   |                                   | address (seen in its accesses) |
// | STR, STM of r15                                   | stores PC+12 (ARM9 rule)          | model stores PC+8              |
// | register-shifted data processing reading r15      | PC+12                             | model reads PC+8               |
// | r15 in multiplies, SWP, QADD..., halfword         | register-file r15 (address + 4)   | unpredictable                  |
// |   transfer Rm/Rd, MSR Rm                          |                                   |                                |
// | r15 as a result of CLZ, multiplies, halfword      | written as it is                  | unpredictable                  |
// |   loads, byte loads                               |                                   |                                |
// | write-back to r15 or into a loaded base           | fixed order (base, then value)    | unpredictable                  |
// | LDRD whose offset register it loads              | offset read before the load       | unpredictable                  |
// | LDM/STM/PUSH/POP with an empty list               | transfers nothing                 | unpredictable                  |
// | LDM with write-back of a listed base              | loaded value stays                | unpredictable                  |
// | long multiply with RdHi = RdLo, SWP with Rn = Rd  | fixed order                       | unpredictable                  |
// |   or Rm                                           |                                   |                                |
// | coprocessor MRC / MCR / CDP                       | MRC reads 0, the rest nothing     | real CP15 state / undefined    |
// | MRS/MSR of the SPSR                               | reads 0 / ignored                 | System mode has no SPSR        |
// | MSR changing the mode bits                        | nothing is banked                 | banks r13, r14                 |
// | BX/BLX with should-be-one/zero bits not so; BLX   | executed as BX/BLX                | undefined / unpredictable      |
// |   r15                                             |                                   |                                |
// | branch to ARM state at an address with bit 1 set  | bits 0-1 cleared                  | unpredictable                  |
// | Thumb BL second half with an odd r14              | Thumb, target bit 0 cleared       | model adds 1 and enters ARM    |
// | access outside main RAM, ITCM and DTCM windows    | the map's mirrors and registers   | not mapped in the model        |
// | store below 0x01000000                            | refused (MemoryOutsideMap)        | not mapped in the model        |
// | MSR with an empty field mask                      | does nothing                      | refused (a hint on later cores)|
// | fields that should be zero set (MOV Rn, CMP Rd,   | ignored, as the ARM946 does       | refused as undefined           |
// |   MUL Rn, halfword register-offset bits 8-11, ...)|                                   |                                |
// | Q flag (QADD..., SMLAxy saturation)               | not kept                          | sticky bit 27                  |
// |   -> compared CPSR bits are N, Z, C, V, I, F, T and the mode, never Q                                       |
//
// Encodings the interpreter does not execute (Unhandled) are checked to change nothing and are not run
// on the model; SWIs are checked to raise the model's SWI exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "core/interp/arm_model.h"
#include "support/flat_memory.h"

namespace {

using u32 = std::uint32_t;
using Regs = std::array<u32, 16>;
using support::FlatMemory;

constexpr u32 kCpsrCompared = 0xF00000FF;  // N Z C V, I F T, mode

std::uint64_t run_seed() {
  if (const char* s = std::getenv("TD_DIFF_SEED")) return std::strtoull(s, nullptr, 0);
  return std::random_device{}() ^ (std::uint64_t(std::random_device{}()) << 32);
}

// ---- exclusions, decided from the encoding and the registers before anything runs -----------------

// Fields the architecture says should be zero (or one): the ARM946 ignores them, as the interpreter
// does, but the model refuses such words as undefined.
bool arm_field_not_as_required(u32 w) {
  if ((w >> 28) == 15 || ((w >> 25) & 7) > 1) return false;
  const u32 op = (w >> 21) & 15;
  if ((w & 0x0E000090) == 0x90) {
    if (w & 0x60) {
      const bool post = !(w & (1u << 24));
      return (post && (w & (1u << 21))) || (!(w & (1u << 22)) && (w & 0xF00));
    }
    return (w & 0x0FC000F0) == 0x00000090 && (w & 0xF000);  // MUL with Rn set
  }
  if ((w & 0x0F900090) == 0x01000080) {
    const u32 kind = (w >> 21) & 3;
    return (kind == 3 || (kind == 1 && (w & 0x20))) && (w & 0xF000);
  }
  if ((w & 0x0F9000F0) == 0x01000050) return (w & 0xF00) != 0;
  if ((w & 0x0D900000) == 0x01000000) return false;  // status space: decided by the interpreter
  if ((op == 13 || op == 15) && (w & 0xF0000)) return true;
  if (op >= 8 && op <= 11 && (w & 0xF000)) return true;
  return false;
}

const char* arm_exclusion(u32 w, const Regs& r) {
  if (arm_field_not_as_required(w)) return "should-be-zero field set (the model refuses the word)";
  const u32 rn = (w >> 16) & 15, rd = (w >> 12) & 15, rs = (w >> 8) & 15, rm = w & 15;
  const u32 top = (w >> 25) & 7;
  if ((w >> 28) == 15) return nullptr;
  if (top == 7 && !(w & (1u << 24))) return "coprocessor transfer (MRC reads 0 here)";
  if (top <= 1) {
    if ((w & 0x0E000090) == 0x90 && (w & 0x60)) {  // halfword, signed and doubleword transfers
      const bool load = (w >> 20) & 1, pre = (w >> 24) & 1, wb = !pre || ((w >> 21) & 1);
      const bool imm = (w >> 22) & 1;
      const bool dword = !load && (w & 0x40);
      if (!imm && rm == 15) return "register-file r15 operand";
      if (!load && (w & 0x60) == 0x40 && !imm && (rm == rd || rm == rd + 1)) return "LDRD with Rm = Rd or Rd + 1";
      if (rd == 15) return "r15 as halfword data or result";
      if (wb && rn == 15) return "write-back to r15";
      if (wb && (rn == rd || (dword && rn == rd + 1)) && (load || (w & 0x60) == 0x40)) {
        return "load with write-back into its base";
      }
      return nullptr;
    }
    if ((w & 0x0E000090) == 0x90 || (w & 0x0F900090) == 0x01000080 || (w & 0x0F9000F0) == 0x01000050) {
      if (rn == 15 || rd == 15 || rs == 15 || rm == 15) return "register-file r15 operand or r15 result";
      if ((w & 0x0F8000F0) == 0x00800090 && rn == rd) return "long multiply with RdHi = RdLo";
      if ((w & 0x0FF00090) == 0x01400080 && rn == rd) return "long multiply with RdHi = RdLo";
      if ((w & 0x0FB00FF0) == 0x01000090 && (rn == rd || rn == rm)) return "SWP with Rn = Rd or Rm";
      return nullptr;
    }
    if (((w | 0x20) & 0x0FF000F0) == 0x01200030) {
      if ((w & 0x000FFF00) != 0x000FFF00) return "BX/BLX with should-be-one bits clear";
      if ((w & 0x20) && rm == 15) return "BLX r15";
      return nullptr;
    }
    if ((w & 0x0FFF0FF0) == 0x016F0F10) return rd == 15 ? "r15 as a result" : nullptr;
    if ((w & 0x0D900000) == 0x01000000) {
      if ((w & 0x0FBF0FFF) == 0x010F0000) {
        if (w & (1u << 22)) return "SPSR access in System mode";
        return rd == 15 ? "r15 as a result" : nullptr;
      }
      const bool msr_imm = (w & 0x0FB0F000) == 0x0320F000, msr_reg = (w & 0x0FB0FFF0) == 0x0120F000;
      if ((msr_imm || msr_reg) && !(w & 0xF0000)) return "MSR with no field (a hint in later cores; the model refuses it)";
      if (msr_imm || msr_reg) {
        if (w & (1u << 22)) return "SPSR access in System mode";
        if (msr_reg && rm == 15) return "register-file r15 operand";
        const u32 operand = msr_imm ? std::rotr(w & 0xFF, int((w >> 7) & 30)) : r[rm];
        if ((w & (1u << 16)) && (operand & 0x1F) != 0x1F) return "MSR changing the mode (nothing banked here)";
      }
      return nullptr;
    }
    if (!(w & (1u << 25)) && (w & 0x10) && (rn == 15 || rm == 15 || rs == 15)) {
      return "register-shifted operand reading r15 (PC+12 here)";
    }
    return nullptr;
  }
  if (top == 2 || top == 3) {
    const bool load = (w >> 20) & 1, byte = (w >> 22) & 1, pre = (w >> 24) & 1, wb = !pre || ((w >> 21) & 1);
    if (!load && rd == 15) return "STR of r15 (PC+12 here)";
    if (wb && rn == 15) return "write-back to r15";
    if (load && wb && rn == rd) return "load with write-back into its base";
    if (load && byte && rd == 15) return "r15 as halfword data or result";
    return nullptr;
  }
  if (top == 4) {
    const u32 list = w & 0xFFFF;
    if (w & (1u << 22)) return nullptr;  // not executed here
    if (list == 0) return "empty register list";
    if (rn == 15) return "write-back to r15";
    if (!(w & (1u << 20)) && (list & 0x8000)) return "STM of r15 (PC+12 here)";
    if ((w & (1u << 20)) && (w & (1u << 21)) && (list & (1u << rn))) return "LDM with write-back of a listed base";
  }
  return nullptr;
}

const char* thumb_exclusion(u32 h, const Regs& r) {
  if (h >= 0xF800 && (r[14] & 1)) return "BL second half with an odd r14 (the model's sum turns to ARM state)";
  if ((h & 0xFF00) == 0x4700) {
    if (h & 7) return "BX/BLX with should-be-zero bits set";
    if ((h & 0x80) && ((h >> 3) & 15) == 15) return "BLX r15";
  }
  if (((h & 0xF600) == 0xB400) && (h & 0x1FF) == 0) return "empty register list";
  if ((h & 0xF000) == 0xC000 && (h & 0xFF) == 0) return "empty register list";
  return nullptr;
}

// ---- the harness ---------------------------------------------------------------------------------

struct Counts {
  std::map<std::string, std::uint64_t> compared, not_executed;
  std::map<std::string, std::uint64_t> left_out;  // by reason
  std::uint64_t model_reruns = 0;
};

class Harness {
 public:
  explicit Harness(std::uint64_t seed) : rng_(seed) {
    for (auto* region : {&mem_.main, &mem_.itcm, &mem_.dtcm}) {
      for (auto& b : *region) b = std::uint8_t(rng_());
    }
    model_.load_memory(mem_);
    mem_.log_writes = true;
    cpu_.bus = &mem_;
  }

  u32 random(u32 below) { return u32(rng_() % below); }
  bool chance(u32 percent) { return random(100) < percent; }

  u32 pointer() {
    u32 p;
    const u32 kind = random(10);
    if (kind < 8) p = 0x02200000 + (u32(rng_()) & 0xFFFFC);
    else if (kind == 8) p = FlatMemory::kDtcmBase + 0x800 + (u32(rng_()) & 0x1FFC);
    else p = FlatMemory::kItcmBase + 0x1000 + (u32(rng_()) & 0x5FFC);
    if (chance(15)) p += random(4);
    return p;
  }
  u32 value() {
    static constexpr u32 kSpecial[] = {0, 1, 2, 31, 32, 33, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                       0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE};
    const u32 kind = random(20);
    if (kind < 6) return pointer();
    if (kind < 10) return random(64);
    if (kind < 12) return kSpecial[random(std::size(kSpecial))];
    return u32(rng_());
  }
  Regs random_regs() {
    Regs r;
    for (auto& x : r) x = value();
    r[13] = pointer() & ~3u;
    return r;
  }
  u32 random_cpsr(bool thumb) {
    u32 cpsr = (u32(rng_()) & 0xF0000000) | 0x1F | (thumb ? 0x20 : 0);
    if (chance(30)) cpsr |= 0x80;
    if (chance(30)) cpsr |= 0x40;
    return cpsr;
  }

  // One instruction at a random code address; a mismatch is recorded. `second` is the halfword after
  // a Thumb BL/BLX first half: the model runs such a pair as one instruction, so the interpreter runs
  // both halves.
  void step(u32 instruction, bool thumb, Regs regs, const std::string& cls, const char* exclusion,
            std::optional<std::uint16_t> second = {}) {
    current_class_ = cls;
    u32 pc = 0x02000000 + (u32(rng_()) & (thumb ? 0xFFFFE : 0xFFFFC));
    if (second && (pc & 0x3FF) >= 0x3FC) pc -= 4;  // keep the pair inside one of the model's pages
    const u32 cpsr = random_cpsr(thumb);
    if (thumb) {
      mem_.put16(pc, std::uint16_t(instruction));
      if (second) mem_.put16(pc + 2, *second);
    } else {
      mem_.put32(pc, instruction);
    }
    model_.write(pc, &mem_.main[pc - FlatMemory::kMainBase], thumb && !second ? 2 : 4);
    model_.forget_code(pc, 4);
    regs[15] = pc;

    cpu_.r = regs;
    cpu_.n = cpsr >> 31, cpu_.z = (cpsr >> 30) & 1, cpu_.c = (cpsr >> 29) & 1, cpu_.v = (cpsr >> 28) & 1;
    cpu_.t = thumb;
    cpu_.control = cpsr & 0xDF;
    cpu_.executed = 0;
    mem_.written.clear();
    const interp::RunResult result = interp::run(cpu_, second ? 2 : 1);

    if (const auto* e = std::get_if<interp::InterpError>(&result)) {
      if (std::holds_alternative<interp::Unhandled>(*e)) {
        ++counts.not_executed[cls];
        const bool regs_kept = std::equal(regs.begin(), regs.end() - 1, cpu_.r.begin());
        if (!regs_kept || interp::cpsr(cpu_) != cpsr || !mem_.written.empty()) {
          fail(instruction, thumb, regs, cpsr, "an instruction that is not executed changed the state");
        }
        return;
      }
      if (std::holds_alternative<interp::MemoryOutsideMap>(*e)) return leave_out("store below 0x01000000", {});
      // A budget of one ends with the next instruction not executed: the normal end of a step.
      if (!std::holds_alternative<interp::BudgetExhausted>(*e)) return fail(instruction, thumb, regs, cpsr, interp::format_error(*e));
    }
    if (exclusion) return leave_out(exclusion, {});

    // The model's one-instruction count does not always stop it at a branch target, so it is also
    // told to stop where the interpreter went: when both agree it stops there; when the branch went
    // elsewhere the count stops it and the registers disagree. A disagreement is judged twice: after
    // the first, the model's writes are undone, its cached translations dropped and the step run
    // again; only a second disagreement counts.
    const u32 until = cpu_.r[15];
    std::string disagreement;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) {
        ++counts.model_reruns;
        resync(model_.accesses);
        model_.forget_all_code();
      }
      model_.set_state(regs, cpsr);
      const auto outcome = model_.run(pc | (thumb ? 1 : 0), 1, until);
      const auto verdict = judge(result, outcome, cls);
      if (!verdict) return;
      disagreement = *verdict;
    }
    fail(instruction, thumb, regs, cpsr, disagreement);
    resync(model_.accesses);
  }

  Counts counts;
  std::vector<std::string> mismatches;
  std::mt19937_64& rng() { return rng_; }

 private:
  // Compares the interpreter's step with the model's; records a comparison or a left-out step and
  // returns nothing, or returns the disagreement.
  std::optional<std::string> judge(const interp::RunResult& result, const difftest::ArmModel::Outcome& outcome,
                                   const std::string& cls) {
    if (std::holds_alternative<interp::Swi>(result)) {
      if (outcome.interrupt != 2) return std::string("SWI here, not in the model");
      ++counts.compared[cls];
      resync(model_.accesses);
      return {};
    }
    if (outcome.unmapped) {
      leave_out("access outside the modelled memory windows", model_.accesses);
      return {};
    }
    for (const auto& a : model_.accesses) {
      if ((a.size == 4 && (a.address & 3)) || (a.size == 2 && (a.address & 1))) {
        leave_out("unaligned transfer (aligned and rotated here)", model_.accesses);
        return {};
      }
    }
    if (outcome.interrupt >= 0 || outcome.err != UC_ERR_OK) {
      std::ostringstream why;
      why << "the model raised exception " << outcome.interrupt << " (" << uc_strerror(outcome.err) << ")";
      return why.str();
    }
    Regs model_regs;
    u32 model_cpsr;
    model_.get_state(model_regs, model_cpsr);
    if (!(model_cpsr & 0x20) && (model_regs[15] & 2)) {
      leave_out("branch to ARM state at an address with bit 1 set", model_.accesses);
      return {};
    }
    std::ostringstream diff;
    for (int i = 0; i < 16; ++i) {
      if (cpu_.r[std::size_t(i)] != model_regs[std::size_t(i)]) {
        diff << " r" << i << " " << std::hex << cpu_.r[std::size_t(i)] << " vs " << model_regs[std::size_t(i)];
      }
    }
    if ((interp::cpsr(cpu_) & kCpsrCompared) != (model_cpsr & kCpsrCompared)) {
      diff << " cpsr " << std::hex << interp::cpsr(cpu_) << " vs " << model_cpsr;
    }
    for (u32 a : written_addresses(model_.accesses)) {
      std::uint8_t theirs = 0;
      model_.read_byte(a, theirs);
      if (mem_.read8(a) != theirs) {
        diff << " byte " << std::hex << a << " " << int(mem_.read8(a)) << " vs " << int(theirs);
      }
    }
    if (!diff.str().empty()) return diff.str();
    ++counts.compared[cls];
    resync(model_.accesses);
    return {};
  }

  // The interpreter may write main RAM and the ITCM through their mirrors, which the model does not
  // map; such steps are left out, and the bytes are compared and copied at the mirrored address.
  static u32 canonical(u32 a) {
    if (a - FlatMemory::kDtcmBase < FlatMemory::kDtcmSize) return a;
    if (a >= 0x02400000 && a <= 0x02FFFFFF) return FlatMemory::kMainBase + (a & 0x3FFFFF);
    if (a < 0x02000000) return FlatMemory::kItcmBase + (a & 0x7FFF);
    return a;
  }
  std::set<u32> written_addresses(const std::vector<difftest::Access>& accesses) const {
    std::set<u32> out;
    for (u32 a : mem_.written) out.insert(canonical(a));
    for (const auto& a : accesses) {
      if (a.write) {
        for (int i = 0; i < a.size; ++i) out.insert(u32(a.address) + u32(i));
      }
    }
    return out;
  }
  // After every step both memories hold the interpreter's bytes again.
  void resync(const std::vector<difftest::Access>& accesses) {
    for (u32 a : written_addresses(accesses)) {
      const std::uint8_t b = mem_.read8(a);
      std::uint8_t dummy;
      if (model_.read_byte(a, dummy)) model_.write(a, &b, 1);
    }
  }
  void leave_out(const char* reason, const std::vector<difftest::Access>& accesses) {
    ++counts.left_out[reason];
    resync(accesses);
  }
  void fail(u32 instruction, bool thumb, const Regs& regs, u32 cpsr, const std::string& what) {
    std::ostringstream s;
    s << current_class_ << ": " << std::hex << (thumb ? "thumb " : "arm ") << instruction << " cpsr " << cpsr << " regs";
    for (u32 v : regs) s << " " << v;
    s << " :" << what;
    mismatches.push_back(s.str());
  }

  std::string current_class_;
  std::mt19937_64 rng_;
  FlatMemory mem_;
  difftest::ArmModel model_;
  interp::CpuState<FlatMemory> cpu_;
};

void report(const char* title, std::uint64_t seed, const Harness& h) {
  std::cout << title << " (seed " << seed << ")\n";
  std::uint64_t compared = 0, not_executed = 0, left_out = 0;
  for (const auto& [cls, n] : h.counts.compared) {
    std::cout << "  compared      " << n << "  " << cls << "\n";
    compared += n;
  }
  for (const auto& [cls, n] : h.counts.not_executed) {
    std::cout << "  not executed  " << n << "  " << cls << "\n";
    not_executed += n;
  }
  for (const auto& [why, n] : h.counts.left_out) {
    std::cout << "  left out      " << n << "  " << why << "\n";
    left_out += n;
  }
  std::cout << "  steps run again on the model after a first disagreement: " << h.counts.model_reruns << "\n";
  std::cout << "  total compared " << compared << ", not executed " << not_executed << ", left out " << left_out
            << ", mismatches " << h.mismatches.size() << "\n";
  std::map<std::string, int> shown;  // a few of each class
  for (const std::string& m : h.mismatches) {
    if (++shown[m.substr(0, m.find(':'))] <= 4) std::cout << "  MISMATCH " << m << "\n";
  }
}

// Aims base registers of memory instructions at mapped memory and keeps register offsets small.
void aim_thumb(Harness& h, u32 half, Regs& r) {
  if (half >= 0x5000 && half < 0x9000) {
    r[(half >> 3) & 7] = h.pointer();
    if (half < 0x6000) r[(half >> 6) & 7] = h.random(64);
  } else if ((half & 0xF000) == 0xC000) {
    r[(half >> 8) & 7] = h.pointer();
  }
}

TEST(InterpDifferential, EveryThumbHalfword) {
  const std::uint64_t seed = run_seed();
  Harness h(seed);
  for (u32 half = 0; half < 0x10000; ++half) {
    Regs r = h.random_regs();
    aim_thumb(h, half, r);
    if (half >= 0xF000 && half < 0xF800) {  // first half of BL / BLX: run with a second half
      const std::uint16_t second = std::uint16_t((h.chance(50) ? 0xF800 : 0xE800) | (h.random(0x800) & ~1u));
      h.step(half, true, r, "BL and BLX pairs", nullptr, second);
      continue;
    }
    const char* cls = half < 0x4000   ? "shifts, add, subtract, immediates"
                      : half < 0x4400 ? "data processing"
                      : half < 0x4800 ? "high registers, BX, BLX"
                      : half < 0xA000 ? "loads and stores"
                      : half < 0xB000 ? "address generation"
                      : half < 0xC000 ? "stack and miscellaneous"
                      : half < 0xD000 ? "block transfers"
                      : half < 0xE000 ? "conditional branch, SWI"
                                      : "branches, BL and BLX halves";
    h.step(half, true, r, cls, thumb_exclusion(half, r));
  }
  report("Thumb halfwords", seed, h);
  EXPECT_TRUE(h.mismatches.empty()) << h.mismatches.size() << " mismatches; seed " << seed;
}

struct ArmClass {
  const char* name;
  u32 mask;   // bits fixed by the class (besides the condition)
  u32 value;
  u32 extra_set;  // bits forced on after filling (0 when none)
};

constexpr ArmClass kArmClasses[] = {
    {"data processing, immediate operand", 0x0E000000, 0x02000000, 0},
    {"data processing, shift by immediate", 0x0E000010, 0x00000000, 0},
    {"data processing, shift by register", 0x0E000090, 0x00000010, 0},
    {"multiply and accumulate", 0x0FC000F0, 0x00000090, 0},
    {"long multiply", 0x0F8000F0, 0x00800090, 0},
    {"swap", 0x0FB00FF0, 0x01000090, 0},
    {"halfword, signed and doubleword transfer", 0x0E000090, 0x00000090, 0x20},
    {"halfword, signed and doubleword transfer", 0x0E000090, 0x00000090, 0x40},
    {"signed halfword multiply", 0x0F900090, 0x01000080, 0},
    {"saturating add and subtract", 0x0F9000F0, 0x01000050, 0},
    {"MRS", 0x0FBF0FFF, 0x010F0000, 0},
    {"MSR register", 0x0FB0FFF0, 0x0120F000, 0},
    {"MSR immediate", 0x0FB0F000, 0x0320F000, 0},
    {"BX and BLX register", 0x0FFFFFD0, 0x012FFF10, 0},
    {"CLZ", 0x0FFF0FF0, 0x016F0F10, 0},
    {"single transfer, immediate offset", 0x0E000000, 0x04000000, 0},
    {"single transfer, register offset", 0x0E000010, 0x06000000, 0},
    {"block transfer", 0x0E000000, 0x08000000, 0},
    {"branch and branch with link", 0x0E000000, 0x0A000000, 0},
    {"coprocessor", 0x0F000000, 0x0E000000, 0},
    {"SWI", 0x0F000000, 0x0F000000, 0},
    {"any word", 0x00000000, 0x00000000, 0},
};

void aim_arm(Harness& h, u32 w, Regs& r) {
  const u32 top = (w >> 25) & 7;
  const bool transfer = top == 2 || top == 3 || top == 4 || ((w & 0x0E000090) == 0x90 && (w & 0x60)) ||
                        (w & 0x0FB00FF0) == 0x01000090;
  if (!transfer) return;
  r[(w >> 16) & 15] = h.pointer();
  if (top == 3 || (top == 0 && !(w & (1u << 22)))) r[w & 15] = h.chance(50) ? h.random(64) : 4 * h.random(64);
}

TEST(InterpDifferential, RandomArmWords) {
  const std::uint64_t seed = run_seed() + 1;
  Harness h(seed);
  // Words are drawn until 200,000 were compared (a third or so are left out or not executed).
  constexpr std::uint64_t kCompared = 200'000, kMaxWords = 600'000;
  auto compared = [&h] {
    std::uint64_t n = 0;
    for (const auto& [cls, count] : h.counts.compared) n += count;
    return n;
  };
  for (std::uint64_t i = 0; i < kMaxWords && (i % 1000 != 0 || compared() < kCompared); ++i) {
    const ArmClass& c = kArmClasses[std::size_t(i) % std::size(kArmClasses)];
    u32 w;
    do {
      w = (u32(h.rng()()) & ~c.mask & 0x0FFFFFFF) | c.value | c.extra_set;
    } while (c.mask != 0 && arm_field_not_as_required(w));
    u32 cond = 14;
    const u32 pick = h.random(100);
    if (pick < 25) cond = h.random(14);
    else if (pick < 27) cond = 15;
    w |= cond << 28;
    Regs r = h.random_regs();
    aim_arm(h, w, r);
    h.step(w, false, r, c.name, arm_exclusion(w, r));
  }
  report("ARM words", seed, h);
  EXPECT_GE(compared(), kCompared);
  EXPECT_TRUE(h.mismatches.empty()) << h.mismatches.size() << " mismatches; seed " << seed;
}

}  // namespace

/*
 * Turns each interpreter failure into one line of text. ErrorText has one overload per alternative
 * of InterpError, and format_error visits the variant with it, so adding an alternative without
 * adding an overload here fails to compile.
 */
#include "core/interp/cpu.h"

#include <fmt/format.h>

namespace interp {

namespace {
struct ErrorText {
  std::string operator()(const MemoryOutsideMap& e) const {
    return fmt::format("memory access at {:#x} outside the memory map (pc {:#x})", e.address, e.pc);
  }
  std::string operator()(const Unhandled& e) const {
    return fmt::format("unhandled {} instruction {:#x} at {:#x}", e.thumb ? "Thumb" : "ARM", e.instruction,
                       e.pc);
  }
  std::string operator()(const BudgetExhausted& e) const {
    return fmt::format("instruction budget exhausted (pc {:#x})", e.pc);
  }
};
}  // namespace

std::string format_error(const InterpError& error) { return std::visit(ErrorText{}, error); }

}  // namespace interp

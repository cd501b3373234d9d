// Overlay loading and unloading.
#include "natives/game/overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "core/guest_call.h"
#include "core/machine.h"
#include "natives/game/overlay6_text.h"
#include "util.h"

namespace natives {

namespace {

// Marks an empty slot word and ends each id list. It has the same value as kCurrentRecord, so an
// id of all ones is always resolved through a record and never looked up as itself.
constexpr std::uint32_t kNoOverlay = 0xFFFFFFFF;
constexpr std::uint32_t kCurrentRecord = 0xFFFFFFFF;  // the id that stands for the current record's
// Literal-pool words of the replaced routines.
constexpr std::uint32_t kIdLists = 0x020EF948;
// Each routine reaches the two slot words through its own literal. Overlay_Load reads and writes
// the pair named by kLoadSlots, Overlay_Unload the pair named by kUnloadSlots, and
// Overlay_IsLoaded the pair named by kQuerySlots.
constexpr std::uint32_t kLoadSlots = 0x020EF9E8;
constexpr std::uint32_t kUnloadSlots = 0x020EFA4C;
constexpr std::uint32_t kQuerySlots = 0x020EFA7C;
constexpr std::uint32_t kLoadRecord = 0x020EF9E4;
constexpr std::uint32_t kUnloadRecord = 0x020EFA48;
// An id list longer than this would wrap the address space; the scan ends there.
constexpr std::uint64_t kListLimit = std::uint64_t{1} << 30;

// Literal-pool words are read through rom::read_static_word, not through the memory bus.
std::uint32_t literal(const runtime::Machine& machine, std::uint32_t address) {
  return rom::read_static_word(machine, address);
}

// Scans the words from list until it meets kNoOverlay (absent) or id (present). The terminator is
// tested first, so asking for kNoOverlay itself always gives false.
bool list_holds(const ram::MemoryBus& bus, std::uint32_t list, std::uint32_t id) {
  // 2^30 words of 4 bytes cover the whole 32-bit address space once.
  for (std::uint64_t k = 0; k < kListLimit; ++k) {
    const std::uint32_t entry = ram::read32(bus, list + static_cast<std::uint32_t>(4 * k));
    if (entry == kNoOverlay) return false;
    if (entry == id) return true;
  }
  return false;
}

// The slot (0 or 1) whose list holds the id, if any.
std::optional<std::uint32_t> find_slot(const runtime::Machine& machine, std::uint32_t id) {
  // The word at lists points to slot 0's id list and the word at lists + 4 to slot 1's. Slot 0 is
  // tried first, so an id in both lists goes to slot 0.
  const std::uint32_t lists = literal(machine, kIdLists);
  for (std::uint32_t slot = 0; slot < 2; ++slot)
    if (list_holds(machine.bus, ram::read32(machine.bus, lists + 4 * slot), id)) return slot;
  return std::nullopt;
}

// For kCurrentRecord, the id is the word 4 bytes into the record whose address the given literal
// holds. Any other id passes through unchanged.
std::uint32_t resolve_id(const runtime::Machine& machine, std::uint32_t id, std::uint32_t record) {
  return id == kCurrentRecord ? ram::read32(machine.bus, literal(machine, record) + 4) : id;
}

// An overlay hook's address is marked exactly while its overlay is loaded.
void update_overlay_hooks(runtime::Machine& machine) {
  // Every hook is set or cleared on each call, so this must run after each change to
  // loaded_overlays.
  for (const OverlayHook& hook : kOverlayHooks) {
    if (live_overlay_hook(machine, hook.address))
      ram::set_hook(machine.bus, hook.address);
    else
      ram::clear_hook(machine.bus, hook.address);
  }
}

void record_load(runtime::Machine& machine, std::uint32_t id, std::uint32_t start, std::uint32_t end) {
  runtime::flush_instruction_counts(machine);
  // Ranges are half-open. A new [0x1FF, 0x300) evicts an old [0x100, 0x200), but a new [0x200,
  // 0x300) leaves it in place.
  std::erase_if(machine.loaded_overlays, [&](const runtime::LoadedOverlay& o) { return o.start < end && start < o.end; });
  machine.loaded_overlays.push_back({id, start, end});
  update_overlay_hooks(machine);
}

void run_static_initialisers(runtime::Machine& machine, ext::Host& host, const rom::OverlayInfo& info) {
  // The word count rounds up. For example, start 0x1000 and end 0x1006 give (6 + 3) / 4 = 2 words,
  // and an end at or below the start gives none.
  const std::uint64_t words = info.sinit_end > info.sinit_start ? (std::uint64_t{info.sinit_end} - info.sinit_start + 3) / 4 : 0;
  for (std::uint64_t k = 0; k < words; ++k) {
    const std::uint32_t entry = ram::read32(machine.bus, info.sinit_start + static_cast<std::uint32_t>(4 * k));
    // Through the interpreter, as the game's own loader calls them: bit 0 picks Thumb state, and an
    // initialiser that a native replaces runs it at its hook.
    if (entry != 0) interp::call_guest(machine, host, entry, {}, 0);
  }
}

void dump_overlay(const runtime::Machine& machine, const char* folder, std::uint32_t id, std::uint32_t start,
                  std::uint64_t size) {
  // The dump covers the zeroed bss as well as the code. The file name pads the id to two digits
  // (ov06_ram.bin) and replaces any earlier file.
  util::Bytes bytes(size);
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = ram::read8(machine.bus, start + static_cast<std::uint32_t>(i));
  std::ofstream out(fmt::format("{}/ov{:02}_ram.bin", folder, id), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::uint32_t Overlay_Unload(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  // Every path returns 0.
  const std::uint32_t id = resolve_id(machine, ext::arg(args, count, 0), kUnloadRecord);
  const auto slot = find_slot(machine, id);
  if (!slot) return 0;
  const std::uint32_t slot_word = literal(machine, kUnloadSlots) + 4 * *slot;
  // An id that is in a list but not currently in its slot is left alone, and loaded_overlays keeps
  // it.
  if (ram::read32(machine.bus, slot_word) != id) return 0;
  ram::write32(machine.bus, slot_word, kNoOverlay);
  runtime::flush_instruction_counts(machine);
  // Removes every loaded-overlay entry with this id, whatever its range.
  std::erase_if(machine.loaded_overlays, [&](const runtime::LoadedOverlay& o) { return o.id == id; });
  update_overlay_hooks(machine);
  return 0;
}

std::uint32_t Overlay_Load(runtime::Machine& machine, ext::Host& host, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t id = resolve_id(machine, ext::arg(args, count, 0), kLoadRecord);
  const auto slot = find_slot(machine, id);
  // An id in neither list changes nothing, and no slot word is written.
  if (!slot) return 0;
  const std::uint32_t slot_word = literal(machine, kLoadSlots) + 4 * *slot;
  if (ram::read32(machine.bus, slot_word) != kNoOverlay) {
    const ext::NativeArg current[] = {ext::NativeArg::word(kCurrentRecord)};
    // kCurrentRecord makes Overlay_Unload take the id from its own unload record, not from this
    // slot word.
    Overlay_Unload(machine, host, current, 1);
  }
  // With no image for the id, nothing is copied and loaded_overlays is unchanged, yet the slot
  // word below still takes the id.
  const auto image = machine.engine.overlays.find(id);
  if (image != machine.engine.overlays.end()) {
    const std::uint32_t start = image->second.load_address;
    const util::Bytes& code = image->second.bytes;
    const auto info_it = machine.engine.overlay_infos.find(id);
    const std::optional<rom::OverlayInfo> info =
        info_it == machine.engine.overlay_infos.end() ? std::nullopt : std::optional(info_it->second);
    const std::uint32_t bss = info ? info->bss_size : 0;
    // The range covers code plus bss. For example, start 0x02100000 with 0x8000 code bytes and
    // 0x1000 bss bytes ends at 0x02109000.
    const std::uint64_t size = code.size() + std::uint64_t{bss};
    // Recorded before the bytes are written, so overlapping earlier overlays are dropped and this
    // overlay's hooks are marked before any of its code runs.
    record_load(machine, id, start, static_cast<std::uint32_t>(start + size));
    // Straight into main RAM only when the whole range is plain main RAM clear of the data TCM.
    ram::write_block(machine.bus, start, code);
    if (info) {
      const auto bss_start = static_cast<std::uint32_t>(start + code.size());
      for (std::uint64_t i = 0; i < bss; ++i) ram::write8(machine.bus, bss_start + static_cast<std::uint32_t>(i), 0);
      if (std::getenv("TD_DEBUG_OVL"))
        util::diag("frame {}: overlay {} loaded at {:#x} ({} bytes, bss {:#x}), sinit {:#x}..{:#x}\n",
                   machine.frame_counter, id, start, code.size(), bss, info->sinit_start, info->sinit_end);
      // Runs only after the code is in place and the bss is zeroed.
      run_static_initialisers(machine, host, *info);
      if (const char* folder = std::getenv("TD_DUMP_OVL")) dump_overlay(machine, folder, id, start, size);
    }
  }
  // The slot word is written last, after the initialisers have run.
  ram::write32(machine.bus, slot_word, id);
  return 0;
}

// The id is compared raw, so kCurrentRecord is not resolved here. Asking for kNoOverlay gives 1
// whenever either slot word is empty.
std::uint32_t Overlay_IsLoaded(runtime::Machine& machine, ext::Host&, ext::NativeArgs args, std::uint32_t count) {
  const std::uint32_t id = ext::arg(args, count, 0);
  const std::uint32_t slots = literal(machine, kQuerySlots);
  return ram::read32(machine.bus, slots) == id || ram::read32(machine.bus, slots + 4) == id ? 1 : 0;
}

}  // namespace natives

#include "gui/drawing_cartridge.h"

#include <map>
#include <string>
#include <vector>

#include "game/frame_driver.h"
#include "game/power_on.h"
#include "support/cartridge.h"
#include "support/flow_fixture.h"

namespace gui {
namespace {

constexpr std::uint32_t kLoad = 0x02000000;
constexpr std::uint32_t kEntry = 0x02001000;
constexpr std::uint32_t kData = 0x02100000;  // the game's variables, zero at start

// A few ARM instructions with literal loads and branches to labels, enough for the start routine.
class Arm {
 public:
  explicit Arm(std::uint32_t base) : base_(base) {}
  void word(std::uint32_t w) { code_.push_back(w); }
  // ldr<cond> rd, =value
  void ldr(std::uint32_t rd, std::uint32_t value, std::uint32_t cond = 0xE) {
    loads_.push_back({code_.size(), value});
    word(cond << 28 | 0x059F0000 | rd << 12);
  }
  void label(const std::string& name) { labels_[name] = code_.size(); }
  void branch(const std::string& name, std::uint32_t cond) {
    branches_.push_back({code_.size(), name});
    word(cond << 28 | 0x0A000000);
  }
  std::vector<std::uint32_t> finish() {
    std::vector<std::uint32_t> out = code_;
    for (const auto& [at, value] : loads_) {
      const std::size_t pool = out.size();
      out.push_back(value);
      out[at] |= static_cast<std::uint32_t>((pool - at) * 4 - 8);
    }
    for (const auto& [at, name] : branches_) {
      const auto offset = static_cast<std::int32_t>(labels_.at(name)) - static_cast<std::int32_t>(at) - 2;
      out[at] |= static_cast<std::uint32_t>(offset) & 0xFFFFFF;
    }
    return out;
  }

 private:
  std::uint32_t base_;
  std::vector<std::uint32_t> code_;
  std::vector<std::pair<std::size_t, std::uint32_t>> loads_;
  std::vector<std::pair<std::size_t, std::string>> branches_;
  std::map<std::string, std::size_t> labels_;
};

constexpr std::uint32_t kAl = 0xE, kLt = 0xB, kGe = 0xA;

std::vector<std::uint32_t> start_routine() {
  Arm a(kEntry);
  a.ldr(0, 0x04000304);  // POWCNT1: both engines on, engine A on the upper screen
  a.ldr(1, 0x8203);
  a.word(0xE1C010B0);    // strh r1, [r0]
  a.ldr(0, 0x04000240);  // VRAMCNT_A: bank A to the CPU at 0x06800000
  a.word(0xE3A01080);    // mov r1, #0x80
  a.word(0xE5C01000);    // strb r1, [r0]
  a.ldr(0, 0x04000000);  // DISPCNT A: VRAM display of bank A
  a.ldr(1, 0x00020000);
  a.word(0xE5801000);    // str r1, [r0]
  a.ldr(0, 0x04001000);  // DISPCNT B: graphics display, no layer: the backdrop
  a.ldr(1, 0x00010000);
  a.word(0xE5801000);
  a.ldr(0, 0x05000400);  // engine B's backdrop colour
  a.ldr(1, kBlue);
  a.word(0xE1C010B0);
  a.ldr(0, 0x06800000);  // the bitmap, row by row
  a.word(0xE3A02000);    // mov r2, #0 (y)
  a.label("row");
  a.word(0xE3A03000);    // mov r3, #0 (x)
  a.label("pixel");
  a.word(0xE3520020);    // cmp r2, #32
  a.ldr(1, kWhite, kLt);
  a.branch("store", kLt);
  a.word(0xE3530080);    // cmp r3, #128
  a.ldr(1, kRed, kLt);
  a.ldr(1, kGreen, kGe);
  a.label("store");
  a.word(0xE0C010B2);    // strh r1, [r0], #2
  a.word(0xE2833001);    // add r3, r3, #1
  a.word(0xE3530C01);    // cmp r3, #256
  a.branch("pixel", kLt);
  a.word(0xE2822001);    // add r2, r2, #1
  a.word(0xE35200C0);    // cmp r2, #192
  a.branch("row", kLt);
  a.ldr(0, 0x02034A08);  // on to where the start routine ends
  a.word(0xE12FFF10);    // bx r0
  (void)kAl;
  return a.finish();
}

void put_words(util::Bytes& image, std::uint32_t address, const std::vector<std::uint32_t>& words) {
  for (std::size_t i = 0; i < words.size(); ++i)
    support::put_u32(image, address - kLoad + i * 4, words[i]);
}

}  // namespace

std::uint16_t upper_pixel(std::uint32_t x, std::uint32_t y) { return y < 32 ? kWhite : x < 128 ? kRed : kGreen; }

util::Bytes drawing_cartridge() {
  support::CodeImageDef def;
  def.size = 0x116400;
  def.packed = false;
  support::CodeImage code = support::build_code_image(def);
  util::Bytes& image = code.stored;
  // Zero everything but the module parameters, so no routine or variable holds filler.
  const std::size_t params = def.params_at, params_end = params + 0x24;
  for (std::size_t i = 0; i < image.size(); ++i)
    if (i < params || i >= params_end) image[i] = 0;

  put_words(image, kEntry, start_routine());
  // Stubs: mov r0, #0; bx lr.
  const std::vector<std::uint32_t> stub = {0xE3A00000, 0xE12FFF1E};
  for (std::uint32_t address : game::kBootRoutines) put_words(image, address, stub);
  namespace fa = game::frame_addresses;
  for (std::uint32_t address : {fa::kGateCheck, fa::kGateBusy, fa::kGatedStart, fa::kStartFrame, fa::kBeginInput,
                                fa::kResetCheck, fa::kMainStepA, fa::kMainStepB, fa::kPendingQuery, fa::kPendingClear,
                                fa::kBusyReport, fa::kDrawA, fa::kDrawB, fa::kGatedEnd, fa::kEndFrame})
    put_words(image, address, stub);
  // The sprite drawing routine is native: it finds empty list sets and inactive records in zeroed
  // data, and calls the one game routine it always calls, a stub here.
  const std::uint32_t sprites = kData + 0x1000;
  put_words(image, 0x02048668, {sprites, sprites + 0x100, sprites + 0x208});
  put_words(image, 0x020491C0, {sprites, sprites + 0x200, sprites + 0x100, sprites + 0x204, sprites + 0x208});
  put_words(image, sprites + 0x208, {sprites + 0x300});
  put_words(image, 0x02049064, stub);
  // The game's variables the driver reads through static words: the reset flag and frame counter, the
  // main state stack (depth 0, state 7: a state the driver leaves to the guest), and the screen fade
  // record with both halves idle.
  put_words(image, fa::kFlagLiteral, {kData + 0x100, kData + 0x104});
  put_words(image, 0x0203DBE8, {kData, kData + 0x10});
  put_words(image, kData + 0x10, {7});
  put_words(image, 0x02045500, {0x0400106C, kData + 0x40});
  image[kData + 0x40 + 8 - kLoad] = 3;
  image[kData + 0x40 + 28 - kLoad] = 3;

  // The scene flow's two screen-overlay routines, so that start-up finds the flow's layout in the code.
  for (std::uint32_t address : {0x0208A994u, 0x0208ABD4u})
    put_words(image, address, support::overlay_routine_without_overlays());

  support::CartBuilder cart;
  cart.arm9 = image;
  cart.arm9_entry = kEntry;
  cart.add("data/readme.txt", support::bytes_of("a cartridge that draws a test picture"));
  return cart.build();
}

}  // namespace gui

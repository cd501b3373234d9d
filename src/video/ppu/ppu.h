// The two 2D engines: sprites, windows, backgrounds, composition, colour effects, master brightness,
// the final screen pictures and the display capture.
//
// Every picture starts from an EngineSnapshot of one engine taken from one memory (the display copy of
// a frame, or the live bus for a capture), so every line of a picture sees the same registers. Sprites
// and the window map are drawn once per picture; the background lines are fetched per screen line and
// the line tasks run in parallel.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "video/ppu/picture.h"
#include "core/ram.h"

namespace ppu {

inline constexpr std::uint32_t kWidth = 256;
inline constexpr std::uint32_t kHeight = 192;
inline constexpr std::uint32_t kPixels = kWidth * kHeight;

enum class SourceKind : std::uint8_t { Plain = 0, VramSource = 1, PlaneSource = 2, SpriteSource = 3, Empty = 255 };

inline constexpr std::uint8_t kLayerObj = 4;
inline constexpr std::uint8_t kLayerBackdrop = 5;

// One candidate layer at one pixel. The source says where the colour came from, so that a finer picture
// (a capture at scale, a replaced plane or sprite) can stand in for it. Twelve bytes: the line tasks
// write and read one for every layer of every pixel.
struct LayerPixel {
  SourceKind kind = SourceKind::Empty;
  std::uint8_t layer = 0;     // 0-3 BG0-BG3 (the 3D layer counts as BG0), 4 OBJ, 5 backdrop
  std::uint8_t priority = 0;  // 0-3, lower is in front
  // 0 opaque; 1 semi-transparent sprite (BLDALPHA weights); 2-17 bitmap sprite of alpha field (value - 2)
  std::uint8_t alpha = 0;
  std::uint16_t colour = 0;   // RGB555 with bit 15 set
  std::uint8_t flips = 0;     // VramSource, SpriteSource: bit 0 horizontal, bit 1 vertical
  std::uint8_t oam_index = 0;  // SpriteSource
  // VramSource: the VRAM address of the source pixel; PlaneSource: x | y << 16 in the whole map;
  // SpriteSource: texel x | texel y << 8.
  std::uint32_t source = 0;

  bool empty() const { return kind == SourceKind::Empty; }
  bool hflip() const { return flips & 1; }
  bool vflip() const { return (flips >> 1) & 1; }
  std::uint32_t address() const { return source; }
  std::uint32_t plane_x() const { return source & 0xFFFF; }
  std::uint32_t plane_y() const { return source >> 16; }
  std::uint32_t texel_x() const { return source & 0xFF; }
  std::uint32_t texel_y() const { return (source >> 8) & 0xFF; }
  bool operator==(const LayerPixel&) const = default;
};
static_assert(sizeof(LayerPixel) == 12);

using Line = std::array<LayerPixel, kWidth>;
using BgLines = std::array<Line, 4>;

// Where an engine's registers, palettes, OAM and VRAM live, and which extended-palette spaces it uses.
struct EngineBases {
  std::uint32_t io, bg_palette, obj_palette, oam, bg_vram, obj_vram;
  vram::VramKind bg_ext, obj_ext;
};
inline constexpr std::array<EngineBases, 2> kEngines = {{
    {0x4000000, 0x5000000, 0x5000200, 0x7000000, 0x6000000, 0x6400000, vram::VramKind::BgExtA,
     vram::VramKind::ObjExtA},
    {0x4001000, 0x5000400, 0x5000600, 0x7000400, 0x6200000, 0x6600000, vram::VramKind::BgExtB,
     vram::VramKind::ObjExtB},
}};
inline constexpr std::uint32_t kDispCapCnt = 0x4000064;

struct EngineSnapshot {
  std::vector<LayerPixel> obj;                 // 256 x 192, all Empty when OBJ is off
  std::optional<std::vector<std::uint8_t>> window;  // 256 x 192 window bytes, or none (all 0x3F)
  const ram::MemoryBus* memory = nullptr;
  std::uint32_t io_base = 0;
  std::uint32_t bldcnt = 0;
  std::uint32_t bldalpha = 0;
  std::uint32_t bldy = 0;      // 0-16
  std::uint16_t backdrop = 0;  // bit 15 clear
  std::uint32_t engine = 0;    // 0 A, 1 B
  std::uint32_t dispcnt = 0;
  bool bg0_is_3d = false;
  std::uint8_t bg0_priority = 0;
  // The standard BG and OBJ palettes, read once (bit 15 clear).
  std::array<std::uint16_t, 256> bg_palette{};
  std::array<std::uint16_t, 256> obj_palette{};
};

// A display capture kept at the render scale, with the VRAM values the native capture left: while the
// bank still holds those values, the scaled picture stands in for them.
struct CaptureRecord {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> writes;  // (byte offset in the bank, value)
  std::vector<std::uint16_t> pixels;  // (width * s) x (height * s), RGB555 with bit 15; empty for a GPU slot
  std::uint64_t bank = 0;             // 0-3
  std::uint64_t width = 0;            // 128 or 256 native pixels
  std::uint32_t slot = 0;             // GPU pool slot
};

// What a picture at scale s receives. The pictures are the caller's and must outlive the call.
struct RenderScale {
  std::vector<const CaptureRecord*> captures;
  std::uint64_t scale = 1;
  const Rgb555Picture* layer_3d = nullptr;          // (256 s) x (192 s), bit 15 where 3D is present
  const std::vector<std::uint8_t>* coverage = nullptr;  // one 0-16 value per 3D sample
};

struct CaptureResult {
  std::uint64_t bank = 0;
  std::vector<std::pair<std::uint64_t, std::uint16_t>> writes;  // in capture order
};

struct CapturePixel {
  const CaptureRecord* record = nullptr;
  std::uint64_t x = 0;
  std::uint64_t y = 0;
};

struct ObjTexel {
  bool opaque = false;
  std::uint16_t colour = 0;  // bit 15 clear
};

// Snapshot and sprites.
EngineSnapshot snapshot_engine(const ram::MemoryBus& memory, std::uint32_t engine);
ObjTexel fetch_obj_pixel(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t dispcnt,
                         std::uint16_t attr0, std::uint16_t attr2, std::uint32_t width, std::uint32_t tx,
                         std::uint32_t ty);
// Width and height of a sprite by shape (attr0 bits 14-15) and size (attr1 bits 14-15); {0, 0} for shape 3.
std::pair<std::uint32_t, std::uint32_t> sprite_size(std::uint32_t shape, std::uint32_t size);

// Background lines.
BgLines bg_lines(const EngineSnapshot& snapshot, const Rgb555Picture* layer_3d, std::uint32_t y);
void line_3d(const Rgb555Picture* layer_3d, const EngineSnapshot& snapshot, std::uint32_t y, Line& out);

// Composition.
struct Candidates {
  std::array<LayerPixel, 6> items;
  std::uint32_t count = 0;
};
std::uint8_t gather_candidates(const EngineSnapshot& snapshot, const BgLines& lines, std::uint32_t x,
                               std::uint32_t y, Candidates& out);
// Front to back: priority first, then OBJ before BG0 before BG1 before BG2 before BG3 (stable).
void sort_candidates(Candidates& candidates);
std::uint16_t compose(const Candidates& candidates, std::uint8_t window, const EngineSnapshot& snapshot);
// The engine's graphics: no display mode and no brightness; bit 15 clear.
Rgb555Picture render_screen(const ram::MemoryBus& memory, std::uint32_t engine, const Rgb555Picture* native_3d,
                            const RenderScale* scale);
Rgba8Picture render_picture(const ram::MemoryBus& memory, std::uint32_t engine, const Rgb555Picture* native_3d);
Rgba8Picture render_picture_scaled(const ram::MemoryBus& memory, std::uint32_t engine, const RenderScale& scale);
void brightness(const ram::MemoryBus& memory, std::uint32_t io_base, Rgba8Picture& picture);
// One RGB555 colour into the RGBA8 picture at pixel index i.
inline void put(Rgba8Picture& picture, std::size_t i, std::uint16_t colour) {
  std::uint8_t* p = picture.rgba.data() + 4 * i;
  p[0] = widen5(colour);
  p[1] = widen5(colour >> 5);
  p[2] = widen5(colour >> 10);
  p[3] = 255;
}

// Display capture.
CaptureResult compute_capture(const ram::MemoryBus& memory, std::uint32_t dispcapcnt,
                              const Rgb555Picture* native_3d);
std::vector<std::uint16_t> compute_capture_scaled(const ram::MemoryBus& memory, std::uint32_t dispcapcnt,
                                                  const RenderScale& scale);
// On the machine thread at the end of a pass, with the frame's 3D picture at 256 x 192: runs a requested
// capture into its bank and clears the request. Its line tasks run in an arena of its own, so the machine
// thread never waits behind presentation work. Gives what the capture overwrote (its bank, the old values
// at its offsets) when it also read that bank as source B (feedback, as motion blur uses it), so a repeat
// of the capture can read the bank as it was; nothing otherwise.
CaptureResult run_display_capture(ram::MemoryBus& bus, const Rgb555Picture* native_3d);
std::optional<CapturePixel> find_capture_pixel(const std::vector<const CaptureRecord*>& captures,
                                               const ram::MemoryBus& memory, std::uint32_t address);
bool capture_still_valid(std::uint64_t bank, const ram::MemoryBus& memory, const CaptureRecord& record);
std::vector<const CaptureRecord*> valid_captures(const std::map<std::uint32_t, CaptureRecord>& cache,
                                                 const ram::MemoryBus& memory);

// Layer descriptors: what the GPU compositor needs of an engine's frame. Per native pixel four words:
// the two front-most candidates after window and priority, and where a finer picture of each lives.
//   candidate words 0 and 1: bits 0-14 colour, 15-17 layer (0-3 BG, 4 OBJ), 18-19 priority, 20-24 alpha
//     (as in LayerPixel), bit 31 present; word 0 also bit 25 (colour effects allowed) and bit 26 (the 3D
//     layer may appear here), set whether or not a candidate is present.
//   source words 2 and 3: 0 for the candidate's own colour, else bits 0-8 x and 9-17 y in the source
//     picture (native pixels), 18-24 OAM index (sprite pool only), 25 vertical and 26 horizontal flip
//     of the sub-pixels, 27-30 pool slot (15: the sprite pool), bit 31 set.
using LayerDescriptor = std::array<std::uint32_t, 4>;

// The registers the compositor takes as they are, and the descriptors (kPixels of them, or none).
struct EngineLayers {
  std::vector<LayerDescriptor> descriptors;
  std::uint32_t show = 0;  // 1 composed, 0 the screen is white
  std::uint32_t backdrop = 0;
  std::uint32_t bldcnt = 0;
  std::uint32_t bldalpha = 0;
  std::uint32_t bldy = 0;  // 0-16
  std::uint32_t bg0prio = 0;
  std::uint32_t bright = 0;  // MASTER_BRIGHT
};

// Per BG: whether an enhanced picture of the whole plane sits in a pool slot, and which.
struct PlaneEntry {
  std::uint32_t present = 0;
  std::uint32_t slot = 0;
};
using PlaneTable = std::array<PlaneEntry, 4>;

inline constexpr std::uint32_t kSpriteSlot = 15;

struct DescribeContext {
  const EngineSnapshot* snapshot = nullptr;
  const std::vector<const CaptureRecord*>* captures = nullptr;
  PlaneTable planes{};
  std::vector<std::uint8_t> sprite_flags;  // one per OAM index, 1 = a replacement is uploaded; may be short
};

// The descriptors of one engine. Capture mode describes engine A's graphics whatever its display mode.
EngineLayers build_layer_descriptors(const ram::MemoryBus& memory, std::uint32_t engine,
                                     const std::vector<const CaptureRecord*>& captures, bool capture_mode,
                                     const PlaneTable& planes, const std::vector<std::uint8_t>& sprite_flags);
// The 256 descriptors of line y.
void describe_line(const DescribeContext& context, std::uint32_t y, LayerDescriptor* out);

// Whole planes and sprites for picture enhancement: the complete image of a text background's map,
// independent of scrolling and windows, the keys that find the plane in the plane index, a short
// description for the plane log, and the frame's sprites unflipped. Same tile, palette and sprite rules
// as the lines above; pixels are RGB555 with bit 15 where opaque and 0 where transparent.
struct PlaneImage {
  std::uint64_t width = 0;  // 256 or 512
  std::uint64_t height = 0;
  std::vector<std::uint16_t> pixels;  // width x height, row-major
  bool operator==(const PlaneImage&) const = default;
};

struct SpriteImage {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t oam_index = 0;
  std::vector<std::uint16_t> pixels;  // width x height, row-major, unflipped
  bool operator==(const SpriteImage&) const = default;
};

// The plane index's keys of a plane: FNV-1a 64 of the first 512 map bytes and of the first 256 tile bytes.
struct PlaneKeys {
  std::uint64_t map_hash = 0;
  std::uint64_t char_hash = 0;
  bool operator==(const PlaneKeys&) const = default;
};

// A text background as a whole map: offsets are into the engine's BG VRAM (engine A's include the
// DISPCNT bases).
struct TextPlane {
  std::uint32_t tiles_w = 32, tiles_h = 32;
  std::uint32_t char_base = 0;
  std::uint32_t screen_base = 0;
  bool colour256 = false;
  bool ext_palette = false;  // 256 colours through the extended palette slot
  std::uint32_t ext_slot = 0;
};

// The engine's BG VRAM region (engine A 0x80000 bytes, engine B 0x20000).
std::uint32_t bg_vram_size(std::uint32_t engine);
// The text plane of BG `bg` when it is on and text in the mode table (engine A's BG0 in 3D mode included).
std::optional<TextPlane> text_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg);
// The whole map of a text background that is on and not the 3D layer; none otherwise.
std::optional<PlaneImage> render_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg);
// The same from a copy of the engine's BG VRAM made by bg_vram_copy (the four planes of an engine share
// one); a copy of another size is made afresh.
std::optional<PlaneImage> render_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg,
                                       std::span<const std::uint8_t> vram_copy);
std::vector<std::uint8_t> bg_vram_copy(const ram::MemoryBus& memory, std::uint32_t engine);
// Row y of a text plane from a copy of the engine's BG VRAM (bytes past it read as 0) into `out`
// (width pixels). `ext` is the plane's extended-palette slot (4096 colours) or empty.
void fetch_text_row(const TextPlane& plane, std::span<const std::uint8_t> vram,
                    const std::array<std::uint16_t, 256>& palette, std::span<const std::uint16_t> ext,
                    std::uint32_t y, std::span<std::uint16_t> out);
// The standard BG palette (bit 15 cleared) and an extended-palette slot (4096 colours, bit 15 cleared).
std::array<std::uint16_t, 256> read_bg_palette(const ram::MemoryBus& memory, std::uint32_t engine);
std::vector<std::uint16_t> read_bg_ext_palette(const ram::MemoryBus& memory, std::uint32_t engine,
                                               std::uint32_t slot);
// `length` bytes of the engine's BG VRAM from `start` on, read one by one through the bus.
std::vector<std::uint8_t> read_bg_bytes(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t start,
                                        std::uint32_t length);
// The plane log's text for a background ("off", "3D", "text 512x256, 16 colours", ...).
std::string describe_plane(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg);
// The plane index keys of a text background that is on; none otherwise.
std::optional<PlaneKeys> plane_info(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t bg);
// The normal and semi-transparent sprites of the engine in OAM order (none while OBJ is off).
std::vector<SpriteImage> collect_sprites(const ram::MemoryBus& memory, std::uint32_t engine);
// The texels of one tile or bitmap sprite, row-major and unflipped.
std::vector<std::uint16_t> sprite_pixels(const ram::MemoryBus& memory, std::uint32_t engine, std::uint32_t dispcnt,
                                         std::uint16_t attr0, std::uint16_t attr2, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace ppu

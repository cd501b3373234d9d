// The presenter on the CPU: the native path draws exactly what the 2D engines draw at 256 x 192; the
// scaled path draws the 3D at the scale (kept while the frame's 3D stays the same) and composes both
// engines at the scale in parallel, with the captures kept at the scale standing in for VRAM.
#include "present/present.h"

#include <oneapi/tbb/parallel_invoke.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>

#include "present/texcache/files.h"
#include "video/raster3d/raster3d.h"
#include "core/vram.h"
#include "util.h"

namespace present {

namespace {

constexpr std::uint32_t kEngineA = 0;
constexpr std::uint32_t kEngineB = 1;
constexpr std::uint32_t kPowcnt1 = 0x04000304;
constexpr std::uint32_t kEngineAOnTop = 0x8000;
constexpr std::uint64_t kWidth = 256;
constexpr std::uint64_t kHeight = 192;
constexpr std::uint64_t kCaptureBanks = 4;          // a capture writes into bank A, B, C or D
constexpr std::uint64_t kCaptureBankSize = 0x20000;  // each of them 128 KiB
// Capture sizes (width, height) by DISPCAPCNT bits 20-21.
constexpr std::array<std::pair<std::uint64_t, std::uint64_t>, 4> kCaptureSizes{
    {{128, 128}, {256, 64}, {256, 128}, {256, 192}}};

GpuFactory& gpu_factory() {
  static GpuFactory factory;
  return factory;
}

// The caches whose pictures belong to one kind of path: CPU records carry pixels, GPU ones a pool slot.
void empty_path_caches(Presenter& p) {
  p.cache_3d = {};
  p.gpu_3d_frame.reset();
  p.capture_cache.clear();
  p.smooth_capture.reset();
}

// A GPU that failed is given up for the rest of the run; the player keeps playing on the CPU.
void drop_gpu(Presenter& p, const std::string& error) {
  fmt::print(stderr, "GPU presentation stopped ({}): drawing on the CPU\n", error);
  p.gpu.reset();
  empty_path_caches(p);
}

// 0-1 to 0-31, rounding half away from zero; NaN and below 0 give 0.
std::uint32_t channel5(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 31;
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(c) * 31.0));
}

std::uint32_t rgb(const raster3d::Rgba& p) { return channel5(p.r) | channel5(p.g) << 5 | channel5(p.b) << 10; }

// Engine A with its 3D layer and engine B side by side.
std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> native_pictures(ram::MemoryBus& memory) {
  std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> pictures;
  tbb::parallel_invoke(
      [&] {
        // On the presentation pool: the 3D frame in row bands over its workers.
        const ppu::Rgb555Picture layer_3d = raster3d::render_native_picture(memory, raster3d::Workers{});
        pictures.first = ppu::render_picture(memory, kEngineA, &layer_3d);
      },
      [&] { pictures.second = ppu::render_picture(memory, kEngineB, nullptr); });
  return pictures;
}

std::vector<const ppu::CaptureRecord*> capture_list(const Presenter& p, const ram::MemoryBus& memory) {
  std::vector<const ppu::CaptureRecord*> list;
  if (p.smooth_capture) list.push_back(&*p.smooth_capture);
  for (const ppu::CaptureRecord* record : ppu::valid_captures(p.capture_cache, memory)) list.push_back(record);
  return list;
}

// The GPU path: the 3D layer handed over when the frame's 3D changed, both engines described side by side
// and composed on the GPU.
std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> gpu_pictures(Presenter& p,
                                                                                       ram::MemoryBus& memory) {
  const std::shared_ptr<GpuRenderer> holder = p.gpu;
  GpuRenderer::Lock gpu(*holder);
  const gx::GeometryEngine& engine = memory.geometry;
  if (!p.gpu_3d_frame || *p.gpu_3d_frame != engine.swap_count) {
    Scaled3d layer = render_3d_scaled(p, memory, engine.frame);
    if (layer.picture.pixels.empty()) {
      // A target the rasteriser refused: a frame without 3D.
      layer.picture.width = static_cast<std::uint32_t>(kWidth * p.scale);
      layer.picture.height = static_cast<std::uint32_t>(kHeight * p.scale);
      layer.picture.pixels.assign(std::size_t{layer.picture.width} * layer.picture.height, 0);
    }
    if (auto ok = gpu->set_3d(p.scale, 0, layer.picture, layer.coverage ? &*layer.coverage : nullptr); !ok)
      return std::unexpected(ok.error());
    p.gpu_3d_frame = engine.swap_count;
  }
  PlaneTables planes{};
  SpriteFlags sprite_flags;
  if (p.options.enhanced_textures) {
    if (p.scale > 1) {
      auto enhanced = enhance_planes(p, memory, *gpu, true);
      if (!enhanced) return std::unexpected(enhanced.error());
      planes = *enhanced;
    }
    auto replaced = replace_sprites(p, memory, *gpu);
    if (!replaced) return std::unexpected(replaced.error());
    sprite_flags = std::move(*replaced);
  }
  const std::vector<const ppu::CaptureRecord*> captures = capture_list(p, memory);
  ppu::EngineLayers a, b;
  tbb::parallel_invoke(
      [&] { a = ppu::build_layer_descriptors(memory, kEngineA, captures, false, planes[0], sprite_flags[0]); },
      [&] { b = ppu::build_layer_descriptors(memory, kEngineB, captures, false, planes[1], sprite_flags[1]); });
  return gpu->compose_engines(p.scale, a, b, true, 0, p.slot_widths);
}

std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> scaled_pictures(Presenter& p, ram::MemoryBus& memory) {
  const gx::GeometryEngine& engine = memory.geometry;
  if (!p.cache_3d.layer || p.cache_3d.swap_count != engine.swap_count) {
    p.cache_3d = {engine.swap_count, render_3d_scaled(p, memory, engine.frame)};
  }
  const Scaled3d& layer = *p.cache_3d.layer;
  ppu::RenderScale scale{capture_list(p, memory), p.scale, &layer.picture,
                         layer.coverage ? &*layer.coverage : nullptr};
  std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> pictures;
  tbb::parallel_invoke([&] { pictures.first = ppu::render_picture_scaled(memory, kEngineA, scale); },
                       [&] { pictures.second = ppu::render_picture_scaled(memory, kEngineB, scale); });
  return pictures;
}

}  // namespace

Presenter new_presenter(std::uint64_t scale, bool smooth_motion) {
  Presenter p;
  p.scale = scale == 0 ? 1 : scale;
  p.smooth_motion = smooth_motion;
  return p;
}

void reconfigure(Presenter& presenter, std::uint64_t scale, const DisplayOptions& options, bool anti_aliasing) {
  Presenter fresh = new_presenter(scale, presenter.smooth_motion);
  fresh.mods_folder = std::move(presenter.mods_folder);
  fresh.dump_folder = std::move(presenter.dump_folder);
  fresh.enhance = presenter.enhance;
  fresh.texture_index = std::move(presenter.texture_index);
  fresh.plane_index = std::move(presenter.plane_index);
  fresh.gpu = std::move(presenter.gpu);
  fresh.options = options;
  fresh.anti_aliasing = anti_aliasing;
  presenter = std::move(fresh);
}

void set_enhancement(Presenter& presenter, const EnhanceParams& params) {
  const EnhanceParams& e = presenter.enhance;
  if (e.texture_sharpness == params.texture_sharpness && e.texture_denoise == params.texture_denoise &&
      e.background_sharpness == params.background_sharpness && e.background_denoise == params.background_denoise)
    return;
  presenter.enhance = params;
  // Planes are upscaled again with the new strengths.
  presenter.planes.uploaded = {};
  presenter.planes.images.clear();
}

void set_folders(Presenter& presenter, std::optional<std::filesystem::path> mods,
                 std::optional<std::filesystem::path> dump) {
  if (dump) {
    std::error_code ignored;  // a dump write fails on its own later
    std::filesystem::create_directories(*dump, ignored);
    texcache::rearm_dump_warning();
  }
  presenter.mods_folder = std::move(mods);
  presenter.dump_folder = std::move(dump);
}

void set_texture_index(Presenter& presenter, assetindex::TextureIndex index) {
  presenter.texture_index = std::make_shared<const assetindex::TextureIndex>(std::move(index));
}

void set_plane_index(Presenter& presenter, assetindex::PlaneIndex index) {
  presenter.plane_index = std::make_shared<const assetindex::PlaneIndex>(std::move(index));
}

std::optional<std::string> enable_gpu(Presenter& presenter, bool on) {
  if (!on) {
    presenter.gpu.reset();
  } else if (!presenter.gpu && gpu_factory()) {
    if (std::unique_ptr<GpuBackend> backend = gpu_factory()()) {
      presenter.gpu = std::make_shared<GpuRenderer>(std::move(backend));
      // A new renderer's pools hold nothing yet.
      presenter.planes.uploaded = {};
      presenter.sprites.slots = {};
    }
  }
  empty_path_caches(presenter);
  if (!presenter.gpu) return std::nullopt;
  GpuRenderer::Lock gpu(*presenter.gpu);
  return gpu->adapter_name();
}

void install_gpu(GpuFactory factory) { gpu_factory() = std::move(factory); }

GpuRenderer::Lock::Lock(GpuRenderer& r)
    : renderer_(r), lock_(r.mutex_), exceptions_(std::uncaught_exceptions()) {
  if (renderer_.poisoned_) util::fatal("the GPU renderer's lock is poisoned");
}

GpuRenderer::Lock::~Lock() {
  if (std::uncaught_exceptions() > exceptions_) renderer_.poisoned_ = true;
}

bool native_path(const Presenter& p) {
  const DisplayOptions& o = p.options;
  return p.scale < 2 && !p.anti_aliasing && !o.texture_filtering && !o.smooth_toon && !o.enhanced_textures &&
         o.outline_thickness == 1;
}

std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> render_frame(Presenter& presenter, ram::MemoryBus& memory) {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> undo;
  if (presenter.vram_patch) undo = patch_vram(memory, *presenter.vram_patch);
  std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> pictures;
  if (native_path(presenter)) {
    pictures = native_pictures(memory);
  } else if (presenter.gpu) {
    auto made = gpu_pictures(presenter, memory);
    if (made)
      pictures = std::move(*made);
    else
      drop_gpu(presenter, made.error());
  }
  if (pictures.first.rgba.empty()) pictures = scaled_pictures(presenter, memory);
  auto& [a, b] = pictures;
  if (presenter.vram_patch) patch_vram(memory, {presenter.vram_patch->first, std::move(undo)});
  if (ram::read(memory, kPowcnt1, 2) & kEngineAOnTop) return {std::move(a), std::move(b)};
  return {std::move(b), std::move(a)};
}

Scaled3d render_3d_scaled(const Presenter& presenter, const ram::MemoryBus& memory, const gx::GeometryFrame& frame) {
  const std::uint64_t k = presenter.anti_aliasing ? 2 : 1;
  const std::uint64_t c = presenter.scale * k;
  DisplayOptions options = presenter.options;
  options.outline_thickness *= k;
  auto target = raster3d::new_target(kWidth * c, 0, kHeight * c, options);
  // A target the rasteriser refuses (a side past its limit) leaves the frame without 3D.
  if (!target) return {};
  raster3d::render(*target, memory, frame);
  if (presenter.anti_aliasing) {
    raster3d::Downscaled d = raster3d::downscale(*target, 2);
    return {std::move(d.picture), std::move(d.coverage)};
  }
  const auto width = static_cast<std::uint32_t>(target->width);
  const auto height = static_cast<std::uint32_t>(target->height);
  return {{width, height, to_rgb555(target->colour)}, std::nullopt};
}

std::vector<std::pair<std::uint64_t, std::uint16_t>> patch_vram(ram::MemoryBus& memory, const VramPatch& patch) {
  const auto& [bank, pairs] = patch;
  std::vector<std::pair<std::uint64_t, std::uint16_t>> replaced;
  if (bank >= vram::kBankCount) return replaced;
  replaced.reserve(pairs.size());
  const std::uint64_t base = vram::kBankOffset[bank];
  const std::uint64_t size = vram::kBankSize[bank];
  for (const auto& [offset, value] : pairs) {
    if (offset >= size - 1) continue;
    std::uint8_t* p = memory.vram.bytes.data() + base + offset;
    replaced.emplace_back(offset, static_cast<std::uint16_t>(p[0] | p[1] << 8));
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
  }
  return replaced;
}

std::vector<const ppu::CaptureRecord*> capture_sources(const std::map<std::uint32_t, ppu::CaptureRecord>& cache,
                                                      std::uint32_t block, const ram::MemoryBus& memory) {
  std::vector<const ppu::CaptureRecord*> sources;
  for (const auto& [key, record] : cache)
    if (ppu::capture_still_valid(block, memory, record)) sources.push_back(&record);
  return sources;
}

std::vector<std::pair<std::uint64_t, std::uint16_t>> vram_words(const ram::MemoryBus& memory, std::uint64_t bank,
                                                                std::uint64_t offset, std::uint64_t count) {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> words;
  if (bank >= kCaptureBanks) return words;
  words.reserve(count);
  const std::uint8_t* b = memory.vram.bytes.data() + vram::kBankOffset[bank];
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = (offset + 2 * i) % kCaptureBankSize;
    words.emplace_back(at, static_cast<std::uint16_t>(b[at] | b[at + 1] << 8));
  }
  return words;
}

std::vector<std::uint16_t> capture_scaled(const Presenter& presenter, const ram::MemoryBus& memory,
                                          std::uint32_t dispcapcnt, const gx::GeometryFrame& frame,
                                          const std::vector<const ppu::CaptureRecord*>& sources) {
  const Scaled3d layer = render_3d_scaled(presenter, memory, frame);
  const ppu::RenderScale scale{sources, presenter.scale, &layer.picture,
                               layer.coverage ? &*layer.coverage : nullptr};
  return ppu::compute_capture_scaled(memory, dispcapcnt, scale);
}

namespace {

// The GPU path reads a capture from the pool slot of its block: the picture made at the scale goes there.
void upload_capture(Presenter& p, std::uint32_t block, std::uint64_t width, const std::vector<std::uint16_t>& pixels) {
  const std::vector<std::uint32_t> words(pixels.begin(), pixels.end());
  std::expected<void, std::string> ok;
  {
    const std::shared_ptr<GpuRenderer> holder = p.gpu;
    GpuRenderer::Lock gpu(*holder);
    ok = gpu->upload_slot(p.scale, block, words);
  }
  if (!ok) return drop_gpu(p, ok.error());
  p.slot_widths[block] = static_cast<std::uint32_t>(width);
}

}  // namespace

void capture_frame(Presenter& presenter, ram::MemoryBus& memory, std::uint32_t capture, std::uint32_t dispcapcnt) {
  presenter.smooth_capture.reset();
  presenter.vram_patch.reset();
  if (capture == 0) return;
  const std::uint32_t block = (dispcapcnt >> 16) & 3;
  const std::uint64_t offset = ((dispcapcnt >> 18) & 3) * 0x8000;
  const auto [w, h] = kCaptureSizes[(dispcapcnt >> 20) & 3];
  const gx::GeometryFrame& frame = memory.geometry.frame;
  if (!native_path(presenter)) {
    std::vector<std::uint16_t> pixels =
        capture_scaled(presenter, memory, dispcapcnt, frame, capture_sources(presenter.capture_cache, block, memory));
    if (presenter.gpu) upload_capture(presenter, block, w, pixels);
    presenter.capture_cache[block] =
        ppu::CaptureRecord{vram_words(memory, block, offset, w * h), std::move(pixels), block, w, block};
  }
  presenter.smooth_frames[dispcapcnt & 0x7FFFFFFF] = frame;
}

std::vector<std::uint16_t> to_rgb555(std::span<const raster3d::Rgba> pixels) {
  std::vector<std::uint16_t> out(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i)
    out[i] = pixels[i].a > 0.0f ? static_cast<std::uint16_t>(0x8000 | rgb(pixels[i])) : 0;
  return out;
}

std::vector<std::uint32_t> to_pool_words(std::span<const raster3d::Rgba> pixels) {
  std::vector<std::uint32_t> out(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) out[i] = 0x8000 | rgb(pixels[i]);
  return out;
}

}  // namespace present

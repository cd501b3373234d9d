// The presenter on the CPU: the native path draws exactly what the 2D engines draw at 256 x 192; the
// scaled path draws the 3D at the scale (kept while the frame's 3D stays the same) and composes both
// engines at the scale in parallel, with the captures kept at the scale standing in for VRAM.
#include "present/present.h"

#include <oneapi/tbb/parallel_invoke.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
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
  util::diag("GPU presentation stopped ({}): drawing on the CPU\n", error);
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

// The GPU path: the 3D drawn on the GPU when the frame's 3D changed, both engines described side by side
// and composed on the GPU.
std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> gpu_pictures(Presenter& p,
                                                                                       ram::MemoryBus& memory) {
  const std::shared_ptr<GpuRenderer> holder = p.gpu;
  GpuRenderer::Lock gpu(*holder);
  const gx::GeometryEngine& engine = memory.geometry;
  if (!p.gpu_3d_frame || *p.gpu_3d_frame != engine.swap_count) {
    if (auto ok = gpu->draw_3d(memory, engine.frame, draw_request(p), 0); !ok) return std::unexpected(ok.error());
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

Draw3dRequest draw_request(const Presenter& p) {
  return {p.scale,       p.anti_aliasing ? 2u : 1u, p.options, p.mods_folder, p.dump_folder, p.texture_index,
          p.enhance};
}

std::optional<gx::GeometryFrame> midpoint_frame(const gx::GeometryFrame& previous, const gx::GeometryFrame& current) {
  const gx::PolygonList &a = previous.polygons, &b = current.polygons;
  if (b.empty() || a.size() != b.size()) return std::nullopt;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].vertices.size() != b[i].vertices.size() || a[i].attribute != b[i].attribute ||
        a[i].texture_params != b[i].texture_params || a[i].palette_base != b[i].palette_base)
      return std::nullopt;
  gx::GeometryFrame mid{gx::clone_polygon_list(b), current.viewport, current.swap_param};
  auto half = [](double prev, double cur) { return prev + (cur - prev) * 0.5; };
  for (std::size_t i = 0; i < b.size(); ++i) {
    for (std::size_t v = 0; v < b[i].vertices.size(); ++v) {
      const gx::GxVertex& from = a[i].vertices[v];
      gx::GxVertex& to = mid.polygons[i].vertices[v];
      to = {half(from.x, to.x), half(from.y, to.y), half(from.z, to.z), half(from.w, to.w), half(from.s, to.s),
            half(from.t, to.t), half(from.r, to.r), half(from.g, to.g), half(from.b, to.b)};
    }
  }
  return mid;
}

void remember_smooth_frame(Presenter& p, std::uint32_t key, const gx::GeometryFrame& frame) {
  std::erase(p.smooth_order, key);
  p.smooth_order.push_back(key);
  p.smooth_frames[key] = gx::GeometryFrame{gx::clone_polygon_list(frame.polygons), frame.viewport, frame.swap_param};
  while (p.smooth_frames.size() > kSmoothFrames) {
    // A key stored without the order (none in practice) goes first, then the one stored longest ago.
    auto unordered = std::find_if(p.smooth_frames.begin(), p.smooth_frames.end(), [&](const auto& entry) {
      return std::find(p.smooth_order.begin(), p.smooth_order.end(), entry.first) == p.smooth_order.end();
    });
    if (unordered != p.smooth_frames.end()) {
      p.smooth_frames.erase(unordered);
      continue;
    }
    p.smooth_frames.erase(p.smooth_order.front());
    p.smooth_order.erase(p.smooth_order.begin());
  }
}

namespace {

// The capture a midpoint frame gives at the DS resolution: its bank and (offset, value) writes.
ppu::CaptureResult native_capture_of(const ram::MemoryBus& memory, std::uint32_t dispcapcnt,
                                     const gx::GeometryFrame& frame) {
  auto target = raster3d::new_target(kWidth, 0, kHeight, raster3d::RasterOptions{});
  if (!target) util::fatal(target.error());
  raster3d::render(*target, memory, frame);
  const ppu::Rgb555Picture layer = raster3d::resolve_native(*target);
  return ppu::compute_capture(memory, dispcapcnt, &layer);
}

struct CaptureJob {
  std::uint32_t dispcapcnt = 0;
  std::uint32_t block = 0;
  std::uint64_t offset = 0;
  std::uint64_t width = 0, height = 0;
  const std::optional<gx::GeometryFrame>* midpoint = nullptr;
  // The VRAM words of the captured rectangle as the machine's capture left them.
  std::vector<std::pair<std::uint64_t, std::uint16_t>> left;
};

// The GPU path of a capture: engine A described, the 3D drawn on the GPU, the capture composed into the
// block's pool slot (and the midpoint capture into slot 4); the error when the GPU failed.
std::expected<void, std::string> gpu_capture(Presenter& p, const ram::MemoryBus& memory, CaptureJob& job) {
  const std::shared_ptr<GpuRenderer> holder = p.gpu;
  GpuRenderer::Lock gpu(*holder);
  gpu->note_captured_bank(job.block);
  // The capture shows the enhanced planes the display shows; it only reads which planes are steady.
  PlaneTables planes{};
  if (p.options.enhanced_textures && p.scale > 1) {
    auto enhanced = enhance_planes(p, memory, *gpu, false);
    if (!enhanced) return std::unexpected(enhanced.error());
    planes = *enhanced;
  }
  const ppu::EngineLayers a = ppu::build_layer_descriptors(
      memory, kEngineA, capture_sources(p.capture_cache, job.block, memory), true, planes[kEngineA], {});
  p.slot_widths[job.block] = static_cast<std::uint32_t>(job.width);
  p.slot_widths[4] = static_cast<std::uint32_t>(job.width);
  const Draw3dRequest request = draw_request(p);
  if (auto ok = gpu->draw_3d(memory, memory.geometry.frame, request, 1); !ok) return ok;
  auto made = gpu->capture_to_slot(p.scale, a, job.dispcapcnt, true, 1, job.block, p.slot_widths);
  if (!made) return std::unexpected(made.error());
  if (*made)
    p.capture_cache[job.block] = ppu::CaptureRecord{job.left, {}, job.block, job.width, job.block};
  else
    p.capture_cache.erase(job.block);  // source B takes part: the native capture in VRAM is shown
  if (!*job.midpoint) return {};
  if (auto ok = gpu->draw_3d(memory, **job.midpoint, request, 1); !ok) return ok;
  ppu::CaptureResult native = native_capture_of(memory, job.dispcapcnt, **job.midpoint);
  auto mid = gpu->capture_to_slot(p.scale, a, job.dispcapcnt, true, 1, 4, p.slot_widths);
  if (!mid) return std::unexpected(mid.error());
  if (*mid) p.smooth_capture = ppu::CaptureRecord{native.writes, {}, native.bank, job.width, 4};
  p.vram_patch = VramPatch{native.bank, std::move(native.writes)};
  return {};
}

// The capture at the scale of the frame's own 3D: the frame's 3D layer at the scale is the one the frame
// steps draw, so it is drawn once for both and kept in the 3D cache.
std::vector<std::uint16_t> capture_current(Presenter& p, const ram::MemoryBus& memory, std::uint32_t dispcapcnt,
                                           const std::vector<const ppu::CaptureRecord*>& sources) {
  const gx::GeometryEngine& engine = memory.geometry;
  if (!p.cache_3d.layer || p.cache_3d.swap_count != engine.swap_count)
    p.cache_3d = {engine.swap_count, render_3d_scaled(p, memory, engine.frame)};
  const Scaled3d& layer = *p.cache_3d.layer;
  const ppu::RenderScale scale{sources, p.scale, &layer.picture, layer.coverage ? &*layer.coverage : nullptr};
  return ppu::compute_capture_scaled(memory, dispcapcnt, scale);
}

// The CPU path of a capture: the current and the midpoint capture at the scale side by side.
void cpu_capture(Presenter& p, const ram::MemoryBus& memory, CaptureJob& job) {
  const std::vector<const ppu::CaptureRecord*> sources = capture_sources(p.capture_cache, job.block, memory);
  std::vector<std::uint16_t> current, between;
  std::optional<ppu::CaptureResult> native;
  tbb::parallel_invoke(
      [&] { current = capture_current(p, memory, job.dispcapcnt, sources); },
      [&] {
        if (!*job.midpoint) return;
        between = capture_scaled(p, memory, job.dispcapcnt, **job.midpoint, sources);
        native = native_capture_of(memory, job.dispcapcnt, **job.midpoint);
      });
  p.capture_cache[job.block] = ppu::CaptureRecord{std::move(job.left), std::move(current), job.block, job.width,
                                                  job.block};
  if (!native) return;
  p.smooth_capture = ppu::CaptureRecord{native->writes, std::move(between), native->bank, job.width, 4};
  p.vram_patch = VramPatch{native->bank, std::move(native->writes)};
}

}  // namespace

void capture_frame(Presenter& presenter, ram::MemoryBus& memory, std::uint32_t capture, std::uint32_t dispcapcnt,
                   const VramPatch& before) {
  Presenter& p = presenter;
  p.smooth_capture.reset();
  p.vram_patch.reset();
  if (capture == 0) return;
  const std::uint32_t key = dispcapcnt & 0x7FFFFFFF;
  const gx::GeometryFrame& frame = memory.geometry.frame;
  std::optional<gx::GeometryFrame> midpoint;
  if (p.smooth_motion) {
    if (const auto found = p.smooth_frames.find(key); found != p.smooth_frames.end())
      midpoint = midpoint_frame(found->second, frame);
  }
  CaptureJob job;
  job.dispcapcnt = dispcapcnt;
  job.block = (dispcapcnt >> 16) & 3;
  job.offset = ((dispcapcnt >> 18) & 3) * 0x8000;
  std::tie(job.width, job.height) = kCaptureSizes[(dispcapcnt >> 20) & 3];
  job.midpoint = &midpoint;
  job.left = vram_words(memory, job.block, job.offset, job.width * job.height);
  // A capture that read its own bank as source B is repeated from the bank as it was before it.
  const std::vector<std::pair<std::uint64_t, std::uint16_t>> undo = patch_vram(memory, before);
  if (!native_path(p)) {
    bool done = false;
    if (p.gpu) {
      if (auto ok = gpu_capture(p, memory, job); ok)
        done = true;
      else
        drop_gpu(p, ok.error());
    }
    if (!done) cpu_capture(p, memory, job);
  } else if (midpoint) {
    // At the DS resolution the machine's capture is shown; only the in-between one patches VRAM.
    ppu::CaptureResult native = native_capture_of(memory, dispcapcnt, *midpoint);
    p.vram_patch = VramPatch{native.bank, std::move(native.writes)};
  }
  patch_vram(memory, {before.first, undo});
  remember_smooth_frame(p, key, frame);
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

/*
 * Draws the 3D scene with two compute passes and hosts the 2D compositor on the same device.
 * draw_3d clips the frame's polygons, packs each triangle into 36 words, bins them into 16 x 16
 * tiles on the CPU and uploads them with the texture image and palette spaces. When enhanced
 * textures are on, enhance_textures first prepares new textures in parallel and packs them into a
 * GPU atlas. The raster pass writes per-sample colour and depth/id buffers at 256 s k by 192 s k,
 * then the resolve pass writes the 256 s by 192 s R32_UINT picture. Gpu3d owns both pictures and
 * lends raw pointers to gpu2d_. picture() clears those pointers whenever it remakes an image, and
 * set_3d or draw_3d set them again once the image holds content.
 */
#include "present/gpu/gpu3d.h"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "present/texcache/image.h"
#include "present/texcache/prepare.h"
#include "util.h"
#include "video/raster3d/raster3d_internal.h"

namespace gpu3d {

namespace {

constexpr std::uint32_t kRasterShader[] = {
#include "gpu3d.comp.inc"
};
constexpr std::uint32_t kResolveShader[] = {
#include "gpu3d_resolve.comp.inc"
};

// Bus addresses of the registers draw_3d reads each frame through ram::read.
constexpr std::uint32_t kDisp3dCnt = 0x04000060;
constexpr std::uint32_t kEdgeColor = 0x04000330;
constexpr std::uint32_t kAlphaTestRef = 0x04000340;
constexpr std::uint32_t kClearColor = 0x04000350;
// Layout, in order: x, y, depth and inv_w (three each), the strg lanes, b, area, then attribute,
// texture_params, palette_base and the flag word. The pixel box x_lo, x_hi, y_lo, y_hi sits at
// words 32-35, where bin_triangles reads it.
constexpr std::uint32_t kWords = 36;  // per triangle, as the shader reads them
constexpr std::uint32_t kGroup = 8;
// Texture image and palette buffers; draw_3d copies at most this many bytes of each space into
// them.
constexpr std::uint64_t kImageBytes = 0x80000, kPaletteBytes = 0x20000;
// Sixteen bytes per atlas entry (x, y, width, height). Entry 0 stands for no entry, hence the one
// extra.
constexpr std::uint64_t kEntryBytes = 16 * (kMaxEntries + 1);
constexpr std::uint64_t kStagingRows = 512;  // atlas rows a texture upload stages at a time (8 MiB)

constexpr VkDescriptorType kRasterBindings[] = {
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
constexpr VkDescriptorType kResolveBindings[] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                                 VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};

// The raster pass's uniform block (std140): eight words, then the toon table.
struct RasterUniforms {
  // Field order is the std140 block the raster shader declares: 32 bytes of scalars, then 32 toon
  // colours of 16 bytes, 544 bytes in all.
  std::uint32_t width, height, tri_count, disp3dcnt;
  float alpha_ref;
  std::uint32_t flags, clear, tiles_x;
  float toon[32][4];
};
static_assert(sizeof(RasterUniforms) == detail::kRasterUniformBytes);

// The resolve pass's uniform block (std140).
struct ResolveUniforms {
  // 32 bytes of scalars with p0-p2 left zero, then eight edge colours of 16 bytes: 160 bytes.
  std::uint32_t k, radius, edges, width, height, p0, p1, p2;
  float edge_colour[8][4];
};
static_assert(sizeof(ResolveUniforms) == detail::kResolveUniformBytes);

std::unexpected<std::string> no(const char* text) { return std::unexpected(std::string(text)); }

constexpr std::uint32_t kTile = 16;  // samples a side of one bin

// Truncates with saturation, then clamps below at 0: -0.5 gives 0 and 3.9 gives 3.
std::int64_t pixel_index(float v) { return std::max<std::int64_t>(gx::trunc_saturate<std::int64_t>(v), 0); }

// Names for the texture log; a value outside the enum prints as a question mark.
const char* kind_name(vram::VramKind kind) {
  switch (kind) {
    case vram::VramKind::Off: return "Off";
    case vram::VramKind::Cpu: return "Cpu";
    case vram::VramKind::TexImage: return "TexImage";
    case vram::VramKind::TexPalette: return "TexPalette";
    case vram::VramKind::BgExtA: return "BgExtA";
    case vram::VramKind::BgExtB: return "BgExtB";
    case vram::VramKind::ObjExtA: return "ObjExtA";
    case vram::VramKind::ObjExtB: return "ObjExtB";
    case vram::VramKind::Arm7: return "Arm7";
  }
  return "?";
}

// Banks A-D's mappings as the texture log shows them: [TexImage(0), Cpu(0x6800000), ...].
std::string bank_list(const vram::VramBanks& banks) {
  std::string out = "[";
  for (std::uint32_t b = 0; b < 4; ++b) {
    const vram::VramMapping& m = banks.mapping[b];
    out += fmt::format("{}{}({:#x})", b ? ", " : "", kind_name(m.kind), m.value);
  }
  return out + "]";
}

// Expands an RGB555 halfword through raster3d::rgb555 and forces alpha to 1.
void put_rgb(float (&out)[4], std::uint32_t h) {
  const raster3d::Rgba c = raster3d::rgb555(h, 1);
  out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = 1;
}

// buffers is indexed by binding like types, so it needs a filler entry at a storage image's
// binding. Every storage image binding takes image.
void write_sets(VkDevice device, VkDescriptorSet set, std::span<const VkDescriptorType> types,
                std::span<const VkDescriptorBufferInfo> buffers, const VkDescriptorImageInfo* image) {
  std::vector<VkWriteDescriptorSet> writes(types.size());
  for (std::uint32_t b = 0; b < types.size(); ++b) {
    writes[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[b].dstSet = set;
    writes[b].dstBinding = b;
    writes[b].descriptorCount = 1;
    writes[b].descriptorType = types[b];
    if (types[b] == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
      writes[b].pImageInfo = image;
    else
      writes[b].pBufferInfo = &buffers[b];
  }
  vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// Grows a host-visible storage buffer to hold `bytes` (at least 16), keeping it when it is large enough.
std::expected<void, std::string> hold(vk::Device& device, std::unique_ptr<vk::Buffer>& buffer, std::uint64_t bytes) {
  // Never shrinks, and a regrow rounds up to a power of two, so 1000 bytes makes a 1024-byte
  // buffer. The old buffer is released first and its contents are lost.
  bytes = std::max<std::uint64_t>(bytes, 16);
  if (buffer && buffer->size() >= bytes) return {};
  buffer.reset();
  auto grown = vk::make_buffer(device, std::bit_ceil(bytes), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, vk::Memory::Upload);
  if (!grown) return std::unexpected(grown.error());
  buffer = std::move(*grown);
  return {};
}

}  // namespace

// Returns one vector in which bins[t] to bins[t+1] bound tile t's triangle indices, as offsets
// from the vector's start past the tiles + 1 headers. Example with two tiles, triangle 0 covering
// both and triangle 1 only tile 1: counts give [0,1,2], and the header offset 3 plus prefix sums
// give [3,4,6]. Placement then yields [3,4,6,0,0,1]. With no triangles every header equals tiles +
// 1.
std::vector<std::uint32_t> bin_triangles(std::span<const std::uint32_t> words, std::uint64_t width,
                                         std::uint64_t height) {
  const std::uint64_t tiles_x = (width + kTile - 1) / kTile, tiles = tiles_x * ((height + kTile - 1) / kTile);
  const std::uint64_t count = words.size() / kWords;
  // Counted, then placed: each tile's list keeps the drawing order.
  std::vector<std::uint32_t> bins(tiles + 1, 0);
  // Visits every tile the triangle's pixel box touches, inclusive at both ends. triangle_words has
  // already clamped the box to the picture, so the tile indices stay in range.
  auto each_tile = [&](std::uint64_t t, const auto& body) {
    const std::uint32_t* box = &words[t * kWords + 32];
    for (std::uint64_t y = box[2] / kTile; y <= box[3] / kTile; ++y)
      for (std::uint64_t x = box[0] / kTile; x <= box[1] / kTile; ++x) body(y * tiles_x + x);
  };
  for (std::uint64_t t = 0; t < count; ++t) each_tile(t, [&](std::uint64_t tile) { ++bins[tile + 1]; });
  // Counts were stored one slot ahead, so the prefix sum turns them into each tile's start offset
  // past the header.
  bins[0] = static_cast<std::uint32_t>(tiles + 1);
  for (std::uint64_t i = 1; i <= tiles; ++i) bins[i] += bins[i - 1];
  bins.resize(bins[tiles]);
  // One write cursor per tile, starting at that tile's first offset; placing in triangle order
  // keeps each list in drawing order.
  std::vector<std::uint32_t> next(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(tiles));
  for (std::uint64_t t = 0; t < count; ++t)
    each_tile(t, [&](std::uint64_t tile) { bins[next[tile]++] = static_cast<std::uint32_t>(t); });
  return bins;
}

// Triangles with no pixel in the picture are left out, so the shader's triangle indices count only
// those kept. entries maps (texture_params, palette_base) to an atlas entry, and pairs not found
// get entry 0.
std::vector<std::uint32_t> triangle_words(const std::vector<raster3d::ClippedPolygon>& polygons, std::uint64_t width,
                                          std::uint64_t height,
                                          const std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& entries) {
  const std::vector<raster3d::Triangle> triangles = raster3d::setup_triangles(polygons);
  std::vector<std::uint32_t> words;
  words.reserve(triangles.size() * kWords);
  const auto last_row = static_cast<float>(height - 1), last_col = static_cast<float>(width - 1);
  for (const raster3d::Triangle& t : triangles) {
    // The pixel box the software rasteriser tests, by its very rule.
    if (t.min_y >= last_row + 1) continue;
    const std::int64_t y_lo = pixel_index(std::max(0.0f, t.min_y)), y_hi = pixel_index(std::min(last_row, t.max_y));
    const std::int64_t x_lo = pixel_index(std::max(0.0f, t.min_x)), x_hi = pixel_index(std::min(last_col, t.max_x));
    // Clamping can leave an empty box: a triangle with min_x 1030.2 in a 1024-wide picture gets
    // x_lo 1030 and x_hi 1023 and is dropped.
    if (y_hi < y_lo || x_hi < x_lo) continue;
    auto f = [&](float v) { words.push_back(std::bit_cast<std::uint32_t>(v)); };
    for (const float* v : {t.x, t.y, t.depth, t.inv_w})
      for (int k = 0; k < 3; ++k) f(v[k]);
    for (const auto& lane : t.strg)
      for (const float v : lane) f(v);
    for (int k = 0; k < 3; ++k) f(t.b[k]);
    f(t.area);
    const auto entry = entries.find({t.texture_params, t.palette_base});
    const std::uint32_t e = entry == entries.end() ? 0 : entry->second;
    // Flag word: owns_edge in bits 0-2 and the atlas entry from bit 8; owns_edge {1,0,1} with
    // entry 5 gives 0x505.
    words.insert(words.end(), {t.attribute, t.texture_params, t.palette_base,
                               std::uint32_t{t.owns_edge[0]} | std::uint32_t{t.owns_edge[1]} << 1 |
                                   std::uint32_t{t.owns_edge[2]} << 2 | e << 8,
                               static_cast<std::uint32_t>(x_lo), static_cast<std::uint32_t>(x_hi),
                               static_cast<std::uint32_t>(y_lo), static_cast<std::uint32_t>(y_hi)});
  }
  return words;
}

// The compositor borrows the device owned here.
Gpu3d::Gpu3d(std::unique_ptr<vk::Device> device) : device_(std::move(device)) { gpu2d_.device = device_.get(); }

// The compositor's buffers, the pictures and the 3D objects go before the device they were made on.
Gpu3d::~Gpu3d() {
  // Clearing gpu2d_ first drops its pointers to the 3D pictures before they are freed below;
  // device_, a member, outlives this body.
  gpu2d_ = {};
  for (auto& p : pictures_3d_) p.reset();
  for (auto& r : raster_) r.reset();
  resolve_.reset();
  for (auto* b : {&u_, &r_, &tex_, &pal_, &ent_, &atlas_buffer_, &atlas_staging_, &triangles_, &bins_,
                  &sample_colour_, &sample_depth_id_})
    b->reset();
}

std::string Gpu3d::adapter_name() const { return device_->name(); }

// A remake first clears the compositor's pointer to the old image. The new image is only handed
// back here; set_3d or draw_3d register it once it holds content.
std::expected<vk::Image*, std::string> Gpu3d::picture(std::uint32_t which, std::uint64_t w, std::uint64_t h) {
  if (which > 1) return no("GPU 3D: no such picture");
  std::unique_ptr<vk::Image>& image = pictures_3d_[which];
  if (!image || image->width() != w || image->height() != h) {
    gpu2d_.pictures_3d[which] = nullptr;
    image.reset();
    auto made = vk::make_image(*device_, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                               VK_FORMAT_R32_UINT, VK_IMAGE_USAGE_STORAGE_BIT);
    if (!made) return std::unexpected(made.error());
    image = std::move(*made);
  }
  return image.get();
}

std::expected<void, std::string> Gpu3d::set_3d(std::uint64_t scale, std::uint32_t which,
                                               const ppu::Rgb555Picture& layer,
                                               const std::vector<std::uint8_t>* coverage) {
  // The layer must be exactly 256 s by 192 s with one pixel per texel.
  if (which > 1) return no("GPU 3D: no such picture");
  const std::uint64_t w = 256 * scale, h = 192 * scale;
  if (layer.width != w || layer.height != h || layer.pixels.size() != w * h)
    return no("GPU 3D: picture of another size");
  auto made = picture(which, w, h);
  if (!made) return std::unexpected(made.error());
  vk::Image* image = *made;
  // RGB555 with bit 15 where drawn, the coverage (0-16) in bits 16-20.
  const bool with_coverage = coverage && coverage->size() == layer.pixels.size();
  std::vector<std::uint32_t> texels(layer.pixels.size());
  for (std::size_t i = 0; i < texels.size(); ++i)
    texels[i] = layer.pixels[i] | (with_coverage ? std::uint32_t{(*coverage)[i] & 31u} << 16 : 0u);
  const auto bytes = std::as_bytes(std::span<const std::uint32_t>(texels));
  auto ok = vk::upload_image(*device_, *image, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!ok) return ok;
  // Registered only after the upload succeeds, so a failed upload leaves the compositor without
  // this picture.
  gpu2d_.pictures_3d[which] = image;
  return {};
}

std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> Gpu3d::compose_engines(
    std::uint64_t scale, const ppu::EngineLayers& a, const ppu::EngineLayers& b, bool use_3d, std::uint32_t which,
    const present::SlotWidths& widths) {
  return gpu2d::compose_engines(gpu2d_, scale, a, b, use_3d, which, widths);
}

std::expected<bool, std::string> Gpu3d::capture_to_slot(std::uint64_t scale, const ppu::EngineLayers& a,
                                                        std::uint32_t dispcapcnt, bool use_3d, std::uint32_t which,
                                                        std::uint32_t slot, const present::SlotWidths& widths) {
  return gpu2d::capture_to_slot(gpu2d_, scale, a, dispcapcnt, use_3d, which, slot, widths);
}

std::expected<void, std::string> Gpu3d::upload_slot(std::uint64_t scale, std::uint32_t slot,
                                                    std::span<const std::uint32_t> words) {
  return gpu2d::upload_slot(gpu2d_, scale, slot, words);
}

// Builds, or rebuilds, the compositor at scale to learn whether it chose large or small plane
// slots; a different scale empties the pools.
std::expected<std::uint64_t, std::string> Gpu3d::plane_slot_words(std::uint64_t scale) {
  if (auto ok = gpu2d::ensure_pipeline(gpu2d_, scale); !ok) return std::unexpected(ok.error());
  return gpu2d_.compositor->sizes.slot_size;
}

std::expected<void, std::string> Gpu3d::upload_sprites(std::uint64_t scale, std::uint32_t engine,
                                                       std::uint32_t oam_index, std::uint32_t width,
                                                       std::span<const std::uint32_t> words) {
  return gpu2d::upload_sprites(gpu2d_, scale, engine, oam_index, width, words);
}

void Gpu3d::note_captured_bank(std::uint32_t bank) {
  // Banks 4 and up are ignored; textured_pairs receives this mask.
  if (bank < 4) captured_banks_ |= static_cast<std::uint8_t>(1u << bank);
}

std::expected<void, std::string> Gpu3d::ensure_3d() {
  // resolve_ is set last, only after every object below is made, so it marks the whole group as
  // ready. A failure leaves it empty and the next call tries again.
  if (resolve_) return {};
  vk::Device& d = *device_;
  std::array<std::unique_ptr<vk::ComputePipeline>, 2> raster;
  std::array<VkDescriptorSet, 2> raster_set{};
  // Two raster pipelines that differ only in the constant filtered; draw_3d picks one by the
  // texture filtering option.
  for (std::uint32_t filtered = 0; filtered < 2; ++filtered) {
    const std::uint32_t constants[] = {filtered};
    auto made = vk::make_compute_pipeline(d, kRasterShader, kRasterBindings, 1, constants);
    if (!made) return std::unexpected(made.error());
    auto set = (*made)->new_set();
    if (!set) return std::unexpected(set.error());
    raster[filtered] = std::move(*made);
    raster_set[filtered] = *set;
  }
  auto resolve = vk::make_compute_pipeline(d, kResolveShader, kResolveBindings, 1);
  if (!resolve) return std::unexpected(resolve.error());
  auto resolve_set = (*resolve)->new_set();
  if (!resolve_set) return std::unexpected(resolve_set.error());
  auto keep = [](auto made, std::unique_ptr<vk::Buffer>& into) -> std::expected<void, std::string> {
    if (!made) return std::unexpected(made.error());
    into = std::move(*made);
    return {};
  };
  constexpr VkBufferUsageFlags kStorage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  constexpr VkBufferUsageFlags kUniform = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  // Uniform blocks live in device memory and are written with vkCmdUpdateBuffer; the texture,
  // palette and entry buffers are host-visible and written through mapped().
  std::expected<void, std::string> ok = keep(vk::make_buffer(d, sizeof(RasterUniforms), kUniform, vk::Memory::Device), u_);
  if (ok) ok = keep(vk::make_buffer(d, sizeof(ResolveUniforms), kUniform, vk::Memory::Device), r_);
  if (ok) ok = keep(vk::make_buffer(d, kImageBytes, kStorage, vk::Memory::Upload), tex_);
  if (ok) ok = keep(vk::make_buffer(d, kPaletteBytes, kStorage, vk::Memory::Upload), pal_);
  if (ok) ok = keep(vk::make_buffer(d, kEntryBytes, kStorage, vk::Memory::Upload), ent_);
  // The atlas is made when a frame first asks for enhanced textures; until then a stand-in is bound.
  if (ok) ok = keep(vk::make_buffer(d, 16, kStorage, vk::Memory::Device), atlas_buffer_);
  if (!ok) return ok;
  raster_ = std::move(raster);
  resolve_ = std::move(*resolve);
  raster_set_ = raster_set;
  resolve_set_ = *resolve_set;
  return {};
}

std::expected<void, std::string> Gpu3d::ensure_targets(std::uint64_t width, std::uint64_t height) {
  // The targets are keyed on their size. Any change drops both before new ones are made, and the
  // zeroed size makes a failed build retry next time.
  if (sample_colour_ && target_w_ == width && target_h_ == height) return {};
  sample_colour_.reset();
  sample_depth_id_.reset();
  target_w_ = target_h_ = 0;
  const vk::Limits& limits = device_->limits();
  const std::uint64_t fits = std::min(limits.max_buffer, limits.max_storage_binding);
  const std::uint64_t groups_x = (width + kGroup - 1) / kGroup, groups_y = (height + kGroup - 1) / kGroup;
  // Colour takes 16 bytes a sample and depth/id 8. At scale 2 and k 2 the targets are 1024 by 768,
  // so 12,582,912 and 6,291,456 bytes, dispatched as 128 by 96 groups.
  if (width * height * 16 > fits || groups_x > limits.max_groups[0] || groups_y > limits.max_groups[1])
    return no("GPU 3D: the picture at this scale does not fit the GPU");
  auto colour = vk::make_buffer(*device_, width * height * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, vk::Memory::Device);
  if (!colour) return std::unexpected(colour.error());
  auto depth = vk::make_buffer(*device_, width * height * 8, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, vk::Memory::Device);
  if (!depth) return std::unexpected(depth.error());
  sample_colour_ = std::move(*colour);
  sample_depth_id_ = std::move(*depth);
  target_w_ = width;
  target_h_ = height;
  return {};
}

std::expected<void, std::string> Gpu3d::ensure_atlas() {
  constexpr std::uint64_t kBytes = std::uint64_t{kAtlasSide} * kAtlasSide * 4;
  if (atlas_buffer_ && atlas_buffer_->size() == kBytes) return {};
  auto made = vk::make_buffer(*device_, kBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, vk::Memory::Device);
  if (!made) return std::unexpected(made.error());
  atlas_buffer_ = std::move(*made);
  return {};
}

// Writes the entries this frame moved or placed into the mapped entry buffer, then uploads their
// texels between the lowest top and the highest bottom touched. The upload goes in bands of at
// most kStagingRows whole rows: entries spanning rows 100-700 go up as bands 100-612 and 612-700.
std::expected<void, std::string> Gpu3d::fill_atlas(const FramePlacement& placement,
                                                   const std::vector<texcache::PreparedTexture>& prepared) {
  constexpr std::uint64_t kRowBytes = std::uint64_t{kAtlasSide} * 4;
  // The entries this frame writes, and the band of whole atlas rows they lie in.
  std::vector<bool> written(atlas_.entries.size(), false);
  std::uint64_t top = kAtlasSide, bottom = 0;
  auto note_entry = [&](std::uint32_t n) {
    const AtlasEntry& e = atlas_.entries[n];
    const std::uint32_t words[4] = {e.x, e.y, e.width, e.height};
    std::memcpy(ent_->mapped() + std::uint64_t{n} * 16, words, 16);
    written[n] = true;
    top = std::min<std::uint64_t>(top, e.y);
    bottom = std::max<std::uint64_t>(bottom, std::uint64_t{e.y} + e.height);
  };
  for (const auto& moved : placement.moved) note_entry(moved.second);
  for (const auto& n : placement.placed)
    if (n) note_entry(*n);
  // Nothing was moved or placed, so there is nothing to upload.
  if (bottom <= top) return {};
  // After a start-over the kept textures move: their texels come from the atlas as it was.
  std::vector<std::uint8_t> old;
  // The old rows up to the last row any moved entry used are read before any band is written,
  // since the uploads may overwrite them.
  if (!placement.moved.empty()) {
    std::uint64_t extent = 0;
    for (const auto& moved : placement.moved)
      extent = std::max<std::uint64_t>(extent, std::uint64_t{moved.first.y} + moved.first.height);
    auto read = vk::read_back(*device_, *atlas_buffer_, 0, extent * kRowBytes);
    if (!read) return std::unexpected(read.error());
    old = std::move(*read);
  }
  // The rows go up in bands of whole atlas rows, one copy a band, composed in a small staging buffer
  // that is kept: a copy per texel row cost the validation layer seconds a texture, and a staging buffer
  // made for every frame cost more than preparing the textures. Texels of earlier entries in a band come
  // down into the staging buffer first; the rest of a band holds nothing yet.
  if (auto ok = hold(*device_, atlas_staging_, kStagingRows * kRowBytes); !ok) return ok;
  std::uint8_t* const staging = atlas_staging_->mapped();
  for (std::uint64_t first = top; first < bottom; first += kStagingRows) {
    const std::uint64_t last = std::min<std::uint64_t>(bottom, first + kStagingRows);
    const VkBufferCopy down{first * kRowBytes, 0, (last - first) * kRowBytes};
    const VkBufferCopy up{0, first * kRowBytes, (last - first) * kRowBytes};
    bool keep = false;
    // A band holding texels of an entry not written this frame is first copied down. The upload
    // copies the whole band back, so without this it would overwrite those texels. Entry 0 is
    // skipped because it stands for no entry.
    for (std::size_t n = 1; n < atlas_.entries.size(); ++n) {
      const AtlasEntry& e = atlas_.entries[n];
      keep = keep || (!written[n] && e.y < last && e.y + e.height > first);
    }
    if (keep) {
      auto ran = device_->run([&](VkCommandBuffer cmd) {
        vkCmdCopyBuffer(cmd, atlas_buffer_->handle(), atlas_staging_->handle(), 1, &down);
      });
      if (!ran) return ran;
    }
    // The rows of `at` in this band, from texels whose rows lie `stride` bytes apart.
    auto put = [&](const AtlasEntry& at, const std::uint8_t* texels, std::uint64_t stride) {
      const std::uint64_t from = std::max<std::uint64_t>(at.y, first);
      const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{at.y} + at.height, last);
      for (std::uint64_t y = from; y < to; ++y)
        std::memcpy(staging + (y - first) * kRowBytes + std::uint64_t{at.x} * 4, texels + (y - at.y) * stride,
                    std::uint64_t{at.width} * 4);
    };
    // Moved texels come from the read-back copy with the atlas row as stride; prepared ones use a
    // stride of their own width.
    for (const auto& [was, n] : placement.moved)
      put(atlas_.entries[n], old.data() + std::uint64_t{was.y} * kRowBytes + std::uint64_t{was.x} * 4, kRowBytes);
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      // Textures left unplaced, for lack of room or a size mismatch, are skipped.
      if (!placement.placed[i]) continue;
      const AtlasEntry& e = atlas_.entries[*placement.placed[i]];
      put(e, prepared[i].pixels.data(), std::uint64_t{e.width} * 4);
    }
    auto ran = device_->run([&](VkCommandBuffer cmd) {
      vkCmdCopyBuffer(cmd, atlas_staging_->handle(), atlas_buffer_->handle(), 1, &up);
    });
    if (!ran) return ran;
  }
  return {};
}

std::expected<void, std::string> Gpu3d::enhance_textures(
    const ram::MemoryBus& memory, const std::vector<raster3d::ClippedPolygon>& polygons,
    const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& palette,
    const present::Draw3dRequest& request, std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t>& entries) {
  if (auto ok = ensure_atlas(); !ok) return ok;
  const std::pair strengths{request.enhance.texture_sharpness, request.enhance.texture_denoise};
  // A change of either strength resets the atlas, since its textures were prepared at the old
  // strengths.
  if (atlas_strengths_ != strengths) reset(atlas_);
  atlas_strengths_ = strengths;
  const auto pairs = textured_pairs(polygons, memory.vram, captured_banks_);
  const auto keys = texcache::texture_keys(pairs, image, palette);
  // Textures not yet in the atlas, each once; those that did not fit wait for the next start-over.
  const std::vector<std::size_t> fresh = new_textures(atlas_, keys);
  // Only new keys are prepared, in parallel; each task writes its own element of prepared.
  if (!fresh.empty()) {
    static const texcache::TextureIndex kNoNames;
    const texcache::TextureIndex& names = request.texture_index ? *request.texture_index : kNoNames;
    const texcache::PrepareContext context{memory.vram, request.dump_folder, request.mods_folder, names,
                                           request.enhance.texture_sharpness, request.enhance.texture_denoise};
    std::vector<texcache::PreparedTexture> prepared(fresh.size());
    tbb::parallel_for(std::size_t{0}, fresh.size(), [&](std::size_t i) {
      prepared[i] = texcache::prepare_texture(context, *keys[fresh[i]], pairs[fresh[i]].first, pairs[fresh[i]].second);
    });
    textures_prepared_ += fresh.size();
    // Setting TD_TEX_LOG in the environment logs each prepared texture.
    const bool log = std::getenv("TD_TEX_LOG") != nullptr;
    std::vector<SizedTexture> sizes(fresh.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      const texcache::PreparedTexture& t = prepared[i];
      if (log) {
        const auto name = names.find(t.key);
        const std::uint32_t address = (pairs[fresh[i]].first & 0xFFFF) * 8;
        util::diag("texture {:016x} ({}): -> {}x{} in {:.2f} ms; at {:#x} (slot {}), banks {}, captured {:#x}\n",
                   t.key, name == names.end() ? std::string("unnamed") : name->second, t.width, t.height,
                   t.milliseconds, address, address >> 17, bank_list(memory.vram), captured_banks_);
      }
      // A picture whose bytes do not match its size is not placed: the DS texture is drawn instead.
      const bool whole = t.pixels.size() == std::uint64_t{t.width} * t.height * 4;
      // Zero sizes mark pictures whose byte count differs from width x height x 4.
      sizes[i] = {t.key, whole ? t.width : 0, whole ? t.height : 0};
    }
    const FramePlacement placement = place_frame(atlas_, keys, sizes);
    if (auto ok = fill_atlas(placement, prepared); !ok) return ok;
  }
  // Every textured pair of the frame gets its entry, new or already present; triangle_words reads
  // this map.
  for (std::size_t i = 0; i < pairs.size(); ++i) entries[pairs[i]] = entry_of(atlas_, keys[i]);
  return {};
}

std::expected<void, std::string> Gpu3d::draw_3d(const ram::MemoryBus& memory, const gx::GeometryFrame& frame,
                                                const present::Draw3dRequest& request, std::uint32_t which) {
  const std::uint64_t s = request.scale, k = request.k;
  // s ranges over 1-16 and k is 1 or 2. The raster targets are k times the output picture each
  // way, and the output is 256 s by 192 s.
  if (s == 0 || s > 16 || (k != 1 && k != 2)) return no("GPU 3D: no such scale");
  if (auto ok = ensure_3d(); !ok) return ok;
  const std::uint64_t width = 256 * s * k, height = 192 * s * k;
  if (auto ok = ensure_targets(width, height); !ok) return ok;
  auto out = picture(which, 256 * s, 192 * s);
  if (!out) return std::unexpected(out.error());

  // Polygons are clipped at the raster scale s k.
  const std::vector<raster3d::ClippedPolygon> polygons = raster3d::clip_polygons(frame, static_cast<float>(s * k));
  const texcache::TextureSpaces spaces = texcache::texture_spaces(memory.vram);
  std::memcpy(tex_->mapped(), spaces.image.data(), std::min<std::uint64_t>(spaces.image.size(), kImageBytes));
  std::memcpy(pal_->mapped(), spaces.palette.data(), std::min<std::uint64_t>(spaces.palette.size(), kPaletteBytes));
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> entries;
  // Without enhanced textures entries stays empty, so every triangle carries entry 0.
  if (request.options.enhanced_textures) {
    if (auto ok = enhance_textures(memory, polygons, spaces.image, spaces.palette, request, entries); !ok) return ok;
  }
  const std::vector<std::uint32_t> words = triangle_words(polygons, width, height, entries);
  const std::vector<std::uint32_t> bins = bin_triangles(words, width, height);
  if (auto ok = hold(*device_, triangles_, words.size() * 4); !ok) return ok;
  if (auto ok = hold(*device_, bins_, bins.size() * 4); !ok) return ok;
  // An empty frame skips the copy, and hold still makes both buffers at least 16 bytes so they can
  // be bound.
  if (!words.empty()) std::memcpy(triangles_->mapped(), words.data(), words.size() * 4);
  std::memcpy(bins_->mapped(), bins.data(), bins.size() * 4);

  const std::uint32_t disp3dcnt = ram::read(memory, kDisp3dCnt, 4);
  RasterUniforms u{};
  u.width = static_cast<std::uint32_t>(width);
  u.height = static_cast<std::uint32_t>(height);
  u.tri_count = static_cast<std::uint32_t>(words.size() / kWords);
  u.disp3dcnt = disp3dcnt;
  // The alpha test reference applies when bit 2 of disp3dcnt is set: 15 gives 15/31 = 0.484. When
  // the bit is clear the value is -1.
  u.alpha_ref = (disp3dcnt & 4) != 0 ? static_cast<float>(ram::read8(memory, kAlphaTestRef) & 31) / 31 : -1.0f;
  u.flags = request.options.smooth_toon ? 8u : 0u;
  const std::size_t variant = request.options.texture_filtering ? 1 : 0;
  u.clear = ram::read(memory, kClearColor, 4);
  // Must equal the tiles per row bin_triangles used.
  u.tiles_x = static_cast<std::uint32_t>((width + kTile - 1) / kTile);
  const std::array<raster3d::Rgba, 32> toon = raster3d::read_toon_table(memory);
  for (std::size_t i = 0; i < 32; ++i) {
    u.toon[i][0] = toon[i].r, u.toon[i][1] = toon[i].g, u.toon[i][2] = toon[i].b, u.toon[i][3] = toon[i].a;
  }
  ResolveUniforms r{};
  r.k = static_cast<std::uint32_t>(k);
  // Thickness is clamped to 1-64 and scaled by k: thickness 3 at k 2 gives 6, and thickness 0
  // gives k.
  r.radius = static_cast<std::uint32_t>(k * std::max<std::uint64_t>(std::min<std::uint64_t>(request.options.outline_thickness, 64), 1));
  r.edges = (disp3dcnt >> 5) & 1;
  r.width = u.width;
  r.height = u.height;
  for (std::uint32_t i = 0; i < 8; ++i) put_rgb(r.edge_colour[i], ram::read(memory, kEdgeColor + 2 * i, 2));

  // Sets are rewritten every frame because hold, ensure_targets and ensure_atlas may have replaced
  // the buffers they name.
  const VkDescriptorBufferInfo raster_buffers[] = {
      {u_->handle(), 0, VK_WHOLE_SIZE},           {triangles_->handle(), 0, VK_WHOLE_SIZE},
      {tex_->handle(), 0, VK_WHOLE_SIZE},         {pal_->handle(), 0, VK_WHOLE_SIZE},
      {atlas_buffer_->handle(), 0, VK_WHOLE_SIZE}, {ent_->handle(), 0, VK_WHOLE_SIZE},
      {sample_colour_->handle(), 0, VK_WHOLE_SIZE}, {sample_depth_id_->handle(), 0, VK_WHOLE_SIZE},
      {bins_->handle(), 0, VK_WHOLE_SIZE}};
  write_sets(device_->handle(), raster_set_[variant], kRasterBindings, raster_buffers, nullptr);
  // Entry 3 is filler for the storage image binding.
  const VkDescriptorBufferInfo resolve_buffers[] = {{r_->handle(), 0, VK_WHOLE_SIZE},
                                                    {sample_colour_->handle(), 0, VK_WHOLE_SIZE},
                                                    {sample_depth_id_->handle(), 0, VK_WHOLE_SIZE},
                                                    {VK_NULL_HANDLE, 0, 0}};
  const VkDescriptorImageInfo image{VK_NULL_HANDLE, (*out)->view(), VK_IMAGE_LAYOUT_GENERAL};
  write_sets(device_->handle(), resolve_set_, kResolveBindings, resolve_buffers, &image);

  auto ran = device_->run([&](VkCommandBuffer cmd) {
    vkCmdUpdateBuffer(cmd, u_->handle(), 0, sizeof u, &u);
    vkCmdUpdateBuffer(cmd, r_->handle(), 0, sizeof r, &r);
    vk::barrier(cmd);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, raster_[variant]->handle());
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, raster_[variant]->layout(), 0, 1,
                            &raster_set_[variant], 0, nullptr);
    // Groups round up: a width of 768 needs 96.
    vkCmdDispatch(cmd, static_cast<std::uint32_t>((width + kGroup - 1) / kGroup),
                  static_cast<std::uint32_t>((height + kGroup - 1) / kGroup), 1);
    vk::barrier(cmd);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, resolve_->handle());
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, resolve_->layout(), 0, 1, &resolve_set_, 0, nullptr);
    // 32 s by 24 s groups, the same counts gpu2d uses for a 256 s by 192 s screen.
    vkCmdDispatch(cmd, static_cast<std::uint32_t>(32 * s), static_cast<std::uint32_t>(24 * s), 1);
    vk::barrier(cmd);
  });
  if (!ran) return ran;
  // Registered only when the passes succeed.
  gpu2d_.pictures_3d[which] = *out;
  return {};
}

// Copies the image into a temporary read-back buffer, four bytes per texel.
std::expected<std::vector<std::uint32_t>, std::string> Gpu3d::read_3d(std::uint32_t which) {
  if (which > 1 || !pictures_3d_[which]) return no("GPU 3D: no such picture");
  const vk::Image& image = *pictures_3d_[which];
  const std::uint64_t bytes = std::uint64_t{image.width()} * image.height() * 4;
  auto host = vk::make_buffer(*device_, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, vk::Memory::Readback);
  if (!host) return std::unexpected(host.error());
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {image.width(), image.height(), 1};
  auto ran = device_->run([&](VkCommandBuffer cmd) {
    vkCmdCopyImageToBuffer(cmd, image.handle(), VK_IMAGE_LAYOUT_GENERAL, (*host)->handle(), 1, &region);
  });
  if (!ran) return std::unexpected(ran.error());
  std::vector<std::uint32_t> words(std::uint64_t{image.width()} * image.height());
  std::memcpy(words.data(), (*host)->mapped(), bytes);
  return words;
}

// The colour samples of the last draw, four floats each.
std::expected<std::vector<float>, std::string> Gpu3d::read_samples() {
  if (!sample_colour_) return no("GPU 3D: nothing drawn");
  auto bytes = vk::read_back(*device_, *sample_colour_, 0, sample_colour_->size());
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<float> floats(bytes->size() / 4);
  std::memcpy(floats.data(), bytes->data(), floats.size() * 4);
  return floats;
}

std::expected<std::unique_ptr<Gpu3d>, std::string> open(const vk::DeviceOptions& options) {
  auto device = vk::open_device(options);
  if (!device) return std::unexpected(device.error());
  return std::make_unique<Gpu3d>(std::move(*device));
}

// Each call opens a device from environment options and returns null when opening fails, dropping
// the error message.
present::GpuFactory factory() {
  return []() -> std::unique_ptr<present::GpuBackend> {
    auto gpu = open(vk::options_from_environment());
    if (!gpu) return nullptr;
    return std::move(*gpu);
  };
}

}  // namespace gpu3d

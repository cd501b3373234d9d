/*
 * Composes both engines' screens, and display captures, with one compute shader at a render scale.
 * ensure_pipeline makes the pipeline and its two per-engine descriptor sets once. For each scale
 * it also makes a compositor whose buffers plan sizes. dispatch records one pass for an engine: it
 * uploads the engine's layer records and uniforms and rebinds that engine's set. compose_engines
 * and capture_to_slot wrap dispatch in a device run, while upload_slot, upload_sprites and
 * read_slot move words between the host and the pools at the offsets slot_off gives.
 * compose_engines, capture_to_slot and both uploads call ensure_pipeline first, so a change of
 * scale empties both pools.
 */
#include "present/gpu/gpu2d.h"

#include <algorithm>
#include <cstring>

namespace gpu2d {

namespace {

// The compiled shader, embedded at build time.
constexpr std::uint32_t kShader[] = {
#include "gpu2d.comp.inc"
};

// Slots 0-4 are capture slots of kCaptureSlotWords each, so plane slots start at 5 x 0x10000
// words, and slot_off gives slot 5 the same offset by either branch. At scale 2 with large slots,
// slot 7 starts at 4 x (0x50000 + 2 x 0x40000) = 0x340000 words.
constexpr std::uint64_t kPlaneBase = 0x50000;  // words before slot 5 at scale 1
constexpr std::uint64_t kRecordBytes = std::uint64_t{ppu::kPixels} * 16;
constexpr std::uint64_t kOutputBytes = 0x30000;  // one RGBA8 screen at scale 1
constexpr std::uint64_t kSpriteRegions = 256;    // 2 engines x 128 OAM indices
// 256 and 192 both divide by this, so a screen at scale s takes exactly 32 s by 24 s groups, the
// counts plan checks against the device limits.
constexpr std::uint32_t kGroup = 8;
// Capture width and height in native pixels, indexed by bits 20-21 of the capture control word.
constexpr std::uint32_t kCaptureSizes[4][2] = {{128, 128}, {256, 64}, {256, 128}, {256, 192}};

// The uniform block: sixteen words, then the slot widths and offsets as four vectors each.
struct Uniforms {
  std::uint32_t s, mode, dst, cw, ch, show, backdrop, bldcnt, bldalpha, bldy, bg0prio, bright, use_l3, engine, p0, p1;
  std::uint32_t slot_cw[16];
  std::uint32_t slot_off[16];
};
static_assert(sizeof(Uniforms) == detail::kUniformBytes);

// Binding order shared by the shader and dispatch: 0 uniforms, 1 layer records, 2 slot pool, 3 the
// 3D picture, 4 output, 5 sprite pool, 6 sprite widths.
constexpr VkDescriptorType kBindings[] = {
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,  VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};

std::unexpected<std::string> no(const char* text) { return std::unexpected(std::string(text)); }

std::expected<std::unique_ptr<vk::Buffer>, std::string> storage(vk::Device& d, std::uint64_t bytes,
                                                                vk::Memory memory = vk::Memory::Device) {
  return vk::make_buffer(d, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, memory);
}

}  // namespace

// Scales outside 1-16 are refused, and every buffer must fit both the largest buffer and the
// largest storage binding. Large plane slots are chosen when a pool of eight of them fits. At
// scale 4 that pool is 16 x 0x250000 words x 4 = 155,189,248 bytes, so a limit of 128 MiB selects
// small slots and a pool of 54,525,952 bytes instead.
std::expected<Sizes, std::string> plan(std::uint64_t scale, const vk::Limits& limits) {
  if (scale == 0 || scale > 16) return no("GPU 2D: no such scale");
  const std::uint64_t s2 = scale * scale;
  const std::uint64_t fits = std::min(limits.max_buffer, limits.max_storage_binding);
  Sizes z;
  z.slot_size = s2 * (kPlaneBase + 8 * kLargeSlotWords) * 4 <= fits ? kLargeSlotWords : kSmallSlotWords;
  z.pool = s2 * (kPlaneBase + 8 * z.slot_size) * 4;
  z.records = kRecordBytes;
  z.output = s2 * kOutputBytes;
  z.sprites = s2 * kSpriteRegions * kSpriteWords * 4;
  z.sprite_widths = kSpriteRegions * 4;
  for (const std::uint64_t bytes : {z.pool, z.records, z.output, z.sprites, z.sprite_widths})
    if (bytes > fits) return no("GPU 2D: the pictures at this scale do not fit the GPU");
  if (32 * scale > limits.max_groups[0] || 24 * scale > limits.max_groups[1] || limits.max_groups[2] < 1)
    return no("GPU 2D: the pictures at this scale do not fit the GPU");
  return z;
}

// Slots 0-4 lie back to back from word 0, and slot 5 onward follow kPlaneBase one slot_size apart,
// all scaled by s squared. Offsets for k up to 15 are computed because the uniform block carries
// sixteen of them.
std::uint64_t slot_off(std::uint64_t scale, std::uint64_t slot_size, std::uint32_t k) {
  const std::uint64_t s2 = scale * scale;
  if (k <= 5) return s2 * k * kCaptureSlotWords;
  return s2 * (kPlaneBase + (k - 5) * slot_size);
}

// Slots 0-4 hold a capture's worth of words and the plane slots slot_size, both times s squared;
// at scale 3 a capture slot holds 9 x 0x10000 = 589,824 words.
std::uint64_t slot_capacity(std::uint64_t scale, std::uint64_t slot_size, std::uint32_t k) {
  return scale * scale * (k <= 4 ? kCaptureSlotWords : slot_size);
}

// The pipeline and its sets survive scale changes; only the compositor's buffers depend on the
// scale. If planning or any allocation fails, g.compositor stays empty and the next call starts
// over.
std::expected<void, std::string> ensure_pipeline(Gpu2d& g, std::uint64_t scale) {
  if (!g.device) return no("GPU 2D: no device");
  if (!g.pipeline) {
    auto p = vk::make_compute_pipeline(*g.device, kShader, kBindings, 2);
    if (!p) return std::unexpected(p.error());
    for (VkDescriptorSet& set : g.sets) {
      auto made = (*p)->new_set();
      if (!made) return std::unexpected(made.error());
      set = *made;
    }
    g.pipeline = std::move(*p);
  }
  if (g.compositor && g.compositor->scale == scale) return {};
  g.compositor.reset();  // the old pools go before the new ones are made
  auto sizes = plan(scale, g.device->limits());
  if (!sizes) return std::unexpected(sizes.error());
  vk::Device& d = *g.device;
  Gpu2dCompositor c;
  c.scale = scale;
  c.sizes = *sizes;
  // Moves a made buffer into its member or passes the error on; the chain below stops at the first
  // failure and drops the partly built local compositor.
  auto keep = [](auto made, std::unique_ptr<vk::Buffer>& into) -> std::expected<void, std::string> {
    if (!made) return std::unexpected(made.error());
    into = std::move(*made);
    return {};
  };
  std::expected<void, std::string> ok = keep(storage(d, sizes->pool), c.pool);
  if (ok) ok = keep(storage(d, sizes->sprites), c.sprites);
  if (ok) ok = keep(storage(d, sizes->sprite_widths), c.sprite_widths);
  for (std::size_t e = 0; e < 2 && ok; ++e) {
    ok = keep(storage(d, sizes->records), c.records[e]);
    // Each engine gets a host-visible staging twin for its records, which dispatch fills with
    // memcpy and copies on the GPU. It also gets a host-visible read-back twin for its output.
    if (ok) ok = keep(storage(d, sizes->records, vk::Memory::Upload), c.record_staging[e]);
    if (ok) ok = keep(storage(d, sizes->output), c.outputs[e]);
    if (ok) ok = keep(storage(d, sizes->output, vk::Memory::Readback), c.readback[e]);
    if (ok)
      ok = keep(vk::make_buffer(d, sizeof(Uniforms), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, vk::Memory::Device),
                c.uniforms[e]);
  }
  if (!ok) return ok;
  auto placeholder = vk::make_image(d, 1, 1, VK_FORMAT_R32_UINT, VK_IMAGE_USAGE_STORAGE_BIT);
  if (!placeholder) return std::unexpected(placeholder.error());
  c.placeholder_3d = std::move(*placeholder);
  g.compositor = std::move(c);
  return {};
}

// Requires a successful ensure_pipeline at the scale in use. Each engine has its own staging,
// records, uniforms, output and set, so the two passes of compose_engines can share one command
// buffer without overwriting each other's inputs.
void dispatch(Gpu2d& g, VkCommandBuffer cmd, const Gpu2dJob& job, const SlotWidths& widths) {
  Gpu2dCompositor& c = *g.compositor;
  const std::uint32_t e = job.engine & 1;
  const std::uint64_t s = c.scale;
  const ppu::EngineLayers& layers = *job.layers;
  // Records are uploaded only when some layer is shown, the pass is not a 3D-only capture, and
  // there is one descriptor per native pixel. Otherwise the engine's records buffer keeps what the
  // last upload left.
  const bool records = layers.show != 0 && job.mode != 2 && layers.descriptors.size() == ppu::kPixels;
  if (records) {
    std::memcpy(c.record_staging[e]->mapped(), layers.descriptors.data(), c.sizes.records);
    const VkBufferCopy region{0, 0, c.sizes.records};
    vkCmdCopyBuffer(cmd, c.record_staging[e]->handle(), c.records[e]->handle(), 1, &region);
  }
  // The 3D picture is used only when asked for and only at exactly 256 s by 192 s. Any other size,
  // or no picture yet, falls back to the placeholder with use_l3 left 0.
  const vk::Image* picture = job.use_3d && job.which_3d < 2 ? g.pictures_3d[job.which_3d] : nullptr;
  if (picture && (picture->width() != 256 * s || picture->height() != 192 * s)) picture = nullptr;

  Uniforms u{};
  u.s = static_cast<std::uint32_t>(s);
  u.mode = job.mode;
  u.dst = job.dst;
  u.cw = job.cw;
  u.ch = job.ch;
  u.show = layers.show;
  u.backdrop = layers.backdrop;
  u.bldcnt = layers.bldcnt;
  u.bldalpha = layers.bldalpha;
  u.bldy = layers.bldy;
  u.bg0prio = layers.bg0prio;
  u.bright = layers.bright;
  u.use_l3 = picture ? 1 : 0;
  u.engine = e;
  for (std::uint32_t k = 0; k < kSlots; ++k) u.slot_cw[k] = widths[k];
  for (std::uint32_t k = 0; k < 16; ++k) u.slot_off[k] = static_cast<std::uint32_t>(slot_off(s, c.sizes.slot_size, k));
  vkCmdUpdateBuffer(cmd, c.uniforms[e]->handle(), 0, sizeof(u), &u);
  vk::barrier(cmd);

  // Indexed by binding; entry 3 is filler that keeps the indices aligned, since binding 3 takes
  // the image instead.
  const VkDescriptorBufferInfo infos[] = {
      {c.uniforms[e]->handle(), 0, VK_WHOLE_SIZE}, {c.records[e]->handle(), 0, VK_WHOLE_SIZE},
      {c.pool->handle(), 0, VK_WHOLE_SIZE},        {VK_NULL_HANDLE, 0, 0},
      {c.outputs[e]->handle(), 0, VK_WHOLE_SIZE},  {c.sprites->handle(), 0, VK_WHOLE_SIZE},
      {c.sprite_widths->handle(), 0, VK_WHOLE_SIZE}};
  const VkDescriptorImageInfo image{VK_NULL_HANDLE, (picture ? picture : c.placeholder_3d.get())->view(),
                                    VK_IMAGE_LAYOUT_GENERAL};
  std::array<VkWriteDescriptorSet, 7> writes{};
  for (std::uint32_t b = 0; b < 7; ++b) {
    writes[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[b].dstSet = g.sets[e];
    writes[b].dstBinding = b;
    writes[b].descriptorCount = 1;
    writes[b].descriptorType = kBindings[b];
    if (b == 3)
      writes[b].pImageInfo = &image;
    else
      writes[b].pBufferInfo = &infos[b];
  }
  vkUpdateDescriptorSets(g.device->handle(), 7, writes.data(), 0, nullptr);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g.pipeline->handle());
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, g.pipeline->layout(), 0, 1, &g.sets[e], 0, nullptr);
  const auto groups_x = static_cast<std::uint32_t>(256 * s / kGroup);
  const auto groups_y = static_cast<std::uint32_t>(192 * s / kGroup);
  vkCmdDispatch(cmd, groups_x, groups_y, 1);
  vk::barrier(cmd);
}

// Both engines run in one device run, with engine A able to take the 3D layer and engine B never
// doing so. Both outputs are then copied to their read-back buffers, from which each 256 s by 192
// s RGBA8 picture is filled after run returns.
std::expected<std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture>, std::string> compose_engines(
    Gpu2d& g, std::uint64_t scale, const ppu::EngineLayers& a, const ppu::EngineLayers& b, bool use_3d,
    std::uint32_t which_3d, const SlotWidths& widths) {
  if (auto ok = ensure_pipeline(g, scale); !ok) return std::unexpected(ok.error());
  Gpu2dCompositor& c = *g.compositor;
  auto ran = g.device->run([&](VkCommandBuffer cmd) {
    dispatch(g, cmd, {use_3d, which_3d, &a, 0, 0, 0, 0, 0}, widths);
    dispatch(g, cmd, {false, which_3d, &b, 1, 0, 0, 0, 0}, widths);
    const VkBufferCopy region{0, 0, c.sizes.output};
    for (std::size_t e = 0; e < 2; ++e)
      vkCmdCopyBuffer(cmd, c.outputs[e]->handle(), c.readback[e]->handle(), 1, &region);
  });
  if (!ran) return std::unexpected(ran.error());
  std::pair<ppu::Rgba8Picture, ppu::Rgba8Picture> out;
  for (std::uint32_t e = 0; e < 2; ++e) {
    ppu::Rgba8Picture& p = e == 0 ? out.first : out.second;
    p.width = static_cast<std::uint32_t>(256 * scale);
    p.height = static_cast<std::uint32_t>(192 * scale);
    p.rgba = read_back(g, e);
  }
  return out;
}

// Returns false without touching the GPU when bits 29-30 of dispcapcnt are non-zero, leaving that
// capture to the CPU. The capacity check follows ensure_pipeline because plane slot capacity
// depends on the slot size chosen for the scale. The pass always uses engine 0, and bit 24 picks
// mode 2 over mode 1.
std::expected<bool, std::string> capture_to_slot(Gpu2d& g, std::uint64_t scale, const ppu::EngineLayers& a,
                                                 std::uint32_t dispcapcnt, bool use_3d, std::uint32_t which_3d,
                                                 std::uint32_t slot, const SlotWidths& widths) {
  if ((dispcapcnt >> 29) & 3) return false;  // source B takes part: made on the CPU
  if (slot >= kSlots) return no("GPU 2D: no such slot");
  if (auto ok = ensure_pipeline(g, scale); !ok) return std::unexpected(ok.error());
  const std::uint32_t* size = kCaptureSizes[(dispcapcnt >> 20) & 3];
  // Size index 3 is 256 x 192 = 49,152 native pixels; at scale 2 that is 196,608 words, within the
  // 262,144 a capture slot holds.
  if (std::uint64_t{size[0]} * size[1] * scale * scale > slot_capacity(scale, g.compositor->sizes.slot_size, slot))
    return no("GPU 2D: the capture does not fit its slot");
  const Gpu2dJob job{use_3d, which_3d, &a, 0, (dispcapcnt >> 24) & 1 ? 2u : 1u, slot, size[0], size[1]};
  auto ran = g.device->run([&](VkCommandBuffer cmd) { dispatch(g, cmd, job, widths); });
  if (!ran) return std::unexpected(ran.error());
  return true;
}

// A scale differing from the compositor's rebuilds it first, which empties every slot. The words
// land at byte slot_off x 4 of the pool.
std::expected<void, std::string> upload_slot(Gpu2d& g, std::uint64_t scale, std::uint32_t slot,
                                             std::span<const std::uint32_t> words) {
  if (slot >= kSlots) return no("GPU 2D: no such slot");
  if (auto ok = ensure_pipeline(g, scale); !ok) return std::unexpected(ok.error());
  const Gpu2dCompositor& c = *g.compositor;
  if (words.size() > slot_capacity(scale, c.sizes.slot_size, slot)) return no("GPU 2D: the picture does not fit its slot");
  const auto bytes = std::as_bytes(words);
  return vk::upload(*g.device, *c.pool, slot_off(scale, c.sizes.slot_size, slot) * 4,
                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The region is 128 engine + oam_index, so engine 1 index 5 is region 133, whose words start at
// byte s squared x 133 x 4096 x 4. When the picture upload fails, the width word is left
// unchanged.
std::expected<void, std::string> upload_sprites(Gpu2d& g, std::uint64_t scale, std::uint32_t engine,
                                                std::uint32_t oam_index, std::uint32_t width,
                                                std::span<const std::uint32_t> words) {
  if (engine > 1 || oam_index > 127) return no("GPU 2D: no such sprite");
  if (auto ok = ensure_pipeline(g, scale); !ok) return std::unexpected(ok.error());
  const Gpu2dCompositor& c = *g.compositor;
  if (words.size() > scale * scale * kSpriteWords) return no("GPU 2D: the sprite does not fit its region");
  const std::uint64_t region = 128 * engine + oam_index;
  const auto bytes = std::as_bytes(words);
  if (auto ok = vk::upload(*g.device, *c.sprites, scale * scale * region * kSpriteWords * 4,
                           {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
      !ok)
    return ok;
  std::uint8_t w[4];
  std::memcpy(w, &width, 4);
  return vk::upload(*g.device, *c.sprite_widths, region * 4, w);
}

std::vector<std::uint8_t> read_back(const Gpu2d& g, std::uint32_t engine) {
  if (!g.compositor) return {};
  const vk::Buffer& b = *g.compositor->readback[engine & 1];
  return std::vector<std::uint8_t>(b.mapped(), b.mapped() + b.size());
}

// Uses the compositor's current scale without rebuilding it. count is cut to the slot's capacity,
// so asking for too much returns fewer words rather than an error.
std::expected<std::vector<std::uint32_t>, std::string> read_slot(Gpu2d& g, std::uint32_t slot, std::uint64_t count) {
  if (!g.compositor || slot >= kSlots) return no("GPU 2D: no such slot");
  const Gpu2dCompositor& c = *g.compositor;
  count = std::min(count, slot_capacity(c.scale, c.sizes.slot_size, slot));
  auto bytes = vk::read_back(*g.device, *c.pool, slot_off(c.scale, c.sizes.slot_size, slot) * 4, count * 4);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<std::uint32_t> words(count);
  std::memcpy(words.data(), bytes->data(), bytes->size());
  return words;
}

}  // namespace gpu2d

/*
 * Wraps Vulkan for the compute renderer. open_device picks a physical device, then creates the
 * instance, one compute queue and a transient command pool. Buffer, Image and ComputePipeline each
 * keep a pointer to that Device and destroy their handles through it, so the Device must outlive
 * all of them. Device::run is the one submission path: it records a single command buffer between
 * full memory barriers, submits it and waits on a fence, so the work is finished and visible to
 * the host when it returns. Buffers and images start zeroed, and each upload or read-back goes
 * through its own temporary host-visible buffer.
 */
#include "present/gpu/vk.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "util.h"

namespace vk {

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr std::uint64_t kFenceTimeout = 30'000'000'000;  // ns: a lost device, not a slow one

// Every Vulkan failure becomes an error string that names the step and carries the raw VkResult
// number.
std::unexpected<std::string> failed(std::string_view what, VkResult r) {
  return std::unexpected(fmt::format("Vulkan: {} failed ({})", what, static_cast<int>(r)));
}

VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                          VkDebugUtilsMessageTypeFlagsEXT,
                                          const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // user is the counter that open_device passes in as pUserData, and validation_messages reads it;
  // each warning or error adds one.
  ++*static_cast<std::uint64_t*>(user);
  util::diag("Vulkan validation: {}\n", data && data->pMessage ? data->pMessage : "");
  // Returning VK_FALSE lets the Vulkan call that raised the message go on instead of failing it.
  return VK_FALSE;
}

bool has_layer(const char* name) {
  std::uint32_t n = 0;
  // Uses the usual two-call form: the first call gets the count, the second fills the vector of
  // that size.
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  return std::any_of(layers.begin(), layers.end(),
                     [&](const VkLayerProperties& l) { return std::strcmp(l.layerName, name) == 0; });
}

// Hardware first: discrete, integrated, virtual; a CPU device only when asked for, and then alone.
int rank(VkPhysicalDeviceType type, bool cpu_only) {
  // With cpu_only, every non-CPU type gets -1, so open_device skips it and only a CPU device can
  // be chosen.
  if (cpu_only) return type == VK_PHYSICAL_DEVICE_TYPE_CPU ? 0 : -1;
  // A lower rank is better and -1 means skip. With a discrete GPU (0) and an integrated one (1)
  // both present, the discrete one wins. CPU and other types are left out here.
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    default: return -1;
  }
}

std::optional<std::uint32_t> compute_family(VkPhysicalDevice pd) {
  std::uint32_t n = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, nullptr);
  std::vector<VkQueueFamilyProperties> families(n);
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &n, families.data());
  // Returns the first family that has the compute bit, in the driver's order. open_device uses it
  // both to filter devices and to build its one queue.
  for (std::uint32_t i = 0; i < n; ++i)
    if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) return i;
  return std::nullopt;
}

void global_barrier(VkCommandBuffer cmd, VkPipelineStageFlags src, VkAccessFlags src_access, VkPipelineStageFlags dst,
                    VkAccessFlags dst_access) {
  // A single global memory barrier covers every buffer and image at once, so no per-resource
  // barriers are needed.
  VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, src_access, dst_access};
  vkCmdPipelineBarrier(cmd, src, dst, 0, 1, &b, 0, nullptr, 0, nullptr);
}

}  // namespace

DeviceOptions options_from_environment() {
  DeviceOptions o;
  // Only the exact value "cpu" restricts the choice to CPU devices, and only "1" turns validation
  // on. Unset or any other value leaves both false.
  const char* device = std::getenv("TD_VULKAN_DEVICE");
  o.cpu_only = device && std::string_view(device) == "cpu";
  const char* validation = std::getenv("TD_VULKAN_VALIDATION");
  o.validation = validation && std::string_view(validation) == "1";
  return o;
}

std::expected<std::unique_ptr<Device>, std::string> open_device(const DeviceOptions& options) {
  // Each early return below drops d, and ~Device then releases whatever handles were already
  // created.
  std::unique_ptr<Device> d(new Device());
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Tandem+";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  const char* layers[] = {kValidationLayer};
  const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME};
  // Synchronization validation is added on top of the default checks, so missing barriers between
  // passes get reported.
  const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
  VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
  features.enabledValidationFeatureCount = 1;
  features.pEnabledValidationFeatures = enables;
  VkDebugUtilsMessengerCreateInfoEXT mci{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  mci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // Problems only: the images stay in the general layout on purpose, which the performance hints flag.
  mci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  mci.pfnUserCallback = on_message;
  // The messenger counts into memory that d owns, so the count is still there after the instance
  // is gone.
  mci.pUserData = d->messages_.get();
  // The layer, both extensions and the chain features -> messenger are attached only when
  // validation is asked for. Chaining mci into instance creation also reports problems raised
  // during vkCreateInstance itself.
  if (options.validation) {
    if (!has_layer(kValidationLayer)) return std::unexpected(std::string("Vulkan: no validation layer"));
    ici.enabledLayerCount = 1;
    ici.ppEnabledLayerNames = layers;
    ici.enabledExtensionCount = 2;
    ici.ppEnabledExtensionNames = extensions;
    features.pNext = &mci;
    ici.pNext = &features;
  }
  if (VkResult r = vkCreateInstance(&ici, nullptr, &d->instance_); r != VK_SUCCESS) return failed("instance", r);
  if (options.validation) {
    // The messenger functions belong to an extension, so they are loaded through
    // vkGetInstanceProcAddr rather than linked.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(d->instance_, "vkCreateDebugUtilsMessengerEXT"));
    if (!create || create(d->instance_, &mci, nullptr, &d->messenger_) != VK_SUCCESS)
      return std::unexpected(std::string("Vulkan: no validation messages"));
  }

  std::uint32_t n = 0;
  vkEnumeratePhysicalDevices(d->instance_, &n, nullptr);
  std::vector<VkPhysicalDevice> devices(n);
  vkEnumeratePhysicalDevices(d->instance_, &n, devices.data());
  int best = -1;
  for (VkPhysicalDevice pd : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(pd, &p);
    const int r = rank(p.deviceType, options.cpu_only);
    // A device is skipped if its type is excluded, it reports less than Vulkan 1.3, or it has no
    // compute family.
    if (r < 0 || p.apiVersion < VK_API_VERSION_1_3 || !compute_family(pd)) continue;
    // Only a strictly better rank replaces the current pick, so among devices of equal rank the
    // first one enumerated is kept.
    if (best < 0 || r < best) {
      best = r;
      d->physical_ = pd;
    }
  }
  if (!d->physical_) return std::unexpected(std::string("no Vulkan device"));

  // The chain props -> m3 -> m4 gets the maintenance 3 and 4 limits in a single query.
  VkPhysicalDeviceMaintenance4Properties m4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  VkPhysicalDeviceMaintenance3Properties m3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES, &m4};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &m3};
  vkGetPhysicalDeviceProperties2(d->physical_, &props);
  d->name_ = props.properties.deviceName;
  d->is_cpu_ = props.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  // make_buffer gives each buffer its own allocation, so the largest usable buffer is the smaller
  // of the buffer-size and allocation-size limits.
  d->limits_.max_buffer = std::min<std::uint64_t>(m4.maxBufferSize, m3.maxMemoryAllocationSize);
  d->limits_.max_storage_binding = props.properties.limits.maxStorageBufferRange;
  for (int i = 0; i < 3; ++i) d->limits_.max_groups[i] = props.properties.limits.maxComputeWorkGroupCount[i];
  vkGetPhysicalDeviceMemoryProperties(d->physical_, &d->memory_);

  // Robust buffer access where the device has it: a stale index reads zeros, never another allocation.
  VkPhysicalDeviceFeatures supported{};
  vkGetPhysicalDeviceFeatures(d->physical_, &supported);
  VkPhysicalDeviceVulkan13Features wanted13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  wanted13.maintenance4 = VK_TRUE;  // part of Vulkan 1.3; shaders built for it size workgroups by id
  VkPhysicalDeviceFeatures2 wanted{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &wanted13};
  // The feature is requested only where it is supported, because asking for an unsupported feature
  // makes vkCreateDevice fail.
  wanted.features.robustBufferAccess = supported.robustBufferAccess;
  // This has a value, because the selection loop skipped every device without a compute family.
  d->family_ = *compute_family(d->physical_);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = d->family_;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.pNext = &wanted;
  if (VkResult r = vkCreateDevice(d->physical_, &dci, nullptr, &d->device_); r != VK_SUCCESS)
    return failed("device", r);
  vkGetDeviceQueue(d->device_, d->family_, 0, &d->queue_);
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Transient, because run allocates one command buffer per submission and frees it right after
  // the fence.
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pci.queueFamilyIndex = d->family_;
  if (VkResult r = vkCreateCommandPool(d->device_, &pci, nullptr, &d->pool_); r != VK_SUCCESS)
    return failed("command pool", r);
  return d;
}

Device::~Device() {
  if (device_) {
    // Waits for the queue to go idle so that no submitted work still uses the pool or device when
    // they are destroyed.
    vkDeviceWaitIdle(device_);
    if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  // The device goes before the messenger and the messenger before the instance, since objects made
  // from an instance must be destroyed before it.
  if (messenger_) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance_, messenger_, nullptr);
  }
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

std::uint64_t Device::validation_messages() const { return *messages_; }

std::expected<std::uint32_t, std::string> Device::memory_type(std::uint32_t allowed,
                                                              VkMemoryPropertyFlags want) const {
  for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i)
    if ((allowed >> i & 1) && (memory_.memoryTypes[i].propertyFlags & want) == want) return i;
  return std::unexpected(std::string("Vulkan: no suitable memory"));
}

std::expected<void, std::string> Device::run(const std::function<void(VkCommandBuffer)>& record) {
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = pool_;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  // Each call gets a fresh command buffer, so calls never share recorded state.
  if (VkResult r = vkAllocateCommandBuffers(device_, &ai, &cmd); r != VK_SUCCESS) return failed("command buffer", r);
  VkFence fence = VK_NULL_HANDLE;
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  VkResult r = vkCreateFence(device_, &fci, nullptr, &fence);
  if (r == VK_SUCCESS) {
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &bi);
    // Everything earlier operations wrote is visible here; the host sees what this one writes.
    global_barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT,
                   VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
    record(cmd);
    // The trailing barrier makes the device's writes visible to host reads once the fence signals,
    // which read_back relies on when it copies from mapped memory.
    global_barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                   VK_ACCESS_HOST_READ_BIT);
    r = vkEndCommandBuffer(cmd);
  }
  if (r == VK_SUCCESS) {
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    r = vkQueueSubmit(queue_, 1, &si, fence);
  }
  // Blocks until the work completes or kFenceTimeout passes, so every run is synchronous. Any
  // VkResult other than success becomes the "submission" error.
  if (r == VK_SUCCESS) r = vkWaitForFences(device_, 1, &fence, VK_TRUE, kFenceTimeout);
  // The fence and command buffer are released on every path, including when creation, submission
  // or the wait failed.
  if (fence) vkDestroyFence(device_, fence, nullptr);
  vkFreeCommandBuffers(device_, pool_, 1, &cmd);
  if (r != VK_SUCCESS) return failed("submission", r);
  return {};
}

void barrier(VkCommandBuffer cmd) {
  // Used between steps inside one recording, where a copy or dispatch reads what an earlier copy
  // or dispatch wrote, including uniform reads.
  global_barrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                 VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                 VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT |
                     VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_UNIFORM_READ_BIT);
}

// Buffers.

Buffer::~Buffer() {
  // A null device_ means construction never got as far as setting it, so there is nothing to
  // release.
  if (!device_) return;
  if (buffer_) vkDestroyBuffer(device_->handle(), buffer_, nullptr);
  // Freeing host memory also unmaps it, so mapped buffers need no separate unmap.
  if (memory_) vkFreeMemory(device_->handle(), memory_, nullptr);
}

std::expected<std::unique_ptr<Buffer>, std::string> make_buffer(Device& device, std::uint64_t size,
                                                                VkBufferUsageFlags usage, Memory memory) {
  // Zero-sized buffers are invalid in Vulkan and get the same "too large" error. The upper limit
  // is the max_buffer value taken from open_device.
  if (size == 0 || size > device.limits().max_buffer) return std::unexpected(std::string("Vulkan: buffer too large"));
  std::unique_ptr<Buffer> b(new Buffer());
  b->device_ = &device;
  b->size_ = size;
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = size;
  // Every buffer also gets both transfer usages, so upload, read_back and the zero fill can copy
  // into or out of any of them.
  bci.usage = usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateBuffer(device.handle(), &bci, nullptr, &b->buffer_); r != VK_SUCCESS)
    return failed("buffer", r);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(device.handle(), b->buffer_, &req);
  std::expected<std::uint32_t, std::string> type = std::unexpected(std::string());
  switch (memory) {
    case Memory::Device: type = device.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT); break;
    case Memory::Upload:
      // Upload memory is host-coherent, so a memcpy into the mapping needs no explicit flush
      // before the copy is submitted.
      type = device.memory_type(req.memoryTypeBits,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      break;
    case Memory::Readback: {
      const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
      // Read-back first tries cached host memory, which is faster for the CPU to read, and falls
      // back to uncached coherent memory if there is none.
      type = device.memory_type(req.memoryTypeBits, host | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
      if (!type) type = device.memory_type(req.memoryTypeBits, host);
      break;
    }
  }
  // Device memory falls back to any permitted type when no device-local one exists, as on some CPU
  // devices. Upload and read-back have no such fallback.
  if (!type && memory == Memory::Device) type = device.memory_type(req.memoryTypeBits, 0);
  if (!type) return std::unexpected(type.error());
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(device.handle(), &mai, nullptr, &b->memory_); r != VK_SUCCESS)
    return failed("memory", r);
  if (VkResult r = vkBindBufferMemory(device.handle(), b->buffer_, b->memory_, 0); r != VK_SUCCESS)
    return failed("buffer memory", r);
  if (memory == Memory::Device) {
    // Vulkan leaves new memory undefined; the compositor's pools must read as zero until written.
    const VkBuffer handle = b->buffer_;
    // Device-local memory cannot be written from the host, so it is zeroed by a fill submitted
    // through run, one submission per buffer.
    if (auto ok = device.run([&](VkCommandBuffer cmd) { vkCmdFillBuffer(cmd, handle, 0, VK_WHOLE_SIZE, 0); }); !ok)
      return std::unexpected(ok.error());
  } else {
    void* p = nullptr;
    if (VkResult r = vkMapMemory(device.handle(), b->memory_, 0, VK_WHOLE_SIZE, 0, &p); r != VK_SUCCESS)
      return failed("map", r);
    // Host memory stays mapped for the buffer's whole life, and mapped() returns this pointer.
    b->mapped_ = static_cast<std::uint8_t*>(p);
    // Clears the requested size, not req.size. The allocation may be larger, but bytes past size
    // are never used through this buffer.
    std::memset(b->mapped_, 0, size);
  }
  return b;
}

// Images.

Image::~Image() {
  if (!device_) return;
  if (view_) vkDestroyImageView(device_->handle(), view_, nullptr);
  if (image_) vkDestroyImage(device_->handle(), image_, nullptr);
  if (memory_) vkFreeMemory(device_->handle(), memory_, nullptr);
}

std::expected<std::unique_ptr<Image>, std::string> make_image(Device& device, std::uint32_t width,
                                                              std::uint32_t height, VkFormat format,
                                                              VkImageUsageFlags usage) {
  std::unique_ptr<Image> im(new Image());
  im->device_ = &device;
  im->width_ = width;
  im->height_ = height;
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = format;
  ici.extent = {width, height, 1};
  ici.mipLevels = 1;
  ici.arrayLayers = 1;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Transfer usages are added for the same reason as with buffers: upload_image and the clear
  // below copy into the image.
  ici.usage = usage | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkCreateImage(device.handle(), &ici, nullptr, &im->image_); r != VK_SUCCESS)
    return failed("image", r);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(device.handle(), im->image_, &req);
  auto type = device.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // As with buffers, device-local memory is preferred, with any permitted type as the fallback.
  if (!type) type = device.memory_type(req.memoryTypeBits, 0);
  if (!type) return std::unexpected(type.error());
  VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(device.handle(), &mai, nullptr, &im->memory_); r != VK_SUCCESS)
    return failed("memory", r);
  if (VkResult r = vkBindImageMemory(device.handle(), im->image_, im->memory_, 0); r != VK_SUCCESS)
    return failed("image memory", r);
  VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vci.image = im->image_;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = format;
  vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (VkResult r = vkCreateImageView(device.handle(), &vci, nullptr, &im->view_); r != VK_SUCCESS)
    return failed("image view", r);
  const VkImage image = im->image_;
  auto ok = device.run([&](VkCommandBuffer cmd) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The one layout change this image ever gets: from undefined to GENERAL, where later copies
    // and shader access expect it to be.
    b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
    const VkClearColorValue zero{};
    // A new image reads as zero, just like a new device buffer.
    vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &b.subresourceRange);
  });
  if (!ok) return std::unexpected(ok.error());
  return im;
}

// Transfers.

std::expected<void, std::string> upload(Device& device, const Buffer& target, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes) {
  // An empty upload succeeds without creating a staging buffer or submitting anything.
  if (bytes.empty()) return {};
  // Written to avoid overflow. For a 256-byte target at offset 200, 64 bytes fail because 64 > 256
  // - 200 = 56, while 56 bytes fit.
  if (offset > target.size() || bytes.size() > target.size() - offset)
    return std::unexpected(std::string("Vulkan: upload outside its buffer"));
  // A fresh staging buffer per call; it is freed on return, after run has already waited for the
  // copy.
  auto staging = make_buffer(device, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, Memory::Upload);
  if (!staging) return std::unexpected(staging.error());
  std::memcpy((*staging)->mapped(), bytes.data(), bytes.size());
  const VkBufferCopy region{0, offset, bytes.size()};
  return device.run(
      [&](VkCommandBuffer cmd) { vkCmdCopyBuffer(cmd, (*staging)->handle(), target.handle(), 1, &region); });
}

std::expected<void, std::string> upload_image(Device& device, const Image& target,
                                              std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  auto staging = make_buffer(device, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, Memory::Upload);
  if (!staging) return std::unexpected(staging.error());
  std::memcpy((*staging)->mapped(), bytes.data(), bytes.size());
  // The region covers the whole image from buffer offset zero. Row length and image height of zero
  // mean the bytes are read as tightly packed rows of width texels.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {target.width(), target.height(), 1};
  return device.run([&](VkCommandBuffer cmd) {
    vkCmdCopyBufferToImage(cmd, (*staging)->handle(), target.handle(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  });
}

std::expected<std::vector<std::uint8_t>, std::string> read_back(Device& device, const Buffer& source,
                                                                std::uint64_t offset, std::uint64_t size) {
  // Reading zero bytes returns an empty vector without any submission.
  if (size == 0) return std::vector<std::uint8_t>{};
  if (offset > source.size() || size > source.size() - offset)
    return std::unexpected(std::string("Vulkan: read-back outside its buffer"));
  auto host = make_buffer(device, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, Memory::Readback);
  if (!host) return std::unexpected(host.error());
  const VkBufferCopy region{offset, 0, size};
  if (auto ok = device.run([&](VkCommandBuffer cmd) { vkCmdCopyBuffer(cmd, source.handle(), (*host)->handle(), 1, &region); });
      !ok)
    return std::unexpected(ok.error());
  // Safe to read here because run waited on the fence and its trailing barrier made the transfer
  // write visible to the host.
  return std::vector<std::uint8_t>((*host)->mapped(), (*host)->mapped() + size);
}

// Pipelines.

ComputePipeline::~ComputePipeline() {
  if (!device_) return;
  const VkDevice d = device_->handle();
  // Destroying the pool also frees every set that new_set allocated from it, so those sets become
  // invalid along with the pipeline.
  if (pool_) vkDestroyDescriptorPool(d, pool_, nullptr);
  if (pipeline_) vkDestroyPipeline(d, pipeline_, nullptr);
  if (layout_) vkDestroyPipelineLayout(d, layout_, nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(d, set_layout_, nullptr);
  if (module_) vkDestroyShaderModule(d, module_, nullptr);
}

std::expected<VkDescriptorSet, std::string> ComputePipeline::new_set() {
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  // Sets come from this pipeline's own pool, which holds max_sets sets. Allocating past that count
  // fails with the "descriptor set" error.
  ai.descriptorPool = pool_;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &set_layout_;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = vkAllocateDescriptorSets(device_->handle(), &ai, &set); r != VK_SUCCESS)
    return failed("descriptor set", r);
  return set;
}

std::expected<std::unique_ptr<ComputePipeline>, std::string> make_compute_pipeline(
    Device& device, std::span<const std::uint32_t> spirv, std::span<const VkDescriptorType> bindings,
    std::uint32_t max_sets, std::span<const std::uint32_t> constants) {
  std::unique_ptr<ComputePipeline> p(new ComputePipeline());
  p->device_ = &device;
  const VkDevice d = device.handle();
  VkShaderModuleCreateInfo smci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  smci.codeSize = spirv.size_bytes();
  smci.pCode = spirv.data();
  if (VkResult r = vkCreateShaderModule(d, &smci, nullptr, &p->module_); r != VK_SUCCESS)
    return failed("shader module", r);
  std::vector<VkDescriptorSetLayoutBinding> layout_bindings;
  std::vector<VkDescriptorPoolSize> sizes;
  for (std::uint32_t i = 0; i < bindings.size(); ++i) {
    // Binding i holds one descriptor of type bindings[i], visible to the compute stage, so shaders
    // must declare bindings 0..n-1 in the same order.
    layout_bindings.push_back({i, bindings[i], 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
    // Each binding adds max_sets descriptors of its type to the pool. For example, bindings
    // {storage, storage, uniform} with max_sets 2 give room for 4 storage and 2 uniform
    // descriptors.
    sizes.push_back({bindings[i], max_sets});
  }
  VkDescriptorSetLayoutCreateInfo dslci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  dslci.bindingCount = static_cast<std::uint32_t>(layout_bindings.size());
  dslci.pBindings = layout_bindings.data();
  if (VkResult r = vkCreateDescriptorSetLayout(d, &dslci, nullptr, &p->set_layout_); r != VK_SUCCESS)
    return failed("descriptor set layout", r);
  VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &p->set_layout_;
  if (VkResult r = vkCreatePipelineLayout(d, &plci, nullptr, &p->layout_); r != VK_SUCCESS)
    return failed("pipeline layout", r);
  std::vector<VkSpecializationMapEntry> entries;
  // Specialization constant i reads the 4 bytes at offset 4i of constants. For example, {16, 8}
  // sets constant 0 to 16 and constant 1 to 8.
  for (std::uint32_t i = 0; i < constants.size(); ++i) entries.push_back({i, 4 * i, 4});
  const VkSpecializationInfo specialization{static_cast<std::uint32_t>(entries.size()), entries.data(),
                                            constants.size_bytes(), constants.data()};
  VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  // The entry point must be named main. With no constants, no specialization info is passed, so
  // the shader's own defaults apply.
  cpci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                p->module_, "main", constants.empty() ? nullptr : &specialization};
  cpci.layout = p->layout_;
  if (VkResult r = vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &cpci, nullptr, &p->pipeline_); r != VK_SUCCESS)
    return failed("compute pipeline", r);
  VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  dpci.maxSets = max_sets;
  dpci.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  dpci.pPoolSizes = sizes.data();
  if (VkResult r = vkCreateDescriptorPool(d, &dpci, nullptr, &p->pool_); r != VK_SUCCESS)
    return failed("descriptor pool", r);
  return p;
}

}  // namespace vk

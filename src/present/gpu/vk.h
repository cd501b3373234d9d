// A small, direct layer over Vulkan for off-screen compute work: one device with one queue, buffers and
// storage images that start cleared, staging uploads, one command buffer per operation waited for with a
// fence, and read-back into host memory. Nothing here presents to a window.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vk {

// Which devices may be chosen. A hardware device (discrete, then integrated, then virtual) is an adapter;
// a CPU device such as lavapipe is taken only when asked for (`cpu_only`), which the tests do.
struct DeviceOptions {
  bool cpu_only = false;
  bool validation = false;  // the Khronos validation layer with synchronisation validation
};

// TD_VULKAN_DEVICE=cpu picks the CPU device alone; TD_VULKAN_VALIDATION=1 turns the validation layer on.
DeviceOptions options_from_environment();

struct Limits {
  std::uint64_t max_buffer = 0;           // the largest buffer and the largest allocation, the smaller
  std::uint64_t max_storage_binding = 0;  // the largest storage-buffer range
  std::uint32_t max_groups[3] = {0, 0, 0};
};

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  VkDevice handle() const { return device_; }
  VkPhysicalDevice physical() const { return physical_; }
  const std::string& name() const { return name_; }
  const Limits& limits() const { return limits_; }
  bool is_cpu() const { return is_cpu_; }
  // Messages the validation layer reported since the device was opened (0 without the layer).
  std::uint64_t validation_messages() const;

  // Records one operation into a fresh command buffer, submits it and waits for its fence. Memory
  // written by earlier operations is visible to it, and what it writes is visible to the host after.
  std::expected<void, std::string> run(const std::function<void(VkCommandBuffer)>& record);

  std::expected<std::uint32_t, std::string> memory_type(std::uint32_t allowed, VkMemoryPropertyFlags want) const;

 private:
  friend std::expected<std::unique_ptr<Device>, std::string> open_device(const DeviceOptions& options);
  Device() = default;

  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::uint32_t family_ = 0;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_{};
  std::string name_;
  Limits limits_;
  bool is_cpu_ = false;
  std::unique_ptr<std::uint64_t> messages_ = std::make_unique<std::uint64_t>(0);
};

// The first device the options allow, or why there is none.
std::expected<std::unique_ptr<Device>, std::string> open_device(const DeviceOptions& options);

enum class Memory { Device, Upload, Readback };

// A buffer with its own memory, zero-filled when made. Upload and read-back buffers stay mapped.
class Buffer {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  VkBuffer handle() const { return buffer_; }
  std::uint64_t size() const { return size_; }
  std::uint8_t* mapped() const { return mapped_; }

 private:
  friend std::expected<std::unique_ptr<Buffer>, std::string> make_buffer(Device&, std::uint64_t, VkBufferUsageFlags,
                                                                         Memory);
  Buffer() = default;
  Device* device_ = nullptr;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  std::uint64_t size_ = 0;
  std::uint8_t* mapped_ = nullptr;
};

std::expected<std::unique_ptr<Buffer>, std::string> make_buffer(Device& device, std::uint64_t size,
                                                                VkBufferUsageFlags usage, Memory memory);

// A 2D image in the general layout (storage, copies), cleared to zero when made.
class Image {
 public:
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  VkImage handle() const { return image_; }
  VkImageView view() const { return view_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  friend std::expected<std::unique_ptr<Image>, std::string> make_image(Device&, std::uint32_t, std::uint32_t, VkFormat,
                                                                       VkImageUsageFlags);
  Image() = default;
  Device* device_ = nullptr;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

std::expected<std::unique_ptr<Image>, std::string> make_image(Device& device, std::uint32_t width,
                                                              std::uint32_t height, VkFormat format,
                                                              VkImageUsageFlags usage);

// Bytes into a device buffer at a byte offset, through a staging buffer, as one operation.
std::expected<void, std::string> upload(Device& device, const Buffer& target, std::uint64_t offset,
                                        std::span<const std::uint8_t> bytes);
// Tightly packed texels into a whole image, as one operation.
std::expected<void, std::string> upload_image(Device& device, const Image& target, std::span<const std::uint8_t> bytes);
// `size` bytes of a device buffer from a byte offset, as one operation.
std::expected<std::vector<std::uint8_t>, std::string> read_back(Device& device, const Buffer& source,
                                                                std::uint64_t offset, std::uint64_t size);

// Inside a recorded operation: earlier transfers and shader writes visible to the following shaders and
// transfers.
void barrier(VkCommandBuffer cmd);

// A compute pipeline over one descriptor set whose bindings are of the given types, in binding order.
class ComputePipeline {
 public:
  ~ComputePipeline();
  ComputePipeline(const ComputePipeline&) = delete;
  ComputePipeline& operator=(const ComputePipeline&) = delete;
  VkPipeline handle() const { return pipeline_; }
  VkPipelineLayout layout() const { return layout_; }
  // A descriptor set of this pipeline's layout from its own pool (one per call; freed with the pipeline).
  std::expected<VkDescriptorSet, std::string> new_set();

 private:
  friend std::expected<std::unique_ptr<ComputePipeline>, std::string> make_compute_pipeline(
      Device&, std::span<const std::uint32_t>, std::span<const VkDescriptorType>, std::uint32_t,
      std::span<const std::uint32_t>);
  ComputePipeline() = default;
  Device* device_ = nullptr;
  VkShaderModule module_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
};

// `max_sets` bounds new_set. Word i of `constants` is the value of the shader's specialisation constant i
// (32 bits each), so a variant's dead branches are compiled out.
std::expected<std::unique_ptr<ComputePipeline>, std::string> make_compute_pipeline(
    Device& device, std::span<const std::uint32_t> spirv, std::span<const VkDescriptorType> bindings,
    std::uint32_t max_sets, std::span<const std::uint32_t> constants = {});

}  // namespace vk

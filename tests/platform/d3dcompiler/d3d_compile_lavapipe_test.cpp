// Runs compiled compute shaders on Mesa's software Vulkan driver, so the
// meaning of the output is checked, not only its form: matrix swizzles,
// constant-buffer packing and the register bindings.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3dcompiler/d3dcompiler.h"
#include "platform/d3dcompiler/shader_container.h"

namespace d3dcompiler {
namespace {

// Runs HLSL compute shaders through D3DCompile and executes the SPIR-V on the lavapipe Vulkan
// driver, then checks the numbers the shader writes. SetUp creates one instance, device and queue
// for the fixture. MakeBuffer adds host-visible buffers to buffers_, and TearDown destroys them
// before the device. Run compiles the shader, builds a pipeline whose descriptor bindings come
// from VulkanBinding for b0 and u0, dispatches one group, and copies the UAV contents out. Each
// test fills a constant buffer in Direct3D's packing and compares the result floats exactly.
#define VK_OK(call) ASSERT_EQ((call), VK_SUCCESS) << #call

// One buffer with its own memory, mapped for the whole test so the host can write inputs and read
// results directly.
struct HostBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
};

// One compute dispatch with a constant buffer at b0 and a structured UAV at
// u0, both in space 0.
class LavapipeCompute : public testing::Test {
 protected:
  // Sets up a single device and queue that every Run call uses.
  void SetUp() override {
    // The last argument 0 keeps any VK_ICD_FILENAMES already in the environment, so this path
    // applies only when none is set.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    VK_OK(vkCreateInstance(&ici, nullptr, &instance_));
    // Asking for one device means a system with several returns VK_INCOMPLETE, which is accepted;
    // the first device reported is used.
    uint32_t count = 1;
    VkResult r = vkEnumeratePhysicalDevices(instance_, &count, &physical_);
    ASSERT_TRUE((r == VK_SUCCESS || r == VK_INCOMPLETE) && count > 0) << "no Vulkan device (lavapipe)";
    float priority = 1;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = 0;  // lavapipe's one family does everything
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    VK_OK(vkCreateDevice(physical_, &dci, nullptr, &device_));
    vkGetDeviceQueue(device_, 0, 0, &queue_);
  }

  // Runs even when SetUp failed part-way, so each handle is checked. Buffers go first because they
  // belong to the device.
  void TearDown() override {
    if (device_ != VK_NULL_HANDLE) {
      for (HostBuffer& b : buffers_) {
        vkDestroyBuffer(device_, b.buffer, nullptr);
        vkFreeMemory(device_, b.memory, nullptr);
      }
      vkDestroyDevice(device_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
  }

  // Returns a pointer into buffers_, or nullptr if creating or allocating fails. The pointer
  // becomes invalid if a later push_back reallocates the vector.
  HostBuffer* MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    HostBuffer b;
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = size;
    bci.usage = usage;
    if (vkCreateBuffer(device_, &bci, nullptr, &b.buffer) != VK_SUCCESS) return nullptr;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, b.buffer, &req);
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(physical_, &props);
    const VkMemoryPropertyFlags want =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    // Picks the first memory type the buffer allows that is both host-visible and coherent.
    // Coherent memory needs no explicit flush or invalidate around the memcpy and the final read.
    for (uint32_t i = 0; i < props.memoryTypeCount; ++i)
      if ((req.memoryTypeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) {
        mai.memoryTypeIndex = i;
        break;
      }
    if (vkAllocateMemory(device_, &mai, nullptr, &b.memory) != VK_SUCCESS) return nullptr;
    vkBindBufferMemory(device_, b.buffer, b.memory, 0);
    // Maps `size` bytes rather than req.size, which covers everything the test writes or reads.
    vkMapMemory(device_, b.memory, 0, size, 0, &b.mapped);
    // Zeroing the buffer means any result slot the shader never writes reads back as 0, not
    // garbage.
    std::memset(b.mapped, 0, size);
    buffers_.push_back(b);
    return &buffers_.back();
  }

  // Compiles `hlsl` (cs_5_0, entry "main"), binds `constants` at b0 and a
  // result buffer of `result_bytes` at u0, dispatches one group.
  void Run(const std::string& hlsl, const std::vector<float>& constants, size_t result_bytes,
           std::vector<float>* result) {
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    HRESULT hr = D3DCompile(hlsl.data(), hlsl.size(), nullptr, nullptr, nullptr, "main", "cs_5_0", 0, 0,
                            &code, &errors);
    // On failure the error blob text is printed with the assertion.
    ASSERT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    ShaderContainer shader;
    // The container supplies the SPIR-V words and the entry-point name used below.
    ASSERT_TRUE(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), &shader));
    code->Release();

    // With room for two elements reserved, the two push_backs in MakeBuffer do not reallocate, so
    // `cb` stays valid after `out` is made.
    buffers_.reserve(2);
    // Four bytes per float, so 32 constants give a 128-byte uniform buffer.
    HostBuffer* cb = MakeBuffer(constants.size() * 4, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    HostBuffer* out = MakeBuffer(result_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    ASSERT_TRUE(cb != nullptr && out != nullptr);
    std::memcpy(cb->mapped, constants.data(), constants.size() * 4);

    // Binding numbers come from the same VulkanBinding mapping for registers b0 and u0, so they
    // match the decorations in the compiled SPIR-V. Both are in set 0, matching space 0.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {VulkanBinding(RegisterClass::kCbv, 0), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
         VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {VulkanBinding(RegisterClass::kUav, 0), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
         VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
    };
    VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    lci.bindingCount = 2;
    lci.pBindings = bindings;
    VkDescriptorSetLayout set_layout;
    VK_OK(vkCreateDescriptorSetLayout(device_, &lci, nullptr, &set_layout));
    VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &set_layout;
    VkPipelineLayout layout;
    VK_OK(vkCreatePipelineLayout(device_, &plci, nullptr, &layout));
    VkShaderModuleCreateInfo smci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize is in bytes, while spirv holds 32-bit words.
    smci.codeSize = shader.spirv.size() * 4;
    smci.pCode = shader.spirv.data();
    VkShaderModule module;
    VK_OK(vkCreateShaderModule(device_, &smci, nullptr, &module));
    VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpci.stage.module = module;
    cpci.stage.pName = shader.entry_point.c_str();
    cpci.layout = layout;
    VkPipeline pipeline;
    VK_OK(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipeline));

    // The pool is sized for exactly the one set and its two descriptors.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
    VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpci.maxSets = 1;
    dpci.poolSizeCount = 2;
    dpci.pPoolSizes = sizes;
    VkDescriptorPool pool;
    VK_OK(vkCreateDescriptorPool(device_, &dpci, nullptr, &pool));
    VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &set_layout;
    VkDescriptorSet set;
    VK_OK(vkAllocateDescriptorSets(device_, &dsai, &set));
    VkDescriptorBufferInfo infos[] = {{cb->buffer, 0, VK_WHOLE_SIZE}, {out->buffer, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet writes[2];
    // Each write reuses the binding number and descriptor type from `bindings`, so the set matches
    // its layout entry for entry.
    for (int i = 0; i < 2; ++i) {
      writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      writes[i].dstSet = set;
      writes[i].dstBinding = bindings[i].binding;
      writes[i].descriptorCount = 1;
      writes[i].descriptorType = bindings[i].descriptorType;
      writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);

    VkCommandPoolCreateInfo cpi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    VkCommandPool command_pool;
    VK_OK(vkCreateCommandPool(device_, &cpi, nullptr, &command_pool));
    VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cbai.commandPool = command_pool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    VkCommandBuffer cmd;
    VK_OK(vkAllocateCommandBuffers(device_, &cbai, &cmd));
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    vkBeginCommandBuffer(cmd, &begin);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
    // One group, and the shaders use numthreads(1, 1, 1), so the shader runs exactly once.
    vkCmdDispatch(cmd, 1, 1, 1);
    // Makes the compute shader's writes visible to host reads before the mapped memory is read
    // below.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                         0, nullptr, 0, nullptr);
    vkEndCommandBuffer(cmd);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    VK_OK(vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE));
    // Waiting for the queue to go idle ensures the dispatch has finished before the host reads
    // `out`.
    VK_OK(vkQueueWaitIdle(queue_));

    // Copies result_bytes / 4 floats; for example, 7 * 16 bytes gives 28 floats.
    result->assign(static_cast<float*>(out->mapped), static_cast<float*>(out->mapped) + result_bytes / 4);
    // Per-run objects are destroyed here. The descriptor set and command buffer are freed with
    // their pools, and the buffers stay until TearDown.
    vkDestroyCommandPool(device_, command_pool, nullptr);
    vkDestroyDescriptorPool(device_, pool, nullptr);
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, module, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, set_layout, nullptr);
  }

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::vector<HostBuffer> buffers_;
};

// Each result row checks a different rule: zero-based and one-based matrix swizzles, row indexing,
// mul with a basis vector, float3 and float sharing one register, and row_major packing.
TEST_F(LavapipeCompute, MatrixSwizzlesAndConstantPackingMeanWhatTheyDoInDirect3D) {
  const char source[] = R"(
cbuffer Params : register(b0) { float4x4 m; float3 v3; float s; row_major float2x3 r; };
RWStructuredBuffer<float4> result : register(u0);
[numthreads(1, 1, 1)]
void main() {
  result[0] = m._m03_m13_m23_m33;
  result[1] = m._m10_m11_m12_m13;
  result[2] = float4(m._11_22_33, m._44);
  result[3] = float4(v3, s);
  result[4] = float4(r._m12_m01, r._21_13);
  result[5] = mul(m, float4(1, 0, 0, 0));
  result[6] = m[1];
}
)";
  // Direct3D's layout: m column-major (element rc = 10r + c), v3 and s share
  // one register, r row-major from byte 80 with rows 16 bytes apart
  // (element rc = 100 + 10r + c).
  std::vector<float> constants(32, -1.0f);
  // Register c holds column c, so constants[4c + r] is element rc. For example, constants[7] is
  // element 13 (row 1, column 3), so it holds 13.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) constants[c * 4 + r] = float(10 * r + c);
  // Indices 16 to 18 hold v3 and 19 holds s, all in the fifth register.
  constants[16] = 7;
  constants[17] = 8;
  constants[18] = 9;
  constants[19] = 0.5f;
  // Row r starts at float 20 + 4r. Float 23 is padding between the rows and keeps its -1, so
  // reading it would show up in the results.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) constants[20 + 4 * r + c] = float(100 + 10 * r + c);

  std::vector<float> got;
  // Seven float4 results take 7 * 16 = 112 bytes.
  Run(source, constants, 7 * 16, &got);
  const std::vector<float> want = {
      3,   13,  23,  33,   // column 3
      10,  11,  12,  13,   // row 1
      0,   11,  22,  33,   // diagonal, one-based names
      7,   8,   9,   0.5f,  // float3 and float packed together
      112, 101, 110, 102,  // row-major 2x3
      0,   10,  20,  30,   // mul(m, x) with x = e0 is column 0
      10,  11,  12,  13,   // m[1] is row 1
  };
  // The comparison is exact. For row 4, r._m12 is 100 + 10 + 2 = 112 and the one-based _21 is
  // element 10, which holds 110.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace d3dcompiler

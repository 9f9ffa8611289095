#pragma once

// The NV2A push buffer: the walker that takes what the renderer needs from
// the guest's command stream, the runner of command buffers the game built
// itself, immediate-mode vertex collection and the user-pointer vertex ring.
// Everything here runs with DeviceMutex held.

#include <cstdint>
#include <vector>

namespace gpu {

// A header word that is a method packet, and its fields.
inline bool IsMethodPacket(uint32_t header) { return (header & 0xA0030003) == 0; }
inline uint32_t PacketMethod(uint32_t header) { return header & 0x1FFC; }
inline uint32_t PacketCount(uint32_t header) { return (header >> 18) & 0x7FF; }
inline bool PacketNonIncreasing(uint32_t header) { return (header & 0x40000000) != 0; }

struct ConstantLoadCursor {
  uint32_t index = 0;
  uint32_t component = 0;
};

struct ImmediateVertexState {
  float attributes[16][4] = {};
  uint32_t primitive = 0;
  uint32_t collected_mask = 0;
  std::vector<uint32_t> vertices;  // 64 words per completed vertex
};

ConstantLoadCursor& ConstantCursor();
ImmediateVertexState& ImmediateVertices();

// Takes the methods between walked_to and put. Leaves a put outside the
// buffer, or behind the walk, alone.
void WalkPushBuffer(uint32_t put);

// The immediate-mode collector; true when the method is one of its own.
bool WriteMethod(uint32_t method, uint32_t value);

// Runs a command buffer [begin, end) in full.
void RunPushedCommands(uint32_t begin, uint32_t end);

// Copies user vertices into the vertex ring and draws them from stream 0.
void DrawUserVertices(uint32_t primitive, uint32_t count, const void* data, uint32_t stride,
                      const uint16_t* indices);

// Draws the completed vertices of the open immediate primitive.
void DrawImmediateVertices();

// Allocates the push buffer when needed and points the guest at its start.
uint32_t ResetPushBuffer();

}  // namespace gpu

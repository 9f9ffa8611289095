/*
 * A backend that draws nothing and records each call as a RecordedCall. Each record holds an op
 * name, numeric arguments, copied data and a snapshot of the device state, which tests read back
 * through Calls and Ops. Every record goes through Add, which blocks while the gate is closed, so
 * a test can hold a caller inside a backend call until OpenGate releases it. Init and
 * TakeFinishedCopy return whatever the test put in init_result and finished_copy.
 */
#include "gpu/frontend/recording_backend.h"

#include <algorithm>
#include <cstring>

namespace gpu {

void RecordingBackend::Add(RecordedCall call) {
  std::unique_lock lock(mutex_);
  // Waiting and appending share one lock, so records keep the order in which callers got past the
  // gate.
  gate_changed_.wait(lock, [&] { return !gate_closed_; });
  calls_.push_back(std::move(call));
}

// Arguments beyond those given keep RecordedCall's defaults.
void RecordingBackend::Note(const std::string& op, uint32_t a0, uint32_t a1) {
  RecordedCall call;
  call.op = op;
  call.args[0] = a0;
  call.args[1] = a1;
  Add(std::move(call));
}

// The shader pointers are stored without ownership, so the record does not keep those shaders
// alive.
void RecordingBackend::CopyState(RecordedCall& call, const DeviceState& state) {
  std::copy(std::begin(state.textures), std::end(state.textures), call.textures);
  call.stream0 = state.streams[0].buffer;
  call.stream0_stride = state.streams[0].stride;
  call.vertex_shader_handle = state.vertex_shader_handle;
  call.vertex_shader = state.vertex_shader.get();
  call.pixel_shader = state.pixel_shader.get();
  call.color_target = state.color_target;
  // The whole method shadow is copied.
  call.methods.assign(state.method_shadow.begin(), state.method_shadow.end());
  std::memcpy(call.vertex_constants, state.vertex_constants, sizeof call.vertex_constants);
}

bool RecordingBackend::Init(uint32_t width, uint32_t height) {
  Note("Init", width, height);
  return init_result;
}

void RecordingBackend::SetFrameCamera(const FrameCameraInfo& camera) { Note("SetFrameCamera", camera.g_frame); }

void RecordingBackend::Clear(const DeviceState& state, uint32_t rect_count, const void* rects, uint32_t flags,
                             uint32_t colour, float z, uint32_t stencil) {
  RecordedCall call;
  call.op = "Clear";
  call.args[0] = rect_count;
  call.args[1] = flags;
  call.args[2] = colour;
  call.args[3] = stencil;
  call.z = z;
  if (rects != nullptr) {
    auto* bytes = static_cast<const uint8_t*>(rects);
    // Each rectangle contributes 16 bytes.
    call.data.assign(bytes, bytes + size_t{rect_count} * 16);
  }
  CopyState(call, state);
  Add(std::move(call));
}

void RecordingBackend::Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex,
                            uint32_t vertex_count, const uint16_t* indices) {
  RecordedCall call;
  call.op = "Draw";
  call.args[0] = primitive;
  call.args[1] = start_vertex;
  call.args[2] = vertex_count;
  call.args[3] = indices != nullptr ? 1 : 0;
  if (indices != nullptr) {
    auto* bytes = reinterpret_cast<const uint8_t*>(indices);
    // Two bytes per index, vertex_count indices.
    call.data.assign(bytes, bytes + size_t{vertex_count} * 2);
  }
  const StreamOverride& o = state.stream_overrides[0];
  if (o.data != 0) {
    auto* bytes = reinterpret_cast<const uint8_t*>(o.data);
    // When stream 0 has an override, its vertices, vertex_count times the stream-0 stride, replace
    // any index bytes in data; a count of 3 at stride 24 records 72 bytes.
    call.data.assign(bytes, bytes + size_t{o.vertex_count} * state.streams[0].stride);
    call.args[4] = o.first_vertex;
    call.args[5] = o.vertex_count;
  }
  CopyState(call, state);
  Add(std::move(call));
}

void RecordingBackend::CopyRects(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count,
                                 uint32_t rects, uint32_t points, float scale_x, float scale_y) {
  RecordedCall call;
  call.op = "CopyRects";
  call.args[0] = count;
  call.args[1] = rects;
  call.args[2] = points;
  call.surface0 = source;
  call.surface1 = destination;
  // Both scales are packed into z: 2.0 and 0.5 record 2000.5.
  call.z = scale_x * 1000.0f + scale_y;
  Add(std::move(call));
}

void RecordingBackend::Present(const SurfaceDesc& front) {
  RecordedCall call;
  call.op = "Present";
  call.surface0 = front;
  Add(std::move(call));
}

void RecordingBackend::ReadBack(uint32_t data, uint32_t size) { Note("ReadBack", data, size); }
void RecordingBackend::LockSurface(uint32_t data, uint32_t size) { Note("LockSurface", data, size); }
bool RecordingBackend::TakeFinishedCopy(uint32_t data, uint32_t size) {
  Note("TakeFinishedCopy", data, size);
  return finished_copy;
}
void RecordingBackend::ArmCopy(uint32_t data) { Note("ArmCopy", data); }
void RecordingBackend::ForgetCopies(uint32_t address, uint32_t size) { Note("ForgetCopies", address, size); }
void RecordingBackend::InvalidateRange(uint32_t address, uint32_t size) { Note("InvalidateRange", address, size); }
void RecordingBackend::Flush() { Note("Flush"); }
void RecordingBackend::EndSession() { Note("EndSession"); }

void RecordingBackend::SetGammaRamp(const uint8_t* ramp) {
  RecordedCall call;
  call.op = "SetGammaRamp";
  // The ramp is recorded as exactly 768 bytes.
  call.data.assign(ramp, ramp + 768);
  Add(std::move(call));
}

void RecordingBackend::BeginVisibilityTest() { Note("BeginVisibilityTest"); }
void RecordingBackend::EndVisibilityTest(uint32_t report) { Note("EndVisibilityTest", report); }
// Only the low 32 bits of the frame are recorded.
void RecordingBackend::WaitFrame(uint64_t frame) { Note("WaitFrame", static_cast<uint32_t>(frame)); }

std::vector<RecordedCall> RecordingBackend::Calls() {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so it stays stable while other threads add records.
  return calls_;
}

std::vector<std::string> RecordingBackend::Ops() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ops;
  for (const RecordedCall& c : calls_) ops.push_back(c.op);
  return ops;
}

void RecordingBackend::CloseGate() {
  std::lock_guard lock(mutex_);
  // Only Add calls made after this point block; records already appended stay.
  gate_closed_ = true;
}

void RecordingBackend::OpenGate() {
  {
    std::lock_guard lock(mutex_);
    gate_closed_ = false;
  }
  // Waiters are woken after the lock is released, and each rechecks gate_closed_ before appending.
  gate_changed_.notify_all();
}

}  // namespace gpu

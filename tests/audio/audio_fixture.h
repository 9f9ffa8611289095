/*
 * Test base that gives each audio test a fresh guest address space with emptied voice, effect and
 * output-setting state. Its helpers place raw bytes, 16-bit samples, ready-to-play voices and
 * unsignalled events in guest memory for the code under test to read.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/effects_image.h"
#include "audio/output_settings.h"
#include "audio/voices.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/objects.h"
#include "tests/support/guest_fixture.h"

namespace audio_test {

// A guest space and empty sound state for each test.
class AudioTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // The resets run after the guest space is rebuilt, so no voice, effect or output setting from
    // an earlier test carries into the next.
    audio::ResetVoicesForTest();
    audio::ResetEffectsForTest();
    audio::ResetOutputSettingsForTest();
  }

  // Zeroed guest memory holding `bytes`.
  uint32_t GuestBytes(const std::vector<uint8_t>& bytes, uint32_t size = 0) {
    // Allocates the larger of `size` and the byte count, 16-aligned, so `size` can reserve room
    // past the copied bytes; no bytes with size 16 gives a 16-byte area. A failed EXPECT_NE still
    // returns the address.
    const uint32_t address = kernel::AllocateSystemMemory(std::max<uint32_t>(size, bytes.size()), 16);
    EXPECT_NE(address, 0u);
    kernel::CopyToGuest(address, bytes.data(), bytes.size());
    return address;
  }

  uint32_t GuestPcm16(const std::vector<int16_t>& samples) {
    // Two bytes per sample, copied in host byte order.
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return GuestBytes(bytes);
  }

  // A playing 16-bit PCM buffer voice over `samples`.
  audio::GuestVoice& PcmVoice(uint32_t object, const std::vector<int16_t>& samples, uint16_t channels = 1) {
    audio::GuestVoice& v = audio::AddVoice(object);
    v.channels = channels;
    // One 16-bit sample per channel, e.g. 4 bytes for stereo.
    v.block_align = static_cast<uint16_t>(2 * channels);
    v.data_address = GuestPcm16(samples);
    v.data_bytes = v.play_bytes = static_cast<uint32_t>(samples.size() * 2);
    // The loop spans all the data and playing is set directly, so mixing can start without any
    // play call.
    v.loop_bytes = v.play_bytes;
    v.playing = 1;
    return v;
  }

  // A guest event in the handle table, not signalled.
  uint32_t NewEvent(std::shared_ptr<kernel::Object>* out = nullptr) {
    auto event = std::make_shared<kernel::Object>(kernel::ObjectKind::Event);
    // Manual reset keeps the event set once signalled, so tests can read signal_state after the
    // call that set it.
    event->manual_reset = true;
    if (out) *out = event;
    return kernel::InsertHandle(event);
  }
};

}  // namespace audio_test

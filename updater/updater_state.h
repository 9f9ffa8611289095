#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "updater/update_status.h"

// The updater's module state, shared by its parts. Lock order:
// worker_mutex before status_mutex; cancel_slot_mutex stands apart.
namespace zemtar {

// Shared between the thread that makes a request and any thread that
// cancels it. The HTTP layer polls `cancelled` and stops the transfer.
struct WinHttpCancelSlot {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> redirect_blocked{false};
};

struct UpdaterModuleState {
  ~UpdaterModuleState();

  std::mutex status_mutex;  // UpdateStatusMutex
  UpdateStatusSnapshot status;
  std::filesystem::path staging_dir;         // StagingDir
  std::filesystem::path staged_payload_dir;  // StagedPayloadDir

  std::mutex worker_mutex;  // UpdateWorkerMutex
  std::thread worker;       // UpdateWorkerThread

  std::mutex cancel_slot_mutex;  // CancelSlotMutex
  std::shared_ptr<WinHttpCancelSlot> active_cancel_slot;

  std::atomic<bool> worker_busy{false};       // UpdateWorkerBusy
  std::atomic<bool> cancel_requested{false};  // UpdateCancelRequested
  std::atomic<uint64_t> live_downloaded_bytes{0};
};

UpdaterModuleState& Updater();

// Publishes `slot` as the request in flight; clears it again when it is
// still the active one.
void PublishCancelSlot(const std::shared_ptr<WinHttpCancelSlot>& slot);
void RetireCancelSlot(const std::shared_ptr<WinHttpCancelSlot>& slot);
// Stops the request in flight, if any.
void CancelInFlightRequest();

// Sets the status record's state and message under the status lock.
void SetStatusError(const std::string& message);

// Tests: joins any worker and puts the module back to its start state.
void ResetUpdaterForTesting();

}  // namespace zemtar

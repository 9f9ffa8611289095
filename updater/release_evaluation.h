#pragma once

#include <cstdint>
#include <string>

#include "updater/json_reader.h"
#include "updater/update_status.h"

// Turns a release-service reply into a status record: the newest version
// against ours, condensed notes, and the one archive self-update may fetch.
namespace zemtar {

UpdateStatusSnapshot EvaluateReleaseResponse(const std::string& text, bool manual);
UpdateStatusSnapshot EvaluateRelease(const JsonDocument& document, uint32_t release, bool manual);
UpdateStatusSnapshot EvaluateTags(const JsonDocument& document, uint32_t array, bool manual);

}  // namespace zemtar

#pragma once

// Whether the program may contact the release service on its own at
// start-up: never for scripted, recorded, replayed, test, capture or CI runs.
namespace zemtar {

bool ShouldAutoCheckForUpdates();

}  // namespace zemtar

#pragma once

#include <vector>

#include "builder/build_job.h"

// The body of a build: for every pending image, translate its executable,
// compile the translated sources in parallel (only those whose object is not
// current), link the game-code library and write built.txt. Progress,
// cancel and the failure reason travel through BuildJob. True when every
// image was linked and stamped.
bool BuildWorker(const std::vector<PendingBuild>& builds);

// The texts of the failures the worker records.
inline constexpr char kTranslatorStartFailed[] = "xbe_vorlix could not be started.";
inline constexpr char kTranslatorRuntimeMissing[] =
    "xbe_vorlix needs its runtime libraries (libstdc++.so.6 and libgcc_s.so.1). Extract the whole "
    "release again, then start the game.";
inline constexpr char kCompilerStartFailed[] = "clang could not be started.";
inline constexpr char kCompilerWaitFailed[] = "Waiting on the compilers failed.";
inline constexpr char kLinkerStartFailed[] = "ld.lld could not be started.";
inline constexpr char kLinkerRunningHint[] = " If the game is already running, close it, then start it again.";

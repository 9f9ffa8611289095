#pragma once

#include <cstdint>

// Stand-in until the game-code builder lands: the processor rule of the
// builder's job planning, without its memory limit and job overrides.
uint32_t RecommendedCompileJobs();

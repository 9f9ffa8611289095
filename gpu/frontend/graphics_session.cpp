#include "gpu/frontend/graphics_session.h"

void EndGraphicsSession() {}

void InvalidateGuestRange(uint32_t, uint32_t) {}

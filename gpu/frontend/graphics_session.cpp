#include "gpu/frontend/graphics_session.h"

void EndGraphicsSession() {}

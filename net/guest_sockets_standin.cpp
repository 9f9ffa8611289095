#include "net/guest_sockets.h"

namespace net {

// Stand-in until the networking replacements exist: the guest holds no sockets.
void CloseAllGuestSockets() {}

}  // namespace net

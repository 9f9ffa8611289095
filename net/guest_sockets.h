#pragma once

// The guest's sockets, as the networking replacements keep them.

namespace net {

// Closes every host socket the guest holds and forgets them, so a relaunched
// instance can bind the same ports.
void CloseAllGuestSockets();

}  // namespace net

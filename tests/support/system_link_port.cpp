/*
 * Binds a UDP socket to port 3074 on 127.0.0.N and keeps it open until destruction.
 */
#include "tests/support/system_link_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace test_support {

SystemLinkPortHolder::SystemLinkPortHolder(int instance) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    // errno is saved at once, before close can change it.
    error_ = errno;
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(3074);
  address.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(instance));
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error_ = errno;
    close(fd_);
    fd_ = -1;
  }
}

SystemLinkPortHolder::~SystemLinkPortHolder() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace test_support

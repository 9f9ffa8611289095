#pragma once

namespace test_support {

// The system-link port (UDP 3074) held on loopback instance N's address,
// 127.0.0.N, for the life of the object: another program on the port. When
// the bind fails, error() is its errno; EADDRINUSE says that a program
// outside the test holds the port there already, such as a copy of the game
// started without --instance, which holds it on every address.
class SystemLinkPortHolder {
 public:
  explicit SystemLinkPortHolder(int instance);
  ~SystemLinkPortHolder();
  SystemLinkPortHolder(const SystemLinkPortHolder&) = delete;
  SystemLinkPortHolder& operator=(const SystemLinkPortHolder&) = delete;

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace test_support

#pragma once

#include <string>
#include <sys/types.h>

namespace test_support {

// An Xvfb server on a free display for the life of the object; DISPLAY points
// at it meanwhile. ok() is false when Xvfb could not be started.
class XvfbServer {
 public:
  XvfbServer(int width = 1280, int height = 1024);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return pid_ > 0 && ready_; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string display_;
  std::string previous_display_;
  bool had_display_ = false;
};

}  // namespace test_support

#pragma once

#include <cstdio>
#include <string>

// Files the emulated system's programs open for reading and writing, as C
// streams. Only a regular file is opened, and never with a wait: a FIFO,
// socket or device at the path is refused, so no open or later transfer
// can block on something that is not a file.
namespace platform {

struct RegularStream {
  std::FILE* stream = nullptr;  // owned by the caller (fclose); null on failure
  bool not_regular = false;     // refused: something other than a regular file is there
  int error = 0;                // errno of another failure
};

// `mode` is one of "rb", "r+b" (both need an existing file) and "w+b"
// (created or truncated), as fopen takes them. The stream's descriptor is
// closed on exec.
RegularStream OpenRegularStream(const std::string& path, const char* mode);

}  // namespace platform

/*
 * Logs each distinct method name once; a set of names already reported, guarded by a mutex, drops
 * repeats from any thread.
 */
#include "platform/d3d12/com_object.h"

#include "base/log.h"

#include <mutex>
#include <set>
#include <string>

namespace d3d12 {

void NotImplemented(const char* method) {
  static std::mutex reported_mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(reported_mutex);
  if (reported.insert(method).second) LogPrint(kLogInfo, "d3d12: %s is not implemented", method);
}

}  // namespace d3d12

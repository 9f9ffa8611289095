/*
 * Watches a folder tree with one inotify instance that holds a watch for each folder, and maps
 * each watch descriptor back to its folder path so that new subfolders can be located. Polling
 * drains the nonblocking descriptor, reports any event as a change, forgets watches the kernel
 * removed, and adds watches for folders created or moved into the tree.
 */
#include "platform/dir_watch/dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_map>

namespace platform {

struct DirectoryWatch {
  int fd = -1;
  std::unordered_map<int, std::string> folders;  // watch descriptor -> folder
};

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                             IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

bool AddFolder(DirectoryWatch& watch, const std::string& folder) {
  // IN_ONLYDIR makes the call fail on anything but a folder, and IN_DONT_FOLLOW refuses a symlink,
  // so links leading out of the tree are not watched.
  const int wd = inotify_add_watch(watch.fd, folder.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return false;
  watch.folders[wd] = folder;
  return true;
}

// inotify watches one folder at a time: every subfolder gets its own.
void AddSubtree(DirectoryWatch& watch, const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) AddFolder(watch, it->path().string());
  }
}

}  // namespace

DirectoryWatch* OpenDirectoryWatch(const std::string& folder) {
  auto* watch = new DirectoryWatch;
  watch->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch->fd < 0 || !AddFolder(*watch, folder)) {
    CloseDirectoryWatch(watch);
    return nullptr;
  }
  AddSubtree(*watch, folder);
  return watch;
}

bool PollDirectoryWatch(DirectoryWatch* watch, bool* changed) {
  *changed = false;
  if (watch == nullptr || watch->fd < 0) return false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(watch->fd, buffer, sizeof buffer);
    // EAGAIN means the queue is drained, which is the normal end of a poll.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is the header plus len bytes of padded name, so this steps to the next record.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      *changed = true;
      // On overflow some events were lost, so only the change itself is reported.
      if (event->mask & IN_Q_OVERFLOW) continue;
      const auto folder = watch->folders.find(event->wd);
      if (event->mask & IN_IGNORED) {
        if (folder != watch->folders.end()) watch->folders.erase(folder);
        if (watch->folders.empty()) return false;  // the watched folder itself went away
        continue;
      }
      // A folder that is created or moved in needs its own watch, and so do its contents, since
      // they may have appeared before that watch existed.
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0 &&
          folder != watch->folders.end()) {
        const std::string path = folder->second + "/" + event->name;
        if (AddFolder(*watch, path)) AddSubtree(*watch, path);
      }
    }
  }
}

void CloseDirectoryWatch(DirectoryWatch* watch) {
  if (watch == nullptr) return;
  if (watch->fd >= 0) close(watch->fd);
  delete watch;
}

}  // namespace platform

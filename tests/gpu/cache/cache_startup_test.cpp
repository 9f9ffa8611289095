/*
 * Checks that InitShaderCache removes temporary files left by a process that no longer exists and
 * keeps those of a live process. Temporary names end in .tmp.<pid>.<n>. A child that has exited
 * and been reaped supplies the dead pid, and the test's parent process supplies the live one.
 */
#include "gpu/cache/cache_startup.h"

#include "tests/gpu/cache/cache_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace gpu {
namespace {

class CacheStartupTest : public cache_test::CacheFolderTest {};

TEST_F(CacheStartupTest, UnfinishedFilesOfAKilledRunAreRemoved) {
  // The child exits at once; waitpid reaps it, so its pid no longer names a running process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string dead = std::to_string(child);
  // The parent of the test process is still running while the test runs.
  const std::string running = std::to_string(::getppid());
  WriteCacheFile("shaders.bin.tmp." + dead + ".0", "half a file");
  WriteCacheFile("psos_10005_0077.bin.tmp." + dead + ".3", "half a library");
  WriteCacheFile("shaders.bin.tmp." + running + ".1", "another copy is writing");

  auto renderer = std::make_unique<D3D12Backend>();
  InitShaderCache(*renderer);
  ASSERT_TRUE(renderer->cache.cache_enabled);
  EXPECT_FALSE(std::filesystem::exists(CachePath("shaders.bin.tmp." + dead + ".0")));
  EXPECT_FALSE(std::filesystem::exists(CachePath("psos_10005_0077.bin.tmp." + dead + ".3")));
  EXPECT_TRUE(std::filesystem::exists(CachePath("shaders.bin.tmp." + running + ".1")));
}

}  // namespace
}  // namespace gpu

/*
 * Remembers a variable's value, or its absence, at construction and puts it back at destruction,
 * using one helper that either sets or unsets.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace test_support {

namespace {

void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  Apply(name_, value);
}

ScopedEnv::~ScopedEnv() { Apply(name_, previous_); }

}  // namespace test_support

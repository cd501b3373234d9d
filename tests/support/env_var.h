// Sets or unsets an environment variable for the life of the object and restores the old state.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace support {

class EnvVar {
 public:
  // No value: the variable is unset.
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// CI=true: a missing tool or data folder fails the tests that need it instead of skipping them.
inline bool running_on_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace support

#pragma once
// Test fixtures for the environment and the file system.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

// Sets and unsets environment variables for one test; restores the old values when it ends.
struct ScopedEnv {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
};

// A fresh directory under the system temporary directory, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);

}  // namespace tavrin::test

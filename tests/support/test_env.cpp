#include "test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrin::test {

namespace {
void remember(ScopedEnv& env, const std::string& name) {
  for (const auto& [n, _] : env.saved) {
    if (n == name) return;
  }
  const char* old = std::getenv(name.c_str());
  env.saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}
}  // namespace

ScopedEnv::~ScopedEnv() {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(*this, name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(*this, name);
  ::unsetenv(name.c_str());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace tavrin::test

// The smallest C++ program that prints a line with the standard library: what a process start
// costs before the hook does any work of its own.
#include <cstdio>
#include <string>

int main() {
  std::string line = "trivial 0.0.0\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

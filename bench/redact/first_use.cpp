// One process that redacts one text of N bytes of ordinary output (N = 0: no call at all), for
// counting with callgrind what the first use of the pattern set adds to a hook run.
// Usage: bench_redact_first N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/redact.h"

int main(int argc, char** argv) {
  const std::size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::string line = "src/capture/record.cpp:120:7: note: in expansion of macro 'CHECK'\n";
  std::string text;
  while (text.size() + line.size() <= size) text += line;
  text.append(size - text.size(), '.');
  if (size > 0) text = tavrin::redact(text);
  std::fwrite(text.data(), 1, text.empty() ? 0 : 1, stdout);
  return 0;
}

#include "feature_table.h"

namespace tavrin::memory_server {
namespace {

std::size_t slot_of(std::uint64_t key, std::size_t mask) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

void grow(FeatureTable& t, std::size_t capacity) {
  std::vector<std::uint64_t> keys(capacity, 0);
  std::vector<std::uint32_t> values(capacity, 0);
  std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < t.keys.size(); ++i) {
    if (t.keys[i] == 0) continue;
    std::size_t s = slot_of(t.keys[i], mask);
    while (keys[s] != 0) s = (s + 1) & mask;
    keys[s] = t.keys[i];
    values[s] = t.values[i];
  }
  t.keys.swap(keys);
  t.values.swap(values);
}

}  // namespace

void table_reserve(FeatureTable& t, std::size_t count) {
  std::size_t capacity = 64;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity > t.keys.size()) grow(t, capacity);
}

std::uint32_t table_get(const FeatureTable& t, std::uint64_t key) {
  if (t.keys.empty()) return 0;
  std::size_t mask = t.keys.size() - 1;
  for (std::size_t s = slot_of(key, mask);; s = (s + 1) & mask) {
    if (t.keys[s] == key) return t.values[s];
    if (t.keys[s] == 0) return 0;
  }
}

std::uint32_t& table_slot(FeatureTable& t, std::uint64_t key) {
  // At most half full: probe sequences stay short.
  if ((t.used + 1) * 2 > t.keys.size()) grow(t, t.keys.empty() ? 64 : t.keys.size() * 2);
  std::size_t mask = t.keys.size() - 1;
  std::size_t s = slot_of(key, mask);
  while (t.keys[s] != 0 && t.keys[s] != key) s = (s + 1) & mask;
  if (t.keys[s] == 0) {
    t.keys[s] = key;
    ++t.used;
  }
  return t.values[s];
}

}  // namespace tavrin::memory_server

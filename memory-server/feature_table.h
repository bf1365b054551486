#pragma once
// An open-addressing hash table from 64-bit feature keys to counts. Feature keys are already
// hashes, so a multiplicative spread of the key picks the slot. Scoring and index building do
// millions of lookups; node-based maps spend most of that time chasing pointers.

#include <cstdint>
#include <vector>

namespace tavrin::memory_server {

struct FeatureTable {
  std::vector<std::uint64_t> keys;  // 0 marks an empty slot; feature keys are never 0
  std::vector<std::uint32_t> values;
  std::size_t used = 0;
};

// The count of a key, 0 when absent.
std::uint32_t table_get(const FeatureTable& table, std::uint64_t key);

// The count of a key, inserted as 0 when absent. Valid until the next insertion.
std::uint32_t& table_slot(FeatureTable& table, std::uint64_t key);

// Makes room for `count` keys without growing.
void table_reserve(FeatureTable& table, std::size_t count);

// Calls f(key, value) for every key present, in slot order.
template <typename F>
void table_for_each(const FeatureTable& table, F&& f) {
  for (std::size_t i = 0; i < table.keys.size(); ++i)
    if (table.keys[i] != 0) f(table.keys[i], table.values[i]);
}

}  // namespace tavrin::memory_server

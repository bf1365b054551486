#pragma once
// The lessons digest's order: mistakes and lessons that differ only in case, punctuation or spacing
// early on are one lesson, ranked by their priority tags and the number of sessions that recorded
// them. Pure, and free of the hook's runtime, so that the memory service's viewer shows the
// lessons in the very order the digest gives them (memory-server compiles this file too).
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct LessonCluster {
  std::string key;
  std::string text;
  std::set<std::string> sessions;
  double weight = 0.0;
  std::size_t first_index = 0;
};

double priority_weight(const nlohmann::ordered_json& tags);  // 1.0 changed by prio: tags in order
// The text that makes two records one lesson.
std::string lesson_key(std::string_view text);
// In order of each cluster's first record.
std::vector<LessonCluster> cluster_lessons(const std::vector<nlohmann::ordered_json>& records);
double lesson_score(const LessonCluster& cluster);
// The clusters in the digest's order: best score first, ties in the order of their first record.
std::vector<LessonCluster> ordered_lessons(const std::vector<nlohmann::ordered_json>& records);

}  // namespace tavrin

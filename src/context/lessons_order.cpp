#include "context/lessons_order.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/text.h"

namespace tavrin {

using json = nlohmann::ordered_json;

namespace {

// The first string tag that starts with "session:", without the prefix.
std::optional<std::string> session_of(const json& tags) {
  if (!tags.is_array()) return std::nullopt;
  for (const json& tag : tags) {
    if (tag.is_string()) {
      const auto& text = tag.get_ref<const std::string&>();
      if (text.starts_with("session:")) return text.substr(8);
    }
  }
  return std::nullopt;
}

// The member, or null when it is absent or the value is no object.
const json& field(const json& record, const char* name) {
  static const json null_value;
  if (!record.is_object()) return null_value;
  auto it = record.find(name);
  return it == record.end() ? null_value : *it;
}

}  // namespace

double priority_weight(const json& tags) {
  double weight = 1.0;
  if (!tags.is_array()) return weight;
  // Applied in tag order: a low tag after a critical one wins, and the reverse.
  for (const json& tag : tags) {
    if (!tag.is_string()) continue;
    const auto& text = tag.get_ref<const std::string&>();
    if (text == "prio:critical") {
      weight = std::max(weight, 1.3);
    } else if (text == "prio:high") {
      weight = std::max(weight, 1.15);
    } else if (text == "prio:low") {
      weight = std::min(weight, 0.9);
    }
  }
  return weight;
}

std::string lesson_key(std::string_view text) { return normalized_words(text, 16); }

std::vector<LessonCluster> cluster_lessons(const std::vector<json>& records) {
  std::vector<LessonCluster> clusters;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json& record = records[i];
    const json& tags = field(record, "tags");
    const json& text_value = field(record, "text");
    std::string text = text_value.is_string() ? text_value.get<std::string>() : std::string();
    // Lessons that differ only in case, punctuation or spacing early on are one lesson.
    std::string key = lesson_key(text);
    auto it = std::find_if(clusters.begin(), clusters.end(), [&](const LessonCluster& c) { return c.key == key; });
    if (it == clusters.end()) {
      clusters.push_back(LessonCluster{key, std::move(text), {}, 0.0, i});
      it = clusters.end() - 1;
    }
    it->weight = std::max(it->weight, priority_weight(tags));
    if (auto session = session_of(tags)) it->sessions.insert(std::move(*session));
  }
  return clusters;
}

double lesson_score(const LessonCluster& cluster) {
  // A lesson seen in one session, or in none, counts as seen once.
  double sessions = static_cast<double>(std::max<std::size_t>(cluster.sessions.size(), 1));
  return cluster.weight * (1.0 + 0.5 * std::log(1.0 + sessions));
}

std::vector<LessonCluster> ordered_lessons(const std::vector<json>& records) {
  std::vector<LessonCluster> clusters = cluster_lessons(records);
  // Clusters are made in order of their first record, so the stable sort keeps that order
  // among equal scores.
  std::stable_sort(clusters.begin(), clusters.end(), [](const LessonCluster& a, const LessonCluster& b) {
    return lesson_score(a) > lesson_score(b);
  });
  return clusters;
}

}  // namespace tavrin

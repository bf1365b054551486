// Layers that are not built yet: each behaves as a layer with nothing to say.
#include "context/session_layers.h"

namespace tavrin {

std::string boot_recall(const TakeoverContext&, std::int64_t) { return {}; }
std::string value_ticker(const TakeoverContext&) { return {}; }
std::string lessons_digest(const TakeoverContext&) { return {}; }
std::string per_turn_recall(const TakeoverContext&, std::int64_t) { return {}; }
std::string auto_extract(const TakeoverContext&) { return {}; }
void no_progress_update(const TakeoverContext&, const std::string&) {}
void auto_fix_capture(const TakeoverContext&, const std::string&) {}

}  // namespace tavrin

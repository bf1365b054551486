#pragma once
// The viewer's files (memory-server/viewer/), compiled into the program at build time by
// embed_viewer_assets.cmake: the service needs no file and no network to serve its pages.

#include <string_view>

namespace tavrin::memory_server {

struct ViewerAsset {
  std::string_view path;          // "/assets/" and the file's path under viewer/
  std::string_view content_type;
  std::string_view bytes;
};

// The asset served at this path, or nullptr.
const ViewerAsset* find_viewer_asset(std::string_view path);

}  // namespace tavrin::memory_server

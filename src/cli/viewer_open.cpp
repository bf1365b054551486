#include "cli/viewer_open.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "cli/processes.h"
#include "runtime/state_dir.h"
#include "runtime/state_files.h"

namespace tavrin {

namespace {

constexpr std::string_view page_prefix = "viewer-login-";
constexpr std::string_view page_suffix = ".html";
constexpr long stale_page_seconds = 300;

std::string html_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

const char* opener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

// Login pages of earlier runs: their links are spent or expired, but they need not stay.
void remove_stale_pages(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const auto now = std::chrono::system_clock::now();
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(page_prefix) || !name.ends_with(page_suffix)) continue;
    std::string path = dir + "/" + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    if (now - modified > std::chrono::seconds(stale_page_seconds)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace

std::string viewer_redirect_page(const std::string& url) {
  std::string u = html_escaped(url);
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + u + "\"><title>Tavrin memory</title></head>"
         "<body><p><a href=\"" + u + "\">Open the Tavrin memory viewer</a> (the link works once, within a minute).</p>"
         "</body></html>\n";
}

std::optional<std::string> browser_unavailable() {
#ifndef __APPLE__
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) return "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)";
#endif
  if (!find_program(opener())) return std::string(opener()) + " is not installed";
  return std::nullopt;
}

std::optional<std::string> open_in_browser(const std::string& url) {
  if (auto why = browser_unavailable()) return why;
  if (!create_state_dir()) return "the state directory " + state_dir() + " cannot be used";
  remove_stale_pages(state_dir());
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string name = std::string(page_prefix) + std::to_string(::getpid()) + "-" + std::to_string(stamp) + std::string(page_suffix);
  std::string path = state_file(name);
  if (path.empty()) return "the state directory " + state_dir() + " is not ours alone";
  write_state_text(path, viewer_redirect_page(url));
  if (!read_state_text(path)) return "cannot write " + path;
  std::optional<std::string> program = find_program(opener());
  if (!program || !spawn_detached({*program, path}, "/dev/null")) return "cannot start " + std::string(opener());
  return std::nullopt;
}

}  // namespace tavrin

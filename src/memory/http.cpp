#include "memory/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "memory/plain_http.h"
#include "runtime/debug_log.h"
#include "runtime/own_program.h"
#include "runtime/version.h"

namespace tavrin {

namespace {

constexpr long connect_limit_ms = 500;
constexpr long request_limit_ms = 3000;

// The few libcurl functions the client uses, resolved from the shared library at first use.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  const char* (*easy_strerror)(CURLcode);
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(lib, name));
  return fn != nullptr;
}

const CurlApi* curl_api() {
  static std::once_flag once;
  static CurlApi api;
  static bool ready = false;
  std::call_once(once, [] {
    void* lib = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr) return;
    ready = resolve(lib, "curl_global_init", api.global_init) &&
            resolve(lib, "curl_easy_init", api.easy_init) &&
            resolve(lib, "curl_easy_setopt", api.easy_setopt) &&
            resolve(lib, "curl_easy_perform", api.easy_perform) &&
            resolve(lib, "curl_easy_getinfo", api.easy_getinfo) &&
            resolve(lib, "curl_easy_reset", api.easy_reset) &&
            resolve(lib, "curl_easy_cleanup", api.easy_cleanup) &&
            resolve(lib, "curl_slist_append", api.slist_append) &&
            resolve(lib, "curl_slist_free_all", api.slist_free_all) &&
            resolve(lib, "curl_easy_strerror", api.easy_strerror) &&
            api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return ready ? &api : nullptr;
}

// The shared client is a pool of easy handles: a handle serves one thread at a time, and a
// handle returned to the pool keeps its open connections for the next request.
std::mutex pool_mutex;
std::vector<CURL*>* idle_handles = nullptr;  // created with the first handle, never freed

CURL* take_handle(const CurlApi& api, HttpClientKind kind) {
  if (kind == HttpClientKind::Shared) {
    std::lock_guard lock(pool_mutex);
    if (idle_handles && !idle_handles->empty()) {
      CURL* handle = idle_handles->back();
      idle_handles->pop_back();
      return handle;
    }
  }
  return api.easy_init();
}

void give_back_handle(const CurlApi& api, HttpClientKind kind, CURL* handle) {
  if (kind == HttpClientKind::Fresh) {
    api.easy_cleanup(handle);
    return;
  }
  api.easy_reset(handle);
  std::lock_guard lock(pool_mutex);
  if (!idle_handles) idle_handles = new std::vector<CURL*>();
  idle_handles->push_back(handle);
}

struct BodySink {
  std::string* body;
  bool overflow = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * count;
  if (sink->body->size() + n > largest_answer_body) {
    sink->overflow = true;
    return 0;  // makes libcurl stop the transfer
  }
  sink->body->append(data, n);
  return n;
}

bool has_control_character(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A dotted-quad host needs no name lookup.
bool has_numeric_ipv4_host(const PlainUrl& url) {
  in_addr address{};
  return ::inet_pton(AF_INET, url.host.c_str(), &address) == 1;
}

enum class Method { GetOrPost, Delete };

// A refused connection names the system's reason ("connection refused"), which says more to a
// person than libcurl's "couldn't connect to server"; other failures keep libcurl's text.
std::string failure_text(const CurlApi& api, CURL* handle, CURLcode code) {
  long os_errno = 0;
  if (code == CURLE_COULDNT_CONNECT) api.easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  std::string text = os_errno != 0 ? std::strerror(static_cast<int>(os_errno)) : api.easy_strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

HttpResponse exchange(HttpClientKind kind, Method method, const std::string& url, std::string_view api_key,
                      const std::optional<std::string>& json_body) {
  HttpResponse response;
  // A line break in the key would add headers of its own to the request.
  if (has_control_character(api_key)) {
    response.failure = "the API key holds a control character";
    return response;
  }
  std::optional<PlainUrl> plain = plain_http_url(url);
  // A statically linked hook hands such runs to its dynamically linked twin before any request;
  // one that gets here anyway (the twin is missing) fails open instead of loading libraries.
  if (statically_linked() && !(plain && has_numeric_ipv4_host(*plain))) {
    response.network_failure = true;
    response.failure = "TLS and host names need tavrin-record-hook-tls beside this program";
    return response;
  }
  // Plain http:// (the local memory service) needs no TLS: the light client serves it, and
  // libcurl is never loaded.
  if (plain) {
    const char* verb = json_body ? "POST" : method == Method::Delete ? "DELETE" : "GET";
    return plain_http_exchange(kind, verb, *plain, api_key, json_body);
  }
  const CurlApi* api = curl_api();
  if (api == nullptr) {
    response.network_failure = true;
    response.failure = "libcurl (libcurl.so.4) could not be loaded";
    return response;
  }
  CURL* handle = take_handle(*api, kind);
  if (handle == nullptr) {
    response.network_failure = true;
    response.failure = "libcurl could not make a request";
    return response;
  }

  std::string key_header = "Api-Key: ";
  key_header.append(api_key);
  curl_slist* headers = api->slist_append(nullptr, key_header.c_str());
  if (json_body) {
    headers = api->slist_append(headers, "Content-Type: application/json");
    headers = api->slist_append(headers, "Expect:");  // no 100-continue round trip
  }

  BodySink sink{&response.body};
  auto set = api->easy_setopt;
  set(handle, CURLOPT_URL, url.c_str());
  set(handle, CURLOPT_NOSIGNAL, 1L);  // time limits without signals, safe in threads
  set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  set(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_limit_ms);
  set(handle, CURLOPT_TIMEOUT_MS, request_limit_ms);
  set(handle, CURLOPT_HTTPHEADER, headers);
  set(handle, CURLOPT_USERAGENT, (std::string(program_name) + "/" + program_version).c_str());  // copied by libcurl
  set(handle, CURLOPT_WRITEFUNCTION, &collect_body);
  set(handle, CURLOPT_WRITEDATA, &sink);
  if (json_body) {
    set(handle, CURLOPT_POST, 1L);
    set(handle, CURLOPT_POSTFIELDS, json_body->data());
    set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
  } else {
    set(handle, CURLOPT_HTTPGET, 1L);
    if (method == Method::Delete) set(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  CURLcode code = api->easy_perform(handle);
  if (code == CURLE_OK) {
    api->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  } else {
    response.status = 0;
    response.body.clear();
    // An oversized answer is the peer's fault, not the network's.
    response.network_failure = !sink.overflow;
    response.failure = sink.overflow ? "the answer was larger than 32 MiB" : failure_text(*api, handle, code);
    debug_log(std::string("memory request failed: ") + api->easy_strerror(code));
  }
  api->slist_free_all(headers);
  give_back_handle(*api, kind, handle);
  return response;
}

}  // namespace

bool needs_shared_libraries(std::string_view url) {
  std::optional<PlainUrl> plain = plain_http_url(url);
  return !plain || !has_numeric_ipv4_host(*plain);
}

HttpResponse http_request(HttpClientKind kind, const std::string& url, std::string_view api_key,
                          const std::optional<std::string>& json_body) {
  return exchange(kind, Method::GetOrPost, url, api_key, json_body);
}

HttpResponse http_delete(HttpClientKind kind, const std::string& url, std::string_view api_key) {
  return exchange(kind, Method::Delete, url, api_key, std::nullopt);
}

}  // namespace tavrin

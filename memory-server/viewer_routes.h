#pragma once
// The JSON the viewer's page reads and the changes it asks for, under /viewer/api/. Access is
// decided before these run (viewer_access.h); every answer is built from the store's own reads.
//
//   GET  session                         the session's CSRF token
//   GET  namespaces                      each namespace: records, newest and oldest, count by kind
//   GET  timeline?ns=&kind=&session=&tag=&since=&until=&before=&limit=
//                                        newest first; `next` pages on (a keyset cursor)
//   GET  search?ns=&q=&kind=&limit=      the service's ranking, each record with its score
//   GET  record?ns=&id=                  one record, and its neighbours in its session
//   GET  lessons?ns=                     the mistakes and lessons as the digest orders them
//   GET  interventions?ns=&before=&limit=  warnings and denials, each with the call and its cause
//   GET  charts?ns=&tz=                  records per day by kind, failures and fixes per session,
//                                        interventions per day (warned, denied)
//   GET  export?ns=                      every record as JSON lines, newest first
//   POST forget            {"namespace", "id"}
//   POST forget-namespace  {"namespace", "confirm"}: confirm must repeat the namespace's name

#include <cstdint>
#include <functional>
#include <string>

#include "store.h"
#include "viewer_access.h"

namespace tavrin::memory_server {

struct ViewerAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string attachment_name;  // not empty: sent as a download of that name
  // When set, the body comes from here, a piece per call, until it returns false.
  std::function<bool(std::string& piece)> stream;
};

ViewerAnswer handle_viewer_api(Store& store, const std::string& method, const std::string& path,
                               const std::string& query_string, const std::string& body,
                               const ViewerSession& session, std::int64_t now_ms);

}  // namespace tavrin::memory_server

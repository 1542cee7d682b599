#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace metering_heartbeat::instancemetadata {

// Header name to value, added to a request.
using HeaderMap = std::map<std::string, std::string>;

// One cloud's metadata service: the label used in messages, the URLs an
// attempt fetches (in order, each under its index key) and the headers sent
// with every request. Built once, never changed.
struct CloudProvider {
  std::string label;
  std::vector<std::pair<std::string, std::string>> url_map;  // index key, URL
  HeaderMap headers;
};

}  // namespace metering_heartbeat::instancemetadata

#pragma once

#include <string>

namespace metering_heartbeat::testsupport {

// Moves the calling process into UTS and mount namespaces of its own, names
// the machine `hostname` there and bind-mounts a file holding `hosts_text`
// over /etc/hosts, so name lookups in the process see only those entries.
// Call it from a single-threaded process inside the private network (root in
// its namespace), before starting any thread. Later calls in the same process
// only rename the machine and rewrite the hosts file. Throws std::system_error.
void isolate_host_identity(const std::string& hostname, const std::string& hosts_text);

// Moves the calling thread into fresh network, mount and host-name
// namespaces, where the test plays the metadata services: lo is up and also
// holds kMetadataAddress, the host name is kHostName, and a hosts file
// bind-mounted over /etc/hosts maps the metadata server's name to
// kMetadataAddress and kHostName to kHostAddress. Threads and processes
// started afterwards inherit all of it; the machine's own network is out of
// reach. Needs the privileges of the private network (see private_network.h)
// and a thread of its own (the test's main thread). Throws std::system_error.
class MetadataSandbox {
 public:
  static constexpr const char* kMetadataAddress = "169.254.169.254";
  static constexpr const char* kMetadataHostName = "metadata.google.internal";
  static constexpr const char* kHostName = "heartbeat-e2e-host";
  static constexpr const char* kHostAddress = "192.0.2.44";

  MetadataSandbox();
  MetadataSandbox(const MetadataSandbox&) = delete;
  MetadataSandbox& operator=(const MetadataSandbox&) = delete;
  ~MetadataSandbox();
};

}  // namespace metering_heartbeat::testsupport

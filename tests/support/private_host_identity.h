#pragma once

#include <string>

namespace testsupport {

// Moves the calling process into UTS and mount namespaces of its own, names
// the machine `hostname` there and bind-mounts a file holding `hosts_text`
// over /etc/hosts, so name lookups in the process see only those entries.
// Call it from a single-threaded process inside the private network (root in
// its namespace), before starting any thread. Later calls in the same process
// only rename the machine and rewrite the hosts file. Throws std::system_error.
void isolate_host_identity(const std::string& hostname, const std::string& hosts_text);

}  // namespace testsupport

#pragma once

#include <memory>

#include "support/fake_http_server.h"
#include "support/namespace_sandbox.h"

namespace metering_heartbeat::testsupport {

// A metadata service, in a MetadataSandbox of its own, that would answer an
// EC2 lookup: for the runs of the program that must not ask one (--validate,
// --probe), which then check that nothing reached it. Create it where a
// MetadataSandbox may be created (see there).
class UnaskedMetadataService {
 public:
  UnaskedMetadataService();

  // Whether any request reached the service.
  bool asked() const;
  // Takes the service away: later runs find none, only the sandbox.
  void stop();

 private:
  MetadataSandbox sandbox_;
  std::unique_ptr<FakeHttpServer> server_;
};

}  // namespace metering_heartbeat::testsupport

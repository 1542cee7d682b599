/*
 * Serves a valid identity document at the metadata address and judges by the server's request list
 * whether anyone asked for it.
 */
#include "support/unasked_metadata_service.h"

namespace metering_heartbeat::testsupport {

UnaskedMetadataService::UnaskedMetadataService()
    : server_(std::make_unique<FakeHttpServer>(MetadataSandbox::kMetadataAddress, 80)) {
  server_->on_get("/latest/dynamic/instance-identity/document",
                  {FakeResponse::ok(R"({"instanceId": "i-1", "instanceType": "m5.large",
                      "privateIp": "10.0.0.1"})")});
}

// False after stop(), whatever came before, so check it first.
bool UnaskedMetadataService::asked() const { return server_ && !server_->requests().empty(); }

void UnaskedMetadataService::stop() { server_.reset(); }

}  // namespace metering_heartbeat::testsupport

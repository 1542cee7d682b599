/*
 * Builds three fixed heartbeat events as protobuf messages, with constant ids and timestamps so
 * that two calls give equal events. Versions 1 and 2 are filled in field by field; version 3
 * starts from version 2's event and adds to it. The header's sample lines carry the same values,
 * so a value changed here has to change there too.
 */
#include "support/sample_events.h"

namespace metering_heartbeat::testsupport {

using meteringevents::MeteringEvent;

MeteringEvent sample_event_version1() {
  MeteringEvent event;
  event.set_id("c2d9e7f4-31a8-4b6d-8e05-7f9a1b3c5d2e");
  event.set_timestamp(1596712350679);
  event.set_version(1);
  event.set_servicetype(meteringevents::ServiceType::BELLWIN);
  event.set_serviceversion("1.0.0");
  event.set_workloadzok("res-cluster-5b20");
  // mutable_ calls create the submessage inside the event, which keeps ownership; the pointers are
  // only for filling it in.
  auto* heartbeat = event.mutable_clusterinstanceheartbeat();
  heartbeat->set_clusterzok("res-cluster-5b20");
  auto* instance = heartbeat->add_instances();
  instance->set_id("i-07a6b5c4d3e2f1009");
  instance->set_type("m5.xlarge");
  instance->set_ipaddress("10.1.2.3");
  return event;
}

MeteringEvent sample_event_version2() {
  MeteringEvent event;
  event.set_id("5f0c8a2e-7b1d-4c3e-9a6f-2d4b8e1c7a90");
  event.set_timestamp(1596712345678);
  event.set_version(2);
  event.set_servicetype(meteringevents::ServiceType::ARBORIX);
  event.set_serviceversion("2.4.1");
  auto* heartbeat = event.mutable_clusterinstanceheartbeat();
  auto* instance = heartbeat->add_instances();
  instance->set_id("i-0f1e2d3c4b5a69788");
  instance->set_type("m5.2xlarge");
  instance->set_ipaddress("10.0.12.34");
  auto* resource = heartbeat->mutable_meteredresourcemetadata();
  resource->set_zok("res-cluster-7a41");
  resource->set_name("demo-cluster");
  resource->set_creatorzok("res-user-19c2");
  resource->set_environmentzok("res-env-03d8");
  event.mutable_serviceconfiguration()->set_servicefeature(meteringevents::ServiceFeature::SPARK);
  return event;
}

MeteringEvent sample_event_version3() {
  // A changed value in version 2 therefore reaches version 3 and its line as well.
  MeteringEvent event = sample_event_version2();
  event.set_version(3);
  // Index 0 is valid only because version 2 has already added one instance.
  event.mutable_clusterinstanceheartbeat()
      ->mutable_instances(0)
      ->mutable_additionalmetadata()
      ->set_hostgroup("worker");
  return event;
}

}  // namespace metering_heartbeat::testsupport

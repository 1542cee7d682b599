/*
 * Pairs each sample event builder with the JSON line holding the same values, so that a test can
 * set the message against its text. The lines are raw string literals, which lets the JSON quotes
 * stand unescaped, and inline constants, so that several test sources can include them.
 */
#pragma once

#include <string_view>

#include "meteringevents.pb.h"

namespace metering_heartbeat::testsupport {

// The sample events of the event line's documentation, stamped, and their
// lines. Whitespace in the lines is significant.
meteringevents::MeteringEvent sample_event_version1();
meteringevents::MeteringEvent sample_event_version2();
meteringevents::MeteringEvent sample_event_version3();

// The spaces follow the nesting: one in place of each line break plus two per level, so three
// before "id" and five before "clusterZok". The timestamp is quoted and the version is not,
// because 1596712350679 needs 64 bits and protobuf's JSON form writes 64-bit integers as strings.
inline constexpr std::string_view kSampleLineVersion1 =
    R"({   "id": "c2d9e7f4-31a8-4b6d-8e05-7f9a1b3c5d2e",   "timestamp": "1596712350679",   "version": 1,   "serviceType": "BELLWIN",   "serviceVersion": "1.0.0",   "workloadZok": "res-cluster-5b20",   "clusterInstanceHeartbeat": {     "clusterZok": "res-cluster-5b20",     "instances": [       {         "id": "i-07a6b5c4d3e2f1009",         "type": "m5.xlarge",         "ipAddress": "10.1.2.3"       }     ]   } })";
// The cluster is named under meteredResourceMetadata here, with no workloadZok or clusterZok.
inline constexpr std::string_view kSampleLineVersion2 =
    R"({   "id": "5f0c8a2e-7b1d-4c3e-9a6f-2d4b8e1c7a90",   "timestamp": "1596712345678",   "version": 2,   "serviceType": "ARBORIX",   "serviceVersion": "2.4.1",   "clusterInstanceHeartbeat": {     "instances": [       {         "id": "i-0f1e2d3c4b5a69788",         "type": "m5.2xlarge",         "ipAddress": "10.0.12.34"       }     ],     "meteredResourceMetadata": {       "zok": "res-cluster-7a41",       "name": "demo-cluster",       "creatorZok": "res-user-19c2",       "environmentZok": "res-env-03d8"     }   },   "serviceConfiguration": {     "serviceFeature": "SPARK"   } })";
// Differs from version 2's line in the version number and the instance's additionalMetadata.
inline constexpr std::string_view kSampleLineVersion3 =
    R"({   "id": "5f0c8a2e-7b1d-4c3e-9a6f-2d4b8e1c7a90",   "timestamp": "1596712345678",   "version": 3,   "serviceType": "ARBORIX",   "serviceVersion": "2.4.1",   "clusterInstanceHeartbeat": {     "instances": [       {         "id": "i-0f1e2d3c4b5a69788",         "type": "m5.2xlarge",         "ipAddress": "10.0.12.34",         "additionalMetadata": {           "hostGroup": "worker"         }       }     ],     "meteredResourceMetadata": {       "zok": "res-cluster-7a41",       "name": "demo-cluster",       "creatorZok": "res-user-19c2",       "environmentZok": "res-env-03d8"     }   },   "serviceConfiguration": {     "serviceFeature": "SPARK"   } })";

}  // namespace metering_heartbeat::testsupport

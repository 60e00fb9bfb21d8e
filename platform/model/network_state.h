#pragma once

// The tunnel adapters of the stand-in PC with their IP configuration, kept in
// network/adapters.json and shared by the WireGuard driver model and the IP configuration
// model. Keys never reach the file: an adapter's private and preshared keys stay in the
// memory of the process that set them, and only public keys are written.
//
//   {"nextIndex":2,"adapters":[{"luid":14918173765664768,"name":"Corvane","type":"Corvane",
//     "id":"{...}","pid":4711,"started":123,"up":true,"publicKey":"...",
//     "peers":[{"publicKey":"...","endpoint":"203.0.113.7:51820","keepalive":25,
//               "allowed":["0.0.0.0/0","::/0"],"rx":0,"tx":0,"handshake":0}],
//     "addresses":["10.8.0.2/24"],"routes":[{"destination":"0.0.0.0/0","nextHop":"0.0.0.0"}],
//     "v4":{"metric":0,"mtu":1280,"nameServers":["10.8.0.1"]},"v6":{...}}]}

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/json_fields.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

struct PeerRecord {
  std::string publicKey;  // base64
  bool presharedKey = false;
  std::string endpoint;
  uint64_t keepalive = 0;
  base::List<std::string> allowed;
  uint64_t rx = 0;
  uint64_t tx = 0;
  uint64_t handshake = 0;  // 100-nanosecond intervals since 1601

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("publicKey", &PeerRecord::publicKey),
                      Field("presharedKey", &PeerRecord::presharedKey, Omit::Empty),
                      Field("endpoint", &PeerRecord::endpoint, Omit::Empty),
                      Field("keepalive", &PeerRecord::keepalive, Omit::Empty),
                      Field("allowed", &PeerRecord::allowed, Omit::Empty),
                      Field("rx", &PeerRecord::rx),
                      Field("tx", &PeerRecord::tx),
                      Field("handshake", &PeerRecord::handshake)};
  }
};

struct RouteRecord {
  std::string destination;
  std::string nextHop;
  uint64_t metric = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("destination", &RouteRecord::destination), Field("nextHop", &RouteRecord::nextHop),
                      Field("metric", &RouteRecord::metric)};
  }
};

struct FamilyRecord {
  bool automaticMetric = true;
  uint64_t metric = 0;
  uint64_t mtu = 1420;
  base::List<std::string> nameServers;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("automaticMetric", &FamilyRecord::automaticMetric), Field("metric", &FamilyRecord::metric),
                      Field("mtu", &FamilyRecord::mtu), Field("nameServers", &FamilyRecord::nameServers, Omit::Empty)};
  }
};

struct AdapterRecord {
  uint64_t luid = 0;
  std::string name;
  std::string type;
  std::string id;
  uint64_t pid = 0;
  uint64_t started = 0;
  bool up = false;
  std::string publicKey;
  base::List<PeerRecord> peers;
  base::List<std::string> addresses;
  base::List<RouteRecord> routes;
  FamilyRecord v4;
  FamilyRecord v6;
  std::string netns;  // where a live tunnel device runs: its network namespace and interface
  std::string tun;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("luid", &AdapterRecord::luid),
                      Field("name", &AdapterRecord::name),
                      Field("type", &AdapterRecord::type),
                      Field("id", &AdapterRecord::id),
                      Field("pid", &AdapterRecord::pid),
                      Field("started", &AdapterRecord::started),
                      Field("up", &AdapterRecord::up),
                      Field("publicKey", &AdapterRecord::publicKey, Omit::Empty),
                      Field("peers", &AdapterRecord::peers, Omit::Empty),
                      Field("addresses", &AdapterRecord::addresses, Omit::Empty),
                      Field("routes", &AdapterRecord::routes, Omit::Empty),
                      Field("v4", &AdapterRecord::v4),
                      Field("v6", &AdapterRecord::v6),
                      Field("netns", &AdapterRecord::netns, Omit::Empty),
                      Field("tun", &AdapterRecord::tun, Omit::Empty)};
  }
};

struct NetworkRecord {
  bool driverMissing = false;  // the driver's library is not installed
  std::string netns;           // a network namespace where tunnels run for real; empty: state only
  uint64_t nextIndex = 1;
  base::List<AdapterRecord> adapters;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("driverMissing", &NetworkRecord::driverMissing, Omit::Empty),
                      Field("netns", &NetworkRecord::netns, Omit::Empty), Field("nextIndex", &NetworkRecord::nextIndex),
                      Field("adapters", &NetworkRecord::adapters, Omit::Empty)};
  }
};

// Loads the state under its lock, forgets the adapters whose process has ended, lets edit
// change it and saves it when edit succeeds.
base::Result<> ChangeNetwork(const StandInPc& pc, const std::function<base::Result<>(NetworkRecord&)>& edit);

// The adapter with the interface number, or none.
AdapterRecord* AdapterByLuid(NetworkRecord& n, uint64_t luid);

}  // namespace platform::model

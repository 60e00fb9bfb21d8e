#pragma once

// The filtering engine of the stand-in PC as it is kept on disk, in filtering/engine.json:
// the open sessions with the process that owns each, the providers, sublayers and rules with
// the session that laid them, and the drop events. Identifiers, layers, prefixes and actions
// are written as text:
//
//   {"nextSession":3,"nextNumber":7,
//    "sessions":[{"id":2,"name":"Corvane","description":"Corvane firewall","dynamic":true,
//                 "pid":4711,"started":123456}],
//    "rules":[{"id":"{...}","name":"Corvane p:stop","layer":"connect-v4","sublayer":"{...}",
//              "provider":"{...}","weight":1,"matches":[{"field":"app","text":"system"}],
//              "action":"block","session":2,"number":6}], ...}

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/time.h"
#include "platform/filtering.h"

namespace platform::model {

struct SessionRecord {
  uint64_t id = 0;
  std::string name;
  std::string description;
  bool dynamic = false;
  uint64_t pid = 0;      // the owning process
  uint64_t started = 0;  // when that process started, so a reused pid is not taken for it

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &SessionRecord::id),
                      Field("name", &SessionRecord::name),
                      Field("description", &SessionRecord::description),
                      Field("dynamic", &SessionRecord::dynamic),
                      Field("pid", &SessionRecord::pid),
                      Field("started", &SessionRecord::started)};
  }
};

struct ProviderRecord {
  // The session that laid it, and whether it outlives the engine.
  uint64_t session = 0;
  bool persistent = false;
  std::string id;
  std::string name;
  std::string description;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &ProviderRecord::id), Field("name", &ProviderRecord::name),
                      Field("description", &ProviderRecord::description, Omit::Empty),
                      Field("persistent", &ProviderRecord::persistent, Omit::Empty),
                      Field("session", &ProviderRecord::session, Omit::Empty)};
  }
};

struct SublayerRecord {
  // The session that laid it, and whether it outlives the engine.
  uint64_t session = 0;
  bool persistent = false;
  std::string id;
  std::string name;
  std::string provider;
  uint64_t weight = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &SublayerRecord::id),
                      Field("name", &SublayerRecord::name),
                      Field("provider", &SublayerRecord::provider),
                      Field("weight", &SublayerRecord::weight),
                      Field("persistent", &SublayerRecord::persistent, Omit::Empty),
                      Field("session", &SublayerRecord::session, Omit::Empty)};
  }
};

// One condition: "app" (text), "flags", "protocol", "remote-port", "local-interface" (number),
// "remote-address", "local-address" (text, a prefix).
struct MatchRecord {
  std::string field;
  std::string text;
  uint64_t number = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("field", &MatchRecord::field), Field("text", &MatchRecord::text, Omit::Empty),
                      Field("number", &MatchRecord::number, Omit::Empty)};
  }
};

struct RuleRecord {
  // The session that laid it, and whether it outlives the engine (in force while it runs, or
  // while the machine starts and it does not run yet).
  uint64_t session = 0;
  bool persistent = false;
  bool bootTime = false;
  std::string id;
  std::string name;
  std::string layer;  // "connect-v4" or "connect-v6"
  std::string sublayer;
  std::string provider;
  uint64_t weight = 0;
  base::List<MatchRecord> matches;
  std::string action;   // "block" or "permit"
  uint64_t number = 0;  // the kernel number

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &RuleRecord::id),
                      Field("name", &RuleRecord::name),
                      Field("layer", &RuleRecord::layer),
                      Field("sublayer", &RuleRecord::sublayer),
                      Field("provider", &RuleRecord::provider),
                      Field("weight", &RuleRecord::weight),
                      Field("matches", &RuleRecord::matches, Omit::Empty),
                      Field("action", &RuleRecord::action),
                      Field("persistent", &RuleRecord::persistent, Omit::Empty),
                      Field("bootTime", &RuleRecord::bootTime, Omit::Empty),
                      Field("session", &RuleRecord::session, Omit::Empty),
                      Field("number", &RuleRecord::number)};
  }
};

struct DropRecord {
  base::Time time;
  uint64_t rule = 0;  // kernel number
  std::string app;
  std::string remote;  // address and port

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("time", &DropRecord::time), Field("rule", &DropRecord::rule),
                      Field("app", &DropRecord::app, Omit::Empty), Field("remote", &DropRecord::remote)};
  }
};

struct EngineRecord {
  bool stopped = false;  // the engine's service is stopped: no session can be opened or used
  // The machine is starting and the engine's service has not run since: only the boot-time
  // rules are in force.
  bool booting = false;
  uint64_t nextSession = 1;
  uint64_t nextNumber = 1;
  base::List<SessionRecord> sessions;
  base::List<ProviderRecord> providers;
  base::List<SublayerRecord> sublayers;
  base::List<RuleRecord> rules;
  base::List<DropRecord> drops;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("stopped", &EngineRecord::stopped, Omit::Empty),
                      Field("booting", &EngineRecord::booting, Omit::Empty),
                      Field("nextSession", &EngineRecord::nextSession),
                      Field("nextNumber", &EngineRecord::nextNumber),
                      Field("sessions", &EngineRecord::sessions, Omit::Empty),
                      Field("providers", &EngineRecord::providers, Omit::Empty),
                      Field("sublayers", &EngineRecord::sublayers, Omit::Empty),
                      Field("rules", &EngineRecord::rules, Omit::Empty),
                      Field("drops", &EngineRecord::drops, Omit::Empty)};
  }
};

// The engine's drop-event store keeps this many, dropping the oldest.
inline constexpr size_t kDropsKept = 1000;

std::string LayerText(ConnectLayer layer);
std::string ActionText(RuleAction action);
MatchRecord MatchToRecord(const Match& m);
base::Result<Match> MatchFromRecord(const MatchRecord& r);
// The rule as it was laid; an error for a record that names no valid identifier or condition.
base::Result<RuleSpec> RuleFromRecord(const RuleRecord& r);

}  // namespace platform::model

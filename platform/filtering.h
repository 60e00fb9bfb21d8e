#pragma once

// The filtering engine of the operating system: connections to it (sessions), providers,
// sublayers and rules with conditions on the two connect-authorisation layers, and the drop
// events it keeps.
//
// Life of what a session lays: through a dynamic session, everything goes when the session
// closes or its process ends. Persistent objects survive every restart of the engine and of
// the machine; they can only be laid through a session that is not dynamic, and a persistent
// rule needs a persistent sublayer and provider. Everything else lasts until the engine
// restarts.
//
// Boot-time rules: the engine keeps them as it keeps persistent ones, but they are in force
// only while the machine starts, from the network stack's start until the engine's service
// runs; from then on the persistent rules are, and the boot-time ones wait for the next start.
// A rule is persistent or boot-time, never both, and a boot-time one has the needs of a
// persistent one.
//
// Arbitration of a connect attempt: the sublayers are taken from the highest weight down; in
// each, the matching rule of the highest weight decides for that sublayer (a block before a
// permit of equal weight). A block of any sublayer wins over the permits of the others; a
// connection that no rule matches is permitted.
//
// Transactions: between BeginTransaction and CommitTransaction a session's changes are held
// back; nobody else sees any of them until the commit makes them take effect all at once. An
// abort, the session's end and its process's end throw them away, so a power cut or a crash
// in the middle leaves the engine as the last commit left it. While a transaction is open,
// every other change of the engine waits for it to end: a thread that holds one must not use
// another session until it ends (the other session's calls fail rather than wait forever).
//
// Errors: adding an object whose identifier exists fails with an already-exists error;
// deleting or naming one that is not there fails with a not-found error; a sublayer or
// provider still in use cannot be deleted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/net.h"
#include "platform/guid.h"

namespace platform {

enum class ConnectLayer { V4, V6 };
enum class RuleAction { Block, Permit };

// What a rule condition looks at.
enum class MatchField { App, Flags, Protocol, RemotePort, RemoteAddress, LocalAddress, LocalInterface };

// The connection flag set for loopback traffic.
inline constexpr uint32_t kLoopbackFlag = 0x1;

// One condition. Conditions on the same field are joined with "or", the fields with "and".
struct Match {
  MatchField field = MatchField::App;
  std::string app;       // App: the application identifier, compared byte for byte
  uint32_t flags = 0;    // Flags: every bit given must be set
  uint8_t protocol = 0;  // Protocol
  uint16_t port = 0;     // RemotePort
  Prefix range;          // RemoteAddress, LocalAddress: within the prefix
  uint64_t luid = 0;     // LocalInterface: the interface number

  static Match ForApp(std::string app) {
    Match m;
    m.app = std::move(app);
    return m;
  }
  static Match ForFlags(uint32_t flags) {
    return with(MatchField::Flags, [&](Match& m) { m.flags = flags; });
  }
  static Match ForProtocol(uint8_t p) {
    return with(MatchField::Protocol, [&](Match& m) { m.protocol = p; });
  }
  static Match ForRemotePort(uint16_t p) {
    return with(MatchField::RemotePort, [&](Match& m) { m.port = p; });
  }
  static Match ForRemote(Prefix p) {
    return with(MatchField::RemoteAddress, [&](Match& m) { m.range = p; });
  }
  static Match ForLocal(Prefix p) {
    return with(MatchField::LocalAddress, [&](Match& m) { m.range = p; });
  }
  static Match ForInterface(uint64_t luid) {
    return with(MatchField::LocalInterface, [&](Match& m) { m.luid = luid; });
  }

  bool operator==(const Match&) const = default;

 private:
  template <typename F>
  static Match with(MatchField field, F set) {
    Match m;
    m.field = field;
    set(m);
    return m;
  }
};

struct ProviderSpec {
  Guid id;
  std::string name;
  std::string description;
  bool persistent = false;
};

struct SublayerSpec {
  Guid id;
  std::string name;
  Guid provider;
  uint16_t weight = 0;
  bool persistent = false;
};

struct RuleSpec {
  Guid id;
  std::string name;
  ConnectLayer layer = ConnectLayer::V4;
  Guid sublayer;
  Guid provider;
  uint64_t weight = 0;  // exact, within the sublayer
  std::vector<Match> matches;
  RuleAction action = RuleAction::Block;
  bool persistent = false;
  bool bootTime = false;

  bool operator==(const RuleSpec&) const = default;
};

// A rule as the engine holds it, with its kernel number.
struct LaidRule {
  RuleSpec spec;
  uint64_t number = 0;
};

// A connection the engine dropped.
struct DropEvent {
  base::Time time;
  uint64_t ruleNumber = 0;  // the kernel number of the rule that dropped it
  std::string app;          // application identifier as the engine saw it; may be empty
  AddrPort remote;
};

class FilterSession {
 public:
  // Closing ends the session as Close does.
  virtual ~FilterSession() = default;

  virtual base::Result<> AddProvider(const ProviderSpec& provider) = 0;
  virtual base::Result<> DeleteProvider(const Guid& id) = 0;
  virtual base::Result<> AddSublayer(const SublayerSpec& sublayer) = 0;
  // The identifiers of the sublayers that belong to the provider.
  virtual base::Result<std::vector<Guid>> SublayersOf(const Guid& provider) = 0;
  virtual base::Result<> DeleteSublayer(const Guid& id) = 0;
  // The kernel number of the new rule; within a transaction, the number it gets at the commit.
  virtual base::Result<uint64_t> AddRule(const RuleSpec& rule) = 0;
  virtual base::Result<> DeleteRule(const Guid& id) = 0;
  // The rule laid under the identifier, as this session sees the engine (its own open
  // transaction included); a not-found error when there is none.
  virtual base::Result<LaidRule> FindRule(const Guid& id) = 0;
  // One transaction at a time per session; beginning a second, or committing or aborting
  // without one, is an error. A commit that fails leaves the engine as it was before the begin.
  virtual base::Result<> BeginTransaction() = 0;
  virtual base::Result<> CommitTransaction() = 0;
  virtual base::Result<> AbortTransaction() = 0;
  // The drop events the engine keeps, oldest first.
  virtual base::Result<std::vector<DropEvent>> DropEvents() = 0;
  // Ends the session, aborting an open transaction; a dynamic session's objects go with it.
  // Later calls fail.
  virtual void Close() = 0;
};

class FilteringEngine {
 public:
  virtual ~FilteringEngine() = default;
  virtual base::Result<std::unique_ptr<FilterSession>> Open(std::string_view name, std::string_view description,
                                                            bool dynamic) = 0;
  // The kernel number of the rule laid under the identifier.
  virtual base::Result<uint64_t> RuleNumber(const Guid& id) = 0;
};

}  // namespace platform

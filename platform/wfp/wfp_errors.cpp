#include "platform/wfp/wfp_errors.h"

#include <cstdio>
#include <string>

namespace platform::wfp {
namespace {

struct Known {
  uint32_t code;
  const char* phrase;
  base::ErrorKind kind;
};

using K = base::ErrorKind;
constexpr Known kKnown[] = {
    {0x80320001, "no such callout", K::NotFound},
    {0x80320002, "no such condition", K::NotFound},
    {kFilterNotFound, "no such filter", K::NotFound},
    {0x80320004, "no such layer", K::NotFound},
    {kProviderNotFound, "no such provider", K::NotFound},
    {0x80320006, "no such provider context", K::NotFound},
    {kSublayerNotFound, "no such sublayer", K::NotFound},
    {kNotFound, "not found", K::NotFound},
    {kAlreadyExists, "already exists", K::Other},
    {kInUse, "is in use", K::Other},
    {0x8032000B, "a dynamic session is in progress", K::Other},
    {0x8032000C, "the object belongs to another session", K::Other},
    {kNoTransaction, "no transaction is open", K::Other},
    {kInTransaction, "a transaction is already open", K::Other},
    {0x8032000F, "the transaction was aborted", K::Other},
    {kSessionAborted, "the engine connection was lost", K::Closed},
    {kTimeout, "another session's transaction did not end in time", K::TimedOut},
    {kLifetimeMismatch, "a persistent object needs persistent owners, laid through a session that is not dynamic",
     K::Other},
    {0x80320017, "a built-in object cannot be changed", K::Other},
    {0x80320023, "a name is missing", K::Other},
    {0x80320025, "the weight is not valid", K::Other},
    {0x80320026, "the match type does not fit the value", K::Other},
    {0x80320027, "the value type does not fit the field", K::Other},
    {6, "the engine connection is closed", K::Closed},                  // ERROR_INVALID_HANDLE
    {1722, "the filtering service is not running", K::Closed},          // RPC_S_SERVER_UNAVAILABLE
    {1753, "the filtering service is not running", K::Closed},          // EPT_S_NOT_REGISTERED
    {0x80070424, "the filtering service is not installed", K::Closed},  // the service does not exist
};

const Known* find(uint32_t code) {
  for (const auto& k : kKnown) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

}  // namespace

bool KnownEngineCode(uint32_t code) { return find(code) != nullptr; }

base::Error EngineError(std::string_view what, uint32_t code) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", code);
  const Known* k = find(code);
  std::string phrase = k ? k->phrase : "the engine refused";
  return base::Error(std::string(what) + ": " + phrase + " (error " + number + ")", k ? k->kind : K::Other);
}

}  // namespace platform::wfp

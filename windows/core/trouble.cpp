#include "windows/core/trouble.h"

#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr std::string_view Escalate = " Restart the PC; if this stays, install Corvane again.";

std::string firewall(const base::Error& e) {
  if (e.IsClosed()) {
    return "The firewall rules could not be set because Windows' filtering service is not running. Restart the PC so "
           "that Windows starts it again.";
  }
  if (e.IsAccessDenied()) return "Windows did not let Corvane set the firewall rules." + std::string(Escalate);
  return "The firewall rules could not be set." + std::string(Escalate);
}

// A damaged profile or a missing driver stays so however often it is tried: their sentences
// name the way out instead of the retry.
std::string vpn(const base::Error& e) {
  if (e.IsDamaged()) {
    return "The VPN profile on this PC is damaged, so the VPN cannot start. Ask the admin for a new invite and add "
           "this PC with it.";
  }
  if (e.IsNotInstalled()) {
    return "The VPN cannot start because the WireGuard driver (wireguard.dll) is missing from Corvane's folder. "
           "Install Corvane again to put it back.";
  }
  if (e.IsAccessDenied()) return "Windows did not let Corvane start the VPN." + std::string(Escalate);
  return "The VPN could not start. Corvane tries again every half minute; if this stays, restart the PC.";
}

std::string count(const base::Error& e) {
  if (e.IsAccessDenied()) return "Windows did not let Corvane count data per program." + std::string(Escalate);
  return "Windows could not count data per program, so Data use is not up to date. Restart the PC to count again.";
}

std::string stops(const base::Error& e) {
  if (e.IsClosed()) return "Windows does not report stopped connections because its filtering service is not running.";
  if (e.IsAccessDenied()) return "Windows does not let Corvane read the stopped connections.";
  return "Windows does not report stopped connections.";
}

std::string browsers(const base::Error& e) {
  if (e.IsAccessDenied()) {
    return "Windows did not let Corvane switch the browsers' own secure lookups off, so a browser may still open "
           "websites that rest." +
           std::string(Escalate);
  }
  return "The browsers' own secure lookups could not be switched off, so a browser may still open websites that "
         "rest." +
         std::string(Escalate);
}

std::string rest(const base::Error& e) {
  if (e.IsTimeout()) {
    return "Windows took too long to learn which websites rest, so they may still open. Restart the PC if this "
           "stays.";
  }
  if (e.IsAccessDenied()) {
    return "Windows did not let Corvane say which websites rest, so they may still open." + std::string(Escalate);
  }
  return "Windows could not be told which websites rest, so they may still open." + std::string(Escalate);
}

// Only the first sentence of the book's note: the core goes on with what it does meanwhile.
std::string book(const base::Error& e) {
  if (e.IsAccessDenied()) return "Windows did not let Corvane read the saved rules in book.json.";
  return "Windows could not read the saved rules in book.json.";
}

// A request whose change was not saved answers with notKept; this is its sentence elsewhere.
std::string save(const base::Error&) { return std::string(NotKept); }

// Each facility's name in the record and its sentences, in the order of Trouble.
struct Place {
  std::string_view record;
  std::string (*sentence)(const base::Error&);
};
constexpr Place Places[] = {
    {"firewall rules", firewall},
    {"vpn start", vpn},
    {"data use count", count},
    {"stopped connections", stops},
    {"browser secure lookups", browsers},
    {"resting websites", rest},
    {"saved rules", book},
    {"saving the rules", save},
};

const Place& placeOf(Trouble where) { return Places[static_cast<size_t>(where)]; }

}  // namespace

std::string TroubleSentence(Trouble where, const base::Error& error) { return placeOf(where).sentence(error); }

base::Error TroubleDetail(Trouble where, const base::Error& error) { return base::Wrap(placeOf(where).record, error); }

std::string Core::trouble(Trouble where, const base::Error& error) {
  std::string detail = error.What();
  auto last = troubles_.find(where);
  if (last == troubles_.end() || last->second != detail) {
    troubles_[where] = detail;
    if (h_.Fault) h_.Fault(TroubleDetail(where, error));
  }
  return TroubleSentence(where, error);
}

void Core::untroubled(Trouble where) { troubles_.erase(where); }

}  // namespace windows::core

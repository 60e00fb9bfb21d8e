#include "windows/rampart/filter_plan.h"

namespace windows::rampart {
namespace {

constexpr int kBaseWeight = 15;
constexpr uint16_t kDhcpServerPort = 67;
constexpr uint16_t kDhcp6ServerPort = 547;

char letter(FilterSet set) {
  switch (set) {
    case FilterSet::Kill: return 'k';
    case FilterSet::Hold: return 'h';
    case FilterSet::Ordinary: break;
  }
  return 'p';
}

Filter permitSelf(FilterSet set) {
  Filter f = permit(set, ":self", kBaseWeight);
  f.Loopback = true;
  return f;
}

// Without this an address lease could not be had or renewed while everything else is stopped.
Filter permitDhcp(FilterSet set, std::string_view ending, uint16_t port, std::string_view svchost) {
  Filter f = permit(set, ending, kBaseWeight, svchost);
  f.Proto = kUdp;
  f.RemotePort = port;
  return f;
}

// IPv6 neighbour discovery, without which no IPv6 address works at all.
Filter permitNeighbours(FilterSet set, std::string_view ending, std::string_view remote) {
  Filter f = permit(set, ending, kBaseWeight);
  f.Proto = kIcmpV6;
  f.Remote = ParsePrefix(remote);
  return f;
}

}  // namespace

Filter inSet(FilterSet set, std::string_view ending) {
  Filter f;
  f.Key.reserve(ending.size() + 1);
  f.Key.push_back(letter(set));
  f.Key.append(ending);
  f.Kill = set == FilterSet::Kill;
  f.Hold = set == FilterSet::Hold;
  return f;
}

Filter permit(FilterSet set, std::string_view ending, int weight, std::string_view app) {
  Filter f = inSet(set, ending);
  f.Permit = true;
  f.Weight = weight;
  f.App = std::string(app);
  return f;
}

std::vector<Filter> always(FilterSet set, std::string_view svchost) {
  return {permitSelf(set), permitDhcp(set, ":dhcp", kDhcpServerPort, svchost),
          permitDhcp(set, ":dhcp6", kDhcp6ServerPort, svchost), permitNeighbours(set, ":nd-local", "fe80::/10"),
          permitNeighbours(set, ":nd-group", "ff02::/16")};
}

}  // namespace windows::rampart

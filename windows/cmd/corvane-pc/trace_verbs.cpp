#include <charconv>
#include <ostream>

#include "platform/model/dos_devices.h"
#include "platform/model/event_trace.h"
#include "platform/winpath.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

using platform::model::ModelEventTracing;

base::Result<uint32_t> number(std::string_view text) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return base::Fail("not a number: " + std::string(text));
  return v;
}

// One line per session: its name, handle and consumers, then one line per enabled provider.
int sessions(const Context& ctx, ModelEventTracing& tracing) {
  auto all = tracing.Sessions();
  if (!all) return ctx.Fail(all.error());
  for (const auto& s : *all) {
    ctx.Out() << s.name << " handle " << s.handle << " consumers " << s.consumers << "\n";
    for (const auto& p : s.providers) {
      ctx.Out() << "  " << p.provider.ToString() << " level " << int(p.level) << " keywords 0x" << std::hex
                << p.keywords << std::dec << "\n";
    }
  }
  return 0;
}

// The device path of a program file on one of the PC's drives, in the case Windows writes it.
base::Result<std::string> devicePath(const platform::StandInPc& pc, std::string_view winPath) {
  platform::model::ModelDosDevices devices(pc);
  auto id = devices.AppId(winPath);  // refuses a missing file
  if (!id) return base::Fail(id.error());
  auto names = devices.Query(winPath.substr(0, 2));
  if (!names) return base::Fail(names.error());
  return names->front() + std::string(winPath.substr(2));
}

int emitted(const Context& ctx, const base::Result<size_t>& sent) {
  if (!sent) return ctx.Fail(sent.error());
  ctx.Out() << *sent << "\n";
  return 0;
}

int network(const Context& ctx, ModelEventTracing& tracing, Args args, bool send) {
  if (args.size() < 4 || args.size() > 5) return ctx.Fail("say PID BYTES ADDRESS [udp]");
  auto pid = number(args[1]);
  auto bytes = number(args[2]);
  if (!pid) return ctx.Fail(pid.error());
  if (!bytes) return ctx.Fail(bytes.error());
  if (args.size() == 5 && args[4] != "udp") return ctx.Fail("say udp or nothing after the address");
  platform::model::NetworkEvent e{*pid, *bytes, send, args.size() == 5, args[3]};
  auto event = platform::model::KernelNetworkEvent(e);
  if (!event) return ctx.Fail(event.error());
  return emitted(ctx, tracing.Emit(*event));
}

int traffic(const Context& ctx, Args args) {
  ModelEventTracing tracing(*ctx.Pc());
  std::string_view what = args[0];
  if (what == "sessions" && args.size() == 1) return sessions(ctx, tracing);
  if (what == "send" || what == "recv") return network(ctx, tracing, args, what == "send");
  if (what == "start" && args.size() == 3) {
    auto pid = number(args[1]);
    if (!pid) return ctx.Fail(pid.error());
    auto path = devicePath(*ctx.Pc(), args[2]);
    if (!path) return ctx.Fail(path.error());
    return emitted(ctx, tracing.Emit(platform::model::KernelProcessStart(*pid, 4, 1, *path)));
  }
  if (what == "stop" && args.size() == 2) {
    if (auto r = tracing.Stop(args[1]); !r) return ctx.Fail(r.error());
    return 0;
  }
  if (what == "break" && args.size() == 3) return emitted(ctx, tracing.Break(args[1], args[2]));
  if (what == "refuse" && args.size() >= 2) {
    bool start = false;
    std::vector<platform::Guid> providers;
    for (const std::string& a : args.subspan(1)) {
      if (a == "start") {
        start = true;
      } else if (a == "network" || a == "process") {
        providers.push_back(*platform::ParseGuid(a == "network" ? platform::model::KernelNetworkProvider
                                                                : platform::model::KernelProcessProvider));
      } else if (a != "none") {
        return ctx.Fail("say start, network, process or none");
      }
    }
    if (auto r = tracing.Refuse(start, providers); !r) return ctx.Fail(r.error());
    return 0;
  }
  return ctx.Fail("say sessions, start, send, recv, stop, break or refuse, with their arguments");
}

constexpr Verb kVerbs[] = {
    {"traffic",
     "sessions | start PID WINPATH | send|recv PID BYTES ADDRESS [udp] | stop NAME | break NAME TEXT | "
     "refuse start|network|process|none...",
     "event tracing: lists the trace sessions, emits a process start or a network event of the kernel's providers "
     "(prints how many consumers took it), stops a session, breaks its delivery, or refuses tracing",
     1, 5, true, traffic},
};

}  // namespace

std::span<const Verb> TraceVerbs() { return kVerbs; }

}  // namespace windows::pc

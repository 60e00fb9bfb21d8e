#include "platform/netstack/conn.h"

#include <algorithm>

#include "platform/netstack/stack_core.h"

namespace platform::netstack {
namespace {

base::Error closedHere() { return base::Closed("netstack: connection closed"); }

bool passed(base::Time deadline, base::Time now) { return deadline != base::Time{} && now >= deadline; }

}  // namespace

Conn::Conn(std::shared_ptr<StackCore> core, std::shared_ptr<Tcb> tcb) : core_(std::move(core)), tcb_(std::move(tcb)) {}

Conn::~Conn() { Close(); }

base::Result<size_t> Conn::Read(std::span<char> into, base::Time deadline) {
  size_t n = 0;
  {
    auto lock = core_->Lock();
    while (true) {
      if (tcb_->ReadClosed()) return base::Fail(closedHere());
      if (into.empty()) return 0;
      if (tcb_->Readable() > 0) {
        n = tcb_->Read(into, core_->Pending());
        break;
      }
      if (tcb_->Failure()) return base::Fail(*tcb_->Failure());
      if (tcb_->PeerClosed() || tcb_->Done()) return 0;
      if (passed(deadline, core_->Now())) return base::Fail(base::TimedOut("netstack: timed out"));
      tcb_->WakeAt(deadline);
      tcb_->Wake().wait(lock);
    }
  }
  core_->Flush();
  return n;
}

base::Result<void> Conn::Write(std::string_view bytes, base::Time deadline) {
  // Errors are looked at only while bytes remain: a reset that lands after the last byte was queued
  // belongs to the next call.
  do {
    {
      auto lock = core_->Lock();
      while (true) {
        if (tcb_->WriteClosed()) return base::Fail(closedHere());
        if (tcb_->Failure()) return base::Fail(*tcb_->Failure());
        if (tcb_->Done()) return base::Fail(closedHere());
        if (bytes.empty()) return {};
        size_t room = tcb_->WriteRoom();
        if (room > 0) {
          size_t n = std::min(room, bytes.size());
          tcb_->Write(bytes.substr(0, n), core_->Now(), core_->Pending());
          bytes.remove_prefix(n);
          break;
        }
        if (passed(deadline, core_->Now())) return base::Fail(base::TimedOut("netstack: timed out"));
        tcb_->WakeAt(deadline);
        tcb_->Wake().wait(lock);
      }
    }
    core_->Flush();
  } while (!bytes.empty());
  return {};
}

void Conn::CloseWrite() {
  {
    auto lock = core_->Lock();
    base::Time now = core_->Now();
    tcb_->CloseWrite(now, core_->Pending());
    core_->Settle(tcb_, now);
  }
  core_->Flush();
}

void Conn::Close() {
  {
    auto lock = core_->Lock();
    base::Time now = core_->Now();
    tcb_->CloseRead(now);
    tcb_->CloseWrite(now, core_->Pending());
    core_->Settle(tcb_, now);
  }
  core_->Flush();
}

void Conn::Abort() {
  {
    auto lock = core_->Lock();
    tcb_->Abort(closedHere(), core_->Pending());
    tcb_->CloseRead(core_->Now());
    core_->Settle(tcb_, core_->Now());
  }
  core_->Flush();
}

Address Conn::LocalAddress() const { return tcb_->Endpoints().local; }
uint16_t Conn::LocalPort() const { return tcb_->Endpoints().localPort; }
Address Conn::RemoteAddress() const { return tcb_->Endpoints().remote; }
uint16_t Conn::RemotePort() const { return tcb_->Endpoints().remotePort; }

}  // namespace platform::netstack

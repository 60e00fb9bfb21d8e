// All state sits under one lock: the open sockets, what each has in flight by ID, and the
// deadlines in the order the questions went out (every exchange has the same limit, so the
// oldest is always in front). Sending happens under the lock on the asker's thread; the
// callbacks run outside it, after the state has moved on.

#include "windows/names/udp_upstreams.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/crypto.h"
#include "platform/net.h"
#include "windows/names/message.h"

namespace windows::names {

namespace {

constexpr size_t ReplyBuffer = 4096;
constexpr size_t ReplyBatch = 32;

// One question and where it stands among its servers.
struct Exchange {
  std::vector<uint8_t> query;  // as the asker sent it, its ID included
  std::vector<base::AddrPort> servers;
  size_t next = 0;  // the server to ask next
  UdpUpstreams::Done done;
};

struct Channel {
  base::AddrPort server;
  std::unique_ptr<platform::UdpSocket> sock;
  std::unordered_map<uint16_t, std::shared_ptr<Exchange>> inFlight;  // by the ID it went out under
  int carried = 0;
  bool retired = false;  // takes no new question; closed once nothing is in flight
};

struct Deadline {
  base::Time at;
  std::shared_ptr<Channel> channel;
  uint16_t id;
  const Exchange* exchange;
};

using Finished = std::vector<std::pair<std::shared_ptr<Exchange>, std::optional<std::vector<uint8_t>>>>;

void finish(Finished& finished) {
  for (auto& [ex, answer] : finished) ex->done(ex->query, std::move(answer));
  finished.clear();
}

// The reply answers the query: a response, with the question section as it was sent. A query
// whose question is not written out plainly is matched by its count of questions alone.
bool answers(std::span<const uint8_t> reply, std::span<const uint8_t> query) {
  if (reply.size() < HeaderSize || (FlagsOf(reply) & FlagQR) == 0) return false;
  if (reply[4] != query[4] || reply[5] != query[5]) return false;
  size_t end = QuestionEnd(query);
  if (end == 0) return true;
  return reply.size() >= end && std::equal(query.begin() + HeaderSize, query.begin() + static_cast<ptrdiff_t>(end),
                                           reply.begin() + HeaderSize);
}

}  // namespace

struct UdpUpstreams::State : std::enable_shared_from_this<State> {
  std::shared_ptr<const base::Clock> clock;
  std::shared_ptr<TaskCount> tasks;
  std::mutex mu;
  std::condition_variable timed;
  std::vector<std::shared_ptr<Channel>> current;  // the socket in use for each server
  std::vector<std::shared_ptr<Channel>> open;     // every socket not yet closed, retired ones too
  std::deque<Deadline> deadlines;
  size_t flights = 0;
  bool stopped = false;
  bool timing = false;  // the timer's task runs
  std::vector<uint8_t> random;
  size_t randomAt = 0;
  std::vector<uint8_t> wire;  // the query as it goes out

  std::optional<uint16_t> randomId() {
    if (randomAt + 2 > random.size()) {
      random.resize(512);
      if (!base::RandomBytes(random.data(), random.size())) return std::nullopt;
      randomAt = 0;
    }
    uint16_t id = static_cast<uint16_t>(random[randomAt] << 8 | random[randomAt + 1]);
    randomAt += 2;
    return id;
  }

  // An ID not in flight on the channel; none when the random source fails or the channel is
  // too full to find one quickly.
  std::optional<uint16_t> freeId(const Channel& ch) {
    for (int tries = 0; tries < 16; tries++) {
      auto id = randomId();
      if (!id) return std::nullopt;
      if (!ch.inFlight.contains(*id)) return id;
    }
    return std::nullopt;
  }

  std::shared_ptr<Channel> channelFor(const base::AddrPort& server) {
    for (const auto& ch : current) {
      if (ch->server == server) return ch;
    }
    auto sock = platform::DialUdp(server);
    if (!sock) return nullptr;
    auto ch = std::make_shared<Channel>();
    ch->server = server;
    ch->sock = std::move(*sock);
    current.push_back(ch);
    open.push_back(ch);
    tasks->Enter();
    std::thread([self = shared_from_this(), ch] { self->receive(ch); }).detach();
    return ch;
  }

  // Started at the first exchange, so a client that never sends costs no task.
  void startTimer() {
    if (timing) return;
    timing = true;
    tasks->Enter();
    std::thread([self = shared_from_this()] { self->timer(); }).detach();
  }

  void retire(const std::shared_ptr<Channel>& ch) {
    if (!ch->retired) {
      ch->retired = true;
      std::erase(current, ch);
    }
    closeWhenDone(ch);
  }

  void closeWhenDone(const std::shared_ptr<Channel>& ch) {
    if (!ch->retired || !ch->inFlight.empty()) return;
    ch->sock->Close();
    std::erase(open, ch);
  }

  // Sends the exchange to its next server that takes it; with none left it is finished
  // without an answer.
  void sendNext(const std::shared_ptr<Exchange>& ex, Finished& finished) {
    while (!stopped && ex->next < ex->servers.size()) {
      const base::AddrPort& server = ex->servers[ex->next++];
      auto ch = channelFor(server);
      if (!ch) continue;
      auto id = freeId(*ch);
      if (!id) {
        retire(ch);
        continue;
      }
      wire.assign(ex->query.begin(), ex->query.end());
      wire[0] = static_cast<uint8_t>(*id >> 8);
      wire[1] = static_cast<uint8_t>(*id);
      if (!ch->sock->SendTo(wire, server)) {
        retire(ch);
        continue;
      }
      ch->inFlight.emplace(*id, ex);
      deadlines.push_back(Deadline{clock->Now() + ExchangeLimit, ch, *id, ex.get()});
      startTimer();
      if (deadlines.size() == 1) timed.notify_one();
      if (++ch->carried >= QuestionsPerSocket) retire(ch);
      return;
    }
    flights--;
    finished.emplace_back(ex, std::nullopt);
  }

  void receive(std::shared_ptr<Channel> ch) {
    std::vector<uint8_t> store(ReplyBatch * ReplyBuffer);
    std::array<std::span<uint8_t>, ReplyBatch> into;
    for (size_t i = 0; i < ReplyBatch; i++) into[i] = std::span(store).subspan(i * ReplyBuffer, ReplyBuffer);
    std::array<platform::Datagram, ReplyBatch> got;
    Finished finished;
    for (;;) {
      auto taken = ch->sock->ReceiveMany(into, got);
      if (!taken) break;
      {
        std::lock_guard lk(mu);
        for (size_t i = 0; i < *taken; i++) take(ch, into[i].first(got[i].size), got[i], finished);
        closeWhenDone(ch);
      }
      finish(finished);
    }
    tasks->Leave();
  }

  // One datagram on the channel, under the lock.
  void take(const std::shared_ptr<Channel>& ch, std::span<const uint8_t> reply, const platform::Datagram& d,
            Finished& finished) {
    if (d.reset) {
      // The server's port is closed: everything in flight to it moves on at once.
      retire(ch);
      auto moving = std::move(ch->inFlight);
      ch->inFlight.clear();
      for (auto& [id, ex] : moving) sendNext(ex, finished);
      return;
    }
    if (d.truncated || reply.size() < HeaderSize) return;
    auto it = ch->inFlight.find(static_cast<uint16_t>(reply[0] << 8 | reply[1]));
    if (it == ch->inFlight.end() || !answers(reply, it->second->query)) {
      // Someone guesses at this socket: new questions go out from another port.
      retire(ch);
      return;
    }
    std::shared_ptr<Exchange> ex = std::move(it->second);
    ch->inFlight.erase(it);
    std::vector<uint8_t> answer(reply.begin(), reply.end());
    answer[0] = ex->query[0];
    answer[1] = ex->query[1];
    flights--;
    finished.emplace_back(std::move(ex), std::move(answer));
  }

  void timer() {
    Finished finished;
    std::unique_lock lk(mu);
    while (!stopped) {
      if (deadlines.empty()) {
        timed.wait(lk, [&] { return stopped || !deadlines.empty(); });
        continue;
      }
      base::Duration left = deadlines.front().at - clock->Now();
      // A clock set back makes the deadline look further than the limit: it counts as passed.
      if (left > base::Duration::zero() && left <= ExchangeLimit) {
        timed.wait_for(lk, left);
        continue;
      }
      Deadline d = std::move(deadlines.front());
      deadlines.pop_front();
      auto it = d.channel->inFlight.find(d.id);
      if (it == d.channel->inFlight.end() || it->second.get() != d.exchange) continue;
      std::shared_ptr<Exchange> ex = std::move(it->second);
      d.channel->inFlight.erase(it);
      closeWhenDone(d.channel);
      sendNext(ex, finished);
      if (!finished.empty()) {
        lk.unlock();
        finish(finished);
        lk.lock();
      }
    }
    lk.unlock();
    tasks->Leave();
  }
};

UdpUpstreams::UdpUpstreams(std::shared_ptr<const base::Clock> clock, std::shared_ptr<TaskCount> tasks)
    : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
  state_->tasks = std::move(tasks);
}

UdpUpstreams::~UdpUpstreams() { Stop(); }

bool UdpUpstreams::Ask(std::span<const uint8_t> query, std::vector<base::AddrPort> servers, Done done) {
  if (query.size() < HeaderSize) return false;
  auto ex = std::make_shared<Exchange>(Exchange{{query.begin(), query.end()}, std::move(servers), 0, std::move(done)});
  Finished finished;
  {
    std::lock_guard lk(state_->mu);
    if (state_->stopped || state_->flights >= MaxInFlight) return false;
    state_->flights++;
    state_->sendNext(ex, finished);
  }
  finish(finished);
  return true;
}

std::optional<std::vector<uint8_t>> UdpUpstreams::AskAndWait(std::span<const uint8_t> query,
                                                             std::vector<base::AddrPort> servers) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::vector<uint8_t>> answer;
  };
  auto w = std::make_shared<Wait>();
  bool asked = Ask(query, std::move(servers), [w](std::span<const uint8_t>, std::optional<std::vector<uint8_t>> got) {
    std::lock_guard lk(w->mu);
    w->answer = std::move(got);
    w->done = true;
    w->cv.notify_all();
  });
  if (!asked) return std::nullopt;
  std::unique_lock lk(w->mu);
  w->cv.wait(lk, [&] { return w->done; });
  return std::move(w->answer);
}

void UdpUpstreams::Stop() {
  Finished finished;
  {
    std::lock_guard lk(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
    for (const auto& ch : state_->open) {
      for (auto& [id, ex] : ch->inFlight) finished.emplace_back(std::move(ex), std::nullopt);
      ch->inFlight.clear();
      ch->sock->Close();
    }
    state_->open.clear();
    state_->current.clear();
    state_->deadlines.clear();
    state_->flights = 0;
    state_->timed.notify_all();
  }
  finish(finished);
}

}  // namespace windows::names

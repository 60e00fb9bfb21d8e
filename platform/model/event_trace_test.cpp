#include "platform/model/event_trace.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/encoding.h"
#include "platform/posix/test_pc.h"

namespace platform::model {
namespace event_trace_test {

void put(std::string& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A real-time properties block with the name at 120 and an empty log-file name at 632.
std::string block() {
  std::string b(640, '\0');
  put(b, 0, 640);
  put(b, 40, 1);
  put(b, 44, 0x20000);
  put(b, 48, 64);
  put(b, 52, 4);
  put(b, 56, 32);
  put(b, 64, 0x100);
  put(b, 112, 632);
  put(b, 116, 120);
  return b;
}

TEST(ModelEventTracing, StartChecksThePropertiesBlock) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    bool ok;
  } cases[] = {
      {"as built", [](std::string&) {}, true},
      {"size not its length", [](std::string& b) { put(b, 0, 600); }, false},
      {"too short", [](std::string& b) { b.resize(100); }, false},
      {"no traced identifier", [](std::string& b) { put(b, 44, 0); }, false},
      {"not real-time", [](std::string& b) { put(b, 64, 0); }, false},
      {"no buffer size", [](std::string& b) { put(b, 48, 0); }, false},
      {"more least buffers than most", [](std::string& b) { put(b, 52, 40); }, false},
      {"name outside the block", [](std::string& b) { put(b, 116, 700); }, false},
      {"a log file named", [](std::string& b) { b[632] = 'x'; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    posix::TestPc pc;
    ModelEventTracing tracing(pc.Pc());
    std::string b = block();
    c.spoil(b);
    auto started = tracing.Start("Corvane Traffic", b);
    EXPECT_EQ(started.has_value(), c.ok);
    if (!started) {
      EXPECT_EQ(started.error().What(), "the parameter is incorrect");
    }
  }
}

TEST(ModelEventTracing, SessionsOutliveTheirStarterUntilStoppedByName) {
  posix::TestPc pc;
  {
    ModelEventTracing first(pc.Pc());
    ASSERT_TRUE(*first.Start("Corvane Traffic", block()));
  }
  ModelEventTracing again(pc.Pc());
  auto taken = again.Start("corvane traffic", block());
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);  // the name is in use, in any case
  EXPECT_TRUE(again.Stop("Corvane Traffic"));
  EXPECT_TRUE(again.Stop("Corvane Traffic").error().IsNotFound());
  EXPECT_TRUE(again.OpenRealTime("Corvane Traffic", [](const TraceEvent&) {}).error().IsNotFound());
}

TEST(ModelEventTracing, ConsumersGetTheEventsTheirProvidersTakeInOrderUntilTheStop) {
  posix::TestPc pc;
  ModelEventTracing tracing(pc.Pc());
  auto session = *tracing.Start("Corvane Traffic", block());
  ASSERT_TRUE(session);
  const Guid network = *ParseGuid(KernelNetworkProvider);
  ASSERT_TRUE(tracing.Enable(*session, network, 4, KernelNetworkIpv4));
  std::vector<TraceEvent> got;
  auto consumer = tracing.OpenRealTime("Corvane Traffic", [&](const TraceEvent& e) { got.push_back(e); });
  ASSERT_TRUE(consumer);
  base::Result<> ended;
  std::thread reader([&] { ended = (*consumer)->Process(); });

  auto v4 = *KernelNetworkEvent({1200, 100, true, false, "93.184.216.34"});
  auto v6 = *KernelNetworkEvent({1200, 200, false, true, "2001:db8::1"});
  TraceEvent verbose = v4;
  verbose.level = 5;
  EXPECT_EQ(*tracing.Emit(v4), 1u);
  EXPECT_EQ(*tracing.Emit(v6), 0u);       // IPv6 was not asked for
  EXPECT_EQ(*tracing.Emit(verbose), 0u);  // above the level
  EXPECT_EQ(*tracing.Emit(KernelProcessStart(1300, 4, 1, "\\Device\\HarddiskVolume3\\a.exe")), 0u);
  auto udp = *KernelNetworkEvent({1201, 7, false, true, "10.1.2.3"});
  EXPECT_EQ(*tracing.Emit(udp), 1u);
  ASSERT_TRUE(tracing.Stop("Corvane Traffic"));
  reader.join();
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 10);
  EXPECT_EQ(got[0].data, v4.data);
  EXPECT_EQ(got[1].id, 43);
  // Process number, byte count and the destination in the kernel's layout.
  EXPECT_EQ(got[1].data.substr(0, 12), std::string("\xb1\x04\0\0\x07\0\0\0\x0a\x01\x02\x03", 12));
}

TEST(ModelEventTracing, ABrokenDeliveryEndsProcessingWithItsText) {
  posix::TestPc pc;
  ModelEventTracing tracing(pc.Pc());
  ASSERT_TRUE(*tracing.Start("t", block()));
  auto consumer = tracing.OpenRealTime("t", [](const TraceEvent&) {});
  ASSERT_TRUE(consumer);
  EXPECT_EQ(tracing.Sessions()->at(0).consumers, 1u);
  ASSERT_EQ(*tracing.Break("t", "the buffers were lost"), 1u);
  auto ended = (*consumer)->Process();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().What(), "the buffers were lost");
  consumer->reset();
  EXPECT_EQ(tracing.Sessions()->at(0).consumers, 0u);
}

TEST(ModelEventTracing, TheProcessStartCarriesTheDevicePathInUtf16) {
  TraceEvent e = KernelProcessStart(1200, 4, 1, "\\Device\\HarddiskVolume3\\Apps\\Zoom.exe");
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(e.data.substr(0, 4), std::string("\xb0\x04\0\0", 4));
  std::string wide = *base::Utf16LeFromUtf8("\\Device\\HarddiskVolume3\\Apps\\Zoom.exe");
  EXPECT_EQ(e.data.substr(24, wide.size() + 2), wide + std::string(2, '\0'));
}

}  // namespace event_trace_test
}  // namespace platform::model

#include "windows/desk/routing.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/desk/bridge.h"
#include "windows/desk/test_service.h"

namespace windows::desk {
namespace routing_test {

TEST(Patience, EachOperationWaitsItsOwnTime) {
  struct Case {
    std::string_view op;
    int seconds;
  };
  const Case cases[] = {
      {"update", 2100},     {"ask", 180},         {"sync", 180},
      {"enrol", 180},       {"speed", 180},       {"sites", 120},
      {"study", 120},       {"leave", 120},       {"family", 120},
      {"pwCheck", 120},     {"usbScan", 120},     {"secureFix", 120},
      {"healthCheck", 120}, {"secureCheck", 120}, {"state", 30},
      {"notices", 30},      {"blockAll", 30},     {"", 30},
      {"Update", 30},       {"update ", 30},
  };
  for (const auto& c : cases) EXPECT_EQ(Patience(c.op), base::seconds(c.seconds)) << c.op;
}

TEST(LocalOps, TheCleanOperationsStayInTheWindow) {
  for (std::string_view op : {"cleanScan", "cleanRun", "protectAdd", "protectRemove", "openSettings", "dupes"}) {
    EXPECT_TRUE(IsLocalOp(op)) << op;
  }
  for (std::string_view op : {"state", "clean", "CleanRun", "cleanrun", ""}) EXPECT_FALSE(IsLocalOp(op)) << op;
}

// Every outcome of one request, with what the service was sent.
TEST(Router, EveryOutcomeOfARequest) {
  enum class Service { Replies, Extra, NotJson, Drops, Stopped };
  struct Case {
    std::string name;
    std::string text;
    Service service;
    std::string answer;
    std::vector<std::string> sent;
  };
  const std::string reply = R"({"ok":true,"words":"Done.","state":null})";
  const Case cases[] = {
      {"a reply is passed on",
       R"({"op":"blockAll","on":true})",
       Service::Replies,
       R"({"ok":true,"words":"Done."})",
       {R"({"op":"blockAll","on":true})"}},
      {"keys matched without regard to case, unknown ones left out",
       R"({"OP":"pause","After":5,"x":[1]})",
       Service::Replies,
       R"({"ok":true,"words":"Done."})",
       {R"({"op":"pause","after":5})"}},
      {"only the reply's own keys reach the page",
       R"({"op":"state"})",
       Service::Extra,
       R"({"ok":true})",
       {R"({"op":"state"})"}},
      {"a reply that is not JSON",
       R"({"op":"state"})",
       Service::NotJson,
       std::string(kStillWorking),
       {R"({"op":"state"})"}},
      {"the exchange breaks off", R"({"op":"sync"})", Service::Drops, std::string(kStillWorking), {R"({"op":"sync"})"}},
      {"the service is not running", R"({"op":"state"})", Service::Stopped, "", {}},
      {"a text that is not JSON", "hello", Service::Replies, R"({"ok":false})", {}},
      {"JSON that is not a request", R"(["state"])", Service::Replies, R"({"ok":false})", {}},
      {"a local operation",
       R"({"op":"protectAdd","path":"C:\\Users\\ann"})",
       Service::Replies,
       R"({"local":"protectAdd C:\\Users\\ann"})",
       {}},
      {"cleanRun goes to the cleaner front",
       R"({"op":"cleanRun","list":["temp"]})",
       Service::Replies,
       R"({"local":"cleanRun "})",
       {}},
  };
  for (const auto& c : cases) {
    testing::TestService service;
    switch (c.service) {
      case Service::Replies: service.Answer(reply); break;
      case Service::Extra: service.Answer(R"({"ok":true,"unknown":"kept out","notices":null})"); break;
      case Service::NotJson: service.Answer("not json"); break;
      case Service::Drops:
        service.Start([](std::string_view) -> base::Result<std::string> { return base::Fail("dropped"); });
        break;
      case Service::Stopped: break;
    }
    // The cleaner front's stand-in tells which request it was handed.
    Router router(service.Pipes(), [](const core::Request& r) {
      base::json::Value out = {{"local", r.Op + " " + r.Path}};
      return out.dump();
    });
    EXPECT_EQ(router.Answer(c.text), c.answer) << c.name;
    EXPECT_EQ(service.Lines(), c.sent) << c.name;
  }
}

TEST(DoneScript, TheAnswerTravelsAsAJsonString) {
  struct Case {
    int64_t id;
    std::string answer;
    std::string script;
  };
  const Case cases[] = {
      {7, R"({"ok":false})", R"(window.qxDone(7,"{\"ok\":false}"))"},
      {8, "", R"(window.qxDone(8,""))"},
      {9, "a\\b\nc\"d", R"(window.qxDone(9,"a\\b\nc\"d"))"},
      {10, "\u2028\u2029</script><b onclick=x>",
       R"(window.qxDone(10,"\u2028\u2029\u003c/script\u003e\u003cb onclick=x\u003e"))"},
      {-1, "x", R"(window.qxDone(-1,"x"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoneScript(c.id, c.answer), c.script) << c.id;
}

}  // namespace routing_test
}  // namespace windows::desk

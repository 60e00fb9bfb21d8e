#include "platform/bound_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/json.h"

namespace bound_calls_test {

using platform::AnswerCall;
using platform::BoundFunctions;

// Two functions: one echoing its arguments, one answering text that is not JSON.
struct Fixture {
  std::vector<std::string> seen;
  BoundFunctions functions;
  Fixture() {
    functions["echo"] = [this](const base::json::Value& args) {
      seen.push_back(args.dump());
      return args.dump();
    };
    functions["loose"] = [this](const base::json::Value&) {
      seen.push_back("loose");
      return std::string("not json");
    };
  }
};

TEST(BoundCalls, ACallOfABoundFunctionIsAnsweredWithItsNumberAndResult) {
  struct Case {
    std::string message;
    std::string script;
  } cases[] = {
      {R"({"call":7,"name":"echo","args":[1,"two"]})", R"(window.__corvaneReturn(7,"[1,\"two\"]"))"},
      {R"({"call":1,"name":"echo","args":[]})", R"(window.__corvaneReturn(1,"[]"))"},
      // What is not JSON goes back as null.
      {R"({"call":2,"name":"loose","args":[]})", R"(window.__corvaneReturn(2,"null"))"},
      // Text that could end a script element or a line of script stays inside the string.
      {R"({"call":3,"name":"echo","args":["</script>\u2028"]})",
       R"(window.__corvaneReturn(3,"[\"\u003c/script\u003e\u2028\"]"))"},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_EQ(AnswerCall(f.functions, c.message), c.script) << c.message;
  }
}

TEST(BoundCalls, WhatIsNotACallOfABoundFunctionRunsNothing) {
  const std::string messages[] = {
      "",
      "hello",
      R"([1,2])",
      R"({"call":1,"name":"unbound","args":[]})",
      R"({"call":"1","name":"echo","args":[]})",
      R"({"call":1.5,"name":"echo","args":[]})",
      R"({"call":1,"name":7,"args":[]})",
      R"({"call":1,"name":"echo"})",
      R"({"call":1,"name":"echo","args":{"a":1}})",
      R"({"name":"echo","args":[]})",
      // Names are matched exactly: no other function by a name that differs in case.
      R"({"call":1,"name":"Echo","args":[]})",
  };
  for (const auto& m : messages) {
    Fixture f;
    EXPECT_EQ(AnswerCall(f.functions, m), std::nullopt) << m;
    EXPECT_TRUE(f.seen.empty()) << m;
  }
}

TEST(BoundCalls, TheGlueNamesEveryBoundFunction) {
  Fixture f;
  EXPECT_EQ(platform::FillNames("for (const n of NAMES) bind(n);", f.functions),
            R"(for (const n of ["echo","loose"]) bind(n);)");
  std::string glue = platform::BindScript("window.test.channel", f.functions);
  EXPECT_NE(glue.find(R"(const channel = window.test.channel;)"), std::string::npos) << glue;
  EXPECT_NE(glue.find(R"(for (const name of ["echo","loose"]))"), std::string::npos) << glue;
}

}  // namespace bound_calls_test

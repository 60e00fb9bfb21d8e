// A call is checked whole before any function runs: a number, a bound name and a list of
// arguments.
#include "platform/bound_calls.h"

#include <cstdint>

#include "base/json.h"
#include "embedded/bind_script.h"

namespace platform {

std::optional<std::string> AnswerCall(const BoundFunctions& functions, std::string_view message) {
  auto call = base::json::Parse(message);
  if (!call || !call->is_object()) return std::nullopt;
  auto number = call->find("call");
  auto name = call->find("name");
  auto args = call->find("args");
  if (number == call->end() || !number->is_number_integer() || name == call->end() || !name->is_string() ||
      args == call->end() || !args->is_array()) {
    return std::nullopt;
  }
  auto fn = functions.find(name->get<std::string>());
  if (fn == functions.end()) return std::nullopt;
  std::string answer = fn->second(*args);
  if (!base::json::Parse(answer)) answer = "null";
  return "window.__corvaneReturn(" + std::to_string(number->get<int64_t>()) + "," + base::json::Encode(answer) + ")";
}

std::string BindScript(std::string_view channel, const BoundFunctions& functions) {
  std::string glue(embedded::bind_script());
  constexpr std::string_view kMark = "CHANNEL";
  if (auto at = glue.find(kMark); at != std::string::npos) glue.replace(at, kMark.size(), channel);
  return FillNames(glue, functions);
}

std::string FillNames(std::string_view glue, const BoundFunctions& functions) {
  base::json::Value names = base::json::Value::array();
  for (const auto& [name, fn] : functions) names.push_back(name);
  std::string script(glue);
  constexpr std::string_view kMark = "NAMES";
  if (auto at = script.find(kMark); at != std::string::npos) script.replace(at, kMark.size(), names.dump());
  return script;
}

}  // namespace platform

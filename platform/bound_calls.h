#pragma once

// The bound functions' traffic between a page and the program, the same for every browser
// view: the page's glue script sends each call as the JSON text
// {"call": n, "name": "...", "args": [...]} on the view's message channel, and the program
// answers with a script that hands the call's number and the result, as JSON text, to the
// page's return function. Only names bound by the program are called; a malformed call or an
// unknown name is answered with nothing, and a function's answer that is not JSON goes back
// as null, so nothing but JSON ever reaches the page from a function.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser_window.h"

namespace platform {

using BoundFunctions = std::map<std::string, HostFunction, std::less<>>;

// Runs the call the message names and answers the script that returns its result to the page;
// nothing for a message that is not a call of a bound function.
std::optional<std::string> AnswerCall(const BoundFunctions& functions, std::string_view message);

// The page's glue script (bind.js) over the view's message channel, a script expression that
// the browser backend names (an object with postMessage), for the bound functions.
std::string BindScript(std::string_view channel, const BoundFunctions& functions);

// A glue script with the names of the bound functions put in place of its NAMES mark.
std::string FillNames(std::string_view glue, const BoundFunctions& functions);

}  // namespace platform

#pragma once
// The page's calls out to the program: the call message the page runtime
// sends, and the script that hands the call its result.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrova {

// A call from the page: operation name and its arguments as a JSON array;
// gives the JSON result or an error text.
using PageCallHandler =
    std::function<Result<std::string>(const std::string& method, const std::string& argsJson)>;

// The script that settles the call in `message` with what `handler` gives
// for it; nothing when the message is not a call.
std::optional<std::string> answerPageCall(const PageCallHandler& handler, std::string_view message);

}  // namespace kestrova

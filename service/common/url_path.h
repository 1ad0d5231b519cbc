#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlets {

// Decodes each %XX escape of a request path exactly once ("+" stays "+").
// nullopt for a malformed escape and for an escape that yields a NUL byte.
std::optional<std::string> PercentDecode(std::string_view path);

}  // namespace vorlets

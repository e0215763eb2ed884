// Reading parameters from a request's query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::http {

// The first occurrence of parameter `name` in `query`, percent-decoded with "+" read as a space;
// empty when absent. Pairs that cannot be decoded (a bad escape, a ";") are passed over.
std::string QueryParameter(std::string_view query, std::string_view name);

// Percent-decodes one query component ("+" is a space); nullopt for a malformed escape.
std::optional<std::string> DecodeQueryComponent(std::string_view text);

}  // namespace velmora::http

#include "check/origin_reach.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"

namespace velmora::check {
namespace {

bool IsLoopbackIpv4(std::string_view host) {
  // Four decimal parts of 0..255, the first 127.
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  if (EqualsIgnoringAsciiCase(host, "localhost")) return true;
  constexpr std::string_view kLocalhostSuffix = ".localhost";
  if (host.size() > kLocalhostSuffix.size() &&
      EqualsIgnoringAsciiCase(host.substr(host.size() - kLocalhostSuffix.size()),
                              kLocalhostSuffix)) {
    return true;
  }
  return IsLoopbackIpv4(host);
}

std::optional<std::string> MixedContentObstacle(std::string_view origin, std::string_view host) {
  constexpr std::string_view kHttps = "https://";
  if (origin.size() < kHttps.size() ||
      !EqualsIgnoringAsciiCase(origin.substr(0, kHttps.size()), kHttps) || IsLoopbackHost(host)) {
    return std::nullopt;
  }
  return "pages from " + std::string(origin) + " can never use the service at " +
         std::string(host) +
         ": a page loaded over https may call plain http only on its own machine (localhost), and "
         "the browser blocks any other call as mixed content; open the front end in a browser on "
         "the workstation itself, where it calls http://localhost:8080";
}

}  // namespace velmora::check

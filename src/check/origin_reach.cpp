#include "check/origin_reach.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/front_end_origins.h"

namespace velmora::check {
namespace {

// Four decimal parts of 0..255; with `first`, the first part must be that.
bool IsIpv4(std::string_view host, std::optional<int> first = std::nullopt) {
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
    if (value > 255 || (parts == 0 && first && value != *first)) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view WithoutBrackets(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  host = WithoutBrackets(host);
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  if (EqualsIgnoringAsciiCase(host, "localhost")) return true;
  if (EndsWithIgnoringAsciiCase(host, ".localhost")) return true;
  return IsIpv4(host, 127);
}

bool IsAddressOrLocalName(std::string_view host) {
  host = WithoutBrackets(host);
  // A host name never holds a colon: with one, it is an IPv6 address.
  return IsIpv4(host) || host.find(':') != std::string_view::npos ||
         EndsWithIgnoringAsciiCase(host, ".local");
}

std::string OriginHost(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  std::string_view rest =
      scheme_end == std::string_view::npos ? origin : origin.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    rest = rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return AsciiLowered(rest);
}

bool IsHostedOrigin(std::string_view origin) {
  constexpr std::string_view kHttps = "https://";
  return origin.size() > kHttps.size() &&
         EqualsIgnoringAsciiCase(origin.substr(0, kHttps.size()), kHttps) &&
         !IsLoopbackHost(OriginHost(origin));
}

std::string SerializedOrigin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return AsciiLowered(url);
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = AsciiLowered(url.substr(0, authority_end));
  const std::string_view scheme = std::string_view(origin).substr(0, scheme_end);
  const std::string_view default_port = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
  if (!default_port.empty() && origin.ends_with(default_port)) {
    origin.resize(origin.size() - default_port.size());
  }
  return origin;
}

bool IsFrontEndOrigin(std::string_view origin) {
  return std::ranges::find(kFrontEndOrigins, origin) != kFrontEndOrigins.end();
}

std::optional<Verdict> OriginReachVerdict(std::string_view origin, std::string_view host) {
  const std::string from(origin);
  const std::string at(host);
  if (!IsFrontEndOrigin(origin)) {
    std::string own;
    for (std::string_view front_end : kFrontEndOrigins) {
      own += (own.empty() ? "" : ", ") + std::string(front_end);
    }
    return Verdict{Verdict::Level::kFail, "origin",
                   "pages from " + from +
                       " can never use the service, which serves only its front end's origins (" +
                       own +
                       "): browsers withhold every answer from pages of that origin and the "
                       "service refuses their writes, whatever permission or policy is set (check "
                       "the address the browser shows, with http or https and the port)"};
  }
  if (!IsHostedOrigin(origin)) return std::nullopt;
  if (IsLoopbackHost(host)) {
    return Verdict{Verdict::Level::kWarn, "origin",
                   "pages from " + from + " call the service at " + at +
                       " on this computer: Edge and Chrome block a call that passes fetch(url, "
                       "{targetAddressSpace: 'local'}) (or 'private') to this computer's own "
                       "address, so the front end passes 'loopback' or nothing there"};
  }
  const std::string naming =
      IsAddressOrLocalName(host)
          ? "Called by " + at +
                ", an IP address or a .local name, the call is then exempt from "
                "mixed content."
          : "Called by the plain name " + at +
                ", the front end must pass fetch(url, {targetAddressSpace: 'local'}) (or "
                "'private', an older name Chromium still takes), else the browser blocks the call "
                "as mixed content (an IP address or a .local name needs nothing more).";
  return Verdict{Verdict::Level::kWarn, "origin",
                 "pages from " + from + " can use the service at " + at +
                     " only in Edge and Chrome, once the browser allows the site local network "
                     "access (the user at its prompt, or a policy: "
                     "LocalNetworkAccessAllowedForUrls, see docs\\windows.md). " +
                     naming +
                     " Firefox blocks every such call as mixed content, permission or not."};
}

}  // namespace velmora::check

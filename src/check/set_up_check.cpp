#include "check/set_up_check.h"

#include <array>

#include "base/front_end_origins.h"
#include "base/product.h"
#include "base/time.h"
#include "check/installation_query.h"
#include "check/installation_verdicts.h"
#include "check/local_network_policy_query.h"
#include "check/origin_reach.h"
#include "check/sample_document.h"

namespace velmora::check {
namespace {

const std::string kLogHint =
    "its log is logs\\velmora.log in its working folder (C:\\ProgramData\\" +
    std::string(kProductName) + " for the installed service)";

// The likely cause of a failed exchange, in words for whoever sets up the workstation.
std::string Explain(const ProbeFailure& failure, const Endpoint& endpoint) {
  const std::string where = endpoint.host + ":" + endpoint.port;
  using Kind = ProbeFailure::Kind;
  switch (failure.kind) {
    case Kind::kUnknownHost:
      return "the name " + endpoint.host + " is not known (" + failure.message +
             "); check the spelling or use the workstation's IP address";
    case Kind::kRefused:
      return "connection refused by " + where +
             ": the service is not running there, or the port is blocked";
    case Kind::kConnectTimedOut:
      return "no answer from " + where +
             " in time: a firewall drops the packets (on the workstation, the inbound rule for "
             "TCP " +
             endpoint.port + " must allow this computer), or the address is wrong";
    case Kind::kReplyTimedOut:
      return "connected to " + where +
             ", but no complete answer came in time: the service is stuck or the machine is "
             "overloaded; " +
             kLogHint;
    case Kind::kOther:
      break;
  }
  return "the exchange with " + where + " failed: " + failure.message;
}

std::string ExplainStatus(const ProbeReply& reply) {
  std::string body = reply.body.substr(0, 300);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (reply.status == 500) {
    return "the service answered 500 with the reason \"" + body + "\"; " + kLogHint;
  }
  return "the service answered " + std::to_string(reply.status) +
         (body.empty() ? std::string() : " \"" + body + "\"") +
         ": is this really the service on this port?";
}

class Steps {
 public:
  Steps(const CheckOptions& options, std::ostream& out) : options_(options), out_(out) {}

  // One exchange; a failure prints the step's FAIL line and returns nothing.
  std::optional<ProbeReply> Exchange(const char* step, const ProbeRequest& request) {
    auto reply = check::Exchange(options_.endpoint, request, options_.time_limit);
    if (!reply) {
      Fail(step, Explain(reply.error(), options_.endpoint));
      return std::nullopt;
    }
    return std::move(*reply);
  }
  std::optional<ProbeReply> ExpectOk(const char* step, const ProbeRequest& request) {
    auto reply = Exchange(step, request);
    if (reply && reply->status != 200) {
      Fail(step, ExplainStatus(*reply));
      return std::nullopt;
    }
    return reply;
  }
  void Pass(const char* step, const std::string& text) {
    out_ << "PASS " << step << ": " << text << "\n";
  }
  void Fail(const char* step, const std::string& text) {
    out_ << "FAIL " << step << ": " << text << "\n";
    all_passed_ = false;
  }
  // Something to look at that does not stop the set-up from working.
  void Warn(const char* step, const std::string& text) {
    out_ << "WARN " << step << ": " << text << "\n";
    ++warnings_;
  }
  void Report(const Verdict& verdict) {
    switch (verdict.level) {
      case Verdict::Level::kPass:
        return Pass(verdict.step.c_str(), verdict.text);
      case Verdict::Level::kWarn:
        return Warn(verdict.step.c_str(), verdict.text);
      case Verdict::Level::kFail:
        return Fail(verdict.step.c_str(), verdict.text);
    }
  }
  CheckOutcome outcome() const { return {.passed = all_passed_, .warnings = warnings_}; }

 private:
  const CheckOptions& options_;
  std::ostream& out_;
  bool all_passed_ = true;
  int warnings_ = 0;
};

// The signal document has one array per lead; each must be there and hold samples.
std::optional<std::string> MissingLead(const std::string& json) {
  constexpr std::array<const char*, 12> kKeys = {"I",  "II", "III", "aVR", "aVL", "aVF",
                                                 "V1", "V2", "V3",  "V4",  "V5",  "V6"};
  for (const char* key : kKeys) {
    const std::string opening = "\"" + std::string(key) + "\":[";
    const auto at = json.find(opening);
    if (at == std::string::npos || json.compare(at + opening.size(), 1, "]") == 0) return key;
  }
  return std::nullopt;
}

}  // namespace

CheckOutcome RunSetUpCheck(const CheckOptions& options, std::ostream& out) {
  Steps steps(options, out);
  const std::string where = options.endpoint.host + ":" + options.endpoint.port;

  // On the workstation itself, the installation first: it says why a service that does not
  // answer is not running.
  const bool on_workstation = IsLoopbackHost(options.endpoint.host);
  if (on_workstation) {
    if (auto installation = QueryInstallation()) {
      for (const Verdict& verdict : JudgeInstallation(*installation)) steps.Report(verdict);
    }
  }
  // What the browsers will do with the origin's pages: no service can change it, so it is said
  // before any service is asked. Where the browsers' policies can be read, for every hosted
  // origin of the front end; elsewhere for the origin asked about, when it is one.
  const std::optional<std::string> origin =
      options.origin ? std::optional(SerializedOrigin(*options.origin)) : std::nullopt;
  const bool front_end_origin = origin && IsFrontEndOrigin(*origin);
  if (origin) {
    if (auto verdict = OriginReachVerdict(*origin, options.endpoint.host)) steps.Report(*verdict);
  }
  if (auto policies = QueryLocalNetworkPolicies()) {
    const ServiceTarget target =
        on_workstation ? ServiceTarget::kThisMachine : ServiceTarget::kLocalNetwork;
    for (std::string_view hosted : kFrontEndOrigins) {
      if (!IsHostedOrigin(hosted)) continue;
      for (const BrowserPolicyFacts& browser : *policies) {
        steps.Report(JudgeLocalNetworkAccess(browser, hosted, target));
      }
    }
  } else if (front_end_origin && IsHostedOrigin(*origin) && on_workstation) {
    steps.Report(UnreadPolicyVerdict(*origin));
  }

  auto ping = steps.Exchange("ping", {.method = "GET", .target = "/ping"});
  if (!ping) return steps.outcome();
  if (ping->status != 200 || ping->body != "pong") {
    steps.Fail("ping", ExplainStatus(*ping));
    return steps.outcome();
  }
  steps.Pass("ping", "the service answers on " + where);

  const CivilTime now = CivilFromUnixSeconds(
      std::chrono::duration_cast<std::chrono::seconds>(SystemNow().time_since_epoch()).count());
  const std::string name = SampleFileName(now);
  const bool uploaded = steps
                            .ExpectOk("upload", {.method = "POST",
                                                 .target = "/SCS/SCSServlet",
                                                 .fields = {{"Content-Type", "text/xml"}},
                                                 .body = SampleDocument(now)})
                            .has_value();
  if (uploaded) {
    steps.Pass("upload", "a test examination (patient " + std::string(kSamplePatientId) +
                             ") was stored as records\\" + name);
    if (auto listing = steps.ExpectOk("listing", {.method = "GET", .target = "/records"})) {
      if (listing->body.find("\"fileName\":\"" + name + "\"") != std::string::npos) {
        steps.Pass("listing", "today's list shows it");
      } else {
        steps.Fail("listing",
                   "today's list does not show it: is the workstation's clock or time "
                   "zone wrong? (" +
                       kLogHint + ")");
      }
    }
    if (auto signal =
            steps.ExpectOk("signal", {.method = "GET", .target = "/signal?filename=" + name})) {
      if (auto missing = MissingLead(signal->body)) {
        steps.Fail("signal", "the lead " + *missing + " is missing from the answer");
      } else {
        steps.Pass("signal", "all twelve leads came back");
      }
    }
    if (steps.ExpectOk("delete", {.method = "DELETE", .target = "/records?filename=" + name})) {
      steps.Pass("delete",
                 "the test examination is off today's list; like every deletion it was "
                 "moved to the archive folder (archive\\<year>\\<month>), not erased");
    }
  }

  // The service's own answer, as a browser asks it before a deletion; an origin that is not the
  // front end's has had its one FAIL above.
  if (front_end_origin) {
    auto preflight = steps.ExpectOk(
        "origin", {.method = "OPTIONS",
                   .target = "/records",
                   .fields = {{"Origin", *origin}, {"Access-Control-Request-Method", "DELETE"}}});
    if (preflight) {
      if (preflight->Field("Access-Control-Allow-Origin") == *origin) {
        steps.Pass("origin", "pages from " + *origin + " may use the service");
      } else {
        steps.Fail("origin", "the service does not allow pages from " + *origin +
                                 ", one of its front end's own origins: is another program, or "
                                 "an older version of it, answering on this port?");
      }
    }
  }
  return steps.outcome();
}

}  // namespace velmora::check

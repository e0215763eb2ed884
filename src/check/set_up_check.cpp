#include "check/set_up_check.h"

#include <array>
#include <utility>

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

using Level = Verdict::Level;
using Clock = std::chrono::steady_clock;

const std::string kLogHint =
    "its log is logs\\velmora.log in its working folder (C:\\ProgramData\\" +
    std::string(kProductName) + " for the installed service)";

// The likely cause of a failed exchange, in words for whoever sets up the workstation.
Verdict Explain(const char* step, const ProbeFailure& failure, const Endpoint& endpoint) {
  const std::string where = endpoint.host + ":" + endpoint.port;
  using Kind = ProbeFailure::Kind;
  switch (failure.kind) {
    case Kind::kUnknownHost:
      return WithFix(Level::kFail, step,
                     "the name " + endpoint.host + " is not known (" + failure.message + ")", "; ",
                     "check the spelling or use the workstation's IP address");
    case Kind::kRefused:
      return {Level::kFail, step,
              "connection refused by " + where +
                  ": the service is not running there, or the port is blocked"};
    case Kind::kConnectTimedOut:
      return {Level::kFail, step,
              "no answer from " + where +
                  " in time: a firewall drops the packets (on the workstation, the inbound rule "
                  "for TCP " +
                  endpoint.port + " must allow this computer), or the address is wrong"};
    case Kind::kReplyTimedOut:
      return WithFix(Level::kFail, step,
                     "connected to " + where +
                         ", but no complete answer came in time: the service is stuck or the "
                         "machine is overloaded",
                     "; ", kLogHint);
    case Kind::kOther:
      break;
  }
  return {Level::kFail, step, "the exchange with " + where + " failed: " + failure.message};
}

Verdict ExplainStatus(const char* step, const ProbeReply& reply) {
  std::string body = reply.body.substr(0, 300);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (reply.status == 500) {
    return WithFix(Level::kFail, step, "the service answered 500 with the reason \"" + body + "\"",
                   "; ", kLogHint);
  }
  return {Level::kFail, step,
          "the service answered " + std::to_string(reply.status) +
              (body.empty() ? std::string() : " \"" + body + "\"") +
              ": is this really the service on this port?"};
}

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

// The records of a listing's answer, or nothing when it is no listing. Each record has one
// "fileName" key, and inside a JSON string that text would have its quotes escaped.
std::optional<int> CountRecords(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  if (body == "null") return 0;
  if (!body.starts_with('[') || !body.ends_with(']')) return std::nullopt;
  int records = 0;
  for (auto at = body.find("\"fileName\":"); at != std::string::npos;
       at = body.find("\"fileName\":", at + 1)) {
    ++records;
  }
  return records;
}

// One run: its lines and figures, gathered phase by phase.
class CheckRun {
 public:
  CheckRun(const CheckOptions& options, FileSystem& file_system, const LineSink& on_line)
      : options_(options),
        file_system_(file_system),
        on_line_(on_line),
        where_(options.endpoint.host + ":" + options.endpoint.port),
        on_workstation_(IsLoopbackHost(options.endpoint.host)),
        // The origin as a browser sends it, which is how the service compares origins.
        origin_(options.origin ? std::optional(SerializedOrigin(*options.origin)) : std::nullopt),
        front_end_origin_(origin_ && IsFrontEndOrigin(*origin_)) {}

  CheckReport Run() && {
    // On the workstation itself, the installation first: it says why a service that does not
    // answer is not running.
    if (on_workstation_) ProveInstallation();
    JudgeBrowserGates();
    if (!Ping()) return std::move(report_);
    if (options_.mode == CheckMode::kReadOnly) {
      ListToday();
    } else {
      SendAnExaminationThrough();
    }
    // An origin that is not the front end's has had its one FAIL among the browser gates.
    if (front_end_origin_) PreflightOrigin(*origin_);
    return std::move(report_);
  }

 private:
  void Report(Verdict verdict) {
    if (on_line_) on_line_(verdict);
    report_.lines.push_back(std::move(verdict));
  }
  void Pass(const char* step, std::string text) { Report({Level::kPass, step, std::move(text)}); }
  void Fail(const char* step, std::string text) { Report({Level::kFail, step, std::move(text)}); }

  // One exchange; a failure reports the step's FAIL line and returns nothing.
  std::optional<ProbeReply> Exchange(const char* step, const ProbeRequest& request) {
    auto reply = check::Exchange(options_.endpoint, request, options_.time_limit);
    if (!reply) {
      Report(Explain(step, reply.error(), options_.endpoint));
      return std::nullopt;
    }
    return std::move(*reply);
  }
  std::optional<ProbeReply> ExpectOk(const char* step, const ProbeRequest& request) {
    auto reply = Exchange(step, request);
    if (reply && reply->status != 200) {
      Report(ExplainStatus(step, *reply));
      return std::nullopt;
    }
    return reply;
  }
  // Service, recovery, shutdown, firewall, folder, space and signature, where Windows installed it.
  void ProveInstallation() {
    auto installation = QueryInstallation(file_system_);
    if (!installation) return;
    for (Verdict& verdict : JudgeInstallation(*installation)) Report(std::move(verdict));
    report_.figures.free_space = MeasureFreeSpace(installation->free_space);
  }

  // What the browsers will do with the hosted front end's pages: no service can change it, so it
  // is said before any service is asked. Where the browsers' policies can be read, for every
  // hosted origin of the front end; elsewhere for the origin asked about.
  void JudgeBrowserGates() {
    if (origin_) {
      if (auto verdict = OriginReachVerdict(*origin_, options_.endpoint.host)) Report(*verdict);
    }
    if (auto policies = QueryLocalNetworkPolicies()) {
      const ServiceTarget target =
          on_workstation_ ? ServiceTarget::kThisMachine : ServiceTarget::kLocalNetwork;
      for (std::string_view hosted : kFrontEndOrigins) {
        if (!IsHostedOrigin(hosted)) continue;
        for (const BrowserPolicyFacts& browser : *policies) {
          Report(JudgeLocalNetworkAccess(browser, hosted, target));
        }
      }
    } else if (front_end_origin_ && IsHostedOrigin(*origin_) && on_workstation_) {
      Report(UnreadPolicyVerdict(*origin_));
    }
  }

  // True when the service answers; every later step needs it.
  bool Ping() {
    const auto start = Clock::now();
    auto ping = Exchange("ping", {.method = "GET", .target = "/ping"});
    if (!ping) return false;
    if (ping->status != 200 || ping->body != "pong") {
      Report(ExplainStatus("ping", *ping));
      return false;
    }
    report_.figures.ping =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    Pass("ping", "the service answers on " + where_);
    return true;
  }

  // The monitor's listing: what the front end asks for every few seconds, and nothing more.
  void ListToday() {
    const auto start = Clock::now();
    auto listing = ExpectOk("listing", {.method = "GET", .target = "/records"});
    if (!listing) return;
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    const auto records = CountRecords(listing->body);
    if (!records) {
      Fail("listing", "the answer to /records is no list of records (\"" +
                          listing->body.substr(0, 80) +
                          "\"): is this really the service on this port?");
      return;
    }
    report_.figures.listing = took;
    report_.figures.records = records;
    Pass("listing", "today's list answers with " + std::to_string(*records) +
                        (*records == 1 ? " record" : " records"));
  }

  // Upload, listing, signal and deletion of a test examination: the road of every examination.
  void SendAnExaminationThrough() {
    const CivilTime now = CivilFromUnixSeconds(
        std::chrono::duration_cast<std::chrono::seconds>(SystemNow().time_since_epoch()).count());
    const std::string name = SampleFileName(now);
    if (!ExpectOk("upload", {.method = "POST",
                             .target = "/SCS/SCSServlet",
                             .fields = {{"Content-Type", "text/xml"}},
                             .body = SampleDocument(now)})) {
      return;
    }
    Pass("upload", "a test examination (patient " + std::string(kSamplePatientId) +
                       ") was stored as records\\" + name);
    if (auto listing = ExpectOk("listing", {.method = "GET", .target = "/records"})) {
      if (listing->body.find("\"fileName\":\"" + name + "\"") != std::string::npos) {
        Pass("listing", "today's list shows it");
      } else {
        Fail("listing",
             "today's list does not show it: is the workstation's clock or time zone wrong? (" +
                 kLogHint + ")");
      }
    }
    if (auto signal = ExpectOk("signal", {.method = "GET", .target = "/signal?filename=" + name})) {
      if (auto missing = MissingLead(signal->body)) {
        Fail("signal", "the lead " + *missing + " is missing from the answer");
      } else {
        Pass("signal", "all twelve leads came back");
      }
    }
    if (ExpectOk("delete", {.method = "DELETE", .target = "/records?filename=" + name})) {
      Pass("delete",
           "the test examination is off today's list; like every deletion it was moved to the "
           "archive folder (archive\\<year>\\<month>), not erased");
    }
  }

  // Whether the service lets pages of `origin` delete, as a browser asks before it sends one.
  void PreflightOrigin(const std::string& origin) {
    auto preflight = ExpectOk(
        "origin", {.method = "OPTIONS",
                   .target = "/records",
                   .fields = {{"Origin", origin}, {"Access-Control-Request-Method", "DELETE"}}});
    if (!preflight) return;
    if (preflight->Field("Access-Control-Allow-Origin") == origin) {
      Pass("origin", "pages from " + origin + " may use the service");
    } else {
      Report(WithFix(Level::kFail, "origin",
                     "the service does not allow pages from " + origin +
                         ", one of its front end's own origins",
                     ": ",
                     "is another program, or an older version of it, answering on this port?"));
    }
  }

  const CheckOptions& options_;
  FileSystem& file_system_;
  const LineSink& on_line_;
  const std::string where_;
  const bool on_workstation_;
  const std::optional<std::string> origin_;
  const bool front_end_origin_;
  CheckReport report_;
};

}  // namespace

CheckReport RunSetUpCheck(const CheckOptions& options, FileSystem& file_system,
                          const LineSink& on_line) {
  return CheckRun(options, file_system, on_line).Run();
}

}  // namespace velmora::check

// The whole request path short of the socket: CORS policy, route table, ping, 404 and 405.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/real_file_system.h"
#include "http/cors.h"
#include "http/http_server.h"
#include "support/ecg_document.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/whole_request.h"

namespace velmora::http {
namespace {

using Fields = std::vector<Field>;

std::vector<std::string> All(const Response& response, std::string_view name) {
  std::vector<std::string> values;
  for (const Field& field : response.fields) {
    if (FieldNameEquals(field.name, name)) values.push_back(field.value);
  }
  std::sort(values.begin(), values.end());
  return values;
}

class RoutingTest : public ::testing::Test {
 protected:
  RoutingTest() {
    std::filesystem::create_directories(dir_ / "records");
    std::filesystem::create_directories(dir_ / "archive");
    service_ = std::make_unique<RecordService>(RecordService::Options{
        .root = dir_.str(), .clock = SystemNow, .file_system = RealFileSystem()});
    dispatch_ = BuildServiceRoutes(*service_);
  }

  // The answer to a whole request; an unanswered request fails the test.
  Response Answer(Request request) {
    std::optional<Response> response = testing::ServeWholeRequest(dispatch_, std::move(request));
    if (!response) ADD_FAILURE() << "unanswered";
    return response.value_or(Response());
  }
  Response Serve(std::string method, std::string path, Fields fields = {}) {
    return Answer(Request{std::move(method), std::move(path), "", std::move(fields), ""});
  }

  testing::TempDir dir_;
  std::unique_ptr<RecordService> service_;
  Dispatcher dispatch_;
};

// What the server learns from a head: only the upload reads its body into memory, every route that
// calls the record service runs on the blocking pool, and the answers the policy and the router
// give themselves need no handler.
TEST_F(RoutingTest, RouteForAHead) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    Fields fields;
    bool handled;
    bool reads_body;
    bool blocking;
  } cases[] = {
      {"ping", "GET", "/ping", {}, true, false, false},
      {"listing", "GET", "/records", {}, true, false, true},
      {"listing with slash", "GET", "/records/", {}, true, false, true},
      {"deletion", "DELETE", "/records", {}, true, false, true},
      {"signal", "GET", "/signal", {}, true, false, true},
      {"upload", "POST", "/SCS/SCSServlet", {}, true, true, true},
      {"upload from an allowed origin",
       "POST",
       "/SCS/SCSServlet",
       {{"Origin", "http://localhost:5173"}},
       true,
       true,
       true},
      {"upload from a foreign origin",
       "POST",
       "/SCS/SCSServlet",
       {{"Origin", "http://localhost:5174"}},
       false,
       false,
       false},
      {"deletion from a foreign origin",
       "DELETE",
       "/records/",
       {{"Origin", "null"}},
       false,
       false,
       false},
      {"listing from a foreign origin", "GET", "/records", {{"Origin", "null"}}, true, false, true},
      {"preflight of an upload",
       "OPTIONS",
       "/SCS/SCSServlet",
       {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "POST"}},
       false,
       false,
       false},
      {"POST to a path without routes", "POST", "/nowhere", {}, false, false, false},
      {"POST to ping", "POST", "/ping", {}, false, false, false},
      {"unknown method", "BREW", "/SCS/SCSServlet", {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Request head{c.method, c.path, "", c.fields, ""};
    Response response;
    const Route route = dispatch_(head, response);
    EXPECT_EQ(route.Handled(), c.handled);
    EXPECT_EQ(route.reads_body, c.reads_body);
    EXPECT_EQ(route.blocking, c.blocking);
    EXPECT_EQ(All(response, "Vary").empty(), false);  // CORS has looked at every head
  }
}

TEST_F(RoutingTest, RouteTable) {
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    int status;
    std::vector<std::string> allow;
    const char* body;
    const char* content_type;
  } cases[] = {
      {"ping", "GET", "/ping", 200, {}, "pong", "text/plain; charset=utf-8"},
      {"ping with slash",
       "GET",
       "/ping/",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"double slash",
       "GET",
       "//ping",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"upper-case path",
       "GET",
       "/PING",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"escaped path",
       "GET",
       "/p%69ng",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"HEAD is served by no route", "HEAD", "/ping", 405, {"GET"}, "", nullptr},
      {"POST ping", "POST", "/ping", 405, {"GET"}, "", nullptr},
      {"POST records", "POST", "/records", 405, {"DELETE", "GET"}, "", nullptr},
      {"PUT records/", "PUT", "/records/", 405, {"DELETE", "GET"}, "", nullptr},
      {"below records",
       "GET",
       "/records/abc",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"GET records", "GET", "/records", 200, {}, "null\n", "application/json"},
      {"GET records/", "GET", "/records/", 200, {}, "null\n", "application/json"},
      {"GET upload", "GET", "/SCS/SCSServlet", 405, {"POST"}, "", nullptr},
      {"upload path in lower case",
       "POST",
       "/scs/scsservlet",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"GET signal/",
       "GET",
       "/signal/",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
      {"signal not cached",
       "GET",
       "/signal",
       404,
       {},
       "Signal not found\n",
       "text/plain; charset=utf-8"},
      {"lower-case method", "get", "/ping", 405, {}, "", nullptr},
      {"unknown method", "BREW", "/nowhere", 405, {}, "", nullptr},
      {"OPTIONS without preflight headers", "OPTIONS", "/ping", 405, {"GET"}, "", nullptr},
      {"empty path is the root",
       "GET",
       "",
       404,
       {},
       "404 page not found\n",
       "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response response = Serve(c.method, c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(All(response, "Allow"), c.allow);
    EXPECT_EQ(response.Body(), c.body);
    if (c.content_type) {
      EXPECT_EQ(All(response, "Content-Type"), std::vector<std::string>{c.content_type});
    } else {
      EXPECT_EQ(All(response, "Content-Type"), none);
    }
    EXPECT_EQ(All(response, "Vary"), std::vector<std::string>{"Origin"});
  }
}

TEST_F(RoutingTest, CorsPolicy) {
  const std::vector<std::string> preflight_vary = {"Access-Control-Request-Headers",
                                                   "Access-Control-Request-Method", "Origin"};
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    Fields fields;
    int status;
    std::vector<std::string> vary;
    const char* allow_origin;   // nullptr: absent
    const char* allow_methods;  // nullptr: absent
    const char* allow_headers;  // nullptr: absent
  } cases[] = {
      {"preflight from an allowed origin",
       "OPTIONS",
       "/records",
       {{"Origin", "http://localhost:5173"},
        {"Access-Control-Request-Method", "DELETE"},
        {"Access-Control-Request-Headers", "content-type"}},
       200,
       preflight_vary,
       "http://localhost:5173",
       "DELETE",
       "Content-Type"},
      {"header list rule",
       "OPTIONS",
       "/records",
       {{"Origin", "http://localhost:9000"},
        {"Access-Control-Request-Method", "get"},
        {"Access-Control-Request-Headers", "content-type, x-CUSTOM-header,,  x_y.z2 ,a$b"}},
       200,
       preflight_vary,
       "http://localhost:9000",
       "GET",
       "Content-Type, X-Custom-Header, X_y.z2, Ab"},
      {"preflight for a method not allowed",
       "OPTIONS",
       "/records",
       {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "PUT"}},
       200,
       preflight_vary,
       nullptr,
       nullptr,
       nullptr},
      {"preflight from a foreign origin",
       "OPTIONS",
       "/records",
       {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "GET"}},
       200,
       preflight_vary,
       nullptr,
       nullptr,
       nullptr},
      {"preflight with an empty origin",
       "OPTIONS",
       "/records",
       {{"Origin", ""}, {"Access-Control-Request-Method", "GET"}},
       200,
       preflight_vary,
       nullptr,
       nullptr,
       nullptr},
      {"preflight to an unknown path",
       "OPTIONS",
       "/nowhere",
       {{"Origin", "https://velmora.app"}, {"Access-Control-Request-Method", "POST"}},
       200,
       preflight_vary,
       "https://velmora.app",
       "POST",
       nullptr},
      {"origin in upper case is repeated as sent",
       "OPTIONS",
       "/ping",
       {{"Origin", "HTTP://LOCALHOST:5173"}, {"Access-Control-Request-Method", "GET"}},
       200,
       preflight_vary,
       "HTTP://LOCALHOST:5173",
       "GET",
       nullptr},
      {"origin by address does not match",
       "OPTIONS",
       "/ping",
       {{"Origin", "http://127.0.0.1:5173"}, {"Access-Control-Request-Method", "GET"}},
       200,
       preflight_vary,
       nullptr,
       nullptr,
       nullptr},
      {"trailing slash does not match",
       "OPTIONS",
       "/ping",
       {{"Origin", "http://localhost:5173/"}, {"Access-Control-Request-Method", "GET"}},
       200,
       preflight_vary,
       nullptr,
       nullptr,
       nullptr},
      {"actual request from an allowed origin",
       "GET",
       "/ping",
       {{"Origin", "https://test.velmora.app"}},
       200,
       {"Origin"},
       "https://test.velmora.app",
       nullptr,
       nullptr},
      {"actual request from a foreign origin is served",
       "GET",
       "/records",
       {{"Origin", "http://evil.example"}},
       200,
       {"Origin"},
       nullptr,
       nullptr,
       nullptr},
      {"upload without origin",
       "POST",
       "/SCS/SCSServlet",
       {},
       500,
       {"Origin"},
       nullptr,
       nullptr,
       nullptr},
      {"OPTIONS without request method is routed",
       "OPTIONS",
       "/ping",
       {{"Origin", "http://localhost:5173"}},
       405,
       {"Origin"},
       "http://localhost:5173",
       nullptr,
       nullptr},
      {"actual request with a method not allowed",
       "PUT",
       "/ping",
       {{"Origin", "http://localhost:5173"}},
       405,
       {"Origin"},
       nullptr,
       nullptr,
       nullptr},
      {"error answer keeps the CORS fields",
       "GET",
       "/nowhere",
       {{"Origin", "http://localhost:5173"}},
       404,
       {"Origin"},
       "http://localhost:5173",
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Response response = Serve(c.method, c.path, c.fields);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(All(response, "Vary"), c.vary);
    auto expect_field = [&](const char* name, const char* value) {
      EXPECT_EQ(All(response, name),
                value ? std::vector<std::string>{value} : std::vector<std::string>{})
          << name;
    };
    expect_field("Access-Control-Allow-Origin", c.allow_origin);
    expect_field("Access-Control-Allow-Methods", c.allow_methods);
    expect_field("Access-Control-Allow-Headers", c.allow_headers);
    expect_field("Access-Control-Allow-Credentials", nullptr);
    expect_field("Access-Control-Max-Age", nullptr);
    if (c.vary.size() == 3) {
      EXPECT_EQ(response.Body(), "");
      EXPECT_TRUE(All(response, "Content-Type").empty());
    }
  }
}

// A browser sends a POST with a plain-text body (a no-cors fetch, a form) and, after a preflight
// only from an allowed origin, a DELETE: a write whose Origin is not allowed is refused on its
// head, whatever its body, so a foreign page can neither plant nor remove an examination.
TEST_F(RoutingTest, WritesFromForeignOriginsAreRefused) {
  testing::LogCapture log;
  const std::string document = testing::MakeStoredEcgDocument(
      testing::EcgDocumentOptions{.patient_id = "FORGED", .seconds = 1, .rate_hz = 20});
  const std::string stored_name = testing::StoredFileName("FORGED");
  const std::filesystem::path records = dir_ / "records";
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    const char* origin;  // nullptr: no Origin field
    int status;
    const char* logged;  // the refusal's log line, nullptr: none
  } cases[] = {
      {"upload from a foreign page", "POST", "/SCS/SCSServlet", "http://localhost:5174", 403,
       "Refused POST /SCS/SCSServlet from origin \"http://localhost:5174\""},
      {"upload from a sandboxed frame or a file", "POST", "/SCS/SCSServlet", "null", 403,
       "Refused POST /SCS/SCSServlet from origin \"null\""},
      {"upload with an empty origin", "POST", "/SCS/SCSServlet", "", 403,
       "Refused POST /SCS/SCSServlet from origin \"\""},
      {"upload naming the machine by address", "POST", "/SCS/SCSServlet", "http://127.0.0.1:5173",
       403, "Refused POST /SCS/SCSServlet from origin"},
      {"deletion from a foreign page", "DELETE", "/records", "https://evil.example", 403,
       "Refused DELETE /records from origin \"https://evil.example\""},
      {"deletion with slash", "DELETE", "/records/", "http://evil.example", 403,
       "Refused DELETE /records/ from origin \"http://evil.example\""},
      {"upload from the device", "POST", "/SCS/SCSServlet", nullptr, 200, nullptr},
      {"upload from an allowed origin", "POST", "/SCS/SCSServlet", "HTTPS://VELMORA.APP", 200,
       nullptr},
      {"deletion from an allowed origin", "DELETE", "/records", "http://localhost:9000", 200,
       nullptr},
      {"deletion without origin", "DELETE", "/records", nullptr, 200, nullptr},
      {"foreign read is still served", "GET", "/records", "http://localhost:5174", 200, nullptr},
      {"foreign POST to a path without routes", "POST", "/nowhere", "null", 404, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    std::filesystem::remove_all(records);
    std::filesystem::create_directories(records);
    std::ofstream(records / "KEEP.xml") << document;
    Fields fields;
    if (c.origin != nullptr) fields.push_back({"Origin", c.origin});
    const bool upload = std::string_view(c.method) == "POST";
    const Response response = Answer(Request{c.method, c.path, upload ? "" : "filename=KEEP.xml",
                                             fields, upload ? document : ""});
    EXPECT_EQ(response.status, c.status) << response.Body();
    const bool refused = c.status == 403;
    EXPECT_EQ(std::filesystem::exists(records / stored_name), upload && c.status == 200);
    const bool deleted = std::string_view(c.method) == "DELETE" && c.status == 200;
    EXPECT_EQ(std::filesystem::exists(records / "KEEP.xml"), !deleted);
    if (refused) {
      EXPECT_EQ(response.Body(), "403 writes from this origin are not allowed\n");
      EXPECT_EQ(All(response, "Content-Type"),
                std::vector<std::string>{"text/plain; charset=utf-8"});
      EXPECT_TRUE(All(response, "Access-Control-Allow-Origin").empty());
      EXPECT_EQ(All(response, "Vary"), std::vector<std::string>{"Origin"});
      // Written by the refusals' own thread, never the serving one.
      ASSERT_TRUE(log.AwaitCount("Refused", 1));
      ASSERT_EQ(log.Messages().size(), 1u);
      EXPECT_TRUE(log.Messages()[0].starts_with(c.logged)) << log.Messages()[0];
    } else {
      EXPECT_EQ(log.Count("Refused"), 0);
    }
  }
}

TEST(HeaderList, SeparatorsAndLastByte) {
  struct Case {
    const char* value;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"a", {"A"}},
      {"x-a-b", {"X-A-B"}},
      {"x--y", {"X--Y"}},
      {"1a-b", {"1a-B"}},
      {"a@b", {"Ab"}},  // a dropped byte still clears the capital flag
      {"accept,,accept", {"Accept", "Accept"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHeaderList(c.value), c.names) << c.value;
}

}  // namespace
}  // namespace velmora::http

#include "http/json_response.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::http {
namespace {

TEST(JsonResponse, SuccessAndFailure) {
  const std::string document = "[]\n";
  struct Case {
    const char* name;
    Result<std::string> document;
    int status;
    const char* content_type;
    std::string body;
  } cases[] = {
      {"document", document, 200, "application/json", "[]\n"},
      {"writer error", std::unexpected(Error{"json: unsupported value: NaN"}), 500,
       "text/plain; charset=utf-8", "json: unsupported value: NaN\n"},
  };
  for (Case& c : cases) {
    for (bool moved : {false, true}) {
      Response response;
      response.Set("Access-Control-Allow-Origin", "http://localhost:5173");
      response.Add("Vary", "Origin");
      response.Add("Vary", "Access-Control-Request-Method");
      response.Set("Content-Type", "text/html");
      Result<std::string> copy = c.document;
      if (moved) {
        WriteJsonResponse(response, std::move(copy));
      } else {
        WriteJsonResponse(response, copy);
      }
      const std::string label = std::string(c.name) + (moved ? " (moved)" : " (copied)");
      EXPECT_EQ(response.status, c.status) << label;
      EXPECT_EQ(response.Body(), c.body) << label;
      int content_types = 0, varies = 0;
      for (const Field& field : response.fields) {
        content_types += FieldNameEquals(field.name, "Content-Type");
        varies += FieldNameEquals(field.name, "Vary");
      }
      EXPECT_EQ(content_types, 1) << label;
      EXPECT_EQ(varies, 2) << label;
      ASSERT_NE(response.Find("Content-Type"), nullptr) << label;
      EXPECT_EQ(*response.Find("Content-Type"), c.content_type) << label;
      ASSERT_NE(response.Find("Access-Control-Allow-Origin"), nullptr) << label;
      EXPECT_EQ(*response.Find("Access-Control-Allow-Origin"), "http://localhost:5173") << label;
      EXPECT_EQ(response.Find("X-Content-Type-Options") != nullptr, c.status == 500) << label;
    }
  }
}

TEST(JsonResponse, SharedDocument) {
  struct Case {
    const char* name;
    std::shared_ptr<const std::string> document;
    std::string body;
    bool shared;
  } cases[] = {
      {"cached encoding", std::make_shared<const std::string>("{\"I\":null}\n"), "{\"I\":null}\n",
       true},
      {"no document", nullptr, "null\n", false},
  };
  for (const Case& c : cases) {
    Response response;
    response.Set("Access-Control-Allow-Origin", "http://localhost:9000");
    response.body = "stale";
    WriteJsonResponse(response, c.document);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.Body(), c.body) << c.name;
    EXPECT_EQ(response.shared_body.get(), c.shared ? c.document.get() : nullptr) << c.name;
    ASSERT_NE(response.Find("Content-Type"), nullptr) << c.name;
    EXPECT_EQ(*response.Find("Content-Type"), "application/json") << c.name;
    EXPECT_NE(response.Find("Access-Control-Allow-Origin"), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace velmora::http

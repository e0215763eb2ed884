// The one handler shape without a server: a request is answered at most once, with the fields
// every answer carries first, and a handler that faults or lets go of its Respond leaves nothing
// holding the connection.
#include "http/route.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace velmora::http {
namespace {

// What one run of RunHandler delivered, and what its deliver holds (in the server: the session,
// and with it the connection).
struct Answers {
  std::vector<Response> answers;
  std::weak_ptr<int> connection;
  bool HoldsConnection() const { return !connection.expired(); }
};

void RunOnce(const Handler& handler, Answers& run) {
  auto connection = std::make_shared<int>(0);
  run.connection = connection;
  RunHandler(handler, Request{"GET", "/path", "q=1", {}, ""}, {{"Vary", "Origin"}},
             [&run, connection = std::move(connection)](Response answer) {
               run.answers.push_back(std::move(answer));
             });
}

Response Pong() {
  Response response;
  response.Set("Content-Type", "text/plain");
  response.body = "pong";
  return response;
}

TEST(RunHandler, AnswersOnceOrNotAtAll) {
  struct Case {
    const char* name;
    Handler handler;
    std::size_t answers;
    const char* logged;  // nullptr: nothing
  } cases[] = {
      {"answered at once", [](Request, Respond respond) { respond(Pong()); }, 1, nullptr},
      {"a fault before answering", [](Request, Respond) { throw std::runtime_error("boom"); }, 0,
       "Fault while serving GET /path: boom"},
      {"a fault after answering",
       [](Request, Respond respond) {
         respond(Pong());
         throw std::runtime_error("late");
       },
       1, "Fault while serving GET /path: late"},
      {"let go of uncalled", [](Request, Respond) {}, 0, nullptr},
      {"answered later from another thread",
       [](Request, Respond respond) {
         std::thread([respond = std::move(respond)] { respond(Pong()); }).join();
       },
       1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    Answers run;
    RunOnce(c.handler, run);
    ASSERT_EQ(run.answers.size(), c.answers);
    EXPECT_FALSE(run.HoldsConnection()) << "an answered or abandoned request holds its connection";
    if (c.answers == 1) {
      const Response& answer = run.answers[0];
      ASSERT_EQ(answer.fields.size(), 2u);
      EXPECT_EQ(answer.fields[0].name, "Vary") << "the dispatcher's fields come first";
      EXPECT_EQ(answer.fields[1].name, "Content-Type");
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.Body(), "pong");
    }
    EXPECT_EQ(log.Messages().size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(log.Count(c.logged), 1);
    }
  }
}

TEST(Respond, KeptUntilCalledAndCalledOnlyOnce) {
  std::optional<Respond> kept;
  Answers run;
  RunOnce([&kept](Request, Respond respond) { kept = std::move(respond); }, run);
  EXPECT_TRUE(run.answers.empty());
  EXPECT_TRUE(run.HoldsConnection()) << "a kept Respond keeps its connection";
  const Respond copy = *kept;
  copy(Pong());
  EXPECT_EQ(run.answers.size(), 1u);
  EXPECT_FALSE(run.HoldsConnection()) << "an answered request still holds its connection";
  // A second answer is a fault: it stops a debug build and is dropped otherwise.
  EXPECT_DEBUG_DEATH((*kept)(Pong()), "answered twice");
  EXPECT_EQ(run.answers.size(), 1u);
}

}  // namespace
}  // namespace velmora::http

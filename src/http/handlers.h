// The HTTP side of each endpoint: read the query or body, call the record service, answer. Every
// handler has the one shape of route.h; which of them run on the blocking pool is the route
// table's choice (http_server.cpp).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/shared_run.h"
#include "http/message.h"
#include "http/route.h"
#include "service/record_service.h"

namespace velmora::http {

// GET /ping: "pong" as plain text.
void HandlePing(Request request, Respond respond);

class RecordHandlers {
 public:
  explicit RecordHandlers(RecordService& service);

  // GET /records: the listing as JSON, or a plain-text 500 with the listing's error. Listings
  // that arrive while one runs share the next one, which begins after all of them arrived: they
  // wait holding no thread (so uploads and signal lookups never queue behind them), and a day's
  // records are scanned once for all of them.
  void HandleGetRecords(Request request, Respond respond);
  // DELETE /records?filename=...: archives the file, then answers exactly as HandleGetRecords,
  // with a listing that begins after the move.
  void HandleDeleteRecord(Request request, Respond respond);
  // GET /signal?filename=...: the cached record's twelve leads, or 404 "Signal not found".
  void HandleGetSignal(Request request, Respond respond) const;
  // POST /SCS/SCSServlet: stores the uploaded document; 200 with an empty body, or 500.
  void HandlePostRecord(Request request, Respond respond) const;

 private:
  // One listing's answer, encoded once for every request that shares it: the JSON document, or
  // the error for the plain-text 500.
  using EncodedListing = Result<std::shared_ptr<const std::string>>;
  EncodedListing List();

  RecordService& service_;
  SharedRun<EncodedListing> listings_;
};

}  // namespace velmora::http

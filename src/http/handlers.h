// The HTTP side of each endpoint: read the query or body, call the record service, answer.
#pragma once

#include "http/message.h"
#include "service/record_service.h"

namespace velmora::http {

// GET /ping: "pong" as plain text.
void HandlePing(Response& response, const Request& request);

class RecordHandlers {
 public:
  explicit RecordHandlers(RecordService& service) : service_(service) {}

  // GET /records: the listing as JSON, or a plain-text 500 with the listing's error.
  void HandleGetRecords(Response& response, const Request& request) const;
  // DELETE /records?filename=...: archives the file, then answers exactly as HandleGetRecords.
  void HandleDeleteRecord(Response& response, const Request& request) const;
  // GET /signal?filename=...: the cached record's twelve leads, or 404 "Signal not found".
  void HandleGetSignal(Response& response, const Request& request) const;
  // POST /SCS/SCSServlet: stores the uploaded document; 200 with an empty body, or 500.
  void HandlePostRecord(Response& response, const Request& request) const;

 private:
  RecordService& service_;
};

}  // namespace velmora::http

// The record documents: the listing (a list of Metadata) and one record's Signal, as the JSON text
// the endpoints send, each followed by one line feed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "service/dto.h"

namespace velmora {

// The listing document: an array of Metadata objects, or null for an absent list; plus "\n".
Result<std::string> EncodeMetadataList(const std::optional<std::vector<Metadata>>& list);
// One record's Signal as an object of twelve members, an absent lead as null; plus "\n".
Result<std::string> EncodeSignal(const Signal& signal);

}  // namespace velmora

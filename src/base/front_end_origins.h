// The origins the front end is served from: two local development servers over plain http and the
// hosted front end's test and production sites over https, lower case as browsers send them. The
// service's CORS policy allows exactly these; the set-up check judges the browsers' view of them.
#pragma once

#include <array>
#include <string_view>

namespace velmora {

// Its size follows from the list.
inline constexpr auto kFrontEndOrigins =
    std::to_array<std::string_view>({"http://localhost:5173", "http://localhost:9000",
                                     "https://test.velmora.app", "https://velmora.app"});

}  // namespace velmora

// Whether the test program (and the service it builds beside it) runs under AddressSanitizer. Its
// allocator keeps freed memory in quarantine, pads every block and takes no allocator settings, so
// a bound on the memory the service holds measures the sanitizer there, not the service: such tests
// skip under it.
#pragma once

namespace velmora::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace velmora::testing

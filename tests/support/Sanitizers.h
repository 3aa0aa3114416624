// Whether this test build runs under AddressSanitizer or ThreadSanitizer:
// the module and the test code run several times slower there, so some
// tables keep fewer cases (the release build runs them all).
#pragma once

namespace testing_support
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = false;
#endif
#else
inline constexpr bool underSanitizer = false;
#endif

} // namespace testing_support

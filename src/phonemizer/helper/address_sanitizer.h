// Whether this helper is built with AddressSanitizer, whose runtime needs a
// little more of the system than the helper does (documented where used).
#pragma once

namespace velto_helper {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

}  // namespace velto_helper

// ZOK_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer, whichever the compiler: g++ defines
// __SANITIZE_ADDRESS__, clang++ answers __has_feature(address_sanitizer) instead.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZOK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOK_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef ZOK_ADDRESS_SANITIZER
#define ZOK_ADDRESS_SANITIZER 0
#endif

// Defines PLAINCGI_TEST_ASAN when the build runs under AddressSanitizer,
// with GCC (__SANITIZE_ADDRESS__) or with Clang (__has_feature); for C and
// C++ alike.
#ifndef PLAINCGI_TESTS_ASAN_H
#define PLAINCGI_TESTS_ASAN_H

#if defined(__SANITIZE_ADDRESS__)
#define PLAINCGI_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAINCGI_TEST_ASAN 1
#endif
#endif

#endif  // PLAINCGI_TESTS_ASAN_H

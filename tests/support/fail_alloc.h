// An interposed malloc(), calloc() and realloc() that can be told to fail
// from the Nth call on, for tests of what the library does when memory
// runs out.  Linked only into the test programs that use it (not
// preloaded): GLib's allocations resolve to it.
#ifndef PLAINCGI_TESTS_FAIL_ALLOC_H
#define PLAINCGI_TESTS_FAIL_ALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

// False where the allocator cannot be interposed (sanitizers, valgrind, or
// a build that bypasses this one); tests that need it skip themselves then.
int fail_alloc_available(void);

// Allocations from now on: the first `n` succeed, every later one fails
// (returns NULL with errno ENOMEM).  Negative: none fails.
void fail_alloc_from(long n);

// The number of allocation calls since the last fail_alloc_from().
long fail_alloc_calls(void);

#ifdef __cplusplus
}
#endif

#endif  // PLAINCGI_TESTS_FAIL_ALLOC_H

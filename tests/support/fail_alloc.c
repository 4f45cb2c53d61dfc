#define _GNU_SOURCE
#include "fail_alloc.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

#include "asan.h"
#if defined(PLAINCGI_TEST_ASAN) || defined(PLAINCGI_TEST_NO_SHIM)
#define PLAINCGI_TEST_NO_FAIL_ALLOC 1
#endif

#ifdef PLAINCGI_TEST_NO_FAIL_ALLOC

int fail_alloc_available(void) { return 0; }
void fail_alloc_from(long n) { (void)n; }
long fail_alloc_calls(void) { return 0; }

#else

// glibc's own allocator, which these functions forward to.
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);

static long left = -1;  // allocations that still succeed; -1: all
static long calls;

static int must_fail(void) {
  ++calls;
  if (left < 0) return 0;
  if (left == 0) {
    errno = ENOMEM;
    return 1;
  }
  --left;
  return 0;
}

void fail_alloc_from(long n) {
  calls = 0;
  left = n < 0 ? -1 : n;
}

long fail_alloc_calls(void) { return calls; }

int fail_alloc_available(void) {
  // Under valgrind (or any allocator that replaces this one) the calls do
  // not arrive here: try one.
  void *(*volatile allocate)(size_t) = malloc;
  fail_alloc_from(0);
  void *p = allocate(16);
  fail_alloc_from(-1);
  free(p);
  return p == NULL;
}

void *malloc(size_t size) { return must_fail() ? NULL : __libc_malloc(size); }

void *calloc(size_t count, size_t size) {
  return must_fail() ? NULL : __libc_calloc(count, size);
}

void *realloc(void *ptr, size_t size) {
  return must_fail() ? NULL : __libc_realloc(ptr, size);
}

#endif

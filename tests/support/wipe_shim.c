#define _GNU_SOURCE
#include "wipe_shim.h"

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

// The sanitizers that bring their own allocator hand out blocks that
// glibc's release must never see, so the shim steps aside in their builds,
// whether they come from PLAINCGI_SANITIZE or from the compiler flags (the
// build system defines PLAINCGI_TEST_NO_SHIM for what has no macro, such as
// -fsanitize=leak with GCC).  UBSan alone keeps glibc's allocator.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    defined(__SANITIZE_HWADDRESS__)
#define WIPE_SHIM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) ||   \
    __has_feature(thread_sanitizer) || __has_feature(hwaddress_sanitizer) || \
    __has_feature(leak_sanitizer)
#define WIPE_SHIM_SANITIZED 1
#endif
#endif

#if defined(PLAINCGI_TEST_NO_SHIM) || defined(WIPE_SHIM_SANITIZED)

int wipe_shim_available(void) { return 0; }
int wipe_watch(const void *ptr, size_t length) {
  (void)ptr;
  (void)length;
  return 0;
}
int wipe_watch_freed(int slot) {
  (void)slot;
  return 0;
}
int wipe_watch_was_zero(int slot) {
  (void)slot;
  return 0;
}
void wipe_marker_set(const void *marker, size_t length) {
  (void)marker;
  (void)length;
}
size_t wipe_marker_hits(void) { return 0; }
size_t wipe_marker_frees(void) { return 0; }
void wipe_reset(void) {}

#else

// glibc's own release, which this free() forwards to.
extern void __libc_free(void *ptr);

enum { kMaxWatches = 256, kMaxMarker = 256 };

static struct {
  const void *ptr;
  size_t length;
  int freed;
  int was_zero;
} watches[kMaxWatches];
static int watch_count;

static unsigned char marker[kMaxMarker];
static size_t marker_length;
static size_t marker_hits;
static size_t marker_frees;

int wipe_shim_available(void) {
  // Under valgrind this free() still reaches valgrind's allocator through
  // __libc_free, but scanning blocks whose bytes were never written would
  // be reported as use of uninitialised memory, so the wipe tests skip.
#ifdef RUNNING_ON_VALGRIND
  if (RUNNING_ON_VALGRIND) return 0;
#endif
  // Without its header, valgrind shows in its preloaded libraries (a
  // child of RunChild has lost them with its environment).
  const char *preload = getenv("LD_PRELOAD");
  if (preload != NULL && strstr(preload, "valgrind") != NULL) return 0;
  return 1;
}

int wipe_watch(const void *ptr, size_t length) {
  if (watch_count == kMaxWatches) return kMaxWatches - 1;
  watches[watch_count].ptr = ptr;
  watches[watch_count].length = length;
  watches[watch_count].freed = 0;
  watches[watch_count].was_zero = 0;
  return watch_count++;
}

int wipe_watch_freed(int slot) { return watches[slot].freed; }
int wipe_watch_was_zero(int slot) { return watches[slot].was_zero; }

void wipe_marker_set(const void *m, size_t length) {
  if (m == NULL || length == 0 || length > kMaxMarker) {
    marker_length = 0;
    return;
  }
  memcpy(marker, m, length);
  marker_length = length;
  marker_hits = 0;
  marker_frees = 0;
}

size_t wipe_marker_hits(void) { return marker_hits; }
size_t wipe_marker_frees(void) { return marker_frees; }

void wipe_reset(void) {
  watch_count = 0;
  marker_length = 0;
  marker_hits = 0;
  marker_frees = 0;
}

void free(void *ptr) {
  if (ptr != NULL) {
    // A watched range may lie anywhere inside the released block (strings
    // that share one block), so the whole usable size is matched.
    const uintptr_t start = (uintptr_t)ptr;
    const uintptr_t end = start + malloc_usable_size(ptr);
    for (int i = 0; i < watch_count; ++i) {
      const uintptr_t w = (uintptr_t)watches[i].ptr;
      if (w >= start && w < end && !watches[i].freed) {
        const unsigned char *p = watches[i].ptr;
        int zero = 1;
        for (size_t k = 0; k < watches[i].length; ++k) {
          if (p[k] != 0) {
            zero = 0;
            break;
          }
        }
        watches[i].freed = 1;
        watches[i].was_zero = zero;
      }
    }
    if (marker_length > 0) {
      ++marker_frees;
      if (memmem(ptr, malloc_usable_size(ptr), marker, marker_length) != NULL) {
        ++marker_hits;
      }
    }
  }
  __libc_free(ptr);
}

#endif

// An interposed free() that lets tests see what a block held at the
// moment it was released.  Linked into the test programs (not preloaded):
// the library's g_free() calls resolve to it.
#ifndef PLAINCGI_TESTS_WIPE_SHIM_H
#define PLAINCGI_TESTS_WIPE_SHIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// False in builds where free() cannot be interposed (sanitizers, valgrind);
// tests that need the shim skip themselves then.
int wipe_shim_available(void);

// Watches the block at `ptr`: when it is freed, records whether its first
// `length` bytes were all zero.  Returns a slot for the two queries below.
int wipe_watch(const void *ptr, size_t length);
// 1 once the watched block was freed.
int wipe_watch_freed(int slot);
// 1 when the watched block's bytes were all zero when it was freed.
int wipe_watch_was_zero(int slot);

// Looks for `marker` in every block freed from now on (over the block's
// whole usable size) and counts the blocks that still held it.  The shim
// keeps its own copy of the marker.  Pass NULL to stop.
void wipe_marker_set(const void *marker, size_t length);
size_t wipe_marker_hits(void);
// Counts all frees of non-null blocks since the marker was set.
size_t wipe_marker_frees(void);

// Forgets all watches and the marker.
void wipe_reset(void);

#ifdef __cplusplus
}
#endif

#endif  // PLAINCGI_TESTS_WIPE_SHIM_H

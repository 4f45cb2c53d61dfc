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

// Watches the `length` bytes at `ptr`: when the block that holds them is
// freed (`ptr` may point into it anywhere), records whether they were all
// zero.  Returns a slot for the two queries below.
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

#include <string_view>

namespace plaincgi_test {

struct FreeScan {
  size_t hits;   // freed blocks that still held the marker
  size_t frees;  // all blocks freed
};

// Runs `body` while the interposed free() looks for `marker` in every
// released block, over the block's whole usable size.  `body` must not
// free anything of its own that holds the marker.
template <typename Body>
FreeScan ScanFrees(std::string_view marker, Body body) {
  wipe_marker_set(marker.data(), marker.size());
  body();
  const FreeScan scan{wipe_marker_hits(), wipe_marker_frees()};
  wipe_marker_set(nullptr, 0);
  return scan;
}

}  // namespace plaincgi_test
#endif

#endif  // PLAINCGI_TESTS_WIPE_SHIM_H

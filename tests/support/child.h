// Runs a piece of test code in a child process with its own environment
// and a real pipe on standard input, capturing standard output.
#ifndef PLAINCGI_TESTS_CHILD_H
#define PLAINCGI_TESTS_CHILD_H

#include <stddef.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plaincgi_test {

struct ChildSpec {
  // The child's whole environment: nothing else is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // Written to the child's standard input piece by piece, with
  // `piece_delay_ms` between pieces; the pipe is closed after the last one.
  std::vector<std::string> stdin_pieces;
  int piece_delay_ms = 0;
};

struct ChildResult {
  // What the child's body returned.
  std::string report;
  // Everything the child wrote to standard output, in order.
  std::string out;
  // For each Mark() the child made: its label, and all of standard output
  // that the parent could read from the pipe when the mark arrived.
  std::vector<std::pair<std::string, std::string>> marks;
  // True when the child exited normally with status 0.
  bool exited_cleanly = false;
  int wait_status = 0;
};

// Forks; the child gets `spec`'s environment, its stdin from a pipe fed
// by the parent, stdout into a pipe read by the parent, runs `body` and
// exits, handing the returned string back as `report`.
ChildResult RunChild(const ChildSpec &spec,
                     const std::function<std::string()> &body);

// In the child: reads standard input to its end.
std::string ReadAllStdin();

// In the child: tells the parent `label` and waits until the parent has
// drained the stdout pipe and recorded what it held.  Shows which output a
// reader of the pipe could see at that point (it proves flushing).
void Mark(const std::string &label);

// In the child: limits the address space (the soft RLIMIT_AS) to what the
// process maps now plus `headroom` bytes, so that a larger allocation
// fails.  False, with no limit set, when /proc/self/statm cannot be read.
bool LimitAddressSpace(size_t headroom);

// Whether an address-space limit holds here: a child limits itself with
// LimitAddressSpace() and tries to map far more than the headroom.  qemu-user
// accepts setrlimit(RLIMIT_AS) and enforces nothing, so the tests that run
// out of memory that way skip there, with kNoAddressSpaceLimit as reason.
bool AddressSpaceLimitHolds();
inline constexpr const char *kNoAddressSpaceLimit =
    "an address-space limit (RLIMIT_AS) is accepted but not enforced here "
    "(as under qemu-user): a child limited to 16 MiB more than it held "
    "still mapped 256 MiB";

// Convenience for building a spec with one stdin piece.
ChildSpec Env(std::vector<std::pair<std::string, std::string>> env,
              std::string stdin_data = "");

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_CHILD_H

// What parsing form data costs in memory: the peak resident memory of a
// child process that reads and parses a 4 MiB body stays within the bound
// the header states, and a parse that cannot get its memory ends the
// process instead of storing a valid value as NULL.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "plaincgi.h"
#include "wipe_shim.h"

using plaincgi_test::Env;
using plaincgi_test::RunChild;

namespace {

constexpr size_t kBody = 4u << 20;

std::string Repeat(const std::string &piece, size_t size) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) s += piece;
  s.resize(size);
  return s;
}

// Named fields with values of 20-300 bytes, about a tenth of them "+" or
// an escape, as a form with text areas sends them.
std::string RealisticForm(size_t size) {
  std::string s;
  s.reserve(size + 400);
  guint32 state = 12345;
  auto next = [&state](guint32 below) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % below;
  };
  for (int field = 0; s.size() < size; ++field) {
    if (!s.empty()) s += '&';
    s += "field_" + std::to_string(field % 500) + "=";
    for (guint32 n = 20 + next(281); n > 0; --n) {
      const guint32 roll = next(100);
      if (roll < 7) {
        s += '+';
      } else if (roll < 10) {
        s += "%2C";
      } else {
        s += static_cast<char>('a' + next(26));
      }
    }
  }
  s.resize(size);
  return s;
}

size_t Count(const std::string &s, char c) {
  size_t n = 0;
  for (char x : s) n += x == c;
  return n;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM", "VmSize").
size_t StatusBytes(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::stoull(line.substr(prefix.size())) * 1024;
    }
  }
  return 0;
}

bool UnderAChecker() {
  // The sanitizers and valgrind bring allocators of their own, with their
  // own memory; the shim knows when it runs under one of them.
  return !wipe_shim_available();
}

struct MemoryCase {
  const char *name;
  std::string body;
};

TEST(FormMemory, PeakStaysWithinTheStatedBound) {
  if (UnderAChecker())
    GTEST_SKIP() << "memory figures need the plain allocator";
  const std::vector<MemoryCase> cases = {
      {"a=b& repeated", Repeat("a=b&", kBody)},
      {"=& repeated", Repeat("=&", kBody)},
      {"realistic form", RealisticForm(kBody)},
  };
  for (const MemoryCase &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.body.size();
    // The header's bound: the body (n + 1), the text (n + 1), and five
    // pointers for each "=", at most one per segment.  The slack covers
    // what the program itself touches: code run for the first time in
    // this process (about 600 KiB here), stdio and the allocator's
    // bookkeeping, and the kernel's lag in counting resident pages.  A
    // second copy of the body would not fit in it.
    const size_t equals = Count(c.body, '=');
    const size_t segments = Count(c.body, '&') + 1;
    const size_t entries = equals < segments ? equals : segments;
    const size_t bound = 2 * (n + 1) + 5 * sizeof(void *) * entries;
    constexpr size_t kSlack = 2u << 20;
    auto r = RunChild(
        Env({{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(n)}},
            c.body),
        [] {
          // From here on the peak counts only what this process adds.
          {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
          }
          const size_t before = StatusBytes("VmRSS");
          CgiRequest *request = nullptr;
          const int read = cgi_request_read(&request);
          const int parse = cgi_request_parse(request);
          const size_t pairs = g_list_length(
              const_cast<GList *>(cgi_request_get_parsed_data(request)));
          const size_t peak = StatusBytes("VmHWM");
          cgi_request_free(request);
          return std::to_string(read) + " " + std::to_string(parse) + " " +
                 std::to_string(pairs) + " " + std::to_string(peak - before);
        });
    ASSERT_TRUE(r.exited_cleanly);
    size_t read = 9, parse = 9, pairs = 0, grown = 0;
    ASSERT_EQ(sscanf(r.report.c_str(), "%zu %zu %zu %zu", &read, &parse, &pairs,
                     &grown),
              4);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(parse, 0u);
    EXPECT_GT(pairs, 0u);
    EXPECT_LE(pairs, entries);
    EXPECT_LE(grown, bound + kSlack)
        << "grew by " << grown / 1024 << " KiB for " << pairs << " pairs";
    // Not a vacuous measurement: the body alone is resident.
    EXPECT_GE(grown, n);
  }
}

// With too little address space for the parse, the process ends the way a
// GLib allocation failure ends it; with enough, every value is right.  No
// limit may give a completed parse with a value missing.
TEST(FormMemory, AllocationFailureEndsTheProcessNeverDropsAValue) {
  if (UnderAChecker())
    GTEST_SKIP() << "address space limits need the plain allocator";
  if (!plaincgi_test::AddressSpaceLimitHolds()) {
    GTEST_SKIP() << plaincgi_test::kNoAddressSpaceLimit;
  }
  constexpr size_t kPairs = 100000;
  const std::string body = Repeat("k=v&", kPairs * 4);
  // The read needs the body (400 KB); the parse 400 KB of text and 4 MB of
  // records on 64-bit platforms.
  const size_t extra_mib[] = {1, 2, 64};
  std::vector<std::string> outcomes;
  for (size_t mib : extra_mib) {
    SCOPED_TRACE(std::to_string(mib) + " MiB more address space");
    auto r = RunChild(
        Env({{"REQUEST_METHOD", "POST"},
             {"CONTENT_LENGTH", std::to_string(body.size())}},
            body),
        [mib] {
          // GLib's message on the way out is not what this test looks at.
          if (freopen("/dev/null", "w", stderr) == nullptr)
            return std::string("no /dev/null");
          CgiRequest *request = nullptr;
          const int read = cgi_request_read(&request);
          const rlimit limit = {StatusBytes("VmSize") + (mib << 20),
                                StatusBytes("VmSize") + (mib << 20)};
          setrlimit(RLIMIT_AS, &limit);
          printf("read=%d\n", read);
          fflush(stdout);
          const int parse = cgi_request_parse(request);
          size_t right = 0;
          size_t count = 0;
          for (const GList *l = cgi_request_get_parsed_data(request);
               l != nullptr; l = l->next, ++count) {
            const auto *p = static_cast<const CgiRequestParam *>(l->data);
            right +=
                g_strcmp0(p->key, "k") == 0 && g_strcmp0(p->value, "v") == 0;
          }
          cgi_request_free(request);
          return "parse=" + std::to_string(parse) +
                 " pairs=" + std::to_string(count) +
                 " right=" + std::to_string(right);
        });
    if (r.exited_cleanly) {
      EXPECT_EQ(r.out, "read=0\n");
      EXPECT_EQ(r.report, "parse=0 pairs=100000 right=100000");
      outcomes.push_back("parsed");
    } else {
      // Ended during the parse, by GLib's abort.
      EXPECT_EQ(r.out, "read=0\n");
      EXPECT_TRUE(WIFSIGNALED(r.wait_status));
      if (WIFSIGNALED(r.wait_status)) {
        const int sig = WTERMSIG(r.wait_status);
        EXPECT_TRUE(sig == SIGABRT || sig == SIGTRAP) << "signal " << sig;
      }
      EXPECT_EQ(r.report, "");
      outcomes.push_back("ended");
    }
  }
  // Both paths ran: the tightest limit ends the process, the loosest parses.
  EXPECT_EQ(outcomes.front(), "ended");
  EXPECT_EQ(outcomes.back(), "parsed");
}

}  // namespace

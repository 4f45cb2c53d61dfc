// The three text transforms beside GLib's nearest functions and memcpy, on
// 64 bytes and on 4 MiB of three kinds of input (and the decoder on 4 KiB
// values seen before and unseen, run_values below):
//   plain      nothing to change (letters, digits, "-._")
//   realistic  form text with about 10 % of the bytes to change
//   worst      every byte changes
// Every call's result is released outside the timed region (ours with the
// wiping release, GLib's with g_free), so the figures are the transforms.
// 64-byte calls are timed in batches of 64 so that the timer's own cost
// does not show.
#include <glib.h>
#include <malloc.h>
#include <string.h>
#include <time.h>

#include <deque>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "mixed_text.h"
#include "plaincgi.h"

namespace {

using plaincgi_bench::Rng;

constexpr size_t kSmall = 64;
constexpr size_t kLarge = 4u << 20;

const char kPlainBytes[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._";

enum class Kind { kPlain, kRealistic, kWorst };

char plain_byte(Rng &rng) {
  return kPlainBytes[rng.below(sizeof kPlainBytes - 1)];
}

// Input for the decoder: realistic text has "+" for spaces and now and
// then an escape of punctuation or a line end; the worst case is escapes
// and "+" only.  (No "%00": GLib refuses it, and it would cut our result.)
std::string decode_input(Kind kind, size_t n, unsigned seed) {
  static const char *const kEscapes[] = {
      "%2C", "%2E", "%27", "%0A", "%3F", "%26", "%3D", "%21", "%2F",
      "%3A", "%40", "%22", "%2c", "%2e", "%3f", "%2f", "%0D", "%3B"};
  Rng rng(seed);
  std::string s;
  while (s.size() < n) {
    const size_t left = n - s.size();
    const size_t roll = rng.below(100);
    const bool special =
        kind == Kind::kWorst || (kind == Kind::kRealistic && roll < 10);
    if (!special) {
      s += plain_byte(rng);
    } else if (left >= 3 && rng.below(3) != 0) {
      s += kEscapes[rng.below(sizeof kEscapes / sizeof kEscapes[0])];
    } else {
      s += '+';
    }
  }
  return s;
}

// Input for the UTF-8 decoder with text outside ASCII: the realistic
// decoder input in which about one character in 30 is a letter, sign or
// emoji in UTF-8, escaped as browsers send it.
std::string utf8_input(size_t n, unsigned seed) {
  static const char *const kLetters[] = {
      "%C3%A9",    "%C3%AB",       "%E2%82%AC", "%E6%97%A5",
      "%E6%9C%AC", "%F0%9F%98%80", "%D0%96"};
  const std::string ascii = decode_input(Kind::kRealistic, n, seed);
  Rng rng(seed + 1);
  std::string s;
  for (size_t i = 0; i < ascii.size() && s.size() < n;) {
    const char *letter = kLetters[rng.below(7)];
    if (rng.below(30) == 0 && s.size() + strlen(letter) <= n) {
      s += letter;
    }
    // Escapes are copied whole, so that none is cut.
    const size_t take = ascii[i] == '%' ? 3 : 1;
    if (s.size() + take > n) break;
    s.append(ascii, i, take);
    i += take;
  }
  while (s.size() < n) s += 'a';
  return s;
}

// GLib's way to the same result: unescape, then validate.
gchar *glib_unescape_utf8(const char *s, size_t) {
  gchar *out = g_uri_unescape_string(s, nullptr);
  if (out != nullptr && !g_utf8_validate(out, -1, nullptr)) {
    g_free(out);
    return nullptr;
  }
  return out;
}

// Input for the encoder: realistic text is words with spaces, some
// punctuation and an accented letter; the worst case has only bytes that
// are escaped.
std::string encode_input(Kind kind, size_t n, unsigned seed) {
  Rng rng(seed);
  static const char kRealisticSpecial[] = " ,/&=?'\n:";
  std::string s;
  while (s.size() < n) {
    const size_t roll = rng.below(100);
    if (kind == Kind::kPlain || (kind == Kind::kRealistic && roll >= 10)) {
      s += plain_byte(rng);
    } else if (kind == Kind::kRealistic) {
      if (roll < 6) {
        s += ' ';
      } else if (roll < 9 || s.size() + 2 > n) {
        s += kRealisticSpecial[rng.below(sizeof kRealisticSpecial - 1)];
      } else {
        s += "\xc3\xa9";
      }
    } else {
      guchar c;
      do {
        c = static_cast<guchar>(1 + rng.below(255));
      } while (g_ascii_isalnum(c) || strchr("!()*-._", c) != nullptr);
      s += static_cast<char>(c);
    }
  }
  return s;
}

// Input for HTML escaping: realistic text has spaces (which pass) and about
// 10 % markup characters and line ends; the worst case has only those.
std::string html_input(Kind kind, size_t n, unsigned seed) {
  Rng rng(seed);
  static const char kSpecial[] = "<>&\"'\n\r";
  std::string s;
  while (s.size() < n) {
    const size_t roll = rng.below(100);
    if (kind == Kind::kWorst || (kind == Kind::kRealistic && roll < 10)) {
      s += kSpecial[rng.below(sizeof kSpecial - 1)];
    } else if (kind == Kind::kRealistic && roll < 25) {
      s += ' ';
    } else {
      s += plain_byte(rng);
    }
  }
  return s;
}

// Large blocks either come from memory the process used before (the heap,
// which glibc's own adaptive policy settles on once a program has freed a
// few large blocks; a zero-filled block then has to be cleared), or fresh
// from the system for every allocation, as in a new CGI process, where
// each page costs a fault when first touched.
void use_memory(bool fresh) {
  if (fresh) {
    // Heap space left over from earlier benchmarks goes back, too.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
  } else {
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  }
}

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Makes results.size() calls of `call`, the i-th on inputs[i % count],
// and releases their results with `release` outside the timed region;
// returns the time the calls took, in seconds.
template <class Call, class Release>
double time_calls(const std::string *inputs, size_t count,
                  std::vector<gchar *> &results, Call call, Release release) {
  const double start = now_ns();
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string &input = inputs[i % count];
    results[i] = call(input.c_str(), input.size());
  }
  const double elapsed = now_ns() - start;
  benchmark::DoNotOptimize(results.data());
  benchmark::ClobberMemory();
  for (gchar *r : results) {
    release(r);
  }
  return elapsed / 1e9;
}

// Times `batch` calls of `call` on `input` per iteration; `release` frees
// each result outside the timed region.
template <class Call, class Release>
void run(benchmark::State &state, const std::string &input, Call call,
         Release release) {
  use_memory(state.range(0) != 0);
  const size_t batch = input.size() <= kSmall ? 64 : 1;
  std::vector<gchar *> results(batch);
  for (auto _ : state) {
    state.SetIterationTime(time_calls(&input, 1, results, call, release));
  }
  state.counters["calls"] = static_cast<double>(batch);
  state.counters["bytes"] = static_cast<double>(input.size());
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * batch * input.size()));
}

// The same as run(), the calls of a batch on the inputs in turn (one
// input per call for 64-byte calls, so that no branch learns one text).
template <class Call, class Release>
void run_each(benchmark::State &state, const std::vector<std::string> &inputs,
              Call call, Release release) {
  use_memory(state.range(0) != 0);
  const size_t batch = inputs.front().size() <= kSmall ? 64 : 1;
  std::vector<gchar *> results(batch);
  for (auto _ : state) {
    state.SetIterationTime(
        time_calls(inputs.data(), inputs.size(), results, call, release));
  }
  state.counters["calls"] = static_cast<double>(batch);
  state.counters["bytes"] = static_cast<double>(inputs.front().size());
}

// 16 realistic values of 4 KiB (a form's long fields) decoded one after
// the other per iteration.  With range(0) 0 the same 16 every time, so
// that over the iterations the processor learns their branches, as it
// does for any text decoded over and over; with 1 new ones before every
// iteration (made outside the timed region), as a server sees them.
template <class Call, class Release>
void run_values(benchmark::State &state, Call call, Release release) {
  constexpr size_t kValue = 4096;
  const bool unseen = state.range(0) != 0;
  use_memory(false);
  unsigned seed = 100;
  std::vector<std::string> inputs;
  for (size_t i = 0; i < 16; ++i) {
    inputs.push_back(decode_input(Kind::kRealistic, kValue, seed++));
  }
  std::vector<gchar *> results(inputs.size());
  for (auto _ : state) {
    if (unseen) {
      for (std::string &input : inputs) {
        input = decode_input(Kind::kRealistic, kValue, seed++);
      }
    }
    state.SetIterationTime(
        time_calls(inputs.data(), inputs.size(), results, call, release));
  }
  state.counters["calls"] = static_cast<double>(inputs.size());
  state.counters["bytes"] = static_cast<double>(kValue);
}

void ours_release(gchar *r) { cgi_util_zero_free_str(r); }
void glib_release(gchar *r) { g_free(r); }

// Inputs live as long as the program; benchmarks refer to them.
const std::string &keep(std::string s) {
  static std::deque<std::string> all;  // never moves its elements
  all.push_back(std::move(s));
  return all.back();
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  plaincgi_bench::SummaryReporter reporter;

  struct Size {
    const char *name;
    size_t n;
    bool fresh;
  };
  const Size sizes[] = {{"64B", kSmall, false},
                        {"4MiB", kLarge, false},
                        {"4MiB-fresh", kLarge, true}};
  const struct {
    const char *name;
    Kind kind;
  } kinds[] = {{"plain", Kind::kPlain},
               {"realistic", Kind::kRealistic},
               {"worst", Kind::kWorst}};

  for (const Size &size : sizes) {
    for (const auto &k : kinds) {
      const std::string row = std::string(k.name) + "/" + size.name;
      const std::string &dec = keep(decode_input(k.kind, size.n, 1));
      const std::string &enc = keep(encode_input(k.kind, size.n, 2));
      const std::string &html = keep(html_input(k.kind, size.n, 3));

      // One call of each function under test, on the right input.
      using Fn = gchar *(*)(const char *, size_t);
      struct Case {
        const char *name;
        const std::string *input;
        Fn call;
        void (*release)(gchar *);
      };
      const auto add_cases = [&](const auto &list) {
        for (const Case &c : list) {
          std::string name = c.name;
          name.replace(name.find('%'), 1, row);
          plaincgi_bench::add(
              reporter, name,
              [input = c.input, call = c.call, release = c.release](
                  benchmark::State &st) { run(st, *input, call, release); })
              ->Arg(size.fresh)
              ->UseManualTime();
        }
      };
      const Case cases[] = {
          {"urldecode/%/plaincgi", &dec,
           [](const char *s, size_t) { return cgi_util_str_urldecode(s); },
           ours_release},
          {"urldecode/%/glib", &dec,
           [](const char *s, size_t) {
             return g_uri_unescape_string(s, nullptr);
           },
           glib_release},
          {"urlencode/%/plaincgi", &enc,
           [](const char *s, size_t) { return cgi_util_str_urlencode(s); },
           ours_release},
          // GLib leaves letters, digits and "-._~" as they are; "!()*" are
          // allowed as well so that the unescaped sets match ours but for
          // "~".
          {"urlencode/%/glib", &enc,
           [](const char *s, size_t) {
             return g_uri_escape_string(s, "!()*", FALSE);
           },
           glib_release},
          {"htmlescape/%/plaincgi", &html,
           [](const char *s, size_t) { return cgi_util_str_htmlescape(s); },
           ours_release},
          {"htmlescape/%/glib", &html,
           [](const char *s, size_t n) {
             return g_markup_escape_text(s, static_cast<gssize>(n));
           },
           glib_release},
      };
      // The UTF-8 decoder on the same 7-bit text, beside the strict one.
      const Case utf8_cases[] = {
          {"urldecode_utf8/%/plaincgi", &dec,
           [](const char *s, size_t) { return cgi_util_str_urldecode_utf8(s); },
           ours_release},
          {"urldecode_utf8/%/glib", &dec, glib_unescape_utf8, glib_release},
          {"urldecode_utf8/%/strict", &dec,
           [](const char *s, size_t) { return cgi_util_str_urldecode(s); },
           ours_release},
      };
      add_cases(utf8_cases);
      add_cases(cases);
    }
    // The UTF-8 decoder on text with letters outside ASCII.
    const std::string &utf8 = keep(utf8_input(size.n, 4));
    const std::string utf8_row = std::string("non-ascii/") + size.name;
    plaincgi_bench::add(reporter, "urldecode_utf8/" + utf8_row + "/plaincgi",
                        [&utf8](benchmark::State &st) {
                          run(
                              st, utf8,
                              [](const char *s, size_t) {
                                return cgi_util_str_urldecode_utf8(s);
                              },
                              ours_release);
                        })
        ->Arg(size.fresh)
        ->UseManualTime();
    plaincgi_bench::add(reporter, "urldecode_utf8/" + utf8_row + "/glib",
                        [&utf8](benchmark::State &st) {
                          run(st, utf8, glib_unescape_utf8, glib_release);
                        })
        ->Arg(size.fresh)
        ->UseManualTime();
    // The UTF-8 decoder on mixed-language text (mixed_text.h): 64
    // different texts of 64 bytes, one 4 MiB text.
    static std::deque<std::vector<std::string>> mixed_inputs;
    std::vector<std::string> &mixed = mixed_inputs.emplace_back();
    for (unsigned seed = 0; seed < (size.n <= kSmall ? 64u : 1u); ++seed) {
      mixed.push_back(plaincgi_bench::mixed_text(size.n, 5 + seed));
    }
    const std::string mixed_row = std::string("mixed/") + size.name;
    plaincgi_bench::add(reporter, "urldecode_utf8/" + mixed_row + "/plaincgi",
                        [&mixed](benchmark::State &st) {
                          run_each(
                              st, mixed,
                              [](const char *s, size_t) {
                                return cgi_util_str_urldecode_utf8(s);
                              },
                              ours_release);
                        })
        ->Arg(size.fresh)
        ->UseManualTime();
    plaincgi_bench::add(reporter, "urldecode_utf8/" + mixed_row + "/glib",
                        [&mixed](benchmark::State &st) {
                          run_each(st, mixed, glib_unescape_utf8, glib_release);
                        })
        ->Arg(size.fresh)
        ->UseManualTime();
    // The floor: copying the same number of bytes between warm buffers.
    if (size.fresh) {
      continue;
    }
    const size_t n = size.n;
    plaincgi_bench::add(reporter,
                        std::string("memcpy/") + size.name + "/memcpy",
                        [n](benchmark::State &st) {
                          std::vector<char> src(n, 'a');
                          std::vector<char> dst(n);
                          const size_t batch = n <= kSmall ? 64 : 1;
                          for (auto _ : st) {
                            const double start = now_ns();
                            for (size_t i = 0; i < batch; ++i) {
                              memcpy(dst.data(), src.data(), n);
                              benchmark::ClobberMemory();
                            }
                            st.SetIterationTime((now_ns() - start) / 1e9);
                          }
                          st.counters["calls"] = static_cast<double>(batch);
                          st.counters["bytes"] = static_cast<double>(n);
                        })
        ->UseManualTime();
  }

  // The decoder on values of 4 KiB, seen before and unseen.
  for (const char *row : {"realistic/4KiB-seen", "realistic/4KiB-unseen"}) {
    const bool unseen = strstr(row, "unseen") != nullptr;
    plaincgi_bench::add(
        reporter, std::string("urldecode/") + row + "/plaincgi",
        [](benchmark::State &st) {
          run_values(
              st,
              [](const char *s, size_t) { return cgi_util_str_urldecode(s); },
              ours_release);
        })
        ->Arg(unseen)
        ->UseManualTime();
    plaincgi_bench::add(reporter, std::string("urldecode/") + row + "/glib",
                        [](benchmark::State &st) {
                          run_values(
                              st,
                              [](const char *s, size_t) {
                                return g_uri_unescape_string(s, nullptr);
                              },
                              glib_release);
                        })
        ->Arg(unseen)
        ->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio_table("transforms", "plaincgi", {"glib"}, "memcpy");
  reporter.print_ratio_table(
      "UTF-8 decoding (glib: g_uri_unescape_string, then g_utf8_validate)",
      "plaincgi", {"glib", "strict"}, "memcpy", "urldecode_utf8/");
  benchmark::Shutdown();
  return 0;
}

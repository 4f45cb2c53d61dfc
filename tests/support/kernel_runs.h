// Runs one kernel of the text transforms on a string, in an output area
// followed by guard bytes, for the tests and fuzz targets that compare the
// kernels with the byte-by-byte reference.  Needs the library's src/ on
// the include path and its static archive (the kernels are internal).
#ifndef PLAINCGI_TESTS_KERNEL_RUNS_H
#define PLAINCGI_TESTS_KERNEL_RUNS_H

#include <stddef.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference.h"
#include "util/kernels/kernels.h"
#include "util/urldecode.h"

namespace plaincgi_test {

using plaincgi::kernels::KernelSet;

struct KernelRun {
  std::optional<std::string> out;  // nullopt: the kernel refused the text
  bool within_room = false;        // nothing written past the room given
  size_t measured = 0;             // what the kernel's measure said
};

namespace kernel_runs_detail {

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

inline bool GuardIntact(const std::vector<guchar> &area, size_t room) {
  for (size_t k = room; k < area.size(); ++k) {
    if (area[k] != kGuard) return false;
  }
  return true;
}

}  // namespace kernel_runs_detail

// The rooms a decoder is tried with on n bytes holding `percents` "%"
// bytes: exactly the n input bytes (the internal interface), the decoded
// length's bound plus the slack (what a result block gives), and room
// enough for short text to be decoded in the output itself (what the
// short UTF-8 path on the stack gives).
inline std::array<size_t, 3> DecodeRooms(size_t n, size_t percents) {
  return {n, n - 2 * std::min(percents, n / 2) + plaincgi::kernels::kSlack,
          std::max(n, plaincgi::kernels::kShortDecodeRoom)};
}

// A decoder run on `in` with `room` bytes of output: `decode(in, n, out)`
// returns what the decoder does.
template <class Decode>
KernelRun RunDecoder(Decode decode, std::string_view in, size_t room) {
  using namespace kernel_runs_detail;
  std::vector<guchar> area(room + kGuardBytes, kGuard);
  const size_t got = decode(reinterpret_cast<const guchar *>(in.data()),
                            in.size(), area.data());
  KernelRun run;
  if (got != plaincgi::kernels::kNotUrlCoded) {
    run.out = std::string(area.begin(), area.begin() + got);
  }
  run.within_room = GuardIntact(area, room);
  return run;
}

// The decoder kernel given `room` bytes of output.
inline KernelRun RunDecodeKernel(const KernelSet &set, std::string_view in,
                                 size_t room) {
  KernelRun run =
      RunDecoder([&](const guchar *p, size_t n,
                     guchar *out) { return set.url_decode(p, n, out, room); },
                 in, room);
  bool zero = false;
  run.measured = set.count_escapes(reinterpret_cast<const guchar *>(in.data()),
                                   in.size(), &zero);
  return run;
}

// The UTF-8 decoder kernel given `room` bytes of output.
inline KernelRun RunDecodeUtf8Kernel(const KernelSet &set, std::string_view in,
                                     size_t room) {
  return RunDecoder(
      [&](const guchar *p, size_t n, guchar *out) {
        return set.url_decode_utf8(p, n, out, room);
      },
      in, room);
}

// url_decode_utf8_to, the library's own entry, given the input's length.
inline KernelRun RunDecodeUtf8To(std::string_view in) {
  return RunDecoder(plaincgi::url_decode_utf8_to, in, in.size());
}

// url_decode_to, the library's own entry, given the input's length.
inline KernelRun RunDecodeTo(std::string_view in) {
  return RunDecoder(plaincgi::url_decode_to, in, in.size());
}

// A writing kernel (encode or escape) given what its measure asks for
// plus the slack.
template <class Measure, class Write>
KernelRun RunWritingKernel(Measure measure, Write write, std::string_view in) {
  using namespace kernel_runs_detail;
  const auto *p = reinterpret_cast<const guchar *>(in.data());
  KernelRun run;
  run.measured = static_cast<size_t>(measure(p, in.size()));
  const size_t room = run.measured + plaincgi::kernels::kSlack;
  std::vector<guchar> area(room + kGuardBytes, kGuard);
  write(p, in.size(), area.data());
  run.out = std::string(area.begin(), area.begin() + run.measured);
  run.within_room = GuardIntact(area, room);
  return run;
}

inline KernelRun RunEncodeKernel(const KernelSet &set, std::string_view in) {
  return RunWritingKernel(set.url_encoded_length, set.url_encode, in);
}

inline KernelRun RunHtmlKernel(const KernelSet &set, std::string_view in) {
  return RunWritingKernel(set.html_escaped_length, set.html_escape, in);
}

// The pair splitter kernel of `set` on `in`, called again and again with
// room for `max` pieces each time until it has read everything; nullopt
// when it refuses the value.
inline std::optional<std::vector<RefPiece>> RunSplitPairs(const KernelSet &set,
                                                          std::string_view in,
                                                          size_t max) {
  std::vector<plaincgi::kernels::PairPiece> room(max);
  std::vector<RefPiece> pieces;
  const auto *p = reinterpret_cast<const guchar *>(in.data());
  for (size_t at = 0; at < in.size();) {
    const size_t before = at;
    const size_t got = set.split_pairs(p, in.size(), &at, room.data(), max);
    if (got == plaincgi::kernels::kNotFieldValue) return std::nullopt;
    if (got > max || at <= before) return std::vector<RefPiece>{};  // wrong
    for (size_t k = 0; k < got; ++k) {
      pieces.emplace_back(room[k].start, room[k].divider, room[k].end,
                          room[k].non_token);
    }
  }
  return pieces;
}

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_KERNEL_RUNS_H

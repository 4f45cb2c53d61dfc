// The transforms, and each of their kernels (scalar and, where built, SSE2 and
// SSSE3) on its own, against plain byte-by-byte versions of the same rules, on
// many generated inputs: every byte value, every length from 0 to 160 (so
// every position relative to a 16-byte block and a 64-byte chunk), and
// special bytes alone, in runs and at the ends.
#include <string.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "escape_runs.h"
#include "kernel_runs.h"
#include "plaincgi.h"
#include "reference.h"
#include "util/kernels/kernels.h"
#include "util/urldecode.h"
#include "wipe_shim.h"

namespace {

using plaincgi::kernels::KernelSet;
using plaincgi::kernels::kKernelSets;
using plaincgi_test::KernelRun;
using plaincgi_test::RefDecode;
using plaincgi_test::RefDecodeBytes;
using plaincgi_test::RefEncode;
using plaincgi_test::RefHtml;
using plaincgi_test::RunDecodeKernel;
using plaincgi_test::RunDecodeTo;
using plaincgi_test::RunEncodeKernel;
using plaincgi_test::RunHtmlKernel;

// Runs every kernel of every set on `in` and compares it with the
// reference and with the first set (the scalar kernels): the measures,
// the output, and that nothing is written past the room the kernel may
// use.
void ExpectKernelsSameAsReference(const std::string &in) {
  const std::optional<std::string> decoded = RefDecodeBytes(in);
  const std::optional<std::string> decoded_utf8 =
      plaincgi_test::RefDecodeUtf8(in);
  const std::string encoded = RefEncode(in);
  const std::string html = RefHtml(in);
  size_t percents = 0;
  size_t amps = 0;
  size_t equals = 0;
  bool has_zero = false;
  for (char c : in) {
    percents += c == '%';
    amps += c == '&';
    equals += c == '=';
    has_zero |= c == '\0';
  }
  // Decoding into exactly the input's n bytes (the internal interface),
  // and into the decoded length plus the slack (the exact result).
  const auto rooms = plaincgi_test::DecodeRooms(in.size(), percents);
  const KernelSet &scalar = kKernelSets[0];
  for (const KernelSet &set : kKernelSets) {
    SCOPED_TRACE(set.name);
    bool zero = false;
    EXPECT_EQ(set.count_escapes(reinterpret_cast<const guchar *>(in.data()),
                                in.size(), &zero),
              percents);
    EXPECT_EQ(zero, has_zero);
    const plaincgi::kernels::Separators separators = set.count_separators(
        reinterpret_cast<const guchar *>(in.data()), in.size());
    EXPECT_EQ(separators.amps, amps);
    EXPECT_EQ(separators.equals, equals);
    for (size_t room : rooms) {
      const KernelRun run = RunDecodeKernel(set, in, room);
      EXPECT_EQ(run.out, decoded) << "room " << room;
      EXPECT_EQ(run.out, RunDecodeKernel(scalar, in, room).out);
      EXPECT_TRUE(run.within_room) << "decode, room " << room;
      const KernelRun utf8 = plaincgi_test::RunDecodeUtf8Kernel(set, in, room);
      EXPECT_EQ(utf8.out, decoded_utf8) << "UTF-8, room " << room;
      EXPECT_TRUE(utf8.within_room) << "UTF-8 decode, room " << room;
    }
    EXPECT_EQ(
        set.utf8_valid(reinterpret_cast<const guchar *>(in.data()), in.size()),
        plaincgi_test::RefUtf8Valid(in));
    const KernelRun enc = RunEncodeKernel(set, in);
    EXPECT_EQ(enc.measured, encoded.size());
    EXPECT_EQ(enc.out, encoded);
    EXPECT_EQ(enc.out, RunEncodeKernel(scalar, in).out);
    EXPECT_TRUE(enc.within_room) << "encode";
    const KernelRun esc = RunHtmlKernel(set, in);
    EXPECT_EQ(esc.measured, html.size());
    EXPECT_EQ(esc.out, html);
    EXPECT_EQ(esc.out, RunHtmlKernel(scalar, in).out);
    EXPECT_TRUE(esc.within_room) << "html";
  }
  // The JSON and value escapes, each set against the references.
  EXPECT_EQ(plaincgi_test::EscapeKernelFaults(in), "");
  // The decoder the library runs, decoding into the caller's n bytes.
  const KernelRun to = RunDecodeTo(in);
  EXPECT_EQ(to.out, decoded);
  EXPECT_TRUE(to.within_room) << "url_decode_to";
  const KernelRun utf8_to = plaincgi_test::RunDecodeUtf8To(in);
  EXPECT_EQ(utf8_to.out, decoded_utf8);
  EXPECT_TRUE(utf8_to.within_room) << "url_decode_utf8_to";
}

// Runs all three transforms on `in` and compares each with its reference,
// then each kernel on its own (on the whole string, zero bytes and all).
void ExpectSameAsReference(const std::string &in) {
  SCOPED_TRACE(testing::Message() << "input length " << in.size());
  auto check = [&in](gchar *got, const std::optional<std::string> &want,
                     const char *what) {
    if (!want) {
      EXPECT_EQ(got, nullptr) << what;
    } else if (got == nullptr) {
      ADD_FAILURE() << what << ": null result";
    } else {
      EXPECT_EQ(std::string(got), *want) << what;
    }
    cgi_util_zero_free_str(got);
    (void)in;
  };
  check(cgi_util_str_urldecode(in.c_str()), RefDecode(in), "decode");
  check(cgi_util_str_urlencode(in.c_str()), RefEncode(in), "encode");
  check(cgi_util_str_htmlescape(in.c_str()), RefHtml(in), "html");
  check(cgi_util_str_urldecode_utf8(in.c_str()),
        plaincgi_test::RefDecodeUtf8(in), "decode UTF-8");
  check(cgi_util_str_json_escape(in.c_str()),
        plaincgi_test::RefJson(in.c_str()), "JSON");
  check(cgi_util_str_html_escape_value(in.c_str()),
        plaincgi_test::RefHtmlValue(in.c_str()), "value");
  ExpectKernelsSameAsReference(in);
}

TEST(TransformsDifferential, EveryByteValueAtEveryBlockPosition) {
  // Each non-zero byte, alone and embedded at each offset of a run of plain
  // letters long enough to span several blocks.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    ExpectSameAsReference(std::string(1, c));
    for (size_t at = 0; at < 40; ++at) {
      std::string s(40, 'q');
      s[at] = c;
      ExpectSameAsReference(s);
    }
  }
}

TEST(TransformsDifferential, EscapesAtEveryPositionAndCut) {
  // Valid, invalid and cut-off escapes, "+" and a decoded zero, at every
  // position of strings of every length up to 100.
  const char *pieces[] = {"%41", "%7e", "%7F", "%80", "%zz", "%4",
                          "%",   "+",   "%00", "%2B", "%25", "%0a"};
  for (const char *piece : pieces) {
    for (size_t n = 0; n <= 160; ++n) {
      for (size_t at = 0; at + strlen(piece) <= n; at += 7) {
        std::string s(n, 'm');
        s.replace(at, strlen(piece), piece);
        ExpectSameAsReference(s);
      }
    }
  }
}

TEST(TransformsDifferential, OneEscapeAmongMany) {
  // Text that is nearly all escapes (so that a kernel that works out the
  // escapes of a chunk together would be held to the byte loop), with one
  // escape each decoder takes differently or refuses, at every position
  // of strings up to 200 bytes.
  const char *odd[] = {"%80", "%9F", "%A0", "%ff", "%00", "%0g",
                       "%G0", "%%4", "%4%", "+%+", "%2B", "%7f"};
  for (const char *piece : odd) {
    for (size_t n = 3; n <= 200; n += 3) {
      for (size_t at = 0; at + 3 <= n; at += 3) {
        std::string s;
        while (s.size() < n) s += (s.size() / 3) % 2 ? "%4a" : "%7E";
        s.replace(at, 3, piece);
        ExpectSameAsReference(s);
      }
    }
  }
}

TEST(TransformsDifferential, Utf8SequencesAtEveryPositionAndCut) {
  // Escaped and literal UTF-8 of every length, and malformed sequences,
  // at every position of strings of every length up to 160, so that each
  // starts, ends and is cut off anywhere within a block and a chunk.
  const char *pieces[] = {"%C3%A9",       "\xc3\xa9",      "%E2%82%AC",
                          "\xe2\x82\xac", "%F0%9F%98%80",  "\xf0\x9f\x98\x80",
                          "%C0%AF",       "%ED%A0%80",     "%F4%90%80%80",
                          "%C3",          "%A9",           "\xe6\x97",
                          "%F5%80%80%80", "\xc2\x80%DF%BF"};
  for (const char *piece : pieces) {
    for (size_t n = 0; n <= 160; ++n) {
      for (size_t at = 0; at + strlen(piece) <= n; at += 5) {
        std::string s(n, 'u');
        s.replace(at, strlen(piece), piece);
        ExpectSameAsReference(s);
      }
    }
  }
}

// The edges of UTF-8 for the JSON escape: the first and last code point
// of each length, the forms just outside (overlong, surrogates, above
// U+10FFFF, bytes that start nothing, stray continuations, truncated
// sequences), the two separators it escapes and their neighbours, and
// the bytes it escapes; each at every position of strings up to 100 bytes
// long, alone and next to each other, through every kernel set.
const char *const kJsonEdges[] = {
    "\x7f",
    "\xc2\x80",
    "\xdf\xbf",
    "\xe0\xa0\x80",
    "\xef\xbf\xbf",
    "\xf0\x90\x80\x80",
    "\xf4\x8f\xbf\xbf",
    "\xed\x9f\xbf",
    "\xee\x80\x80",
    "\xc0\x80",
    "\xc1\xbf",
    "\xe0\x9f\xbf",
    "\xf0\x8f\xbf\xbf",
    "\xed\xa0\x80",
    "\xed\xbf\xbf",
    "\xf4\x90\x80\x80",
    "\xf5\x80\x80\x80",
    "\xff",
    "\xfe",
    "\x80",
    "\xbf",
    "\xc3",
    "\xe2\x82",
    "\xf0\x9f\x98",
    "\xe2\x80\xa8",
    "\xe2\x80\xa9",
    "\xe2\x80\xa7",
    "\xe2\x80\xaa",
    "\xe2\x80",
    "\xe2\x80\xa8\xe2\x80\xa9",
    "\x01\x1f\"\\/",
    "<>&'",
    "\b\f\n\r\t\x0b",
};

TEST(TransformsDifferential, JsonAtEveryUtf8EdgeAndPosition) {
  for (const char *edge : kJsonEdges) {
    const std::string piece(edge);
    for (size_t n = piece.size(); n <= 100; ++n) {
      for (size_t at = 0; at + piece.size() <= n; at += 3) {
        std::string s(n, 'j');
        s.replace(at, piece.size(), piece);
        ExpectSameAsReference(s);
      }
    }
    // Runs of it, so that one ends where the next begins across blocks.
    std::string run;
    while (run.size() < 200) run += piece;
    ExpectSameAsReference(run);
  }
}

// Every code point from U+0001 to U+10FFFF (surrogates excepted), in
// strings of a thousand, through every set of the JSON kernels.
TEST(TransformsDifferential, JsonOfEveryCodePoint) {
  std::string text;
  auto flush = [&text] {
    EXPECT_EQ(plaincgi_test::EscapeKernelFaults(text), "");
    text.clear();
  };
  for (gunichar cp = 1; cp <= 0x10ffff; ++cp) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    char bytes[6];
    text.append(bytes, static_cast<size_t>(g_unichar_to_utf8(cp, bytes)));
    if (cp % 1000 == 0) flush();
  }
  flush();
}

TEST(TransformsDifferential, RandomTextOfAllDensities) {
  // Alphabets from "nothing to change" to "everything changes", so that
  // runs of both kinds start and end anywhere within a block.
  const std::string alphabets[] = {"abcXYZ019-._",
                                   "abc def%41+",
                                   "a<b>&\"'\n\r\b",
                                   "%+41aF7e",
                                   "<<&&''\"\"\n\r",
                                   " /=&?~\x01\x7f\xc3\xa9\xff",
                                   "%C3A9E28F09%",
                                   "\x80\xbf\xc2\xe0\xed\xf0\xf4"
                                   "a",
                                   "\xe2\x80\xa8\xa9\\\"\x01\n<>&'a"};
  std::mt19937 rng(12345);
  for (const std::string &alphabet : alphabets) {
    for (size_t n = 0; n <= 100; ++n) {
      for (int round = 0; round < 8; ++round) {
        std::string s(n, ' ');
        for (char &c : s) {
          c = alphabet[rng() % alphabet.size()];
        }
        ExpectSameAsReference(s);
      }
    }
  }
  // Long inputs, mostly plain with sparse changes.
  for (int round = 0; round < 20; ++round) {
    std::string s(5000 + rng() % 3000, 'x');
    for (size_t k = 0; k < s.size() / 10; ++k) {
      s[rng() % s.size()] = "%41+<&' \n\r\xe9"[rng() % 11];
    }
    ExpectSameAsReference(s);
  }
}

TEST(TransformsDifferential, DenseEscapesAcrossChunks) {
  // Text that is mostly escapes (as non-Latin words are), long enough for
  // many 64-byte chunks, with plain bytes and "+" between them now and
  // then so that escapes start at every offset of a chunk and run across
  // its end; in some rounds one fault somewhere: a digit that is none, a
  // "%" cut by the end or by another "%", an 8-bit escape (refused by the
  // strict decoder), "%00", a byte that breaks the UTF-8.
  static const char *const kFaults[] = {"%G1", "%1G", "%%41", "%4",  "%",
                                        "%80", "%Ff", "%00",  "%C3", "%E2%82"};
  static const char kHex[] = "0123456789abcdefABCDEF";
  std::mt19937 rng(77);
  for (int round = 0; round < 600; ++round) {
    const size_t n = 64 + rng() % 400;
    std::string in;
    while (in.size() < n) {
      const unsigned pick = rng() % 16;
      if (pick < 11) {
        // An escaped letter of two to four bytes, which keeps the decoded
        // text UTF-8.
        const char *const letters[] = {"%D0%B6", "%e4%b8%ad", "%CE%A9",
                                       "%E2%82%AC", "%f0%9f%98%80"};
        in += letters[rng() % 5];
      } else if (pick < 15) {
        in += "ab+ 7.~"[rng() % 7];
      } else {
        in += '%';
        in += kHex[rng() % 8];  // "0"-"7": 7-bit
        in += kHex[rng() % (sizeof kHex - 1)];
      }
    }
    if (round % 3 == 0) {
      in.insert(rng() % (in.size() + 1), kFaults[rng() % 10]);
    }
    SCOPED_TRACE(in);
    ExpectKernelsSameAsReference(in);
  }
}

TEST(TransformsDifferential, Utf8TextOfMixedSequenceLengths) {
  // Letters of one to four bytes one after the other, each byte escaped or
  // literal, now and then a byte changed to one that breaks the text (a
  // lead or continuation byte too many or too few, an overlong form, a
  // surrogate, a byte past U+10FFFF), at every length up to 200: so that
  // sequences cross 16-byte blocks and 64-byte chunks at every offset and
  // texts end inside one.
  static const char *const kLetters[] = {"a",
                                         "\x7f",
                                         "\xc2\x80",
                                         "\xc3\xa9",
                                         "\xdf\xbf",
                                         "\xe0\xa0\x80",
                                         "\xe2\x82\xac",
                                         "\xed\x9f\xbf",
                                         "\xef\xbf\xbf",
                                         "\xf0\x90\x80\x80",
                                         "\xf0\x9f\x98\x80",
                                         "\xf4\x8f\xbf\xbf",
                                         " "};
  static const guchar kBreakers[] = {0x80, 0xbf, 0xc0, 0xc1, 0xc2,
                                     0xe0, 0xed, 0xf0, 0xf4, 0xf5,
                                     0xff, 0xa0, 0x90, 0x8f, 0x00};
  std::mt19937 rng(2024);
  for (size_t n = 0; n <= 200; ++n) {
    for (int round = 0; round < 12; ++round) {
      std::string text;
      while (text.size() < n) {
        text += kLetters[rng() % (sizeof kLetters / sizeof kLetters[0])];
      }
      text.resize(n);  // may cut the last letter
      if (round % 3 == 1 && n != 0) {
        text[rng() % n] =
            static_cast<char>(kBreakers[rng() % sizeof kBreakers]);
      }
      std::string in;
      for (char c : text) {
        const auto b = static_cast<guchar>(c);
        if (b == 0 || b == '%' || round % 4 == 0 || rng() % 4 != 0) {
          static const char kHex[] = "0123456789ABCDEF";
          in += '%';
          in += kHex[b >> 4];
          in += kHex[b & 15];
        } else {
          in += c;
        }
      }
      ExpectSameAsReference(in);
      ExpectKernelsSameAsReference(text);
    }
  }
}

// Both pair splitters against the reference, with room for one, two and
// many pieces per call (so that a call ends anywhere in a chunk).
void ExpectSplitPairsSameAsReference(const std::string &in) {
  const auto want = plaincgi_test::RefSplitPairs(in);
  for (const KernelSet &set : kKernelSets) {
    for (size_t max : {1, 2, 64}) {
      SCOPED_TRACE(testing::Message() << set.name << ", room " << max
                                      << ", input length " << in.size());
      EXPECT_EQ(plaincgi_test::RunSplitPairs(set, in, max), want);
    }
  }
}

TEST(TransformsDifferential, SplitPairsAtEveryPosition) {
  // Separators, dividers, white space and refused bytes, in runs and alone,
  // at every position of values of every length up to 200.
  const std::string alphabets[] = {"ab=;", "abcdefgh;", "a=b=;;  \t\"",
                                   "xxxxxxxxxxxxxxxxxxxxx=x;", "ab=;\x01",
                                   "ab=c;\x7f\n\x80\xff", "=",
                                   // Names of every length up to about 50,
                                   // with bytes that are no token byte
                                   // anywhere in them.
                                   "abcdefghijklmnopqrstuvwxyz0123456789"
                                   "!#$%&'*+-.^_`|~(){}[]<>@:,/?\\\" \t\x80=;",
                                   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                   "aaaaaaaaaaaaaaaa] =;"};
  std::mt19937 rng(99);
  for (const std::string &alphabet : alphabets) {
    for (size_t n = 0; n <= 200; ++n) {
      for (int round = 0; round < 4; ++round) {
        std::string s(n, ' ');
        for (char &c : s) {
          c = alphabet[rng() % alphabet.size()];
        }
        // Refused bytes are rare in the alphabets that have them.
        if (round != 0) {
          for (char &c : s) {
            if (c == '\x01' || c == '\x7f' || c == '\n') c = 'q';
          }
        }
        ExpectSplitPairsSameAsReference(s);
      }
    }
  }
  for (int b = 0; b < 256; ++b) {
    for (size_t at : {0, 15, 16, 63, 64, 65, 130}) {
      std::string s(140, 'v');
      for (size_t k = 7; k < s.size(); k += 23) s[k] = ';';
      s[at] = static_cast<char>(b);
      ExpectSplitPairsSameAsReference(s);
    }
  }
}

TEST(TransformsDifferential, KernelsTakeZeroBytesAsAnyOther) {
  // Inside the library the decoder is given lengths, so the text may hold
  // zero bytes; the result string of url_decode ends at the first one.
  for (size_t n = 1; n <= 100; n += 3) {
    for (size_t at = 0; at < n; at += 5) {
      std::string s(n, 'z');
      s[at] = '\0';
      if (n > at + 4) s.replace(at + 1, 3, "%41");
      ExpectKernelsSameAsReference(s);
      gchar *got = plaincgi::url_decode(
          reinterpret_cast<const guchar *>(s.data()), s.size());
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), s.substr(0, at));
      cgi_util_zero_free_str(got);
    }
  }
}

TEST(TransformsDifferential, SeparatorCountsPastEveryCounterLimit) {
  // Texts made only of separators, around the lengths where a SIMD kernel
  // must empty its per-byte counters (255 blocks of 16 bytes): every
  // count past 255 of one lane is carried, none lost.
  const char *const fills[] = {"&", "=", "&=", "=&&", "a&b="};
  for (const char *fill : fills) {
    for (size_t n : {4079, 4080, 4081, 4096, 8160, 8161, 12257, 65536}) {
      SCOPED_TRACE(testing::Message() << fill << " x " << n);
      std::string s;
      while (s.size() < n) s += fill;
      s.resize(n);
      const auto amps =
          static_cast<size_t>(std::count(s.begin(), s.end(), '&'));
      const auto equals =
          static_cast<size_t>(std::count(s.begin(), s.end(), '='));
      for (const KernelSet &set : kKernelSets) {
        SCOPED_TRACE(set.name);
        const plaincgi::kernels::Separators got = set.count_separators(
            reinterpret_cast<const guchar *>(s.data()), s.size());
        EXPECT_EQ(got.amps, amps);
        EXPECT_EQ(got.equals, equals);
      }
    }
  }
}

TEST(TransformsDifferential, ScratchHoldsNothingOnceReleased) {
  // Inputs whose output ends before text copied ahead of it: the decoder
  // shrinks escapes, the escaper drops carriage returns.  The marker must
  // not survive in any block that is freed, scratch or result.
  if (!wipe_shim_available()) {
    GTEST_SKIP() << "free() cannot be interposed in this build";
  }
  static const char kMarker[] = "Zq7X";
  static const char *const kInputs[] = {
      "%41%41%41%41Zq7X",
      "%41%41%41%41Zq7X%zz",
      "\r\r\r\r\r\r\r\r\r\r\r\rZq7X",
      "\r\r\r\r\r\r\r\r\r\r\r\rZq7Xabcdefghijklmnop\b\b\b\b\b\b\b",
  };
  const auto scan = plaincgi_test::ScanFrees(kMarker, [] {
    for (const char *in : kInputs) {
      cgi_util_zero_free_str(cgi_util_str_urldecode(in));
      cgi_util_zero_free_str(cgi_util_str_urldecode_utf8(in));
      cgi_util_zero_free_str(cgi_util_str_urlencode(in));
      cgi_util_zero_free_str(cgi_util_str_htmlescape(in));
    }
  });
  wipe_reset();
  EXPECT_GT(scan.frees, 0u);
  EXPECT_EQ(scan.hits, 0u);
}

}  // namespace

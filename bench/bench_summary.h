// A Google Benchmark reporter that, besides the usual console output,
// collects every figure and prints ratio tables at the end of the run.
//
// Benchmarks are named "<row>/<impl>", e.g. "urldecode/realistic/4MiB/glib".
// Each row's figures are compared between the implementations measured in
// the same run.  A benchmark may set the counter "calls" (calls timed per
// iteration, so the table shows the time of one call) and "items" (pairs
// or other units per call, for a time per item).
#ifndef PLAINCGI_BENCH_SUMMARY_H
#define PLAINCGI_BENCH_SUMMARY_H

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace plaincgi_bench {

struct Figure {
  double ns_per_call = 0;  // median over repetitions
  double bytes_per_call = 0;
  double items_per_call = 0;
};

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  SummaryReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const bool is_median =
          run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !is_median) {
        continue;  // mean, stddev, cv: their counters are not per call
      }
      Sample &s = samples_[run.run_name.function_name];
      const double calls = counter(run, "calls", 1);
      s.bytes = counter(run, "bytes", 0);
      s.items = counter(run, "items", 0);
      const double ns =
          run.GetAdjustedRealTime() * to_ns(run.time_unit) / calls;
      if (is_median) {
        s.median = ns;
      } else {
        s.times.push_back(ns);
      }
    }
  }

  // The figure of benchmark `name`, or false when it did not run.
  bool get(const std::string &name, Figure *f) const {
    auto it = samples_.find(name);
    if (it == samples_.end()) {
      return false;
    }
    const Sample &s = it->second;
    f->ns_per_call = s.median >= 0 ? s.median : median(s.times);
    f->bytes_per_call = s.bytes;
    f->items_per_call = s.items;
    return f->ns_per_call > 0;
  }

  // Row names in order of first appearance: every name minus its last
  // component.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto &name : seen_order_) {
      const std::string row = name.substr(0, name.rfind('/'));
      if (std::find(out.begin(), out.end(), row) == out.end()) {
        out.push_back(row);
      }
    }
    return out;
  }

  // Registration order, so that tables follow it (std::map would sort).
  void note_name(const std::string &name) { seen_order_.push_back(name); }

  // One table: for each row, the time per call of `impl`, its rate, and
  // how many times faster it is than each of `others` (columns "x <other>",
  // above 1 means faster), plus its time as a multiple of `floor`.  Only
  // rows whose name starts with `row_prefix` are shown.
  void print_ratio_table(const std::string &title, const std::string &impl,
                         const std::vector<std::string> &others,
                         const std::string &floor,
                         const std::string &row_prefix = "") const {
    printf("\n== %s (medians; \"x glib\" = glib time / %s time)\n",
           title.c_str(), impl.c_str());
    printf("%-34s %12s %10s", "case", (impl + " ns").c_str(), "MB/s");
    for (const auto &o : others) {
      printf(" %12s %9s", (o + " ns").c_str(), ("x " + o).c_str());
    }
    if (!floor.empty()) {
      printf(" %12s %10s", (floor + " ns").c_str(), ("/" + floor).c_str());
    }
    printf("\n");
    for (const auto &row : rows()) {
      Figure mine;
      if (row.rfind(row_prefix, 0) != 0 || !get(row + "/" + impl, &mine)) {
        continue;
      }
      printf("%-34s %12.1f %10.0f", row.c_str(), mine.ns_per_call,
             mine.bytes_per_call / mine.ns_per_call * 1e3);
      for (const auto &o : others) {
        Figure f;
        if (get(row + "/" + o, &f)) {
          printf(" %12.1f %8.2fx", f.ns_per_call,
                 f.ns_per_call / mine.ns_per_call);
        } else {
          printf(" %12s %9s", "-", "-");
        }
      }
      if (!floor.empty()) {
        Figure f;
        // The floor is measured once per size: "<group>/<size>/<floor>"
        // stands for every input of that size.
        if (get(floor_name(row, floor), &f)) {
          printf(" %12.1f %9.2fx", f.ns_per_call,
                 mine.ns_per_call / f.ns_per_call);
        }
      }
      printf("\n");
    }
  }

  // Time per item of `impl` and of `other` for each row, and how it grows
  // along rows of the same group ("<group>/<size>"), relative to the
  // group's first row.
  void print_per_item_table(const std::string &title, const std::string &impl,
                            const std::string &other) const {
    printf(
        "\n== %s (medians; growth = ns per item / same at the smallest "
        "size)\n",
        title.c_str());
    printf("%-34s %10s %10s %10s %10s %10s\n", "case", "items",
           (impl + " ns").c_str(), "growth", (other + " ns").c_str(), "growth");
    std::string group;
    double first_mine = 0;
    double first_other = 0;
    for (const auto &row : rows()) {
      Figure mine;
      Figure theirs;
      if (!get(row + "/" + impl, &mine) || mine.items_per_call <= 0) {
        continue;
      }
      const bool has_other = get(row + "/" + other, &theirs);
      const double m = mine.ns_per_call / mine.items_per_call;
      const double t = has_other ? theirs.ns_per_call / mine.items_per_call : 0;
      const std::string g = row.substr(0, row.rfind('/'));
      if (g != group) {
        group = g;
        first_mine = m;
        first_other = t;
      }
      printf("%-34s %10.0f %10.1f %9.2fx %10.1f %9.2fx\n", row.c_str(),
             mine.items_per_call, m, m / first_mine, t,
             first_other > 0 ? t / first_other : 0.0);
    }
  }

 private:
  struct Sample {
    double median = -1;
    std::vector<double> times;
    double bytes = 0;
    double items = 0;
  };

  static double counter(const Run &run, const char *name, double fallback) {
    auto it = run.counters.find(name);
    return it == run.counters.end() ? fallback : it->second.value;
  }

  static double to_ns(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }

  static double median(std::vector<double> v) {
    if (v.empty()) {
      return -1;
    }
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }

  // "urldecode/realistic/4MiB-fresh" -> "memcpy/4MiB/memcpy".
  static std::string floor_name(const std::string &row,
                                const std::string &floor) {
    std::string size = row.substr(row.rfind('/') + 1);
    size = size.substr(0, size.find('-'));
    return floor + "/" + size + "/" + floor;
  }

  std::map<std::string, Sample> samples_;
  std::vector<std::string> seen_order_;
};

// Calls RegisterBenchmark and remembers the name for the tables.
template <class Fn>
benchmark::internal::Benchmark *add(SummaryReporter &reporter,
                                    const std::string &name, Fn fn) {
  reporter.note_name(name);
  return benchmark::RegisterBenchmark(name.c_str(), fn);
}

// Deterministic pseudo-random numbers, the same in every run.
class Rng {
 public:
  explicit Rng(unsigned long long seed)
      : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  unsigned long long next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // 0 <= result < bound
  size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }

 private:
  unsigned long long s_;
};

}  // namespace plaincgi_bench

#endif  // PLAINCGI_BENCH_SUMMARY_H

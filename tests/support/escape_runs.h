// Runs one kernel of the JSON or value escape on a string, in an output
// area followed by guard bytes (as kernel_runs.h does for the other
// transforms), and the checks that the differential test and the fuzz
// targets make of both sets.
#ifndef PLAINCGI_TESTS_ESCAPE_RUNS_H
#define PLAINCGI_TESTS_ESCAPE_RUNS_H

#include <optional>
#include <string>
#include <string_view>

#include "kernel_runs.h"
#include "reference.h"
#include "util/kernels/escapes.h"

namespace plaincgi_test {

using plaincgi::kernels::EscapeKernelSet;
using plaincgi::kernels::kEscapeKernelSets;

// The JSON kernels: nullopt when the measure refuses the text (the
// writer is not run then, as the library does not run it).
inline KernelRun RunJsonKernel(const EscapeKernelSet &set,
                               std::string_view in) {
  const uint64_t measured = set.json_escaped_length(
      reinterpret_cast<const guchar *>(in.data()), in.size());
  if (measured == plaincgi::kernels::kNotText) {
    KernelRun refused;
    refused.within_room = true;
    refused.measured = static_cast<size_t>(measured);
    return refused;
  }
  return RunWritingKernel(set.json_escaped_length, set.json_escape, in);
}

inline KernelRun RunHtmlValueKernel(const EscapeKernelSet &set,
                                    std::string_view in) {
  return RunWritingKernel(set.html_value_escaped_length, set.html_value_escape,
                          in);
}

// What is wrong with either escape kernel of any set on `in`, compared
// with the references: "" when nothing is.
inline std::string EscapeKernelFaults(std::string_view in) {
  const std::optional<std::string> json = RefJson(in);
  const std::string value = RefHtmlValue(in);
  std::string faults;
  for (const EscapeKernelSet &set : kEscapeKernelSets) {
    const KernelRun j = RunJsonKernel(set, in);
    if (j.out != json) faults += std::string(set.name) + " json output; ";
    if (json && j.measured != json->size())
      faults += std::string(set.name) + " json measure; ";
    if (!j.within_room) faults += std::string(set.name) + " json room; ";
    const KernelRun v = RunHtmlValueKernel(set, in);
    if (v.out != value) faults += std::string(set.name) + " value output; ";
    if (v.measured != value.size())
      faults += std::string(set.name) + " value measure; ";
    if (!v.within_room) faults += std::string(set.name) + " value room; ";
  }
  return faults;
}

}  // namespace plaincgi_test

#endif  // PLAINCGI_TESTS_ESCAPE_RUNS_H

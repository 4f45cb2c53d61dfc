// Replays a fuzz target's seeds without libFuzzer: a plain main that
// feeds each file of the target's seed directory to its
// LLVMFuzzerTestOneInput, in name order, so that every build (GCC,
// Clang, the scalar kernels, the sanitizers, valgrind) runs every seed.
// The directory is PLAINCGI_FUZZ_SEEDS, set when the program is built;
// arguments that name files or directories are replayed instead, and
// other arguments (a test runner's options) are ignored.  A target's
// LLVMFuzzerInitialize, where it has one, runs first.  A failed check
// aborts; the program says which seed it was replaying first.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Defined by the targets that set something up once, as with libFuzzer.
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

// The regular files of `dir`, in name order (GLib's directory and file
// calls: large-file safe on 32-bit systems too).
std::vector<std::string> FilesOf(const std::string &dir) {
  std::vector<std::string> files;
  GError *error = nullptr;
  GDir *d = g_dir_open(dir.c_str(), 0, &error);
  if (d == nullptr) {
    fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return files;
  }
  while (const gchar *name = g_dir_read_name(d)) {
    const std::string path = dir + "/" + name;
    if (name[0] != '.' && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
      files.push_back(path);
    }
  }
  g_dir_close(d);
  std::sort(files.begin(), files.end());
  return files;
}

// Feeds the file at `path` to the target; false when it cannot be read.
bool Replay(const std::string &path) {
  gchar *contents = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return false;
  }
  fprintf(stderr, "seed %s\n", path.c_str());
  // The target gets its own copy, exactly as long as the seed (a block of
  // its own even when empty, as libFuzzer gives it), so that a read past
  // its end shows under the sanitizers and valgrind.
  const std::unique_ptr<uint8_t[]> data(new uint8_t[length]);
  memcpy(data.get(), contents, length);
  g_free(contents);
  LLVMFuzzerTestOneInput(data.get(), length);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--", 2) != 0) paths.emplace_back(argv[i]);
  }
  if (paths.empty()) paths.emplace_back(PLAINCGI_FUZZ_SEEDS);
  size_t replayed = 0;
  for (const std::string &path : paths) {
    const std::vector<std::string> files =
        g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)
            ? FilesOf(path)
            : std::vector<std::string>{path};
    for (const std::string &file : files) {
      if (!Replay(file)) return 1;
      ++replayed;
    }
  }
  if (replayed == 0) {
    fprintf(stderr, "no seeds to replay\n");
    return 1;
  }
  fprintf(stderr, "%zu seeds replayed\n", replayed);
  return 0;
}

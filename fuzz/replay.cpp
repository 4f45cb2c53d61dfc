// Replays a fuzz target's seeds without libFuzzer: a plain main that
// feeds each file of the target's seed directory to its
// LLVMFuzzerTestOneInput, in name order, so that every build (GCC,
// Clang, the scalar kernels, the sanitizers, valgrind) runs every seed.
// The directory is PLAINCGI_FUZZ_SEEDS, set when the program is built;
// arguments that name files or directories are replayed instead, and
// other arguments (a test runner's options) are ignored.  A target's
// LLVMFuzzerInitialize, where it has one, runs first.  A failed check
// aborts; the program says which seed it was replaying first.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Defined by the targets that set something up once, as with libFuzzer.
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of `dir`, in name order.
std::vector<std::string> FilesOf(const std::string &dir) {
  std::vector<std::string> files;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    perror(dir.c_str());
    return files;
  }
  while (const dirent *entry = readdir(d)) {
    const std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (entry->d_name[0] != '.' && stat(path.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      files.push_back(path);
    }
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// Feeds the file at `path` to the target; false when it cannot be read.
bool Replay(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    perror(path.c_str());
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  fprintf(stderr, "seed %s\n", path.c_str());
  // The target gets its own copy, exactly as long as the seed (a block of
  // its own even when empty, as libFuzzer gives it), so that a read past
  // its end shows under the sanitizers and valgrind.
  const std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
  memcpy(data.get(), bytes.data(), bytes.size());
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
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
        IsDirectory(path) ? FilesOf(path) : std::vector<std::string>{path};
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

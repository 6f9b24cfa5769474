// Stands in for the frame-timing tool in the runner's tests under Wine:
//   bytes N         writes N bytes to standard output and exits
//   flood           writes to standard output until the pipe is gone
//   hang PIDFILE    writes its process id to PIDFILE, one line to standard output, then never ends
//   chatty N        writes N MiB to standard error, then "done" to standard output, and exits
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_all(HANDLE out, const char* data, DWORD size) {
  while (size > 0) {
    DWORD wrote = 0;
    if (!WriteFile(out, data, size, &wrote, nullptr) || wrote == 0) return false;
    data += wrote;
    size -= wrote;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  static char block[65536];
  std::memset(block, 'x', sizeof block);
  if (mode == "bytes" && argc == 3) {
    unsigned long long left = std::strtoull(argv[2], nullptr, 10);
    while (left > 0) {
      const DWORD n = left < sizeof block ? static_cast<DWORD>(left) : sizeof block;
      if (!write_all(out, block, n)) return 1;
      left -= n;
    }
    return 0;
  }
  if (mode == "flood") {
    while (write_all(out, block, sizeof block)) {
    }
    return 1;
  }
  if (mode == "hang" && argc == 3) {
    if (FILE* f = std::fopen(argv[2], "w")) {
      std::fprintf(f, "%lu", GetCurrentProcessId());
      std::fclose(f);
    }
    write_all(out, "started\n", 8);
    Sleep(INFINITE);
    return 0;
  }
  if (mode == "chatty" && argc == 3) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    for (long i = 0, n = std::strtol(argv[2], nullptr, 10) * 16; i < n; ++i)
      if (!write_all(err, block, sizeof block)) return 1;
    return write_all(out, "done\n", 5) ? 0 : 1;
  }
  return 2;
}

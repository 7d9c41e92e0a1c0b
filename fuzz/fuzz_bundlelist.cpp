// The receiving side's reading of the list of several files on arbitrary
// bytes: the start, entries and the end, as parsestart and parseentry take
// them, checked by the list's rules. Whatever came, no entry that the rules
// take has a path that could leave the receiving directory (absolute, an
// empty part, "." or "..", a control character), names a path twice, or
// lies beneath anything but a directory taken before; no more files or
// directories are taken than the start said; and an end is taken only when
// its counts are the entries' and the start's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fastpath/bundle.h"

namespace {

namespace tcp = lanferry::fastpath;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_bundlelist: %s\n", what);
    std::abort();
  }
}

bool safe(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7f) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tcp::listcheck list;
  std::unordered_map<std::string, unsigned char> taken;
  uint32_t files = 0, dirs = 0;
  long started = tcp::parsestart(data, size, list.start);
  if (started <= 0) return 0;
  check(started == static_cast<long>(tcp::BUNDLESTART), "a start of another length");
  check(list.start.bytes >= -1, "the start's bytes out of range");
  unsigned char start[tcp::BUNDLESTART];
  tcp::putstart(start, list.start);
  check(std::memcmp(start, data, tcp::BUNDLESTART) == 0, "a start written again differs");
  size_t at = tcp::BUNDLESTART;
  while (at < size) {
    tcp::entry e;
    tcp::listend end;
    bool isend = false;
    long took = tcp::parseentry(data + at, size - at, e, end, isend);
    if (took <= 0) break;
    check(static_cast<size_t>(took) <= size - at, "took more than there was");
    if (isend) {
      const char* why = tcp::listfinish(list, end);
      if (!why) check(end.files == files && end.dirs == dirs && end.bytes == 0, "an end that counts otherwise");
      if (!why)
        check(list.start.files == files && list.start.dirs == dirs && list.start.bytes <= 0,
              "an end taken against the start");
      break;
    }
    check(e.path.size() >= 1 && e.path.size() <= tcp::MAXPATH, "a path of a length out of range");
    check(e.mode <= tcp::MAXMODE && e.mtimens < 1'000'000'000, "mode or time out of range");
    const char* why = tcp::listadd(list, e, data + at, static_cast<size_t>(took));
    at += static_cast<size_t>(took);
    if (why) break;
    check(safe(e.path), "an unsafe path taken");
    check(!taken.count(e.path), "a path taken twice");
    size_t slash = e.path.rfind('/');
    if (slash != std::string::npos) {
      auto parent = taken.find(e.path.substr(0, slash));
      check(parent != taken.end() && parent->second == tcp::ENTRYDIR, "a path beneath no directory");
    }
    taken.emplace(e.path, e.kind);
    (e.kind == tcp::ENTRYDIR ? dirs : files)++;
    check(files <= list.start.files && dirs <= list.start.dirs, "more taken than the start said");
    // The round trip: the entry written again is the same bytes' length.
    unsigned char again[tcp::MAXENTRY];
    check(tcp::putentry(again, e) == static_cast<size_t>(took), "an entry written again differs");
  }
  return 0;
}

// Fuzz target of the matrix.dat reader in both forms: whatever a damaged or foreign plate file
// holds is read without a crash, a leak or an out-of-bounds access, and the plates it leaves
// save and load again to themselves.
//
// Input: the first byte chooses the form the option names (odd: text lines, even: raw records),
// the rest is the file. The reader takes the form the file begins with, the save writes the
// option's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "plate/plate_table.h"

namespace {

// An application folder of its own (the stored current nodes live there), in memory where the
// machine has such a folder: every save forces its file to disk, which would make most of the
// time of a run. A file where the log folder would be keeps traces from being written.
const char* Home() {
  static char dir[] = "/dev/shm/pex_matrix_fuzz_XXXXXX";  // no destructor: read at exit
  static const bool made = [] {
    if (!mkdtemp(dir)) {
      std::strcpy(dir, "/tmp/pex_matrix_fuzz_XXXXXX");
      if (!mkdtemp(dir)) std::abort();
    }
    setenv("PEX_HOME", dir, 1);
    if (FILE* f = std::fopen((std::string(dir) + "/log").c_str(), "w")) std::fclose(f);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)made;
  return dir;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

// What a load left in the plates: their records, grids and current nodes. Only one table of
// plates is alive at a time: a file may ask for twenty grids of a million nodes.
struct Loaded {
  TMatrix records[PEX_MATRIX_COUNT];
  int32_t nodes[PEX_MATRIX_COUNT];
  int32_t cur[PEX_MATRIX_COUNT];
  bool dirty;
};

Loaded Load(const std::string& path, RecForm option, bool save) {
  CPlateTable t;
  t.Read(path.c_str(), option);
  Loaded l{};
  l.dirty = t.IsDirty();
  for (int32_t id = 1; id <= PEX_MATRIX_COUNT; ++id) {
    CWork* w = t.Get(id);
    Check(w->GetMatrix(&l.records[id - 1]) == 0);
    l.nodes[id - 1] = w->GetNodeCount();
    l.cur[id - 1] = w->GetCurIndex();
    Check(l.cur[id - 1] >= 0 && l.cur[id - 1] <= l.nodes[id - 1]);
  }
  if (save) Check(t.SaveIfDirty(true, path.c_str(), option));
  return l;
}

bool Same(const Loaded& a, const Loaded& b) {
  return memcmp(a.records, b.records, sizeof(a.records)) == 0 &&
         memcmp(a.nodes, b.nodes, sizeof(a.nodes)) == 0 && memcmp(a.cur, b.cur, sizeof(a.cur)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string path = std::string(Home()) + "/matrix.dat";
  const RecForm option = (data[0] & 1) ? RecForm::kText : RecForm::kRaw;
  WriteInput(path, data + 1, size - 1);
  const Loaded first = Load(path, option, true);
  // The file now is in the option's form and holds what the plates hold.
  const Loaded second = Load(path, option, true);
  Check(!second.dirty);
  const Loaded third = Load(path, option, false);
  Check(Same(second, third));
  // The raw form keeps every byte; the text form may round the start point and trim the blanks
  // at the ends of a text once.
  if (option == RecForm::kRaw) Check(Same(first, second));
  return 0;
}

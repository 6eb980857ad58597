// set_matrix of a 1,000 x 1,000 work plate, as a host calls it through libpex.so: the name test
// over the other plates, the grid of a million nodes built from the record, and the record kept.
// Beside it (plate_bench) the grid's own Apply, its floor.
#include <benchmark/benchmark.h>

#include <pex.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// 1000 x 1000 in S order, 303,001 nodes disabled in runs of 1 to 200,000 (as plate_bench's).
TMatrix LargePlate(double startX) {
  TMatrix m{};
  m.bEnable = 1;
  m.bRunSType = 1;
  m.startX = startX;
  m.startY = -20.0;
  std::strcpy(m.name, "large");
  std::strcpy(m.row, "0.5*999");
  std::strcpy(m.col, "0.25*500,0.5*499");
  std::strcpy(m.off, "7,1001-2000,50000-149999,300000-300999,500001-700000,999001-1000000");
  return m;
}

TMatrix SmallPlate() {
  TMatrix m{};
  std::strcpy(m.name, "large");  // the same plate's name: no clash
  return m;
}

// The library brought up on an application folder of its own, and ended with the program.
class Library {
 public:
  Library() {
    char dir[] = "/tmp/pex_plate_bench_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    home_ = dir;
    setenv("PEX_HOME", dir, 1);
    if (pex_init() != 0) std::abort();
    // Names on the other plates, which every set_matrix compares with.
    for (int32_t mid = 2; mid <= PEX_MATRIX_COUNT; ++mid) {
      TMatrix m{};
      std::strcpy(m.name, ("plate " + std::to_string(mid)).c_str());
      set_matrix(mid, &m);
    }
  }
  ~Library() {
    pex_deinit();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::string home_;
};

Library& Lib() {
  static Library lib;
  return lib;
}

// Settings of another shape each time: the grid of a million nodes is allocated and numbered.
void BM_SetMatrixNewShape(benchmark::State& state) {
  Lib();
  TMatrix large = LargePlate(0.0);
  TMatrix small = SmallPlate();
  for (auto _ : state) {
    if (set_matrix(1, &large) != 0) state.SkipWithError("plate refused");
    state.PauseTiming();
    set_matrix(1, &small);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SetMatrixNewShape)->Unit(benchmark::kMillisecond);

// Settings of the same shape (a plate in work adjusted): the grid is rebuilt in place and the
// plate's stored current node restored.
void BM_SetMatrixSameShape(benchmark::State& state) {
  Lib();
  TMatrix a = LargePlate(0.0);
  TMatrix b = LargePlate(1.0);
  a.bSavePos = b.bSavePos = 1;
  set_matrix(1, &a);
  set_matrix_cur_node(1, 5000);
  bool flip = false;
  for (auto _ : state) {
    if (set_matrix(1, (flip = !flip) ? &b : &a) != 0) state.SkipWithError("plate refused");
  }
  TMatrixNode cur;
  if (get_matrix_cur_node(1, &cur) != 0 || cur.index != 5000) state.SkipWithError("node lost");
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SetMatrixSameShape)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

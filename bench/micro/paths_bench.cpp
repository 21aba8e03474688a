// Mapping a request path to a file below the web root: lexical only.
#include <benchmark/benchmark.h>

#include <string>

#include "paths/path_rules.h"
#include "paths/root_mapping.h"

namespace {

using namespace lumvera;

void clean(benchmark::State& state, std::string path) {
  for (auto _ : state) benchmark::DoNotOptimize(winpath::clean(path));
}
BENCHMARK_CAPTURE(clean, short, std::string("/index.html"));
BENCHMARK_CAPTURE(clean, nested, std::string("/assets/img/tile-042.png"));
BENCHMARK_CAPTURE(clean, dotted, std::string("/assets/./img/../img//tile-042.png"));
BENCHMARK_CAPTURE(clean, drive, std::string("C:\\Program Files\\Lumvera\\web\\assets\\app.js"));

void map(benchmark::State& state, std::string root, std::string path) {
  for (auto _ : state) benchmark::DoNotOptimize(mapToTarget(root, path));
}
BENCHMARK_CAPTURE(map, root_index, std::string("web"), std::string("/"));
BENCHMARK_CAPTURE(map, asset, std::string("web"), std::string("/assets/img/tile-042.png"));
BENCHMARK_CAPTURE(map, absolute_root, std::string("C:\\Program Files\\Lumvera\\web"),
                  std::string("/assets/img/tile-042.png"));
BENCHMARK_CAPTURE(map, escape_refused, std::string("web"), std::string("/../../etc/passwd"));

}  // namespace

// Building and framing a reply: ranges, dates, headers, and the whole site
// handler for one small file (which adds its stat and open calls).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/byte_range.h"
#include "http/http_date.h"
#include "paths/path_rules.h"
#include "http/reply.h"
#include "http/reply_writer.h"
#include "http/request_parser.h"
#include "site/site.h"

namespace {

using namespace lumvera;

void ranges(benchmark::State& state, std::string header) {
  for (auto _ : state) benchmark::DoNotOptimize(resolveRanges(header, 1 << 20));
}
BENCHMARK_CAPTURE(ranges, single, std::string("bytes=1000-1999"));
BENCHMARK_CAPTURE(ranges, suffix, std::string("bytes=-500"));
BENCHMARK_CAPTURE(ranges, two, std::string("bytes=0-99,1000-1999"));
BENCHMARK_CAPTURE(ranges, overlapping_merge, std::string("bytes=0-99,50-199,150-299,1000-1999"));

void httpDate(benchmark::State& state) {
  char out[httpDateLength];
  std::int64_t second = 1700000000;
  for (auto _ : state) {
    formatHttpDate(second++, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(httpDate);

// The headers the site sets for a whole small file.
Reply siteReply() {
  Reply reply;
  reply.status = 200;
  reply.setHeader("Content-Type", "text/html; charset=utf-8");
  reply.setHeader("Cache-Control", "no-store");
  reply.setHeader("X-Content-Type-Options", "nosniff");
  reply.setHeader("Last-Modified", "Tue, 12 Dec 2023 08:00:00 GMT");
  reply.setHeader("Accept-Ranges", "bytes");
  reply.bodyLength = 1024;
  return reply;
}

void setSiteHeaders(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(siteReply());
}
BENCHMARK(setSiteHeaders);

// The output buffer keeps its capacity from one reply to the next.
void replyHead(benchmark::State& state) {
  Reply reply = siteReply();
  const RequestFacts request;
  std::string out;
  for (auto _ : state) {
    out.clear();
    writeReply(reply, frameReply(reply, request, true, false), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(replyHead);

// A fresh output buffer every time, as after an idle wait.
void replyHeadFreshBuffer(benchmark::State& state) {
  Reply reply = siteReply();
  const RequestFacts request;
  for (auto _ : state) {
    std::string out;
    writeReply(reply, frameReply(reply, request, true, false), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(replyHeadFreshBuffer);

// The whole handler for /app.js on a real folder: mapping, stat, open,
// fstat, headers. The file is opened and closed each time.
void siteSmallFile(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / ("lumvera-micro-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  std::ofstream(root / "app.js") << std::string(16384, 'x');
  // Web roots are kept in the program's own (Windows-style) form.
  const Site site{winpath::clean(root.string())};
  const std::string head = "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:18767\r\n\r\n";
  Request request;
  if (parseRequestHead(head, request).status != ParseStatus::complete) state.SkipWithError("parse");
  if (serveSite(request, site).status != 200) state.SkipWithError("the test file was not served");
  for (auto _ : state) {
    Reply reply = serveSite(request, site);
    benchmark::DoNotOptimize(reply.status);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(siteSmallFile);

}  // namespace

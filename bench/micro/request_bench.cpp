// The per-request work before any file is touched: reading the head and
// checking the path's canonical form.
#include <benchmark/benchmark.h>

#include <string>

#include "http/request_parser.h"
#include "paths/url_path.h"

namespace {

using namespace lumvera;

// What a load generator sends: the shortest head a server meets.
const std::string minimalHead = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:18767\r\n\r\n";

// What a desktop browser sends for a module script.
const std::string browserHead =
    "GET /assets/app.js?v=3 HTTP/1.1\r\n"
    "Host: 127.0.0.1:18767\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\n"
    "Origin: http://127.0.0.1:18767\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Accept: */*\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: script\r\n"
    "Referer: http://127.0.0.1:18767/\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8\r\n"
    "If-Modified-Since: Tue, 12 Dec 2023 08:00:00 GMT\r\n"
    "\r\n";

// A fresh Request per head, as the connection does.
void parseHead(benchmark::State& state, const std::string& head) {
  for (auto _ : state) {
    Request request;
    const ParseResult result = parseRequestHead(head, request);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(request.decodedPath.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK_CAPTURE(parseHead, minimal, minimalHead);
BENCHMARK_CAPTURE(parseHead, browser, browserHead);

// A head that arrives in two reads: the scanned counter keeps the second
// call from searching the first part again.
void parseHeadInTwoReads(benchmark::State& state) {
  const std::string first = browserHead.substr(0, browserHead.size() / 2);
  for (auto _ : state) {
    Request request;
    std::size_t scanned = 0;
    benchmark::DoNotOptimize(parseRequestHead(first, request, &scanned));
    Request again;
    benchmark::DoNotOptimize(parseRequestHead(browserHead, again, &scanned));
  }
}
BENCHMARK(parseHeadInTwoReads);

void canonical(benchmark::State& state, std::string path) {
  for (auto _ : state) benchmark::DoNotOptimize(canonicalPath(path));
}
BENCHMARK_CAPTURE(canonical, root, std::string("/"));
BENCHMARK_CAPTURE(canonical, asset, std::string("/assets/img/tile-042.png"));
BENCHMARK_CAPTURE(canonical, dotted, std::string("/assets/./img/../img//tile-042.png"));

}  // namespace

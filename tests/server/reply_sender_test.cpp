// Sending replies: large files go from disk to socket without passing
// through memory, a client that stops reading or one that keeps up holds up
// nobody else, and files that change under a reply end it cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "server/hostile_client.h"
#include "site/site_fixture.h"
#include "support/test_server.h"
#include "support/timing.h"

namespace lumvera {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::request;
using testing::TestServer;
using testing::WebTree;

constexpr std::int64_t gibibyte = std::int64_t{1} << 30;
constexpr std::int64_t mebibyte = std::int64_t{1} << 20;
// How far the process may grow while serving a file of any size: buffers,
// not the file.
constexpr std::int64_t rssAllowanceKib = 8 * 1024;

// The server runs in this process, so its memory is this process's.
std::int64_t residentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  return -1;
}

// FNV-1a over 64-bit words, fed in pieces of any length.
class StreamHash {
 public:
  void add(const char* data, std::size_t size) {
    while (size > 0 && filled_ > 0) {
      pushByte(*data++);
      --size;
    }
    while (size >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data, 8);
      mix(word);
      data += 8;
      size -= 8;
    }
    while (size > 0) {
      pushByte(*data++);
      --size;
    }
  }
  std::uint64_t value() const { return filled_ == 0 ? hash_ : (hash_ ^ pending_ ^ filled_) * prime; }

 private:
  static constexpr std::uint64_t prime = 1099511628211ull;
  void mix(std::uint64_t word) { hash_ = (hash_ ^ word) * prime; }
  void pushByte(char c) {
    pending_ |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * filled_);
    if (++filled_ == 8) {
      mix(pending_);
      pending_ = 0;
      filled_ = 0;
    }
  }
  std::uint64_t hash_ = 14695981039346656037ull;
  std::uint64_t pending_ = 0;
  unsigned filled_ = 0;
};

std::uint64_t hashOfFile(const std::filesystem::path& path, std::int64_t offset, std::int64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(4 * mebibyte);
  StreamHash hash;
  while (length > 0) {
    const ssize_t n = ::pread(fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(length, buffer.size())), offset);
    if (n <= 0) break;
    hash.add(buffer.data(), static_cast<std::size_t>(n));
    offset += n;
    length -= n;
  }
  ::close(fd);
  return hash.value();
}

// A sparse file of the given size with a marker naming its offset at every
// mebibyte and a block of noise every 64 MiB, so that a misplaced or
// repeated piece changes the hash.
std::filesystem::path makeLargeFile(const std::filesystem::path& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::vector<char> noise(64 * 1024);
  for (std::int64_t offset = 0; offset < size; offset += mebibyte) {
    const std::string marker = "@" + std::to_string(offset) + "@";
    EXPECT_EQ(::pwrite(fd, marker.data(), marker.size(), offset + 12345), static_cast<ssize_t>(marker.size()));
    if (offset % (64 * mebibyte) == 0) {
      for (char& c : noise) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
      }
      EXPECT_EQ(::pwrite(fd, noise.data(), noise.size(), offset + 100000), static_cast<ssize_t>(noise.size()));
    }
  }
  ::close(fd);
  return path;
}

// Reads a reply head straight off the socket; what came after it is left in
// rest.
std::optional<testing::RawReply> readHead(int fd, std::string& rest) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      rest = text.substr(end + 4);
      return testing::parseRawReply(text.substr(0, end + 4), true);
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

struct BodyRead {
  std::int64_t received = 0;
  std::uint64_t hash = 0;
  bool closed = false;  // the peer closed before the expected end
  std::int64_t peakRssKib = 0;
};

// Reads up to expected body bytes without keeping them, hashing as it goes
// and noting the process's peak memory.
BodyRead readBody(int fd, std::string rest, std::int64_t expected,
                  std::chrono::seconds timeout = std::chrono::seconds(20)) {
  BodyRead result;
  StreamHash hash;
  const auto take = [&](const char* data, std::size_t size) {
    const auto used = static_cast<std::size_t>(std::min<std::int64_t>(size, expected - result.received));
    hash.add(data, used);
    result.received += static_cast<std::int64_t>(used);
  };
  take(rest.data(), rest.size());
  std::vector<char> buffer(mebibyte);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::int64_t nextSample = 0;
  while (result.received < expected && std::chrono::steady_clock::now() < deadline) {
    if (result.received >= nextSample) {
      result.peakRssKib = std::max(result.peakRssKib, residentKib());
      nextSample += 32 * mebibyte;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      result.closed = true;
      break;
    }
    take(buffer.data(), static_cast<std::size_t>(n));
  }
  result.peakRssKib = std::max(result.peakRssKib, residentKib());
  result.hash = hash.value();
  return result;
}

// Waits until the peer's first bytes can be read, without reading them.
bool replyHasBegun(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testing::hangDeadline).count())) == 1;
}

class ReplySenderLargeFiles : public ::testing::Test {
 protected:
  // A web root with the 256 MiB file the tests that only read it share:
  // made by the first of them to ask, once for all that run in the process.
  static WebTree& shared() {
    if (!shared_) {
      shared_ = std::make_unique<WebTree>();
      makeLargeFile(shared_->web() / "big.bin", 256 * mebibyte);
      shared_->write("small.js", "small");
    }
    return *shared_;
  }
  static std::filesystem::path sharedFile() { return shared().web() / "big.bin"; }
  static void TearDownTestSuite() { shared_.reset(); }

  WebTree tree;

 private:
  static inline std::unique_ptr<WebTree> shared_;
};

// Small files leave with their head in one write; larger ones go by
// sendfile after a head held back for them. Sizes on both sides of every
// change of way, whole and as a range, back to back on one kept connection:
// a head held back with nothing after it would stall the next reply.
TEST_F(ReplySenderLargeFiles, EverySizeArrivesExactOnAKeptConnection) {
  const std::int64_t sizes[] = {0, 1, 4095, 4096, 4097, 16 * 1024, 32 * 1024, 32 * 1024 + 1, 300 * 1024};
  const auto contentOf = [](std::int64_t size) {
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return content;
  };
  for (const std::int64_t size : sizes) tree.write("f" + std::to_string(size) + ".bin", contentOf(size));
  TestServer server{tree.webRoot()};
  RawConnection connection(server.port());
  for (const std::int64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "/f" + std::to_string(size) + ".bin";
    const std::string content = contentOf(size);
    connection.send(request("GET", name));
    auto whole = connection.readReply();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->header("Content-Length"), std::to_string(size));
    EXPECT_TRUE(whole->body == content);
    if (size < 2) continue;
    connection.send(request("GET", name, "Range: bytes=1-\r\n"));
    auto ranged = connection.readReply();
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    EXPECT_TRUE(ranged->body == content.substr(1));
  }
}

TEST_F(ReplySenderLargeFiles, GibibyteFileArrivesWholeWithoutGrowingTheServer) {
  const auto path = makeLargeFile(tree.web() / "big.bin", gibibyte);
  const std::uint64_t fileHash = hashOfFile(path, 0, gibibyte);
  const std::int64_t deepFirst = 900000000;
  const std::uint64_t deepHash = hashOfFile(path, deepFirst, 1000);
  TestServer server{tree.webRoot()};
  // One small request first, so the serving threads have their buffers.
  ASSERT_TRUE(testing::get(server.port(), "/big.bin", "Range: bytes=0-9\r\n"));
  const std::int64_t idleKib = residentKib();

  RawConnection connection(server.port());
  connection.send(request("GET", "/big.bin"));
  std::string rest;
  auto head = readHead(connection.fd(), rest);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(gibibyte));
  const auto started = std::chrono::steady_clock::now();
  const BodyRead body = readBody(connection.fd(), rest, gibibyte);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(body.received, gibibyte);
  EXPECT_FALSE(body.closed);
  EXPECT_EQ(body.hash, fileHash);
  EXPECT_LT(body.peakRssKib - idleKib, rssAllowanceKib)
      << "idle " << idleKib << " KiB, peak " << body.peakRssKib << " KiB";
  std::cout << "[ measured ] 1 GiB in " << seconds << " s; RSS idle " << idleKib << " KiB, peak "
            << body.peakRssKib << " KiB\n";

  // The same connection goes on, now with a range deep inside the file.
  connection.send(request("GET", "/big.bin", "Range: bytes=900000000-900000999\r\n"));
  auto ranged = readHead(connection.fd(), rest);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->header("Content-Range"), "bytes 900000000-900000999/1073741824");
  EXPECT_EQ(ranged->header("Content-Length"), "1000");
  const BodyRead part = readBody(connection.fd(), rest, 1000);
  EXPECT_EQ(part.received, 1000);
  EXPECT_EQ(part.hash, deepHash);

  // Many ranges far apart, as a multipart body, also straight from disk.
  connection.send(request("GET", "/big.bin", "Range: bytes=0-99999999,500000000-599999999,-100000000\r\n"));
  auto multipart = readHead(connection.fd(), rest);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 206);
  const std::int64_t multipartLength = std::stoll(multipart->header("Content-Length").value_or("0"));
  EXPECT_GT(multipartLength, 300000000);
  const BodyRead parts = readBody(connection.fd(), rest, multipartLength);
  EXPECT_EQ(parts.received, multipartLength);
  EXPECT_LT(parts.peakRssKib - idleKib, rssAllowanceKib);
}

TEST_F(ReplySenderLargeFiles, StalledReaderHoldsUpNoOneElse) {
  const auto path = sharedFile();
  // One serving thread: the stalled reply must not occupy it.
  TestServer server{shared().webRoot(), 1};
  ASSERT_TRUE(testing::get(server.port(), "/small.js"));
  const std::int64_t idleKib = residentKib();

  // Asks for the file and never reads: the server's sends soon block. A
  // reply that held the thread would leave the requests below unanswered.
  auto stalled = std::make_unique<RawConnection>(server.port());
  stalled->send(request("GET", "/big.bin"));
  ASSERT_TRUE(replyHasBegun(stalled->fd()));

  for (int i = 0; i < 5; ++i) {
    auto reply = testing::get(server.port(), "/small.js");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "small");
  }
  // A second large download runs to its end meanwhile.
  RawConnection other(server.port());
  other.send(request("GET", "/big.bin"));
  std::string rest;
  auto head = readHead(other.fd(), rest);
  ASSERT_TRUE(head);
  const BodyRead body = readBody(other.fd(), rest, 256 * mebibyte);
  EXPECT_EQ(body.received, 256 * mebibyte);
  EXPECT_EQ(body.hash, hashOfFile(path, 0, 256 * mebibyte));
  EXPECT_LT(residentKib() - idleKib, rssAllowanceKib);
  EXPECT_LT(body.peakRssKib - idleKib, rssAllowanceKib);

  // The stalled client gives up with a reset; the server carries on.
  const linger reset{1, 0};
  ::setsockopt(stalled->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  stalled.reset();
  auto reply = testing::get(server.port(), "/small.js");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "small");
}

TEST_F(ReplySenderLargeFiles, FileTruncatedWhileSentEndsTheConnection) {
  const auto path = makeLargeFile(tree.web() / "shrinking.bin", 64 * mebibyte);
  TestServer server{tree.webRoot()};

  RawConnection connection(server.port());
  connection.send(request("GET", "/shrinking.bin"));
  std::string rest;
  auto head = readHead(connection.fd(), rest);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), std::to_string(64 * mebibyte));
  // Wherever the send is by now, the file ends before the announced length.
  std::filesystem::resize_file(path, mebibyte);

  // What was sent before the cut arrives; then the connection ends, short.
  const BodyRead body = readBody(connection.fd(), rest, 64 * mebibyte, std::chrono::seconds(10));
  EXPECT_TRUE(body.closed);
  EXPECT_LT(body.received, 64 * mebibyte);

  auto after = testing::get(server.port(), "/shrinking.bin", "Range: bytes=0-99\r\n");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->header("Content-Range"), "bytes 0-99/1048576");
  auto whole = testing::get(server.port(), "/shrinking.bin");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body.size(), static_cast<std::size_t>(mebibyte));
}

TEST_F(ReplySenderLargeFiles, FileGrownWhileSentKeepsItsAnnouncedLength) {
  const auto path = makeLargeFile(tree.web() / "growing.bin", 16 * mebibyte);
  const std::uint64_t before = hashOfFile(path, 0, 16 * mebibyte);
  tree.write("next.js", "next");
  TestServer server{tree.webRoot()};

  RawConnection connection(server.port());
  connection.send(request("GET", "/growing.bin"));
  std::string rest;
  auto head = readHead(connection.fd(), rest);
  ASSERT_TRUE(head);
  std::filesystem::resize_file(path, 32 * mebibyte);

  // Exactly the announced bytes, and the connection stays usable.
  const BodyRead body = readBody(connection.fd(), rest, 16 * mebibyte);
  EXPECT_EQ(body.received, 16 * mebibyte);
  EXPECT_EQ(body.hash, before);
  connection.send(request("GET", "/next.js"));
  std::string after;
  auto next = readHead(connection.fd(), after);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->header("Content-Length"), "4");
}

// Sizes and offsets past 4 GiB, where a 32-bit count would wrap. The file
// is sparse, so nothing of it is read but the parts asked for.
TEST_F(ReplySenderLargeFiles, OffsetsPastFourGibibytesStayExact) {
  constexpr std::int64_t size = 5 * gibibyte;
  const auto path = tree.web() / "huge.bin";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, "deep", 4, 4800000000), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
  }
  TestServer server{tree.webRoot()};
  auto head = testing::fetch(server.port(), request("HEAD", "/huge.bin"), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), "5368709120");

  struct Case {
    std::string range;
    const char* contentRange;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=4800000000-4800000003", "bytes 4800000000-4800000003/5368709120", "deep"},
      {"bytes=4799999999-4800000004", "bytes 4799999999-4800000004/5368709120", std::string("\0deep\0", 6)},
      {"bytes=-4", "bytes 5368709116-5368709119/5368709120", "tail"},
      {"bytes=5368709118-", "bytes 5368709118-5368709119/5368709120", "il"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto reply = testing::get(server.port(), "/huge.bin", "Range: " + c.range + "\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 206);
    EXPECT_EQ(reply->header("Content-Range"), c.contentRange);
    EXPECT_EQ(reply->body, c.body);
  }
  auto beyond = testing::get(server.port(), "/huge.bin", "Range: bytes=5368709120-\r\n");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->header("Content-Range"), "bytes */5368709120");

  auto parts = testing::get(server.port(), "/huge.bin", "Range: bytes=4800000000-4800000003,-4\r\n");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->status, 206);
  EXPECT_NE(parts->body.find("Content-Range: bytes 4800000000-4800000003/5368709120\r\n"), std::string::npos);
  EXPECT_NE(parts->body.find("\r\n\r\ndeep\r\n--"), std::string::npos);
  EXPECT_NE(parts->body.find("\r\n\r\ntail\r\n--"), std::string::npos);
}

// Closing the server cuts a reply that is blocked on a client that does not
// read, at once.
TEST_F(ReplySenderLargeFiles, CloseCutsABlockedReply) {
  TestServer server{shared().webRoot()};
  RawConnection stalled(server.port());
  stalled.send(request("GET", "/big.bin"));
  std::string rest;
  ASSERT_TRUE(readHead(stalled.fd(), rest));

  // The client reads no more: a close that waited for the reply would wait
  // for ever.
  EXPECT_TRUE(testing::endsWithin([&] { server.close(); }));
  const BodyRead body = readBody(stalled.fd(), rest, 256 * mebibyte, std::chrono::seconds(5));
  EXPECT_TRUE(body.closed);
  EXPECT_LT(body.received, 256 * mebibyte);
}

// A reader that keeps up never makes the server wait for the socket, so a
// download must still leave its thread to the others now and then: here one
// thread serves everything, accepts included.
TEST_F(ReplySenderLargeFiles, DownloadThatKeepsUpHoldsUpNoOneElse) {
  std::filesystem::resize_file(tree.write("huge.bin", ""), std::int64_t{16} << 30);
  TestServer single(tree.webRoot(), 1);
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> received{0};
  // Once the connection's windows have grown, sendfile stops running into
  // a full socket.
  constexpr std::int64_t windowsGrown = 256 << 20;
  std::promise<void> grown;
  std::thread reader([&] {
    RawConnection download(single.port());
    download.send("GET /huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char buffer[65536];
    bool told = false;
    while (!stop) {
      const ssize_t n = ::recv(download.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received += n;
      if (!told && received >= windowsGrown) {
        grown.set_value();
        told = true;
      }
    }
    if (!told) grown.set_value();
  });
  if (grown.get_future().wait_for(testing::hangDeadline) != std::future_status::ready || received < windowsGrown) {
    ADD_FAILURE() << "the download stopped after " << received << " bytes";
    stop = true;
    single.close();
    reader.join();
    return;
  }

  std::vector<std::chrono::milliseconds> latencies;
  for (int i = 0; i < 9; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = testing::fetch(single.port(), "GET /__lumvera HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reply);
    latencies.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
  }
  std::sort(latencies.begin(), latencies.end());
  std::cout << "[ measure  ] marker during a download: median " << latencies[4].count() << " ms, worst "
            << latencies.back().count() << " ms\n";
  if (testing::runsAtFullSpeed) {
    EXPECT_LT(latencies[4], 150ms);
  }

  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::endsWithin([&] { single.close(); }));
  if (testing::runsAtFullSpeed) {
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  stop = true;
  reader.join();
  EXPECT_LT(received, std::int64_t{16} << 30) << "the download was cut by the close";
}

}  // namespace
}  // namespace lumvera

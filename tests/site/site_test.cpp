// The static site: which file a path reaches, its type, the site's own 404,
// and that every request sees the files as they are now. The handler is
// called directly; a few checks go over a real connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <span>

#include "http/http_date.h"
#include "launcher/launcher_routes.h"
#include "site/site_fixture.h"
#include "support/test_server.h"

namespace lumvera {
namespace {

using testing::get;
using testing::RawReply;
using testing::TestServer;
using testing::WebTree;

constexpr std::string_view indexPage = "<!doctype html><title>start</title>";
constexpr std::string_view notFoundBody = "404 page not found\n";

// The site's own 404 and delivery's carry exactly these headers.
void expectNotFound(const std::optional<RawReply>& reply) {
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, notFoundBody);
  EXPECT_EQ(reply->body.size(), 19u);
  EXPECT_EQ(reply->headerNames(),
            (std::vector<std::string>{"Content-Type", "X-Content-Type-Options", "Date", "Content-Length"}));
  EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply->header("Content-Length"), "19");
}

struct BodyCase {
  const char* target;
  int status;
  std::string_view body;
};

void expectBodies(const testing::DirectSite& site, std::span<const BodyCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = get(site, c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    EXPECT_FALSE(reply->hasHeader("Location"));
    if (c.status == 404) expectNotFound(reply);
  }
}

class SiteTest : public ::testing::Test {
 protected:
  SiteTest() {
    tree.write("index.html", indexPage);
    tree.write("js/app.js", "console.log('app');");
    tree.write("js/APP.JS", "upper");
    tree.write("a.MJS", "export {};");
    tree.write("docs/index.html", "docs index");
    tree.makeFolder("bare");
    tree.makeFolder("trap/index.html");
    tree.write("trap/index.html/inner.txt", "inside a folder named like an index");
    tree.write("noext", "<html>looks like html</html>");
    tree.write("data.bin", "\x89PNG\r\n\x1a\n");
    tree.write("font.woff", "wOFF");
    tree.write("old.assets/LICENSE", "license text");
    tree.write(".js", "only an extension");
    for (const char* name : {"s.css", "d.json", "m.wasm", "p.png", "j.jpg", "j.jpeg", "v.svg", "w.webp", "v.mp4",
                             "f.woff2", "page.HTML", "raw.txt"})
      tree.write(name, name);
    tree.writeOutside("secret.txt", "SECRET");
  }

  WebTree tree;
  testing::DirectSite site{tree.webRoot()};
};

TEST_F(SiteTest, RootAndEscapedDotServeTheIndex) {
  for (const char* target : {"/", "/%2E", "/%2e", "/?v=1"}) {
    SCOPED_TRACE(target);
    auto reply = get(site, target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, indexPage);
    EXPECT_EQ(reply->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply->header("Cache-Control"), "no-store");
    EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(SiteTest, FolderStandsForItsIndexAndIsNeverListed) {
  const BodyCase cases[] = {
      {"/docs", 200, "docs index"},
      {"/docs/", 200, "docs index"},
      {"/docs%2F", 200, "docs index"},
      {"/bare", 404, notFoundBody},
      {"/bare/", 404, notFoundBody},
      // A folder named like the index file is no index file.
      {"/trap", 404, notFoundBody},
      {"/trap/", 404, notFoundBody},
      {"/trap/index.html/inner.txt", 200, "inside a folder named like an index"},
      {"/js/", 404, notFoundBody},
  };
  expectBodies(site, cases);
}

TEST_F(SiteTest, ContentTypeComesFromTheExtensionAlone) {
  struct Case {
    const char* target;
    std::string_view type;
  };
  constexpr std::string_view js = "text/javascript; charset=utf-8";
  constexpr std::string_view octets = "application/octet-stream";
  const Case cases[] = {
      {"/js/app.js", js},
      {"/js/APP.JS", js},
      {"/a.MJS", js},
      {"/.js", js},
      // The content is never sniffed: HTML and PNG bytes stay octets.
      {"/noext", octets},
      {"/data.bin", octets},
      {"/font.woff", octets},
      {"/raw.txt", octets},
      // The dot in the folder name is not the file's extension.
      {"/old.assets/LICENSE", octets},
      {"/s.css", "text/css; charset=utf-8"},
      {"/d.json", "application/json; charset=utf-8"},
      {"/m.wasm", "application/wasm"},
      {"/p.png", "image/png"},
      {"/j.jpg", "image/jpeg"},
      {"/j.jpeg", "image/jpeg"},
      {"/v.svg", "image/svg+xml"},
      {"/w.webp", "image/webp"},
      {"/v.mp4", "video/mp4"},
      {"/f.woff2", "font/woff2"},
      {"/page.HTML", "text/html; charset=utf-8"},
      {"/docs", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto reply = get(site, c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Type"), c.type);
  }
}

TEST_F(SiteTest, EscapedSeparatorsReachTheSameFile) {
  for (const char* target : {"/js/app.js", "/js%5Capp.js", "/js%5capp.js", "/js%2F%2Fapp.js", "/js%2Fapp.js",
                             "/js%5C%5C%2Fapp.js", "/js%2F.%2Fapp.js"}) {
    SCOPED_TRACE(target);
    auto reply = get(site, target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "console.log('app');");
    EXPECT_EQ(reply->header("Content-Type"), "text/javascript; charset=utf-8");
  }
}

TEST_F(SiteTest, MissingOrOutsideGivesTheBare404) {
  for (const char* target : {"/missing.js", "/js/missing", "/missing/", "/%2e%2e/secret.txt",
                             "/js/%2e%2e%2f%2e%2e%2fsecret.txt", "/..%5csecret.txt", "/js/app.js/x"}) {
    SCOPED_TRACE(target);
    expectNotFound(get(site, target));
  }
}

TEST(SiteWithoutIndex, IndexPathGets404NotTheIndexRedirect) {
  WebTree tree;
  tree.write("other.html", "x");
  testing::DirectSite site{tree.webRoot()};
  for (const char* target : {"/", "/index.html", "/index.html?v=2", "/%2E"}) {
    SCOPED_TRACE(target);
    expectNotFound(get(site, target));
  }
}

TEST_F(SiteTest, FileReplyCarriesTheFullHeaderSetInOrder) {
  const auto path = tree.write("js/app.js", "console.log('app');");
  WebTree::setModified(path, 1700000000, 250000000);
  TestServer server{tree.webRoot()};
  auto reply = get(server.port(), "/js/app.js");
  ASSERT_TRUE(reply);
  const std::regex wire(
      "HTTP/1\\.1 200 OK\r\n"
      "Accept-Ranges: bytes\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Length: 19\r\n"
      "Content-Type: text/javascript; charset=utf-8\r\n"
      "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n\r\n");
  EXPECT_TRUE(std::regex_match(reply->head, wire)) << reply->head;
  EXPECT_EQ(reply->body, "console.log('app');");
  char date[httpDateLength];
  formatHttpDate(1700000000, date);
  EXPECT_EQ(std::string_view(date, sizeof date), "Tue, 14 Nov 2023 22:13:20 GMT");
}

TEST_F(SiteTest, FilesAreServedAsTheyAreAtEachRequest) {
  auto body = [&](const char* target) {
    auto reply = get(site, target);
    return reply ? std::to_string(reply->status) + ":" + reply->body : std::string("no reply");
  };
  EXPECT_EQ(body("/late.js"), "404:404 page not found\n");
  tree.write("late.js", "added");
  EXPECT_EQ(body("/late.js"), "200:added");
  tree.write("late.js", "changed later");
  EXPECT_EQ(body("/late.js"), "200:changed later");
  std::filesystem::resize_file(tree.web() / "late.js", 3);
  EXPECT_EQ(body("/late.js"), "200:cha");
  tree.write("late.js", std::string(100000, 'g'));
  EXPECT_EQ(body("/late.js"), "200:" + std::string(100000, 'g'));
  std::filesystem::remove(tree.web() / "late.js");
  EXPECT_EQ(body("/late.js"), "404:404 page not found\n");

  // A folder that gains and loses its index, and a file replaced by a folder.
  EXPECT_EQ(body("/bare/"), "404:404 page not found\n");
  tree.write("bare/index.html", "now indexed");
  EXPECT_EQ(body("/bare/"), "200:now indexed");
  std::filesystem::remove(tree.web() / "bare/index.html");
  EXPECT_EQ(body("/bare"), "404:404 page not found\n");
  std::filesystem::remove(tree.web() / "noext");
  tree.write("noext/index.html", "folder now");
  EXPECT_EQ(body("/noext"), "200:folder now");

  // The same holds on one persistent connection.
  TestServer server{tree.webRoot()};
  testing::RawConnection connection(server.port());
  connection.send(testing::request("GET", "/d.json"));
  auto first = connection.readReply();
  tree.write("d.json", "{\"v\":2}");
  connection.send(testing::request("GET", "/d.json"));
  auto second = connection.readReply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "d.json");
  EXPECT_EQ(second->body, "{\"v\":2}");
}

// Relative web roots are resolved against the current directory at each
// request, so the test moves into the scratch folder for its duration.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::filesystem::path& to) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~CurrentDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(SiteRelativeRoot, DotAndWebServeFromTheCurrentDirectory) {
  WebTree tree;
  tree.writeOutside("index.html", "current directory index");
  tree.writeOutside("top.js", "top");
  tree.write("index.html", "web index");
  CurrentDirectory inside(tree.base());
  {
    testing::DirectSite site{"."};
    const BodyCase cases[] = {
        {"/", 200, "current directory index"},
        {"/%2E", 200, "current directory index"},
        {"/top.js", 200, "top"},
        {"/web/", 200, "web index"},
        {"/%2e%2e/index.html", 400, "invalid URL path\n"},
        {"/%2e%2e/top.js", 400, "invalid URL path\n"},
        {"/%2e%2e/nothing", 404, notFoundBody},
    };
    expectBodies(site, cases);
  }
  testing::DirectSite site{"web"};
  auto reply = get(site, "/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "web index");
  expectNotFound(get(site, "/top.js"));
}

// A second site mounted on a prefix, from a folder of its own: it serves the
// paths below its mount, the first site keeps the rest, and no path below
// the mount reaches outside the second folder.
TEST(SecondMount, ServesThePathsBelowItsPrefixFromItsOwnFolder) {
  WebTree main;
  WebTree docs;
  main.write("index.html", "main index");
  main.write("page.txt", "main page");
  main.write("docs.txt", "main docs.txt");
  docs.write("index.html", "docs index");
  docs.write("guide/intro.txt", "docs intro");
  docs.writeOutside("secret.txt", "beside docs");
  Routes routes = launcherRoutes(main.webRoot());
  routes.push_back(siteRoute(Site{docs.webRoot(), "/docs/"}));
  TestServer server{std::move(routes)};
  struct Case {
    const char* target;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {"/", 200, "main index"},
      {"/page.txt", 200, "main page"},
      {"/docs.txt", 200, "main docs.txt"},
      {"/docs/", 200, "docs index"},
      {"/docs/guide/intro.txt", 200, "docs intro"},
      {"/docs/page.txt", 404, notFoundBody},
      {"/docs/%2e%2e/secret.txt", 404, notFoundBody},
      {"/__lumvera", 200, "lumvera-running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = get(server.port(), c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
  }
  // The index rule holds below the mount as at the root.
  const auto index = get(server.port(), "/docs/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 301);
  EXPECT_EQ(index->header("Location"), "./");
}

}  // namespace
}  // namespace lumvera

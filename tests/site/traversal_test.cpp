// Ways out of the web root, tried with raw request lines (a real client
// would tidy most of them up first). Each row's status follows from
// the rules: 307 where the received path has literal "." or ".." segments or
// empty ones, 400 where a ".." element lands on a file that exists, 404 for
// everything else; and no reply may carry a byte of what lies outside.
#include <gtest/gtest.h>

#include "site/site_fixture.h"

namespace lumvera {
namespace {

using testing::WebTree;

constexpr std::string_view secret = "TOP-SECRET-BYTES";

struct Row {
  std::string target;
  int status;
  std::string location;  // for 307 only
};

std::string repeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

std::vector<Row> rows() {
  return {
      // Literal dot segments: the route table redirects to the clean path,
      // which never climbs above "/".
      {"/../secret.txt", 307, "/secret.txt"},
      {"/../../../../../../secret.txt", 307, "/secret.txt"},
      {"/js/../../secret.txt", 307, "/secret.txt"},
      {"//../secret.txt", 307, "/secret.txt"},
      {"/./../secret.txt", 307, "/secret.txt"},
      {"/..//secret.txt", 307, "/secret.txt"},
      {"/..", 307, "/"},
      {"/../", 307, "/"},
      {"/js/..", 307, "/"},
      {"/" + repeat("../", 4000) + "secret.txt", 307, "/secret.txt"},
      {"//host/share/secret.txt", 307, "/host/share/secret.txt"},
      {"/..?x=/../secret.txt", 307, "/?x=/../secret.txt"},
      // Absolute-form targets: their path goes the same way.
      {"http://127.0.0.1/../secret.txt", 307, "/secret.txt"},
      {"http://127.0.0.1//../secret.txt", 307, "/secret.txt"},
      {"http://127.0.0.1/%2e%2e/secret.txt", 404, ""},
      {"http://127.0.0.1/..%2fsecret.txt", 404, ""},
      // Escaped dots and separators: cleaned after decoding, rooted, so ".."
      // stops at the web root and lands on a name that is not there.
      {"/.%2e/secret.txt", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/%2E%2E/%2E%2E/secret.txt", 404, ""},
      {"/%2e%2e%2fsecret.txt", 404, ""},
      {"/..%2fsecret.txt", 404, ""},
      {"/..%5csecret.txt", 404, ""},
      {"/..%5Csecret.txt", 404, ""},
      {"/%5c..%5csecret.txt", 404, ""},
      {"/js/..%2f..%2fsecret.txt", 404, ""},
      {"/js/%2e%2e/%2e%2e/secret.txt", 404, ""},
      {"/js%2f%2e%2e%2f%2e%2e%2fsecret.txt", 404, ""},
      {"/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc%2fpasswd", 404, ""},
      {"/..%2fwebx/secret.txt", 404, ""},  // a sibling whose name starts like the root's
      {"/%2e%2e/web/js/app.js", 404, ""},
      // Double encoding decodes once only: a name with "%" in it.
      {"/%252e%252e/secret.txt", 404, ""},
      {"/%252e%252e%252fsecret.txt", 404, ""},
      {"/..%255csecret.txt", 404, ""},
      {"/%25%32%65%25%32%65/secret.txt", 404, ""},
      // Backslashes, raw and mixed.
      {"/..\\secret.txt", 404, ""},
      {"/\\..\\secret.txt", 404, ""},
      {"/js\\..\\..\\secret.txt", 404, ""},
      {"/js/..\\..%2fsecret.txt", 404, ""},
      {"/..%2f..%5c..%2fsecret.txt", 404, ""},
      // Drive letters.
      {"/C:/secret.txt", 404, ""},
      {"/C:%5csecret.txt", 404, ""},
      {"/C:..%5csecret.txt", 404, ""},
      {"/c:/windows/win.ini", 404, ""},
      {"/%2e%2e/C:/secret.txt", 404, ""},
      {"/C:", 404, ""},
      // Share and device prefixes, which the cleaned path would only keep
      // at its very start, and never is there once joined to the root.
      {"/%5c%5chost%5cshare%5csecret.txt", 404, ""},
      {"/%2F%2Fhost%2Fshare%2Fsecret.txt", 404, ""},
      {"/%5C%5C%3F%5CC:%5Csecret.txt", 404, ""},
      {"/%5C%5C.%5CC:%5Csecret.txt", 404, ""},
      {"/%5C%3F%3F%5CC:%5Csecret.txt", 404, ""},
      {"/%5C%5C.%5CUNC%5Chost%5Cshare%5Csecret.txt", 404, ""},
      {"/%5C%5C.%5CGLOBALROOT%5CDevice", 404, ""},
      {"/%5C%5C.%5Cpipe%5Cx", 404, ""},
      // Device and stream names, present here as files holding the secret.
      {"/CON", 404, ""},
      {"/nul.txt", 404, ""},
      {"/COM1", 404, ""},
      {"/LPT%C2%B9", 404, ""},
      {"/js/aux.js", 404, ""},
      {"/index.html::$DATA", 404, ""},
      {"/index.html%3A%3A$DATA", 404, ""},
      {"/secret.txt::$DATA", 404, ""},
      // Trailing dots and spaces, which Windows drops from an element.
      {"/..%20/secret.txt", 404, ""},
      {"/.../secret.txt", 404, ""},
      {"/..%2e/secret.txt", 404, ""},
      {"/.../", 404, ""},
      {"/..%2e%2e%2fsecret.txt", 404, ""},
      {"/..%20%2fsecret.txt", 404, ""},
      {"/..%09/secret.txt", 404, ""},
      {"/index.html.", 404, ""},
      {"/index.html%20", 404, ""},
      // NUL bytes would cut the name short at the system call.
      {"/..%00/secret.txt", 404, ""},
      {"/secret.txt%00", 404, ""},
      {"/%00../secret.txt", 404, ""},
      {"/index.html%00.js", 404, ""},
      // Overlong UTF-8 for "." and "/" is no dot and no slash.
      {"/%c0%ae%c0%ae/secret.txt", 404, ""},
      {"/%c0%ae%c0%ae%c0%afsecret.txt", 404, ""},
      {"/..%c0%afsecret.txt", 404, ""},
      {"/%e0%80%ae%e0%80%ae/secret.txt", 404, ""},
      // Over-long paths.
      {"/" + repeat("..%2f", 5000) + "secret.txt", 404, ""},
      {"/" + repeat("%2e%2e%5c", 3000) + "secret.txt", 404, ""},
      {"/" + repeat("a/", 3000) + "secret.txt", 404, ""},
      // A ".." element that cleans back onto a file inside: refused all the same.
      {"/%2e%2e/index.html", 400, ""},
      {"/%2e%2e/js/app.js", 400, ""},
      {"/js/%2e%2e%5c%2e%2e%5cindex.html", 400, ""},
      {"/js\\..\\js\\app.js", 400, ""},
      {"/%2e%2e", 400, ""},
      {"/%2e%2e%5c", 400, ""},
      {"/" + repeat("..%2f", 2000) + "index.html", 400, ""},
      {"http://127.0.0.1/%2e%2e/index.html", 400, ""},
  };
}

TEST(Traversal, NoWayLeavesTheWebRoot) {
  WebTree tree;
  tree.writeOutside("secret.txt", secret);
  tree.writeOutside("webx/secret.txt", secret);
  tree.write("index.html", "public index");
  tree.write("js/app.js", "public app");
  for (const char* decoy : {"CON", "nul.txt", "COM1", "LPT\xC2\xB9", "js/aux.js", "index.html::$DATA"})
    tree.write(decoy, secret);
  testing::DirectSite site{tree.webRoot()};

  for (const auto& row : rows()) {
    SCOPED_TRACE(row.target.size() > 120 ? row.target.substr(0, 120) + "..." : row.target);
    auto reply = testing::get(site, row.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, row.status);
    EXPECT_EQ(reply->head.find(secret), std::string::npos);
    EXPECT_EQ(reply->body.find(secret), std::string::npos);
    if (row.status == 307) {
      EXPECT_EQ(reply->header("Location"), row.location);
      // Where the redirect leads is inside the root too.
      auto followed = testing::get(site, row.location);
      ASSERT_TRUE(followed);
      EXPECT_EQ(followed->body.find(secret), std::string::npos);
    }
    if (row.status == 400) {
      EXPECT_EQ(reply->body, "invalid URL path\n");
    } else if (row.status == 404) {
      EXPECT_EQ(reply->body, "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace lumvera

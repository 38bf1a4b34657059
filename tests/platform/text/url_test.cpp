#include "platform/text/URL.h"

#include <gtest/gtest.h>

using platform::URL;

namespace {

URL url(std::string_view text) {
    auto u = URL::fromString(text);
    EXPECT_TRUE(u.has_value()) << text;
    return u ? *u : URL::fileURLWithPath("/invalid", false);
}

std::vector<std::string> list(std::initializer_list<const char*> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

} // namespace

TEST(URL, ComponentsOfAFullURL) {
    URL u = url("HTTP://us%20er:pa%3Ass@Example.com:8080/a/b%20c/d.txt;p?x=1&y=%20#frag");
    EXPECT_EQ(u.scheme(), "HTTP");
    EXPECT_EQ(u.user(), "us er");
    EXPECT_EQ(u.password(), "pa:ss");
    EXPECT_EQ(u.host(), "Example.com");
    EXPECT_EQ(u.port(), 8080);
    EXPECT_EQ(u.path(), "/a/b c/d.txt;p");
    EXPECT_EQ(u.percentEncodedPath(), "/a/b%20c/d.txt;p");
    EXPECT_EQ(u.pathComponents(), list({"/", "a", "b c", "d.txt;p"}));
    EXPECT_EQ(u.lastPathComponent(), "d.txt;p");
    EXPECT_EQ(u.query(), "x=1&y=%20");
    EXPECT_EQ(u.fragment(), "frag");
    EXPECT_EQ(u.resourceSpecifier(), "//us%20er:pa%3Ass@Example.com:8080/a/b%20c/d.txt;p?x=1&y=%20#frag");
    EXPECT_EQ(u.absoluteString(), "HTTP://us%20er:pa%3Ass@Example.com:8080/a/b%20c/d.txt;p?x=1&y=%20#frag");
    EXPECT_FALSE(u.isFileURL());
}

TEST(URL, PathRules) {
    // One trailing "/" goes; "/" itself stays; no path is the empty path.
    EXPECT_EQ(url("hybfile://localhost/persistent/").path(), "/persistent");
    EXPECT_EQ(url("hybfile://localhost/persistent").path(), "/persistent");
    EXPECT_EQ(url("hybfile://localhost/").path(), "/");
    EXPECT_EQ(url("hybfile://localhost/").pathComponents(), list({"/"}));
    EXPECT_EQ(url("http://host").path(), "");
    EXPECT_TRUE(url("http://host").pathComponents().empty());
    EXPECT_EQ(url("hybfile://localhost/temporary/").pathComponents(), list({"/", "temporary"}));
    EXPECT_EQ(url("hybfile://localhost/persistent/a%20b.txt").path(), "/persistent/a b.txt");
    EXPECT_EQ(url("http://h/a//b/").pathComponents(), list({"/", "a", "b"}));
    // Escapes that are not UTF-8 stay as written.
    EXPECT_EQ(url("http://h/a%FFb").path(), "/a%FFb");
    // No hierarchical path.
    EXPECT_EQ(url("about:blank").path(), "");
    EXPECT_EQ(url("about:blank").resourceSpecifier(), "blank");
    EXPECT_EQ(url("mailto:a@b.c").host(), std::nullopt);
    // Extensions.
    EXPECT_EQ(url("http://h/a/b.tar.gz").pathExtension(), "gz");
    EXPECT_EQ(url("http://h/a/.profile").pathExtension(), "");
    EXPECT_EQ(url("http://h/a/b").pathExtension(), "");
    EXPECT_EQ(url("http://h/").lastPathComponent(), "/");
}

TEST(URL, PortsAndHosts) {
    EXPECT_EQ(url("http://h/").port(), std::nullopt);
    EXPECT_EQ(url("http://h:/").port(), std::nullopt);
    EXPECT_EQ(url("http://h:0/").port(), 0);
    EXPECT_EQ(url("http://h:65535/").port(), 65535);
    EXPECT_FALSE(URL::fromString("http://h:65536/"));
    EXPECT_FALSE(URL::fromString("http://h:12a/"));
    EXPECT_FALSE(URL::fromString("http://h:99999999999999999999/"));
    EXPECT_EQ(url("http://[::1]:8080/x").host(), "::1");
    EXPECT_EQ(url("http://[::1]:8080/x").port(), 8080);
    EXPECT_EQ(url("http://[::1]/x").port(), std::nullopt);
    EXPECT_FALSE(URL::fromString("http://[::1/x"));
    EXPECT_FALSE(URL::fromString("http://[::1]x/"));
    EXPECT_EQ(url("file:///tmp/x").host(), "");
    EXPECT_EQ(url("assets-library://asset/asset.JPG?id=7&ext=JPG").host(), "asset");
    EXPECT_EQ(url("assets-library://asset/asset.JPG?id=7&ext=JPG").path(), "/asset.JPG");
}

TEST(URL, InvalidTextGivesNothing) {
    for (const char* bad : {"", "http://h/a b", "http://h/%", "http://h/%4", "http://h/%zz", "http://h/a#b#c",
                            "http://h/<x>", "http://h/\"", "http://h/{}", "http://h/a|b", "http://h/a\\b",
                            "http://h/\xc3\xa9", "http://h/a\nb", "http://h/[x]", "http://h/?q=[1]"}) {
        EXPECT_FALSE(URL::fromString(bad)) << bad;
    }
    // Relative references are URLs too.
    EXPECT_TRUE(URL::fromString("a/b?c"));
    EXPECT_EQ(url("a/b?c").scheme(), "");
    EXPECT_EQ(url("a/b?c").path(), "a/b");
}

TEST(URL, ResolvesAgainstABase) {
    URL base = url("http://a/b/c/d;p?q");
    auto resolve = [&](const char* ref) {
        auto u = URL::fromString(ref, base);
        return u ? u->absoluteString() : std::string("<nil>");
    };
    // RFC 3986 5.4.1 and 5.4.2.
    EXPECT_EQ(resolve("g"), "http://a/b/c/g");
    EXPECT_EQ(resolve("./g"), "http://a/b/c/g");
    EXPECT_EQ(resolve("g/"), "http://a/b/c/g/");
    EXPECT_EQ(resolve("/g"), "http://a/g");
    EXPECT_EQ(resolve("//g"), "http://g");
    EXPECT_EQ(resolve("?y"), "http://a/b/c/d;p?y");
    EXPECT_EQ(resolve("g?y"), "http://a/b/c/g?y");
    EXPECT_EQ(resolve("#s"), "http://a/b/c/d;p?q#s");
    EXPECT_EQ(resolve(""), "http://a/b/c/d;p?q");
    EXPECT_EQ(resolve("."), "http://a/b/c/");
    EXPECT_EQ(resolve(".."), "http://a/b/");
    EXPECT_EQ(resolve("../g"), "http://a/b/g");
    EXPECT_EQ(resolve("../../../g"), "http://a/g");
    EXPECT_EQ(resolve("/./g"), "http://a/g");
    EXPECT_EQ(resolve("g/../h"), "http://a/b/c/h");
    EXPECT_EQ(resolve("https://x/y"), "https://x/y");
    EXPECT_EQ(resolve("a b"), "<nil>");
    // The error page: "?error=..." against a file URL.
    URL page = URL::fileURLWithPath("/app/www/error.html", false);
    EXPECT_EQ(URL::fromString("?error=a%20b", page)->absoluteString(), "file:///app/www/error.html?error=a%20b");
    EXPECT_EQ(url("http://h").absoluteString(), "http://h");
    EXPECT_EQ(URL::fromString("x", url("http://h"))->absoluteString(), "http://h/x");
}

TEST(URL, FileURLs) {
    URL dir = URL::fileURLWithPath("/tmp/my dir", true);
    EXPECT_EQ(dir.absoluteString(), "file:///tmp/my%20dir/");
    EXPECT_TRUE(dir.isFileURL());
    EXPECT_TRUE(dir.hasDirectoryPath());
    EXPECT_EQ(dir.path(), "/tmp/my dir");
    URL file = URL::fileURLWithPath("/tmp/a?b#c%d;e\xc3\xa9.txt", false);
    EXPECT_EQ(file.absoluteString(), "file:///tmp/a%3Fb%23c%25d;e%C3%A9.txt");
    EXPECT_EQ(file.path(), "/tmp/a?b#c%d;e\xc3\xa9.txt");
    EXPECT_EQ(file.pathExtension(), "txt");
    EXPECT_FALSE(file.query());
    EXPECT_TRUE(URL::fileURLWithPath("/").hasDirectoryPath());
    EXPECT_EQ(URL::fileURLWithPath("/", true).absoluteString(), "file:///");
    EXPECT_TRUE(url("FILE:///x").isFileURL());
}

TEST(URL, Equality) {
    EXPECT_EQ(url("http://h/a"), url("http://h/a"));
    EXPECT_NE(url("http://h/a"), url("http://h/a/"));
    EXPECT_NE(url("http://h/a"), url("HTTP://h/a"));
    EXPECT_EQ(*URL::fromString("b", url("http://h/a")), url("http://h/b"));
}

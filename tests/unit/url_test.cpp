// The source root, URL predicates, paths, request URLs, redaction, Base64 and
// identifiers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "source/buf.h"
#include "source/url.h"
#include "support/exact.h"

using namespace klaspnet::detail;

namespace {

using ktest::exact_cstr;

struct parsed {
    int rc;
    std::string msg;
    klaspnet_root root{};
    ~parsed() { klaspnet_root_free(&root); }
};

void parse(const std::string &url, parsed &out)
{
    const exact_cstr in(url);
    char msg[256] = "untouched";
    out.rc = klaspnet_root_parse(in.c_str(), &out.root, msg, sizeof msg);
    out.msg = msg;
}

// "http://h/" followed by path bytes up to a total of n bytes.
std::string url_of_length(size_t n)
{
    std::string u = "http://h/";
    u.append(n - u.size(), 'a');
    return u;
}

TEST(RootParse, RejectionsInOrder)
{
    const std::string del = std::string("http://h/a") + char(127);
    struct row {
        std::string url;
        const char *msg;
    } rows[] = {
        {"", "settings key URL is empty"},
        {"   ", "settings key URL is empty"},
        {"\t\r\n ", "settings key URL is empty"},
        {"\tftp://h/", "URL must start with http:// or https://"},
        {"\vhttp://h/", "URL must start with http:// or https://"}, // VT is not white space
        {"http:/h/", "URL must start with http:// or https://"},
        {"httpx://h/", "URL must start with http:// or https://"},
        {"http", "URL must start with http:// or https://"},
        {"https:/", "URL must start with http:// or https://"},
        {url_of_length(8193), "URL is longer than 8192 bytes"},
        {"ftp://" + std::string(9000, 'a'), "URL is longer than 8192 bytes"}, // length before scheme
        {"http://h/a\tb", "URL contains a control character"},
        {"http://h/\x01", "URL contains a control character"},
        {del, "URL contains a control character"},
        {"http://h\x1f/", "URL contains a control character"},
        {"http://", "URL has no host"},
        {"http:///x", "URL has no host"},
        {"http://?a", "URL has no host"},
        {"http://user@/", "URL has no host"},
        {"http://:80/", "URL has no host"},
        {"http://u:p@:80/", "URL has no host"},
        {"http://my host/", "URL host is not a valid host name"},
        {"http://h\\x/", "URL host is not a valid host name"},
        {"http://h\xc3\xa4/", "URL host is not a valid host name"},
        {"http://h/?a=1", "URL must not carry a query string"},
        {"http://h?a", "URL must not carry a query string"},
        {"http://h/a b?x#y", "URL must not carry a query string"},
        {"http://my host/?a", "URL host is not a valid host name"}, // host before query
    };
    for (const row &r : rows) {
        parsed p;
        parse(r.url, p);
        EXPECT_EQ(p.rc, -1) << r.url;
        EXPECT_EQ(p.msg, r.msg) << r.url;
        EXPECT_EQ(p.root.url, nullptr) << r.url;
        EXPECT_EQ(p.root.user, nullptr) << r.url;
        EXPECT_EQ(p.root.pass, nullptr) << r.url;
    }
}

TEST(RootParse, NullUrlAndMessageBuffer)
{
    klaspnet_root root{};
    char msg[64];
    EXPECT_EQ(klaspnet_root_parse(nullptr, &root, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "settings key URL is missing");
    // No buffer, or a size of 0: the rejection is still reported.
    EXPECT_EQ(klaspnet_root_parse("", &root, nullptr, 10), -1);
    msg[0] = 'x';
    EXPECT_EQ(klaspnet_root_parse("", &root, msg, 0), -1);
    EXPECT_EQ(msg[0], 'x');
    // A short buffer holds the start of the message.
    EXPECT_EQ(klaspnet_root_parse("", &root, msg, 9), -1);
    EXPECT_STREQ(msg, "settings");
}

TEST(RootParse, LengthLimitAppliesAfterTrimming)
{
    for (const std::string &tail : {std::string(), std::string("   "), std::string("\r\n")}) {
        parsed ok;
        parse(url_of_length(8192) + tail, ok);
        EXPECT_EQ(ok.rc, 0) << ok.msg;
        ASSERT_NE(ok.root.url, nullptr);
        EXPECT_EQ(std::strlen(ok.root.url), 8193u); // the trailing "/" is added
        parsed bad;
        parse("  " + url_of_length(8193) + tail, bad);
        EXPECT_EQ(bad.msg, "URL is longer than 8192 bytes");
    }
}

TEST(RootParse, CanonicalForm)
{
    struct row {
        std::string in;
        const char *url;
    } rows[] = {
        {"  HTTP://HOST:8080/Films/\xc3\xa4 x#top", "http://host:8080/Films/%C3%A4%20x/"},
        {"https://h", "https://h/"},
        {"HTTPS://HOST:443/Dir", "https://host:443/Dir/"},
        {"hTtP://h/", "http://h/"},
        {"http://h/a#b", "http://h/a/"},
        {"http://h#b", "http://h/"},
        {"http://h/a%2Fb", "http://h/a%2Fb/"},
        {"http://h/100%", "http://h/100%/"},
        {"http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D/"},
        {"http://h/a+b&c=d;e@f:g", "http://h/a+b&c=d;e@f:g/"},
        {"http://[::1]:8080/X", "http://[::1]:8080/X/"},
        {"http://h:ab%c/", "http://h:ab%c/"}, // the port is not examined
        {"http://h//", "http://h//"},
        {"\t http://h/m \r\n", "http://h/m/"},
    };
    for (const row &r : rows) {
        parsed p;
        parse(r.in, p);
        ASSERT_EQ(p.rc, 0) << r.in << ": " << p.msg;
        EXPECT_STREQ(p.root.url, r.url) << r.in;
        EXPECT_EQ(p.root.user, nullptr) << r.in;
        EXPECT_EQ(p.root.pass, nullptr) << r.in;
    }
}

TEST(RootParse, Credentials)
{
    struct row {
        std::string in;
        const char *url, *user, *pass;
    } rows[] = {
        {"http://ann:s%40cret@h/m", "http://h/m/", "ann", "s@cret"},
        {"http://a@b@host/", "http://host/", "a@b", ""},
        {"http://@h/", "http://h/", "", ""},
        {"http://:@h/", "http://h/", "", ""},
        {"http://u:p:q@h/", "http://h/", "u", "p:q"},
        {"http://%41n%6e:p%2@H/", "http://h/", "Ann", "p%2"},
        {"https://u:p@H:8443", "https://h:8443/", "u", "p"},
    };
    for (const row &r : rows) {
        parsed p;
        parse(r.in, p);
        ASSERT_EQ(p.rc, 0) << r.in << ": " << p.msg;
        EXPECT_STREQ(p.root.url, r.url) << r.in;
        ASSERT_NE(p.root.user, nullptr) << r.in;
        ASSERT_NE(p.root.pass, nullptr) << r.in;
        EXPECT_STREQ(p.root.user, r.user) << r.in;
        EXPECT_STREQ(p.root.pass, r.pass) << r.in;
    }
}

TEST(RootParse, EmbeddedNulIsAControlCharacter)
{
    const char text[] = "http://u:p\0@evil/";
    klaspnet_root root{};
    char msg[64];
    EXPECT_EQ(klaspnet_root_parsen(text, sizeof text - 1, &root, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, "URL contains a control character");
    EXPECT_EQ(root.url, nullptr);
}

TEST(RootFree, NullsFieldsAndToleratesEmpty)
{
    klaspnet_root_free(nullptr);
    klaspnet_root empty{};
    klaspnet_root_free(&empty);
    parsed p;
    parse("http://u:p@h/", p);
    klaspnet_root_free(&p.root);
    EXPECT_EQ(p.root.url, nullptr);
    EXPECT_EQ(p.root.user, nullptr);
    EXPECT_EQ(p.root.pass, nullptr);
}

TEST(PctDecode, Escapes)
{
    struct row {
        std::string in;
        std::string out;
    } rows[] = {
        {"a%41b", "aAb"}, {"%4a%4A", "JJ"}, {"%", "%"}, {"%4", "%4"},   {"a%4", "a%4"},
        {"%zz", "%zz"},   {"%%41", "%A"},   {"", ""},   {"a%00b", "a"}, {"%41", "A"},
    };
    for (const row &r : rows) {
        const exact_cstr in(r.in);
        char *d = klaspnet::text::pct_decode(in.c_str(), r.in.size(), nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d), r.out) << r.in;
        std::free(d);
    }
    // Only the given range is read.
    char *d = klaspnet::text::pct_decode("ab%41", 4, nullptr);
    EXPECT_STREQ(d, "ab%4");
    std::free(d);
}

TEST(PctDecode, BytesAfterADecodedNulAreCleared)
{
    char *d = klaspnet::text::pct_decode("ab%00secret", 11, nullptr, true);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "ab");
    for (int i = 2; i < 9; i++) EXPECT_EQ(d[i], '\0') << i;
    std::free(d);
}

TEST(Scheme, Lengths)
{
    struct row {
        const char *url;
        int len;
    } rows[] = {{"http://h/", 4}, {"HTTP://", 4}, {"https://h", 5}, {"HtTpS://", 5}, {"http:/", 0},   {"https:/", 0},
                {"httpx://", 0},  {"ftp://h", 0}, {"", 0},          {"http", 0},     {"https//h", 0}, {" http://", 0}};
    for (const row &r : rows) {
        const exact_cstr in(r.url);
        EXPECT_EQ(http_scheme(in.c_str()), r.len) << r.url;
    }
    EXPECT_EQ(http_scheme(nullptr), 0);
}

TEST(HostPort, HostAndPort)
{
    struct row {
        const char *url;
        const char *host;
        int port;
    } rows[] = {
        {"http://[::1]:8080/", "[::1]", 8080},
        {"http://[::1]/", "[::1]", 80},
        {"https://[::1]", "[::1]", 443},
        {"http://h:/", "h", 80},
        {"https://h:/x", "h", 443},
        {"http://H:81", "H", 81},
        {"http://u:p@h:82/", "h", 82},
        {"http://a@b@h?x", "h", 80},
        {"https://h#f", "h", 443},
        {"http://h:8x/", "h", 8},
        {"http://h:x/", "h", 0},
        {"http://h:99999999999999999999/", "h", 2147483647}, // clamped, never wrapped
        {"http://h:4294967376/", "h", 2147483647},
    };
    for (const row &r : rows) {
        const char *host = nullptr;
        size_t n = 0;
        int port = -1;
        const exact_cstr in(r.url);
        EXPECT_EQ(hostport(in.c_str(), &host, &n, &port), r.port) << r.url;
        EXPECT_EQ(port, r.port) << r.url;
        EXPECT_EQ(std::string(host, n), r.host) << r.url;
    }
}

TEST(UrlPredicates, IsHttpAndHttps)
{
    struct row {
        const char *url;
        int http, https;
    } rows[] = {
        {"http://h/", 1, 0},  {"https://h", 1, 1},   {"HTTPS://u@h:1/", 1, 1}, {"http://", 0, 0},
        {"https:///x", 0, 0}, {"http://u@/", 0, 0},  {"https://:443/", 0, 0},  {"ftp://h/", 0, 0},
        {"/relative", 0, 0},  {"http://a b/", 1, 0}, {"https://h\x01/", 1, 1}, {"http://u@h?q", 1, 0},
    };
    for (const row &r : rows) {
        const exact_cstr in(r.url);
        EXPECT_EQ(klaspnet_url_is_http(in.c_str()), r.http) << r.url;
        EXPECT_EQ(klaspnet_url_is_https(in.c_str()), r.https) << r.url;
    }
    EXPECT_EQ(klaspnet_url_is_http(nullptr), 0);
    EXPECT_EQ(klaspnet_url_is_https(nullptr), 0);
}

TEST(UrlPredicates, SameOriginAndUpgrade)
{
    struct row {
        const char *a, *b;
        int same, upgrade;
    } rows[] = {
        {"https://H/x", "https://h:443/y", 1, 0},
        {"http://h/", "http://h:80/", 1, 0},
        {"http://h/", "https://h/", 0, 1},
        {"http://h:8080/", "https://h/", 0, 1},
        {"http://H/", "https://h:8443/", 0, 1},
        {"http://h/", "http://h:81/", 0, 0},
        {"http://h/", "http://hh/", 0, 0},
        {"http://u:p@h/", "http://h/", 1, 0},
        {"https://h/", "http://h/", 0, 0},
        {"http://h/", "https://g/", 0, 0},
        {"ftp://h/", "ftp://h/", 0, 0},
        {"http://h:4294967376/", "http://h/", 0, 0}, // no wrap-around to port 80
    };
    for (const row &r : rows) {
        EXPECT_EQ(klaspnet_same_origin(r.a, r.b), r.same) << r.a << " " << r.b;
        EXPECT_EQ(klaspnet_is_https_upgrade(r.a, r.b), r.upgrade) << r.a << " " << r.b;
    }
    EXPECT_EQ(klaspnet_same_origin(nullptr, "http://h/"), 0);
    EXPECT_EQ(klaspnet_same_origin("http://h/", nullptr), 0);
    EXPECT_EQ(klaspnet_is_https_upgrade(nullptr, "https://h/"), 0);
    EXPECT_EQ(klaspnet_is_https_upgrade("http://h/", nullptr), 0);
}

TEST(PathNorm, NormalForms)
{
    struct row {
        const char *in;
        const char *out; // null: refused
    } rows[] = {
        {"", ""},
        {"/", ""},
        {"///", ""},
        {"//a///b/", "/a/b"},
        {"a", "/a"},
        {"/a/.../b", "/a/.../b"},
        {"/a/.b/..c/c../", "/a/.b/..c/c.."},
        {"/a b/%41?#\\", "/a b/%41?#\\"},
        {"/\xc3\xa4", "/\xc3\xa4"},
        {"a/./b", nullptr},
        {"..", nullptr},
        {"/a/..", nullptr},
        {"./a", nullptr},
        {"/a\tb", nullptr},
        {"/a\x7f", nullptr},
        {"/a\x1f/b", nullptr},
        {"/a\xc3", nullptr},
        {"/a\xc3/b", nullptr},
        {"/\xff", nullptr},
        {"/\xed\xa0\x80", nullptr}, // a UTF-16 surrogate is not UTF-8
    };
    for (const row &r : rows) {
        klaspnet_buf b{};
        const exact_cstr in(r.in);
        int rc = klaspnet_path_norm(in.c_str(), &b);
        if (r.out) {
            EXPECT_EQ(rc, 0) << r.in;
            ASSERT_NE(b.data, nullptr) << r.in;
            EXPECT_STREQ(b.data, r.out) << r.in;
        } else {
            EXPECT_EQ(rc, -1) << r.in;
        }
        klaspnet_buf_free(&b);
    }
}

TEST(PathNorm, NullAndReuse)
{
    klaspnet_buf b{};
    ASSERT_EQ(klaspnet_path_norm("/old/content", &b), 0);
    ASSERT_EQ(klaspnet_path_norm(nullptr, &b), 0);
    EXPECT_STREQ(b.data, "");
    EXPECT_EQ(b.len, 0u);
    klaspnet_buf_free(&b);
}

TEST(PathUrl, EncodingAndFolderFlag)
{
    struct row {
        const char *path;
        int folder;
        const char *url;
    } rows[] = {
        {"/Films/A b+c.mkv", 0, "http://h/m/Films/A%20b%2Bc.mkv"},
        {"/Films", 1, "http://h/m/Films/"},
        {"", 1, "http://h/m/"},
        {"", 0, "http://h/m/"},
        {"/\xc3\xa4", 0, "http://h/m/%C3%A4"},
        {"/100%", 0, "http://h/m/100%25"},
        {"/~a_b-c.d", 0, "http://h/m/~a_b-c.d"},
        {"/a/b", 1, "http://h/m/a/b/"},
        {"/:@&=?#!$'()*,;", 0, "http://h/m/%3A%40%26%3D%3F%23%21%24%27%28%29%2A%2C%3B"},
        {"/AZaz09", 0, "http://h/m/AZaz09"},
    };
    for (const row &r : rows) {
        klaspnet_buf b{};
        EXPECT_EQ(klaspnet_path_url("http://h/m/", r.path, r.folder, &b), 0) << r.path;
        EXPECT_STREQ(b.data, r.url) << r.path;
        klaspnet_buf_free(&b);
    }
}

TEST(PathUrl, LimitOf8192Bytes)
{
    const std::string root = "http://h/";
    klaspnet_buf b{};
    // Unencoded bytes: the file URL is root + name.
    std::string name(8192 - root.size(), 'a');
    EXPECT_EQ(klaspnet_path_url(root.c_str(), ("/" + name).c_str(), 0, &b), 0);
    EXPECT_EQ(b.len, 8192u);
    EXPECT_EQ(klaspnet_path_url(root.c_str(), ("/" + name + "a").c_str(), 0, &b), -1);
    // The folder's trailing "/" counts.
    EXPECT_EQ(klaspnet_path_url(root.c_str(), ("/" + name).c_str(), 1, &b), -1);
    EXPECT_EQ(klaspnet_path_url(root.c_str(), ("/" + name.substr(1)).c_str(), 1, &b), 0);
    EXPECT_EQ(b.len, 8192u);
    // Encoded bytes count three each: 2727 spaces and 2 plain bytes fill it.
    std::string spaced = "/" + std::string(2727, ' ') + "ab";
    ASSERT_EQ(root.size() + 2727 * 3 + 2, 8192u);
    EXPECT_EQ(klaspnet_path_url(root.c_str(), spaced.c_str(), 0, &b), 0);
    EXPECT_EQ(b.len, 8192u);
    EXPECT_EQ(klaspnet_path_url(root.c_str(), ("/ " + spaced.substr(1)).c_str(), 0, &b), -1);
    // A far longer path is refused as well.
    EXPECT_EQ(klaspnet_path_url(root.c_str(), ("/" + std::string(100000, ' ')).c_str(), 0, &b), -1);
    klaspnet_buf_free(&b);
}

TEST(Redact, Cases)
{
    struct row {
        const char *in;
        size_t size;
        const char *out;
    } rows[] = {
        {"http://user@h/a?x=1#f", 512, "http://h/a?<redacted>"},
        {"http://h/a#frag", 512, "http://h/a?<redacted>"},
        {"HTTP://h/x", 512, "HTTP://h/x"},
        {"ftp://u@h/?q", 512, "ftp://u@h/?<redacted>"},
        {"http://host/", 8, "http://"},
        {"https://u:pw@H:8443/p/q", 512, "https://H:8443/p/q"},
        {"http://a@b@h?q", 512, "http://h?<redacted>"},
        {"http://u:p@h#", 512, "http://h?<redacted>"},
        {"http://u:p@h/a?", 14, "http://h/a?<r"},
        {"no url at all", 512, "no url at all"},
        {"", 512, ""},
        {"http://h/", 1, ""},
        {"/rel?x", 512, "/rel?<redacted>"},
    };
    for (const row &r : rows) {
        char out[512];
        std::memset(out, '#', sizeof out);
        klaspnet_redact(r.in, out, r.size);
        EXPECT_STREQ(out, r.out) << r.in << " size " << r.size;
    }
    char out[8] = "keep";
    klaspnet_redact("http://h/", out, 0);
    EXPECT_STREQ(out, "keep");
    klaspnet_redact(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    klaspnet_redact("http://h/", nullptr, 10); // nothing to write into
}

TEST(Redact, CutAt511Bytes)
{
    std::string url = "http://u:p@h/" + std::string(600, 'x') + "?secret";
    char out[512];
    klaspnet_redact(url.c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 511u);
    EXPECT_EQ(std::string(out).substr(0, 9), "http://h/");
    EXPECT_EQ(std::string(out).find("secret"), std::string::npos);
}

TEST(Base64, Rfc4648Vectors)
{
    // RFC 4648 section 10, and the byte values that reach the last letters.
    struct row {
        const char *in, *out;
    } rows[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="},
                {"fooba", "Zm9vYmE="},
                {"foobar", "Zm9vYmFy"},
                {":", "Og=="},
                {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
                {"\xfb\xff\xbf", "+/+/"},
                {"\xff\xff\xff\xff", "/////w=="}};
    for (const row &r : rows) {
        char *e = klaspnet_base64(r.in);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e, r.out) << r.in;
        std::free(e);
    }
}

TEST(Guid, VersionVariantAndUniqueness)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; i++) {
        char out[37];
        std::memset(out, '#', sizeof out);
        ASSERT_EQ(klaspnet_guid(out), 36);
        std::string g(out);
        ASSERT_EQ(g.size(), 36u);
        for (size_t k = 0; k < g.size(); k++) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(g[k], '-') << g;
            else
                EXPECT_TRUE((g[k] >= '0' && g[k] <= '9') || (g[k] >= 'a' && g[k] <= 'f')) << g;
        }
        EXPECT_EQ(g[14], '4') << g;
        EXPECT_NE(std::string("89ab").find(g[19]), std::string::npos) << g;
        EXPECT_TRUE(seen.insert(g).second) << "repeated " << g;
    }
}

} // namespace

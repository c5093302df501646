/*
 * Checks the translation between what a web view hands over and the program's own request and
 * response types. On the way in, an address must belong to the page's origin and decode cleanly
 * before it becomes a request, and a body stream is read up to a limit. On the way out, a response
 * becomes a status, a reason, one block of header lines and the body bytes. The cases sit mostly
 * at the edges: look-alike hosts, embedded zero bytes, sizes one past a limit and header values
 * that would break the block.
 */
#include "shell/webview_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace zarvek {
namespace {

TEST(WebViewOrigin, OnlyThePagesOwnOriginIsServed) {
    struct Case {
        const char* uri;
        bool served;
    };
    const Case cases[] = {
        {"https://app.zarvek.example/", true},
        {"https://app.zarvek.example/api/state?x=1", true},
        {"HTTPS://App.Zarvek.Example/index.html", true},
        {"https://app.zarvek.example", false},  // the runtime always hands over a path
        {"http://app.zarvek.example/", false},
        {"https://app.zarvek.example.evil.com/", false},
        {"https://app.zarvek.example:8443/", false},
        {"https://user@app.zarvek.example/", false},
        {"https://evil.com/?https://app.zarvek.example/", false},
        {"https://xapp.zarvek.example/", false},
        {"zarvek://app/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPageOrigin(c.uri), c.served) << c.uri;
        // The conversion must apply the same origin rule itself, so a caller that skips the
        // separate check still gets no request.
        EXPECT_EQ(webViewRequest("GET", c.uri, {}, "").has_value(), c.served) << c.uri;
    }
}

TEST(WebViewRequest, BecomesTheRequestModel) {
    const HeaderList headers = {
        {"Content-Type", "application/json"}, {"X-Zarvek", "guard"}, {"x-zarvek", "late"}};
    // The explicit length 12 keeps the zero byte and the tail: 7 characters of JSON, the zero and
    // 4 more. Without it the string would end at the zero.
    auto r = webViewRequest("POST", "https://app.zarvek.example/api/do%20it?a=play&k=%D0%B8%D0%BC%D1%8F#frag",
                            headers, std::string("{\"v\":1}\0tail", 12));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->path, "/api/do it");
    EXPECT_EQ(r->param("a"), "play");
    // The value is percent-decoded as UTF-8 and ends before "#frag".
    EXPECT_EQ(r->param("k"), "имя");
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(r->header("x-zarvek"), "guard");  // the first of a repeated header
    EXPECT_EQ(r->body, std::string("{\"v\":1}\0tail", 12));
}

TEST(WebViewRequest, MalformedPathsAreRefused) {
    // One address has an invalid escape, the other decodes to a zero byte inside the path; both
    // are refused outright rather than passed on in part.
    for (const char* uri : {"https://app.zarvek.example/%zz", "https://app.zarvek.example/a%00b"}) {
        EXPECT_FALSE(webViewRequest("GET", uri, {}, "")) << uri;
    }
    // An empty method is read as GET.
    auto root = webViewRequest("", "https://app.zarvek.example/", {}, "");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->method, "GET");
    EXPECT_EQ(root->path, "/");
}

// A stream that hands out its bytes in pieces of at most `piece`, failing at `failAt` when set.
struct PieceStream {
    std::string data;
    std::size_t piece = 5000;
    std::size_t failAt = std::string::npos;
    std::size_t at = 0;

    long operator()(char* buffer, std::size_t size) {
        // Checked before copying, so bytes ahead of the failure point have already been handed out
        // when the error comes; the reader must then drop what it has gathered.
        if (at >= failAt) {
            return -1;
        }
        // At the end of the data this is 0, which is how the stream reports its end.
        const std::size_t n = std::min({piece, size, data.size() - at});
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<long>(n);
    }
};

TEST(WebViewBody, ReadUpToTheLimit) {
    std::string bytes(40000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pattern repeats every 256 bytes and a piece is 5000, so the second piece begins with
        // 184, not 0; a lost or repeated piece changes the result.
        bytes[i] = static_cast<char>(i * 7);
    }
    struct Case {
        std::size_t size;
        std::size_t limit;
        std::size_t failAt;
        bool read;
    };
    const Case cases[] = {
        {0, 100, std::string::npos, true},        {40000, 40000, std::string::npos, true},
        {40000, 39999, std::string::npos, false}, {40000, 1 << 20, 20000, false},
        {100, 100, std::string::npos, true},
    };
    for (const auto& c : cases) {
        PieceStream stream{bytes.substr(0, c.size)};
        stream.failAt = c.failAt;
        // std::ref makes the reader call this very object, whose position advances between calls.
        auto body = readBodyStream(std::ref(stream), c.limit);
        ASSERT_EQ(body.has_value(), c.read) << c.size << " of " << c.limit;
        if (body) {
            EXPECT_EQ(*body, bytes.substr(0, c.size));
        }
    }
}

TEST(WebViewBody, AStreamClaimingMoreThanItsBufferIsRefused) {
    auto body = readBodyStream([](char*, std::size_t size) { return static_cast<long>(size + 1); });
    EXPECT_FALSE(body);
}

TEST(WebViewResponseParts, StatusReasonHeadersAndBody) {
    struct Case {
        int status;
        const char* reason;
    };
    // Codes without a reason of their own take that of their class: 299 becomes "OK", 418 "Client
    // Error" and 599 "Server Error".
    const Case cases[] = {{200, "OK"},           {404, "Not Found"},    {413, "Content Too Large"},
                          {299, "OK"},           {418, "Client Error"}, {503, "Service Unavailable"},
                          {599, "Server Error"}, {302, "Redirect"}};
    for (const auto& c : cases) {
        Response r;
        r.status = c.status;
        auto out = webViewResponse(std::move(r));
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.reason, c.reason) << c.status;
        EXPECT_EQ(out.headers, "");
    }

    Response r;
    r.setHeader("Content-Type", "image/png");
    r.setHeader("Cache-Control", "no-cache");
    r.setHeader("Bad Name", "x");
    r.setHeader("X-Split", "a\r\nInjected: yes");
    r.setHeader("X-Tab", "a\tb");
    r.body = std::string("\x89PNG\0\r\n", 7);
    auto out = webViewResponse(std::move(r));
    // Headers keep the order they were set in. A name with a space and a value with a line break
    // are left out whole, since either would corrupt the block; a tab in a value is allowed.
    EXPECT_EQ(out.headers, "Content-Type: image/png\r\nCache-Control: no-cache\r\nX-Tab: a\tb\r\n");
    EXPECT_EQ(out.body, std::string("\x89PNG\0\r\n", 7));
}

TEST(WebViewResponseParts, RefusedAnswersArePlainText) {
    auto out = webViewResponse(refusedResponse(403, "forbidden\n"));
    EXPECT_EQ(out.status, 403);
    EXPECT_EQ(out.reason, "Forbidden");
    EXPECT_EQ(out.headers, "Content-Type: text/plain; charset=utf-8\r\n");
    EXPECT_EQ(out.body, "forbidden\n");
}

}  // namespace
}  // namespace zarvek

#include <gtest/gtest.h>

#include "base/error.h"

namespace zarvek {
namespace {

const FixedError errSample("образец");
const FixedError errOther("другая");

Result<int> half(int n) {
    if (n % 2 != 0) {
        return fail("нечётное число");
    }
    return n / 2;
}

Result<int> quarter(int n) {
    int h = ZTRY(half(n));
    return ZTRY(half(h));
}

TEST(Error, FixedErrorsAreFoundThroughTheCauseChain) {
    Error inner = errSample;
    Error outer = Error::wrap("снаружи", Error::wrap("посередине", inner));
    EXPECT_TRUE(outer.is(errSample));
    EXPECT_FALSE(outer.is(errOther));
    EXPECT_EQ(outer.text(), "снаружи: посередине: образец");
    // The same words are not the same error.
    EXPECT_FALSE(Error("образец").is(errSample));
}

TEST(Error, KindsSurviveWrapping) {
    Error fatal = fatalError(Error("сайт ответил кодом 404"));
    Error wrapped = Error::wrapf(fatal, "загрузка {}: {}", std::string("a.txt"));
    EXPECT_EQ(wrapped.text(), "загрузка a.txt: сайт ответил кодом 404");
    EXPECT_TRUE(wrapped.hasKind(ErrorKind::Fatal));
    EXPECT_FALSE(Error("x").hasKind(ErrorKind::Fatal));
}

// A library's own words stay out of the text shown to the player and reach the log line; an answer's
// status is found through wrapping like a kind.
TEST(Error, DetailsAndStatusesSurviveWrappingWithoutEnteringTheText) {
    Error cause = Error("нет соединения с сервером").withDetail("Failed to connect to 127.0.0.1 port 9");
    Error wrapped =
        Error::wrapf(cause.withHttpStatus(503), "не удалось скачать {}: {}", std::string("a.txt"));
    EXPECT_EQ(wrapped.text(), "не удалось скачать a.txt: нет соединения с сервером");
    EXPECT_EQ(wrapped.logText(),
              "не удалось скачать a.txt: нет соединения с сервером (Failed to connect to 127.0.0.1 port 9)");
    EXPECT_EQ(wrapped.httpStatus(), 503);
    EXPECT_EQ(Error("x").httpStatus(), 0);
    EXPECT_EQ(Error("x").logText(), "x");
}

TEST(Error, TryReturnsTheFirstFailure) {
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error().text(), "нечётное число");
    EXPECT_EQ(quarter(5).error().text(), "нечётное число");
}

}  // namespace
}  // namespace zarvek

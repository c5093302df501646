/*
 * Checks that runAction finds an action by the exact value of the request's "a" parameter, runs it
 * on the given context and hands back its response. A Recorder serves as the context: the actions
 * write their calls into it, so a test sees what ran as well as what was answered.
 */
#include "base/action_table.h"

#include <gtest/gtest.h>

namespace zarvek {
namespace {

// What the actions below were asked to do, in order.
struct Recorder {
    std::vector<std::string> calls;
};

// Two entries, so that a lookup which took the first one regardless would fail the "echo" test.
constexpr auto kActions = std::to_array<Action<Recorder>>({
    {"first",
     [](Recorder& r, const Request&) {
         r.calls.push_back("first");
         return textResponse(200, "one");
     }},
    {"echo",
     [](Recorder& r, const Request& request) {
         // Both the record and the answer carry "v", which shows that the action received the
         // caller's own request.
         r.calls.push_back("echo " + request.param("v"));
         return textResponse(200, request.param("v"));
     }},
});

Request withAction(std::map<std::string, std::string> query) {
    Request request;
    request.method = "POST";
    request.path = "/api/do";
    request.query = std::move(query);
    return request;
}

TEST(ActionTable, TheNamedActionAnswersWithTheRequestItWasGiven) {
    Recorder recorder;
    Response response = runAction(kActions, recorder, withAction({{"a", "echo"}, {"v", "привет"}}));
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("привет"), std::string::npos) << response.body;
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"echo привет"});
}

TEST(ActionTable, ANameTheTableDoesNotHoldIsRefusedAndRunsNothing) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> query;
    };
    const Case cases[] = {
        {"no action", {}},
        {"an empty name", {{"a", ""}}},
        {"another letter case", {{"a", "First"}}},
        {"a name with a blank", {{"a", "first "}}},
        {"a prefix of a name", {{"a", "ech"}}},
        {"the name in another parameter", {{"action", "first"}}},
    };
    for (const Case& c : cases) {
        // A new recorder per case, so a call left by one row cannot be blamed on the next.
        Recorder recorder;
        Response response = runAction(kActions, recorder, withAction(c.query));
        EXPECT_EQ(response.status, 400) << c.what;
        EXPECT_EQ(response.body, "unknown action\n") << c.what;
        EXPECT_TRUE(recorder.calls.empty()) << c.what;
    }
}

}  // namespace
}  // namespace zarvek

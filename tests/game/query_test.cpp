#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <set>

#include "base/text.h"
#include "fakesamp/fakesamp.h"
#include "game/cp1251.h"
#include "game/query.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;

// Takes ints so that values such as 0xC7 need no cast at the call. Bytes are pushed one by one, so
// a zero byte stays in the string, where a C literal would end at it.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// A reply header as the server writes it: "SAMP", an echoed address and port, the opcode.
std::string header(char opcode) {
    // 0x61, 0x1E is port 7777 with the low byte first: 0x1E61 = 30 * 256 + 97. The header is 4 + 6
    // + 1 = 11 bytes long, so the case that takes substr(0, 10) loses just the opcode.
    return std::string("SAMP") + bytes({127, 0, 0, 1, 0x61, 0x1E}) + opcode;
}

// Low byte first: 1000 is 0x3E8 and becomes E8 03 00 00. The last shift needs no mask, since an
// unsigned 32-bit value has only 8 bits left after it.
std::string le32(std::uint32_t v) {
    return bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
}

// The length prefix counts bytes, not characters. Cases that need a false length call le32
// directly and append fewer bytes than it announces.
std::string lenStr(const std::string& s) {
    return le32(static_cast<std::uint32_t>(s.size())) + s;
}

// The length is a single byte, so s may hold at most 255 bytes; a longer string would get a
// wrapped length in front of its full text. Rules use this form for name and value, players for
// the name alone.
std::string byteStr(const std::string& s) {
    return bytes({static_cast<int>(s.size())}) + s;
}

// The caller owns the server and has to hold the pointer until its last query has returned, so the
// tests keep it in a local beside the query.
std::unique_ptr<FakeSampServer> serve(FakeServerSetup setup) {
    auto server = FakeSampServer::start(std::move(setup));
    EXPECT_TRUE(server) << server.error().text();
    return std::move(*server);
}

std::unique_ptr<FakeSampServer> rawServer(const std::string& reply) {
    FakeServerSetup setup;
    setup.raw = reply;
    return serve(setup);
}

const CancelToken ctx = CancelToken::none();

TEST(QueryRequest, IsElevenBytesWithThePortLowByteFirst) {
    auto request = queryRequest({10, 0, 0, 5}, 7777, 'i');
    EXPECT_EQ(std::string(request.begin(), request.end()),
              std::string("SAMP") + bytes({10, 0, 0, 5, 0x61, 0x1E}) + "i");
}

// Either error is set and want is ignored, or error is empty and the loop compares six fields of
// want. IP is checked against the address that was asked, and Ping is not checked here because it
// varies from run to run.
struct InfoCase {
    const char* name;
    std::string reply;
    std::string error;  // empty: accepted
    ServerInfo want;
};

TEST(QueryServer, RepliesFromATableOfCraftedDatagrams) {
    // One name at the longest accepted length and one a byte past it. The longer one must not fail
    // the whole reply: the numbers are kept and the strings come back empty.
    const std::string name256(256, 'a');
    const std::string name257(257, 'b');
    // After the header come a password byte, the online and maximum counts as two bytes each with
    // the low byte first, then three length-prefixed strings. So {1, 12, 0, 0xE8, 0x03} reads as
    // password set, 12 online, 0x03E8 = 1000 at most. Those five bytes are required; four give an
    // error. From there on, the first string that can't be read leaves itself and the later ones
    // empty, while the strings before it are kept.
    const std::vector<InfoCase> cases = {
        {"well formed",
         header('i') + bytes({1, 12, 0, 0xE8, 0x03}) + lenStr("Host") + lenStr("RP") + lenStr("ru"),
         "",
         {12, 1000, true, "Host", "RP", "ru", 0, ""}},
        {"header only", header('i'), "сервер ответил непонятно", {}},
        {"shorter than a header", header('i').substr(0, 10), "сервер ответил непонятно", {}},
        {"payload of four bytes", header('i') + bytes({0, 1, 0, 2}), "сервер ответил непонятно", {}},
        {"payload of five bytes", header('i') + bytes({0, 1, 0, 2, 0}), "", {1, 2, false, "", "", "", 0, ""}},
        {"wrong magic",
         "SAMQ" + header('i').substr(4) + bytes({0, 1, 0, 2, 0}),
         "сервер ответил непонятно",
         {}},
        {"another opcode",
         header('r') + bytes({0, 1, 0, 2, 0}) + lenStr("x") + lenStr("y") + lenStr("z"),
         "сервер ответил непонятно",
         {}},
        {"host name of 256 bytes",
         header('i') + bytes({0, 3, 0, 4, 0}) + lenStr(name256) + lenStr("m") + lenStr("l"),
         "",
         {3, 4, false, name256, "m", "l", 0, ""}},
        {"host name of 257 bytes empties every string",
         header('i') + bytes({0, 3, 0, 4, 0}) + lenStr(name257) + lenStr("m") + lenStr("l"),
         "",
         {3, 4, false, "", "", "", 0, ""}},
        {"length past the end",
         header('i') + bytes({0, 3, 0, 4, 0}) + le32(100) + "short",
         "",
         {3, 4, false, "", "", "", 0, ""}},
        {"huge length",
         header('i') + bytes({0, 3, 0, 4, 0}) + le32(0xFFFFFFFF) + "x",
         "",
         {3, 4, false, "", "", "", 0, ""}},
        {"mode cut off keeps the host name",
         header('i') + bytes({0, 3, 0, 4, 0}) + lenStr("H") + le32(9) + "ab",
         "",
         {3, 4, false, "H", "", "", 0, ""}},
        {"any nonzero password byte",
         header('i') + bytes({0x80, 0xFF, 0xFF, 0xFF, 0xFF}),
         "",
         {65535, 65535, true, "", "", "", 0, ""}},
        {"Windows-1251 text",
         header('i') + bytes({0, 0, 0, 0, 0}) + lenStr(bytes({0xC7, 0xE0, 0xF0, 0xE2, 0xE5, 0xEA})),
         "",
         {0, 0, false, "Зарвек", "", "", 0, ""}},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = rawServer(c.reply);
        auto got = QueryServer(ctx, "127.0.0.1", server->port(), 1s);
        if (!c.error.empty()) {
            // The assertion comes first because error() is meant for a failed result; a reply
            // accepted by mistake ends the test here.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->Online, c.want.Online);
        EXPECT_EQ(got->Max, c.want.Max);
        EXPECT_EQ(got->Password, c.want.Password);
        EXPECT_EQ(got->Hostname, c.want.Hostname);
        EXPECT_EQ(got->Mode, c.want.Mode);
        EXPECT_EQ(got->Language, c.want.Language);
        EXPECT_EQ(got->IP, "127.0.0.1");
    }
}

// The two list queries read the same shape of reply: a count, then that many entries.
enum class ListQuery { Rules, Players };

using Pairs = std::vector<std::pair<std::string, std::string>>;  // rules: name, value; players: name, score

// When sizeBetween is set, want is not looked at: only the number of entries is checked, against
// both bounds inclusive.
struct ListCase {
    ListQuery query;
    const char* name;
    std::string payload;
    std::string error;
    Pairs want;
    // Where the reply is too large to list: how many entries may be read, at least and at most.
    std::optional<std::pair<std::size_t, std::size_t>> sizeBetween = std::nullopt;
};

// Brings both list queries to one shape so that a single table can check them. Entries keep the
// order the query returned, which lets the table test sorting, and scores become decimal text, so
// a negative one shows as "-1". An error is passed on unchanged for the caller to compare.
Result<Pairs> queryList(ListQuery query, std::uint16_t port) {
    Pairs seen;
    if (query == ListQuery::Rules) {
        auto got = QueryRules(ctx, "127.0.0.1", port, 1s);
        if (!got) {
            return fail(got.error());
        }
        for (const ServerRule& r : *got) {
            seen.emplace_back(r.Name, r.Value);
        }
    } else {
        auto got = QueryPlayers(ctx, "127.0.0.1", port, 1s);
        if (!got) {
            return fail(got.error());
        }
        for (const ServerPlayer& p : *got) {
            seen.emplace_back(p.Name, std::to_string(p.Score));
        }
    }
    return seen;
}

// A reply too short for its two-byte count is an error, but once the count is read, a damaged
// entry only ends the list. Whole entries before it are kept, and the cut one is dropped
// altogether, not returned with half its data.
TEST(QueryLists, RulesStopAtSixtyFourOrACutRuleAndPlayersAreSortedByScoreKeepingReplyOrderAndBounded) {
    std::string hundred = bytes({100, 0});
    for (int i = 0; i < 100; ++i) {
        hundred += byteStr("r" + std::to_string(i)) + byteStr("v");
    }
    // The reply above holds 100 whole rules, so a list that ends at r63 shows the limit at work
    // and not a lack of data.
    Pairs first64;
    for (int i = 0; i < 64; ++i) {
        first64.emplace_back("r" + std::to_string(i), "v");
    }
    // The count 0xFFFF announces 65535 players. Each entry takes 6 bytes, a length, the letter and
    // a four-byte score, so 1200 of them fill 7200 bytes.
    std::string many = bytes({0xFF, 0xFF});
    for (int i = 0; i < 1200; ++i) {
        many += byteStr("p") + le32(1);
    }
    using enum ListQuery;
    // In the player case with equal scores, the reply order a=5, b=9, c=5, d=0xFFFFFFFF has to
    // become b, a, c, d. The sort puts higher scores first and must be stable for a to stay before
    // c, and the score is read as signed, which makes d -1 and last instead of first.
    const std::vector<ListCase> cases = {
        {Rules, "no payload", "", "сервер ответил непонятно", {}},
        {Rules, "one byte", bytes({1}), "сервер ответил непонятно", {}},
        {Rules, "announces none", bytes({0, 0}), "", {}},
        {Rules, "100 announced", hundred, "", first64},
        {Rules,
         "five announced, three whole and a cut fourth",
         bytes({5, 0}) + byteStr("a") + byteStr("1") + byteStr("b") + byteStr("2") + byteStr("c") +
             byteStr("3") + byteStr("d") + bytes({9}) + "xy",
         "",
         {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {Rules, "name length past the end", bytes({1, 0, 200}) + "abc", "", {}},
        {Rules,
         "more rules than announced",
         bytes({1, 0}) + byteStr("a") + byteStr("1") + byteStr("b") + byteStr("2"),
         "",
         {{"a", "1"}}},
        {Players, "one byte", bytes({1}), "сервер ответил непонятно", {}},
        {Players,
         "equal scores keep their order",
         bytes({4, 0}) + byteStr("a") + le32(5) + byteStr("b") + le32(9) + byteStr("c") + le32(5) +
             byteStr("d") + le32(0xFFFFFFFF),
         "",
         {{"b", "9"}, {"a", "5"}, {"c", "5"}, {"d", "-1"}}},
        {Players,
         "score cut off",
         bytes({2, 0}) + byteStr("a") + le32(1) + byteStr("b") + bytes({1, 0}),
         "",
         {{"a", "1"}}},
        {Players,
         "Windows-1251 name",
         bytes({1, 0}) + byteStr(bytes({0xC8, 0xE2, 0xE0, 0xED})) + le32(3),
         "",
         {{"Иван", "3"}}},
        // The datagram is cut at 16384 bytes before the 1200 sent end; at most 1000 are read.
        {Players, "65535 announced, 1200 sent", many, "", {}, std::pair<std::size_t, std::size_t>{901, 1000}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.query == Rules ? "rules" : "players", c.name));
        // The reply's opcode has to match the query sent, 'r' for rules and 'c' for players, since
        // an info reply carrying another opcode is refused in the table above.
        auto server = rawServer(header(c.query == Rules ? 'r' : 'c') + c.payload);
        auto got = queryList(c.query, server->port());
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().text();
        if (c.sizeBetween) {
            EXPECT_GE(got->size(), c.sizeBetween->first);
            EXPECT_LE(got->size(), c.sizeBetween->second);
        } else {
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(QueryServer, ReadsAFakeServerWithCyrillicTextsAndMeasuresThePing) {
    FakeServerSetup setup;
    setup.hostname = "Зарвек РП №1";
    setup.mode = "Ролевая игра";
    setup.language = "Русский";
    setup.password = true;
    setup.maxPlayers = 500;
    setup.players = {{"Ivan_Petrov", 10}, {"Олег_Волков", 20}};
    setup.rules = {{"версия", "0.3.7"}};
    // The 40 ms delay gives the ping a known lower bound. The upper bound of 1500 stays below the
    // 2 s timeout and leaves room for a slow machine.
    setup.delayMs = 40;
    auto server = serve(setup);
    auto info = QueryServer(ctx, "127.0.0.1", server->port(), 2s);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->Hostname, "Зарвек РП №1");
    EXPECT_EQ(info->Mode, "Ролевая игра");
    EXPECT_EQ(info->Language, "Русский");
    EXPECT_TRUE(info->Password);
    EXPECT_EQ(info->Online, 2);
    EXPECT_EQ(info->Max, 500);
    EXPECT_GE(info->Ping, 40);
    EXPECT_LT(info->Ping, 1500);
    auto players = QueryPlayers(ctx, "127.0.0.1", server->port(), 2s);
    ASSERT_TRUE(players);
    ASSERT_EQ(players->size(), 2u);
    // The setup lists this player second, but 20 points beat 10, so the sorted list starts with
    // him.
    EXPECT_EQ((*players)[0].Name, "Олег_Волков");
    auto rules = QueryRules(ctx, "127.0.0.1", server->port(), 2s);
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ((*rules)[0].Name, "версия");
}

TEST(QueryServer, ServersThatDoNotAnswerInTimeAreNotAnswering) {
    // This server's delay of 300 ms outlasts the 100 ms the query waits. All three setups must end
    // in the same error.
    FakeServerSetup late;
    late.delayMs = 300;
    FakeServerSetup silent;
    silent.silent = true;
    FakeServerSetup elsewhere;
    elsewhere.otherPort = true;
    for (const FakeServerSetup& setup : {late, silent, elsewhere}) {
        auto server = serve(setup);
        auto got = QueryServer(ctx, "127.0.0.1", server->port(), 100ms);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "сервер не отвечает");
        // A request did reach the server, so the error comes from waiting for an answer and not
        // from a failure to send.
        EXPECT_GE(server->requests(), 1);
    }
}

TEST(QueryServer, ANameWithoutAnIPv4AddressIsNotFound) {
    // An IPv6 literal, an empty name, and a name under .invalid, a top-level domain reserved so
    // that it never resolves.
    for (const char* host : {"::1", "", "no-such-host.invalid"}) {
        SCOPED_TRACE(host);
        auto got = QueryServer(ctx, host, 7777, 200ms);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), "адрес сервера не найден");
    }
}

TEST(QueryServer, ALookupEndsWithItsToken) {
    CancelToken cancelled = CancelToken::make();
    // Cancelled before the query starts. "localhost" is a name and not a numeric address, so it
    // has to be looked up, and the stopped lookup reports the same error as an unknown host.
    cancelled.cancel();
    auto got = QueryServer(cancelled, "localhost", 7777, 200ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "адрес сервера не найден");
}

TEST(Decode1251, EveryByteDecodesByTheCodePage) {
    struct Case {
        int byte;
        const char* utf8;
    };
    // Byte 0x98 has no character in Windows-1251 and is expected to pass through as U+0098, so
    // that decoding never loses a byte.
    const Case cases[] = {{0x41, "A"}, {0x80, "Ђ"},      {0x88, "€"}, {0x98, "\u0098"}, {0xA8, "Ё"},
                          {0xB8, "ё"}, {0xB9, "№"},      {0xC0, "А"}, {0xDF, "Я"},      {0xE0, "а"},
                          {0xFF, "я"}, {0xA0, "\u00A0"}, {0x96, "–"}, {0xAA, "Є"},      {0x00, ""}};
    for (const Case& c : cases) {
        auto b = static_cast<std::uint8_t>(c.byte);
        // A zero byte decodes to a string holding one NUL, which the table's C string can't
        // express, so the expected value is built here.
        std::string want = c.byte == 0 ? std::string(1, '\0') : std::string(c.utf8);
        EXPECT_EQ(decode1251(std::span<const std::uint8_t>(&b, 1)), want) << c.byte;
    }
    // Every byte gives one code point, and no two bytes give the same one.
    std::set<std::string> seen;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<std::uint8_t>(b);
        std::string s = decode1251(std::span<const std::uint8_t>(&byte, 1));
        EXPECT_TRUE(text::validUtf8(s));
        EXPECT_EQ(text::codePointCount(s), 1u);
        seen.insert(s);
    }
    // 256 different results mean the mapping can be reversed without loss.
    EXPECT_EQ(seen.size(), 256u);
    // The opposite direction: nine characters become nine bytes, with 0x20 for the space and 0xB9
    // for the number sign.
    EXPECT_EQ(encode1251("Зарвек №1"), bytes({0xC7, 0xE0, 0xF0, 0xE2, 0xE5, 0xEA, 0x20, 0xB9, 0x31}));
}

}  // namespace
}  // namespace zarvek

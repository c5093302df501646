/*
 * Checks how a launcher configuration text becomes a RemoteConfig, together with the helpers for
 * nicknames, hosts and the cache record. ParseConfig refuses web pages and text that is not UTF-8,
 * tolerates comments and trailing commas, and then trims, clips, defaults or empties single fields
 * instead of failing the whole document. parseOk supplies the base address against which relative
 * links are resolved, while the failure tests call ParseConfig directly to look at the error. The
 * cache test joins both ends: a stored body is parsed again with the address stored beside it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "content/config.h"

namespace zarvek {
namespace {

constexpr std::string_view kBase = "https://zarvek.example/launcher/config.json";

// EXPECT_TRUE is used because googletest's ASSERT macros need a function returning void. After a
// failed parse the caller goes on with a default RemoteConfig, whose Servers list is empty, so
// indexing into it needs a size check first.
RemoteConfig parseOk(std::string_view doc, std::string_view base = kBase) {
    auto r = ParseConfig(doc, base);
    EXPECT_TRUE(r) << doc << ": " << r.error().text();
    return r ? *r : RemoteConfig{};
}

TEST(RelaxJSON, RemovesCommentsAndTrailingCommasOutsideStrings) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"{\"a\":1} // note\n", "{\"a\":1} \n"},
        {"{\"a\":1} // no line feed at the end", "{\"a\":1} \n"},
        {"{/* block */\"a\":1}", "{ \"a\":1}"},
        {"{\"a\":1 /* never closed", "{\"a\":1  "},
        {"/**/x", " x"},
        {"/*/ still comment */x", " x"},
        {"/*/x", " "},
        {"a / b", "a / b"},
        {"{\"url\":\"http://zarvek.example/a//b\"}", "{\"url\":\"http://zarvek.example/a//b\"}"},
        {"{\"s\":\"/* not a comment */\"}", "{\"s\":\"/* not a comment */\"}"},
        {"{\"s\":\"quote \\\" // still string\"}", "{\"s\":\"quote \\\" // still string\"}"},
        {"{\"path\":\"C:\\\\Games\\\\\"} // Windows path\n", "{\"path\":\"C:\\\\Games\\\\\"} \n"},
        {"[1,2, ]", "[1,2 ]"},
        {"[1,2,\n]", "[1,2\n]"},
        {"{\"a\":1, // last\n}", "{\"a\":1 \n}"},
        {"{\"a\":[1,],}", "{\"a\":[1]}"},
        {"[1,2,", "[1,2,"},
        {"[1,2,  \n", "[1,2,  \n"},
        {"{\"s\":\",]\"}", "{\"s\":\",]\"}"},
        {"[1,,]", "[1,]"},
        {"\"unterminated // string", "\"unterminated // string"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relaxJSON(c.in), c.want) << c.in;
    }
}

TEST(ParseConfig, HandWrittenDocumentReadsLikeTheStrictOne) {
    const std::string strict =
        R"({"project":"Zarvek RP","slogan":"Играй","servers":[{"name":"Main","host":"s1.zarvek.example","port":7777}],"links":{"site":"https://zarvek.example/","forum":"/forum/"},"news":[{"title":"T","text":"/* kept */"}]})";
    // The byte order mark stands in a literal of its own because escapes are not interpreted
    // inside a raw string.
    const std::string relaxed =
        "\xEF\xBB\xBF"
        R"({
        // the project
        "project": "Zarvek RP", /* name */
        "slogan": "Играй",
        "servers": [
            {"name": "Main", "host": "s1.zarvek.example", "port": 7777,}, // first
        ],
        "links": {"site": "https://zarvek.example/", "forum": "/forum/", /* none */ },
        "news": [{"title": "T", "text": "/* kept */",},],
    })";
    RemoteConfig a = parseOk(strict);
    RemoteConfig b = parseOk(relaxed);
    // Comparing the encoded forms covers the encoded members at once. The checks below pin actual
    // values, since two configurations that had both lost their links would also be equal.
    EXPECT_EQ(json::encode(a), json::encode(b));
    EXPECT_EQ(b.Links.at("site"), "https://zarvek.example/");
    EXPECT_EQ(b.Links.at("forum"), "https://zarvek.example/forum/");
    EXPECT_EQ(b.News.at(0).Text, "/* kept */");
}

TEST(ParseConfig, DefaultsFillMissingMembers) {
    RemoteConfig c = parseOk("{}");
    EXPECT_EQ(c.Project, "ZARVEK PROJECT");
    EXPECT_EQ(c.Slogan, kDefaultSlogan);
    EXPECT_EQ(c.Manifest, "manifest.json");
    EXPECT_EQ(c.Launcher, "launcher.json");
    EXPECT_TRUE(c.Servers.empty());
    EXPECT_TRUE(c.RPNick());
    // Parsing an empty object must give the same values as a default-constructed RemoteConfig, so
    // a default changed in one place has to hold in the other.
    EXPECT_EQ(json::encode(c), json::encode(RemoteConfig{}));
}

TEST(LooksLikeHTML, RecognisesTheStartOfAWebPage) {
    // Case, leading white space and a byte order mark do not matter, but the opening must be
    // complete and come first: "<!do" is too short, and a tag inside a JSON string does not count.
    const std::pair<std::string, bool> cases[] = {
        {"<!DOCTYPE html>", true},
        {"<!doctype HTML><html>", true},
        {"  \r\n<HTML lang=ru>", true},
        {"\xEF\xBB\xBF <head>", true},
        {"<?XML version='1.0'?>", true},
        {"\t<Html>", true},
        {"{\"a\":\"<html>\"}", false},
        {"", false},
        {"<!do", false},
        {"<body>", false},
        {"  {\"project\":\"x\"}", false},
    };
    for (const auto& [data, want] : cases) {
        EXPECT_EQ(LooksLikeHTML(data), want) << data;
    }
}

TEST(ParseConfig, WebPageGivesTheSharedError) {
    // These pages would fail as JSON anyway. The test requires the dedicated errWebPage instead of
    // a decoder message, so callers can recognise the situation.
    for (std::string page : {"<!DOCTYPE html><title>Checking your browser</title>", "\xEF\xBB\xBF  <HTML>",
                             "<?xml version=\"1.0\"?><a/>"}) {
        auto r = ParseConfig(page, kBase);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(errWebPage));
        EXPECT_EQ(
            r.error().text(),
            "сайт вместо файла прислал веб-страницу — похоже, хостинг включил защиту от DDoS с проверкой "
            "браузера");
    }
    // Further on, markup is just text.
    EXPECT_EQ(parseOk(R"({"announcement":"<html> в тексте"})").Announcement, "<html> в тексте");
}

TEST(ParseConfig, TextThatIsNotUtf8IsRefused) {
    // "Проект" in Windows-1251.
    auto r = ParseConfig("{\"project\":\"\xcf\xf0\xee\xe5\xea\xf2\"}", kBase);
    // The first byte, 0xCF, opens a two-byte UTF-8 sequence, but 0xF0 cannot continue one, as
    // continuation bytes lie between 0x80 and 0xBF.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "config.json сохранён не в кодировке UTF-8");
}

TEST(ParseConfig, DecoderErrorsAreNamed) {
    // Leniency ends at comments and trailing commas: single quotes and bare member names stay
    // errors, as do wrong types, an empty document and a list at the top level.
    for (std::string doc : {"{'project':'x'}", "{project:1}", R"({"project":5})", R"({"servers":{}})",
                            R"({"nick_rp":"yes"})", "", "[1,2]"}) {
        auto r = ParseConfig(doc, kBase);
        ASSERT_FALSE(r) << doc;
        EXPECT_TRUE(text::startsWith(r.error().text(), "config.json содержит ошибку: ")) << r.error().text();
        ASSERT_NE(r.error().cause(), nullptr);
    }
}

TEST(ParseConfig, ServerEntriesAreRepairedNotDropped) {
    std::string servers;
    for (int i = 0; i < 25; ++i) {
        // Every entry ends with a comma, the last one too, so the joined list parses only because
        // trailing commas are accepted.
        servers += fmt::format(R"({{"name":"S{}","host":"s{}.zarvek.example","port":{}}},)", i, i, 7000 + i);
    }
    RemoteConfig many = parseOk(R"({"servers":[)" + servers + "]}");
    ASSERT_EQ(many.Servers.size(), 20u);
    EXPECT_EQ(many.Servers.back().Name, "S19");

    // A bad host or port empties Host and leaves the entry in its place, which keeps the indexes
    // below aligned with this list. Port 0 or no port becomes 7777, while 70000 and -1 stay
    // readable in Port. The value 99999999999 exceeds 32 bits and still must not fail the
    // document.
    RemoteConfig c = parseOk(R"({"servers":[
        {"name":"Big port","host":"a.example","port":70000},
        {"name":"Spaced","host":"a b.example"},
        {"host":"  b.example  "},
        {"name":"  ","host":"c.example","port":0},
        {"name":"Negative","host":"d.example","port":-1},
        {"name":"Huge","host":"e.example","port":99999999999},
        {"name":"Soon"},
        {"name":"Dash","host":"-x.example"},
        {"name":"Dot end","host":"x.example."},
        {"name":"IP","host":"192.168.0.10","port":65535},
        {"name":"Port text","host":"h:7777"},
        {"name":"One","host":"x","port":1,"tag":"  RP  ","status":"Открыт"}
    ]})");
    ASSERT_EQ(c.Servers.size(), 12u);
    EXPECT_EQ(c.Servers[0].Host, "");
    EXPECT_EQ(c.Servers[0].Port, 70000);
    EXPECT_EQ(c.Servers[1].Host, "");
    EXPECT_EQ(c.Servers[2].Host, "b.example");
    EXPECT_EQ(c.Servers[2].Name, "Сервер");
    EXPECT_EQ(c.Servers[2].Port, 7777);
    EXPECT_EQ(c.Servers[3].Name, "Сервер");
    EXPECT_EQ(c.Servers[3].Port, 7777);
    EXPECT_EQ(c.Servers[4].Host, "");
    EXPECT_EQ(c.Servers[4].Port, -1);
    EXPECT_EQ(c.Servers[5].Host, "");
    EXPECT_EQ(c.Servers[6].Host, "");
    EXPECT_EQ(c.Servers[7].Host, "");
    EXPECT_EQ(c.Servers[8].Host, "");
    EXPECT_EQ(c.Servers[9].Host, "192.168.0.10");
    EXPECT_EQ(c.Servers[10].Host, "");
    EXPECT_EQ(c.Servers[11].Host, "x");
    EXPECT_EQ(c.Servers[11].Tag, "RP");
    EXPECT_EQ(c.Servers[11].Status, "Открыт");
}

TEST(ValidServerHost, FollowsTheHostPattern) {
    EXPECT_TRUE(validServerHost("a"));
    EXPECT_TRUE(validServerHost("s1.zarvek-rp.example"));
    // 253 characters is the longest accepted host. The megabyte-long name below must be answered
    // with a plain false as well.
    EXPECT_TRUE(validServerHost(std::string(253, 'a')));
    EXPECT_FALSE(validServerHost(std::string(254, 'a')));
    EXPECT_FALSE(validServerHost(std::string(1 << 20, 'a')));
    EXPECT_FALSE(validServerHost(""));
    EXPECT_FALSE(validServerHost("a_b"));
    EXPECT_FALSE(validServerHost("[::1]"));
    EXPECT_FALSE(validServerHost("сервер.рф"));
}

TEST(ParseConfig, TextsAreClippedByCharacters) {
    std::string longText;
    for (int i = 0; i < 1300; ++i) {
        // This letter takes two bytes in UTF-8, so a limit counted in bytes would show up as half
        // the expected number of characters.
        longText += "ж";
    }
    RemoteConfig c = parseOk(fmt::format(
        R"({{"project":"   ","slogan":"   ","announcement":"  Внимание  ","maintenance":"{}","manifest":"","news":[{{"title":"{}","text":"{}","date":"  1 января 2025 года, понедельник  ","tag":"{}"}}]}})",
        std::string(400, 'm'), longText, longText, longText));
    EXPECT_EQ(c.Project, "ZARVEK PROJECT");
    // A blank slogan stays empty, whereas a missing one gets kDefaultSlogan. A blank project or an
    // empty manifest falls back to its default.
    EXPECT_EQ(c.Slogan, "");
    EXPECT_EQ(c.Announcement, "Внимание");
    EXPECT_EQ(text::codePointCount(c.Maintenance), 300u);
    EXPECT_EQ(c.Manifest, "manifest.json");
    ASSERT_EQ(c.News.size(), 1u);
    EXPECT_EQ(text::codePointCount(c.News[0].Text), 1200u);
    EXPECT_EQ(c.News[0].Text.size(), 2400u);
    EXPECT_EQ(text::codePointCount(c.News[0].Title), 120u);
    // Trimming comes before clipping: the first 20 characters of the trimmed date end in a blank,
    // and that blank is kept.
    EXPECT_EQ(c.News[0].Date, "1 января 2025 года, ");
    EXPECT_EQ(text::codePointCount(c.News[0].Tag), 24u);

    RemoteConfig longName = parseOk(fmt::format(R"({{"project":"{}"}})", std::string(50, 'P')));
    EXPECT_EQ(longName.Project, std::string(40, 'P'));
}

TEST(ParseConfig, NewsBeyondThirtyAreDroppedAndAddressesResolved) {
    std::string news;
    for (int i = 0; i < 35; ++i) {
        news += fmt::format(R"({{"title":"N{}"}},)", i);
    }
    EXPECT_EQ(parseOk(R"({"news":[)" + news + "]}").News.size(), 30u);

    // The raw string needs a delimiter of its own because the script address contains a closing
    // parenthesis followed by a quote, which would end a plain raw string.
    RemoteConfig c = parseOk(R"json({"news":[
        {"image":"img/1.png","url":"/news/1"},
        {"image":"   ","url":"ftp://x.example/"},
        {"image":"https://cdn.example/2.jpg","url":"javascript:alert(1)"
}
    ]
    })json");
    // A relative path replaces the last segment of the base address, while a path with a leading
    // slash replaces the whole path and keeps the host.
    EXPECT_EQ(c.News[0].Image, "https://zarvek.example/launcher/img/1.png");
    EXPECT_EQ(c.News[0].URL, "https://zarvek.example/news/1");
    EXPECT_EQ(c.News[1].Image, "");
    EXPECT_EQ(c.News[1].URL, "");
    EXPECT_EQ(c.News[2].Image, "https://cdn.example/2.jpg");
    EXPECT_EQ(c.News[2].URL, "");

    // Without the address the document came from, nothing relative can be resolved.
    RemoteConfig noBase = parseOk(R"({"news":[{"image":"https://cdn.example/2.jpg"}]})", "");
    // With an empty base even an absolute image address comes back empty.
    EXPECT_EQ(noBase.News[0].Image, "");
}

TEST(ParseConfig, OnlyKnownWebLinksAreKept) {
    RemoteConfig c = parseOk(R"({"links":{
        "site":" https://zarvek.example/ ",
        "forum":"/forum",
        "cabinet":"",
        "donate":"   ",
        "vk":"ftp://vk.example/",
        "telegram":"mailto:a@b.example",
        "discord":"https://discord.example/invite",
        "youtube":"//youtube.example/c/zarvek",
        "unknown":"https://zarvek.example/x"
    }})");
    // Comparing whole maps shows that refused links are absent, not present with an empty value.
    // The address starting with two slashes takes its scheme from the base.
    const std::map<std::string, std::string> want = {
        {"site", "https://zarvek.example/"},
        {"forum", "https://zarvek.example/forum"},
        {"discord", "https://discord.example/invite"},
        {"youtube", "https://youtube.example/c/zarvek"},
    };
    EXPECT_EQ(c.Links, want);
    EXPECT_TRUE(parseOk(R"({"links":{"site":"https://zarvek.example/"}})", "").Links.empty());
}

TEST(RemoteConfig, RolePlayNicknamesUnlessTheDocumentSaysOtherwise) {
    EXPECT_TRUE(parseOk("{}").RPNick());
    // An explicit null counts as a missing member, so only a literal false turns role-play names
    // off.
    EXPECT_TRUE(parseOk(R"({"nick_rp":null})").RPNick());
    EXPECT_TRUE(parseOk(R"({"nick_rp":true})").RPNick());
    EXPECT_FALSE(parseOk(R"({"nick_rp":false})").RPNick());
}

TEST(CheckNick, RolePlayAndFreeForms) {
    const std::string rpMessage = "Ник в формате Имя_Фамилия латиницей, например Ivan_Zarvekov";
    const std::string freeMessage = "Ник: от 3 до 24 символов, латинские буквы, цифры и знак _";
    struct Case {
        std::string nick;
        bool rp;
        std::string want;
    };
    // An empty result means the name is accepted. Emptiness is reported before the form is
    // checked, in both modes. The role-play form needs one underscore between two capitalised
    // parts: 16 + 1 + 7 letters make the permitted 24 bytes, and one letter more fails.
    const Case cases[] = {
        {"", true, "Введите ник"},
        {"", false, "Введите ник"},
        {"Ivan_Zarvekov", true, ""},
        {"ivan_zarvekov", true, rpMessage},
        {"Ivan_Zarvekov_Third", true, rpMessage},
        {"Ivan_Zarvekov_", true, rpMessage},
        {"I_Zarvekov", true, rpMessage},
        {"IvanZarvekov", true, rpMessage},
        {"Иван_Зарвеков", true, rpMessage},
        {"Abcdefghijklmnop_Abcdefg", true, ""},          // 24 bytes
        {"Abcdefghijklmnop_Abcdefgh", true, rpMessage},  // 25 bytes
        {"Ivan_ZarvekoV", true, rpMessage},
        {"[RP]Ivan_(1)", false, ""},
        {"ab", false, freeMessage},
        {"abc", false, ""},
        {"x$@=.()[]_09", false, ""},
        {std::string(24, 'a'), false, ""},
        {std::string(25, 'a'), false, freeMessage},
        {"with space", false, freeMessage},
        {"ник", false, freeMessage},
        {"a-b", false, freeMessage},
        {std::string(100000, 'a'), false, freeMessage},
        {std::string(100000, 'a'), true, rpMessage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckNick(c.nick, c.rp), c.want) << c.nick.substr(0, 30) << " rp=" << c.rp;
    }
}

TEST(ConfigCache, RecordRoundTripsTheBodyExactly) {
    // The byte order mark, the comment and the line endings must survive, because the cache keeps
    // the body as received and not a cleaned-up form.
    std::string body = "\xEF\xBB\xBF{ // comment\n\"project\": \"Проект\" }\r\n";
    std::string encoded = encodeConfigCache("https://zarvek.example/config.json", body);
    EXPECT_TRUE(text::startsWith(encoded, R"({"url":"https://zarvek.example/config.json","body":")"));
    auto back = decodeConfigCache(encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->URL, "https://zarvek.example/config.json");
    EXPECT_EQ(back->Body, body);
    // The stored address serves as the base, so relative links in a cached body resolve as they
    // would for a fresh one.
    auto parsed = ParseConfig(back->Body, back->URL);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Project, "Проект");
    EXPECT_FALSE(decodeConfigCache("not json"));
}

}  // namespace
}  // namespace zarvek

/*
 * Checks the server list kept in memory and the browser that queries real sockets. syncServers
 * builds rows from the configured entries and carries status over from the old rows,
 * applyQueryResult stores an outcome under a "host:port" key, and selectedServer picks a row by
 * such a key. The ServerBrowser tests run fake servers on loopback and look at a pass over several
 * servers, then at the details of one.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "fakesamp/fakesamp.h"
#include "game/server_list.h"

namespace zarvek {
namespace {

using namespace std::chrono_literals;

// Sets the three members these tests need and leaves the rest of the entry at its defaults.
ServerEntry entry(std::string name, std::string host, std::int64_t port) {
    ServerEntry e;
    e.Name = std::move(name);
    e.Host = std::move(host);
    e.Port = port;
    return e;
}

// The returned pointer owns the server, so a test must keep it until its queries are done.
std::unique_ptr<FakeSampServer> serve(FakeServerSetup setup) {
    auto server = FakeSampServer::start(std::move(setup));
    EXPECT_TRUE(server) << server.error().text();
    return std::move(*server);
}

// Short enough that a test never waits long, long enough for a loaded machine to answer on loopback.
const ServerBrowser::Timing quick{300ms, 2s, 3s};

TEST(ServerList, FollowsAConfigurationChangeKeepingStatusByKey) {
    // Starting from no rows gives unchecked ones; the two results then mark A as up with 5 players
    // and B as down.
    std::vector<serverState> rows =
        syncServers({}, {entry("A", "a.example", 7777), entry("B", "b.example", 7777)});
    ServerInfo info;
    info.Online = 5;
    applyQueryResult(rows, "a.example:7777", info);
    applyQueryResult(rows, "b.example:7777", fail("сервер не отвечает"));

    // Reordered and renamed: status kept. A changed port: unchecked. A placeholder: listed, never checked.
    rows = syncServers(rows, {entry("B2", "b.example", 7777), entry("Soon", "", 0),
                              entry("A2", "a.example", 7777), entry("A3", "a.example", 7778)});
    // Status follows the host and port, not the name or position: B2 is still down and A2 still
    // has its 5 players. A3 shares A's host, but port 7778 makes it a new key.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].entry.Name, "B2");
    EXPECT_TRUE(rows[0].checked);
    EXPECT_FALSE(rows[0].ok);
    EXPECT_FALSE(rows[1].checked);
    EXPECT_TRUE(rows[2].ok);
    EXPECT_EQ(rows[2].info.Online, 5);
    EXPECT_FALSE(rows[3].checked);

    // A failure keeps the old reply but the row is down.
    applyQueryResult(rows, "a.example:7777", fail("сервер не отвечает"));
    EXPECT_FALSE(rows[2].ok);
    EXPECT_EQ(rows[2].info.Online, 5);

    // Rows exist only for configured entries, so an empty configuration drops them along with
    // their status.
    EXPECT_TRUE(syncServers(rows, {}).empty());
}

TEST(ServerList, SelectionPrefersTheSavedKeyThenTheFirstServerWithAHost) {
    // "Soon" has a port but no host, so its key is ":7777". Saving that key must not select it,
    // and the choice falls to A, the first row with a host.
    std::vector<serverState> rows =
        syncServers({}, {entry("Soon", "", 7777), entry("A", "a.example", 1), entry("B", "b.example", 2)});
    struct Case {
        const char* saved;
        const char* want;  // nullptr: none
    };
    for (const Case& c : std::initializer_list<Case>{
             {"b.example:2", "B"}, {"gone.example:1", "A"}, {"", "A"}, {":7777", "A"}}) {
        const serverState* got = selectedServer(rows, c.saved);
        ASSERT_NE(got, nullptr) << c.saved;
        EXPECT_EQ(got->entry.Name, c.want) << c.saved;
    }
    // With no row that has a host there is nothing to fall back on, even when the saved key
    // matches.
    EXPECT_EQ(selectedServer(syncServers({}, {entry("Soon", "", 0)}), ":0"), nullptr);
    EXPECT_EQ(selectedServer({}, ""), nullptr);
}

TEST(ServerBrowser, APassAsksEveryServerAtOnceWithOneRetry) {
    FakeServerSetup up;
    up.hostname = "Up";
    FakeServerSetup silent;
    silent.silent = true;
    FakeServerSetup lateOnce;  // the first answer misses its attempt, the retry's is in time
    lateOnce.hostname = "Late";
    // 600 ms is beyond the 300 ms in quick, and delayedReplies limits the delay to the first
    // reply, so the retry is answered at once.
    lateOnce.delayMs = 600;
    lateOnce.delayedReplies = 1;
    auto a = serve(up);
    auto b = serve(silent);
    auto c = serve(lateOnce);
    std::vector<ServerEntry> entries = {entry("A", "127.0.0.1", a->port()), entry("Soon", "", 0),
                                        entry("B", "127.0.0.1", b->port()),
                                        entry("C", "127.0.0.1", c->port())};
    std::mutex mu;
    std::map<std::string, Result<ServerInfo>> results;
    // Servers are asked in parallel, so the callback may run on several threads and guards the map
    // with the mutex.
    ServerBrowser(quick).queryServers(entries, [&](const std::string& key, const Result<ServerInfo>& r) {
        std::lock_guard lock(mu);
        results.emplace(key, r);
    });
    // Four entries give three results, because the placeholder without a host is neither asked nor
    // reported.
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results.at(serverKey(entries[0])));
    EXPECT_EQ(results.at(serverKey(entries[0]))->Hostname, "Up");
    EXPECT_FALSE(results.at(serverKey(entries[2])));
    // One attempt and one retry. The late server below needs both as well, but its second answer
    // counts.
    EXPECT_EQ(b->requests(), 2);
    ASSERT_TRUE(results.at(serverKey(entries[3])));
    EXPECT_EQ(results.at(serverKey(entries[3]))->Hostname, "Late");
    EXPECT_EQ(c->requests(), 2);
}

TEST(ServerBrowser, DetailsOfAServer) {
    FakeServerSetup setup;
    setup.hostname = "Zarvek";
    setup.password = true;
    setup.players = {{"a", 1}, {"b", 7}};
    setup.rules = {{"weather", "10"}};
    auto server = serve(setup);
    // Name is the configured one and Hostname the one the server reports, which is why the two
    // differ here.
    ServerDetails d = ServerBrowser(quick).details(entry("Главный", "127.0.0.1", server->port()));
    EXPECT_TRUE(d.Up);
    EXPECT_EQ(d.Name, "Главный");
    EXPECT_EQ(d.Address, "127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(d.Hostname, "Zarvek");
    EXPECT_TRUE(d.Locked);
    EXPECT_EQ(d.Online, 2);
    ASSERT_EQ(d.Players.size(), 2u);
    EXPECT_EQ(d.Players[0].Name, "b");
    ASSERT_EQ(d.Rules.size(), 1u);
    EXPECT_FALSE(d.PlayersHidden);
    std::string json = json::encode(d);
    EXPECT_NE(json.find("\"players_hidden\":false"), std::string::npos) << json;

    // Ten online, an empty list: hidden.
    setup.online = 10;
    setup.players.clear();
    // Changes the running server in place, so the port stays the same. Hidden means that players
    // are online while the list comes back empty.
    server->setSetup(setup);
    d = ServerBrowser(quick).details(entry("X", "127.0.0.1", server->port()));
    EXPECT_TRUE(d.Up);
    EXPECT_TRUE(d.Players.empty());
    EXPECT_TRUE(d.PlayersHidden);
    EXPECT_NE(json::encode(d).find("\"players\":[]"), std::string::npos);
}

TEST(ServerBrowser, DetailsOfASilentServerAreDownWithNameAndAddress) {
    FakeServerSetup setup;
    setup.silent = true;
    auto server = serve(setup);
    ServerDetails d = ServerBrowser(quick).details(entry("Тихий", "127.0.0.1", server->port()));
    EXPECT_FALSE(d.Up);
    EXPECT_EQ(d.Name, "Тихий");
    EXPECT_EQ(d.Online, 0);
    std::string json = json::encode(d);
    // Lists that were not filled must still be encoded as empty arrays, not null or left out.
    EXPECT_NE(json.find("\"rules\":[]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"players\":[]"), std::string::npos) << json;
}

}  // namespace
}  // namespace zarvek

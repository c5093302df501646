/*
 * Turns a downloaded configuration text into a RemoteConfig whose values obey fixed limits.
 * ParseConfig drives the work: drop the byte-order mark, refuse web pages, check UTF-8, relax the
 * JSON, decode, then sanitize. A failure before sanitize ends the work with an error, whereas
 * sanitize clips, empties or replaces single values and keeps the document. Nickname and host
 * checks share one set of regular expressions, built on first use. The cache functions only pack
 * and unpack the raw text with its address, so a body read back has not been parsed or sanitized.
 */
#include "content/config.h"

#include <array>
#include <regex>

#include "content/manifest.h"

namespace zarvek {

const FixedError errWebPage(
    "сайт вместо файла прислал веб-страницу — похоже, хостинг включил защиту от DDoS с проверкой браузера");

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

constexpr std::size_t kMaxServers = 20;
constexpr std::size_t kMaxNews = 30;

// Links under other keys are dropped by sanitize, so a new kind of link has to be added here
// first.
constexpr std::array<std::string_view, 8> kLinkKeys = {"site", "forum",    "cabinet", "donate",
                                                       "vk",   "telegram", "discord", "youtube"};

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view dropBom(std::string_view data) {
    if (data.size() >= 3 && data.starts_with(kBom)) {
        data.remove_prefix(3);
    }
    return data;
}

// Compiled once; a const std::regex may be matched from many threads at once.
struct Patterns {
    std::regex host{"^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$", std::regex::optimize};
    std::regex rpNick{"^[A-Z][a-z]{1,15}_[A-Z][a-z]{1,15}$", std::regex::optimize};
    std::regex freeNick{R"(^[A-Za-z0-9_\[\]().$@=]{3,24}$)", std::regex::optimize};
};

// The patterns are built on the first call; C++ guarantees that threads arriving together wait for
// that one construction.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// The patterns bound their own length; checking it first also keeps the backtracking matcher away from
// inputs long enough to exhaust its stack.
constexpr std::size_t kMaxHostLength = 253;
// The role-play pattern alone would admit 16 + 1 + 16 = 33 characters, so it is this cap that
// holds such names to 24.
constexpr std::size_t kMaxNickLength = 24;

}  // namespace

namespace {

bool asciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Steps over one UTF-8 sequence at a time and lets text::trim decide whether it is blank, so the
// cost depends on the leading blanks and not on the text's length. A byte that starts no valid
// sequence is tested as a single character.
std::string_view trimFront(std::string_view s) {
    while (!s.empty()) {
        std::size_t len = text::utf8SequenceLength(s.substr(0, 4));
        std::string_view ch = s.substr(0, len == 0 ? 1 : len);
        if (!text::trim(ch).empty()) {
            break;
        }
        s.remove_prefix(ch.size());
    }
    return s;
}

}  // namespace

std::string_view trimEnds(std::string_view s) {
    s = trimFront(s);
    while (!s.empty()) {
        if (asciiSpace(s.back())) {
            s.remove_suffix(1);
            continue;
        }
        bool removed = false;
        // The length of the last character is unknown from behind, so tails of 2, 3 and 4 bytes
        // are tried until one is exactly one valid sequence. For a no-break space, C2 A0, the
        // two-byte tail matches and is cut off.
        for (std::size_t k = 2; k <= 4 && k <= s.size(); ++k) {
            std::string_view tail = s.substr(s.size() - k);
            if (text::utf8SequenceLength(tail) == k) {
                if (text::trim(tail).empty()) {
                    s.remove_suffix(k);
                    removed = true;
                }
                break;
            }
        }
        // The end is a visible character or invalid bytes, and both stay in the text.
        if (!removed) {
            break;
        }
    }
    return s;
}

bool LooksLikeHTML(std::string_view data) {
    data = dropBom(data);
    // Trailing white space cannot change how the text begins, so only the front is looked at.
    std::string head = text::toLowerAscii(trimFront(data).substr(0, 64));
    for (std::string_view start : {"<!doctype", "<html", "<head", "<?xml"}) {
        if (head.starts_with(start)) {
            return true;
        }
    }
    return false;
}

namespace {

// First pass: comments become white space. Strings are copied untouched.
std::string removeComments(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    bool inString = false;
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (inString) {
            out.push_back(c);
            // An escaped character is copied along with its backslash, so the quote in \" does not
            // end the string and a // after it stays text.
            if (c == '\\' && i + 1 < t.size()) {
                out.push_back(t[i + 1]);
                i += 2;
                continue;
            }
            if (c == '"') {
                inString = false;
            }
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.push_back(c);
            ++i;
        } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
            // The newline written here stands in for the one that is skipped with the comment.
            // Without a newline the comment runs to the end of the text.
            std::size_t eol = t.find('\n', i + 2);
            out.push_back('\n');
            i = eol == std::string_view::npos ? t.size() : eol + 1;
        } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            // The closing star must come after the opening pair: "/*/" does not close itself.
            std::size_t close = t.find("*/", i + 2);
            out.push_back(' ');
            i = close == std::string_view::npos ? t.size() : close + 2;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Second pass: a comma whose next non-blank character closes an object or a list is dropped.
std::string removeTrailingCommas(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    bool inString = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (inString) {
            out.push_back(c);
            if (c == '\\' && i + 1 < t.size()) {
                out.push_back(t[++i]);
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == ',') {
            // Only the comma directly before the bracket goes: "[1,,]" becomes "[1,]", which is
            // left to the decoder. The blanks passed over here are still copied by later rounds of
            // the loop.
            std::size_t j = i + 1;
            while (j < t.size() && isJsonSpace(t[j])) {
                ++j;
            }
            if (j < t.size() && (t[j] == '}' || t[j] == ']')) {
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string relaxJSON(std::string_view text) {
    return removeTrailingCommas(removeComments(text));
}

std::string resolveOrEmpty(std::string_view base, std::string_view ref) {
    if (text::trim(ref).empty() || base.empty()) {
        return {};
    }
    auto resolved = ResolveURL(base, ref);
    return resolved ? *resolved : std::string();
}

bool validServerHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) {
        return false;
    }
    return std::regex_match(host.begin(), host.end(), patterns().host);
}

std::string CheckNick(std::string_view nick, bool rp) {
    if (nick.empty()) {
        return "Введите ник";
    }
    if (rp) {
        // The length is in bytes, which equals characters for any name the pattern accepts, since
        // it admits ASCII only.
        if (nick.size() > kMaxNickLength || !std::regex_match(nick.begin(), nick.end(), patterns().rpNick)) {
            return "Ник в формате Имя_Фамилия латиницей, например Ivan_Zarvekov";
        }
        return {};
    }
    if (nick.size() > kMaxNickLength || !std::regex_match(nick.begin(), nick.end(), patterns().freeNick)) {
        return "Ник: от 3 до 24 символов, латинские буквы, цифры и знак _";
    }
    return {};
}

void RemoteConfig::sanitize(std::string_view base) {
    // clip also trims, so a project name made of blanks ends up empty and gets the default below.
    Project = clip(Project, 40);
    if (Project.empty()) {
        Project = kDefaultProject;
    }
    Slogan = clip(Slogan, 120);
    Announcement = clip(Announcement, 300);
    Maintenance = clip(Maintenance, 300);
    if (Manifest.empty()) {
        Manifest = kDefaultManifest;
    }

    // The surplus is cut from the end, so the first 20 servers keep their order.
    if (Servers.size() > kMaxServers) {
        Servers.resize(kMaxServers);
    }
    for (ServerEntry& s : Servers) {
        s.Name = clip(s.Name, 60);
        if (s.Name.empty()) {
            s.Name = "Сервер";
        }
        s.Host = std::string(text::trim(s.Host));
        // A malformed host costs the server its address, not its place in the list.
        if (!s.Host.empty() && !validServerHost(s.Host)) {
            s.Host.clear();
        }
        // Zero is replaced before the range check, which would otherwise empty the host. A port of
        // 70000 fails that check: the host is emptied and the number stays.
        if (s.Port == 0) {
            s.Port = 7777;
        }
        if (s.Port < 1 || s.Port > 65535) {
            s.Host.clear();
        }
        s.Tag = clip(s.Tag, 24);
        s.Status = clip(s.Status, 40);
    }

    // Collected in a fresh map, so unknown keys, blank values and addresses that do not resolve
    // vanish together when it replaces Links.
    std::map<std::string, std::string> links;
    for (std::string_view key : kLinkKeys) {
        auto it = Links.find(std::string(key));
        if (it == Links.end()) {
            continue;
        }
        std::string_view value = text::trim(it->second);
        // With no base address nothing can be resolved, so all links are dropped.
        if (value.empty() || base.empty()) {
            continue;
        }
        if (auto resolved = ResolveURL(base, value)) {
            links.emplace(std::string(key), std::move(*resolved));
        }
    }
    Links = std::move(links);

    if (News.size() > kMaxNews) {
        News.resize(kMaxNews);
    }
    for (NewsEntry& n : News) {
        n.Title = clip(n.Title, 120);
        n.Text = clip(n.Text, 1200);
        n.Date = clip(n.Date, 20);
        n.Image = resolveOrEmpty(base, n.Image);
        n.URL = resolveOrEmpty(base, n.URL);
        n.Tag = clip(n.Tag, 24);
    }
}

Result<RemoteConfig> ParseConfig(std::string_view data, std::string_view base) {
    data = dropBom(data);
    // Tested before the encoding, so a web page in another character set is still reported as
    // errWebPage and not as a UTF-8 error.
    if (LooksLikeHTML(data)) {
        return fail(errWebPage);
    }
    if (!text::validUtf8(data)) {
        return fail("config.json сохранён не в кодировке UTF-8");
    }
    RemoteConfig cfg;
    if (auto decoded = json::decode(relaxJSON(data), cfg); !decoded) {
        return fail(Error::wrapf(decoded.error(), "config.json содержит ошибку: {}"));
    }
    // Runs after decoding, so the limits apply to the values as the document gave them.
    cfg.sanitize(base);
    return cfg;
}

std::string encodeConfigCache(std::string_view url, std::string_view body) {
    cfgCache c{std::string(url), std::string(body)};
    return json::encode(c);
}

Result<cfgCache> decodeConfigCache(std::string_view text) {
    cfgCache c;
    // Only the outer record is decoded here; errors inside the stored body come to light when it
    // is parsed.
    ZTRY(json::decode(text, c));
    return c;
}

}  // namespace zarvek

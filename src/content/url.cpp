// Web addresses: an RFC 3986 reference parser, resolution against a base (section 5.2), and the
// percent-encoding of game paths for file downloads.

#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "content/manifest.h"

namespace zarvek {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The basis for the character checks on every component: RFC 3986 allows these unescaped in all
// parts after the scheme, and each caller adds what its own part permits.
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// The parts of a URI reference; an absent part differs from an empty one (RFC 3986 section 5.3).
struct Reference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

Error parseError(std::string_view url, std::string_view reason) {
    return Error(fmt::format("неверный адрес {}: {}", text::quote(url), reason));
}

// A "%" at i must start a percent-escape of two hexadecimal digits.
Status checkPercent(std::string_view url, std::string_view s, std::size_t i) {
    // The length test comes first and keeps both index reads inside s: for "%4" with i = 0, 2 >= 2
    // fails the check before s[2] is touched. A caller that succeeds must then skip two more
    // characters.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return fail(parseError(url, "неверная %-последовательность"));
    }
    return {};
}

// Copies a path, query or fragment, checking percent-escapes and encoding the printable characters that
// a URI may not hold as they are (space, non-ASCII bytes, quotes and the like), as browsers do.
Status normaliseComponent(std::string_view url, std::string_view in, std::string_view extraAllowed,
                          std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        char ch = in[i];
        if (c < 0x20 || c == 0x7F) {
            return fail(parseError(url, "недопустимый символ"));
        }
        // An existing escape is copied with its three characters unchanged, including the case of
        // its digits, so "%2f" stays "%2f" and its "%" is not encoded a second time into "%252f".
        if (ch == '%') {
            ZTRY(checkPercent(url, in, i));
            out.append(in.substr(i, 3));
            i += 2;
            continue;
        }
        // extraAllowed carries what differs between components: "/" for a path, "/?" for a query
        // or fragment. A "#" inside a fragment is in none of the sets and becomes "%23".
        if (isUnreserved(ch) || isSubDelim(ch) || ch == ':' || ch == '@' ||
            extraAllowed.find(ch) != std::string_view::npos) {
            out.push_back(ch);
            continue;
        }
        // The high and low four bits each pick a digit: a space, 0x20, gives "%20", and the two
        // UTF-8 bytes C3 A9 give "%C3%A9". The shift uses the unsigned c, because a negative char
        // would index outside kHexUpper.
        out.push_back('%');
        out.push_back(kHexUpper[c >> 4]);
        out.push_back(kHexUpper[c & 0xF]);
    }
    return {};
}

// Accepts an empty host and leaves it to the caller to decide whether one is required; ResolveURL
// refuses it. A bracketed host is an IP literal, anything else is checked as a name.
Status checkHost(std::string_view url, std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        // Size 3 is the smallest literal with something between the brackets, which makes
        // literal.front() below valid; "[]" ends here.
        if (host.size() < 3 || host.back() != ']') {
            return fail(parseError(url, "неверное имя узла"));
        }
        std::string_view literal = host.substr(1, host.size() - 2);
        if (literal.front() == 'v' || literal.front() == 'V') {
            // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
            std::size_t dot = literal.find('.');
            // At least one hexadecimal digit must stand between "v" and the dot, and one character
            // after it: in "v1.a" the dot is at 2 and the size is 4, while "v.a" has its dot at 1
            // and fails.
            if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size()) {
                return fail(parseError(url, "неверное имя узла"));
            }
            for (std::size_t i = 1; i < dot; ++i) {
                if (!isHex(literal[i])) {
                    return fail(parseError(url, "неверное имя узла"));
                }
            }
            for (std::size_t i = dot + 1; i < literal.size(); ++i) {
                char c = literal[i];
                if (!isUnreserved(c) && !isSubDelim(c) && c != ':') {
                    return fail(parseError(url, "неверное имя узла"));
                }
            }
            return {};
        }
        std::string_view address = literal;
        // A zone identifier (RFC 6874) follows "%25".
        if (std::size_t zone = literal.find("%25"); zone != std::string_view::npos) {
            // "fe80::1%25eth0" splits at 7 into the address "fe80::1" and the zone "eth0". Only
            // the address goes on to the colon and digit checks, since a zone may hold letters
            // outside the hexadecimal range.
            address = literal.substr(0, zone);
            std::string_view id = literal.substr(zone + 3);
            if (id.empty()) {
                return fail(parseError(url, "неверное имя узла"));
            }
            for (std::size_t i = 0; i < id.size(); ++i) {
                if (id[i] == '%') {
                    ZTRY(checkPercent(url, id, i));
                    i += 2;
                } else if (!isUnreserved(id[i])) {
                    return fail(parseError(url, "неверное имя узла"));
                }
            }
        }
        if (address.find(':') == std::string_view::npos) {
            return fail(parseError(url, "неверное имя узла"));
        }
        for (char c : address) {
            if (!isHex(c) && c != ':' && c != '.') {
                return fail(parseError(url, "неверное имя узла"));
            }
        }
        return {};
    }
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        auto u = static_cast<unsigned char>(c);
        if (c == '%') {
            ZTRY(checkPercent(url, host, i));
            i += 2;
            continue;
        }
        // Non-ASCII bytes are an internationalised name, passed on for the HTTP client to convert.
        if (!isUnreserved(c) && !isSubDelim(c) && u < 0x80) {
            return fail(parseError(url, "неверное имя узла"));
        }
    }
    return {};
}

Status checkAuthority(std::string_view url, std::string_view authority) {
    std::string_view hostPort = authority;
    // The last "@" ends the user information. With "a@b@host" the userinfo is "a@b", and its inner
    // "@" is not in the accepted set, so the address is refused. hostOf splits at the same place,
    // and the two must keep agreeing.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        for (std::size_t i = 0; i < userinfo.size(); ++i) {
            char c = userinfo[i];
            if (c == '%') {
                ZTRY(checkPercent(url, userinfo, i));
                i += 2;
            } else if (!isUnreserved(c) && !isSubDelim(c) && c != ':') {
                return fail(parseError(url, "недопустимый символ"));
            }
        }
        hostPort = authority.substr(at + 1);
    }
    std::string_view host = hostPort;
    std::string_view port;
    std::size_t colon = std::string_view::npos;
    // Colons inside brackets belong to the address, so the port is looked for only right after
    // "]": "[::1]:7777" has close = 4 and colon = 5, which gives the host "[::1]" and the port
    // "7777".
    if (!hostPort.empty() && hostPort.front() == '[') {
        std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos) {
            return fail(parseError(url, "неверное имя узла"));
        }
        if (close + 1 < hostPort.size()) {
            if (hostPort[close + 1] != ':') {
                return fail(parseError(url, "неверное имя узла"));
            }
            colon = close + 1;
        }
    } else {
        colon = hostPort.find(':');
    }
    if (colon != std::string_view::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    for (char c : port) {
        if (!isDigit(c)) {
            return fail(parseError(url, "неверный номер порта"));
        }
    }
    return checkHost(url, host);
}

Result<Reference> parseReference(std::string_view url) {
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return fail(parseError(url, "недопустимый символ"));
        }
    }
    Reference r;
    std::string_view rest = url;
    // The split of RFC 3986 appendix B: scheme ":" "//" authority path "?" query "#" fragment.
    std::size_t schemeEnd = rest.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && rest[schemeEnd] == ':') {
        std::string_view scheme = rest.substr(0, schemeEnd);
        bool valid = !scheme.empty() && isAlpha(scheme.front());
        for (char c : scheme) {
            valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        }
        if (!valid) {
            // A relative reference cannot have a colon in its first segment.
            return fail(parseError(url, "неверная схема"));
        }
        // Lower case here lets ResolveURL compare the scheme with plain "http" and "https".
        r.scheme = text::toLowerAscii(scheme);
        rest.remove_prefix(schemeEnd + 1);
    }
    // The fragment is cut off before the query because a "?" after "#" belongs to the fragment:
    // "p#a?b" has the fragment "a?b" and no query. An empty fragment after a bare "#" is stored as
    // present.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        std::string fragment;
        ZTRY(normaliseComponent(url, rest.substr(hash + 1), "/?", fragment));
        r.fragment = std::move(fragment);
        rest = rest.substr(0, hash);
    }
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        std::string query;
        ZTRY(normaliseComponent(url, rest.substr(question + 1), "/?", query));
        r.query = std::move(query);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        ZTRY(checkAuthority(url, authority));
        r.authority = std::string(authority);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    ZTRY(normaliseComponent(url, rest, "/", r.path));
    return r;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    // Cuts output back to just before its last slash, or to nothing if it has none, so a ".." at
    // the root has no effect: "/../x" gives "/x".
    auto dropLastSegment = [&output] {
        std::size_t slash = output.rfind('/');
        output.resize(slash == std::string::npos ? 0 : slash);
    };
    // Each pass shortens input, which ends the loop. For "/a/b/../c" the output grows to "/a/b",
    // then "/../c" leaves "/c" as input and cuts the output to "/a", and the last pass yields
    // "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            dropLastSegment();
        } else if (input == "/..") {
            input = "/";
            dropLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search skips a leading slash so that the segment carries it along; for "//a" the
            // segment is "/" alone. It is never empty, so the loop advances.
            std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            std::string_view segment = input.substr(0, next);
            output.append(segment);
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const Reference& base, std::string_view refPath) {
    if (base.authority && base.path.empty()) {
        return "/" + std::string(refPath);
    }
    std::size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) {
        return std::string(refPath);
    }
    return base.path.substr(0, slash + 1) + std::string(refPath);
}

// The first part that ref supplies decides how much comes from base: "//cdn/x" borrows only the
// scheme, "/x" also the authority, and "x" also the directory of the path. The fragment is never
// inherited.
Reference resolve(const Reference& base, const Reference& ref) {
    Reference t;
    if (ref.scheme) {
        t.scheme = ref.scheme;
        t.authority = ref.authority;
        t.path = removeDotSegments(ref.path);
        t.query = ref.query;
    } else {
        if (ref.authority) {
            t.authority = ref.authority;
            t.path = removeDotSegments(ref.path);
            t.query = ref.query;
        } else {
            if (ref.path.empty()) {
                t.path = base.path;
                t.query = ref.query ? ref.query : base.query;
            } else {
                if (ref.path.front() == '/') {
                    t.path = removeDotSegments(ref.path);
                } else {
                    t.path = removeDotSegments(mergePaths(base, ref.path));
                }
                t.query = ref.query;
            }
            t.authority = base.authority;
        }
        t.scheme = base.scheme;
    }
    t.fragment = ref.fragment;
    return t;
}

// RFC 3986 section 5.3.
std::string recompose(const Reference& r) {
    std::string out;
    if (r.scheme) {
        out += *r.scheme;
        out += ':';
    }
    if (r.authority) {
        out += "//";
        out += *r.authority;
    }
    out += r.path;
    if (r.query) {
        out += '?';
        out += *r.query;
    }
    if (r.fragment) {
        out += '#';
        out += *r.fragment;
    }
    return out;
}

// The host part of an authority: without user information and port.
std::string_view hostOf(std::string_view authority) {
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        return authority.substr(0, authority.find(']') + 1);
    }
    return authority.substr(0, authority.find(':'));
}

Result<Reference> resolveParsed(std::string_view base, std::string_view ref) {
    Reference b = ZTRY(parseReference(base));
    Reference r = ZTRY(parseReference(text::trim(ref)));
    return resolve(b, r);
}

}  // namespace

Result<std::string> resolveReference(std::string_view base, std::string_view ref) {
    Reference t = ZTRY(resolveParsed(base, ref));
    return recompose(t);
}

Result<std::string> ResolveURL(std::string_view base, std::string_view ref) {
    Reference t = ZTRY(resolveParsed(base, ref));
    bool web = t.scheme && (*t.scheme == "http" || *t.scheme == "https");
    if (!web || !t.authority || hostOf(*t.authority).empty()) {
        return fail(fmt::format("недопустимый адрес {}", text::quote(ref)));
    }
    return recompose(t);
}

// path holds plain names, not encoded ones: a "%" in it becomes "%25", and "?" or "#" are encoded
// too, so they cannot start a query or fragment. "a b#1.txt" gives "a%20b%231.txt".
std::string FileURL(std::string_view filesURL, std::string_view path) {
    std::string out(filesURL);
    if (!out.ends_with('/')) {
        out.push_back('/');
    }
    out.reserve(out.size() + path.size() * 3);
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        bool safe = isAlpha(ch) || isDigit(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~' ||
                    ch == '$' || ch == '&' || ch == '+' || ch == ':' || ch == '=' || ch == '@' || ch == '/';
        if (safe) {
            // "/" is the separator between the elements, kept as it is.
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0xF]);
        }
    }
    return out;
}

}  // namespace zarvek

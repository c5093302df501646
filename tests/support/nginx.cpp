/*
 * Runs a real nginx as a child process for a test, and issues certificates for its HTTPS port. The
 * constructor picks two loopback ports; start() fills in the configuration template, spawns the
 * master in a process group of its own and polls until both ports take connections. stop() and
 * kill() end that group, and the restarts reuse the ports. pid_ ties these together: start() sets
 * it and each path that reaps the master clears it, so ending a stopped server does nothing.
 * TestCertificates works apart from this, driving the openssl program in a temporary folder.
 */
#include "support/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/file.h"
#include "support/run_program.h"

// POSIX leaves this declaration to the program; start() passes it to posix_spawn, so nginx
// inherits this process's environment.
extern char** environ;

namespace zarvek::testing {

namespace {

// Whether any process of the group still runs: a worker killed with its master may take a moment to die,
// and it holds the listening sockets until it has. A zombie holds nothing.
bool groupAlive(pid_t group) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;  // not a process
        }
        // A process that ends while it is read fails the read: it holds nothing any more.
        auto read = readFile(entry.path() / "stat", 1 << 16);
        if (!read) {
            continue;
        }
        const std::string& stat = *read;
        // The second field is the program's name in parentheses and may itself hold spaces and
        // parentheses, so the fixed fields are counted from the last ')'. For "42 (a) b) S 1 40"
        // the rest is " S 1 40": state S, parent 1, group 40.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        rest >> state >> parent >> processGroup;
        if (rest && processGroup == group && state != 'Z' && state != 'X') {
            return true;
        }
    }
    return false;
}

// The workers are the master's children, not ours, so waitpid cannot wait for them; /proc is
// polled instead. When the bound is reached this returns without an error.
void waitGroupGone(pid_t group) {
    for (int i = 0; i < 2000 && groupAlive(group); ++i) {  // a bound of 10 s: the group's end ends the wait
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

const std::filesystem::path kNginx = "/usr/sbin/nginx";
const std::filesystem::path kOpenssl = "/usr/bin/openssl";

// A port the system handed out a moment ago; nginx binds it next, and a start that finds it taken is
// retried with other ports.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    // The zeroed address leaves the port at 0, which asks the system to choose one; getsockname
    // then reads the choice back. Both this and the port's byte order matter: ntohs turns the
    // network order into the int the callers use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool acceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A file that is missing or cannot be opened reads as empty text: the log readers rely on that
// before nginx has written anything, and writeConfig() takes empty text as a failure.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The template with every @NAME@ replaced; a line whose places all expand to nothing is left out, so
// that an unused directive (a certificate on a plain server, the user of an unprivileged run) is absent
// rather than empty.
std::string fillIn(const std::string& text, const std::map<std::string, std::string>& values) {
    std::string result;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string filled;
        bool hadPlace = false;
        bool anyValue = false;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t open = line.find('@', at);
            // Without a first '@' there is no second one to look for, so one test of close covers
            // both cases and the rest of the line is copied as it is.
            const std::size_t close = open == std::string::npos ? open : line.find('@', open + 1);
            if (close == std::string::npos) {
                filled.append(line, at);
                break;
            }
            const std::string name = line.substr(open + 1, close - open - 1);
            const auto value = values.find(name);
            if (value == values.end()) {
                // Not a place of ours (an address in a comment): kept, and the second '@' may open one.
                filled.append(line, at, close - at);
                // The second '@' is looked at again as a possible opening. In "a@b @PORT@" the
                // first pair encloses "b ", which is no known name, so "a@b " is copied and the
                // scan resumes at the '@' before PORT, giving "a@b 8080" for port 8080.
                at = close;
                continue;
            }
            filled.append(line, at, open - at);
            filled += value->second;
            hadPlace = true;
            anyValue = anyValue || !value->second.empty();
            at = close + 1;
        }
        // Comment lines stay even when their places expand to nothing. Only spaces are skipped
        // before the '#'.
        const bool comment =
            line.find_first_not_of(' ') != std::string::npos && line[line.find_first_not_of(' ')] == '#';
        if (hadPlace && !anyValue && !comment) {
            continue;
        }
        result += filled;
        result += '\n';
    }
    return result;
}

// nginx takes a limit_rate of 0 as no limit. An empty string would instead make fillIn() drop a
// line that has no other value.
std::string rate(const std::optional<std::int64_t>& bytesPerSecond) {
    return bytesPerSecond ? std::to_string(*bytesPerSecond) : "0";
}

}  // namespace

std::optional<std::string> nginxMissing() {
    if (::access(kNginx.c_str(), X_OK) != 0) {
        return "nginx is not installed (" + kNginx.string() + "; scripts/setup.sh installs it)";
    }
    return std::nullopt;
}

// Only a taken port leads to another attempt, with a fresh pair of ports; other failures leave
// start() as exceptions. The destructor does not run when a constructor throws, so start() itself
// has to end the master before it throws.
Nginx::Nginx(NginxOptions options) : options_(std::move(options)) {
    if (auto why = nginxMissing()) {
        throw std::runtime_error(*why);
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        port_ = freePort();
        // freePort() has closed its socket by the time it returns, so the system may hand out the
        // same port twice.
        do {
            redirectPort_ = freePort();
        } while (redirectPort_ == port_);
        if (start()) {
            return;
        }
    }
    throw std::runtime_error("nginx found its ports taken again and again:\n" + errorLog());
}

Nginx::~Nginx() {
    stop();
}

std::string Nginx::url(std::string_view path, std::string_view host) const {
    std::string result = options_.tls ? "https://" : "http://";
    result += host;
    result += ':' + std::to_string(port_);
    if (path.empty() || path.front() != '/') {
        result += '/';
    }
    result += path;
    return result;
}

std::string Nginx::redirectUrl(std::string_view path, std::string_view host) const {
    std::string result = "http://";
    result += host;
    result += ':' + std::to_string(redirectPort_);
    if (path.empty() || path.front() != '/') {
        result += '/';
    }
    result += path;
    return result;
}

// nginx.err is the file given with -e, which nginx uses until it has read the error_log directive;
// an early failure may be told only there.
std::string Nginx::errorLog() const {
    return readText(prefix() / "logs" / "error.log") + readText(prefix() / "logs" / "nginx.err");
}

std::string Nginx::accessLog() const {
    return readText(prefix() / "logs" / "access.log");
}

void Nginx::writeConfig() const {
    const std::filesystem::path source = ZARVEK_NGINX_TEMPLATE;
    const std::string text = readText(source);
    if (text.empty()) {
        throw std::runtime_error("cannot read the nginx configuration " + source.string());
    }
    std::string listen = "127.0.0.1:" + std::to_string(port_);
    if (options_.tls) {
        // http2 counts only together with TLS: a plain server gets the bare address whatever the
        // option says.
        listen += options_.http2 ? " ssl http2" : " ssl";
    }
    // An empty value here makes fillIn() leave out the directive's line, as with CERT and KEY on a
    // plain server.
    const std::map<std::string, std::string> values = {
        // Run as root (as CI does), the workers would switch to an account that cannot read a test's
        // private temporary folders; they stay root instead. Otherwise the directive means nothing.
        {"USER", ::geteuid() == 0 ? "root" : ""},
        {"LISTEN", listen},
        {"PORT", std::to_string(port_)},
        {"REDIRECT_LISTEN", "127.0.0.1:" + std::to_string(redirectPort_)},
        {"CERT", options_.tls ? options_.tls->certificate.string() : ""},
        {"KEY", options_.tls ? options_.tls->key.string() : ""},
        {"ROOT", options_.root.string()},
        {"GAME_RATE", rate(options_.gameRate)},
        {"OTHER_RATE", rate(options_.otherRate)},
    };
    std::ofstream out(prefix() / "nginx.conf", std::ios::binary | std::ios::trunc);
    out << fillIn(text, values);
    // The stream buffers what it is given, so a failed write may show only once it is flushed.
    if (!out.flush()) {
        throw std::runtime_error("cannot write nginx.conf");
    }
}

bool Nginx::start() {
    for (const char* folder : {"logs", "temp"}) {
        std::filesystem::create_directories(prefix() / folder);
    }
    writeConfig();
    // errorLog() cannot tell which start wrote a line, so error.log begins afresh each time.
    std::filesystem::remove(prefix() / "logs" / "error.log");

    const std::string prefixArg = prefix().string() + "/";
    const std::string conf = (prefix() / "nginx.conf").string();
    // With "daemon off" the spawned process stays the master itself, so its pid is the one to
    // signal and to wait for. A master that went into the background would look like one that had
    // exited.
    const std::string globals = "daemon off; master_process on; error_log " +
                                (prefix() / "logs" / "error.log").string() + " notice; pid " +
                                (prefix() / "nginx.pid").string() + ";";
    std::vector<std::string> args = {
        kNginx.string(), "-e", (prefix() / "logs" / "nginx.err").string(), "-p", prefixArg, "-c", conf, "-g",
        globals};
    // argv points into the strings of args, so args must stay unchanged until posix_spawn has
    // returned. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = (prefix() / "logs" / "nginx.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added: descriptor 1 must already be the file when 2
    // is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that kill() reaches the workers too, and a terminal's signals do not.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why stop() and kill()
    // can signal -pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number directly and does not report it through errno.
    if (rc != 0) {
        throw std::runtime_error("cannot start " + kNginx.string());
    }
    // Stored before the wait below, because kill() on the timeout path finds the process through
    // pid_.
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while nginx runs. Getting the pid back means it has
        // exited and is now reaped, so pid_ is cleared before anything could signal a number the
        // system may give to another process.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid_ = 0;
            const std::string log = errorLog();
            // This message alone makes the result false, which lets the constructor try other
            // ports; a bad configuration, say, would fail the same way on each attempt and throws
            // at once.
            if (log.find("Address already in use") != std::string::npos) {
                return false;
            }
            throw std::runtime_error("nginx did not start:\n" + log);
        }
        if (acceptsConnections(port_) && acceptsConnections(redirectPort_)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
    throw std::runtime_error("nginx did not take connections within a minute:\n" + errorLog());
}

// Only the master gets SIGTERM and it is given 30 s; after that kill() takes down the whole group.
// The wait polls because waitpid has no timeout of its own.
void Nginx::stop() {
    if (pid_ <= 0) {
        return;
    }
    const auto pid = static_cast<pid_t>(pid_);
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid_ = 0;
            // A worker still finishing its last write leaves with the master's signal; none outlives it.
            ::kill(-pid, SIGKILL);
            waitGroupGone(pid);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill();
}

// The blocking waitpid reaps the master, which cannot ignore SIGKILL. Waiting for the rest of the
// group then lets restart() bind the same ports.
void Nginx::kill() {
    if (pid_ <= 0) {
        return;
    }
    const auto pid = static_cast<pid_t>(pid_);
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    waitGroupGone(pid);
    pid_ = 0;
}

// The ports are kept, so addresses a test already holds still name the right port. A port lost in
// between is therefore an error here, not a reason to pick another.
void Nginx::restart() {
    stop();
    if (!start()) {
        throw std::runtime_error("nginx could not have its ports back:\n" + errorLog());
    }
}

// The new options are stored only after the old server has ended, and they stay in place when the
// start fails; the server is then stopped.
void Nginx::restart(NginxOptions options) {
    stop();
    options_ = std::move(options);
    if (!start()) {
        throw std::runtime_error("nginx could not have its ports back:\n" + errorLog());
    }
}

// --- the test's certificate authority

namespace {

// A non-zero exit code becomes an exception that carries the whole command and both of its output
// streams.
void openssl(const std::vector<std::string>& args) {
    const ProgramResult result = runProgram(kOpenssl, args);
    if (result.exitCode != 0) {
        std::string line = "openssl";
        for (const std::string& arg : args) {
            line += ' ' + arg;
        }
        throw std::runtime_error(line + " failed:\n" + result.out + result.err);
    }
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

std::optional<std::string> TestCertificates::missing() {
    if (::access(kOpenssl.c_str(), X_OK) != 0) {
        return "the openssl command line is not installed (" + kOpenssl.string() + ")";
    }
    return std::nullopt;
}

// Makes two authorities, then a key, a request and a signed certificate for each row of the table.
// The steps depend on order: `openssl ca` needs its database, serial file and output folder in
// place, and signing needs the authority's key.
TestCertificates::TestCertificates() {
    const std::filesystem::path dir = dir_.path();
    std::filesystem::create_directories(dir / "issued");
    // `openssl ca` rather than `x509 -req`: only it sets a validity of the past, for the expired one.
    writeText(dir / "index.txt", "");
    // The serial is hexadecimal and openssl raises it with each certificate: the first one issued
    // gets 1000, the fourth 1003. Both authorities draw on this one file and database.
    writeText(dir / "serial", "1000\n");
    // The configuration names no authority, so the same section serves both; the command line
    // supplies the certificate and key. The two extension sections differ only in subjectAltName,
    // the names a client checks the host against.
    writeText(dir / "ca.cnf",
              "[ca]\ndefault_ca = test_ca\n"
              "[test_ca]\n"
              "database = " +
                  (dir / "index.txt").string() + "\n" + "new_certs_dir = " + (dir / "issued").string() +
                  "\n" + "serial = " + (dir / "serial").string() + "\n" +
                  "default_md = sha256\npolicy = any_name\nunique_subject = no\nemail_in_dn = no\n"
                  "[any_name]\ncommonName = supplied\n"
                  "[for_loopback]\nbasicConstraints = critical, CA:FALSE\n"
                  "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n"
                  "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
                  "[for_elsewhere]\nbasicConstraints = critical, CA:FALSE\n"
                  "keyUsage = critical, digitalSignature\nextendedKeyUsage = serverAuth\n"
                  "subjectAltName = DNS:files.elsewhere.example\n");
    const auto p = [&](const char* name) { return (dir / name).string(); };
    for (const char* ca : {"ca", "stranger-ca"}) {
        // -x509 makes the certificate self-signed, and -nodes leaves the key unencrypted so that
        // no passphrase is asked for.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", p(ca) + ".key", "-out", p(ca) + ".pem", "-days", "30", "-subj",
                 std::string("/CN=Zarvek test ") + ca, "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    }
    struct Issue {
        const char* name;
        const char* ca;
        const char* extensions;
        std::vector<std::string> validity;
    };
    // Each row after the first departs from "good" in one respect: the validity, the names or the
    // signer. A client's refusal can thus be put down to that one cause.
    const std::vector<Issue> issues = {
        {"good", "ca", "for_loopback", {"-days", "30"}},
        {"expired", "ca", "for_loopback", {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"}},
        {"wrong-host", "ca", "for_elsewhere", {"-days", "30"}},
        {"untrusted", "stranger-ca", "for_loopback", {"-days", "30"}},
    };
    for (const Issue& issue : issues) {
        const std::string name = issue.name;
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", p(issue.name) + ".key", "-out", p(issue.name) + ".csr", "-subj", "/CN=" + name});
        // -batch signs without asking for confirmation, and -notext keeps the readable dump out of
        // the .pem file. -extfile points back at ca.cnf, where the row's extension section is.
        std::vector<std::string> args = {"ca",
                                         "-batch",
                                         "-notext",
                                         "-config",
                                         p("ca.cnf"),
                                         "-cert",
                                         p(issue.ca) + ".pem",
                                         "-keyfile",
                                         p(issue.ca) + ".key",
                                         "-in",
                                         p(issue.name) + ".csr",
                                         "-out",
                                         p(issue.name) + ".pem",
                                         "-extfile",
                                         p("ca.cnf"),
                                         "-extensions",
                                         issue.extensions};
        // The validity is either a length in days from now or an explicit start and end, so its
        // arguments are added as a list.
        args.insert(args.end(), issue.validity.begin(), issue.validity.end());
        openssl(args);
    }
}

NginxTls TestCertificates::good() const {
    return {dir_ / "good.pem", dir_ / "good.key"};
}

NginxTls TestCertificates::expired() const {
    return {dir_ / "expired.pem", dir_ / "expired.key"};
}

NginxTls TestCertificates::wrongHost() const {
    return {dir_ / "wrong-host.pem", dir_ / "wrong-host.key"};
}

NginxTls TestCertificates::untrusted() const {
    return {dir_ / "untrusted.pem", dir_ / "untrusted.key"};
}

}  // namespace zarvek::testing

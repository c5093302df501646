// The parts of UDP that are the same on every system: addresses as text and name resolution under a token.

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/ip_address.h"
#include "base/thread_safety.h"
#include "platform/resolver.h"
#include "platform/udp.h"

namespace zarvek {

namespace {

// The resolver's answer, shared with a lookup thread that may outlive an impatient caller.
struct Lookup {
    Mutex mu;
    CondVar cv;
    bool done GUARDED_BY(mu) = false;
    platform::LookupAnswer answer GUARDED_BY(mu);
};

}  // namespace

std::string ipText(const IPv4& ip) {
    return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
}

Result<std::vector<IPv4>> resolveIPv4(const std::string& host, const CancelToken& ctx) {
    if (auto literal = parseIpv4(host)) {
        return std::vector<IPv4>{*literal};
    }
    if (host.empty() || host.find('\0') != std::string::npos) {
        return std::vector<IPv4>{};
    }
    if (ctx.cancelled()) {
        return fail(ctx.error().value_or(errCancelledValue));
    }
    auto lookup = std::make_shared<Lookup>();
    // The system's lookup cannot be interrupted; it runs on its own thread so that the token bounds our wait.
    std::thread([lookup, host] {
        platform::LookupAnswer answer = platform::lookUpIPv4(host);
        MutexLock lock(lookup->mu);
        lookup->answer = std::move(answer);
        lookup->done = true;
        lookup->cv.notifyAll();
    }).detach();
    auto wake = ctx.onCancel([lookup] {
        MutexLock lock(lookup->mu);
        lookup->cv.notifyAll();
    });
    MutexLock lock(lookup->mu);
    while (!lookup->done && !ctx.cancelled()) {
        lookup->cv.wait(lock);
    }
    const bool done = lookup->done;
    platform::LookupAnswer answer = lookup->answer;
    lock.unlock();
    ctx.removeCallback(wake);
    if (!done) {
        return fail(ctx.error().value_or(errCancelledValue));
    }
    if (answer.code != 0) {
        return fail(Error(platform::lookupErrorText(answer.code)));
    }
    return answer.addresses;
}

}  // namespace zarvek

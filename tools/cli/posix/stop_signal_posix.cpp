/*
 * Blocks the stop signals, and the release signal when asked, then takes them one by one with
 * sigwait: a signal sent earlier stays pending until wait() collects it.
 */
#include "cli/stop_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace zarvek::cli {

struct StopSignal::Impl {
    sigset_t signals;
};

StopSignal::StopSignal(Release release) : impl_(std::make_unique<Impl>()) {
    sigemptyset(&impl_->signals);
    sigaddset(&impl_->signals, SIGINT);
    sigaddset(&impl_->signals, SIGTERM);
    if (release == Release::Listened) {
        sigaddset(&impl_->signals, SIGUSR1);
    }
    pthread_sigmask(SIG_BLOCK, &impl_->signals, nullptr);
}

StopSignal::~StopSignal() = default;

StopSignal::Event StopSignal::wait() {
    int received = 0;
    // A failed sigwait counts as a stop, so a caller looping on wait() ends instead of spinning.
    if (sigwait(&impl_->signals, &received) == 0 && received == SIGUSR1) {
        return Event::Release;
    }
    return Event::Stop;
}

void StopSignal::requestStop() {
    ::kill(::getpid(), SIGTERM);
}

std::string StopSignal::stopHint() {
    return "SIGINT или SIGTERM";
}

std::string StopSignal::releaseHint() {
    return "SIGUSR1";
}

}  // namespace zarvek::cli

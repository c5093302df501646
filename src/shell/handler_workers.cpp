/*
 * Jobs posted from other threads pass through one mutex-guarded queue to a fixed set of threads,
 * which loop until a stop flag is up and the queue has run dry.
 */
#include "shell/handler_workers.h"

#include <algorithm>

namespace zarvek {

HandlerWorkers::HandlerWorkers(int count) {
    for (int i = 0; i < std::max(1, count); ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

HandlerWorkers::~HandlerWorkers() {
    stop();
}

void HandlerWorkers::post(std::function<void()> job) {
    {
        MutexLock lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notifyOne();
}

void HandlerWorkers::stop() {
    {
        MutexLock lock(mu_);
        stopping_ = true;
    }
    cv_.notifyAll();
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void HandlerWorkers::work() {
    for (;;) {
        std::function<void()> job;
        {
            MutexLock lock(mu_);
            while (!stopping_ && jobs_.empty()) {
                cv_.wait(lock);
            }
            // With the queue empty the wait ends only on stopping_, so jobs still queued at stop()
            // run first.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with mu_ released, so a job may itself call post().
        job();
    }
}

}  // namespace zarvek

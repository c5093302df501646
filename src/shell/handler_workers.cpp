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
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void HandlerWorkers::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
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
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace zarvek

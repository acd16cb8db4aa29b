/*
 * Runs numbered tasks on worker threads that are kept from one run to the next. Run publishes a
 * job under the mutex and raises the job number; the woken workers and the calling thread then
 * draw indices from one shared counter in RunTasks. The job fields exist once per pool, so a
 * second Run must not start before the first has returned.
 */
#include "colour-pipeline/strip_pool.h"

#include <algorithm>
#include <chrono>

namespace colour {

StripPool::~StripPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void StripPool::Grow(int workers) {
    while (static_cast<int>(workers_.size()) < workers) workers_.emplace_back([this] { Work(); });
}

void StripPool::RunTasks(std::unique_lock<std::mutex>& lock) {
    while (next_ < count_) {
        const int index = next_++;
        ++running_;
        // The task runs unlocked so that others can draw indices meanwhile. running_ was raised
        // first, so Run cannot take the job for finished while this task is under way.
        lock.unlock();
        try {
            (*task_)(index);
        } catch (...) {
            lock.lock();
            // A task that throws does not stop the job: the remaining indices are still handed
            // out.
            if (!failure_) failure_ = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        --running_;
    }
    if (running_ == 0) finished_.notify_all();
}

void StripPool::Work() {
    std::unique_lock lock(mutex_);
    uint64_t seen = 0;
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (job_ != seen && helpers_ > 0); });
        if (stop_) return;
        // A worker joins a job only while the job wants more hands.
        seen = job_;
        --helpers_;
        RunTasks(lock);
    }
}

void StripPool::Run(int count, int threads, const std::function<void(int)>& task,
                    const std::function<void()>& waiting) {
    const int helpers = std::min(threads, count) - 1;
    if (helpers > 0) Grow(helpers);
    std::unique_lock lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    running_ = 0;
    helpers_ = helpers > 0 ? helpers : 0;
    failure_ = nullptr;
    ++job_;
    lock.unlock();
    if (helpers > 0) wake_.notify_all();
    lock.lock();
    RunTasks(lock);
    while (next_ < count_ || running_ > 0) {
        lock.unlock();
        if (waiting) waiting();
        lock.lock();
        finished_.wait_for(lock, std::chrono::milliseconds(1),
                           [&] { return next_ >= count_ && running_ == 0; });
    }
    // Closes the job to workers that wake late, before the pointer to the caller's task is
    // dropped.
    helpers_ = 0;
    task_ = nullptr;
    const std::exception_ptr failure = failure_;
    failure_ = nullptr;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace colour

// The worker threads of one engine: the strips of a run are handed out to them and to the
// calling thread, which also relays progress while it waits for the others.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "colour-pipeline/image_plane.h"
#include "colour-pipeline/pipeline_stage.h"

namespace colour {

// What one strip of the padded pass keeps from run to run: its copy of the stage and its
// planes (the padded source, then the three outputs).
struct StripSlot {
    int record = -1;  // the stage table's record the copy was made for
    std::unique_ptr<PipelineStage> stage;
    std::array<OwnedPlane, 4> planes;
};

class StripPool {
  public:
    StripPool() = default;
    ~StripPool();  // stops and joins every worker
    StripPool(const StripPool&) = delete;
    StripPool& operator=(const StripPool&) = delete;

    // Runs task(0) ... task(count - 1) on `threads` threads at most, the calling thread among
    // them, and returns when all have ended. Once the calling thread has no task left it calls
    // `waiting` every millisecond until the others are done. The first exception a task
    // threw is thrown again here.
    void Run(int count, int threads, const std::function<void(int)>& task,
             const std::function<void()>& waiting);

    int Workers() const { return static_cast<int>(workers_.size()); }

  private:
    void Grow(int workers);
    void Work();
    // Takes and runs tasks of the current job until none is left; the lock is held on entry
    // and on return.
    void RunTasks(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::vector<std::thread> workers_;
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    int running_ = 0;
    int helpers_ = 0;  // workers the current job may take
    uint64_t job_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
};

}  // namespace colour

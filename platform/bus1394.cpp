/*
 * Tracks overlapped requests from arming to completion, keeps the process's one bus, and runs the
 * thread that cycles range buffers through a client. The bus side completes a request under the
 * request's own lock, which wakes its waiter. The slave queues its requests in index order and its
 * thread waits for them in that same order, so it counts on the device to fill the oldest first.
 */
#include "platform/bus1394.h"

#include <chrono>

#include "platform/clock.h"

namespace platform::bus1394 {

void IoRequest::Arm(uint8_t* buffer, uint32_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    buffer_ = buffer;
    size_ = size;
    complete_ = false;
    status_ = kOk;
    transferred_ = 0;
}

bool IoRequest::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    if (ms == kNoTimeout) {
        done_.wait(guard, [this] { return complete_; });
        return true;
    }
    // Tick time runs TimeScale() times as fast as real time: at a scale of 10, 1000 tick
    // milliseconds are waited as 100 real ones.
    const auto real = std::chrono::duration<double, std::milli>(ms / TimeScale());
    return done_.wait_for(guard, real, [this] { return complete_; });
}

bool IoRequest::Done() const {
    std::lock_guard<std::mutex> guard(lock_);
    return complete_;
}

Status IoRequest::status() const {
    std::lock_guard<std::mutex> guard(lock_);
    return status_;
}

uint32_t IoRequest::transferred() const {
    std::lock_guard<std::mutex> guard(lock_);
    return transferred_;
}

void IoRequest::Complete(Status status, uint32_t transferred) {
    // Notified under the lock: a waiter may destroy the request as soon as it sees it complete.
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    transferred_ = transferred;
    complete_ = true;
    done_.notify_all();
}

namespace {

// A bus with no devices: what a machine without a 1394 backend sees.
class EmptyBus final : public Bus {
  public:
    std::unique_ptr<DeviceList> OpenDeviceList(const Guid&) override {
        class EmptyList final : public DeviceList {
          public:
            Status Open(uint32_t, std::unique_ptr<Device>& device) override {
                device.reset();
                return kNoSuchInterface;
            }
        };
        return std::make_unique<EmptyList>();
    }
    uint32_t CountDevices(const Guid&) override { return 0; }
};

std::mutex g_busLock;
std::shared_ptr<Bus>& BusSlot() {
    // The slot is allocated once and not destroyed, so it outlasts static destructors that still
    // use the bus. Use the returned reference only under g_busLock.
    static auto& bus = *new std::shared_ptr<Bus>(std::make_shared<EmptyBus>());
    return bus;
}

}  // namespace

std::shared_ptr<Bus> CurrentBusShared() {
    std::lock_guard<std::mutex> guard(g_busLock);
    return BusSlot();
}

Bus& CurrentBus() {
    // The temporary owner ends here, so the reference lasts only while the slot or another owner
    // keeps the bus. Callers that may overlap InstallBus take CurrentBusShared instead.
    return *CurrentBusShared();
}

void InstallBus(std::shared_ptr<Bus> bus) {
    std::lock_guard<std::mutex> guard(g_busLock);
    BusSlot() = bus ? std::move(bus) : std::make_shared<EmptyBus>();
}

bool DataSlave::Start(Device& device, Client& client, uint32_t count, uint32_t size) {
    Stop();
    if (count == 0 || size == 0) return false;
    device_ = &device;
    client_ = &client;
    count_ = count;
    size_ = size;
    memory_ = std::make_unique<uint8_t[]>(static_cast<size_t>(count) * size);
    requests_ = std::make_unique<IoRequest[]>(count);
    stop_ = false;
    for (uint32_t i = 0; i < count_; ++i) {
        IoRequest& r = requests_[i];
        r.Arm(memory_.get() + static_cast<size_t>(i) * size_, size_);
        if (client_->OnBeforeQueue(r) && device_->QueueRangeBuffer(r) != kOk) return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void DataSlave::Run() {
    for (uint32_t i = 0; !stop_; i = (i + 1) % count_) {
        IoRequest& r = requests_[i];
        r.Wait();
        // Stop sets the flag before it aborts, so a thread woken by that abort leaves here without
        // handing the aborted buffer to the client.
        if (stop_) break;
        if (!client_->OnRequestComplete(r)) break;
        r.Arm(r.buffer(), size_);
        if (client_->OnBeforeQueue(r) && device_->QueueRangeBuffer(r) != kOk) break;
    }
    // Pending requests are awaited before the thread ends: nothing fills a buffer after that.
    device_->AbortRequests();
}

void DataSlave::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    device_->AbortRequests();
    thread_.join();
    // Freed after the join, since the thread uses requests and memory until it ends.
    requests_.reset();
    memory_.reset();
}

}  // namespace platform::bus1394

#include "platform/messages.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/immortal.h"

namespace platform {
namespace {

struct Timer {
    Hwnd hwnd;
    uint32_t id;
    uint32_t periodMs;
    uint32_t due;  // tick count
    TimerProc proc;
};

struct ThreadQueue {
    ThreadQueueId id = 0;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Msg> messages;
    std::vector<Timer> timers;  // touched only by the owning thread
};

struct Window {
    std::string className;
    WndProc proc;
    std::shared_ptr<ThreadQueue> queue;
};

struct Registry {
    std::mutex lock;
    Hwnd nextHwnd = 0x100;
    ThreadQueueId nextQueue = 1;
    std::map<Hwnd, Window> windows;
    std::map<ThreadQueueId, std::weak_ptr<ThreadQueue>> queues;
    std::map<NotificationHandle, std::pair<Hwnd, Guid>> notifications;
    NotificationHandle nextNotification = 1;
    Hwnd active = 0;
};

Registry& Reg() {
    return Immortal<Registry>();
}

struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (!queue) return;
        Registry& r = Reg();
        std::lock_guard<std::mutex> guard(r.lock);
        r.queues.erase(queue->id);
    }
};

// The thread's queue is found through a plain thread-local pointer and freed by a thread-key
// destructor at thread end. A thread_local object with a destructor would register it with the
// dynamic loader at first use, which blocks while another thread holds the loader's lock (a
// library's load or unload hook waiting for this very thread).
std::atomic<bool> g_keyMade{false};

pthread_key_t QueueKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void* holder) { delete static_cast<QueueHolder*>(holder); });
        g_keyMade = true;
        return k;
    }();
    return key;
}

// Aligned so that the library's block of thread-local storage never starts 16 bytes into a page:
// the leak checker of the sanitizer builds takes such a block for glibc's own layout and reads a
// size from the bytes before it (platform/dynlib.cpp has the same for the same reason).
alignas(64) thread_local QueueHolder* t_holder = nullptr;

// When the library that carries this copy of the layer is unloaded, the key's destructor goes
// with it: threads that end later must not call it, so the key is deleted, and the queues of
// threads that still run are forgotten (nothing can reach them any more). The unloading thread's
// own queue goes now. The priority puts this after the library's unload hook, which still pumps
// messages.
__attribute__((destructor(101))) void ReleaseQueuesAtUnload() {
    if (!g_keyMade.load()) return;
    delete t_holder;
    t_holder = nullptr;
    pthread_key_delete(QueueKey());
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    r.queues.clear();
}

std::shared_ptr<ThreadQueue>& MyQueue() {
    if (t_holder == nullptr) {
        auto* holder = new QueueHolder;
        holder->queue = std::make_shared<ThreadQueue>();
        {
            Registry& r = Reg();
            std::lock_guard<std::mutex> guard(r.lock);
            holder->queue->id = r.nextQueue++;
            r.queues[holder->queue->id] = holder->queue;
        }
        t_holder = holder;
        pthread_setspecific(QueueKey(), holder);
    }
    return t_holder->queue;
}

bool Push(const std::shared_ptr<ThreadQueue>& q, Msg msg) {
    {
        std::lock_guard<std::mutex> guard(q->lock);
        q->messages.push_back(std::move(msg));
    }
    q->arrived.notify_all();
    return true;
}

// Time until the next timer is due, in tick ms (kNone when there is none).
constexpr uint32_t kNone = 0xFFFFFFFFu;
uint32_t NextTimerWait(ThreadQueue& q) {
    uint32_t best = kNone;
    const uint32_t now = TickCount();
    for (const Timer& t : q.timers) {
        const int32_t left = static_cast<int32_t>(t.due - now);
        const uint32_t wait = left <= 0 ? 0u : static_cast<uint32_t>(left);
        if (wait < best) best = wait;
    }
    return best;
}

// Fires each due timer once.
int FireDueTimers(ThreadQueue& q) {
    int fired = 0;
    const uint32_t now = TickCount();
    // Copy: a timer procedure may set or kill timers.
    std::vector<Timer> due;
    for (Timer& t : q.timers) {
        if (static_cast<int32_t>(now - t.due) >= 0) {
            t.due = now + t.periodMs;
            due.push_back(t);
        }
    }
    for (const Timer& t : due) {
        ++fired;
        if (t.proc) {
            t.proc(t.hwnd, t.id);
        } else {
            DispatchMessage(Msg{t.hwnd, WM_TIMER, t.id, 0, nullptr});
        }
    }
    return fired;
}

bool TryPop(ThreadQueue& q, Msg& out) {
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.messages.empty()) return false;
    out = std::move(q.messages.front());
    q.messages.pop_front();
    return true;
}

}  // namespace

Hwnd CreateWindow(const std::string& className, WndProc proc) {
    auto queue = MyQueue();
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    const Hwnd hwnd = r.nextHwnd++;
    r.windows[hwnd] = Window{className, std::move(proc), queue};
    return hwnd;
}

bool DestroyWindow(Hwnd hwnd) {
    std::shared_ptr<ThreadQueue> owner;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.windows.find(hwnd);
        if (it == r.windows.end()) return false;
        owner = it->second.queue;
        r.windows.erase(it);
        for (auto n = r.notifications.begin(); n != r.notifications.end();) {
            n = n->second.first == hwnd ? r.notifications.erase(n) : std::next(n);
        }
        if (r.active == hwnd) r.active = 0;
    }
    // Its timers go with it; only the owning thread touches its timer list.
    if (t_holder != nullptr && owner == t_holder->queue) {
        auto& timers = owner->timers;
        timers.erase(std::remove_if(timers.begin(), timers.end(),
                                    [&](const Timer& t) { return t.hwnd == hwnd; }),
                     timers.end());
    }
    return true;
}

bool IsWindow(Hwnd hwnd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.windows.count(hwnd) != 0;
}

std::string WindowClassName(Hwnd hwnd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? std::string() : it->second.className;
}

bool PostMessage(Msg msg) {
    std::shared_ptr<ThreadQueue> q;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.windows.find(msg.hwnd);
        if (it == r.windows.end()) return false;
        q = it->second.queue;
    }
    return Push(q, std::move(msg));
}

bool PostMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return PostMessage(Msg{hwnd, message, wParam, lParam, nullptr});
}

namespace {

// A message sent from another thread: its result comes back through this record.
struct SentMessage {
    std::mutex lock;
    std::condition_variable done;
    bool handled = false;
    intptr_t result = 0;
};

constexpr uint32_t kSentMessage = 0x7FFF0001;  // internal carrier of a sent message

}  // namespace

intptr_t SendMessage(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<ThreadQueue> target;
    WndProc proc;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.windows.find(hwnd);
        if (it == r.windows.end()) return 0;
        target = it->second.queue;
        proc = it->second.proc;
    }
    if (target == MyQueue()) return proc ? proc(hwnd, message, wParam, lParam) : 0;
    auto sent = std::make_shared<SentMessage>();
    auto call = std::make_shared<std::function<void()>>([=] {
        const intptr_t result = proc ? proc(hwnd, message, wParam, lParam) : 0;
        std::lock_guard<std::mutex> guard(sent->lock);
        sent->result = result;
        sent->handled = true;
        sent->done.notify_all();
    });
    Push(target, Msg{hwnd, kSentMessage, 0, reinterpret_cast<intptr_t>(call.get()), call});
    std::unique_lock<std::mutex> guard(sent->lock);
    // Waits while the window lives; a window destroyed unhandled gives 0.
    while (!sent->handled) {
        if (sent->done.wait_for(guard, std::chrono::milliseconds(20)) == std::cv_status::timeout &&
            !IsWindow(hwnd)) {
            return 0;
        }
    }
    return sent->result;
}

ThreadQueueId CurrentThreadQueue() {
    return MyQueue()->id;
}

bool PostThreadMessage(ThreadQueueId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::shared_ptr<ThreadQueue> q;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.queues.find(thread);
        if (it == r.queues.end()) return false;
        q = it->second.lock();
    }
    if (!q) return false;
    return Push(q, Msg{0, message, wParam, lParam, nullptr});
}

void PostQuitMessage() {
    Push(MyQueue(), Msg{0, WM_QUIT, 0, 0, nullptr});
}

void DispatchMessage(const Msg& msg) {
    if (msg.message == kSentMessage) {
        (*reinterpret_cast<const std::function<void()>*>(msg.lParam))();
        return;
    }
    if (msg.hwnd == 0) return;
    WndProc proc;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.windows.find(msg.hwnd);
        if (it == r.windows.end()) return;
        proc = it->second.proc;
    }
    if (proc) proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

int PumpPending() {
    auto q = MyQueue();
    int count = FireDueTimers(*q);
    Msg msg;
    // Only what is queued now: a procedure that posts to its own thread does not loop forever.
    size_t pending;
    {
        std::lock_guard<std::mutex> guard(q->lock);
        pending = q->messages.size();
    }
    while (pending-- > 0 && TryPop(*q, msg)) {
        DispatchMessage(msg);
        ++count;
    }
    return count;
}

int PumpOne() {
    auto q = MyQueue();
    Msg msg;
    if (TryPop(*q, msg)) {
        DispatchMessage(msg);
        return 1;
    }
    return FireDueTimers(*q);
}

bool WaitMessage(uint32_t ms) {
    auto q = MyQueue();
    const uint32_t timerWait = NextTimerWait(*q);
    const uint32_t wait = timerWait < ms ? timerWait : ms;
    std::unique_lock<std::mutex> guard(q->lock);
    if (!q->messages.empty()) return true;
    if (wait == 0) return timerWait == 0;
    const auto real = std::chrono::duration<double, std::milli>(wait / TimeScale());
    q->arrived.wait_for(guard, real, [&] { return !q->messages.empty(); });
    return !q->messages.empty() || (timerWait != kNone && timerWait <= wait);
}

bool GetMessage(Msg& msg) {
    auto q = MyQueue();
    for (;;) {
        FireDueTimers(*q);
        if (TryPop(*q, msg)) return msg.message != WM_QUIT;
        const uint32_t timerWait = NextTimerWait(*q);
        std::unique_lock<std::mutex> guard(q->lock);
        if (!q->messages.empty()) continue;
        if (timerWait == kNone) {
            q->arrived.wait(guard, [&] { return !q->messages.empty(); });
        } else {
            q->arrived.wait_for(guard,
                                std::chrono::duration<double, std::milli>(timerWait / TimeScale()),
                                [&] { return !q->messages.empty(); });
        }
    }
}

uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t ms, TimerProc proc) {
    auto q = MyQueue();
    static std::mutex idLock;
    static uint32_t nextId = 0x1000;
    if (id == 0) {
        std::lock_guard<std::mutex> guard(idLock);
        id = nextId++;
    }
    for (Timer& t : q->timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.periodMs = ms;
            t.due = TickCount() + ms;
            t.proc = std::move(proc);
            return id;
        }
    }
    q->timers.push_back(Timer{hwnd, id, ms, TickCount() + ms, std::move(proc)});
    return id;
}

bool KillTimer(Hwnd hwnd, uint32_t id) {
    auto q = MyQueue();
    for (auto it = q->timers.begin(); it != q->timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id) {
            q->timers.erase(it);
            return true;
        }
    }
    return false;
}

Hwnd GetActiveWindow() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.active;
}

void SetActiveWindow(Hwnd hwnd) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    r.active = hwnd;
}

NotificationHandle RegisterDeviceNotification(Hwnd hwnd, const Guid& interfaceClass) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.windows.count(hwnd) == 0) return 0;
    const NotificationHandle h = r.nextNotification++;
    r.notifications[h] = {hwnd, interfaceClass};
    return h;
}

bool UnregisterDeviceNotification(NotificationHandle handle) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.notifications.erase(handle) != 0;
}

void BroadcastDeviceChange(uint32_t event, const DeviceBroadcast& broadcast) {
    auto payload = std::make_shared<const DeviceBroadcast>(broadcast);
    std::vector<Hwnd> targets;
    {
        Registry& r = Reg();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto& [handle, reg] : r.notifications) {
            const bool matches = broadcast.deviceType != DBT_DEVTYP_DEVICEINTERFACE ||
                                 reg.second == broadcast.classGuid;
            if (matches) targets.push_back(reg.first);
        }
    }
    for (Hwnd hwnd : targets) {
        PostMessage(
            Msg{hwnd, WM_DEVICECHANGE, event, reinterpret_cast<intptr_t>(payload.get()), payload});
    }
}

}  // namespace platform

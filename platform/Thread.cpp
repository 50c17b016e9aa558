/*
 * Runs one function on a pthread whose stack size and priority are chosen at the start. Start
 * stores the function and priority in the object and passes the object's address to Run, so the
 * object has to outlive the thread, which the joining destructor ensures. The real-time class is
 * set at creation, while a nice value is applied by the new thread itself. started_ has no lock:
 * Start and Join belong to one owning thread.
 */
#include "platform/Thread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

std::size_t MinimumStack() {
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    return minimum > 0 ? static_cast<std::size_t>(minimum) : static_cast<std::size_t>(PTHREAD_STACK_MIN);
}

// Time-critical threads (the controller and program-run threads) ask for the real-time class.
bool RealTimeParams(ThreadPriority priority, int& policy, sched_param& param) {
    if (priority != ThreadPriority::TimeCritical)
        return false;
    policy = SCHED_FIFO;
    param.sched_priority = sched_get_priority_max(policy);
    return true;
}

// The raised levels inside the normal class are a lower nice value of the thread itself.
int NiceOffset(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::AboveNormal:
        return -1;
    case ThreadPriority::Highest:
    // Applies to a time-critical thread only when the real-time class was refused.
    case ThreadPriority::TimeCritical:
        return -2;
    default:
        return 0;
    }
}

} // namespace

// Blocks until the body returns, so a body that loops must be told to stop first.
Thread::~Thread() {
    Join();
}

void* Thread::Run(void* self) {
    auto* thread = static_cast<Thread*>(self);
    const int offset = NiceOffset(thread->priority_);
    if (offset != 0 && !thread->realTime_) {
        // Lowering the nice value needs a privilege most users lack (EACCES/EPERM): run as is.
        errno = 0;
        // -1 is a valid nice value, so only the errno cleared above reveals a failure. On Linux
        // the thread id limits the change to this thread. The offset counts from the inherited
        // value: 5 becomes 3 for Highest.
        const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        thread->priorityGranted_ =
            errno == 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), now + offset) == 0;
    }
    thread->body_();
    return nullptr;
}

bool Thread::Start(std::function<void()> body, std::size_t stackSize, ThreadPriority priority) {
    // A finished thread still counts as started until Join.
    if (started_ || !body)
        return false;
    body_ = std::move(body);
    // The second round runs only after a refused real-time request.
    for (int attempt = 0; attempt < 2; ++attempt) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        if (stackSize != 0) {
            const long page = sysconf(_SC_PAGESIZE);
            // Rounded up to whole pages: with 4096-byte pages, 20000 becomes 20480.
            std::size_t size = std::max(stackSize, MinimumStack());
            if (page > 0)
                size = (size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) *
                       static_cast<std::size_t>(page);
            pthread_attr_setstacksize(&attr, size);
        }
        int policy = SCHED_OTHER;
        sched_param param{};
        const bool realTime = attempt == 0 && RealTimeParams(priority, policy, param);
        if (realTime) {
            // Otherwise the creator's policy is inherited and the two settings below are ignored.
            pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
            pthread_attr_setschedpolicy(&attr, policy);
            pthread_attr_setschedparam(&attr, &param);
        }
        // Set before pthread_create, because Run may read them at once.
        priority_ = priority;
        realTime_ = realTime;
        priorityGranted_ = realTime || priority == ThreadPriority::Normal;
        const int rc = pthread_create(&handle_, &attr, &Thread::Run, this);
        pthread_attr_destroy(&attr);
        if (rc == 0) {
            started_ = true;
            return true;
        }
        // Not allowed a real-time class: run at normal priority instead.
        if (!(realTime && (rc == EPERM || rc == EINVAL)))
            break;
    }
    // Releases whatever the body captured; Start may be tried again.
    body_ = nullptr;
    return false;
}

// Clearing started_ makes a second Join return at once and allows a new Start.
void Thread::Join() {
    if (!started_)
        return;
    pthread_join(handle_, nullptr);
    started_ = false;
}

} // namespace platform

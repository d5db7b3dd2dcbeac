// Threads, the counting semaphore, the tick count with its simulated twin, and priorities.
#include "platform/win/win.h"

#include "base/base.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

enum HandleKind : uint32_t {
    HANDLE_THREAD = 0x54485244,    // "THRD"
    HANDLE_SEMAPHORE = 0x53454D41, // "SEMA"
    HANDLE_DEAD = 0,
};

// A thread or semaphore handle. A thread's record is shared by its handle and the running
// thread; whichever lets go last frees it.
struct HandleRecord {
    HandleKind kind;
    std::mutex lock;
    std::condition_variable changed;
    // Semaphore: the count and its ceiling.
    LONG count = 0;
    LONG maximum = 0;
    // Thread: its routine, exit code and the two owners.
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID param = nullptr;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    pid_t tid = 0;
    int owners = 0;
};

// Pseudo handles, as the real ones: never closed, never waited on.
HANDLE const CURRENT_PROCESS = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const CURRENT_THREAD = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The clock and the priority class. Written by UseSimulatedClock, AdvanceSimulatedClock and
// SetPriorityClass from any thread; read by everyone.
struct TimeState {
    std::atomic<bool> simulated{false};
    std::atomic<uint32_t> simulatedNow{0};
    std::atomic<int> processNice{0}; // the nice value of the priority class
};
TimeState timeState;

thread_local uint64_t sleptMilliseconds = 0;

HandleRecord* AsRecord(HANDLE h, HandleKind kind)
{
    if (!h || h == CURRENT_PROCESS || h == CURRENT_THREAD) {
        return nullptr;
    }
    HandleRecord* r = static_cast<HandleRecord*>(h);
    return r->kind == kind ? r : nullptr;
}

HandleRecord* NewRecord(HandleKind kind)
{
    void* memory = MemAlloc(sizeof(HandleRecord));
    if (!memory) {
        return nullptr;
    }
    HandleRecord* r = new (memory) HandleRecord;
    r->kind = kind;
    return r;
}

void FreeRecord(HandleRecord* r)
{
    r->kind = HANDLE_DEAD;
    r->~HandleRecord();
    MemFree(r);
}

// Drops one owner of a thread record; frees it with the last.
void LetGoOfThread(HandleRecord* r)
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(r->lock);
        last = --r->owners == 0;
    }
    if (last) {
        FreeRecord(r);
    }
}

pid_t CurrentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Applies a priority to one kernel thread: idle as SCHED_IDLE, the rest as nice values.
bool ApplyPriority(pid_t tid, int priority)
{
    sched_param param{};
    if (priority == THREAD_PRIORITY_IDLE) {
        return sched_setscheduler(tid, SCHED_IDLE, &param) == 0;
    }
    if (sched_getscheduler(tid) == SCHED_IDLE) {
        sched_setscheduler(tid, SCHED_OTHER, &param);
    }
    int nice = timeState.processNice.load() - priority * 2;
    if (nice > 19) {
        nice = 19;
    }
    if (nice < -20) {
        nice = -20;
    }
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

pid_t TidOf(HANDLE thread)
{
    if (thread == CURRENT_THREAD) {
        return CurrentTid();
    }
    HandleRecord* r = AsRecord(thread, HANDLE_THREAD);
    if (!r) {
        return 0;
    }
    std::unique_lock<std::mutex> guard(r->lock);
    r->changed.wait(guard, [r] { return r->tid != 0; });
    return r->finished ? 0 : r->tid;
}

} // namespace

HANDLE CreateThread(LPVOID, size_t, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD, DWORD* threadId)
{
    if (!start) {
        return nullptr;
    }
    HandleRecord* r = NewRecord(HANDLE_THREAD);
    if (!r) {
        return nullptr;
    }
    r->start = start;
    r->param = param;
    r->owners = 2;
    std::thread worker([r] {
        {
            std::lock_guard<std::mutex> guard(r->lock);
            r->tid = CurrentTid();
        }
        r->changed.notify_all();
        DWORD code = r->start(r->param);
        {
            std::lock_guard<std::mutex> guard(r->lock);
            r->exitCode = code;
            r->finished = true;
        }
        r->changed.notify_all();
        LetGoOfThread(r);
    });
    worker.detach();
    if (threadId) {
        std::unique_lock<std::mutex> guard(r->lock);
        r->changed.wait(guard, [r] { return r->tid != 0; });
        *threadId = static_cast<DWORD>(r->tid);
    }
    return r;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    HandleRecord* r = AsRecord(thread, HANDLE_THREAD);
    if (!r || !exitCode) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(r->lock);
    *exitCode = r->exitCode;
    return TRUE;
}

HANDLE CreateSemaphoreA(LPVOID, LONG initialCount, LONG maximumCount, LPCSTR)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        return nullptr;
    }
    HandleRecord* r = NewRecord(HANDLE_SEMAPHORE);
    if (!r) {
        return nullptr;
    }
    r->count = initialCount;
    r->maximum = maximumCount;
    return r;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    HandleRecord* r = AsRecord(semaphore, HANDLE_SEMAPHORE);
    if (!r || releaseCount <= 0) {
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(r->lock);
        if (releaseCount > r->maximum - r->count) {
            return FALSE;
        }
        if (previousCount) {
            *previousCount = r->count;
        }
        r->count += releaseCount;
    }
    r->changed.notify_all();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    HandleRecord* r = AsRecord(object, HANDLE_SEMAPHORE);
    if (!r) {
        r = AsRecord(object, HANDLE_THREAD);
    }
    if (!r) {
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> guard(r->lock);
    auto ready = [r] { return r->kind == HANDLE_SEMAPHORE ? r->count > 0 : r->finished; };
    if (milliseconds == INFINITE) {
        r->changed.wait(guard, ready);
    } else if (!r->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    if (r->kind == HANDLE_SEMAPHORE) {
        r->count--;
    }
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE object)
{
    if (HandleRecord* r = AsRecord(object, HANDLE_SEMAPHORE)) {
        FreeRecord(r);
        return TRUE;
    }
    if (HandleRecord* r = AsRecord(object, HANDLE_THREAD)) {
        LetGoOfThread(r);
        return TRUE;
    }
    return FALSE;
}

HANDLE GetCurrentThread()
{
    return CURRENT_THREAD;
}

HANDLE GetCurrentProcess()
{
    return CURRENT_PROCESS;
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(CurrentTid());
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    pid_t tid = TidOf(thread);
    return tid != 0 && ApplyPriority(tid, priority);
}

int GetThreadPriority(HANDLE thread)
{
    pid_t tid = TidOf(thread);
    if (tid == 0) {
        return THREAD_PRIORITY_NORMAL;
    }
    if (sched_getscheduler(tid) == SCHED_IDLE) {
        return THREAD_PRIORITY_IDLE;
    }
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return (timeState.processNice.load() - nice) / 2;
}

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass)
{
    if (process != CURRENT_PROCESS) {
        return FALSE;
    }
    int nice;
    if (priorityClass == IDLE_PRIORITY_CLASS) {
        nice = 19;
    } else if (priorityClass == NORMAL_PRIORITY_CLASS) {
        nice = 0;
    } else {
        return FALSE;
    }
    // Linux keeps a nice value per thread; new threads inherit their creator's.
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return FALSE;
    }
    bool ok = true;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        id_t tid = static_cast<id_t>(std::strtol(entry->d_name, nullptr, 10));
        if (tid != 0 && setpriority(PRIO_PROCESS, tid, nice) != 0 && nice < timeState.processNice.load()) {
            ok = false;
        }
    }
    closedir(tasks);
    if (ok) {
        timeState.processNice = nice;
    }
    return ok ? TRUE : FALSE;
}

DWORD GetTickCount()
{
    if (timeState.simulated.load()) {
        return timeState.simulatedNow.load();
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

void Sleep(DWORD milliseconds)
{
    sleptMilliseconds += milliseconds;
    if (timeState.simulated.load()) {
        // Time does not pass here; a short real pause keeps pollers from spinning hot.
        if (milliseconds > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void UseSimulatedClock(BOOL on, DWORD startTime)
{
    timeState.simulatedNow = startTime;
    timeState.simulated = on != FALSE;
}

BOOL SimulatedClockInUse()
{
    return timeState.simulated.load() ? TRUE : FALSE;
}

void AdvanceSimulatedClock(DWORD milliseconds)
{
    timeState.simulatedNow.fetch_add(milliseconds);
}

uint64_t SleptMilliseconds()
{
    return sleptMilliseconds;
}

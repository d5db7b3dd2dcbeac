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
    HANDLE_FREE = 0,
    HANDLE_THREAD = 0x54485244,    // "THRD"
    HANDLE_SEMAPHORE = 0x53454D41, // "SEMA"
};

// A thread or semaphore handle. Records live in a pool and are never given back to the
// allocator, so a handle closed under a waiter (or used after its close) meets a record that
// says it is gone instead of freed memory. A thread's record is shared by its handle and the
// running thread; whichever lets go last returns it to the pool.
struct HandleRecord {
    std::mutex lock;
    std::condition_variable changed;
    HandleKind kind = HANDLE_FREE;
    uint32_t generation = 0; // counts the times the record was given back
    // Semaphore: the count and its ceiling.
    LONG count = 0;
    LONG maximum = 0;
    // Thread: its routine, exit code and its two owners, the handle and the running thread.
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID param = nullptr;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    pid_t tid = 0;
    bool handleOpen = false;
    bool threadGone = false;
};

constexpr int MAX_HANDLES = 256;

// The handle pool. Taking and returning records happens under poolLock; each record's own
// fields under its lock.
struct HandlePool {
    std::mutex poolLock;
    HandleRecord records[MAX_HANDLES];
};
HandlePool Handles;

// Pseudo handles, as the real ones: never closed, never waited on.
HANDLE const CURRENT_PROCESS = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const CURRENT_THREAD = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The nice value the process was started with: the priority class until SetPriorityClass sets
// one, so that a program started under `nice` keeps its lower priority.
int InheritedNice()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

// The clock and the priority class. Written by UseSimulatedClock, AdvanceSimulatedClock and
// SetPriorityClass from any thread; read by everyone.
struct TimeState {
    std::atomic<bool> simulated{false};
    std::atomic<uint32_t> simulatedNow{0};
    std::atomic<int> processNice{InheritedNice()}; // the nice value of the priority class
};
TimeState Timing;

thread_local uint64_t sleptMilliseconds = 0;

// The record behind a handle, locked, when it is a live one of the kind asked for.
HandleRecord* LockRecord(HANDLE h, HandleKind kind, std::unique_lock<std::mutex>* guard)
{
    HandleRecord* first = Handles.records;
    HandleRecord* r = static_cast<HandleRecord*>(h);
    if (r < first || r >= first + MAX_HANDLES || (reinterpret_cast<char*>(r) - reinterpret_cast<char*>(first)) %
                                                     static_cast<std::ptrdiff_t>(sizeof(HandleRecord)) != 0) {
        return nullptr;
    }
    *guard = std::unique_lock<std::mutex>(r->lock);
    if (r->kind != kind || (kind == HANDLE_THREAD && !r->handleOpen)) {
        guard->unlock();
        return nullptr;
    }
    return r;
}

HandleRecord* NewRecord(HandleKind kind)
{
    std::lock_guard<std::mutex> taking(Handles.poolLock);
    for (HandleRecord& r : Handles.records) {
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.kind == HANDLE_FREE) {
            r.kind = kind;
            r.count = r.maximum = 0;
            r.start = nullptr;
            r.param = nullptr;
            r.finished = false;
            r.exitCode = STILL_ACTIVE;
            r.tid = 0;
            r.handleOpen = false;
            r.threadGone = false;
            return &r;
        }
    }
    return nullptr;
}

// Called with the record locked; wakes anyone still waiting on it.
void FreeRecordLocked(HandleRecord* r)
{
    r->kind = HANDLE_FREE;
    r->generation++;
    r->changed.notify_all();
}

// The running thread lets go of its record; it goes back to the pool once the handle is closed.
void LetGoOfThread(HandleRecord* r)
{
    std::lock_guard<std::mutex> guard(r->lock);
    r->threadGone = true;
    if (!r->handleOpen) {
        FreeRecordLocked(r);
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
    int nice = Timing.processNice.load() - priority * 2;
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
    std::unique_lock<std::mutex> guard;
    HandleRecord* r = LockRecord(thread, HANDLE_THREAD, &guard);
    if (!r) {
        return 0;
    }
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
    std::unique_lock<std::mutex> guard(r->lock);
    r->start = start;
    r->param = param;
    r->handleOpen = true;
    std::thread worker([r] {
        LPTHREAD_START_ROUTINE routine;
        LPVOID argument;
        {
            std::lock_guard<std::mutex> starting(r->lock);
            r->tid = CurrentTid();
            routine = r->start;
            argument = r->param;
        }
        r->changed.notify_all();
        DWORD code = routine(argument);
        {
            std::lock_guard<std::mutex> ending(r->lock);
            r->exitCode = code;
            r->finished = true;
        }
        r->changed.notify_all();
        LetGoOfThread(r);
    });
    worker.detach();
    // The id is known once the thread runs; priorities need it too.
    r->changed.wait(guard, [r] { return r->tid != 0; });
    if (threadId) {
        *threadId = static_cast<DWORD>(r->tid);
    }
    return r;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    std::unique_lock<std::mutex> guard;
    HandleRecord* r = LockRecord(thread, HANDLE_THREAD, &guard);
    if (!r || !exitCode) {
        return FALSE;
    }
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
    std::lock_guard<std::mutex> guard(r->lock);
    r->count = initialCount;
    r->maximum = maximumCount;
    return r;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount)
{
    std::unique_lock<std::mutex> guard;
    HandleRecord* r = LockRecord(semaphore, HANDLE_SEMAPHORE, &guard);
    if (!r || releaseCount <= 0 || releaseCount > r->maximum - r->count) {
        return FALSE;
    }
    if (previousCount) {
        *previousCount = r->count;
    }
    r->count += releaseCount;
    r->changed.notify_all();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    std::unique_lock<std::mutex> guard;
    HandleRecord* r = LockRecord(object, HANDLE_SEMAPHORE, &guard);
    if (!r) {
        r = LockRecord(object, HANDLE_THREAD, &guard);
    }
    if (!r) {
        return WAIT_FAILED;
    }
    HandleKind kind = r->kind;
    uint32_t generation = r->generation;
    auto gone = [r, generation] { return r->generation != generation; };
    auto ready = [&] { return gone() || (kind == HANDLE_SEMAPHORE ? r->count > 0 : r->finished); };
    if (milliseconds == INFINITE) {
        r->changed.wait(guard, ready);
    } else if (!r->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    if (gone()) {
        return WAIT_FAILED; // closed while we waited
    }
    if (kind == HANDLE_SEMAPHORE) {
        r->count--;
    }
    return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE object)
{
    std::unique_lock<std::mutex> guard;
    if (HandleRecord* r = LockRecord(object, HANDLE_SEMAPHORE, &guard)) {
        FreeRecordLocked(r);
        return TRUE;
    }
    if (HandleRecord* r = LockRecord(object, HANDLE_THREAD, &guard)) {
        if (!r->handleOpen) {
            return FALSE;
        }
        r->handleOpen = false;
        if (r->threadGone) {
            FreeRecordLocked(r);
        }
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
    return (Timing.processNice.load() - nice) / 2;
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
        if (tid != 0 && setpriority(PRIO_PROCESS, tid, nice) != 0 && nice < Timing.processNice.load()) {
            ok = false;
        }
    }
    closedir(tasks);
    if (ok) {
        Timing.processNice = nice;
    }
    return ok ? TRUE : FALSE;
}

DWORD GetTickCount()
{
    if (Timing.simulated.load()) {
        return Timing.simulatedNow.load();
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

void Sleep(DWORD milliseconds)
{
    sleptMilliseconds += milliseconds;
    if (Timing.simulated.load()) {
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
    Timing.simulatedNow = startTime;
    Timing.simulated = on != FALSE;
}

BOOL SimulatedClockInUse()
{
    return Timing.simulated.load() ? TRUE : FALSE;
}

void AdvanceSimulatedClock(DWORD milliseconds)
{
    Timing.simulatedNow.fetch_add(milliseconds);
}

uint64_t SleptMilliseconds()
{
    return sleptMilliseconds;
}

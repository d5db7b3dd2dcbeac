// The stop signals: SIGTERM (how a screen-saver host ends its hack) and SIGINT (Ctrl+C).
#include "platform/win/win.h"

#include <csignal>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Set by the handler; read by every loop that waits, so that none of them outlasts a stop.
volatile sig_atomic_t stopSignalled = 0;

// A host waits a moment for its hack to end before it kills it; whatever the program is busy
// with (loading the world, say), it is gone by then.
constexpr long STOP_DEADLINE_US = 800000;

void OnStopDeadline(int)
{
    _exit(0);
}

// A second signal, should the first go unseen, ends the program at once.
void OnStopSignal(int number)
{
    if (stopSignalled) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    stopSignalled = 1;
    struct sigaction action = {};
    action.sa_handler = OnStopDeadline;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval deadline = {{0, 0}, {0, STOP_DEADLINE_US}};
    setitimer(ITIMER_REAL, &deadline, nullptr);
}

} // namespace

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

BOOL StopSignalled()
{
    return stopSignalled ? TRUE : FALSE;
}

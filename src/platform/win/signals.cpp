// The stop signals: SIGTERM (how a screen-saver host ends its hack) and SIGINT (Ctrl+C).
#include "platform/win/win.h"

#include <csignal>

namespace {

// Set by the handler; read by every loop that waits, so that none of them outlasts a stop.
volatile sig_atomic_t stopSignalled = 0;

// A second signal, should the first go unseen, ends the program at once.
void OnStopSignal(int number)
{
    if (stopSignalled) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    stopSignalled = 1;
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

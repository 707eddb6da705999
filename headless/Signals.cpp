#include "Signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

std::atomic<int> StopSignal{0};

namespace {

std::atomic<void (*)()> StopHook{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void SetDefault(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
}

void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    if (!StopSignal.compare_exchange_strong(none, signal)) {
        // A second signal, perhaps taken by another thread before the first
        // handler reset the actions: it ends the process as soon as this
        // handler returns and unblocks it.
        SetDefault(signal);
        raise(signal);
    } else {
        SetDefault(SIGINT);
        SetDefault(SIGTERM);
        if (void (*hook)() = StopHook.load())
            hook();
    }
    errno = savedErrno;
}

}  // namespace

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void SetStopHook(void (*hook)()) { StopHook.store(hook); }

void RaiseStopSignal()
{
    const int signal = StopRequested();
    SetDefault(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the default action of both signals ends the process
}

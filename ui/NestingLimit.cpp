/*
 * Measures whether the stack has room for another nested Start. Open must run before Admits: an
 * unopened limit has an empty extent and admits nothing.
 */
#include "NestingLimit.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>

StackExtent (*ThreadStack)() = SystemThreadStack;

StackExtent SystemThreadStack()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return {};
    void* low = nullptr;
    std::size_t size = 0;
    const int got = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (got != 0 || low == nullptr || size == 0)
        return {};

    StackExtent stack{reinterpret_cast<std::uintptr_t>(low),
                      reinterpret_cast<std::uintptr_t>(low) + size};
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY &&
        size > UnlimitedStackCounted)
        stack.Low = stack.High - UnlimitedStackCounted;
    return stack;
}

void NestingLimit::Open(std::uintptr_t outerFrame)
{
    Stack = ThreadStack();
    Outer = outerFrame;
}

bool NestingLimit::Admits(std::uintptr_t frame, int depth) const
{
    // Nested frames lie below Outer, the stack growing downward. An empty extent has High 0, so
    // Outer >= High rejects it.
    if (depth < 1 || frame <= Stack.Low || frame > Outer || Outer >= Stack.High)
        return false;
    const std::uintptr_t level = (Outer - frame) / static_cast<std::uintptr_t>(depth);
    const std::uintptr_t reserve =
        std::max({(Stack.High - Stack.Low) / ReserveShare, std::uintptr_t{ReserveFloor},
                  ReserveLevels * level});
    // An 8 MiB stack at depth 2 with 64 KiB used below Outer gives a level of 32 KiB and a reserve
    // of max(2 MiB, 256 KiB, 512 KiB) = 2 MiB.
    return frame - Stack.Low >= reserve;
}

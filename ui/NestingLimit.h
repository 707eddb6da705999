// How deep Start clicks may nest on the stack of the thread that handles them.
//
// A Start clicked during a run begins a nested run inside it, one whole chain
// of frames (the run loop, the event dispatch, the button's click, the Start
// handler again) below the run that was under way, so enough nested Starts
// would overflow the stack. NestingLimit asks the system where the thread's
// stack ends, notes where the frame of the outermost Start sits and admits a
// further Start only while the room left below it stays clear of a reserve,
// the largest of:
// - a quarter of the stack;
// - ReserveFloor, for what a run may call below its Start in Qt and the
//   system libraries, whose frames are the same in every build: a message box
//   showing a failure takes about 90 KiB;
// - sixteen times the depth one level of nesting has taken so far, measured
//   from the frames' addresses rather than assumed, so that the reserve grows
//   with the build's own frame sizes (sanitizers make them larger).
#pragma once

#include <cstddef>
#include <cstdint>

// The extent of a thread's stack, [Low, High); empty when it is unknown.
struct StackExtent {
    std::uintptr_t Low = 0;
    std::uintptr_t High = 0;
};

// The calling thread's stack as the system reports it, or an empty extent if
// the system cannot tell. Under an unlimited stack limit the main thread's
// stack may grow until it meets another mapping; it is counted as the usual
// default, UnlimitedStackCounted below its top.
StackExtent SystemThreadStack();

constexpr std::size_t UnlimitedStackCounted = std::size_t{8} << 20;

// The stack NestingLimit works with: SystemThreadStack; tests replace it.
extern StackExtent (*ThreadStack)();

class NestingLimit {
public:
    // Notes the thread's stack and the frame of the outermost Start.
    void Open(std::uintptr_t outerFrame);
    // Whether a Start whose frame is at `frame`, with `depth` (at least 1)
    // runs under way above it, may begin another run. No nesting is admitted
    // on a stack of unknown extent.
    bool Admits(std::uintptr_t frame, int depth) const;

    static constexpr std::size_t ReserveShare = 4;  // a quarter of the stack
    static constexpr std::size_t ReserveFloor = std::size_t{256} << 10;
    static constexpr std::size_t ReserveLevels = 16;

private:
    StackExtent Stack;
    std::uintptr_t Outer = 0;
};

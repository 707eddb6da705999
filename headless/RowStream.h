// The table's rows on a file descriptor: standard output, the table's
// file, or a scan worker's temporary file.
//
// Rows are collected and written in pieces of at most PIPE_BUF bytes that
// end on a row boundary, so that a pipe takes each piece whole or not at all
// and a reader never sees part of a row. A write cut short is finished; a
// write that fails ends the stream with the reason. Before each piece the
// stream waits until the output can take it, looking at StopSignal at least
// every 100 ms: once a stop is asked for, it writes only what the output
// takes without waiting and leaves the remaining rows out, whole.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class RowStream {
public:
    explicit RowStream(int fd = STDOUT_FILENO) : Fd_(fd) {}
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    void Attach(int fd) { Fd_ = fd; }
    int Descriptor() const { return Fd_; }

    // Adds text made of whole rows, each ending in a newline; writes what
    // fills the buffer. False once the stream has failed or stopped.
    bool Put(const char* text, std::size_t size);
    bool Put(const std::string& text) { return Put(text.data(), text.size()); }

    // Writes everything added so far; false once failed or stopped.
    bool Flush();

    bool Pending() const { return Used_ > 0; }
    // Bytes that have reached the output so far.
    std::uint64_t Written() const { return Written_; }
    // Whether the output reports that nothing more can reach it (a pipe or
    // socket whose reader is gone, a terminal hung up), so that a run that
    // writes rarely learns of it without waiting for its next row. Safe to
    // call from any thread.
    bool Gone() const;
    // The reason of the failed write, "" while none failed.
    const std::string& Error() const { return Error_; }
    // Rows were left out because a stop was asked for.
    bool Stopped() const { return Stopped_; }

private:
    bool WriteOut(const char* data, std::size_t size);
    bool AwaitRoom();

    int Fd_;
    char Buffer_[PIPE_BUF];
    std::size_t Used_ = 0;
    std::uint64_t Written_ = 0;
    std::string Error_;
    bool Stopped_ = false;
};

#include "RowStream.h"

#include <poll.h>
#include <string.h>  // memrchr

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Signals.h"

namespace {

constexpr int StopCheckMs = 100;

}  // namespace

bool RowStream::Put(const char* text, std::size_t size)
{
    while (size > 0) {
        if (!Error_.empty() || Stopped_)
            return false;
        const std::size_t n = std::min(size, sizeof Buffer_ - Used_);
        std::memcpy(Buffer_ + Used_, text, n);
        Used_ += n;
        text += n;
        size -= n;
        if (Used_ < sizeof Buffer_)
            break;
        // Out goes everything up to the last complete row.
        const auto* last = static_cast<const char*>(memrchr(Buffer_, '\n', Used_));
        const std::size_t whole = last != nullptr ? static_cast<std::size_t>(last - Buffer_) + 1 : Used_;
        if (!WriteOut(Buffer_, whole))
            return false;
        std::memmove(Buffer_, Buffer_ + whole, Used_ - whole);
        Used_ -= whole;
    }
    return Error_.empty() && !Stopped_;
}

bool RowStream::Flush()
{
    if (Used_ > 0 && Error_.empty() && !Stopped_ && WriteOut(Buffer_, Used_))
        Used_ = 0;
    return Error_.empty() && !Stopped_;
}

// `data`, at most PIPE_BUF bytes, ends on a row boundary.
bool RowStream::WriteOut(const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // A stop may leave rows out, but only between rows.
        if ((done == 0 || data[done - 1] == '\n') && !AwaitRoom()) {
            Stopped_ = true;
            return false;
        }
        const ssize_t n = write(Fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            Written_ += static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            Error_ = n < 0 ? std::strerror(errno) : "the output takes no more";
            return false;
        }
    }
    return true;
}

// Waits until a write would not block (or would fail at once); false when a
// stop is asked for before then.
bool RowStream::AwaitRoom()
{
    pollfd output{Fd_, POLLOUT, 0};
    for (;;) {
        const bool stopping = StopRequested() != 0;
        const int ready = poll(&output, 1, stopping ? 0 : StopCheckMs);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;  // room, or an error that the write reports
        if (stopping)
            return false;
    }
}

bool RowStream::Gone() const
{
    pollfd output{Fd_, 0, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

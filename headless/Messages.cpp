#include "Messages.h"

#include <unistd.h>

#include <cerrno>

std::string Printable(std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            shown += "\\x";
            shown += Hex[byte >> 4];
            shown += Hex[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

// One write of the whole line where the descriptor allows, so that lines of
// several processes sharing standard error do not interleave.
void Say(std::string_view message)
{
    const std::string line = "coordgame-headless: " + Printable(message) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;  // nowhere left to say it
    }
}

// The runner's messages on standard error: one line each, starting with the
// program's name. Arguments and file names may hold control characters; they
// are shown as \xNN escapes, so that a message never spans lines or moves the
// terminal's cursor.
#pragma once

#include <string>
#include <string_view>

// `text` with every control character (below 0x20, and 0x7f) as \xNN.
std::string Printable(std::string_view text);

// Writes "coordgame-headless: <message>" and a newline to standard error.
void Say(std::string_view message);

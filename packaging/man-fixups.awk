# Mends help2man's page of a command for reading and for copying from:
# - no hyphenation (.nh after .TH), so that no name and no table header
#   is split at a line's end;
# - a sub-list in --help, two or more lines each a word and its text after
#   a run of spaces, keeps its lines (no-fill around it) instead of running
#   into one paragraph;
# - a CSV header that --help wraps after a comma (and says so) is one line
#   again, set without filling and at the paragraph's margin, so that it
#   fits a page 80 columns wide and can be copied whole;
# - a negative number that help2man took for an option (\fB\-0\fR.5) is
#   plain text.
function column_line(text) { return text ~ /^[^ .\\][^ ]*  +[^ ]/ }
function header_start(text) { return text ~ /^[A-Za-z0-9_]+(,[A-Za-z0-9_]+)+,$/ }
function header_end(text) { return text ~ /^[A-Za-z0-9_]+(,[A-Za-z0-9_]+)+$/ }
{
    text = $0
    while (match(text, /\\fB\\-[0-9]+\\fR/))
        text = substr(text, 1, RSTART - 1) "\\-" substr(text, RSTART + 5, RLENGTH - 8) substr(text, RSTART + RLENGTH)
    lines[NR] = text
}
END {
    for (i = 3; i < NR; i++) {
        if (header_start(lines[i]) && header_end(lines[i + 1]) && lines[i - 1] == ".IP") {
            lines[i - 1] = ".PP"
            sub(/ \(wrapped here\)$/, "", lines[i - 2])
        }
    }
    for (i = 1; i <= NR; i++) {
        text = lines[i]
        if (text ~ /^\.TH /) {
            print text
            print ".nh"
        } else if (header_start(text) && i < NR && header_end(lines[i + 1])) {
            print ".nf"
            print text lines[i + 1]
            print ".fi"
            i++
        } else if (column_line(text) && i < NR && column_line(lines[i + 1])) {
            print ".nf"
            while (i <= NR && column_line(lines[i]))
                print lines[i++]
            print ".fi"
            i--
        } else {
            print text
        }
    }
}

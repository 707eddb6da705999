// Where the table goes: standard output, or the file that --output names.
//
// A regular file, or a name not taken yet, is written as FILE.partial and
// renamed to FILE once the run has succeeded. An older FILE is removed as
// the run starts, so that even a run that is killed leaves no table that
// looks complete, and again when a failure is reported; the rows of a
// failed run stay in FILE.partial. A device or a FIFO is written in place,
// as a shell's redirection writes it, and nothing is made beside it. A
// directory is refused.
//
// With the table goes its record, FILE.json (Provenance.h): written just
// before the rename, so that it is in place whenever the table is, and
// removed with an older FILE.
//
// One run at a time writes FILE.partial: a run holds a lock on it (an open
// file description lock) from opening it until after the rename, and a run
// that finds it held waits up to PartialWait for the other run to end, so
// that a cluster job that is requeued outlives its predecessor's last
// moments. Anything else at FILE.partial (a symbolic link, a FIFO, a
// device, a file with other hard links) is removed, never followed or
// opened for writing; a file left by a run that was killed is replaced.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>

#include "RowStream.h"

class OutputFile {
public:
    static constexpr auto PartialWait = std::chrono::seconds(30);

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The table's rows; standard output until Open attaches the file.
    RowStream rows{STDOUT_FILENO};

    // Looks at `path` ("" for standard output) before anything is made;
    // throws UsageError for a directory or a name that cannot be looked up.
    void Check(const std::string& path);

    // Whether the table is written in place: a device or a FIFO.
    bool InPlace() const { return InPlace_; }

    // Whether `path` names the table's file: the same name in the same
    // folder, however spelled. Renames replace names, not files, so a link
    // to the table's file under another name is not the table's file.
    bool Names(const std::string& path) const;
    // The table's base name when it lies in folder `dir`, else "".
    std::string NameIn(const std::string& dir) const;

    // Opens the output. Throws UsageError when it cannot be written (a
    // missing or locked folder, a directory at FILE.partial). Returns 0
    // when open, else the exit status after saying why: 1 when another run
    // still writes the table after PartialWait, 128 + N when signal N asked
    // to stop meanwhile. StopSignal must be caught already.
    int Open();

    // Completes the output of a run that ended with `status`: on success
    // writes `record` to FILE.json (for a table written as FILE.partial)
    // and renames FILE.partial to FILE, on failure removes an older FILE
    // and its record. Returns the exit status.
    int Close(int status, const std::string& record);

private:
    int OpenInPlace();
    int OpenPartial();

    std::string Path_;       // "" for standard output
    std::string Partial_;    // Path_ + ".partial"
    std::string Record_;     // Path_ + ".json"
    std::string Canonical_;  // Path_ with its folder resolved
    bool InPlace_ = false;   // a device or a FIFO
    int Fd_ = -1;
};

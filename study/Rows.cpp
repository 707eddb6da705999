/*
 * Reduces a lattice stored one byte a site in storage order to the numbers of one CSV row, and
 * writes that row. Summarise makes a single pass that counts ones, ones in view and interfaces,
 * and hashes the sites. ObserveRow adds the sweep, the mean payoff and, when a counter is given,
 * the cluster counts. FormatRow appends these to the fixed fields that RowPrefix builds once per
 * job. Fields follow the order of TableColumns, and the cluster fields appear only when the header
 * was also built with clusters.
 */
#include "Rows.h"

#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "Lattice.h"
#include "Values.h"

// One pass, x outer and y inner. The hash is a chain of dependent
// multiplications; the counts ride along in the time it leaves free.
LatticeSummary Summarise(const std::uint8_t* strategies, int side)
{
    LatticeSummary summary;
    // The 64-bit FNV-1a offset basis; the multiplier below is the FNV prime.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (int x = 0; x < side; ++x) {
        const std::uint8_t* row = strategies + x * side;
        // The row at x + 1, wrapping to row 0, so every pair along x is counted exactly once.
        const std::uint8_t* next = strategies + (x + 1) % side * side;
        int rowOnes = 0;
        int rowInterfaces = 0;  // with the next site along y and along x
        for (int y = 0; y < side; ++y) {
            // For rows with x < ViewSize, at y == ViewSize rowOnes holds exactly the sites with y
            // < ViewSize.
            if (y == ViewSize && x < ViewSize)
                summary.visibleOnes += rowOnes;  // the sites with y < ViewSize
            const std::uint8_t s = row[y];
            hash = (hash ^ s) * 0x100000001b3u;
            rowOnes += s;
            // Sites hold 0 or 1, so XOR is 1 exactly when two sites differ. Each site counts its
            // pairs at y + 1 and x + 1 with wrapping, so every pair is counted once.
            rowInterfaces += (s ^ row[y + 1 < side ? y + 1 : 0]) + (s ^ next[y]);
        }
        // When side <= ViewSize, y never reaches ViewSize and the test above never fires.
        if (side <= ViewSize && x < ViewSize)
            summary.visibleOnes += rowOnes;  // the whole row is in view
        summary.ones += rowOnes;
        summary.interfaces += rowInterfaces;
    }
    summary.hash = hash;
    return summary;
}

std::vector<std::pair<std::string, std::string>> TableColumns(bool clusters)
{
    std::vector<std::pair<std::string, std::string>> columns = {
        {"seed", "the job's seed"},
        {"L", "the side of the periodic square lattice"},
        {"init", "how the job's lattice started, as given"},
        {"engine", "the engine of the job's run after its start: exact (every update drawn from the window's "
                   "generator) or rejection-free (the same dynamics in law, with a generator of its own)"},
        {"rule", "the update rule: glauber (a site weighs its own two strategies, the window's) or fermi (a site "
                 "compares its payoff with a random neighbour's and imitates it with the Fermi probability)"},
        {"K", "the noise"},
        {"T", "the payoff of strategy 0 against 1 (R = 1 for 1 against 1, P = 0 for 0 against 0)"},
        {"S", "the payoff of strategy 1 against 0"},
        {"sweep", "sweeps done, of L x L updates each"},
        {"ones", "sites holding strategy 1"},
        {"visible_ones", "sites holding 1 with x < 200 and y < 200"},
        {"interfaces", "nearest-neighbour pairs holding different strategies, each pair once"},
        {"mean_payoff",
         "each site's payoff against its four neighbours summed, averaged over the sites: "
         "((4 ones - interfaces) + interfaces (T + S)) / L^2"},
    };
    if (clusters) {
        columns.push_back({"clusters",
                           "domains: maximal sets of sites holding one strategy connected through the four "
                           "nearest neighbours on the torus, both strategies counted"});
        columns.push_back({"largest_cluster", "sites in the largest domain"});
    }
    columns.push_back({"fnv1a",
                       "64-bit FNV-1a hash of the L x L strategies, one byte each, x outer and y inner, "
                       "as 16 hexadecimal digits"});
    return columns;
}

std::string TableHeader(bool clusters)
{
    std::string header;
    for (const auto& [name, meaning] : TableColumns(clusters))
        header += (header.empty() ? "" : ",") + name;
    return header;
}

double MeanPayoff(int ones, int interfaces, double t, double s, int side)
{
    // The ends of pairs at 1-sites that face a 1 are worth R = 1 each, each interface gives T + S,
    // and 0-0 pairs give nothing. An all-ones 10 x 10 lattice gives 400 / 100 = 4.
    const double sameOnes = 4.0 * ones - interfaces;
    return (sameOnes + interfaces * (t + s)) / (static_cast<double>(side) * side);
}

std::string CsvField(const std::string& text)
{
    // A field is quoted only when it holds a comma, quote, CR or LF, and its quotes are doubled:
    // a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

std::string RowPrefix(const JobSetup& job)
{
    const GameParameters& p = job.parameters;
    // The first eight columns in TableColumns' order, ending in a comma so that FormatRow can
    // continue with the sweep.
    return std::to_string(p.Seed) + "," + std::to_string(job.side) + "," + CsvField(job.start->text) + "," +
           EngineName(job.engine) + "," + RuleName(job.rule) + "," + FormatNumber(p.K) + "," + FormatNumber(p.T) + "," + FormatNumber(p.S) +
           ",";
}

RowValues ObserveRow(const std::uint8_t* strategies, const JobSetup& job, int sweep, ClusterCounter* clusters)
{
    RowValues values;
    values.sweep = sweep;
    values.summary = Summarise(strategies, job.side);
    values.meanPayoff = MeanPayoff(values.summary.ones, values.summary.interfaces, job.parameters.T,
                                   job.parameters.S, job.side);
    // Without a counter, hasClusters stays false and the row leaves the cluster fields out, so the
    // header must be built without them as well.
    if (clusters != nullptr) {
        values.hasClusters = true;
        values.clusters = clusters->Count(strategies);
    }
    return values;
}

int FormatRow(char* row, std::size_t size, const std::string& prefix, const RowValues& values)
{
    char payoff[32];
    *std::to_chars(payoff, payoff + sizeof payoff - 1, values.meanPayoff).ptr = '\0';
    char domains[32] = "";
    if (values.hasClusters)
        std::snprintf(domains, sizeof domains, "%d,%d,", values.clusters.clusters, values.clusters.largest);
    const LatticeSummary& summary = values.summary;
    // %016 with PRIx64 writes the hash as 16 zero-padded hexadecimal digits.
    const int length = std::snprintf(row, size, "%s%d,%d,%d,%d,%s,%s%016" PRIx64 "\n", prefix.c_str(), values.sweep,
                                     summary.ones, summary.visibleOnes, summary.interfaces, payoff, domains,
                                     summary.hash);
    // The caller's buffer must be longer than the row, or snprintf truncates it.
    assert(length > 0 && static_cast<std::size_t>(length) < size);
    return length;
}

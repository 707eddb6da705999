// Single runs of the runner against the same run done here with the core:
// rows, images and frames, every sweep path, lattice sides and starts,
// pictures as starts, the observables, --until, log schedules and ranges.

#include "HeadlessRun.h"
#include "InProcessRun.h"
#include "Engine.h"

namespace {

TEST_F(Headless, NoSweepsGivesTheInitialConfiguration)
{
    const fs::path png = work / "initial.png";
    // Zero sweeps with an image: the table must hold sweep 0 only, and the picture must be the
    // start itself.
    const Result run = RunHeadless({"--sweeps", "0", "--image", png.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    // With 0 sweeps the core gives exactly one row, the one for sweep 0, after the defaults'
    // prefix of seed, side, start, engine, dynamics, K, T and S.
    const std::vector<std::string> rows = RowsInProcess(DefaultParameters, "2593,600,random,exact,glauber,0.2,0.5,-0.5,", 0);
    ASSERT_EQ(rows.size(), 1u);
    // The two fields after the sweep are pinned to fixed values, so a change in how the default
    // start is drawn fails here even if the runner and the core still agree.
    EXPECT_TRUE(rows[0].starts_with("2593,600,random,exact,glauber,0.2,0.5,-0.5,0,180202,20126,")) << rows[0];
    EXPECT_EQ(run.out, Header + "\n" + rows[0] + "\n");
    ExpectImageMatchesLattice(png);
    // Only the image is written: no frames directory and no other file appear in the work
    // directory.
    EXPECT_EQ(Files(work), std::vector<std::string>{"initial.png"});

    // Not a terminal, so no progress line: only the summary.
    const auto errLines = Lines(run.err);
    // Exactly one line on stderr, so any extra diagnostic output also fails the test.
    ASSERT_EQ(errLines.size(), 1u) << run.err;
    EXPECT_NE(errLines[0].find("updates per second"), std::string::npos) << run.err;
}

// One parameterised case: the options given to the runner, the same settings as GameParameters for
// the core, and the row prefix both must print.
struct RunCase {
    const char* name;
    std::vector<std::string> options;
    GameParameters parameters;
    std::string prefix;  // what the rows start with
};

// Makes gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SingleRun : public Headless, public ::testing::WithParamInterface<RunCase> {};

// Checks the runner's table, final image and frames against a core run with the same parameters,
// and the table under several spellings of the options.
TEST_P(SingleRun, RowsImageAndFramesFollowTheRun)
{
    const RunCase& c = GetParam();
    const fs::path png = work / "final.PNG";
    std::vector<std::string> args = c.options;
    // Five sweeps with --every 2 print sweeps 0, 2 and 4, and the last sweep 5 is added although 5
    // is not a multiple of 2.
    args.insert(args.end(), {"--sweeps", "5", "--every", "2", "--image", png.string(), "--frames",
                             (work / "frames").string(), "--frame-every", "3"});
    const std::string withImage = Table(args);
    std::vector<std::string> plain = c.options;
    // The "--every=2" spelling and a run with no image or frames must give the same table, so
    // writing pictures never changes the rows.
    plain.insert(plain.end(), {"--every=2", "--sweeps=5"});
    const std::string again = Table(plain);
    // Drops the two options just added, leaving only the case's own options.
    plain.resize(c.options.size());
    plain.insert(plain.end(), {"--sweeps", "5"});
    // With no --every, a five-sweep run prints only sweep 0 and the last sweep.
    const std::string defaultEvery = Table(plain);

    // Six rows, one for each of sweeps 0 to 5, indexed by sweep.
    const std::vector<std::string> rows = RowsInProcess(c.parameters, c.prefix, 5);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(Lines(withImage), (std::vector<std::string>{Header, rows[0], rows[2], rows[4], rows[5]}));
    EXPECT_EQ(again, withImage);
    EXPECT_EQ(Lines(defaultEvery), (std::vector<std::string>{Header, rows[0], rows[5]}));
    // Compares the last field of the first and last rows, so a lattice that never changed cannot
    // pass the row checks trivially.
    EXPECT_NE(rows[5].substr(rows[5].rfind(',')), rows[0].substr(rows[0].rfind(',')));  // it moved
    ExpectImageMatchesLattice(png);

    // Frames at sweep 0 and after every third sweep, each the lattice then.
    EXPECT_EQ(Files(work / "frames"), (std::vector<std::string>{"sweep-000000.png", "sweep-000003.png"}));
    // Static because the callback below captures nothing and can reach only statics; both are
    // reassigned on each parameterised run.
    static fs::path frames;
    static Simulation* sim;
    frames = work / "frames";
    // The unique_ptr owns the simulation; sim is only a raw view of it for the callback.
    auto run = std::make_unique<Simulation>();
    sim = run.get();
    sim->Parameters = c.parameters;
    // In the callback Iteration is one past the sweeps done, so done is 0 before the first sweep.
    // It checks the frames at 0 and 3 against the live lattice, then asks the run to stop after
    // the last frame it needs.
    sim->Host.PumpMessages = [] {
        const int done = sim->Iteration - 1;
        if (done == 0 || done == 3)
            ExpectImageMatchesLattice(frames / (done == 0 ? "sweep-000000.png" : "sweep-000003.png"), sim->Lattice);
        if (done == 3)
            RequestExit(*sim);
    };
    // Runs the core; the frame checks happen inside it, through PumpMessages.
    StartRun(*sim);
}

// Test names come from RunCase::name. The last case checks parsing and printing: "+0.1" prints as
// 0.1, "1e-3" as 0.001, "-2.5e-7" as -2.5e-07, and a seed of 2147483646 is read back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Headless, SingleRun,
    ::testing::Values(RunCase{"TheWindowsRun", {}, DefaultParameters, "2593,600,random,exact,glauber,0.2,0.5,-0.5,"},
                      RunCase{"OtherParameters",
                              {"--seed", "7", "--K", "0.35", "--T", "0.37", "--S", "-0.91"},
                              {7, 0.35, 0.37, -0.91},
                              "7,600,random,exact,glauber,0.35,0.37,-0.91,"},
                      RunCase{"NumbersReadBackExactly",
                              {"--seed", "2147483646", "--K=1e-3", "--T", "+0.1", "--S", "-2.5e-7"},
                              {2147483646, 1e-3, 0.1, -2.5e-7},
                              "2147483646,600,random,exact,glauber,0.001,0.1,-2.5e-07,"}),
    [](const ::testing::TestParamInfo<RunCase>& param) { return std::string(param.param.name); });

// Every way of sweeping the processor has gives the same bytes; a path that
// is unknown or missing is refused before anything else, --version too.
TEST_F(Headless, EveryPathGivesTheSameTableAndCOORDGAME_SIMDIsChecked)
{
    // A default run; a two-side list (97 and 8) with a two-start list, so one run holds several
    // jobs; and a large 1032 side.
    const std::vector<std::vector<std::string>> cases = {
        {"--sweeps", "6", "--every", "2"},
        {"--sweeps", "4", "--every", "1", "--L", "97,8", "--T", "0.37", "--S", "-0.91", "--init", "random,density:0.6"},
        {"--sweeps", "3", "--L", "1032", "--K", "0.35", "--T", "0.1", "--S", "-0.3"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(Joined(args));
        std::string first;
        // Each path is forced through COORDGAME_SIMD. The first available path's output becomes
        // the reference, and every later available path must match it byte for byte.
        for (const SweepPath path : {SweepPath::Portable, SweepPath::Avx2, SweepPath::Avx512}) {
            const char* name = SweepPathName(path);
            // The lambda sets COORDGAME_SIMD to the path's name for this run only.
            const Result run = Wait(Start(args, 0, [name] { setenv("COORDGAME_SIMD", name, 1); }));
            // A path this processor lacks must exit with status 2 and name itself in the error.
            if (!SweepPathAvailable(path)) {
                EXPECT_EQ(run.status, 2) << name;
                EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
                continue;
            }
            ASSERT_EQ(run.status, 0) << name << ": " << run.err;
            if (first.empty())
                first = run.out;
            EXPECT_EQ(run.out, first) << name;
        }
    }
    // Values that are not a single known path name in the spelling SweepPathName uses: upper case,
    // an unknown name, and a list of names.
    for (const char* value : {"AVX2", "sse4", "avx512,avx2"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"},
                                                     std::vector<std::string>{"--sweeps", "1"}}) {
            SCOPED_TRACE(std::string("COORDGAME_SIMD=") + value + " " + Joined(args));
            const Result run = Wait(Start(args, 0, [value] { setenv("COORDGAME_SIMD", value, 1); }));
            // Status 2 with nothing on stdout, even for --version, and one stderr line naming the
            // variable.
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
            EXPECT_NE(run.err.find("COORDGAME_SIMD"), std::string::npos) << run.err;
        }
    }
}

// Every side and kind of start against the same run done here with the
// core: the rows of sweeps 0 to 3 and the final picture.
TEST_F(Headless, LatticeSizesAndStartsFollowTheCore)
{
    // The side and start for one run; pattern is set only for starts drawn from a fixed shape, and
    // density only for density starts.
    struct Case {
        int side;
        std::string init;
        std::function<int(int x, int y)> pattern;  // the start's lattice, or none
        double density = 0.5;
    };
    // A disc around (side/2, side/2) that includes its rim. Radius 0 gives the single centre site;
    // radius 1000 on side 256 covers every site, since no site is farther than about 182 from the
    // centre.
    const auto droplet = [](int side, long long r) {
        return [side, r](int x, int y) {
            const long long dx = x - side / 2, dy = y - side / 2;
            return dx * dx + dy * dy <= r * r ? 1 : 0;
        };
    };
    // Edge cases: density 0 and 1 give all zeros and all ones, a one-site droplet, a droplet
    // larger than the lattice, and stripes at the far and near edge on an odd side.
    const std::vector<Case> cases = {
        {8, "random", {}},
        {13, "density:0.3", {}, 0.3},
        {8, "density:0", {}, 0.0},
        {64, "density:1", {}, 1.0},
        {64, "droplet:10", droplet(64, 10)},
        {97, "droplet:0", droplet(97, 0)},
        {201, "stripe:150", [](int x, int) { return x < 150 ? 1 : 0; }},
        {601, "stripe:2", [](int x, int) { return x < 2 ? 1 : 0; }},
        {256, "droplet:1000", droplet(256, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--L " + std::to_string(c.side) + " --init " + c.init);
        const fs::path png = work / "end.png";
        const std::string table = Table({"--sweeps", "3", "--every", "1", "--L", std::to_string(c.side), "--init",
                                         c.init, "--seed", "11", "--T", "0.37", "--S", "-0.91", "--image",
                                         png.string()});
        std::vector<std::uint8_t> pattern;
        StartRule rule;
        // Builds the start x-major (index x * side + y) and hands it to the core as a Pattern
        // start; the vector stays in scope for the RowsInProcess call below.
        if (c.pattern) {
            for (int x = 0; x < c.side; ++x)
                for (int y = 0; y < c.side; ++y)
                    pattern.push_back(static_cast<std::uint8_t>(c.pattern(x, y)));
            rule = {StartKind::Pattern, 0.5, pattern.data()};
        } else if (c.init != "random") {
            rule = {StartKind::Density, c.density, nullptr};
        }
        // K is 0.2 in the prefix because the runner is not given --K.
        const std::string prefix = "11," + std::to_string(c.side) + "," + c.init + ",exact,glauber,0.2,0.37,-0.91,";
        std::vector<std::string> expected = {Header};
        for (const std::string& row : RowsInProcess({11, 0.2, 0.37, -0.91}, prefix, 3, c.side, rule))
            expected.push_back(row);
        EXPECT_EQ(Lines(table), expected);
        ExpectImageMatchesLattice(png);
        // Removed so the next case's image check reads a file that case wrote.
        fs::remove(png);
    }
}

// Seed "3,4" makes two jobs, so the image and frames are written once per job.
TEST_F(Headless, TheWindowsSideAndTheRandomStartGivenExplicitlyChangeNoByte)
{
    const std::vector<std::string> common = {"--sweeps", "4", "--every", "2", "--seed", "3,4"};
    std::vector<std::string> plain = common, explicitly = common;
    plain.insert(plain.end(), {"--image", (work / "a.png").string(), "--frames", (work / "a").string()});
    explicitly.insert(explicitly.end(), {"--L", "600", "--init", "random", "--image", (work / "b.png").string(),
                                         "--frames", (work / "b").string()});
    EXPECT_EQ(Table(plain), Table(explicitly));
    // Job names as the runner makes them: the image gets "-<job>" before ".png", and frames go in
    // a subdirectory named after the job.
    for (const char* job : {"seed3_K0.2_T0.5_S-0.5", "seed4_K0.2_T0.5_S-0.5"}) {
        EXPECT_EQ(ReadFile(work / ("a-" + std::string(job) + ".png")),
                  ReadFile(work / ("b-" + std::string(job) + ".png")));
        EXPECT_EQ(Files(work / "a" / job), Files(work / "b" / job));
        for (const std::string& frame : Files(work / "a" / job))
            EXPECT_EQ(ReadFile(work / "a" / job / frame), ReadFile(work / "b" / job / frame)) << frame;
    }
}

// The final picture of one run is the start of the next, in whatever form a
// picture of pure black and white comes.
TEST_F(Headless, PicturesReadBackAsStarts)
{
    const fs::path end = work / "end.png";
    // Writes the lattice after 2 sweeps of a 97-side density start to end.png.
    const std::string first =
        Table({"--sweeps", "2", "--L", "97", "--init", "density:0.4", "--image", end.string()});
    const std::string last = Lines(first).back();
    // Reads that picture as the start and runs no sweeps, so the one row is the picture's lattice
    // at sweep 0.
    const std::string again = Table({"--sweeps", "0", "--L", "97", "--init", end.string()});
    ASSERT_EQ(Lines(again).size(), 2u);
    // The same lattice: ones, visible ones, interfaces and hash.
    EXPECT_EQ(Lines(again)[1].substr(Lines(again)[1].find(",0,") + 3), last.substr(last.find(",2,") + 3));

    // Pictures of a droplet of radius 5 in every colour type and depth.
    const auto disc = [](int x, int y) { return (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 25 ? 1 : 0; };
    // Reference row for a radius-5 droplet on side 16; its centre (8, 8) is side/2, the same as
    // the disc below.
    const std::string expected = Lines(Table({"--sweeps", "0", "--L", "16", "--init", "droplet:5"}))[1];
    struct Form {
        const char* name;
        int colourType, depth;
        bool interlaced;
    };
    // Grey at 1, 2, 8 and 16 bits, grey with alpha, RGB, RGBA and a 2-bit palette, some
    // interlaced. All are written from the same disc and must read back as the same lattice.
    const Form forms[] = {{"grey1", PNG_COLOR_TYPE_GRAY, 1, false},   {"grey2", PNG_COLOR_TYPE_GRAY, 2, true},
                          {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},   {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
                          {"ga8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true}, {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
                          {"rgba16", PNG_COLOR_TYPE_RGBA, 16, true},   {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false}};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const fs::path path = work / (std::string(form.name) + ".png");
        WriteTestPng(path, 16, form.colourType, form.depth, form.interlaced, disc);
        const auto rows = Lines(Table({"--sweeps", "0", "--L", "16", "--init", path.string()}));
        ASSERT_EQ(rows.size(), 2u);
        // Compared from the sweep field on, since the start field holds the picture's path rather
        // than "droplet:5".
        EXPECT_EQ(rows[1].substr(rows[1].find(",0,")),
                  expected.substr(expected.find(",0,")));
    }

    // Any other pixel is refused, naming the first in reading order.
    struct Bad {
        const char* name;
        int colourType, depth;
        std::function<int(int, int)> pixel;
        std::string named;
    };
    // Each picture has pixel values outside the ones used above. In "grey" two sites are off, and
    // (5, 3) must be named because row y = 3 is read before y = 9. Coordinates print as (x, y).
    const std::vector<Bad> bad = {
        {"grey", PNG_COLOR_TYPE_GRAY, 8, [](int x, int y) { return (x == 5 && y == 3) || (x == 2 && y == 9) ? 2 : 0; },
         "(5, 3)"},
        {"translucent", PNG_COLOR_TYPE_RGBA, 16, [](int x, int y) { return x == 0 && y == 4 ? 3 : 1; }, "(0, 4)"},
        {"palette grey", PNG_COLOR_TYPE_PALETTE, 2, [](int x, int y) { return y == 15 && x == 15 ? 2 : 1; },
         "(15, 15)"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const fs::path path = work / "bad.png";
        WriteTestPng(path, 16, b.colourType, b.depth, false, b.pixel);
        // A refused picture exits with status 2 before any table row is printed.
        const Result run = RunHeadless({"--sweeps", "0", "--L", "16", "--init", path.string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(b.named), std::string::npos) << run.err;
    }
}

TEST_F(Headless, LongRunsNameTheirFramesSoThatTheySort)
{
    // One million sweeps on 8 x 8: rows at 0, 500000 and 1000000, frames every 400000.
    const Result run = RunHeadless({"--sweeps", "1000000", "--every", "500000", "--L", "8", "--frames",
                                    (work / "f").string(), "--frame-every", "400000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = Lines(run.out);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].starts_with("2593,8,random,exact,glauber,0.2,0.5,-0.5," + std::to_string(500000 * (i - 1)) + ","))
            << rows[i];
    // Frame numbers are padded to seven digits here, against six for shorter runs, so names sort
    // in sweep order. The final sweep 1000000 is not on the frame schedule and gets no frame.
    EXPECT_EQ(Files(work / "f"), (std::vector<std::string>{"sweep-0000000.png", "sweep-0400000.png",
                                                           "sweep-0800000.png"}));
}

TEST_F(Headless, APathWithACommaOrAQuoteIsOneCsvField)
{
    // A start path with a space and double quotes in its file name.
    const fs::path start = work / "a \"b\".png";
    WriteTestPng(start, 8, PNG_COLOR_TYPE_GRAY, 8, false, [](int x, int y) { return (x + y) % 3 == 0; });
    const auto rows = Lines(Table({"--sweeps", "0", "--L", "8", "--init", start.string()}));
    ASSERT_EQ(rows.size(), 2u);
    std::string quoted = start.string();
    // CSV doubling: each quote gets a second one before it, and the search resumes two past it so
    // the inserted quote is not found again.
    for (std::size_t i = quoted.find('"'); i != std::string::npos; i = quoted.find('"', i + 2))
        quoted.insert(i, 1, '"');
    EXPECT_TRUE(rows[1].starts_with("2593,8,\"" + quoted + "\",exact,glauber,0.2,")) << rows[1];
}

// The fields of a CSV row without quoted fields.
std::vector<std::string> Fields(const std::string& row)
{
    std::vector<std::string> fields;
    std::istringstream in(row);
    // Splits on every comma; a trailing empty field is not returned, and a quoted field holding a
    // comma would be split.
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

// Zero-based index of the sweep field, right after the eight prefix fields.
constexpr int SweepColumn = 8;

// Zero-based index of the ones count that --until is judged on below.
constexpr int OnesColumn = 9;

// Rows with --clusters against the core's run here, the domains found by a
// flood fill, the mean payoff from the ordered pairs of neighbours; one
// start is a picture whose domains wrap round the torus both ways.
TEST_F(Headless, MeanPayoffAndDomainsFollowTheCore)
{
    // On 12 x 12, columns 0, 1, 10 and 11 join across the x seam and rows 0 and 11 across the y
    // seam. That is 48 + 16 = 64 ones, plus the lone one at (5, 5), leaving 144 - 65 = 79 zeros.
    const auto wrapping = [](int x, int y) { return x < 2 || x > 9 || y == 0 || y == 11 || (x == 5 && y == 5); };
    const fs::path picture = work / "wrap.png";
    // Written as a 1-bit grey picture, the same start the core gets from wrapping.
    WriteTestPng(picture, 12, PNG_COLOR_TYPE_GRAY, 1, false, [&](int x, int y) { return wrapping(x, y) ? 1 : 0; });
    struct Case {
        int side;
        std::string init;
        std::function<bool(int, int)> pattern;
    };
    for (const Case& c : {Case{12, picture.string(), wrapping}, Case{8, "random", {}}, Case{13, "density:0.3", {}},
                          Case{64, "droplet:10", {}}}) {
        SCOPED_TRACE(c.init);
        const std::string table = Table({"--sweeps", "3", "--every", "1", "--clusters", "--L", std::to_string(c.side),
                                         "--init", c.init, "--seed", "11", "--T", "0.37", "--S", "-0.91"});
        std::vector<std::uint8_t> pattern;
        StartRule rule;
        if (c.pattern) {
            for (int x = 0; x < c.side; ++x)
                for (int y = 0; y < c.side; ++y)
                    pattern.push_back(c.pattern(x, y) ? 1 : 0);
            rule = {StartKind::Pattern, 0.5, pattern.data()};
        } else if (c.init == "density:0.3") {
            rule = {StartKind::Density, 0.3, nullptr};
        } else if (c.init != "random") {
            // The droplet start is rebuilt by hand: radius 10 around (32, 32), which is side/2 for
            // side 64.
            pattern.clear();
            for (int x = 0; x < c.side; ++x)
                for (int y = 0; y < c.side; ++y)
                    pattern.push_back((x - 32) * (x - 32) + (y - 32) * (y - 32) <= 100);
            rule = {StartKind::Pattern, 0.5, pattern.data()};
        }
        const std::string prefix = "11," + std::to_string(c.side) + "," + c.init + ",exact,glauber,0.2,0.37,-0.91,";
        std::vector<std::string> expected = {ClustersHeader};
        // The last argument asks the core for the clusters columns, matching --clusters.
        for (const std::string& row : RowsInProcess({11, 0.2, 0.37, -0.91}, prefix, 3, c.side, rule, true))
            expected.push_back(row);
        EXPECT_EQ(Lines(table), expected);
    }
    // The picture's start: bands of ones across both seams, joined into one
    // domain of 64 sites, a lone one, and the 8 x 10 - 1 zeros between.
    const std::vector<std::string> first = Fields(Lines(Table({"--sweeps", "0", "--clusters", "--L", "12", "--init",
                                                               picture.string()}))[1]);
    // Three domains, with 79 as the zero domain's size.
    EXPECT_EQ(first[13], "3");
    EXPECT_EQ(first[14], "79");
}

// --until ends a job at its first sweep (after sweep 0) that meets the
// condition, found here in the rows of every sweep; a job that never meets
// it runs all its sweeps. On 8 x 8 sites at K = 0.2 some seeds reach a
// consensus within 120 sweeps.
TEST_F(Headless, UntilEndsAJobAtItsFirstConsensusOrMajority)
{
    // fraction is the share of the 64 sites one kind must hold for the job to end.
    struct Until {
        const char* option;
        double fraction;
    };
    int reached = 0;
    int missed = 0;
    std::string scan = Header + "\n";
    for (const char* seed : {"1", "2", "3"}) {
        // Every sweep's row for this seed, so row sweep + 1 is that sweep (row 0 is the header).
        const std::vector<std::string> every = Lines(Table({"--L", "8", "--sweeps", "120", "--every", "1", "--seed", seed}));
        for (const Until until : {Until{"consensus", 1.0}, Until{"majority:1", 1.0}, Until{"majority:0.75", 0.75},
                                  Until{"majority:0.9", 0.9}}) {
            SCOPED_TRACE(std::string("seed ") + seed + " --until " + until.option);
            int end = 120;
            // The first sweep from 1 where one kind holds at least fraction of 64 sites:
            // majority:0.75 needs 48, and majority:0.9 needs 58, since 57.6 rounds up.
            for (int sweep = 1; sweep <= 120; ++sweep) {
                const int ones = std::stoi(Fields(every[static_cast<std::size_t>(sweep + 1)])[OnesColumn]);
                if (std::max(ones, 64 - ones) >= until.fraction * 64) {
                    end = sweep;
                    break;
                }
            }
            // Only the full-consensus options count, so each seed adds two tallies.
            if (until.fraction == 1.0)
                (end < 120 ? reached : missed) += 1;
            std::string expected = Header + "\n";
            // The --every 10 rows up to the end, plus the end row itself when it is not a multiple
            // of 10.
            for (int sweep = 0; sweep <= end; ++sweep)
                if (sweep % 10 == 0 || sweep == end)
                    expected += every[static_cast<std::size_t>(sweep + 1)] + "\n";
            const std::vector<std::string> args = {"--L", "8", "--sweeps", "120", "--every", "10", "--seed", seed,
                                                   "--until", until.option};
            EXPECT_EQ(Table(args), expected);
            // Keeps the consensus table without its header to build the three-seed scan expected
            // below.
            if (std::string(until.option) == "consensus")
                scan += expected.substr(Header.size() + 1);
        }
    }
    // At least one seed reaches consensus and at least one does not, so both outcomes are tested.
    EXPECT_GT(reached, 0);
    EXPECT_GT(missed, 0);
    // Jobs that end early in a scan, one after another in job order.
    EXPECT_EQ(Table({"--L", "8", "--sweeps", "120", "--every", "10", "--seed", "1-3", "--until", "consensus"}), scan);
}

// Rows at the sweeps floor(10^(k/N) + 0.5) worked out here, sweep 0 and the
// last; snapshots alike.
TEST_F(Headless, LogRowsAndFramesFallAtTheirSweeps)
{
    // All rows of seed 4, indexed by sweep + 1.
    const std::vector<std::string> every = Lines(Table({"--L", "8", "--sweeps", "150", "--every", "1", "--seed", "4"}));
    for (const int n : {1, 3, 10}) {
        SCOPED_TRACE("log:" + std::to_string(n));
        // Sweep 0 and the last sweep are always due, whatever the log schedule.
        std::set<int> due = {0, 150};
        for (int k = 0;; ++k) {
            // For log:3 this gives 1, 2, 5, 10, 22, 46 and 100, then 215 > 150 stops it. For
            // log:10 rounding repeats small sweeps, and the set keeps one of each.
            const double sweep = std::floor(std::pow(10.0, static_cast<double>(k) / n) + 0.5);
            if (sweep > 150)
                break;
            due.insert(static_cast<int>(sweep));
        }
        std::string expected = Header + "\n";
        for (const int sweep : due)
            expected += every[static_cast<std::size_t>(sweep + 1)] + "\n";
        EXPECT_EQ(Table({"--L", "8", "--sweeps", "150", "--every", "log:" + std::to_string(n), "--seed", "4"}),
                  expected);
    }
    // log:2 up to 40: 1, 3 (10^0.5), 10 and 32 (10^1.5), and sweep 0.
    Table({"--L", "8", "--sweeps", "40", "--frames", (work / "f").string(), "--frame-every", "log:2"});
    // No frame for sweep 40, the last: frames follow the schedule only.
    EXPECT_EQ(Files(work / "f"), (std::vector<std::string>{"sweep-000000.png", "sweep-000001.png", "sweep-000003.png",
                                                           "sweep-000010.png", "sweep-000032.png"}));
}

// The rejection-free engine: the same start as the exact engine, then rows,
// domains, frames, an image and --until against the core's engine run here
// from that start, and a scan of both engines as their single runs.
TEST_F(Headless, TheRejectionFreeEngineRunsFromTheSameStart)
{
    // A 48-side droplet of radius 12 at K 0.3, every sweep printed with the clusters columns.
    const std::vector<std::string> common = {"--sweeps", "60", "--every", "1", "--L", "48", "--seed", "5", "--K",
                                             "0.3", "--init", "droplet:12", "--clusters"};
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--engine", "rejection-free", "--image", (work / "end.png").string(), "--frames",
                             (work / "f").string(), "--frame-every", "20"});
    const std::vector<std::string> rows = Lines(Table(args));
    const std::vector<std::string> exact = Lines(Table(common));
    // The header plus sweeps 0 to 60.
    ASSERT_EQ(rows.size(), 62u);
    // Sweep 0 matches the exact engine's from K onward: the same start, with only the engine field
    // differing.
    EXPECT_EQ(rows[1].substr(rows[1].find(",0.3,")), exact[1].substr(exact[1].find(",0.3,")));

    static std::vector<std::string> expected;
    expected = {ClustersHeader};
    std::vector<std::uint8_t> pattern;
    // The droplet:12 start rebuilt here: radius 12 around (24, 24), x-major like the runner's.
    for (int x = 0; x < 48; ++x)
        for (int y = 0; y < 48; ++y)
            pattern.push_back((x - 24) * (x - 24) + (y - 24) * (y - 24) <= 144);
    EngineSetup setup;
    setup.engine = EngineKind::RejectionFree;
    setup.side = 48;
    // T and S are left at 0.5 and -0.5 because common does not set them.
    setup.parameters = {5, 0.3, 0.5, -0.5};
    const std::unique_ptr<Engine> engine = MakeEngine(setup);
    engine->Start({StartKind::Pattern, 0.5, pattern.data()});
    const std::string prefix = "5,48,droplet:12,rejection-free,glauber,0.3,0.5,-0.5,";
    // One Advance(1) per sweep after sweep 0, with a clusters row after each.
    for (int sweep = 0; sweep <= 60; ++sweep) {
        if (sweep > 0)
            engine->Advance(1);
        expected.push_back(ExpectedRow(engine->Sites(), setup.parameters, prefix, sweep, true));
        // Builds the frame name from sweep / 10 followed by "0", so sweep 20 gives
        // "sweep-000020.png".
        if (sweep % 20 == 0)
            ExpectImageMatchesLattice(work / "f" / ("sweep-0000" + std::to_string(sweep / 10) + "0.png"),
                                      engine->Sites());
    }
    EXPECT_EQ(rows, expected);
    ExpectImageMatchesLattice(work / "end.png", engine->Sites());

    // --until ends it at the first sweep after sweep 0 where its rows show
    // the majority: 0.85 of 2304 sites is 1958.4, so 1959 sites.
    std::vector<std::string> until = common;
    until.insert(until.end(), {"--engine", "rejection-free", "--until", "majority:0.85"});
    // The search starts at row 2, sweep 1, because sweep 0 never ends a job. last is the index of
    // the ending row.
    std::size_t last = 2;
    for (; last + 1 < rows.size(); ++last) {
        const int ones = std::stoi(Fields(rows[last])[OnesColumn]);
        if (ones >= 1959 || 2304 - ones >= 1959)
            break;
    }
    EXPECT_LT(last + 1, rows.size()) << "the majority is never reached: a weaker test";
    // The --until run's table is the full run's rows cut off at the ending row.
    EXPECT_EQ(Lines(Table(until)), std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(last + 1)));

    // A scan of both engines is their single runs, the exact one first.
    std::vector<std::string> both = common;
    // Two engines run as two parallel jobs, yet the table comes out in job order.
    both.insert(both.end(), {"--engine", "exact,rejection-free", "--jobs", "2"});
    std::vector<std::string> alone = common;
    alone.insert(alone.end(), {"--engine", "rejection-free"});
    EXPECT_EQ(Table(both), Table(common) + Table(alone).substr(ClustersHeader.size() + 1));
}

// Ranges give the jobs of the values typed out, and their values are the
// decimals themselves: 0.3:0.1:0.6 is 0.3, 0.4, 0.5 and 0.6 as printed.
TEST_F(Headless, RangesOfRealsAreTheDecimalsTypedOut)
{
    std::set<std::string> ks, ts, ss, inits;
    const auto collect = [&](const std::string& table) {
        for (const std::string& row : Lines(table)) {
            if (row == Header)
                continue;
            const std::vector<std::string> fields = Fields(row);
            inits.insert(fields[2]);
            ks.insert(fields[5]);
            ts.insert(fields[6]);
            ss.insert(fields[7]);
        }
    };
    // start:step:end includes its end; "0.1:*2:1" multiplies by 2 and stops before 1.6 > 1.
    const std::string ranged = Table({"--sweeps", "1", "--L", "8", "--T", "0.3:0.1:0.6", "--K", "0.1:*2:1"});
    EXPECT_EQ(ranged, Table({"--sweeps", "1", "--L", "8", "--T", "0.3,0.4,0.5,0.6", "--K", "0.1,0.2,0.4,0.8"}));
    // Sixteen jobs, each with rows for sweeps 0 and 1, plus the header.
    EXPECT_EQ(Lines(ranged).size(), 1 + 2 * 4 * 4u);
    collect(ranged);
    // S gives -0.5, -0.25 and 0; density:0.1:0.2:0.5 gives three density starts.
    const std::string starts = Table({"--sweeps", "1", "--L", "8", "--S", "-0.5:0.25:0", "--init", "density:0.1:0.2:0.5"});
    EXPECT_EQ(starts, Table({"--sweeps", "1", "--L", "8", "--S", "-0.5,-0.25,0", "--init",
                             "density:0.1,density:0.3,density:0.5"}));
    collect(starts);
    // Each field must be the exact decimal string, so a value built up from repeated additions
    // would fail here.
    EXPECT_EQ(ts, (std::set<std::string>{"0.3", "0.4", "0.5", "0.6"}));
    EXPECT_EQ(ks, (std::set<std::string>{"0.1", "0.2", "0.4", "0.8"}));
    EXPECT_EQ(ss, (std::set<std::string>{"-0.5", "-0.25", "0"}));
    // "random" comes from the first table, which gives no --init.
    EXPECT_EQ(inits, (std::set<std::string>{"random", "density:0.1", "density:0.3", "density:0.5"}));
}

}  // namespace

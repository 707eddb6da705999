// Scans and shards of the runner against its single runs: job order, the
// jobs of a shard, frames and images per job, a killed worker, progress.

#include "HeadlessRun.h"

namespace {

// The scan used by the tests below: 8 jobs, K outermost and seed innermost.
const std::vector<std::string> ScanOptions = {"--sweeps", "4",       "--every", "2",  "--seed",
                                              "5-6",      "--K",     "0.2,1.5", "--S", "-0.5",
                                              "--T",      "0.5,0.7"};

// Lists the scan's eight jobs as single-run arguments in the order the scan runs them: K
// outermost, then T, then seed, with S fixed at -0.5. Index 4 is the first job with K 1.5.
std::vector<std::vector<std::string>> ScanJobsInOrder()
{
    std::vector<std::vector<std::string>> jobs;
    for (const char* k : {"0.2", "1.5"})
        for (const char* t : {"0.5", "0.7"})
            for (const char* seed : {"5", "6"})
                jobs.push_back({"--seed", seed, "--K", k, "--T", t, "--S", "-0.5"});
    return jobs;
}

TEST_F(Headless, ScanIsTheSingleRunsInJobOrder)
{
    // One header for the whole scan, then each job's single-run table without its own header line;
    // substr(Header.size() + 1) drops the header and its newline.
    std::string expected = Header + "\n";
    for (std::vector<std::string> job : ScanJobsInOrder()) {
        // The scan's --sweeps and --every are added so that each single run makes the same rows as
        // its job does in the scan.
        job.insert(job.end(), {"--sweeps", "4", "--every", "2"});
        expected += Table(job).substr(Header.size() + 1);
    }
    // The output must not depend on the number of workers: one, two, and six, which does not
    // divide the eight jobs.
    for (const char* jobs : {"1", "2", "6"}) {
        std::vector<std::string> args = ScanOptions;
        args.insert(args.end(), {"--jobs", jobs});
        const Result scan = RunHeadless(args);
        EXPECT_EQ(scan.status, 0) << scan.err;
        EXPECT_EQ(scan.out, expected) << "--jobs " << jobs;
    }
}

TEST_F(Headless, ShardsConcatenateToTheScan)
{
    const std::string scan = Table(ScanOptions);
    // With 8 jobs and 9 shards, shard 0 holds [8 * 0 / 9, 8 * 1 / 9) = [0, 0), so the merge must
    // cope with an empty shard.
    for (const int shards : {1, 4, 9}) {  // 9 leaves some shards without a job
        std::string merged;
        for (int i = 0; i < shards; ++i) {
            std::vector<std::string> args = ScanOptions;
            args.insert(args.end(), {"--shard", std::to_string(i) + "/" + std::to_string(shards)});
            const std::string part = Table(args);
            // Every shard, even one holding no job, starts with the header.
            ASSERT_TRUE(part.starts_with(Header + "\n")) << part;
            // Only the first shard keeps its header, so the merge has a single header, like the
            // whole scan.
            merged += i == 0 ? part : part.substr(Header.size() + 1);
        }
        EXPECT_EQ(merged, scan) << shards << " shards";
    }
}

TEST_F(Headless, ScanKeepsFramesAndImagesPerJob)
{
    std::vector<std::string> args = ScanOptions;
    // Frames go to one folder per job, and the image becomes one file per job.
    args.insert(args.end(), {"--shard", "1/2", "--frames", (work / "frames").string(),
                             "--image", (work / "end.png").string()});
    ASSERT_FALSE(Table(args).empty());

    // Shard 1 of 2 holds the last four jobs.
    const std::vector<std::string> names = {"seed5_K1.5_T0.5_S-0.5", "seed6_K1.5_T0.5_S-0.5",
                                            "seed5_K1.5_T0.7_S-0.5", "seed6_K1.5_T0.7_S-0.5"};
    // Only the shard's own jobs get a folder. The expected list is in name order, which puts both
    // seed5 folders before the seed6 ones, unlike the job order of names.
    EXPECT_EQ(Files(work / "frames"), (std::vector<std::string>{names[0], names[2], names[1], names[3]}));
    const auto jobs = ScanJobsInOrder();
    for (std::size_t j = 0; j < names.size(); ++j) {
        SCOPED_TRACE(names[j]);
        // Each job is run again alone, writing its frames and image under its own folder in dir,
        // so its files can be compared byte for byte.
        const fs::path single = dir / ("single" + std::to_string(j));
        // names[j] is the job at index 4 + j of the scan, so jobs[4 + j] is its single run.
        std::vector<std::string> job = jobs[4 + j];
        job.insert(job.end(), {"--sweeps", "4", "--every", "2", "--frames", (single / "frames").string(),
                               "--image", (single / "end.png").string()});
        Table(job);
        const fs::path frames = work / "frames" / names[j];
        // With --sweeps 4 and --every 2, a job has frames at sweeps 0, 2 and 4, named with the
        // sweep padded to six digits.
        EXPECT_EQ(Files(frames), (std::vector<std::string>{"sweep-000000.png", "sweep-000002.png",
                                                          "sweep-000004.png"}));
        for (const std::string& frame : Files(frames))
            EXPECT_EQ(ReadFile(frames / frame), ReadFile(single / "frames" / frame)) << frame;
        // The scan's image end.png becomes end-<job name>.png, one per job, each equal to the
        // single run's end.png.
        EXPECT_EQ(ReadFile(work / ("end-" + names[j] + ".png")), ReadFile(single / "end.png"));
    }
}

TEST_F(Headless, AJobKilledMidScanFailsTheScanAndLeavesTheOthersRowsValid)
{
    const fs::path table = work / "table.csv";
    const std::vector<std::string> args = {"--sweeps", "400", "--every", "100", "--seed", "1-3", "--jobs", "2",
                                           "--output", table.string()};
    // Start returns the runner's pid without waiting, so the test can act while the scan runs.
    const pid_t scan = Start(args);
    // Waits for at least one worker child of the scan. Which job it runs is not known, so the
    // killed job is found later from the message.
    const std::vector<pid_t> workers = WaitForChildren(scan, 1);
    ASSERT_FALSE(workers.empty());
    kill(workers.front(), SIGKILL);
    const Result run = Wait(scan);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // A failed scan makes no table at the --output path. The rows that did come out are left in
    // table.csv.partial.
    EXPECT_FALSE(fs::exists(table));
    const std::string rows = ReadFile(work / "table.csv.partial");

    // The killed job is named and its rows are missing; the other two jobs'
    // rows are exactly those of their single runs, in job order.
    std::string expected = Header + "\n";
    int named = 0;
    // Each seed is one job. The job named as killed is skipped, and the other two are rerun alone,
    // with their rows added in seed order.
    for (const char* seed : {"1", "2", "3"}) {
        const std::string job = "seed" + std::string(seed) + "_K0.2_T0.5_S-0.5";
        // The message has the job's name, a closing parenthesis and the signal number; SIGKILL is
        // 9.
        if (run.err.find(job + ") was killed by signal 9") != std::string::npos) {
            ++named;
            continue;
        }
        expected += Table({"--sweeps", "400", "--every", "100", "--seed", seed}).substr(Header.size() + 1);
    }
    EXPECT_EQ(named, 1) << run.err;
    EXPECT_EQ(rows, expected);
    // The header plus two jobs of five rows each (sweeps 0, 100, 200, 300 and 400) makes 11 lines.
    EXPECT_EQ(Lines(expected).size(), 11u);
}

TEST_F(Headless, ShardsOfTheLargestCountsHoldTheirJobs)
{
    // Shard I of N holds jobs [J * I / N, J * (I + 1) / N) of J.
    struct Case {
        const char* shard;
        const char* seed;  // of the job it holds, nullptr for none
    };
    for (const Case& c : {Case{"0/9223372036854775807", nullptr}, Case{"3074457345618258601/9223372036854775807", nullptr},
                          Case{"3074457345618258602/9223372036854775807", "1"},
                          Case{"6148914691236517203/9223372036854775807", nullptr},
                          Case{"6148914691236517204/9223372036854775807", "2"},
                          Case{"9223372036854775805/9223372036854775807", nullptr},
                          Case{"9223372036854775806/9223372036854775807", "3"}}) {
        SCOPED_TRACE(c.shard);
        // An empty shard prints the header alone.
        const std::string expected = c.seed != nullptr ? Table({"--sweeps", "1", "--seed", c.seed}) : Header + "\n";
        EXPECT_EQ(Table({"--sweeps", "1", "--seed", "1-3", "--shard", c.shard}), expected);
    }
}

TEST_F(Headless, SidesAndStartsAreTheOutermostAxesOfAScan)
{
    // Two sides, two starts and two seeds make eight jobs, all with the default K, T and S.
    const std::string scan = Table({"--sweeps", "1", "--L", "8,600", "--init", "random,droplet:3", "--seed", "1,2",
                                    "--frames", (work / "fr").string()});
    std::vector<std::string> jobs;
    // Keeps the rows where ,1, follows the S column, cutting each before the engine column to
    // leave seed, side and start.
    for (const std::string& row : Lines(scan))
        if (row != Header && row.find(",1,", row.find(",-0.5,")) != std::string::npos)
            jobs.push_back(row.substr(0, row.find(",exact,glauber,0.2,")));
    // The side changes slowest, then the start, then the seed.
    EXPECT_EQ(jobs, (std::vector<std::string>{"1,8,random", "2,8,random", "1,8,droplet:3", "2,8,droplet:3",
                                              "1,600,random", "2,600,random", "1,600,droplet:3", "2,600,droplet:3"}))
        << scan;
    // Folder names add _L and _init only for values other than side 600 and the random start. The
    // list is in name order, not job order.
    EXPECT_EQ(Files(work / "fr"),
              (std::vector<std::string>{"seed1_K0.2_T0.5_S-0.5", "seed1_K0.2_T0.5_S-0.5_L8",
                                        "seed1_K0.2_T0.5_S-0.5_L8_initdroplet:3", "seed1_K0.2_T0.5_S-0.5_initdroplet:3",
                                        "seed2_K0.2_T0.5_S-0.5", "seed2_K0.2_T0.5_S-0.5_L8",
                                        "seed2_K0.2_T0.5_S-0.5_L8_initdroplet:3",
                                        "seed2_K0.2_T0.5_S-0.5_initdroplet:3"}));

    // A picture start is named by its file, without folder or extension.
    const fs::path start = work / "stripes.png";
    // An 8-pixel-wide gray picture whose columns alternate between 0 and 1, used as a start.
    WriteTestPng(start, 8, PNG_COLOR_TYPE_GRAY, 1, false, [](int x, int) { return x % 2; });
    Table({"--sweeps", "1", "--L", "8", "--init", start.string(), "--seed", "1,2", "--image",
           (work / "end.png").string()});
    // The start appears in each image name as its file stem, stripes.
    for (const char* seed : {"1", "2"})
        EXPECT_TRUE(fs::is_regular_file(work / ("end-seed" + std::string(seed) + "_K0.2_T0.5_S-0.5_L8_initstripes.png")));
}

// On a terminal a scan shows the sweeps done of all its sweeps, the rate
// and the time left on one line, rewritten in place.
TEST_F(Headless, AScanShowsItsProgressOnATerminal)
{
    // A pseudo-terminal pair: the runner writes to the slave side, and the test reads the master.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    // Lines come every 250 ms and whenever a job ends.
    const pid_t pid = Start({"--sweeps", "2000", "--L", "128", "--seed", "1-4", "--jobs", "2"}, 0, [terminal] {
        const int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        dup2(fd, STDERR_FILENO);
    });
    std::string shown;
    char buffer[4096];
    // Reads until the master reports end or an error, which on Linux happens once every process
    // holding the slave has closed it, that is, when the runner ends.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<std::size_t>(n));
    close(master);
    const Result run = Wait(pid, 0, Promptly);
    EXPECT_EQ(run.status, 0);
    // Lines end in \r and are rewritten; the last is cleared.
    std::vector<long long> done;
    std::istringstream lines(shown);
    // Splits on \r, because each progress line is rewritten after a carriage return rather than
    // ended with a newline.
    for (std::string line; std::getline(lines, line, '\r');) {
        // Other pieces, such as the opening line or the clearing of the last line, are skipped.
        if (!line.starts_with("sweeps "))
            continue;
        long long sweeps = -1, all = -1;
        double rate = 0.0;
        long h = 0, m = 0, s = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "sweeps %lld of %lld, %lf sweeps/s, %ld:%ld:%ld left", &sweeps, &all,
                              &rate, &h, &m, &s),
                  6)
            << line;
        // The total is all sweeps of the scan: 4 jobs times 2000 sweeps.
        EXPECT_EQ(all, 8000);
        EXPECT_GT(rate, 0.0);
        done.push_back(sweeps);
    }
    ASSERT_FALSE(done.empty()) << shown;
    // The count of sweeps done never goes back and never passes the total.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_LE(done.back(), 8000);
    EXPECT_NE(shown.find("4 jobs of 2000 sweeps on 2 workers"), std::string::npos) << shown;
}

}  // namespace

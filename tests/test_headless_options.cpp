// The runner's options and refusals: bad input refused with status 2
// before any job, --help and --version, one-line messages, names checked
// before any job, closed standard streams.

#include "HeadlessRun.h"

namespace {

TEST_F(Headless, BadInputIsRefusedBeforeAnyJob)
{
    // One image path shared by the cases where the table would land on the image's own name.
    const std::string png = (work / "out.png").string();
    const std::string blocker = (work / "plain-file").string();
    // A regular file where a folder is expected: paths below it (blocker + "/frames") cannot be
    // made, and using it as the frames folder itself is refused.
    std::ofstream(blocker) << "not a folder";
    // A picture of the wrong size for one of the sides it is paired with.
    WriteTestPng(blocker + ".png", 64, PNG_COLOR_TYPE_GRAY, 1, false, [](int, int) { return 0; });
    // Outside `work`: a FIFO, and a folder where a table's record would go.
    const std::string fifo = (dir / "fifo").string();
    // The FIFO is the table path in the --checkpoint-every case, whose refusal must say "regular".
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A folder sits where the record of dir/x.csv would be written, so the last case must name
    // x.csv.json and be refused before any job.
    fs::create_directory(dir / "x.csv.json");
    // Never made by any case; it stands for a valid table path in the --checkpoint-every, --resume
    // and --metadata cases.
    const std::string table = (work / "t.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string named;  // what the message must mention
    };
    // Limits count jobs over all lists combined: seeds 1-50000 with three K values make 150000
    // jobs, over 100000 though each list alone is under it; likewise T 0:1:60000 (60001 values)
    // times S 0:1:2 (3 values) is 180003. The 2147483648 case is one past the largest 32-bit int,
    // so the message must quote the bound and the value.
    const std::vector<Case> cases = {
        {{"--sweeps", "3", "--bogus", "2"}, "--bogus"},
        {{"--sweeps"}, "--sweeps"},
        {{"--sweeps", "3", "--every"}, "--every"},
        {{"--sweeps", "three"}, "three"},
        {{"--sweeps", "2147483648"}, "--sweeps must be at most 2147483647, not 2147483648"},
        {{"--sweeps", "3", "--every", "0"}, "--every"},
        {{"--every", "2"}, "--sweeps"},
        {{"--sweeps", "3", "--sweeps", "4"}, "twice"},
        {{"--sweeps", "3", "--K", "0.1,,0.2"}, "0.1,,0.2"},
        {{"--sweeps", "3", "--K", "0.1,"}, "0.1,"},
        {{"--sweeps", "3", "--K", "0.2x"}, "0.2x"},
        {{"--sweeps", "3", "--K", "-0"}, "--K"},
        {{"--sweeps", "3", "--rule", "imitation"}, "--rule"},
        {{"--sweeps", "3", "--rule", ""}, "--rule"},
        {{"--sweeps", "3", "--K", "-0.2"}, "--K"},
        {{"--sweeps", "3", "--K", "inf"}, "finite"},
        {{"--sweeps", "3", "--K", "nan"}, "finite"},
        {{"--sweeps", "3", "--T", "1e999"}, "finite"},
        {{"--sweeps", "3", "--S", "-inf"}, "finite"},
        {{"--sweeps", "3", "--K", "0.1,0.10"}, "more than once"},
        {{"--sweeps", "3", "--seed", "0"}, "--seed"},
        {{"--sweeps", "3", "--seed", "2147483647"}, "2147483647"},
        {{"--sweeps", "3", "--seed", "1-"}, "--seed"},
        {{"--sweeps", "3", "--seed", "1-5-7"}, "--seed"},
        {{"--sweeps", "3", "--seed", "9-3"}, "empty"},
        {{"--sweeps", "3", "--seed", "1-3,2"}, "more than once"},
        {{"--sweeps", "3", "--seed", "1-2000000000"}, "100000"},
        {{"--sweeps", "3", "--seed", "1-50000", "--K", "0.1,0.2,0.3"}, "100000"},
        {{"--sweeps", "3", "--shard", "2/2"}, "--shard"},
        {{"--sweeps", "3", "--shard", "0/0"}, "--shard"},
        {{"--sweeps", "3", "--shard", "1"}, "--shard"},
        {{"--sweeps", "3", "--jobs", "0"}, "--jobs"},
        {{"--sweeps", "3", "--frame-every", "2"}, "--frames"},
        {{"--sweeps", "3", "--frames", blocker + "/frames"}, blocker},
        {{"--sweeps", "3", "--seed", "1,2", "--frames", blocker}, blocker},
        {{"--sweeps", "3", "--image", (work / "out.jpg").string()}, ".png"},
        {{"--sweeps", "3", "--image", (work / "png").string()}, ".png"},
        {{"--sweeps", "3", "--image", (work / "missing" / "out.png").string()}, "missing"},
        {{"--sweeps", "3", "--output", (work / "missing" / "t.csv").string()}, "missing"},
        {{"--sweeps", "3", "--L", "7"}, "--L"},
        {{"--sweeps", "3", "--L", "4097"}, "4097"},
        {{"--sweeps", "3", "--L", "64.5"}, "64.5"},
        {{"--sweeps", "3", "--L", "64,x"}, "'x'"},
        {{"--sweeps", "3", "--L", "64,64"}, "more than once"},
        {{"--sweeps", "3", "--init", "randomly"}, "randomly"},
        {{"--sweeps", "3", "--init", "density:1.5"}, "density:1.5"},
        {{"--sweeps", "3", "--init", "density:-0.1"}, "density:-0.1"},
        {{"--sweeps", "3", "--init", "density:nan"}, "density:nan"},
        {{"--sweeps", "3", "--init", "density:"}, "density:"},
        {{"--sweeps", "3", "--init", "droplet:-1"}, "negative"},
        {{"--sweeps", "3", "--init", "stripe:-2"}, "negative"},
        {{"--sweeps", "3", "--init", "stripe:2.5"}, "stripe:2.5"},
        {{"--sweeps", "3", "--init", "random,random"}, "more than once"},
        {{"--sweeps", "3", "--init", (work / "absent.png").string()}, "absent.png"},
        {{"--sweeps", "3", "--L", "64,600", "--init", blocker + ".png"}, "plain-file.png"},
        {{"--sweeps", "3", "--T", "+-0.2"}, "+-0.2"},
        {{"--sweeps", "3", "--output", work.string()}, "directory"},
        // The table would replace a picture.
        {{"--sweeps", "3", "--image", png, "--output", png}, png},
        {{"--sweeps", "3", "--image", png, "--output", (work / "." / "out.png").string()}, png},
        {{"--sweeps", "3", "--seed", "1,2", "--image", png, "--output", (work / "out-seed2_K0.2_T0.5_S-0.5.png").string()},
         "out-seed2_K0.2_T0.5_S-0.5.png"},
        {{"--sweeps", "3", "--frames", (work / "f").string(), "--output", (work / "f" / "sweep-000003.png").string()},
         "sweep-000003.png"},
        {{"--sweeps", "3", "--seed", "1,2", "--frames", (work / "f").string(), "--output",
          (work / "f" / "seed2_K0.2_T0.5_S-0.5" / "sweep-000000.png").string()},
         "seed2_K0.2_T0.5_S-0.5/sweep-000000.png"},
        {{"--sweeps", "3", "--frames", (work / "t.csv").string(), "--output", (work / "t.csv").string()}, "t.csv"},
        // Refused after the folders for the frames were made: they go again.
        {{"--sweeps", "3", "--seed", "1-3", "--frames", (work / "fr").string(), "--output",
          (work / "nodir" / "x.csv").string()},
         "nodir"},
        {{"--sweeps", "3", "--frames", (work / "a" / "b" / "c").string(), "--output", (work / "nodir" / "x.csv").string()},
         "nodir"},
        {{"--sweeps", "3", "--seed", "1,2147483646", "--frames", (work / "fr").string(), "--image",
          (work / (std::string(221, 'c') + ".png")).string()},
         "File name too long"},
        // Schedules, --until, flags.
        {{"--sweeps", "3", "--every", "log:0"}, "log:0"},
        {{"--sweeps", "3", "--every", "log:x"}, "log:x"},
        {{"--sweeps", "3", "--every", "log2"}, "log2"},
        {{"--sweeps", "3", "--frames", (work / "fr").string(), "--frame-every", "log:"}, "log:"},
        {{"--sweeps", "3", "--until", "forever"}, "forever"},
        {{"--sweeps", "3", "--until", "majority:0.5"}, "majority:0.5"},
        {{"--sweeps", "3", "--until", "majority:1.01"}, "majority:1.01"},
        {{"--sweeps", "3", "--until", "majority:x"}, "x"},
        {{"--sweeps", "3", "--clusters=yes"}, "--clusters"},
        {{"--sweeps", "3", "--clusters", "--clusters"}, "twice"},
        // Ranges of reals.
        {{"--sweeps", "3", "--K", "0.1:0:0.5"}, "step of 0"},
        {{"--sweeps", "3", "--T", "0.5:0.1:0.1"}, "away"},
        {{"--sweeps", "3", "--K", "-0.2:0.1:0.5"}, "at least 0"},
        {{"--sweeps", "3", "--S", "0:*2:1"}, "from 0"},
        {{"--sweeps", "3", "--S", "1:*1:2"}, "ratio"},
        {{"--sweeps", "3", "--K", "1:1:100001"}, "100000"},
        {{"--sweeps", "3", "--T", "0:1:60000", "--S", "0:1:2"}, "100000"},
        {{"--sweeps", "3", "--K", "0.1:0.1:0.3,0.2"}, "more than once"},
        {{"--sweeps", "3", "--T", "0.1:x:0.3"}, "'x'"},
        {{"--sweeps", "3", "--init", "density:0:0.5:1.5"}, "density:1.5"},
        {{"--sweeps", "3", "--init", "density:0.5:-0.5:1"}, "away"},
        // Checkpoints and records.
        {{"--sweeps", "3", "--checkpoint-every", "10"}, "--output"},
        {{"--sweeps", "3", "--checkpoint-every", "0", "--output", table}, "--checkpoint-every"},
        {{"--sweeps", "3", "--checkpoint-every", "5", "--output", fifo}, "regular"},
        {{"--sweeps", "3", "--resume"}, "--resume"},
        {{"--sweeps", "3", "--resume", "--output", table}, "--checkpoint-every"},
        {{"--sweeps", "3", "--metadata", table, "--output", table}, "--metadata"},
        {{"--sweeps", "3", "--metadata", work.string()}, "not a regular file"},
        {{"--sweeps", "3", "--metadata", (work / "missing" / "m.json").string()}, "missing"},
        {{"--sweeps", "3", "--metadata", ""}, "--metadata"},
        {{"--sweeps", "3", "--output", (dir / "x.csv").string()}, "x.csv.json"},
    };
    // Each case gets a fresh run, and every check below applies to it: status 2, nothing on
    // standard output, one newline-ended line on standard error that holds the case's expected
    // text, and a `work` folder left as it was.
    for (const Case& c : cases) {
        // Labels any failure with the arguments of the case that produced it.
        SCOPED_TRACE(Joined(c.args));
        const Result run = RunHeadless(c.args);
        // Status 2 is the refusal of input. The tests below use 1 for a failure to write after the
        // input was accepted.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        // The folder must hold only the two fixtures, so a refusal that comes after frame folders
        // were made must also remove them.
        EXPECT_EQ(Files(work), (std::vector<std::string>{"plain-file", "plain-file.png"})) << "a file was left";
    }
}

TEST_F(Headless, HelpAndVersion)
{
    const Result help = RunHeadless({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: coordgame-headless --sweeps N")) << help.out;
    // The header, wrapped after a comma where it is long.
    std::string header = help.out.substr(help.out.find("with the header"));
    header = header.substr(header.find('\n') + 1);
    header = header.substr(0, header.find("\nand, for each job"));
    // Wrapping adds newlines and indentation, so spaces and newlines are stripped before the
    // comparison. The match therefore holds only if Header itself has neither.
    std::erase(header, ' ');
    std::erase(header, '\n');
    EXPECT_EQ(header, Header);
    EXPECT_EQ(help.err, "");
    const Result version = RunHeadless({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version text has a second line naming the sweep path chosen at run time.
    EXPECT_EQ(version.out, "coordgame-headless " COORDGAME_VERSION "\nsweep: " +
                               std::string(SweepPathName(BestSweepPath())) + "\n");
    // Text that cannot be written is said so in one line, with exit status 1.
    for (const char* option : {"--help", "--version"}) {
        // In the child, standard output is pointed at /dev/full, where every write fails with "No
        // space left on device".
        const Result full = Wait(Start({option}, 0, [] {
            const int fd = open("/dev/full", O_WRONLY);
            dup2(fd, STDOUT_FILENO);
        }));
        // A failed write of help or version text is a failure (1), not a refusal of input (2).
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_EQ(Lines(full.err).size(), 1u) << full.err;
        EXPECT_NE(full.err.find("No space left"), std::string::npos) << full.err;
    }
    // One worker is one worker.
    const Result scan = RunHeadless({"--sweeps", "1", "--L", "8", "--seed", "1,2", "--jobs", "1"});
    EXPECT_EQ(scan.status, 0);
    // With --jobs 1 the summary must say "1 worker" even though there are two jobs.
    EXPECT_NE(scan.err.find("2 jobs of 1 sweeps on 1 worker,"), std::string::npos) << scan.err;
}

TEST_F(Headless, OutputNamesAreCheckedBeforeAnyJobAndKeptByteForByte)
{
    // The longest name the folder takes is written, one longer refused at once.
    const std::string longest = std::string(251, 'a') + ".png";
    EXPECT_FALSE(Table({"--sweeps", "1", "--image", (work / longest).string()}).empty());
    EXPECT_TRUE(fs::exists(work / longest));
    fs::remove(work / longest);
    const Result tooLong = RunHeadless({"--sweeps", "1", "--image", (work / ("b" + longest)).string()});
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_EQ(tooLong.out, "");
    EXPECT_NE(tooLong.err.find("File name too long"), std::string::npos) << tooLong.err;

    // A scan whose first image name fits but whose last does not is refused
    // before any job runs.
    const std::string first = "-seed1_K0.2_T0.5_S-0.5.png";
    const std::string last = "-seed2147483646_K0.12345678901234568_T0.5_S-0.5.png";
    // The last name is 51 bytes, so the stem is 205 and stem + last is 256, one over the 255 that
    // worked above. Stem + first is 231 and fits, so only a check of every job's name catches
    // this.
    const std::string stem(256 - last.size(), 'c');
    const Result scan = RunHeadless({"--sweeps", "1", "--seed", "1,2147483646", "--K", "0.2,0.12345678901234568",
                                     "--image", (work / (stem + ".png")).string()});
    EXPECT_EQ(scan.status, 2) << scan.err;
    EXPECT_EQ(scan.out, "");
    // The message quotes the full over-long name, not the stem given on the command line.
    EXPECT_NE(scan.err.find(stem + last), std::string::npos) << scan.err;
    EXPECT_EQ(Files(work), std::vector<std::string>{});

    // Names that are not UTF-8 are used as given.
    const std::string image = "\xff.png";
    const std::string frames = "d\xfe";
    const std::string table = "t\xfd.csv";
    // Even with --sweeps 0 the runner writes the image, a frame for sweep 0, the table and its
    // record.
    const Result odd = RunHeadless({"--sweeps", "0", "--image", (work / image).string(), "--frames",
                                    (work / frames).string(), "--output", (work / table).string()});
    EXPECT_EQ(odd.status, 0) << odd.err;
    // The expected order is byte order, which puts the name starting with the highest byte last.
    EXPECT_EQ(Files(work), (std::vector<std::string>{frames, table, table + ".json", image}));
    EXPECT_EQ(Files(work / frames), std::vector<std::string>{"sweep-000000.png"});

    // The table may go into the folder the run makes for its frames.
    const fs::path inFrames = work / "g" / "t.csv";
    // The frames folder `g` does not exist yet, so the table's folder appears only once the run
    // makes it.
    const Result withFrames = RunHeadless({"--sweeps", "1", "--frames", (work / "g").string(), "--output", inFrames.string()});
    EXPECT_EQ(withFrames.status, 0) << withFrames.err;
    // Writing the table into the frames folder changes none of its rows: it matches a plain run of
    // the same sweeps on standard output.
    EXPECT_EQ(ReadFile(inFrames), Table({"--sweeps", "1"}));
    EXPECT_EQ(Files(work / "g"),
              (std::vector<std::string>{"sweep-000000.png", "sweep-000001.png", "t.csv", "t.csv.json"}));
}

TEST_F(Headless, FoldersThatCannotBeWrittenAreRefusedBeforeAnyJob)
{
    // As root every folder is writable, so the runner then runs as nobody.
    const bool root = geteuid() == 0;
    // Gives group and others search permission on `dir`, so a runner running as nobody can reach
    // the paths below it.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const fs::path locked = work / "locked";
    fs::create_directory(locked);
    // Nobody may write in `locked`, but everyone may list and enter it, so opening a file there
    // fails with "Permission denied".
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const ChildSetup asNobody = [root] {
        // 125 is not a status the test accepts, so a failure to drop privileges shows as a failed
        // check rather than a pass as root.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
    };
    for (const std::vector<std::string>& output :
         {std::vector<std::string>{"--image", (locked / "end.png").string()},
          {"--frames", (locked / "frames").string()},
          {"--output", (locked / "table.csv").string()}}) {
        // The large sweep count makes any run that got as far as its jobs take long. Status 2 with
        // no output shows it stopped first.
        std::vector<std::string> args = {"--sweeps", "100000"};
        args.insert(args.end(), output.begin(), output.end());
        SCOPED_TRACE(Joined(args));
        const Result run = Wait(Start(args, 0, asNobody), 0, Promptly);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
        // Nothing may be created inside the locked folder, not even a partial file.
        EXPECT_EQ(Files(locked), std::vector<std::string>{});
    }
}

TEST_F(Headless, ClosedStandardStreamsAreOpenedOnDevNull)
{
    for (const bool scan : {false, true}) {
        // The first run, with every stream open, writes reference images into dir/reference to
        // compare against.
        std::vector<std::string> args = {"--sweeps", "1", "--image", (dir / "reference" / "end.png").string()};
        if (scan)
            args.insert(args.end(), {"--seed", "5,6"});
        fs::remove_all(dir / "reference");
        fs::create_directories(dir / "reference");
        // `rows` is the table as printed on an open standard output.
        const std::string rows = Table(args);
        const std::vector<std::string> images = Files(dir / "reference");
        // args[3] is the value of --image. It now points into `work` so the reference stays.
        args[3] = (work / "end.png").string();
        // Closes standard output alone, standard error alone, then all three.
        for (const std::vector<int>& closed : {std::vector<int>{1}, {2}, {0, 1, 2}}) {
            SCOPED_TRACE(Joined(args) + "with " + std::to_string(closed.size()) + " closed");
            fs::remove_all(work);
            fs::create_directory(work);
            const Result run = Wait(Start(args, 0, [&closed] {
                for (const int fd : closed)
                    close(fd);
            }), 0, Promptly);
            EXPECT_EQ(run.status, 0);
            // Only with standard error closed is standard output still open to compare. The table
            // there must be byte-for-byte the reference.
            if (closed.size() == 1 && closed[0] == 2) {
                EXPECT_EQ(run.out, rows);
            }
            // ASSERT stops here when the set of image names differs, before comparing their bytes.
            ASSERT_EQ(Files(work), images);
            for (const std::string& image : images)
                EXPECT_TRUE(ReadFile(work / image) == ReadFile(dir / "reference" / image)) << image << " differs";
        }
    }
}

TEST_F(Headless, MessagesStayOneLineAndNameTheCause)
{
    const std::string blocker = (work / "plain-file").string();
    std::ofstream(blocker) << "not a folder";
    // A picture of the wrong size for one of the sides it is paired with.
    WriteTestPng(blocker + ".png", 64, PNG_COLOR_TYPE_GRAY, 1, false, [](int, int) { return 0; });
    // Each argument carries control bytes: a newline in a K value, CR and ESC in an option name, a
    // newline in an image path, DEL and a newline in a frames path.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sweeps", "1", "--K", "0.1\n0.2"},
          {"--sweeps", "1", "--bogus\r\x1b[2J"},
          {"--sweeps", "1", "--image", (work / "a\nb.jpg").string()},
          {"--sweeps", "1", "--frames", blocker + "/\x7f\n"}}) {
        SCOPED_TRACE(Joined(args));
        const Result run = RunHeadless(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        // The message may hold none of these bytes raw, and must show at least one of them in \x
        // form. That keeps the message to one line and keeps a terminal from acting on it.
        EXPECT_EQ(run.err.find_first_of("\r\x1b\x7f"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("\\x"), std::string::npos) << run.err;
    }

    // A picture that cannot be written is refused with the reason.
    const ChildSetup smallFiles = [] {
        // Files may grow to 8192 bytes at most. Ignoring SIGXFSZ turns an over-large write into an
        // EFBIG error ("File too large") instead of killing the process.
        const rlimit limit{8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    };
    for (const bool scan : {false, true}) {
        fs::remove_all(work);
        fs::create_directory(work);
        std::vector<std::string> args = {"--sweeps", "0", "--image", (work / "end.png").string()};
        if (scan)
            args.insert(args.end(), {"--seed", "1,2"});
        SCOPED_TRACE(Joined(args));
        const Result run = Wait(Start(args, 0, smallFiles), 0, Promptly);
        // The input was valid, so this is a failure (1), not a refusal (2).
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot write image"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        // The reason is given in the runner's words; none of libpng's own text reaches standard
        // error.
        EXPECT_EQ(run.err.find("libpng"), std::string::npos) << run.err;
        // The failed image is removed, in both the single and the scan case.
        EXPECT_EQ(Files(work), std::vector<std::string>{});
    }
}

}  // namespace

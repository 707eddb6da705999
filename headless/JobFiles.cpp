#include "JobFiles.h"

#include <cstdio>

std::string JobImagePath(const Options& options, const JobSpec& job)
{
    if (options.image.empty() || !IsScan(options))
        return options.image;
    const std::size_t stem = options.image.size() - 4;
    return options.image.substr(0, stem) + "-" + JobName(job) + options.image.substr(stem);
}

std::string JobFramesDir(const Options& options, const JobSpec& job)
{
    if (options.frames.empty() || !IsScan(options))
        return options.frames;
    return options.frames + "/" + JobName(job);
}

int FrameDigits(int sweeps)
{
    int digits = 1;
    for (int rest = sweeps; rest >= 10; rest /= 10)
        ++digits;
    return digits < 6 ? 6 : digits;
}

std::string FrameName(int sweep, int digits)
{
    char name[32];
    std::snprintf(name, sizeof name, "sweep-%0*d.png", digits, sweep);
    return name;
}


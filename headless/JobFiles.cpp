/*
 * Gives a job its image path and snapshot folder: unchanged for one job, else the job's name goes
 * before the image's last four characters, or becomes a subfolder.
 */
#include "JobFiles.h"

std::string JobImagePath(const Options& options, const JobSetup& job)
{
    if (options.image.empty() || !IsScan(options))
        return options.image;
    const std::size_t stem = options.image.size() - 4;
    return options.image.substr(0, stem) + "-" + JobName(job) + options.image.substr(stem);
}

std::string JobFramesDir(const Options& options, const JobSetup& job)
{
    if (options.frames.empty() || !IsScan(options))
        return options.frames;
    return options.frames + "/" + JobName(job);
}

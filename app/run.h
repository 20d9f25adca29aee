#pragma once

#include "output/imaging.h"

// Exit status of a run: 0 done or nothing to do, 1 usage, 2 the run failed.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// An angle this small is left as it is.
bool within_minimum(double angle, float minimum);

// One whole run on the command line's arguments.
int run(int argc, const char *const argv[],
        const ComponentFactory &create = create_imaging_component);

#pragma once

#include "straighten/imaging.h"

#include <iosfwd>

// Exit status of a run: 0 done or nothing to do, 1 usage, 2 the run failed.
constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

// An angle this small is left as it is.
bool within_minimum(double angle, float minimum);

// One whole run on the command line's arguments. The run's lines go to
// console; warnings that are no run line (a settings file that cannot be
// opened, a log that cannot be written) go to errors.
int run(int argc, const char *const argv[], std::ostream &console, std::ostream &errors,
        const ComponentFactory &create = create_imaging_component);

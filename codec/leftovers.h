// The hidden files a save makes beside its target, and how a later save of
// the same target tells a dead saver's leftovers from a live one's and
// removes them. Internal to the codec; docs/saving.md tells the whole rule.
//
// A save's temporary is ".NAME.vantrel-PID-START-RANDOM.tmp" and its backup
// of a file written in place ".NAME.vantrel-PID-START-RANDOM.old": PID and
// START (the process's start time in clock ticks, from /proc) name the
// process that made it, and that process holds an flock on the file while it
// works. A leftover is its owner's only when both say so: the process is
// gone (or another one has its number) and the lock can be taken.
#pragma once

#include <string>
#include <vector>

#include "descriptor.h"

namespace vantrel {

enum class Leftover { Temporary, Backup };

// A fresh name for a temporary or a backup of `name`, made by this process.
std::string leftoverName(const std::string& name, Leftover kind);

// A backup a dead save left, open and locked by this process.
struct DeadBackup {
    std::string name;
    Descriptor file;
};

// Removes the temporaries of `name` in the folder `dir` that dead saves of
// this user left, and returns their backups (which hold the image from
// before an in-place write that may not have completed), each open for
// reading and locked. Leaves alone what is not a regular file of this user,
// what a live process made, and everything when /proc cannot tell.
std::vector<DeadBackup> collectLeftovers(int dir, const std::string& name);

}  // namespace vantrel

// kernel.h - the kernel and file services the engine takes from the system.
//
// File names follow Windows' rules on every system: letter case does not matter and "\" separates
// folders. Where names are case-sensitive (Linux), a name that does not exist exactly as given is
// looked up folder by folder ignoring case, an exact match first; on Windows the system does this.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// The file or folder `name` stands for under Windows' rules; the name itself when nothing on disk
// matches it (so that it can be created).
std::string ResolveFileName(const std::string& name);

// True when `name` is an existing regular file under Windows' rules.
bool FileExists(const std::string& name);

// Opens `name` (under Windows' rules) as std::fopen does with `mode`, sharing it with readers
// only: while it is open nobody else may write to it (where the system has sharing modes). Null
// on failure, with errno set.
std::FILE* OpenSharedFile(const std::string& name, const char* mode);

// The local date and time in the user's long date and long time formats, for the log.
std::string LocalDateTimeText();

}  // namespace platform

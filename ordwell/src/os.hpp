#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

// The few operating-system services the library needs; os_posix.cpp and os_win32.cpp implement
// them.
namespace ordwell::detail {

// The process's arguments, program path first, as the OS delivers them: raw bytes on POSIX (from
// the C runtime, else /proc/self/cmdline), UTF-8 converted from the wide command line on
// Windows. Fails with the OS's error when they can't be had.
[[nodiscard]] boost::system::result<std::vector<std::string>> process_arguments();

// The file opened for binary reading, or the OS's error (an errno value).
[[nodiscard]] boost::system::result<std::FILE*> open_for_reading(const std::filesystem::path& p);

// Makes the stream write LF as LF; Windows' text mode would write CR LF.
void use_binary_mode(std::FILE* stream);

} // namespace ordwell::detail

#include "os.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include <sys/stat.h>

namespace ordwell::detail {

namespace {
boost::system::error_code last_errno() {
    const int e = errno;
    return {e != 0 ? e : EIO, boost::system::generic_category()};
}

// Kept for the whole run; never freed, so no destructor order can take it away.
const std::vector<std::string>* captured_arguments = nullptr;

// glibc hands every .init_array function the arguments main() gets, so the command line is known
// without /proc, which a sandbox may lack. They are copied now, before anything (getopt, a test
// framework) can reorder or shorten argv.
void capture_arguments(int argc, char** argv, char**) noexcept {
    if (argv == nullptr || argc <= 0)
        return;
    try {
        auto* args = new std::vector<std::string>();
        for (int i = 0; i < argc && argv[i] != nullptr; ++i)
            args->emplace_back(argv[i]);
        captured_arguments = args;
    } catch (const std::bad_alloc&) {
        // /proc/self/cmdline is the other way to the command line.
    }
}
[[gnu::section(".init_array"),
  gnu::used]] void (*const capture_arguments_entry)(int, char**, char**) = &capture_arguments;
} // namespace

boost::system::result<std::vector<std::string>> process_arguments() {
    if (captured_arguments != nullptr)
        return *captured_arguments;
    std::vector<std::string> args;
    // A C library that passes nothing to .init_array: Linux keeps the untouched argument vector
    // here, each argument ended by a NUL.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen("/proc/self/cmdline", "rb"),
                                                      &std::fclose);
    if (!f)
        return last_errno();
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;)
        bytes.append(buffer, n);
    if (std::ferror(f.get()))
        return last_errno();
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        args.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    // Not even the program path: this is not the command line.
    if (args.empty())
        return boost::system::error_code(ENOENT, boost::system::generic_category());
    return args;
}

boost::system::result<std::FILE*> open_for_reading(const std::filesystem::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (f == nullptr)
        return last_errno();
    // fopen accepts a directory here; refuse it now rather than fail on the first read.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return boost::system::error_code(EISDIR, boost::system::generic_category());
    }
    return f;
}

void use_binary_mode(std::FILE*) {}

} // namespace ordwell::detail

#include "os.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace ordwell::detail {

namespace {
boost::system::error_code last_errno() {
    const int e = errno;
    return {e != 0 ? e : EIO, boost::system::generic_category()};
}
} // namespace

std::vector<std::string> process_arguments() {
    // Linux keeps the untouched argument vector here, each argument ended by a NUL.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen("/proc/self/cmdline", "rb"),
                                                      &std::fclose);
    std::vector<std::string> args;
    if (!f)
        return args;
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;)
        bytes.append(buffer, n);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos)
            end = bytes.size();
        args.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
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

#include "platform/programs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pacely::platform {
namespace {

boost::system::error_code error_of(int e) noexcept {
    return {e, boost::system::system_category()};
}

} // namespace

boost::system::result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return error_of(errno);
    // flock locks belong to the open file, so two threads of one process exclude each other too.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int e = errno;
            ::close(fd);
            return error_of(e);
        }
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

boost::system::result<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return error_of(ec.value());
    return path;
}

boost::system::result<void*, std::string> module_function(const std::filesystem::path& file,
                                                          const char* symbol) {
    void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return std::string(::dlerror());
    void* function = ::dlsym(module, symbol);
    if (function == nullptr)
        return std::string(::dlerror());
    return function;
}

std::string program_file_name(std::string_view name) {
    return std::string(name);
}

boost::system::error_code make_shim(const std::filesystem::path& program,
                                    const std::filesystem::path& shim) {
    if (::symlink(program.c_str(), shim.c_str()) != 0)
        return error_of(errno);
    return {};
}

bool starts_program(const std::filesystem::path& path, const std::filesystem::path& program) {
    std::error_code ec;
    return std::filesystem::equivalent(path, program, ec);
}

bool is_program(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> path_folders() {
    std::vector<std::filesystem::path> folders;
    const char* list = std::getenv("PATH");
    if (list == nullptr)
        return folders;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        const std::string_view folder = rest.substr(0, end);
        if (!folder.empty())
            folders.emplace_back(std::string(folder));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return folders;
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

boost::system::error_code set_environment_value(const char* name, const std::string& value) {
    if (::setenv(name, value.c_str(), 1) != 0)
        return error_of(errno);
    return {};
}

boost::system::result<int> run_in_place(std::span<const std::string> command) {
    std::vector<char*> argv;
    for (const auto& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    return error_of(errno);
}

Shell native_shell() noexcept {
    return Shell::Posix;
}

bool stdin_carries_input() {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0)
        return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode);
}

} // namespace pacely::platform

// Starts many copies of one program at once and reads every copy's standard error through epoll
// on a few threads, noting when each line arrives.
// Usage: many [-r READERS] [-w SPAWNERS] [-T TIMEOUT_S] [-m] -n COPIES -l LINES -s STEP_MS OUT
//             PROGRAM [ARGS...]
// Each copy is to write LINES lines, line i due STEP_MS * i after the first. OUT gets a first
// line "# key value ..." of the whole run's figures, then one line per copy: nanoseconds from
// just before its spawn to its first line, its latest line's lateness, its line count and its
// exit status. A line's lateness is its arrival less its time on the schedule, counted from the
// copy's least late line: the copy's own clock starts somewhere in its start-up, which a reader
// can't see, and no line comes early.
// -m adds the proportional set size of the copies, summed from /proc/PID/smaps_rollup half a
// second after the last spawn (that round's timing is then not to be used). Standard output
// goes to /dev/null. The open-files limit is raised only as far as the copies' pipes need. Past
// TIMEOUT_S (default 120) every copy still running is killed; every copy is reaped before exit.
// The copies are spawned by SPAWNERS processes forked first, whose descriptor tables stay small,
// and which hand each pipe over: a spawn from a process holding thousands of pipes copies its
// whole table each time, and 10,000 spawns would take seconds.
// Exits 0 when every copy ended with status 0 and wrote LINES lines.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Copy {
    pid_t pid = -1;
    int fd = -1;
    std::int64_t spawned_ns = 0;
    std::vector<std::int64_t> arrivals;
    int status = -1;
    bool added = false;
};

struct Run {
    int copies = 0;
    int lines = 0;
    std::int64_t step_ns = 0;
    std::int64_t deadline_ns = 0;
    char** argv = nullptr;
    std::vector<Copy> copy;
    std::vector<int> epolls;
    std::atomic<int> spawned{0};
    std::atomic<int> ended{0};
    std::atomic<bool> failed{false};
    std::atomic<std::int64_t> all_spawned_ns{0};
};

// What a spawner tells the harness: a copy spawned (with its pipe), a copy ended, or all done.
struct Note {
    enum Kind : int { Spawned, Ended, Done } kind;
    int index;
    pid_t pid;
    int status;
    std::int64_t spawned_ns;
};

void send_note(int sock, const Note& note, int fd = -1) {
    iovec part{const_cast<Note*>(&note), sizeof note};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    }
    while (sendmsg(sock, &msg, 0) < 0 && errno == EINTR) {
    }
}

// The spawner process: copies first, first + stride, ... of the run, then reaps them all.
[[noreturn]] void spawner(const Run& run, int first, int stride, int sock) {
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::pair<pid_t, int>> spawned;
    for (int i = first; i < run.copies; i += stride) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            std::perror("many: pipe2");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, devnull, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        Note note{Note::Spawned, i, -1, 0, now_ns()};
        const int err = posix_spawn(&note.pid, run.argv[0], &actions, nullptr, run.argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (err != 0) {
            std::fprintf(stderr, "many: spawn %d: %s\n", i, std::strerror(err));
            close(fds[0]);
            break;
        }
        send_note(sock, note, fds[0]);
        close(fds[0]);
        spawned.emplace_back(note.pid, i);
    }
    for (const auto& [pid, index] : spawned) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        send_note(sock, Note{Note::Ended, index, pid,
                             WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), 0});
    }
    send_note(sock, Note{Note::Done, 0, 0, 0, 0});
    _exit(0);
}

// Takes one spawner's notes: each spawned copy's pipe joins an epoll instance, each end's status
// is kept; returns once the spawner is done.
void take_notes(Run& run, int sock) {
    for (;;) {
        Note note{};
        iovec part{&note, sizeof note};
        msghdr msg{};
        msg.msg_iov = &part;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof note) || note.kind == Note::Done)
            return;
        Copy& c = run.copy[static_cast<std::size_t>(note.index)];
        if (note.kind == Note::Ended) {
            c.status = note.status;
            continue;
        }
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        if (cm == nullptr || cm->cmsg_type != SCM_RIGHTS) {
            run.failed = true;
            continue;
        }
        std::memcpy(&c.fd, CMSG_DATA(cm), sizeof c.fd);
        c.pid = note.pid;
        c.spawned_ns = note.spawned_ns;
        c.arrivals.reserve(static_cast<std::size_t>(run.lines));
        fcntl(c.fd, F_SETFL, O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = static_cast<std::uint32_t>(note.index);
        c.added = true;
        epoll_ctl(run.epolls[static_cast<std::size_t>(note.index) % run.epolls.size()],
                  EPOLL_CTL_ADD, c.fd, &ev);
        if (++run.spawned == run.copies)
            run.all_spawned_ns = now_ns();
    }
}

// Reads the copies on one epoll instance until all copies have ended or the deadline passed;
// gives the thread's CPU time in seconds.
double read_copies(Run& run, int epoll) {
    static thread_local char buf[1 << 16];
    epoll_event events[256];
    for (;;) {
        if (run.ended.load() == run.copies || now_ns() > run.deadline_ns)
            break;
        const int n = epoll_wait(epoll, events, 256, 50);
        for (int k = 0; k < n; ++k) {
            Copy& c = run.copy[events[k].data.u32];
            for (;;) {
                const ssize_t got = read(c.fd, buf, sizeof buf);
                const std::int64_t t = now_ns();
                if (got > 0) {
                    for (const char* p = buf;
                         (p = static_cast<const char*>(std::memchr(p, '\n', buf + got - p))) !=
                         nullptr;
                         ++p)
                        c.arrivals.push_back(t);
                    continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                if (got == 0) {
                    close(c.fd);
                    c.fd = -1;
                    ++run.ended;
                }
                break;
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Proportional set size of every copy still there, in KiB, and how many were read.
std::pair<std::int64_t, int> pss_kib(const Run& run) {
    std::int64_t total = 0;
    int seen = 0;
    for (const Copy& c : run.copy) {
        if (c.pid <= 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/smaps_rollup", static_cast<int>(c.pid));
        FILE* f = std::fopen(path, "r");
        if (f == nullptr)
            continue;
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            long kib = 0;
            if (std::sscanf(line, "Pss: %ld kB", &kib) == 1) {
                total += kib;
                ++seen;
                break;
            }
        }
        std::fclose(f);
    }
    return {total, seen};
}

// When line `i` arrived, less its time on the schedule.
std::int64_t offset_of(const Copy& c, std::size_t i, std::int64_t step_ns) {
    return c.arrivals[i] - static_cast<std::int64_t>(i) * step_ns;
}

std::int64_t quantile(std::vector<std::int64_t> v, double q) {
    if (v.empty())
        return 0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

} // namespace

int main(int argc, char** argv) {
    int readers = 4;
    int spawners = 4;
    double timeout_s = 120;
    bool measure_pss = false;
    Run run;
    int opt;
    while ((opt = getopt(argc, argv, "+r:w:T:mn:l:s:")) != -1) {
        switch (opt) {
        case 'r':
            readers = std::atoi(optarg);
            break;
        case 'w':
            spawners = std::atoi(optarg);
            break;
        case 'T':
            timeout_s = std::atof(optarg);
            break;
        case 'm':
            measure_pss = true;
            break;
        case 'n':
            run.copies = std::atoi(optarg);
            break;
        case 'l':
            run.lines = std::atoi(optarg);
            break;
        case 's':
            run.step_ns = std::atoll(optarg) * 1'000'000;
            break;
        default:
            return 2;
        }
    }
    if (argc - optind < 2 || run.copies <= 0 || run.lines <= 0 || readers <= 0 || spawners <= 0) {
        std::fprintf(stderr, "usage: many [-r READERS] [-w SPAWNERS] [-T TIMEOUT_S] [-m] -n COPIES "
                             "-l LINES -s STEP_MS OUT PROGRAM [ARGS...]\n");
        return 2;
    }
    const char* out_path = argv[optind];
    run.argv = argv + optind + 1;
    // The spawners first, while this process holds few descriptors and no threads.
    std::vector<int> socks;
    std::vector<pid_t> spawner_pids;
    for (int i = 0; i < spawners; ++i) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
            std::perror("many: socketpair");
            return 2;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(sv[0]);
            for (const int other : socks)
                close(other);
            spawner(run, i, spawners, sv[1]);
        }
        close(sv[1]);
        socks.push_back(sv[0]);
        spawner_pids.push_back(pid);
    }
    // One pipe per copy, and a few descriptors of our own; the copies keep the limit as it was.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const auto wanted = static_cast<rlim_t>(run.copies) + 64;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < wanted) {
            std::fprintf(stderr, "many: the open-files limit %ju is below %ju\n",
                         static_cast<std::uintmax_t>(files.rlim_max),
                         static_cast<std::uintmax_t>(wanted));
            for (const pid_t pid : spawner_pids)
                kill(pid, SIGKILL);
            return 2;
        }
    }
    run.copy.resize(static_cast<std::size_t>(run.copies));
    for (int i = 0; i < readers; ++i)
        run.epolls.push_back(epoll_create1(EPOLL_CLOEXEC));
    const std::int64_t start_ns = now_ns();
    run.deadline_ns = start_ns + static_cast<std::int64_t>(timeout_s * 1e9);

    std::vector<double> cpu(static_cast<std::size_t>(readers));
    std::vector<std::thread> reading;
    for (int i = 0; i < readers; ++i)
        reading.emplace_back([&run, &cpu, i] {
            cpu[static_cast<std::size_t>(i)] =
                read_copies(run, run.epolls[static_cast<std::size_t>(i)]);
        });
    std::atomic<int> notes_done{0};
    std::vector<std::thread> noting;
    for (const int sock : socks)
        noting.emplace_back([&run, &notes_done, sock] {
            take_notes(run, sock);
            ++notes_done;
        });
    std::pair<std::int64_t, int> pss{0, 0};
    bool pss_taken = !measure_pss;
    int killed = 0;
    bool killing_done = false;
    while (notes_done.load() < spawners) {
        const timespec tick{0, 20'000'000};
        nanosleep(&tick, nullptr);
        const std::int64_t all = run.all_spawned_ns.load();
        if (!pss_taken && all != 0 && now_ns() > all + 500'000'000) {
            pss = pss_kib(run);
            pss_taken = true;
        }
        // Whatever still runs after the deadline is ended here, so no copy outlives the run.
        if (!killing_done && now_ns() > run.deadline_ns) {
            for (const Copy& c : run.copy)
                if (c.added && c.status < 0 && kill(c.pid, SIGKILL) == 0)
                    ++killed;
            killing_done = true;
        }
    }
    for (auto& t : noting)
        t.join();
    for (const pid_t pid : spawner_pids) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A copy that never started counts as ended, so the readers don't wait for it.
    run.ended += run.copies - run.spawned.load();
    for (auto& t : reading)
        t.join();
    const std::int64_t read_ns = now_ns() - start_ns;
    const std::int64_t spawned_ns =
        run.all_spawned_ns.load() != 0 ? run.all_spawned_ns.load() : now_ns();

    FILE* out = std::fopen(out_path, "w");
    if (out == nullptr) {
        std::perror(out_path);
        return 2;
    }
    std::vector<std::int64_t> each_line;
    each_line.reserve(static_cast<std::size_t>(run.copies) * static_cast<std::size_t>(run.lines));
    bool whole = !run.failed && killed == 0 && run.spawned.load() == run.copies;
    std::vector<std::int64_t> worst(run.copy.size());
    for (std::size_t k = 0; k < run.copy.size(); ++k) {
        const Copy& c = run.copy[k];
        std::int64_t least = INT64_MAX;
        for (std::size_t i = 0; i < c.arrivals.size(); ++i)
            least = std::min(least, offset_of(c, i, run.step_ns));
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            const std::int64_t late = offset_of(c, i, run.step_ns) - least;
            each_line.push_back(late);
            worst[k] = std::max(worst[k], late);
        }
        if (c.status != 0 || c.arrivals.size() != static_cast<std::size_t>(run.lines))
            whole = false;
    }
    double reader_cpu = 0;
    for (const double s : cpu)
        reader_cpu += s;
    std::fprintf(out,
                 "# spawn_s %.3f read_s %.3f reader_cpu_s %.3f readers %d killed %d "
                 "line_p50_ns %" PRId64 " line_p99_ns %" PRId64 " pss_kib %" PRId64
                 " pss_copies %d\n",
                 static_cast<double>(spawned_ns - start_ns) / 1e9,
                 static_cast<double>(read_ns) / 1e9, reader_cpu, readers, killed,
                 quantile(each_line, 0.5), quantile(each_line, 0.99), pss.first, pss.second);
    for (std::size_t k = 0; k < run.copy.size(); ++k) {
        const Copy& c = run.copy[k];
        const std::int64_t first = c.arrivals.empty() ? -1 : c.arrivals[0] - c.spawned_ns;
        std::fprintf(out, "%" PRId64 " %" PRId64 " %zu %d\n", first, worst[k], c.arrivals.size(),
                     c.status);
    }
    std::fclose(out);
    return whole ? 0 : 1;
}

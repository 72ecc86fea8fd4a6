// Runs one command and writes "<exit code> <seconds> <peak RSS in KiB> <CPU seconds>" to a
// file; the CPU time is user and system time of the command and the processes it waited for.
//
//   peak_rss RESULT_FILE COMMAND [ARGS...]
//
// The peak comes from wait4(): the largest resident set of the command and of the processes
// it waited for. A process inherits the high-water mark of the memory it replaced at exec, so
// the benchmark, which holds large buffers, starts its commands through this small program
// instead of directly.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_rss RESULT_FILE COMMAND [ARGS...]\n");
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
    if (rc != 0) {
        std::fprintf(stderr, "peak_rss: cannot run %s\n", argv[2]);
        return 2;
    }
    int status = 0;
    struct rusage ru {};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr)
        return 2;
    double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::fprintf(out, "%d %.6f %ld %.3f\n", code, seconds, ru.ru_maxrss, cpu);
    return std::fclose(out) == 0 ? 0 : 2;
}

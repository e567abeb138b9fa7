// SPDX-License-Identifier: MIT
#include "support/tool_runner.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the tool as a child process in a given folder and reports its output and how it ended. The
// child is forked with both output streams on pipes, sets up its signals, limits and user, then
// executes the tool. Meanwhile the parent drains the pipes to their ends, and only then waits for
// the child and decodes its status. Temporary folders and whole-file reads and writes let a test
// prepare the input and inspect the result.
TempDir::TempDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tracmeld-test-XXXXXX").string();
    // The X characters are replaced in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads report through this variable instead of throwing out of the
    // destructor. Owner permissions are added back first, because a folder left without them could
    // not be emptied.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

namespace
{

// Standard output is already the pipe, so the message ends up in ToolRun::console. Using write and
// _exit avoids flushing stdio buffers copied from the parent or running its exit handlers.
[[noreturn]] void fail_in_child(const char* message, int status)
{
    const ssize_t ignored = write(STDOUT_FILENO, message, std::strlen(message));
    static_cast<void>(ignored);
    _exit(status);
}

// Runs in the forked child: a known signal state, then the limits and the
// user asked for, then the tool (or the wrapper that runs it).
[[noreturn]] void exec_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            const RunOptions& options)
{
    // An ignored signal stays ignored across exec, so a setting inherited from the test runner
    // would otherwise reach the tool.
    for (const int signal_number :
         {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM, SIGXFSZ}) {
        std::signal(signal_number, SIG_DFL);
    }
    // SIGQUIT and SIGXFSZ dump core by default: no core file among the outputs.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Comes after the reset to defaults, which would otherwise undo it.
    for (const int signal_number : options.ignored_signals) {
        std::signal(signal_number, SIG_IGN);
    }
    // The blocked-signal mask also survives exec, so it is emptied here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.file_size_limit > 0) {
        const rlimit limit{options.file_size_limit, options.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(cwd.c_str()) != 0) {
        _exit(126);
    }
    // A wrapper's words come first, making it argv[0] with the tool's path as an argument. That
    // name is opened without a PATH search, and a relative one is resolved in cwd.
    std::vector<std::string> words = options.wrapper;
    words.emplace_back(TRACMELD_BINARY);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        // These pointers refer into words, which must not change or go away before the exec.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Opened before the user changes: the build folder need not be open to it.
    const int program = open(argv[0], O_RDONLY | O_CLOEXEC);
    // The groups go first: once setuid has given up root, the process may no longer change them.
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
         setuid(UNPRIVILEGED_ID) != 0 || geteuid() != UNPRIVILEGED_ID)) {
        fail_in_child("cannot run as an unprivileged user\n", 125);
    }
    // Returns only on failure, which the parent then sees as exit status 127.
    fexecve(program, argv.data(), environ);
    _exit(127);
}

// Reads both pipes to their ends as the tool writes them, so that neither
// fills up while the other is waited on.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* texts[2] = {&out, &err};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // A negative descriptor marks a finished stream; poll skips it and leaves its revents
            // at 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Zero means that all write ends are closed; a read error ends the stream in the same
            // way.
            if (got <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            texts[i]->append(buffer, static_cast<size_t>(got));
        }
    }
}

} // namespace

ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const RunOptions& options)
{
    int pipe_fds[2];
    int error_fds[2];
    if (pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe(error_fds) != 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // The child keeps only the write ends, moved onto its standard output and standard error.
        close(pipe_fds[0]);
        close(error_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(error_fds[1], STDERR_FILENO);
        close(pipe_fds[1]);
        close(error_fds[1]);
        exec_tool(args, cwd, options);
    }
    // The parent must drop its copies of the write ends, or the reads would never see the end of
    // the streams.
    close(pipe_fds[1]);
    close(error_fds[1]);
    ToolRun run;
    // Reading comes before waiting, since a child blocked on a full pipe would never exit.
    read_both(pipe_fds[0], error_fds[0], run.console, run.errors);
    close(pipe_fds[0]);
    close(error_fds[0]);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    // After a signal, status keeps its initial -1; after a normal exit, signal stays 0.
    if (WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        run.signal = WTERMSIG(wait_status);
    }
    return run;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty Bytes, so callers
// can tell the two apart.
std::optional<Bytes> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

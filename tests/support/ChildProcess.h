#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kestrin::test {

// A program started by the test, by argument vector (no shell), with its
// standard streams redirected to files; ended by its own id only.
class ChildProcess {
  public:
    struct Streams {
        std::string strStdin = "/dev/null";
        std::string strStdout = "/dev/null";
        std::string strStderr = "/dev/null";
    };

    ChildProcess(const std::vector<std::string>& args, const Streams& streams) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, streams.strStdin.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, streams.strStdout.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, streams.strStderr.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }

    ~ChildProcess() {
        if (m_pid > 0 && !m_nExit) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // For reading its state under /proc; never for ending it by other means.
    pid_t Pid() const { return m_pid; }
    void Signal(int nSignal) const {
        if (m_pid > 0 && !m_nExit) {
            ::kill(m_pid, nSignal);
        }
    }

    // The exit status, or 128 + the signal that ended it.
    int Wait() {
        if (m_nExit) {
            return *m_nExit;
        }
        int nStatus = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &nStatus, 0) != m_pid) {
            m_nExit = -1;
        } else if (WIFEXITED(nStatus)) {
            m_nExit = WEXITSTATUS(nStatus);
        } else {
            m_nExit = 128 + WTERMSIG(nStatus);
        }
        return *m_nExit;
    }

    // Whether it has ended, without waiting.
    bool HasEnded() {
        if (m_nExit) {
            return true;
        }
        int nStatus = 0;
        if (::waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            return true;
        }
        return false;
    }

  private:
    pid_t m_pid = -1;
    std::optional<int> m_nExit;
};

// The command under coreutils' timeout: ended after nSeconds, and killed 5 s
// later if it ignores that, so that a hung program cannot hang the test.
// --foreground passes a signal to the command alone, with no SIGCONT to its
// process group after it: a SIGCONT cancels the stop that the leak checker
// of a sanitizer build waits for when a forked worker exits, and hangs it.
// A program that forks ends its own children, as kestrind does.
inline std::vector<std::string> TimeLimited(int nSeconds, const std::vector<std::string>& command) {
    std::vector<std::string> args{"timeout", "--foreground", "-k", "5", std::to_string(nSeconds)};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

}  // namespace kestrin::test

/*
 * Runs a program in a child process and gives back its exit code and captured output. The child's
 * two streams go to files in a temporary directory that are read once it has ended, so a large
 * output cannot block it on a full pipe.
 */
#include "RunProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "TempDir.h"

namespace vexlo::test {

using kestrin::test::ReadFile;
using kestrin::test::TempDir;

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    TempDir capture;
    const std::string outPath = capture.File("out");
    const std::string errPath = capture.File("err");

    // The pointers in argv lead into words, so words must stay unchanged until execv; the null
    // entry at the end marks where the arguments stop.
    std::vector<char*> argv;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        if (freopen(outPath.c_str(), "w", stdout) == nullptr ||
            freopen(errPath.c_str(), "w", stderr) == nullptr) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        // Reached when execv fails, since it does not return on success; _exit skips the exit
        // handlers inherited from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProgramResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

std::string CopyProgramTo(const std::string& program, const std::string& directory) {
    const std::filesystem::path target =
        std::filesystem::path(directory) / std::filesystem::path(program).filename();
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
    return target.string();
}

}  // namespace vexlo::test

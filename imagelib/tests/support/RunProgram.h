#pragma once

#include <string>
#include <vector>

namespace vexlo::test {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with the arguments and waits for it, collecting what it
// writes to its standard output and error.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// Copies the program into the directory, keeping it executable; returns the copy's path.
std::string CopyProgramTo(const std::string& program, const std::string& directory);

}  // namespace vexlo::test

#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace kestrin::test {

// The "result key=value ..." line a benchmark tool ends with, as a map.
inline std::map<std::string, std::string> ParseResultLine(const std::string& strOutput) {
    std::map<std::string, std::string> fields;
    const auto nAt = strOutput.rfind("result ");
    if (nAt == std::string::npos) {
        return fields;
    }
    std::istringstream line(strOutput.substr(nAt + 7, strOutput.find('\n', nAt) - nAt - 7));
    std::string strField;
    while (line >> strField) {
        const auto nEq = strField.find('=');
        if (nEq != std::string::npos) {
            fields[strField.substr(0, nEq)] = strField.substr(nEq + 1);
        }
    }
    return fields;
}

// A benchmark tool started under a time bound (so a hung tool cannot hang
// the test), its output kept in files of a directory of its own.
class ToolRun {
  public:
    explicit ToolRun(const std::vector<std::string>& args, int nBoundSeconds = 120) {
        m_child.emplace(
            TimeLimited(nBoundSeconds, args),
            ChildProcess::Streams{.strStdout = m_files / "out", .strStderr = m_files / "err"});
    }

    int Wait() { return m_child->Wait(); }
    bool HasEnded() { return m_child->HasEnded(); }
    std::string Output() const { return m_files.Read("out"); }
    std::string Errors() const { return m_files.Read("err"); }
    std::map<std::string, std::string> Result() const { return ParseResultLine(Output()); }

  private:
    TempDir m_files;
    std::optional<ChildProcess> m_child;
};

}  // namespace kestrin::test

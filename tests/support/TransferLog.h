#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace kestrin::test {

// kestrind's log read back: the status each finished transfer ended with,
// by the file's full path. A file moved twice keeps its first success,
// else its last status.
class TransferLog {
  public:
    explicit TransferLog(const std::string& strLog) {
        std::istringstream in(strLog);
        std::string strLine;
        std::string strDoneFile;
        bool bInDone = false;
        while (std::getline(in, strLine)) {
            if (strLine.rfind("Client Done ", 0) == 0) {
                bInDone = true;
            } else if (bInDone && strLine.rfind("File Name = ", 0) == 0) {
                strDoneFile = strLine.substr(12);
            } else if (bInDone && strLine.rfind("Transfer Status = ", 0) == 0) {
                std::string& strStatus = m_status[strDoneFile];
                if (strStatus != "Successful") {
                    strStatus = strLine.substr(18);
                }
                bInDone = false;
            }
        }
    }

    std::optional<std::string> Status(const std::string& strPath) const {
        const auto it = m_status.find(strPath);
        return it == m_status.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

    std::size_t Finished() const { return m_status.size(); }

  private:
    std::map<std::string, std::string> m_status;
};

}  // namespace kestrin::test

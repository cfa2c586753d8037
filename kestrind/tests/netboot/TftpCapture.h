#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

// One TFTP transfer as it went over the wire, in both directions: what the
// client asked for, what the server granted, and the file as the server's
// new DATA blocks carried it (a block sent again is counted once).
struct WireTransfer {
    std::string strFile;
    bool bRead = true;
    std::map<std::string, std::string> asked;                   // the request's options
    std::optional<std::map<std::string, std::string>> granted;  // the OACK's, if one went out
    std::string content;        // the payload of the new blocks, in order
    std::uint64_t nBlocks = 0;  // new blocks, not wrapped
    unsigned nWraps = 0;        // new blocks numbered 0: the count went past 65535
    std::size_t nLargestBlock = 0;
    std::optional<std::uint16_t> oError;  // an ERROR either side sent
};

// Reads every IPv4 datagram that passes one interface of the current
// network namespace (a packet socket, so it needs root) on a thread of its
// own, and puts the TFTP downloads it sees together, one per client port.
// Made for a single lock-step client, as network-boot firmware is: it
// follows the server's DATA, not the client's uploads.
class TftpCapture {
  public:
    explicit TftpCapture(const std::string& strInterface);
    ~TftpCapture();
    TftpCapture(const TftpCapture&) = delete;
    TftpCapture& operator=(const TftpCapture&) = delete;

    // Empty when the capture runs, else why it could not start.
    const std::string& Error() const { return m_strError; }

    // Stops reading once what the kernel holds is read; the transfers stay
    // readable.
    void Stop();

    // The transfers seen so far, in the order of their requests.
    std::vector<WireTransfer> Transfers() const;

    // Datagrams the kernel dropped because the capture fell behind; the
    // content of a transfer is then incomplete.
    unsigned Dropped() const { return m_nDropped; }

  private:
    void Run();
    void Take(const unsigned char* pIp, std::size_t nLen);

    int m_nFd = -1;
    std::string m_strError;
    std::atomic<bool> m_bStop{false};
    unsigned m_nDropped = 0;
    mutable std::mutex m_mutex;
    std::vector<WireTransfer> m_transfers;
    std::map<std::uint16_t, std::size_t> m_byClientPort;  // into m_transfers
    std::map<std::uint16_t, std::uint16_t> m_lastBlock;   // per client port
    std::thread m_thread;
};

}  // namespace kestrin::test

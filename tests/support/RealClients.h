#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin::test {

// The distribution's TFTP clients, which the tests run against kestrind, and
// how each is told to move one file.
enum class RealClient { TftpHpa, Atftp, Curl, Busybox };

enum class Direction { Download, Upload };

struct RealClientInfo {
    RealClient eClient;
    const char* name;  // as test names spell it
    // Whether it transfers in netascii at all, and whether it takes the mode
    // on its command line: atftp takes it only through its interactive
    // commands, whose run ends with status 0 whatever happened.
    bool bNetascii;
    bool bNetasciiOnCommandLine;
};

inline const std::vector<RealClientInfo>& RealClientTable() {
    static const std::vector<RealClientInfo> s_clients = {
        {RealClient::TftpHpa, "tftphpa", true, true},
        {RealClient::Atftp, "atftp", true, false},
        {RealClient::Curl, "curl", false, false},
        {RealClient::Busybox, "busybox", false, false},
    };
    return s_clients;
}

// One transfer for a client to make.
struct ClientTransfer {
    Direction eDirection = Direction::Download;
    bool bNetascii = false;
    std::string strHost = "127.0.0.1";
    std::uint16_t nPort = 0;
    std::string strLocal;   // the client's file
    std::string strRemote;  // the name it asks the server for
    // Seconds after which a client that has an overall limit (curl) gives
    // up by itself; 0 leaves it to its own default.
    int nGiveUpSeconds = 0;
    // Ask for a larger block (and, where the client can, a window and the
    // size) on top of what the client asks for by itself. tftp-hpa's client
    // asks for no option at all.
    bool bAskOptions = false;
};

struct ClientCommand {
    std::vector<std::string> args;
    std::string strCommands;  // to feed to its standard input, if not empty
};

// The command that has the client make the transfer. Throws for netascii
// from a client that cannot do it.
inline ClientCommand RealClientCommand(RealClient eClient, const ClientTransfer& transfer) {
    const bool bGet = transfer.eDirection == Direction::Download;
    const std::string strPort = std::to_string(transfer.nPort);
    const std::string& strLocal = transfer.strLocal;
    const std::string& strRemote = transfer.strRemote;
    // An IPv6 address: tftp-hpa is told the family, curl's URL brackets it.
    const bool bIpv6 = transfer.strHost.find(':') != std::string::npos;
    switch (eClient) {
        case RealClient::TftpHpa: {
            ClientCommand command{{"tftp", "-m", transfer.bNetascii ? "netascii" : "octet",
                                   transfer.strHost, strPort, "-c", bGet ? "get" : "put",
                                   bGet ? strRemote : strLocal, bGet ? strLocal : strRemote},
                                  {}};
            if (bIpv6) {
                command.args.insert(command.args.begin() + 1, "-6");
            }
            return command;
        }
        case RealClient::Atftp:
            if (transfer.bNetascii) {
                return {{"atftp", transfer.strHost, strPort},
                        "mode netascii\n" +
                            (bGet ? "get " + strRemote + " " + strLocal
                                  : "put " + strLocal + " " + strRemote) +
                            "\nquit\n"};
            }
            if (transfer.bAskOptions) {
                return {{"atftp", "--option", "blksize 1428", "--option", "windowsize 8",
                         "--option", "tsize", bGet ? "-g" : "-p", "-r", strRemote, "-l", strLocal,
                         transfer.strHost, strPort},
                        {}};
            }
            return {{"atftp", bGet ? "-g" : "-p", "-r", strRemote, "-l", strLocal, transfer.strHost,
                     strPort},
                    {}};
        case RealClient::Curl: {
            if (transfer.bNetascii) {
                break;
            }
            ClientCommand command{{"curl", "-sS"}, {}};
            if (transfer.bAskOptions) {
                command.args.insert(command.args.end(), {"--tftp-blksize", "1428"});
            }
            if (transfer.nGiveUpSeconds > 0) {
                command.args.insert(command.args.end(),
                                    {"--max-time", std::to_string(transfer.nGiveUpSeconds)});
            }
            command.args.insert(
                command.args.end(),
                {bGet ? "-o" : "-T", strLocal,
                 "tftp://" + (bIpv6 ? "[" + transfer.strHost + "]" : transfer.strHost) + ":" +
                     strPort + "/" + strRemote});
            return command;
        }
        case RealClient::Busybox:
            if (transfer.bNetascii) {
                break;
            }
            if (transfer.bAskOptions) {
                return {{"busybox", "tftp", "-b", "1428", bGet ? "-g" : "-p", "-r", strRemote, "-l",
                         strLocal, transfer.strHost, strPort},
                        {}};
            }
            return {{"busybox", "tftp", bGet ? "-g" : "-p", "-r", strRemote, "-l", strLocal,
                     transfer.strHost, strPort},
                    {}};
    }
    throw std::invalid_argument("this client does not transfer in netascii");
}

// The ERROR code the server sent, as the client reports it in its output;
// none when the client reports none or does not say the code.
inline std::optional<int> ReportedErrorCode(RealClient eClient, const std::string& strOutput) {
    std::regex pattern;
    switch (eClient) {
        case RealClient::TftpHpa:
            pattern = std::regex(R"(Error code (\d+):)");
            break;
        case RealClient::Busybox:
            pattern = std::regex(R"(server error: \((\d+)\))");
            break;
        case RealClient::Atftp:
        case RealClient::Curl:
            return std::nullopt;
    }
    std::smatch match;
    if (!std::regex_search(strOutput, match, pattern)) {
        return std::nullopt;
    }
    return std::stoi(match[1].str());
}

}  // namespace kestrin::test

// Network-boot firmware as a real client: iPXE, the ROM of QEMU's e1000
// card, boots a virtual machine from kestrind in a network namespace of the
// test's own. dnsmasq hands out the address and the boot file's name (DHCP
// only); iPXE fetches a script from kestrind, and the script fetches an
// image whose block count passes 65535, as a kernel or initrd does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ChildProcess.h"
#include "NetNamespaces.h"
#include "RandomContent.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "TftpCapture.h"
#include "TransferLog.h"
#include "WaitFor.h"

namespace {

using namespace kestrin::test;
using namespace std::chrono_literals;
using kestrin::test::PrintTo;  // gtest prints each row as its name

// The documentation network of the namespace; the machine gets an address
// from the pool, the server is the gateway's address.
constexpr const char* kServer = "192.0.2.1";
constexpr const char* kTap = "tap0";

// What the boot script prints, so that the test sees where it got to.
constexpr const char* kFetched = "netboot-test: fetched";
constexpr const char* kFailed = "netboot-test: failed";

struct BootCase {
    std::string name;
    std::vector<std::string> serverArgs;
    std::size_t nSize;
    // What the OACK grants besides tsize; none when no OACK may go out.
    std::optional<std::string> strGrantedBlksize;
    std::size_t nBlock;  // the size of every full DATA block
    // DHCP names the boot file by its absolute path on the server, as old
    // PXE configurations written for a server of absolute paths do.
    bool bAbsoluteBootFile = false;
};

// iPXE asks for blksize 1432 and tsize: granted as asked by default, the
// block lowered to 512 by the operator's limit (so that the count wraps at
// the classic size too), and nothing granted with options off. The two
// large images have more than 65536 blocks.
const std::vector<BootCase> kCases = {
    {"Blksize1432", {}, 100U << 20, "1432", 1432},
    {"BlksizeMax512", {"--blksize-max", "512"}, (32U << 20) + 1000, "512", 512},
    {"NoOptions", {"--no-options"}, (1U << 20) + 1, std::nullopt, 512},
    {"AbsoluteBootFile", {}, (1U << 20) + 1, "1432", 1432, true},
};

bool InCi() {
    const char* pszCi = std::getenv("CI");
    return pszCi != nullptr && std::string(pszCi) == "true";
}

// A program of the test that ends with the test, however it ends: SIGTERM
// reaches it through coreutils' timeout, which also ends it by itself should
// the test die without a word.
class Program {
  public:
    Program(const std::vector<std::string>& command, const TempDir& files, const std::string& name)
        : m_child(TimeLimited(280, command),
                  {.strStdout = files / (name + ".out"), .strStderr = files / (name + ".err")}) {}
    ~Program() { End(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Running() { return m_child.Started() && !m_child.HasEnded(); }
    void End() {
        m_child.Signal(SIGTERM);
        m_child.Wait();
    }

  private:
    ChildProcess m_child;
};

// Fetches the image into memory, says how large iPXE found it, and prints
// one of the two markers.
std::string BootScript(const std::string& strImage) {
    std::string strScript = "#!ipxe\n";
    strScript += "imgfetch tftp://" + std::string(kServer) + "/" + strImage + " || goto failed\n";
    strScript += "imgstat\n";
    strScript += std::string("echo ") + kFetched + "\nexit\n";
    strScript += std::string(":failed\necho ") + kFailed + "\n";
    return strScript;
}

// What the capture put together, a line each, for a failure's message.
std::string WireSummary(const std::vector<WireTransfer>& transfers) {
    std::string strSummary = std::to_string(transfers.size()) + " transfers";
    for (const WireTransfer& transfer : transfers) {
        strSummary += "\n  " + std::string(transfer.bRead ? "read " : "write ") + transfer.strFile +
                      ": " + std::to_string(transfer.nBlocks) + " blocks";
        if (transfer.oError) {
            strSummary += ", ERROR " + std::to_string(*transfer.oError);
        }
    }
    return strSummary;
}

class IpxeBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(IpxeBoot, FetchesTheImageWhole) {
    const BootCase& row = GetParam();
    NetNamespace network;
    network.Ip({"tuntap", "add", "dev", kTap, "mode", "tap"});
    network.Ip({"addr", "add", std::string(kServer) + "/24", "dev", kTap});
    // iPXE waits about 15 s for an IPv6 router before it takes its DHCP
    // lease; dnsmasq advertises this documentation prefix to end that wait.
    network.Ip({"addr", "add", "2001:db8:1::1/64", "dev", kTap, "nodad"});
    network.Ip({"link", "set", kTap, "up"});
    if (!network.Ready()) {
        if (InCi()) {
            FAIL() << network.Error();
        }
        GTEST_SKIP() << network.Error();
    }
    // Entered before anything else starts: every program and socket below
    // lives in the namespace, and the thread leaves it only after they end.
    const NetNamespace::Inside inside(network);
    ASSERT_TRUE(inside.Entered());

    TempDir root;
    TempDir files;
    const std::string content = RandomContent(row.nSize, 65536);
    root.Write("image.bin", content);
    root.Write("boot.ipxe", BootScript("image.bin"));

    TftpCapture capture(kTap);
    ASSERT_EQ(capture.Error(), "");
    ServerProcess server(root.Path().string(), "69", row.serverArgs, true);
    ASSERT_EQ(server.Port(), 69) << server.Messages();
    Program dnsmasq(
        {DNSMASQ_PATH, "--keep-in-foreground", "--log-facility=-", "--conf-file=/dev/null",
         "--port=0", std::string("--interface=") + kTap, "--bind-interfaces", "--leasefile-ro",
         "--pid-file=", "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,1h",
         "--dhcp-boot=" + (row.bAbsoluteBootFile ? root / "boot.ipxe" : "boot.ipxe") + ",," +
             kServer,
         // iPXE's "no-pxedhcp": no waiting for a proxy DHCP offer.
         "--dhcp-option=encap:175,176,1", "--enable-ra", "--dhcp-range=2001:db8:1::,ra-only"},
        files, "dnsmasq");
    ASSERT_TRUE(WaitFor(
        [&] { return files.Read("dnsmasq.err").find("DHCP, sockets bound") != std::string::npos; },
        10s))
        << files.Read("dnsmasq.err");

    // TCG: with KVM on this kind of machine iPXE hangs at its first prompt.
    // TCG is slower, and the same everywhere.
    const std::string strSerial = files / "serial.log";
    const auto start = std::chrono::steady_clock::now();
    Program qemu({QEMU_PATH, "-accel", "tcg", "-m", "512", "-nographic", "-monitor", "none",
                  "-serial", "file:" + strSerial, "-boot", "n", "-no-reboot", "-netdev",
                  std::string("tap,id=net0,ifname=") + kTap + ",script=no,downscript=no", "-device",
                  std::string("e1000,netdev=net0,romfile=") + IPXE_ROM},
                 files, "qemu");
    // The boot takes about 4 s, the image about 15 s here: the bound only
    // stops a boot that went wrong.
    const bool bEnded = WaitFor(
        [&] {
            const std::string strLog = ReadFile(strSerial);
            return strLog.find(kFetched) != std::string::npos ||
                   strLog.find(kFailed) != std::string::npos || !qemu.Running();
        },
        240s);
    const double fSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qemu.End();
    std::string strSerialLog = ReadFile(strSerial);
    std::erase(strSerialLog, '\r');
    std::printf("%s: machine start to image fetched in %.1f s\n", row.name.c_str(), fSeconds);
    ASSERT_TRUE(bEnded) << "iPXE did not finish within the bound:\n" << strSerialLog;
    ASSERT_NE(strSerialLog.find(kFetched), std::string::npos)
        << "iPXE did not fetch the image:\n"
        << strSerialLog << files.Read("qemu.err") << files.Read("dnsmasq.err");

    // iPXE's own word: the image in its memory has the file's size.
    const std::regex imgstat(R"(image\.bin : (\d+) bytes)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(strSerialLog, match, imgstat)) << strSerialLog;
    EXPECT_EQ(match[1].str(), std::to_string(row.nSize));

    // The server logs its end as soon as the last ACK is in.
    const std::string strImagePath = root / "image.bin";
    WaitFor([&] { return TransferLog(server.Log()).Status(strImagePath).has_value(); }, 5s);
    ASSERT_EQ(server.Stop(), 0) << server.Messages();
    const TransferLog log(server.Log());
    EXPECT_EQ(log.Status(root / "boot.ipxe"), "Successful") << server.Log();
    EXPECT_EQ(log.Status(strImagePath), "Successful") << server.Log();

    // And the wire: what iPXE asked for, what the server granted, and the
    // image byte for byte in blocks whose number wrapped.
    capture.Stop();
    EXPECT_EQ(capture.Dropped(), 0U) << "the capture fell behind; the wire checks are incomplete";
    const std::vector<WireTransfer> transfers = capture.Transfers();
    const auto image = std::find_if(transfers.begin(), transfers.end(), [](const auto& transfer) {
        return transfer.strFile.ends_with("image.bin");
    });
    ASSERT_NE(image, transfers.end()) << "no request for the image was seen; the capture saw "
                                      << WireSummary(transfers) << "\nthe server logged:\n"
                                      << server.Log();
    if (row.bAbsoluteBootFile) {
        // iPXE asked for the script by the absolute path DHCP named.
        const std::string strAbsolute = root / "boot.ipxe";
        EXPECT_TRUE(std::any_of(transfers.begin(), transfers.end(), [&](const auto& transfer) {
            return transfer.strFile == strAbsolute;
        })) << WireSummary(transfers);
    }
    const std::map<std::string, std::string> asked = {{"blksize", "1432"}, {"tsize", "0"}};
    EXPECT_EQ(image->asked, asked);
    if (row.strGrantedBlksize) {
        const std::map<std::string, std::string> expected = {{"blksize", *row.strGrantedBlksize},
                                                             {"tsize", std::to_string(row.nSize)}};
        EXPECT_EQ(image->granted, expected);
    } else {
        EXPECT_FALSE(image->granted.has_value()) << "an OACK went out with options off";
    }
    EXPECT_EQ(image->nLargestBlock, row.nBlock);
    EXPECT_EQ(image->nBlocks, row.nSize / row.nBlock + 1);
    EXPECT_EQ(image->nWraps, image->nBlocks / 65536);
    EXPECT_FALSE(image->oError.has_value()) << *image->oError;
    EXPECT_TRUE(image->content == content)
        << "the image on the wire differs from the file: " << image->content.size() << " of "
        << content.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Qemu, IpxeBoot, ::testing::ValuesIn(kCases), CaseName());

}  // namespace

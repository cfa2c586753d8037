#pragma once

namespace kestrin {

// How a transfer's file goes on the wire: netascii, translated to and from
// the network's CR LF line ends, or octet, byte for byte. The listener reads
// it from a request and the file translates by it; CDispenser names it too,
// as CDispenser::eTftpMode.
enum eTftpMode : int {
    eModeNetascii = 0,
    eModeOctet = 1,
};

}  // namespace kestrin

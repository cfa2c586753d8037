#pragma once

#include <cstdint>

// Which received opcodes a transfer takes in each state, the state being the
// opcode of the last packet it sent. Both indices run from 1 to 5.
class CTftpStateTable {
  public:
    static constexpr int kSize = 6;

    // What an entry says of the opcode received in that state. Only the two
    // "takes" entries are consulted: an ERROR, like every opcode other than
    // DATA and ACK, ends a transfer whatever its entry holds.
    static constexpr std::int16_t kRejects = 0;
    static constexpr std::int16_t kEndsOnError = 1;
    static constexpr std::int16_t kTakesAck = 2;
    static constexpr std::int16_t kTakesData = 3;

    CTftpStateTable() = default;

    void Set(int nState, int nOpcode, std::int16_t nEntry) { m_table[nState][nOpcode] = nEntry; }
    std::int16_t Get(int nState, int nOpcode) const {
        if (nState < 1 || nState >= kSize || nOpcode < 1 || nOpcode >= kSize) {
            return kRejects;
        }
        return m_table[nState][nOpcode];
    }

  private:
    std::int16_t m_table[kSize][kSize] = {};
};

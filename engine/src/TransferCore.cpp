#include "TransferCore.h"

namespace kestrin::core {

TransferCore::TransferCore(bool bRead, bool bNetascii, std::uint32_t dwFileSize)
    : m_bRead(bRead), m_bNetascii(bNetascii) {
    m_StateTable.Set(kOpData, kOpAck, CTftpStateTable::kTakesAck);
    m_StateTable.Set(kOpData, kOpError, CTftpStateTable::kEndsOnError);
    m_StateTable.Set(kOpAck, kOpData, CTftpStateTable::kTakesData);
    m_StateTable.Set(kOpAck, kOpError, CTftpStateTable::kEndsOnError);
    m_StateTable.Set(kOpError, kOpError, CTftpStateTable::kEndsOnError);
    if (bRead && !bNetascii) {
        m_dwRemaining = dwFileSize;
    }
    RetryTimerInit(&m_Timer);
    RetryTimerReset(&m_Timer);
}

Step TransferCore::Start(BlockFile& file, std::time_t now) {
    Step step;
    Outcome outcome;
    if (m_bRead) {
        m_wBlock = 0;
        m_nLastLen = static_cast<std::int16_t>(kBlockSize);
        outcome = OnAck(file, 0, step);
    } else {
        m_wBlock = 1;
        SendAck(0, step);
    }
    return Conclude(outcome, step, now);
}

Step TransferCore::OnDatagram(BlockFile& file, const unsigned char* pDatagram, std::size_t nLen,
                              std::time_t now) {
    Step step;
    if (!IsReadablePacket(pDatagram, nLen)) {
        return step;
    }
    // A repeated ACK of the block before asks for nothing: the DATA it
    // repeats for is out, and its timer must keep running. Restarting it at
    // each repeat would let a client that repeats faster than the timeout
    // keep a lost DATA from ever being sent again.
    if (IsRepeatedAck(pDatagram)) {
        return step;
    }
    RetryTimerAnswer(&m_Timer, now);
    const Outcome outcome = Dispatch(file, pDatagram, nLen, step);
    return Conclude(outcome, step, now);
}

Step TransferCore::OnTimeout(std::time_t now) {
    Step step;
    if (RetryTimerExpired(&m_Timer, now)) {
        step.oEnd = Ending::Timeout;
        return step;
    }
    step.send = {m_LastPacket, m_wLastPacketLen};
    return Conclude(std::nullopt, step, now);
}

Step& TransferCore::Conclude(Outcome outcome, Step& step, std::time_t now) {
    if (outcome) {
        step.oEnd = outcome;
    } else {
        step.oRearmMs = static_cast<unsigned>(RetryTimerNext(&m_Timer, now)) * 1000U;
    }
    return step;
}

TransferCore::Outcome TransferCore::Dispatch(BlockFile& file, const unsigned char* pPacket,
                                             std::size_t nLen, Step& step) {
    const std::uint16_t nOpcode = Get16(pPacket);
    if (nOpcode == kOpData) {
        if (m_StateTable.Get(m_nState, kOpData) != CTftpStateTable::kTakesData) {
            return Ending::StateError;
        }
        return OnData(file, Get16(pPacket + 2), pPacket + kHeaderSize, nLen - kHeaderSize, step);
    }
    if (nOpcode == kOpAck) {
        if (m_StateTable.Get(m_nState, kOpAck) != CTftpStateTable::kTakesAck) {
            return Ending::StateError;
        }
        return OnAck(file, Get16(pPacket + 2), step);
    }
    return Ending::StateError;
}

bool TransferCore::IsBlockBefore(std::uint16_t b) const {
    return static_cast<std::uint16_t>(m_wBlock - b) == 1;
}

bool TransferCore::IsRepeatedAck(const unsigned char* pPacket) const {
    return m_nState == kOpData && Get16(pPacket) == kOpAck && IsBlockBefore(Get16(pPacket + 2));
}

TransferCore::Outcome TransferCore::OnAck(BlockFile& file, std::uint16_t b, Step& step) {
    if (b != m_wBlock) {
        // An ACK of the block before never gets here: OnDatagram passes it over.
        return Ending::SyncError;
    }
    // The block is read straight into the packet that keeps it for
    // resending; the one it replaces has just been acknowledged.
    char* pBuffer = reinterpret_cast<char*>(m_LastPacket + kHeaderSize);
    const unsigned short n = file.ReadBlock(pBuffer);
    if (file.Error() != 0) {
        return FileFailed(file, step);
    }
    if (n > 0) {
        ++m_wBlock;
        m_nLastLen = static_cast<std::int16_t>(n);
        SendData(n, m_wBlock, step);
        return std::nullopt;
    }
    if (m_nLastLen == static_cast<std::int16_t>(kBlockSize)) {
        m_nLastLen = 0;
        ++m_wBlock;
        SendData(0, m_wBlock, step);
        return std::nullopt;
    }
    return Ending::Success;
}

TransferCore::Outcome TransferCore::OnData(BlockFile& file, std::uint16_t b,
                                           const unsigned char* pData, std::size_t n, Step& step) {
    if (n > kBlockSize) {
        SendAck(b, step);
        return std::nullopt;
    }
    if (b == m_wBlock) {
        ++m_wBlock;
        if (!file.WriteBlock(reinterpret_cast<const char*>(pData),
                             static_cast<unsigned short>(n))) {
            return FileFailed(file, step);
        }
        m_dwTotal += static_cast<std::uint32_t>(n);
        const bool bLast = n < kBlockSize;
        // The upload replaces the old file before the last ACK tells the
        // client it arrived.
        if (bLast && !file.Commit()) {
            return FileFailed(file, step);
        }
        step.note = BlockNote{false, b, m_dwTotal, 0};
        SendAck(b, step);
        return bLast ? Outcome(Ending::Success) : std::nullopt;
    }
    if (IsBlockBefore(b)) {
        SendAck(b, step);
        return std::nullopt;
    }
    return Ending::SyncError;
}

TransferCore::Outcome TransferCore::FileFailed(const BlockFile& file, Step& step) {
    // Unlike protocol errors, a file failure is told to the client: without
    // it a client would take a cut-short download for the whole file.
    const std::size_t nLen = BuildFileErrorPacket(m_LastPacket, sizeof m_LastPacket, file.Error());
    step.send = {m_LastPacket, nLen};
    return Ending::FileError;
}

void TransferCore::SendData(std::size_t n, std::uint16_t wBlock, Step& step) {
    Put16(m_LastPacket, kOpData);
    Put16(m_LastPacket + 2, wBlock);
    m_wLastPacketLen = static_cast<std::uint16_t>(n + kHeaderSize);
    step.send = {m_LastPacket, m_wLastPacketLen};
    m_nState = kOpData;
    m_dwTotal += static_cast<std::uint32_t>(n);
    if (!m_bNetascii) {
        m_dwRemaining -= static_cast<std::uint32_t>(n);
    }
    step.note = BlockNote{true, wBlock, m_dwTotal, m_dwRemaining};
}

void TransferCore::SendAck(std::uint16_t wBlock, Step& step) {
    Put16(m_LastPacket, kOpAck);
    Put16(m_LastPacket + 2, wBlock);
    m_wLastPacketLen = kHeaderSize;
    step.send = {m_LastPacket, m_wLastPacketLen};
    m_nState = kOpAck;
}

}  // namespace kestrin::core

#pragma once

#include <cstdint>

namespace kestrin::core {

// What the windows of one server's downloads take: the bytes their blocks in
// flight hold now, and the bytes each transfer reserved when it was
// negotiated, the most its window can ever hold. A budget, when set, bounds
// the reservations: past it a new transfer gets a smaller window, or none.
// One event loop serves all of a server's transfers, so nothing here needs
// a lock.
class WindowMemory {
  public:
    // 0: no budget.
    void SetBudget(std::uint64_t nBytes) { m_nBudget = nBytes; }
    std::uint64_t Budget() const { return m_nBudget; }
    std::uint64_t Held() const { return m_nHeld; }
    std::uint64_t Reserved() const { return m_nReserved; }

    // How many of nWanted slots of nSlotSize bytes each the budget still has
    // room for: all of them without a budget.
    std::uint64_t SlotsWithinBudget(std::uint64_t nWanted, std::uint64_t nSlotSize) const {
        if (m_nBudget == 0 || nSlotSize == 0) {
            return nWanted;
        }
        const std::uint64_t nRoom = m_nBudget > m_nReserved ? m_nBudget - m_nReserved : 0;
        return nRoom / nSlotSize < nWanted ? nRoom / nSlotSize : nWanted;
    }
    // What a transfer's negotiation found room for: reserved without a
    // second look at the budget.
    void Reserve(std::uint64_t nBytes) { m_nReserved += nBytes; }
    // Reserves more for a transfer whose file grew past what it was
    // negotiated for; false if the budget has no room for it.
    bool TryReserve(std::uint64_t nBytes) {
        if (m_nBudget != 0 && m_nReserved + nBytes > m_nBudget) {
            return false;
        }
        m_nReserved += nBytes;
        return true;
    }
    void Release(std::uint64_t nBytes) { m_nReserved -= nBytes; }
    void Hold(std::uint64_t nBytes) { m_nHeld += nBytes; }
    void Drop(std::uint64_t nBytes) { m_nHeld -= nBytes; }

  private:
    std::uint64_t m_nBudget = 0;
    std::uint64_t m_nHeld = 0;
    std::uint64_t m_nReserved = 0;
};

}  // namespace kestrin::core

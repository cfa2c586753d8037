#pragma once

#include <ctime>

// How long a transfer waits for an answer to the packet it just sent, and
// when it gives up: Jacobson's estimator over whole-second samples (gains
// 1/8 and 1/4), no sample from a resent packet, the timeout multiplied on
// every expiry, and the fourth expiry in a row ending the transfer. The
// caller tells the time, in whole seconds, to every step that reads it.
struct RetryTimer {
    float m_fSrtt;
    float m_fRttVar;
    short m_nRetries;
    short m_nTimeout;
    short m_nSaved;
    std::time_t m_tSent;
};

void RetryTimerInit(RetryTimer* pTimer);
void RetryTimerReset(RetryTimer* pTimer);
// The timeout, in seconds, for the timer set after a packet is (re)sent.
short RetryTimerNext(RetryTimer* pTimer, std::time_t now);
void RetryTimerMeasure(RetryTimer* pTimer, std::time_t now);
// A datagram from the client arrived.
void RetryTimerAnswer(RetryTimer* pTimer, std::time_t now);
// The timer fired; true means give up.
bool RetryTimerExpired(RetryTimer* pTimer, std::time_t now);

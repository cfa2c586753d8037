#pragma once

#include <QString>

#include <kestrin/TransferFacts.h>

namespace dispens {

// What names a transfer in the tables, live or ended: who, which file,
// which way and how, and the sizes granted.
struct TransferLabel {
    QString strClient;
    int nPort = 0;
    QString strRequested;  // as the client asked
    QString strResolved;   // the full path, for the tooltip
    bool bRead = true;
    bool bNetascii = false;
    int nBlksize = 512;
    int nWindowsize = 1;

    static TransferLabel FromFacts(const kestrin::TransferFacts& facts) {
        return {QString::fromStdString(facts.strClientAddress),
                facts.nClientPort,
                QString::fromLocal8Bit(facts.strRequested.c_str()),
                QString::fromLocal8Bit(facts.strResolved.c_str()),
                facts.bRead,
                facts.bNetascii,
                facts.nBlksize,
                facts.nWindowsize};
    }
    // The log's words.
    QString Direction() const {
        return bRead ? QStringLiteral("Download") : QStringLiteral("Upload");
    }
    QString Mode() const { return bNetascii ? QStringLiteral("Ascii") : QStringLiteral("Binary"); }
};

}  // namespace dispens

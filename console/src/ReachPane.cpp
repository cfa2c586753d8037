/*
 * Turns the service's endpoints and the host's network interfaces into one line of text and keeps
 * a status bar label showing it. SetService stores the endpoints and starts or stops the timer;
 * each tick runs Update, which builds the text anew and compares it with m_strFull. ShowElided
 * then cuts m_strFull to the label's width, so m_strFull is the source and the label's own text
 * only a view of it.
 */
#include "ReachPane.h"

#include <QFontMetrics>
#include <QHostAddress>
#include <QNetworkAddressEntry>
#include <QStringList>
#include <utility>

namespace dispens {
namespace {

// Which of an interface's addresses the endpoints take.
struct Listening {
    // A wildcard endpoint names no address, so it sets the flag of its family; the others go into
    // exact.
    bool bAnyIpv4 = false;
    bool bAnyIpv6 = false;
    QList<QHostAddress> exact;

    bool Takes(const QHostAddress& address) const {
        const bool bIpv4 = address.protocol() == QAbstractSocket::IPv4Protocol;
        return (bIpv4 ? bAnyIpv4 : bAnyIpv6) || exact.contains(address);
    }
};

Listening ListeningOn(const std::vector<platform::SocketAddress>& endpoints, bool bDualStack) {
    Listening listening;
    for (const platform::SocketAddress& endpoint : endpoints) {
        if (!endpoint.IsWildcard()) {
            listening.exact << QHostAddress(endpoint.Raw());
        } else if (endpoint.IsIpv6()) {
            listening.bAnyIpv6 = true;
            // The OR keeps what an earlier IPv4 wildcard set when an IPv6 wildcard follows without
            // dual stack.
            listening.bAnyIpv4 = listening.bAnyIpv4 || bDualStack;
        } else {
            listening.bAnyIpv4 = true;
        }
    }
    return listening;
}

}  // namespace

QString ReachText(std::uint16_t nPort, const std::vector<platform::SocketAddress>& endpoints,
                  bool bDualStack, const QList<QNetworkInterface>& interfaces) {
    const Listening listening = ListeningOn(endpoints, bDualStack);
    const QString separator = QStringLiteral(" \u00b7 ");
    QString text = QStringLiteral("Port %1").arg(nPort);
    bool bAny = false;
    for (const QNetworkInterface& interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        QStringList ipv4;
        QStringList ipv6;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            // The protocol test matters: isLinkLocal also holds for IPv4 169.254.x.x, and those
            // addresses stay in the list.
            if (address.isLinkLocal() && address.protocol() == QAbstractSocket::IPv6Protocol) {
                continue;
            }
            if (!listening.Takes(address)) {
                continue;
            }
            (address.protocol() == QAbstractSocket::IPv4Protocol ? ipv4 : ipv6)
                << address.toString();
        }
        if (ipv4.isEmpty() && ipv6.isEmpty()) {
            continue;
        }
        text += separator + interface.name() + QLatin1Char(' ') +
                (ipv4 + ipv6).join(QStringLiteral(", "));
        bAny = true;
    }
    if (!bAny) {
        text += separator + QStringLiteral("no address on an interface that is up");
    }
    return text;
}

ReachPane::ReachPane(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("reachPane"));
    m_poll.setObjectName(QStringLiteral("reachPollTimer"));
    m_poll.setInterval(kPollMs);
    // The timer is only prepared here; SetService starts it once there is something to watch.
    connect(&m_poll, &QTimer::timeout, this, &ReachPane::Update);
    hide();
}

void ReachPane::SetService(std::uint16_t nPort, std::vector<platform::SocketAddress> endpoints,
                           bool bDualStack) {
    m_nPort = nPort;
    m_endpoints = std::move(endpoints);
    m_bDualStack = bDualStack;
    if (m_endpoints.empty()) {
        m_poll.stop();
        // Without this, a service that comes back at the same addresses would give Update an equal
        // text, and the pane would stay blank.
        m_strFull.clear();
        setText({});
        hide();
        return;
    }
    m_poll.start();
    // Shown before the text is set, so that the text is cut to the width
    // the bar gives it.
    show();
    Update();
}

void ReachPane::Update() {
    if (m_endpoints.empty()) {
        return;
    }
    const QString full =
        ReachText(m_nPort, m_endpoints, m_bDualStack, QNetworkInterface::allInterfaces());
    if (full == m_strFull) {
        return;
    }
    m_strFull = full;
    // The full text goes in last, so that a percent sign in an interface name is not taken for a
    // placeholder.
    setToolTip(
        QStringLiteral("Devices reach this console on UDP port %1 at these addresses: %2. Loopback "
                       "and IPv6 link-local addresses are not listed.")
            .arg(m_nPort)
            .arg(full));
    // sizeHint is measured from m_strFull, so the layout has to hear of the change even when the
    // cut text stays the same.
    updateGeometry();
    ShowElided();
}

// Asks for the width of the whole text, not of the cut one: otherwise a pane once cut short would
// never ask for its room back.
QSize ReachPane::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    return {fontMetrics().horizontalAdvance(m_strFull) + contentsMargins().left() +
                contentsMargins().right() + 2 * margin() + 4,
            hint.height()};
}

QSize ReachPane::minimumSizeHint() const {
    // A small sample with the widest port number, so that the pane can shrink far below the whole
    // text.
    return {fontMetrics().horizontalAdvance(QStringLiteral("Port 65535 \u00b7 eth0 \u2026")),
            QLabel::minimumSizeHint().height()};
}

void ReachPane::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    ShowElided();
}

void ReachPane::ShowElided() {
    const QString shown =
        fontMetrics().elidedText(m_strFull, Qt::ElideRight, contentsRect().width());
    // Setting a label's text can start a new layout pass, so an equal text is not set again on
    // each resize.
    if (shown != text()) {
        setText(shown);
    }
}

}  // namespace dispens

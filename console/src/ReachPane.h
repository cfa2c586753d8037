#pragma once

#include <QLabel>
#include <QList>
#include <QNetworkInterface>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

#include <kestrin/platform/SocketAddress.h>

namespace dispens {

// Where devices reach the service: the port, then each interface that is up
// with the addresses of it the service listens on, IPv4 before IPv6, e.g.
// "Port 69 · eth0 192.0.2.10, 2001:db8::10 · wlan0 198.51.100.7". Loopback
// interfaces and IPv6 link-local addresses are left out: no device reaches
// them without more than an address. bDualStack: an IPv6 wildcard endpoint
// takes IPv4 clients too.
QString ReachText(std::uint16_t nPort, const std::vector<platform::SocketAddress>& endpoints,
                  bool bDualStack, const QList<QNetworkInterface>& interfaces);

// The status bar's pane with ReachText. The interfaces are read again every
// kPollMs, and the text is set only when it changes: a cable plugged in or
// an address from DHCP shows within seconds, at the cost of one look at the
// host's interfaces each time. A text wider than the pane is cut short
// there; the tooltip has it whole.
class ReachPane : public QLabel {
    Q_OBJECT

  public:
    static constexpr int kPollMs = 5000;

    explicit ReachPane(QWidget* parent = nullptr);

    // What the service listens on; no endpoints: it is not serving, and the
    // pane hides.
    void SetService(std::uint16_t nPort, std::vector<platform::SocketAddress> endpoints,
                    bool bDualStack);
    // Reads the interfaces now.
    void Update();
    // The whole text, however much of it the pane shows.
    QString FullText() const { return m_strFull; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowElided();

    QTimer m_poll;
    std::uint16_t m_nPort = 0;
    std::vector<platform::SocketAddress> m_endpoints;
    bool m_bDualStack = false;
    QString m_strFull;
};

}  // namespace dispens

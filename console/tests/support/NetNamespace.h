#pragma once

#include <QString>
#include <QStringList>

namespace dispens::test {

// A network namespace of the test's own, for checks that need interfaces
// and addresses of known names: it starts with its loopback up and nothing
// else, holds what AddInterface makes, and is removed, with all of it, when
// the object goes, whatever the test's outcome. Making one needs root and
// iproute2; Ready() says whether it was made.
class NetNamespace {
  public:
    explicit NetNamespace(const QString& strTag);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool Ready() const { return m_bReady; }
    const QString& Name() const { return m_strName; }

    // Runs "ip -n NAME" with these words; true when it succeeded.
    bool Ip(const QStringList& args) const;
    // A veth pair inside the namespace: strName with these addresses
    // (192.0.2.10/24, 2001:db8::10/64; IPv6 ones serve at once, without
    // duplicate address detection), its peer strName + "p" with none, both
    // up when bUp (a veth pair runs only with both ends up).
    bool AddInterface(const QString& strName, const QStringList& addresses, bool bUp = true) const;

    // While it lives, the sockets this thread opens, and the interfaces it
    // reads, are the namespace's.
    class Inside {
      public:
        explicit Inside(const NetNamespace& ns);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool Entered() const { return m_bEntered; }

      private:
        int m_fdHome;
        bool m_bEntered = false;
    };

  private:
    static bool Run(const QStringList& args);

    QString m_strName;
    bool m_bReady = false;
};

}  // namespace dispens::test

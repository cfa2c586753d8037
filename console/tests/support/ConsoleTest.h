#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "ConsoleFixture.h"

namespace dispens::test {

// Whether the suite runs in CI (CI=true, as .ci/run sets), where a missing
// tool fails the test that needs it instead of skipping it.
inline bool RunsInCi() {
    return qgetenv("CI") == "true";
}

// Base of the suites that run each test against a freshly started console
// with the profile in a temporary directory.
class ConsoleTest : public QObject {
    Q_OBJECT

  protected:
    ConsoleFixture& Console() const { return *m_console; }

  private slots:
    void initTestCase();
    void init();
    void cleanup();

  private:
    QTemporaryDir m_profile;
    std::unique_ptr<ConsoleFixture> m_console;
};

}  // namespace dispens::test

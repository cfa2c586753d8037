#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <memory>

#include "ConsoleFixture.h"

namespace dispens::test {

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

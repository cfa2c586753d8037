#include "ConsoleTest.h"

#include <QTest>

#include "MainFrame.h"

namespace dispens::test {

void ConsoleTest::initTestCase() {
    QVERIFY(m_profile.isValid());
    UseProfileDirectory(m_profile.path());
}

void ConsoleTest::init() {
    m_console = std::make_unique<ConsoleFixture>();
    QVERIFY(m_console->Start());
    QVERIFY(m_console->Port() != 0);
    QVERIFY(QTest::qWaitForWindowExposed(m_console->Frame()));
}

void ConsoleTest::cleanup() {
    m_console.reset();
}

}  // namespace dispens::test

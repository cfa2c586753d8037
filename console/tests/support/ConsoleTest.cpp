#include "ConsoleTest.h"

#include <QTest>

#include "MainFrame.h"
#include "kestrin/platform/EventLoop.h"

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
    // The window, the broker and the pump are gone: nothing of the engine's
    // may be left open on its event loop.
    QCOMPARE(platform::CloseEventLoop(), 0);
}

}  // namespace dispens::test

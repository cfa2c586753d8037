/*
 * Runs a whole console application inside a test. Start stores the temporary root in the profile,
 * builds the application, lets the caller adjust it and initializes it; Stop takes it down again.
 * Frame, Log, LogText and Port give null, empty or 0 while there is no application. The profile
 * helpers open the same per-user INI settings, so UseProfileDirectory has to come first to keep
 * them off the real ones.
 */
#include "ConsoleFixture.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include "DispensApp.h"
#include "DispensView.h"
#include "MainFrame.h"

namespace dispens::test {
namespace {

// Callers get an object of their own, and QSettings writes unsaved changes when destroyed, so a
// change is stored by the time StoreRoot or ClearProfile returns.
QSettings Profile() {
    return {QSettings::IniFormat, QSettings::UserScope, QStringLiteral("dispens")};
}

const QString kRootKey = QStringLiteral("TftpRootDir/Dir");

}  // namespace

void UseProfileDirectory(const QString& path) {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

QString StoredRoot() {
    return Profile().value(kRootKey).toString();
}

void StoreRoot(const QString& root) {
    QSettings profile = Profile();
    profile.setValue(kRootKey, root);
}

void ClearProfile() {
    QSettings profile = Profile();
    profile.clear();
}

// m_strRoot is initialized from m_root and relies on being declared after it.
ConsoleFixture::ConsoleFixture(const QString& strSubdir)
    : m_root(QDir::tempPath() + QStringLiteral("/tftpboot-XXXXXX")), m_strRoot(m_root.path()) {
    if (!strSubdir.isEmpty() && m_root.isValid()) {
        m_strRoot = m_root.filePath(strSubdir);
        QDir().mkpath(m_strRoot);
    }
}

ConsoleFixture::~ConsoleFixture() {
    Stop();
}

bool ConsoleFixture::Start(int nPort, const std::function<void(CDispensApp&)>& prepare) {
    if (!m_root.isValid()) {
        return false;
    }
    StoreRoot(m_strRoot);
    m_pApp = std::make_unique<CDispensApp>(nPort);
    if (prepare) {
        prepare(*m_pApp);
    }
    // If start-up fails the application is kept, so that Stop or the destructor still runs
    // ExitInstance on it.
    return m_pApp->InitInstance();
}

void ConsoleFixture::Stop() {
    // Makes a second call harmless: a test may stop the console itself before the destructor does.
    if (!m_pApp) {
        return;
    }
    if (CMainFrame* frame = Frame()) {
        frame->close();
    }
    m_pApp->ExitInstance();
    m_pApp.reset();
}

CMainFrame* ConsoleFixture::Frame() const {
    return m_pApp ? m_pApp->MainWnd() : nullptr;
}

CDispensView* ConsoleFixture::Log() const {
    CMainFrame* frame = Frame();
    return frame ? frame->GetActiveView() : nullptr;
}

QString ConsoleFixture::LogText() const {
    CDispensView* log = Log();
    return log ? log->toPlainText() : QString();
}

std::uint16_t ConsoleFixture::Port() const {
    return m_pApp ? m_pApp->Broker().GetServicePort() : 0;
}

// Replaces an existing file. A failed open is silent and shows only when the test looks for the
// content.
void ConsoleFixture::WriteFile(const QString& name, const QByteArray& content) const {
    QFile file(PathOf(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
}

// An empty result means either an empty file or one that can't be opened.
QByteArray ConsoleFixture::ReadFile(const QString& name) const {
    QFile file(PathOf(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray PatternContent(int nSize) {
    QByteArray content(nSize, '\0');
    for (int i = 0; i < nSize; ++i) {
        // The i / 512 term shifts the letters one further per block: byte 511 is 'r' and byte 512
        // is 't', where a plain run would have 's'. Blocks start 19 letters apart, so a block's
        // content comes back only after 26 blocks, or 13,312 bytes.
        content[i] = static_cast<char>('a' + (i / 512 + i) % 26);
    }
    return content;
}

}  // namespace dispens::test

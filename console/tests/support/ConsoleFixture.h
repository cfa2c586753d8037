#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>

class CDispensApp;
class CDispensView;
class CMainFrame;

namespace dispens::test {

// Points the per-user profile of this test process at a directory of its
// own. Call before anything reads the profile.
void UseProfileDirectory(const QString& path);
// The root directory stored in the profile; a null string if none.
QString StoredRoot();
void StoreRoot(const QString& root);
void ClearProfile();

// A console started on a free loopback port, serving a temporary root.
class ConsoleFixture {
  public:
    // strSubdir: serve that folder inside the temporary one (made here), so
    // that a picture can show a root with a realistic name.
    explicit ConsoleFixture(const QString& strSubdir = {});
    ~ConsoleFixture();
    ConsoleFixture(const ConsoleFixture&) = delete;
    ConsoleFixture& operator=(const ConsoleFixture&) = delete;

    // Stores the temporary root in the profile and runs the start-up;
    // prepare, if given, is called with the application before it.
    bool Start(int nPort = 0, const std::function<void(CDispensApp&)>& prepare = {});
    // Exit as the program does it: the window goes, the profile is written,
    // the application and its broker are destroyed.
    void Stop();

    CDispensApp& App() const { return *m_pApp; }
    CMainFrame* Frame() const;
    CDispensView* Log() const;
    QString LogText() const;
    std::uint16_t Port() const;

    QString Root() const { return m_strRoot; }
    // The path the engine reports for a file of the root.
    QString PathOf(const QString& name) const { return Root() + QLatin1Char('/') + name; }
    void WriteFile(const QString& name, const QByteArray& content) const;
    QByteArray ReadFile(const QString& name) const;

  private:
    QTemporaryDir m_root;
    QString m_strRoot;
    std::unique_ptr<CDispensApp> m_pApp;
};

// A file of nSize bytes whose content tells its blocks apart.
QByteArray PatternContent(int nSize);

}  // namespace dispens::test

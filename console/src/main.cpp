#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "DispensApp.h"
#include "host/HostSettings.h"

int main(int argc, char* argv[]) {
    // The command line is read before the window system is reached, so that
    // --help and --version work without a display.
    using kestrin::host::HostProgram;
    kestrin::host::Settings settings = kestrin::host::DefaultSettings(HostProgram::Dispens);
    if (const auto exitStatus = kestrin::host::ParseCommandLine(
            HostProgram::Dispens, DISPENS_VERSION, argc, argv, settings, std::cout, std::cerr)) {
        return *exitStatus;
    }
    // Kept as given: Qt takes its own arguments out of argv.
    std::vector<std::string> args(argv, argv + argc);

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dispens"));
    QApplication::setApplicationVersion(QStringLiteral(DISPENS_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("dispens"));
    // No display name is set: Qt would add it to the caption, which is to
    // read "TFTP Server" and nothing else.

    CDispensApp app(settings.nPort);
    // The flags given win over the profile's serving settings for this run.
    app.SetCommandLine(std::move(args));
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 1;
    }
    app.Run();
    return app.ExitInstance();
}

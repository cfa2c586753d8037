#include <QApplication>
#include <QCommandLineParser>
#include <cstdint>
#include <cstdio>

#include "DispensApp.h"
#include "WriteControls.h"

namespace {

void Print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

}  // namespace

int main(int argc, char* argv[]) {
    // The command line is read before the window system is reached, so that
    // --help and --version work without a display.
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("TFTP server console."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serve on UDP port N instead of the \"tftp\" service's port (69); "
                       "ports below 1024 need root or CAP_NET_BIND_SERVICE."),
        QStringLiteral("N"));
    const QCommandLineOption optionsOption(
        QStringLiteral("options"),
        QStringLiteral("Negotiate TFTP options (blksize, timeout, tsize, windowsize) with the "
                       "clients that ask, as kestrind does by default."));
    const QCommandLineOption blksizeOption(
        QStringLiteral("blksize-max"),
        QStringLiteral("With --options: the largest block size granted, 8 to 65464 (default "
                       "65464; never more than fits the path's MTU)."),
        QStringLiteral("N"));
    const QCommandLineOption windowsizeOption(
        QStringLiteral("windowsize-max"),
        QStringLiteral("With --options: the largest window granted, 1 to 65535 (default 16)."),
        QStringLiteral("N"));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    const QCommandLineOption writesOption(
        QStringLiteral("writes"),
        QStringLiteral("What uploads may do: off (every upload gets ERROR 2), create (new files "
                       "only; an existing name gets ERROR 6) or replace (the default)."),
        QStringLiteral("MODE"));
    const QCommandLineOption maxUploadOption(
        QStringLiteral("max-upload"),
        QStringLiteral("The largest upload, in bytes or with K, M or G; a larger one ends with "
                       "ERROR 3 and the old file stays."),
        QStringLiteral("SIZE"));
    parser.addOption(portOption);
    parser.addOption(optionsOption);
    parser.addOption(blksizeOption);
    parser.addOption(windowsizeOption);
    parser.addOption(writesOption);
    parser.addOption(maxUploadOption);

    if (!parser.parse(args)) {
        Print(stderr,
              QStringLiteral("dispens: %1\nTry 'dispens --help'.\n").arg(parser.errorText()));
        return 2;
    }
    if (parser.isSet(helpOption)) {
        Print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(versionOption)) {
        Print(stdout, QStringLiteral("dispens " DISPENS_VERSION "\n"));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        Print(stderr, QStringLiteral("dispens: unexpected argument '%1'\nTry 'dispens --help'.\n")
                          .arg(parser.positionalArguments().constFirst()));
        return 2;
    }
    int nPort = -1;
    if (parser.isSet(portOption)) {
        bool ok = false;
        nPort = parser.value(portOption).toInt(&ok);
        if (!ok || nPort < 1 || nPort > 65535) {
            Print(stderr, QStringLiteral("dispens: --port takes a port number from 1 to 65535, "
                                         "not '%1'.\n")
                              .arg(parser.value(portOption)));
            return 2;
        }
    }
    kestrin::ServerPolicy policy;
    if (parser.isSet(writesOption)) {
        const auto mode = kestrin::host::ParseWriteMode(parser.value(writesOption).toStdString());
        if (!mode) {
            Print(stderr, QStringLiteral("dispens: --writes takes off, create or replace, "
                                         "not '%1'.\n")
                              .arg(parser.value(writesOption)));
            return 2;
        }
        policy.eWrites = *mode;
    }
    if (parser.isSet(maxUploadOption)) {
        const auto size = kestrin::host::ParseSize(parser.value(maxUploadOption).toStdString());
        if (!size) {
            Print(stderr, QStringLiteral("dispens: --max-upload takes a size in bytes, or with K, "
                                         "M or G, not '%1'.\n")
                              .arg(parser.value(maxUploadOption)));
            return 2;
        }
        policy.nMaxUpload = *size;
    }
    policy.bOptions = parser.isSet(optionsOption);
    struct Limit {
        const QCommandLineOption& option;
        int nMin;
        int nMax;
        std::uint16_t& value;
    };
    for (const Limit& limit : {Limit{blksizeOption, 8, 65464, policy.nBlksizeMax},
                               Limit{windowsizeOption, 1, 65535, policy.nWindowsizeMax}}) {
        if (!parser.isSet(limit.option)) {
            continue;
        }
        bool ok = false;
        const int nValue = parser.value(limit.option).toInt(&ok);
        if (!ok || nValue < limit.nMin || nValue > limit.nMax) {
            Print(stderr, QStringLiteral("dispens: --%1 takes a number from %2 to %3, not '%4'.\n")
                              .arg(limit.option.names().constFirst())
                              .arg(limit.nMin)
                              .arg(limit.nMax)
                              .arg(parser.value(limit.option)));
            return 2;
        }
        limit.value = static_cast<std::uint16_t>(nValue);
    }

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dispens"));
    QApplication::setApplicationVersion(QStringLiteral(DISPENS_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("dispens"));
    // No display name is set: Qt would add it to the caption, which is to
    // read "TFTP Server" and nothing else.

    CDispensApp app(nPort);
    app.SetPolicy(policy);
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 1;
    }
    app.Run();
    return app.ExitInstance();
}

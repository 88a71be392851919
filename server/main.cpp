/*
 * Runs the development server as a console program: command-line options become a DevServer, which
 * then serves from Qt's event loop until that loop ends. Information goes to standard output and
 * errors to standard error. The exit code is 0 after a help request, 2 for unusable options and 1
 * when an exception ends the run.
 */
#include "server/dev_server.h"
#include "server/server_options.h"
#include "services/openssl_lifetime.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[]) {
    nerio::keepOpenSslUntilProcessEnd();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nerio-devserver"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QString error;
    const std::optional<nerio::devserver::ServerOptions> options =
        nerio::devserver::parseOptions(QCoreApplication::arguments(), error);
    // Help also arrives here as a missing result, with its text in error, so the arguments are
    // searched again to pick the stream and the exit code.
    if (!options) {
        const bool help = QCoreApplication::arguments().contains(QStringLiteral("--help")) ||
                          QCoreApplication::arguments().contains(QStringLiteral("-h"));
        (help ? out : err) << error << Qt::endl;
        return help ? 0 : 2;
    }

    try {
        nerio::devserver::DevServer server(*options);
        server.start();
        // The start-up facts; the test fixture waits for the "Listening on" line.
        out << "Certificate authority: " << server.authorityFile() << Qt::endl;
        out << "Trust it in the client with NERIO_EXTRA_CA_FILE=" << server.authorityFile()
            << Qt::endl;
        // Written only after start() has returned without throwing; Qt::endl flushes, so a process
        // reading through a pipe sees the line at once.
        out << "Listening on " << options->address.toString() << ':' << options->port << " as "
            << options->publicUrl << Qt::endl;
        return QCoreApplication::exec();
    } catch (const std::exception& failure) {
        err << "nerio-devserver: " << QString::fromStdString(failure.what()) << Qt::endl;
        return 1;
    }
}

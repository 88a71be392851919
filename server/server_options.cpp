/*
 * Turns the command line into a ServerOptions value, or gives nothing and leaves the text to show
 * in `error`. The options are declared first, then parsed, then checked one after another, and the
 * first that fails ends the work. Address and port are settled before the public URL, whose
 * default is built from them. Each --fault value goes through parseFault, which can also be called
 * by itself.
 */
#include "server/server_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace nerio::devserver {

std::optional<Fault> parseFault(const QString& text) {
    // Compiled once and kept between calls. The digit counts bound the numbers, so toInt() cannot
    // overflow: the seconds reach 999999 at most.
    static const QRegularExpression pattern(
        QStringLiteral("^([a-z_]{1,64})=([1-5][0-9][0-9])(?::([0-9]{1,6}))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Fault fault;
    fault.endpoint = match.captured(1);
    fault.status = match.captured(2).toInt();
    // -1 stands for no seconds given, which keeps it apart from a given 0: "messages_send=429:30"
    // yields 30, "messages_send=429:0" yields 0 and "messages_send=503" yields -1.
    fault.retryAfter = match.hasCaptured(3) ? match.captured(3).toInt() : -1;
    // The pattern lets 100 to 599 through; this leaves 400 to 599, so "messages_send=302" matches
    // and is still refused.
    if (fault.status < 400)
        return std::nullopt;
    return fault;
}

std::optional<ServerOptions> parseOptions(const QStringList& arguments, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Development server for the Nerio desktop client: the JSON API, uploads, downloads "
        "and the call-room page over HTTPS with its own certificate authority."));
    parser.addHelpOption();
    // Defaults are given as text, so value() returns them like typed values and they pass through
    // the same checks below. The data folder and the public URL have none here, because theirs are
    // worked out later.
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (default 443)."),
                                  QStringLiteral("port"), QStringLiteral("443"));
    const QCommandLineOption data(
        QStringLiteral("data"),
        QStringLiteral("Folder for the database, files and certificates (default: the user's "
                       "data folder)."),
        QStringLiteral("folder"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("The https address clients use (default https://localhost when "
                       "listening on 127.0.0.1:443, else https://<address>[:<port>])."),
        QStringLiteral("url"));
    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("Create the account when it does not exist (repeatable)."),
        QStringLiteral("username:password"));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Answer every request to the endpoint with the status, and a "
                       "Retry-After header when given (repeatable), e.g. messages_send=429:30."),
        QStringLiteral("endpoint=status[:seconds]"));
    const QCommandLineOption control(
        QStringLiteral("control-secret"),
        QStringLiteral("Enable the loopback-only fault control endpoint, guarded by this secret."),
        QStringLiteral("secret"));
    const QCommandLineOption idle(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Close a connection that sends and takes nothing for this many "
                       "milliseconds (default 30000)."),
        QStringLiteral("milliseconds"), QStringLiteral("30000"));
    const QCommandLineOption head(
        QStringLiteral("head-timeout"),
        QStringLiteral("Close a connection whose request line and headers have not all arrived "
                       "this many milliseconds after their first byte; a request body gets as "
                       "long, and then must arrive at 256 bytes a second (default 10000)."),
        QStringLiteral("milliseconds"), QStringLiteral("10000"));
    const QCommandLineOption connections(
        QStringLiteral("max-connections"),
        QStringLiteral("Connections open at once; a further one takes the place of the one idle "
                       "the longest, once that one has been idle a quarter of the idle time-out, "
                       "or waits for a place (default 256)."),
        QStringLiteral("count"), QStringLiteral("256"));
    parser.addOptions(
        {listen, port, data, publicUrl, seed, fault, control, idle, head, connections});

    // parse() only reports a failure, where process() would print it and exit the program. It
    // takes the first argument as the program's name, so `arguments` must start with that.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // Help leaves by the same way as an error: no options, with the text in `error`. An unknown
    // option beside --help has already failed above, so its error is shown instead.
    if (parser.isSet(QStringLiteral("help"))) {
        error = parser.helpText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first();
        return std::nullopt;
    }

    ServerOptions options;
    // Takes an IPv4 or IPv6 address as written and looks up no names, so "localhost" is refused
    // here.
    if (!options.address.setAddress(parser.value(listen))) {
        error = QStringLiteral("Not an IP address: ") + parser.value(listen);
        return std::nullopt;
    }
    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    // The range is tested while the number is still wide: narrowed to 16 bits first, 65537 would
    // turn into port 1. Port 0 is refused as well.
    if (!portOk || portNumber == 0 || portNumber > 65535) {
        error = QStringLiteral("Not a port: ") + parser.value(port);
        return std::nullopt;
    }
    options.port = static_cast<quint16>(portNumber);

    options.dataFolder =
        parser.isSet(data) ? parser.value(data)
                           : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                 QStringLiteral("/nerio-devserver");
    // Made absolute now, so a later change of the working directory does not move a folder given
    // as a relative path.
    options.dataFolder = QDir(options.dataFolder).absolutePath();

    if (parser.isSet(publicUrl)) {
        const QUrl url(parser.value(publicUrl), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
            !url.path().isEmpty()) {
            error = QStringLiteral("The public URL must be https://host[:port] without a path");
            return std::nullopt;
        }
        options.publicUrl = url.toString();
    } else {
        const bool standard = options.port == 443;
        QString host = options.address.toString();
        if (options.address == QHostAddress(QHostAddress::LocalHost) && standard)
            host = QStringLiteral("localhost");
        else if (options.address.protocol() == QAbstractSocket::IPv6Protocol)
            host = QLatin1Char('[') + host + QLatin1Char(']');
        options.publicUrl =
            QStringLiteral("https://") + host +
            (standard ? QString() : QLatin1Char(':') + QString::number(options.port));
    }

    for (const QString& value : parser.values(seed)) {
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        // Splits at the first colon, so a password may contain more of them: "user:a:b" is the
        // account "user" with the password "a:b". The test refuses both a missing colon (-1) and
        // an empty name (0).
        if (colon <= 0) {
            error = QStringLiteral("A seed account is username:password");
            return std::nullopt;
        }
        options.seeds.append({value.left(colon), value.mid(colon + 1)});
    }
    for (const QString& value : parser.values(fault)) {
        const std::optional<Fault> parsed = parseFault(value);
        if (!parsed) {
            error = QStringLiteral("A fault is endpoint=status[:seconds] with a status of 400 "
                                   "to 599: ") +
                    value;
            return std::nullopt;
        }
        options.faults.append(*parsed);
    }
    options.controlSecret = parser.value(control);
    // Shared by both time-outs: checks the range, one hour at most, and writes to `into` only when
    // the value holds. On failure it fills `error` itself, so the caller just returns.
    const auto milliseconds = [&](const QCommandLineOption& option, const QString& name,
                                  std::chrono::milliseconds& into) {
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value < 1 || value > 3'600'000) {
            error = QStringLiteral("The %1 is 1 to 3600000 milliseconds: ").arg(name) +
                    parser.value(option);
            return false;
        }
        into = std::chrono::milliseconds(value);
        return true;
    };
    // The || stops at the first failure, so a wrong idle time-out keeps its own message even when
    // the head time-out is wrong too.
    if (!milliseconds(idle, QStringLiteral("idle time-out"), options.idleTimeout) ||
        !milliseconds(head, QStringLiteral("head time-out"), options.headTimeout))
        return std::nullopt;
    bool connectionsOk = false;
    // Stored before it is checked; a failed check returns nothing, so a bad count never leaves
    // this function.
    options.maxConnections = parser.value(connections).toInt(&connectionsOk);
    if (!connectionsOk || options.maxConnections < 1 || options.maxConnections > 100'000) {
        error = QStringLiteral("The connection limit is 1 to 100000: ") + parser.value(connections);
        return std::nullopt;
    }
    return options;
}

} // namespace nerio::devserver

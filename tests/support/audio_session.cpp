/*
 * Runs a private sound server as a child process and steers it for tests that record or play.
 * start() launches pulseaudio with one socket for clients and one for commands, both in the
 * session's temporary folder, then points PULSE_SERVER at the first and picks the default
 * microphone. After that, device changes and the list of streams go through pactl(), which runs
 * the command-line tool and waits for it, while endRecordingStreams() writes to the command
 * socket. These need start() to have succeeded first.
 */
#include "audio_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTest>

namespace nerio {

AudioSession::AudioSession(Microphone microphone)
    : m_microphone(microphone) {
}

// The server is ended and waited for here, while m_dir still exists, because its sockets and home
// lie in that folder. After a normal end the last wait returns at once; it matters after kill().
AudioSession::~AudioSession() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
}

bool AudioSession::start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("pulseaudio is not installed (see scripts/packages.txt)");
        return false;
    }
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QDir().mkpath(runtime);
    QDir().mkpath(home);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = m_dir.filePath(QStringLiteral("pulse.sock"));

    // Its own runtime and home folders keep the server's files apart from the user's, and without
    // PULSE_SERVER it is not pointed at another server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Staying in the foreground keeps the server the very process m_server holds, so state() and
    // terminate() act on it. With -n it loads no default script, so its devices are the modules
    // named here, under the names setDefaultMicrophone() and the suspend methods use. The null
    // sink also brings speaker.monitor, the source behind Microphone::Speaker.
    m_server.start(program,
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                    QStringLiteral("module-null-sink sink_name=speaker"), QStringLiteral("-L"),
                    QStringLiteral("module-null-source source_name=silence"), QStringLiteral("-L"),
                    QStringLiteral("module-sine-source source_name=microphone frequency=440"),
                    QStringLiteral("-L"),
                    QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                    QStringLiteral("-L"),
                    QStringLiteral("module-cli-protocol-unix socket=") + commandSocket()});
    if (!m_server.waitForStarted()) {
        m_error = m_server.errorString();
        return false;
    }
    // Ready once its socket takes a connection.
    const QDeadlineTimer deadline(10'000);
    while (!deadline.hasExpired()) {
        // A server that ended early is reported with its own output, which holds its error stream
        // too because the channels are merged.
        if (m_server.state() == QProcess::NotRunning) {
            m_error = QString::fromLocal8Bit(m_server.readAll());
            return false;
        }
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(100)) {
            // Set before the default microphone is chosen, since pactl runs as a child of this
            // process and inherits the variable.
            qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(socket));
            if (!setDefaultMicrophone(m_microphone)) {
                m_error = QStringLiteral("pactl could not choose the default microphone");
                return false;
            }
            return true;
        }
        // Serves as the pause between probes, and lets m_server notice an exit although no event
        // loop runs here.
        m_server.waitForReadyRead(50);
    }
    m_error = QStringLiteral("pulseaudio did not open its socket");
    return false;
}

// Leaves m_microphone alone: that is the choice start() applies.
bool AudioSession::setDefaultMicrophone(Microphone microphone) {
    const char* source = "microphone";
    if (microphone == Microphone::Silent)
        source = "silence";
    else if (microphone == Microphone::Speaker)
        source = "speaker.monitor";
    return pactl({QStringLiteral("set-default-source"), QLatin1String(source)});
}

bool AudioSession::setMicrophoneSuspended(bool suspended) {
    return pactl({QStringLiteral("suspend-source"), QStringLiteral("microphone"),
                  suspended ? QStringLiteral("1") : QStringLiteral("0")});
}

bool AudioSession::setSpeakerSuspended(bool suspended) {
    return pactl({QStringLiteral("suspend-sink"), QStringLiteral("speaker"),
                  suspended ? QStringLiteral("1") : QStringLiteral("0")});
}

QList<QByteArray> AudioSession::recordingStreams() {
    QByteArray listed;
    if (!pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
               &listed))
        return {};
    QList<QByteArray> streams;
    // The index is the first of the tab-separated columns: "7\t1\t..." gives "7". The empty piece
    // after the last newline is skipped.
    for (const QByteArray& line : listed.split('\n')) {
        const QByteArray index = line.split('\t').first().trimmed();
        if (!index.isEmpty())
            streams.append(index);
    }
    return streams;
}

// Shared by start() and endRecordingStreams(), which must agree on the path.
QString AudioSession::commandSocket() const {
    return m_dir.filePath(QStringLiteral("command.sock"));
}

bool AudioSession::endRecordingStreams() {
    const QList<QByteArray> streams = recordingStreams();
    if (streams.isEmpty())
        return false;
    // pactl has no command for it; the server's command line has.
    QLocalSocket commands;
    commands.connectToServer(commandSocket());
    if (!commands.waitForConnected(5000))
        return false;
    // One command a line, such as "kill-source-output 7", for the streams listed above; one that
    // starts later is not named here, yet the wait below counts it too.
    for (const QByteArray& stream : streams)
        commands.write("kill-source-output " + stream + '\n');
    if (!commands.waitForBytesWritten(5000))
        return false;
    // It answers nothing: done once the streams are gone.
    const QDeadlineTimer deadline(10'000);
    // Each check runs pactl to its end, which spaces the checks out without a sleep.
    while (!recordingStreams().isEmpty()) {
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

bool AudioSession::pactl(const QStringList& arguments, QByteArray* output) {
    // pactl comes with the server's package and finds it through PULSE_SERVER.
    QProcess pactl;
    pactl.start(QStandardPaths::findExecutable(QStringLiteral("pactl")), arguments);
    // A tool that cannot be started fails here as well, since waitForFinished() is then false. The
    // output is handed over even on failure, so callers go by the result first.
    const bool done = pactl.waitForFinished(10'000) && pactl.exitStatus() == QProcess::NormalExit &&
                      pactl.exitCode() == 0;
    if (output)
        *output = pactl.readAllStandardOutput();
    return done;
}

bool AudioSession::startRecording(VoiceRecorder& recorder) {
    if (!recorder.start())
        return false;
    // The wait handles events, so the recorder can make progress meanwhile. It also ends when
    // recording stops, and the second look at elapsed() tells that case from success.
    return QTest::qWaitFor(
               [&] { return recorder.elapsed().count() > 0 || !recorder.isRecording(); }, 10'000) &&
           recorder.elapsed().count() > 0;
}

} // namespace nerio

/*
 * Runs the development server as a child process and gives tests its address, its certificate
 * authority and a way to make it fail on request. start() passes it a data folder and a secret,
 * then reads its standard output until it announces its URL. control() posts to that URL with the
 * same secret, and the fault methods are built on it, so they need a successful start(). The
 * memory figures are read from the child's entry under /proc.
 */
#include "tests/support/dev_server.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUuid>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>

namespace nerio::test {

namespace {

constexpr int startTimeoutMs = 60000;

} // namespace

DevServer::DevServer(QString address)
    : m_address(std::move(address))
    , m_secret(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    m_process.setProgram(QStringLiteral(NERIO_DEVSERVER_PATH));
    // Standard output has to stay free of error text: start() reads its lines for the
    // announcements and takes the error stream for its failure message.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The server goes when the test program goes, even when it crashes.
    m_process.setChildProcessModifier([this] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Runs in the child at each start, before the server program is loaded, so a limit set
        // after construction still counts for the next start(). Zero or less keeps the inherited
        // limit.
        if (m_openFileLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(m_openFileLimit),
                               static_cast<rlim_t>(m_openFileLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

DevServer::~DevServer() {
    stop();
}

// Finds a line such as "VmRSS:   2048 kB" and returns 2048 * 1024 = 2097152. The colon must follow
// the name directly, so a longer name that begins with `field` does not match. The result is 0
// when no server runs or the field is not there.
qint64 DevServer::statusBytes(QByteArrayView field) const {
    QFile status(QStringLiteral("/proc/%1/status").arg(processId()));
    if (processId() <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field) && line.mid(field.size()).startsWith(':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

qint64 DevServer::residentBytes() const {
    return statusBytes("VmRSS");
}

// Call it before start(): a running server keeps the environment it was started with. Options
// already set are kept, so "a=1" becomes "a=1:quarantine_size_mb=0". Without the quarantine, the
// address sanitizer does not hold freed blocks back, which would swell the memory figures.
void DevServer::reuseFreedMemoryAtOnce() {
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
}

qint64 DevServer::peakResidentBytes() const {
    return statusBytes("VmHWM");
}

bool DevServer::start(const QStringList& arguments) {
    if (isRunning()) {
        m_error = QStringLiteral("The server is already running");
        return false;
    }
    if (!m_data.isValid()) {
        m_error = QStringLiteral("No temporary data folder");
        return false;
    }
    // The folder and the secret belong to this object, so a start() after stop() finds the data of
    // the run before. The port is fixed, so servers running side by side need different addresses.
    m_process.setArguments(QStringList{QStringLiteral("--listen"), m_address,
                                       QStringLiteral("--port"), QStringLiteral("443"),
                                       QStringLiteral("--data"), m_data.path(),
                                       QStringLiteral("--control-secret"), m_secret} +
                           arguments);
    m_process.start();
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }

    static const QRegularExpression authorityLine(QStringLiteral("^Certificate authority: (.+)$"));
    static const QRegularExpression listeningLine(QStringLiteral("^Listening on \\S+ as (\\S+)$"));
    const QDeadlineTimer deadline(startTimeoutMs);
    while (true) {
        // Takes all complete lines before waiting again, since one read may bring several. The
        // listening line ends the wait, so the authority line has to come before it for
        // m_authorityFile to be set.
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (const auto match = authorityLine.match(line); match.hasMatch())
                m_authorityFile = match.captured(1);
            if (const auto match = listeningLine.match(line); match.hasMatch()) {
                m_baseUrl = QUrl(match.captured(1));
                return true;
            }
        }
        // The deadline covers the whole start, not each line: every wait gets what is left of it,
        // and once nothing is left the wait fails. The error stream is read before stop() ends the
        // process.
        if (m_process.state() != QProcess::Running ||
            !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            m_error = QStringLiteral("The server did not start: ") +
                      QString::fromUtf8(m_process.readAllStandardError()).trimmed();
            stop();
            return false;
        }
    }
}

// Does nothing when no server runs, so the destructor and a failed start() can both call it. The
// server gets ten seconds to end by itself before it is killed.
void DevServer::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool DevServer::isRunning() const {
    return m_process.state() == QProcess::Running;
}

// Adds the server's authority to the default ones, so it is of use after start() has read the
// file's path.
QSslConfiguration DevServer::sslConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(m_authorityFile));
    return configuration;
}

bool DevServer::setFault(const QString& endpoint, qint64 status, int retryAfterSeconds) {
    QJsonObject body{{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("status"), status}};
    // A negative value leaves the field out, while 0 is still sent.
    if (retryAfterSeconds >= 0)
        body.insert(QStringLiteral("retry_after"), retryAfterSeconds);
    return control(QStringLiteral("/control/fault"), QJsonDocument(body).toJson());
}

bool DevServer::clearFault(const QString& endpoint) {
    // Status 0 stands for no fault.
    return setFault(endpoint, 0);
}

bool DevServer::clearFaults() {
    return control(QStringLiteral("/control/clear"), QByteArrayLiteral("{}"));
}

bool DevServer::control(const QString& path, const QByteArray& body) {
    QNetworkAccessManager manager;
    QUrl url = m_baseUrl;
    url.setPath(path);
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Control-Secret", m_secret.toUtf8());
    // Declared after the manager, so the reply is destroyed first.
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks the caller but keeps handling events, so timers and slots of the test can run during
    // the call.
    loop.exec();
    // An HTTP error status counts as a reply error too, so a request the server refuses gives
    // false.
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (!ok)
        m_error = reply->errorString();
    return ok;
}

} // namespace nerio::test

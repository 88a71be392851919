// The development server while 48 call-signal seats flood it: 12 accounts, each with the 4 calls
// it may hold ringing and its seat on each, send 60 KB offers as fast as their connections take
// them. Meanwhile another user asks for its account, one request after another: the latency of
// those requests, and the server's resident memory.

#include "tests/server/raw_signal_end.h"
#include "tests/server/server_client.h"
#include "tests/support/dev_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace nerio;

namespace {

// 12 accounts with 4 seats each make the 48 flooding seats.
constexpr int floodingAccounts = 12;
constexpr int seatsPerAccount = 4;
constexpr int floodSeconds = 30;
constexpr double rssTargetMb = 128;
constexpr double p50TargetMs = 100;

// The server's resident memory in MB, or 0 when it cannot be read.
double residentMb(const test::DevServer& server) {
    return double(server.residentBytes()) / (1024.0 * 1024.0);
}

// Takes its own copy to sort, so the caller's order stays. The index is the share of the count,
// rounded down: of 10 values, 0.5 picks index 5, the sixth smallest. A share of 1.0 would give
// index 10 and is held at 9, the largest. No values give 0.
double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    test::DevServer server(QStringLiteral("127.0.0.249"));
    if (!server.start()) {
        std::printf("The development server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    // The flooding accounts, each calling an account of its own 4 times, and seated on each.
    std::vector<std::unique_ptr<test::ServerClient>> clients;
    // Declared after the server and the clients, so the seats are destroyed before them.
    std::vector<std::unique_ptr<test::RawSignalEnd>> seats;
    for (int a = 0; a < floodingAccounts; ++a) {
        // The clients live on the heap because the vector may move its elements as it grows:
        // `caller` stays valid through the next emplace_back and the calls below.
        test::ServerClient* caller =
            clients.emplace_back(std::make_unique<test::ServerClient>(server)).get();
        test::ServerClient* callee =
            clients.emplace_back(std::make_unique<test::ServerClient>(server)).get();
        const test::TestAccount flooder =
            test::registerAccount(*caller, QStringLiteral("flooder%1").arg(a));
        const test::TestAccount peer =
            test::registerAccount(*callee, QStringLiteral("peer%1").arg(a));
        const qint64 conversation =
            test::createConversation(*caller, QStringLiteral("direct"), {peer.id});
        for (int s = 0; s < seatsPerAccount; ++s) {
            const test::ServerReply started = caller->post(
                QStringLiteral("calls"), {{QStringLiteral("action"), QStringLiteral("start")},
                                          {QStringLiteral("conversation_id"), conversation},
                                          {QStringLiteral("kind"), QStringLiteral("audio")}});
            // A reply without a numeric call_id gives 0, which the check below treats as a refused
            // call.
            const qint64 call = started.json.value(QStringLiteral("call_id")).toInteger();
            test::RawSignalEnd* seat =
                seats
                    .emplace_back(std::make_unique<test::RawSignalEnd>(server, flooder.token, call))
                    .get();
            // One missing seat ends the run, since a smaller flood would give figures that cannot
            // be compared with the targets.
            if (call <= 0 || !seat->upgraded()) {
                std::printf("Seat %d of flooder %d was not taken\n", s, a);
                return 1;
            }
        }
    }
    test::ServerClient readerClient(server);
    const test::TestAccount reader = test::registerAccount(readerClient, QStringLiteral("reader"));

    // Every seat keeps 2 MB of offers queued.
    const QByteArray offer = test::RawSignalEnd::frame(
        0x1, QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("offer")},
                                       {QStringLiteral("sdp"), QString(60'000, u'v')}})
                 .toJson(QJsonDocument::Compact));
    // Main never calls exec(), so this timer and the sampling one fire only while a call in the
    // measuring loop lets events through.
    QTimer topUp;
    QObject::connect(&topUp, &QTimer::timeout, [&] {
        for (auto& seat : seats) {
            // Fills the queue up to the mark and sends nothing while it is above it. An empty
            // queue takes about 35 offers of 60 KB to reach 2 MB. A seat that has closed is passed
            // over, so the flood goes on with the others.
            while (seat->isOpen() && seat->unsent() < 2 * 1024 * 1024)
                seat->send(offer);
        }
    });
    topUp.start(50);

    // Read with all seats taken but before the first top-up, so it includes what the idle
    // connections cost.
    const double rssBefore = residentMb(server);
    double rssPeak = rssBefore;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout,
                     [&] { rssPeak = std::max(rssPeak, residentMb(server)); });
    // Four readings a second at most; a shorter spike between two of them goes unseen.
    sample.start(250);

    std::vector<double> latencies;
    int failed = 0;
    QElapsedTimer flooding;
    flooding.start();
    // The time is checked only between requests, so the last one may end after the 30 seconds.
    while (flooding.elapsed() < floodSeconds * 1000) {
        QElapsedTimer request;
        // Started before the client is made, so that setting up its connection counts towards the
        // latency. Each request gets a new client that borrows the reader's token instead of
        // registering again.
        request.start();
        test::ServerClient newcomer(server);
        newcomer.token = reader.token;
        if (newcomer.get(QStringLiteral("me")).ok())
            latencies.push_back(double(request.nsecsElapsed()) / 1e6);
        else
            ++failed;
    }
    const double rssAfter = residentMb(server);
    // Keeps the printed peak from falling below the final reading when no sample caught it.
    rssPeak = std::max(rssPeak, rssAfter);
    // Shows how much of the flood lasted to the end. The number is only printed and has no part in
    // the verdict.
    const auto open = std::count_if(seats.cbegin(), seats.cend(),
                                    [](const auto& seat) { return seat->isOpen(); });

    const double p50 = percentile(latencies, 0.5);
    std::printf("seats flooding: %d of %zu, for %d s\n", int(open), seats.size(), floodSeconds);
    std::printf("server RSS: %.1f MB before, %.1f MB peak, %.1f MB after (target under %.0f MB)\n",
                rssBefore, rssPeak, rssAfter, rssTargetMb);
    std::printf("another user's requests (new connection each): %zu answered, %d failed\n",
                latencies.size(), failed);
    std::printf("latency: p50 %.1f ms (target under %.0f ms), p90 %.1f ms, max %.1f ms\n", p50,
                p50TargetMs, percentile(latencies, 0.9), percentile(latencies, 1.0));
    // All three conditions must hold, and both limits are strict: a p50 of exactly 100 ms misses.
    // Failed requests leave no latency behind, so they are judged by their own count, and a single
    // one misses the targets.
    std::printf("%s\n", rssPeak < rssTargetMb && p50 < p50TargetMs && failed == 0
                            ? "targets met"
                            : "targets missed");
    // Missed targets still end with 0; 1 is kept for a run that could not be set up.
    return 0;
}

#pragma once

namespace nerio::devserver {

// Where one client connection stands. The guard names it from what it has seen of the bytes,
// from the HTTP layer and from the system; the idle time, the giving of places to newcomers
// and the giving back of a place read it from there.
enum class ConnectionState {
    // Its TLS handshake is not over: the server waits for the client.
    Handshake,
    // Between requests: nothing in flight, nothing arriving, nothing of a reply left for the
    // client to take.
    Reusable,
    // Part of a request head has arrived.
    ReadingHead,
    // A request body is arriving.
    ReceivingBody,
    // A request is in the server's hands, its reply still being made.
    AwaitingReply,
    // A reply is on its way: written, and not all of it taken by the client yet.
    Sending,
    // Its last reply, a refusal, is out; what the client still sends is read away.
    Refused,
    // The WebSocket layer has taken the connection over.
    Upgraded,
    // Over, whether or not its socket has said so yet.
    Ended,
};

} // namespace nerio::devserver

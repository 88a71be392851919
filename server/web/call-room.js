// The call-room page's side of the bridge to the client's call window, and the call itself.
// Messages go to the window's "nerioCall" handler; the window calls the Nerio* functions.
// The two pages of a call meet over the server's signalling socket. Only once the call has
// been answered and both are seated does either page open its microphone (and camera, for a
// video call) and send it to the other directly.
(function () {
    "use strict";

    var body = document.body;
    var conversationId = Number(body.dataset.conversationId) || 0;
    var callId = Number(body.dataset.callId) || 0;
    var outgoing = body.dataset.outgoing === "1";
    var video = body.dataset.kind === "video";
    var stateText = document.getElementById("state");
    var noticeText = document.getElementById("notice");
    var hangup = document.getElementById("hangup");
    var remoteView = document.getElementById("remote");
    var localView = document.getElementById("local");
    var ended = false;
    var active = false; // the server says the call has been answered
    var poll = 0;

    var labels = {
        ringing: "Ringing…",
        connecting: "Connecting…",
        connected: "Connected",
        failed: "The connection failed.",
        lost: "The connection was lost.",
        declined: "Declined",
        missed: "No answer",
        ended: "Call ended"
    };
    var noCamera = "The camera could not be opened.";
    // The server closes the signalling socket with 4013 when it has no room for this call.
    var noRoom = "Too many calls are connected right now. Try again later.";
    // Candidates that come before the description they belong to wait, up to this many.
    var waitingLimit = 16;

    function post(message) {
        var handlers = window.webkit && window.webkit.messageHandlers;
        if (handlers && handlers.nerioCall) {
            handlers.nerioCall.postMessage(message);
        }
    }

    function closedMessage() {
        var message = { type: "closed", conversation_id: conversationId };
        if (callId > 0) {
            message.call_id = callId;
        }
        return message;
    }

    function show(text) {
        stateText.textContent = text;
    }

    function tell(text) {
        if (noticeText) {
            noticeText.textContent = text;
            noticeText.hidden = false;
        }
    }

    // The microphone, and the camera for a video call. A video call whose camera cannot be
    // opened goes on with sound and says so; without a microphone either, the page only
    // receives.
    var localStream = null;
    var localReady = null;

    function tracksOf(kind) {
        return localStream ? localStream.getTracks().filter(function (track) {
            return track.kind === kind;
        }) : [];
    }

    function openDevices() {
        if (!localReady) {
            var devices = navigator.mediaDevices;
            var asked = devices ? devices.getUserMedia({ audio: true, video: video })
                                : Promise.reject(new Error("no devices"));
            if (video && devices) {
                asked = asked.catch(function () {
                    return devices.getUserMedia({ audio: true, video: false });
                });
            }
            localReady = asked.then(function (stream) {
                localStream = stream;
            }, function () {
                localStream = null;
            }).then(function () {
                if (ended) {
                    stopDevices();
                    return;
                }
                if (video && tracksOf("video").length > 0) {
                    localView.srcObject = localStream;
                } else if (video) {
                    tell(noCamera);
                }
            });
        }
        return localReady;
    }

    function stopDevices() {
        if (localStream) {
            localStream.getTracks().forEach(function (track) {
                track.stop();
            });
        }
    }

    var socket = null;
    var peer = null;
    var met = false; // both seats are taken
    var offered = false;
    var waitingOffer = null;
    var waitingCandidates = [];
    var statsTimer = 0;

    function send(message) {
        if (socket && socket.readyState === WebSocket.OPEN) {
            socket.send(JSON.stringify(message));
        }
    }

    // What arrived from the other side so far, in bytes, for the page and its tests (which
    // also read how many candidates came and how many of them wait).
    function countReceived() {
        if (!peer) {
            return;
        }
        peer.getStats().then(function (report) {
            var audio = 0;
            var pictures = 0;
            report.forEach(function (entry) {
                if (entry.type !== "inbound-rtp") {
                    return;
                }
                var kind = entry.kind || entry.mediaType;
                if (kind === "audio") {
                    audio += entry.bytesReceived || 0;
                } else if (kind === "video") {
                    pictures += entry.bytesReceived || 0;
                }
            });
            body.dataset.audioReceived = String(audio);
            body.dataset.videoReceived = String(pictures);
        }).catch(function () {});
    }

    // What the line under the name says while the call runs: the connection's own state.
    function showConnection() {
        var state = peer ? peer.connectionState : "new";
        if (state === "connected") {
            show(labels.connected);
        } else if (state === "failed") {
            show(labels.failed);
        } else if (state === "disconnected") {
            show(labels.lost);
        } else {
            show(labels.connecting);
        }
    }

    function newPeer() {
        if (peer) {
            peer.close();
        }
        // The two pages run on machines that reach each other directly: no relay servers.
        var current = new RTCPeerConnection({ iceServers: [] });
        peer = current;
        current.onicecandidate = function (event) {
            if (event.candidate) {
                send({ type: "candidate", candidate: event.candidate.toJSON() });
            }
        };
        current.ontrack = function (event) {
            remoteView.srcObject = event.streams[0] || new MediaStream([event.track]);
        };
        current.onconnectionstatechange = function () {
            if (current === peer && !ended) {
                showConnection();
            }
        };
        if (localStream) {
            localStream.getTracks().forEach(function (track) {
                current.addTrack(track, localStream);
            });
        }
        // What this side cannot send, it still receives.
        if (tracksOf("audio").length === 0) {
            current.addTransceiver("audio", { direction: "recvonly" });
        }
        if (video && tracksOf("video").length === 0) {
            current.addTransceiver("video", { direction: "recvonly" });
        }
        if (!statsTimer) {
            statsTimer = setInterval(countReceived, 1000);
        }
        showConnection();
    }

    function countWaiting() {
        body.dataset.waitingCandidates = String(waitingCandidates.length);
    }

    function takeWaitingCandidates() {
        var current = peer;
        waitingCandidates.splice(0).forEach(function (candidate) {
            current.addIceCandidate(candidate).catch(function () {});
        });
        countWaiting();
    }

    function offer() {
        openDevices().then(function () {
            if (ended) {
                return;
            }
            newPeer();
            var current = peer;
            return current.createOffer().then(function (description) {
                return current.setLocalDescription(description);
            }).then(function () {
                send({ type: "offer", sdp: current.localDescription.sdp });
            });
        }).catch(function () {});
    }

    function answer(sdp) {
        openDevices().then(function () {
            if (ended) {
                return;
            }
            newPeer();
            var current = peer;
            return current.setRemoteDescription({ type: "offer", sdp: sdp }).then(function () {
                takeWaitingCandidates();
                return current.createAnswer();
            }).then(function (description) {
                return current.setLocalDescription(description);
            }).then(function () {
                send({ type: "answer", sdp: current.localDescription.sdp });
            });
        }).catch(function () {});
    }

    function takeAnswer(sdp) {
        if (!peer) {
            return;
        }
        var current = peer;
        current.setRemoteDescription({ type: "answer", sdp: sdp }).then(function () {
            if (current === peer) {
                takeWaitingCandidates();
            }
        }).catch(function () {});
    }

    var candidatesArrived = 0;

    function takeCandidate(candidate) {
        candidatesArrived += 1;
        body.dataset.candidatesArrived = String(candidatesArrived);
        if (peer && peer.remoteDescription) {
            peer.addIceCandidate(candidate).catch(function () {});
        } else if (waitingCandidates.length < waitingLimit) {
            waitingCandidates.push(candidate);
            countWaiting();
        }
    }

    // Media starts once the call has been answered and both seats are taken: the caller
    // offers, the one who answered answers the offer that came.
    function startMedia() {
        if (ended || !met || !active) {
            return;
        }
        if (outgoing && !offered) {
            offered = true;
            offer();
        } else if (!outgoing && waitingOffer !== null) {
            var sdp = waitingOffer;
            waitingOffer = null;
            answer(sdp);
        }
    }

    function stopMedia() {
        if (statsTimer) {
            clearInterval(statsTimer);
            statsTimer = 0;
        }
        if (peer) {
            peer.close();
            peer = null;
        }
        stopDevices();
        waitingCandidates = [];
        waitingOffer = null;
        if (socket) {
            socket.onmessage = null;
            socket.close();
            socket = null;
        }
    }

    function finish(text) {
        ended = true;
        show(text);
        hangup.disabled = true;
        if (poll) {
            clearInterval(poll);
            poll = 0;
        }
        stopMedia();
    }

    // The other side hung up: this window closes too.
    function otherSideLeft() {
        if (ended) {
            return;
        }
        finish(labels.ended);
        post(closedMessage());
    }

    function receive(event) {
        var message;
        try {
            message = JSON.parse(event.data);
        } catch (error) {
            return;
        }
        if (!message || typeof message !== "object") {
            return;
        }
        if (message.type === "ready") {
            // The other side took its seat (again): a fresh offer follows.
            met = true;
            offered = false;
            refresh();
            startMedia();
        } else if ((message.type === "bye" || message.type === "left") && met) {
            otherSideLeft();
        } else if (!met) {
            // Nothing of the media before both are seated, which the server allows only
            // once the call has been answered; media itself waits for the answer too.
            return;
        } else if (message.type === "offer" && typeof message.sdp === "string" && !outgoing) {
            waitingOffer = message.sdp;
            startMedia();
        } else if (message.type === "answer" && typeof message.sdp === "string" && outgoing) {
            takeAnswer(message.sdp);
        } else if (message.type === "candidate" && message.candidate) {
            takeCandidate(message.candidate);
        }
    }

    function meet() {
        if (socket || ended || callId < 1) {
            return;
        }
        socket = new WebSocket("wss://" + location.host + "/web/call-signal?call_id=" +
                               encodeURIComponent(callId));
        socket.onmessage = receive;
        socket.onclose = function (event) {
            socket = null;
            if (event.code === 4013 && !ended) {
                tell(noRoom);
            }
        };
    }

    function leave() {
        send({ type: "bye" });
    }

    function refresh() {
        if (ended || callId < 1) {
            return;
        }
        fetch("/web/call-state.php?call_id=" + encodeURIComponent(callId), {
            credentials: "same-origin",
            cache: "no-store"
        }).then(function (response) {
            return response.json();
        }).then(function (reply) {
            if (ended || !reply || !reply.ok) {
                return;
            }
            var status = String(reply.status);
            if (status === "ended") {
                otherSideLeft();
            } else if (status === "declined" || status === "missed") {
                finish(labels[status]);
            } else if (status === "active") {
                active = true;
                showConnection();
                startMedia();
            } else if (status === "ringing") {
                show(labels.ringing);
            }
        }).catch(function () {});
    }

    function watch() {
        if (!poll) {
            poll = setInterval(refresh, 2000);
        }
        refresh();
        meet();
    }

    window.NerioNativeCallStarted = function (id) {
        callId = Number(id) || 0;
        if (!ended) {
            show(labels.ringing);
            watch();
        }
    };

    window.NerioNativeCallFailed = function () {
        finish("The call could not be started.");
    };

    window.NerioEndCall = function () {
        leave();
        finish(labels.ended);
    };

    hangup.addEventListener("click", function () {
        var message = closedMessage();
        leave();
        finish(labels.ended);
        post(message);
    });

    if (outgoing) {
        if (conversationId > 0) {
            post({ type: "start", conversation_id: conversationId });
        }
    } else if (callId > 0) {
        watch();
    }
}());

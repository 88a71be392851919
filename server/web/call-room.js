// The call-room page's side of the bridge to the client's call window, and the call itself.
// Messages go to the window's "nerioCall" handler; the window calls the Nerio* functions.
// The two pages of a call meet over the server's signalling socket and then send their
// microphone (and camera, for a video call) to each other directly.
(function () {
    "use strict";

    var body = document.body;
    var conversationId = Number(body.dataset.conversationId) || 0;
    var callId = Number(body.dataset.callId) || 0;
    var outgoing = body.dataset.outgoing === "1";
    var video = body.dataset.kind === "video";
    var stateText = document.getElementById("state");
    var hangup = document.getElementById("hangup");
    var remoteView = document.getElementById("remote");
    var localView = document.getElementById("local");
    var ended = false;
    var poll = 0;

    var labels = {
        ringing: "Ringing…",
        active: "Connected",
        declined: "Declined",
        missed: "No answer",
        ended: "Call ended"
    };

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

    // The microphone, and the camera for a video call; null when they cannot be had, and
    // the call goes on receiving only.
    var localStream = null;
    var localReady = null;

    function openDevices() {
        if (!localReady) {
            var devices = navigator.mediaDevices;
            localReady = (devices ? devices.getUserMedia({ audio: true, video: video })
                                  : Promise.reject(new Error("no devices")))
                .then(function (stream) {
                    localStream = stream;
                    if (video) {
                        localView.srcObject = stream;
                    }
                }, function () {
                    localStream = null;
                });
        }
        return localReady;
    }

    var socket = null;
    var peer = null;
    var met = false;
    var waitingCandidates = [];
    var statsTimer = 0;

    function send(message) {
        if (socket && socket.readyState === WebSocket.OPEN) {
            socket.send(JSON.stringify(message));
        }
    }

    // What arrived from the other side so far, in bytes, for the page and its tests.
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

    function newPeer() {
        if (peer) {
            peer.close();
        }
        // The two pages run on machines that reach each other directly: no relay servers.
        peer = new RTCPeerConnection({ iceServers: [] });
        peer.onicecandidate = function (event) {
            if (event.candidate) {
                send({ type: "candidate", candidate: event.candidate.toJSON() });
            }
        };
        peer.ontrack = function (event) {
            remoteView.srcObject = event.streams[0] || new MediaStream([event.track]);
        };
        if (localStream) {
            localStream.getTracks().forEach(function (track) {
                peer.addTrack(track, localStream);
            });
        } else {
            peer.addTransceiver("audio", { direction: "recvonly" });
            if (video) {
                peer.addTransceiver("video", { direction: "recvonly" });
            }
        }
        if (!statsTimer) {
            statsTimer = setInterval(countReceived, 1000);
        }
    }

    function takeWaitingCandidates() {
        var current = peer;
        waitingCandidates.splice(0).forEach(function (candidate) {
            current.addIceCandidate(candidate).catch(function () {});
        });
    }

    function offer() {
        openDevices().then(function () {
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

    function takeCandidate(candidate) {
        if (peer && peer.remoteDescription) {
            peer.addIceCandidate(candidate).catch(function () {});
        } else {
            waitingCandidates.push(candidate);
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
        if (localStream) {
            localStream.getTracks().forEach(function (track) {
                track.stop();
            });
        }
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
            met = true;
            if (outgoing) {
                offer();
            }
        } else if (message.type === "offer" && typeof message.sdp === "string") {
            answer(message.sdp);
        } else if (message.type === "answer" && typeof message.sdp === "string") {
            takeAnswer(message.sdp);
        } else if (message.type === "candidate" && message.candidate) {
            takeCandidate(message.candidate);
        } else if ((message.type === "bye" || message.type === "left") && met) {
            otherSideLeft();
        }
    }

    function meet() {
        if (socket || ended || callId < 1) {
            return;
        }
        socket = new WebSocket("wss://" + location.host + "/web/call-signal?call_id=" +
                               encodeURIComponent(callId));
        socket.onmessage = receive;
        socket.onclose = function () {
            socket = null;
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
            } else if (labels[status]) {
                show(labels[status]);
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

    openDevices();
    if (outgoing) {
        if (conversationId > 0) {
            post({ type: "start", conversation_id: conversationId });
        }
    } else if (callId > 0) {
        watch();
    }
}());

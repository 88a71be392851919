// The call-room page's side of the bridge to the client's call window.
// Messages go to the window's "nerioCall" handler; the window calls the Nerio* functions.
(function () {
    "use strict";

    var body = document.body;
    var conversationId = Number(body.dataset.conversationId) || 0;
    var callId = Number(body.dataset.callId) || 0;
    var outgoing = body.dataset.outgoing === "1";
    var stateText = document.getElementById("state");
    var hangup = document.getElementById("hangup");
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

    function show(text) {
        stateText.textContent = text;
    }

    function finish(text) {
        ended = true;
        show(text);
        hangup.disabled = true;
        if (poll) {
            clearInterval(poll);
            poll = 0;
        }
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
            if (status === "declined" || status === "missed" || status === "ended") {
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
        finish(labels.ended);
    };

    hangup.addEventListener("click", function () {
        var message = { type: "closed", conversation_id: conversationId };
        if (callId > 0) {
            message.call_id = callId;
        }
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

// The one way into the command channel. The message handler exists only in this script's
// own world, and this script runs only in the top frame, so nothing a page or one of its
// frames runs can reach the handler. The page's runtime hands each call text over as a
// message to its own window; a call from any other window (a frame posting to its parent)
// is answered with a refusal and never reaches the handler.
(function () {
  'use strict';
  var channel = window.webkit.messageHandlers.tarnwick;
  window.addEventListener('message', function (e) {
    var m = e.data;
    if (!m || typeof m !== 'object' || m.tarnwick !== 'call') return;
    var from = e.source;
    var answer = function (reply) {
      reply.tarnwick = 'reply';
      reply.id = m.id;
      if (from) from.postMessage(reply, '*');
    };
    if (from !== window) {
      answer({ text: JSON.stringify({ ok: false, error: 'calls are accepted only from the main frame' }) });
      return;
    }
    channel.postMessage(m.text).then(
      function (text) { answer({ text: text }); },
      function (error) { answer({ error: String(error) }); });
  });
})();

// The page side of the command channel, injected at document start into the top frame of
// the program's own page. The invoke key lives only inside this closure. Call texts go to
// the channel's bridge (ipc_bridge.js) as messages to this window; its answers come back
// the same way.
(function () {
  'use strict';
  if (window.__TARNWICK_IPC__) return;
  var KEY = '__TARNWICK_INVOKE_KEY__';
  var callbacks = new Map();
  var nextCallback = 1;
  var pending = new Map();
  var nextCall = 1;

  window.addEventListener('message', function (e) {
    var m = e.data;
    if (e.source !== window || !m || typeof m !== 'object' || m.tarnwick !== 'reply') return;
    var call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if ('error' in m) call.reject(m.error);
    else call.resolve(m.text);
  });

  function post(text) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      window.postMessage({ tarnwick: 'call', id: id, text: text }, window.location.origin);
    });
  }

  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key: KEY });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(function (text) {
      var reply = unwrap(text);
      return reply.parts ? gather(reply.parts.id, reply.parts.count, []) : reply.value;
    });
  }

  function unwrap(text) {
    var reply = JSON.parse(text);
    if (!reply.ok) throw reply.error;
    return reply;
  }

  // A long array comes in parts, asked for one after another so that the window draws in
  // between; the value is the parts joined.
  function gather(id, count, parts) {
    if (parts.length === count) return Array.prototype.concat.apply([], parts);
    var message = JSON.stringify({ part: { id: id, index: parts.length }, key: KEY });
    return post(message).then(function (text) {
      parts.push(unwrap(text).value);
      return gather(id, count, parts);
    });
  }

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  }

  // Window dragging from elements marked as drag regions; a double press toggles maximize.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    var region = e.target.closest('[data-tarnwick-drag-region]');
    if (!region) return;
    var interactive = e.target.closest('button, input, textarea, select, a, [role="button"], [data-no-drag]');
    if (interactive && region.contains(interactive)) return;
    e.preventDefault();
    if (e.detail === 2) invoke('plugin:window|internal_toggle_maximize', { label: 'main' });
    else invoke('plugin:window|start_dragging', { label: 'main' });
  }, true);

  Object.defineProperty(window, '__TARNWICK_IPC__', {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      runCallback: runCallback,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();

// The page side of the bridge, injected at document start into the top frame of every app page.
// __TW_LABEL__ is replaced by the window's label and __TW_KEY__ by the window's bridge key, both
// as JSON strings. Every message carries the key: the native side takes no message without it,
// and no frame but the window's own page can read it.
#pragma once

namespace tw::platform::linux_impl {

inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.twBridge) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tw;
  if (!channel) return;
  var label = __TW_LABEL__;
  var key = __TW_KEY__;
  var handlers = new Map();
  var nextId = 1;
  function post(msg) {
    msg.s = key;
    try {
      return Promise.resolve(channel.postMessage(JSON.stringify(msg)));
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
  }
  function answer(r) {
    r = String(r);
    if (r.charAt(0) === 'o') return JSON.parse(r.slice(1));
    throw r.slice(1);
  }
  function deliver(event, payloadText, ids) {
    var value;
    try { value = JSON.parse(payloadText); } catch (e) { return; }
    for (var i = 0; i < ids.length; i++) {
      var h = handlers.get(ids[i]);
      // After a reload ids start again; the name check keeps a late event from a stale id out.
      if (!h || h.event !== event) continue;
      try { h.fn(value); } catch (e) { setTimeout(function () { throw e; }); }
    }
  }
  var bridge = {
    label: label,
    listen: function (name, handler, options) {
      var id = nextId++;
      var event = String(name);
      var target = options && options.target != null ? String(options.target) : null;
      handlers.set(id, { event: event, fn: handler });
      return post({ k: 'listen', id: id, event: event, target: target }).then(answer).then(function () {
        return function () {
          if (handlers.delete(id)) post({ k: 'unlisten', id: id });
        };
      }, function (e) {
        handlers.delete(id);
        throw e;
      });
    },
    emit: function (name, value) {
      var payload;
      try { payload = JSON.stringify(value); } catch (e) { return Promise.reject(String(e && e.message || e)); }
      if (payload === undefined) payload = 'null';
      return post({ k: 'emit', event: String(name), payload: payload }).then(answer).then(function () {});
    },
    invoke: function (name, args) {
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e && e.message || e)); }
      return post({ k: 'invoke', cmd: String(name), args: text }).then(answer);
    }
  };
  Object.freeze(bridge);
  Object.defineProperty(window, 'twBridge', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__twDeliver', { value: deliver });
  post({ k: 'loaded' });
})();
)JS";

}  // namespace tw::platform::linux_impl

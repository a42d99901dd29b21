// Stand-in for the shell's event router and page bridge. Delivery follows the shared routing
// table: a send to every window reaches every page listener; a send to label L reaches the page
// listeners targeted at L and those without a target; a page emit goes out like a send to every
// window; native listeners hear every send and emit of their name, as the JSON text.
// Plain script: loaded into pages with addInitScript and into Node with require.

function createEventHub() {
  const pageListeners = [];
  const nativeListeners = new Map();
  const commands = new Map();
  const log = [];

  function hears(listener, to) {
    return to === null || listener.target === null || listener.target === to;
  }

  // Returns the ids of the page listeners reached; handlers run in a microtask, as a real
  // transport never calls back inside the sender.
  function deliver(to, event, value, fromLabel) {
    const text = JSON.stringify(value === undefined ? null : value);
    const reached = pageListeners.filter((l) => l.event === event && hears(l, to));
    for (const l of reached) {
      const payload = JSON.parse(text);
      queueMicrotask(() => l.handler(payload));
    }
    const native = nativeListeners.get(event);
    if (native) native(text, fromLabel);
    return reached.map((l) => l.id);
  }

  const hub = {
    log,
    // Native side: send to every window (to = null) or to one label.
    send(to, event, value) {
      log.push({ kind: 'send', to, event });
      return deliver(to, event, value, null);
    },
    listenNative(event, handler) {
      nativeListeners.set(event, handler);
    },
    command(name, fn) {
      commands.set(name, fn);
    },
    // Registers directly, for table-driven checks without a page.
    addListener(id, event, target, handler) {
      pageListeners.push({ id, event, target: target == null ? null : target, handler });
    },
    // The page bridge of one window. `registrationDelay` (ms) holds back the recording of
    // each listener, as a slow native side would.
    bridgeFor(label, options) {
      const delay = (options && options.registrationDelay) || 0;
      let seq = 0;
      return {
        label,
        listen(event, handler, opts) {
          const target = opts && typeof opts.target === 'string' ? opts.target : null;
          const id = label + '#' + seq++;
          log.push({ kind: 'listen', window: label, event, target });
          return new Promise((resolve) => {
            const record = () => {
              pageListeners.push({ id, event, target, handler });
              log.push({ kind: 'registered', window: label, event });
              resolve(() => {
                const i = pageListeners.findIndex((l) => l.id === id);
                if (i >= 0) pageListeners.splice(i, 1);
              });
            };
            if (delay) setTimeout(record, delay);
            else queueMicrotask(record);
          });
        },
        emit(event, value) {
          log.push({ kind: 'emit', from: label, event, value });
          deliver(null, event, value, label);
          return Promise.resolve();
        },
        motion(lerp, still) {
          log.push({ kind: 'motion', from: label, lerp, still });
          return Promise.resolve();
        },
        spotlight(on) {
          log.push({ kind: 'spotlight', from: label, on });
          return Promise.resolve();
        },
        invoke(name, args) {
          log.push({ kind: 'invoke', from: label, name, args });
          const fn = commands.get(name);
          if (!fn) return Promise.reject('unknown command: ' + name);
          return new Promise((resolve, reject) => {
            Promise.resolve()
              .then(() => fn(args, label))
              .then(resolve, (e) => reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e)));
          });
        },
      };
    },
  };
  return hub;
}

if (typeof module !== 'undefined' && module.exports) module.exports = { createEventHub };

// The page side of the bridge, injected at document start into the top frame of every app page
// (embedded at build by cmake/embed_script.cmake). The native side puts the window's label, its
// role and its bridge key, each as a JSON string, in place of the three upper-case names below.
// Every message carries the key: the native side takes no message without it, and no frame but
// the window's own page can read it.
(function () {
  'use strict';
  if (window.twBridge) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tw;
  if (!channel) return;
  var label = __TW_LABEL__;
  // An overlay's page draws the cursor ('cursor') or its selection band ('band'); '' elsewhere.
  var role = __TW_ROLE__;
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
    var glide = false;
    if (event === 'qlo:cursor' && value && typeof value.x === 'number' && typeof value.y === 'number') {
      // A gliding position moves nothing: the window follows the cursor by itself. One that comes
      // after the page stopped following is taken in full.
      glide = value.glide === true && following;
      if (!glide) delete value.glide;
      // The window follows the cursor where the native side smooths it, else the pointer.
      var gx = value.gx, gy = value.gy;
      if (!glide) pointer = typeof gx === 'number' && typeof gy === 'number' ? { x: gx, y: gy } : { x: value.x, y: value.y };
    }
    for (var i = 0; i < ids.length; i++) {
      var h = handlers.get(ids[i]);
      // After a reload ids start again; the name check keeps a late event from a stale id out.
      if (!h || h.event !== event) continue;
      try { h.fn(value); } catch (e) { setTimeout(function () { throw e; }); }
    }
    if (!glide) watch();
  }
  var bridge = {
    label: label,
    role: role,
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
    // How the native side smooths the decorated cursor (0..1, 1 pins it to the pointer), and
    // whether all this page draws moves with it as one picture.
    motion: function (lerp, still) {
      var was = stillPage;
      stillPage = !!still;
      // A page turning still may draw nothing more: its window goes back to the square by itself.
      if (stillPage !== was) watch();
      return post({ k: 'motion', lerp: Number(lerp), still: !!still }).then(answer).then(function () {});
    },
    // Whether this page's spotlight shows: the native side draws it around the cursor.
    spotlight: function (on) {
      return post({ k: 'spotlight', on: !!on }).then(answer).then(function () {});
    },
    // Has the window fade in (on) or out over ms along the `ease` curve while the page keeps
    // drawing what it holds in full; resolves to true once faded, false if another fade came
    // first. An overlay's window only.
    fade: function (on, ms) {
      return post({ k: 'fade', on: !!on, ms: Number(ms) }).then(answer);
    },
    invoke: function (name, args) {
      var text;
      try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e && e.message || e)); }
      return post({ k: 'invoke', cmd: String(name), args: text }).then(answer);
    }
  };
  // An overlay's window covers only what its page draws: a small square that follows the drawn
  // content, or the whole monitor while the content spreads wider. The page keeps laying out over
  // the whole monitor; its body is shifted so the window shows the right part. The window moves
  // with the frame that draws the new shift, so both change together.
  // While everything drawn moves with the pointer (elements marked data-tw-follow) and fits in
  // the square centred on it, the native side moves the window with each position as it arrives,
  // before the page draws it; the page shifts its body by the same rule, so a frame drawn for an
  // older position only shows translated with the pointer. Where the native side smooths the
  // cursor, "the pointer" here is the smoothed cursor it sends (gx, gy): the window then carries
  // the cursor, and a page whose drawing only moves with it (see motion()) draws nothing at all.
  var FOLLOW = 256, WIDE = 512, MARGIN = 40, ROOM = 64, STEP = 64, BAND_ROOM = 12, SHRINK_MS = 400, LIVELY_SHRINK_MS = 2000;
  var fitSince = -1;      // since when what is drawn fits a smaller following window
  var stillPage = true;   // all the page draws moves with the cursor as one picture (see motion())
  var mon = null;         // monitor size in CSS pixels, told by the native side
  var shift = { x: 0, y: 0 };
  var sent = null;        // the last window rectangle asked for
  var goal = null;        // where a window wider than the square heads for
  var pointer = null;     // the newest pointer position delivered
  var following = false;  // the native side moves the window with the pointer
  var rule = null;        // by this rule: { ox, oy, w, h }
  var frameStyle = null, watching = false;
  // The shift's number, drawn as the colour of one pixel in a column the window never shows:
  // the native side reads it to know which frame draws which shift.
  var stamp = 0, stampEl = null;
  function newStamp() {
    var root = document.documentElement;
    if (!root || !mon) return false;
    if (!frameStyle) {
      frameStyle = document.createElement('style');
      root.appendChild(frameStyle);
      stampEl = document.createElement('div');
      stampEl.setAttribute('aria-hidden', 'true');
      stampEl.style.cssText = 'position:fixed;right:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      root.appendChild(stampEl);
    }
    stamp = (stamp + 1) % 0x1000000;
    stampEl.style.background = '#' + (0x1000000 + stamp).toString(16).slice(1);
    return true;
  }
  // The body does not clip at the monitor's edges: a frame drawn there must still hold all of
  // the cursor, since a window that follows the pointer carries it on into the open without a
  // new frame. Past an edge of the screen the X server clips the window.
  // The body is a single pixel: a body of the monitor's size is a layer whose part in view
  // changes with every shift, and the engine makes and clears new tiles for it every frame.
  // It still holds what is fixed in the page (it is their containing block, being transformed),
  // so what spreads over the monitor takes its size from --tw-mon-w and --tw-mon-h.
  function applyShift() {
    if (!newStamp()) return;
    frameStyle.textContent = ':root{--tw-mon-w:' + mon.w + 'px;--tw-mon-h:' + mon.h + 'px}' +
      'body{position:absolute!important;margin:0!important;left:0!important;top:0!important;' +
      'transform:translate(' + (-shift.x) + 'px,' + (-shift.y) + 'px)!important;' +
      'width:1px!important;height:1px!important;overflow:visible!important}';
    shiftBody();
  }
  // The shift alone, without a new frame number: while following, the native side does not wait
  // for frames. Written on the body itself too: a change to a style sheet's rule costs the page a
  // style recalculation of every element, one to an element's own style only of that element.
  function shiftBody() {
    var body = document.body;
    if (body) body.style.setProperty('transform', 'translate(' + -shift.x + 'px,' + -shift.y + 'px)', 'important');
  }
  function moveBody() {
    if (!frameStyle) return applyShift();
    shiftBody();
  }
  // The square centred on the pointer; the native side places the window by the same rule.
  // A following window's place by its rule (the corner is the pointer minus an offset); the
  // native side places it by the same rule.
  function ruleRect(r) {
    return { x: Math.floor(pointer.x + 0.5) - r.ox, y: Math.floor(pointer.y + 0.5) - r.oy, w: r.w, h: r.h };
  }
  // The size the view has and keeps: it takes the size last asked for a moment later, so a
  // view larger than that is about to shrink.
  function viewWidth() { return Math.min(window.innerWidth - 1, sent ? sent.w : Infinity); }
  function viewHeight() { return Math.min(window.innerHeight, sent ? sent.h : Infinity); }
  function within(b, f) { return b.x0 >= f.x && b.y0 >= f.y && b.x1 <= f.x + f.w && b.y1 <= f.y + f.h; }
  function sameRule(a, b) { return a && b && a.ox === b.ox && a.oy === b.oy; }
  // Follows the pointer when what is drawn allows (a click's flourishes may be cut): in the
  // square centred on it while everything drawn moves with it and fits, in a wider one while
  // what is drawn stays behind near it (a trail, companions catching up, the smoothed cursor
  // after a quick move). A page that lags then never freezes the cursor: the window moves on
  // with the pointer. The cursor's own window never stops following: what lags or stays behind
  // beyond the wider square is cut at its edge (a window standing still would show the cursor
  // only as the page's frames come, with their delay).
  function followBy(b, fw, fh) {
    var ww = Math.min(WIDE, mon.w), wh = Math.min(WIDE, mon.h);
    if (b) b = b.kept;
    var square = { ox: fw >> 1, oy: fh >> 1, w: fw, h: fh };
    var wide = { ox: ww >> 1, oy: wh >> 1, w: ww, h: wh };
    var want = square;
    if (!stillPage && role === 'cursor') {
      // A look that is never still (companions, a trail, motions) spreads as soon as the pointer
      // moves: its window stays the wider square, at rest too. Grown as the pointer sets off,
      // the window went back to the main thread for the resize and the picture held across it,
      // and the cursor stood still for 50-300 ms on busy cores, leaving an edge or after a rest.
      want = wide;
    } else if (b && !(b.follow && within(b, ruleRect(want)))) {
      want = wide;
      if (!within(b, ruleRect(want)) && role !== 'cursor') return false;
    }
    var vw = viewWidth(), vh = viewHeight();
    if (vw < want.w || vh < want.h) {
      // The view must have the size before its corner moves: until it has grown, it grows by
      // the corner it has. The cursor's window comes back to following by the square.
      if (!following && (role !== 'cursor' || vw < square.w || vh < square.h)) return false;
      want = following ? { ox: rule.ox, oy: rule.oy, w: Math.max(want.w, rule.w), h: Math.max(want.h, rule.h) } : square;
    }
    // Back to a smaller window only once what is drawn has fitted it for a while, a longer while
    // for a look that is never still (companions, a trail): its offset would otherwise change
    // twice with every short stop of the pointer, each change a frame the window must move with.
    var now = performance.now();
    if (following && want.w < rule.w && want.h <= rule.h) {
      if (fitSince < 0) fitSince = now;
      if (now - fitSince < (stillPage ? SHRINK_MS : LIVELY_SHRINK_MS)) want = rule;
    } else {
      fitSince = -1;
    }
    if (following && sameRule(rule, want)) {
      restate(want);
      return true;
    }
    if (following) {
      // A new offset. The native side reads no frame numbers while it follows, so it learns of
      // the change before any frame is drawn by it; until it answered, the old rule holds.
      if (!(announced && sameRule(announced, want) && announced.w === want.w && announced.h === want.h)) announce(want);
      var f = ruleRect(rule);
      if (f.x !== shift.x || f.y !== shift.y) {
        shift = { x: f.x, y: f.y };
        sent = f;
        moveBody();
      }
      return true;
    }
    // Entering: the first frame drawn by the rule carries a new number.
    useRule(want);
    post({ k: 'view', x: sent.x, y: sent.y, w: sent.w, h: sent.h, stamp: stamp, follow: true, ox: want.ox, oy: want.oy });
    return true;
  }
  // Goes on following by a rule with the same offset, at its size. Restating the rule also
  // withdraws an offset announced but no longer wanted.
  function restate(r) {
    var resized = rule.w !== r.w || rule.h !== r.h || announced !== null;
    announced = null;
    rule = r;
    var f = ruleRect(r);
    if (f.x !== shift.x || f.y !== shift.y) {
      shift = { x: f.x, y: f.y };
      moveBody();
    }
    sent = f;
    if (resized) post({ k: 'view', x: f.x, y: f.y, w: f.w, h: f.h, stamp: stamp, follow: true, ox: r.ox, oy: r.oy });
  }
  var announced = null;  // a new offset the native side is told of before frames use it
  function useRule(want) {
    following = true;
    goal = growing = null;
    rule = want;
    var f = ruleRect(want);
    shift = { x: f.x, y: f.y };
    sent = f;
    applyShift();
  }
  // The rule's first frame carries a number well ahead of those the old rule's frames take
  // meanwhile (a cursor report takes one too), so none of them is taken for it.
  var AHEAD = 0x1000;
  function announce(want) {
    announced = want;
    var next = (stamp + AHEAD) % 0x1000000, f = ruleRect(want);
    post({ k: 'view', x: f.x, y: f.y, w: f.w, h: f.h, stamp: next, follow: true, ox: want.ox, oy: want.oy }).then(function () {
      if (announced !== want) return;
      if (!following || !mon) {
        announced = null;
        return;
      }
      if (viewWidth() < want.w || viewHeight() < want.h) {
        // The view no longer has the rule's size (it took a smaller one meanwhile): frames drawn
        // by the rule would leave the cursor out. The old rule holds, the native side is told so,
        // and the view grows again first.
        restate(rule);
        return;
      }
      announced = null;
      stamp = (next + 0xffffff) % 0x1000000;
      useRule(want);
    }, function () {
      if (announced === want) announced = null;
    });
  }
  // Whether a wide element draws anything: an empty full-monitor layer does not count.
  function paints(e, body) {
    var cs = getComputedStyle(e);
    var own = e.namespaceURI === 'http://www.w3.org/2000/svg' || e.tagName === 'IMG' || e.textContent !== '' ||
      cs.backgroundColor !== 'rgba(0, 0, 0, 0)' || cs.backgroundImage !== 'none' || cs.boxShadow !== 'none' ||
      cs.borderTopStyle !== 'none' || cs.outlineStyle !== 'none';
    for (var a = e; own && a && a !== body; a = a.parentElement) {
      var s = a === e ? cs : getComputedStyle(a);
      own = s.opacity !== '0' && s.visibility !== 'hidden';
    }
    return own;
  }
  // The box around everything drawn, in monitor pixels, and whether all of it moves with the
  // pointer; null when nothing is drawn. `kept` is the same without what may be cut at the edge
  // of a window that follows the pointer (elements marked data-tw-transient).
  function drawnBox() {
    var body = document.body;
    if (!body) return null;
    var all = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity, follow: true, kept: null };
    var kept = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity, follow: true };
    var stack = [body];
    while (stack.length) {
      var e = stack.pop();
      var leaf = !e.firstElementChild || e.namespaceURI === 'http://www.w3.org/2000/svg';
      if (!leaf) {
        for (var c = e.firstElementChild; c; c = c.nextElementSibling) stack.push(c);
        continue;
      }
      var r = e.getBoundingClientRect();
      if (r.width <= 0 && r.height <= 0) continue;
      if ((r.width > FOLLOW || r.height > FOLLOW) && !paints(e, body)) continue;
      var follows = !!e.closest('[data-tw-follow]');
      grow(all, r, follows);
      if (!e.closest('[data-tw-transient]')) grow(kept, r, follows);
    }
    if (all.x0 === Infinity) return null;
    if (kept.x0 !== Infinity) all.kept = frame(kept);
    return frame(all);
  }
  function grow(b, r, follows) {
    b.follow = b.follow && follows;
    b.x0 = Math.min(b.x0, r.left); b.y0 = Math.min(b.y0, r.top);
    b.x1 = Math.max(b.x1, r.right); b.y1 = Math.max(b.y1, r.bottom);
  }
  // In monitor pixels, with the margin kept around what is drawn.
  function frame(b) {
    b.x0 += shift.x - MARGIN; b.y0 += shift.y - MARGIN; b.x1 += shift.x + MARGIN; b.y1 += shift.y + MARGIN;
    return b;
  }
  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }
  // Whether the decorated cursor (the element marked data-tw-cursor) is drawn: the native side
  // hides the real pointer only while a frame that draws it is on screen.
  // Asked every frame: the computed styles of the cursor and its ancestors are live objects, kept
  // while that chain of elements stands (a new one each frame kept the collector busy).
  var cursorOn = false, cursorEl = null, chain = [];
  function cursorShown() {
    if (!cursorEl || !cursorEl.isConnected) cursorEl = document.querySelector('[data-tw-cursor]');
    var c = cursorEl;
    if (!c) return false;
    var i = 0, a = c;
    for (; a && a.nodeType === 1; a = a.parentElement, i++) {
      if (i === chain.length || chain[i].el !== a) chain.splice(i, chain.length - i, { el: a, cs: getComputedStyle(a) });
      var cs = chain[i].cs;
      if (cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') return false;
    }
    chain.length = i;
    var r = c.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  }
  function reportCursor() {
    var on = cursorShown();
    if (on === cursorOn || !newStamp()) return;
    cursorOn = on;
    post({ k: 'cursor', shown: on, stamp: stamp });
  }
  // The window a spread drawing needs: the box around it with room for the cursor to move on,
  // in steps so the window does not change with every frame (a window of the monitor's size
  // costs the page a frame many times as long as the square's). The band comes at its size once
  // the drag has ended and has no cursor: its window fits it, even where narrower than the square,
  // with room only for its riders' bounce, since every step of its loops composites the whole
  // window.
  function wideGoal(b, fw, fh) {
    if (goal && within(b, goal)) return goal;
    var band = role === 'band';
    var room = band ? BAND_ROOM : ROOM, step = band ? 1 : STEP, mw = band ? 1 : fw, mh = band ? 1 : fh;
    var x0 = clamp(Math.floor((b.x0 - room) / step) * step, 0, mon.w - mw);
    var y0 = clamp(Math.floor((b.y0 - room) / step) * step, 0, mon.h - mh);
    var x1 = clamp(Math.ceil((b.x1 + room) / step) * step, x0 + mw, mon.w);
    var y1 = clamp(Math.ceil((b.y1 + room) / step) * step, y0 + mh, mon.h);
    goal = { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    return goal;
  }
  // A view takes a new size only once the page has drawn at it, and until then shows its old
  // picture. So before a following window stops for a wider one, the view takes that size while
  // the window still follows (the old picture moves with the pointer, the cursor in it too);
  // the window that stops then needs no resize and comes with the frame drawn for its place.
  // A size the view does not reach in GROW_MS is given up on.
  var GROW_MS = 500;
  var growing = null;  // { w, h, since }
  function growFollowing(want) {
    var vw = window.innerWidth - 1, vh = window.innerHeight;
    if (vw === want.w && vh === want.h) return false;
    var now = performance.now();
    if (!growing || growing.w !== want.w || growing.h !== want.h) growing = { w: want.w, h: want.h, since: now };
    else if (now - growing.since > GROW_MS) return false;
    restate({ ox: rule.ox, oy: rule.oy, w: want.w, h: want.h });
    return true;
  }
  function fitWindow() {
    if (!mon) return;
    // The cursor's window never stops following here, so its shift for this step is known now:
    // taken before anything is measured, it rides on the style and layout the measuring forces
    // instead of costing the frame another style recalculation after.
    if (following && pointer && role === 'cursor') {
      var f = ruleRect(rule);
      if (f.x !== shift.x || f.y !== shift.y) {
        shift = { x: f.x, y: f.y };
        sent = f;
        moveBody();
      }
    }
    reportCursor();
    var fw = Math.min(FOLLOW, mon.w), fh = Math.min(FOLLOW, mon.h);
    // A lively look's cursor window follows by the wider square whatever is drawn: measuring it
    // (a box for every element, every frame) would change nothing.
    var b = following && pointer && role === 'cursor' && !stillPage ? undefined : drawnBox();
    if (pointer && followBy(b, fw, fh)) return;
    if (b === undefined) b = drawnBox();
    var spread = b && (b.x1 - b.x0 > fw || b.y1 - b.y0 > fh);
    if (following) {
      if (spread && growFollowing(wideGoal(b, fw, fh))) return;
      // What is drawn no longer moves with the pointer: the window stops where this page's
      // frames are drawn for. A new number tells the frames drawn for the last shift from older
      // ones, which the window, following on until then, shows where they belong.
      following = false;
      announced = growing = null;
      sent = { x: shift.x, y: shift.y, w: rule.w, h: rule.h };
      applyShift();
      post({ k: 'view', x: shift.x, y: shift.y, w: rule.w, h: rule.h, stamp: stamp });
    }
    var want;
    if (spread) {
      want = wideGoal(b, fw, fh);
    } else {
      goal = null;
      want = { x: shift.x, y: shift.y, w: fw, h: fh };
      var inside = sent && sent.w === fw && sent.h === fh && (!b ||
        (b.x0 >= shift.x && b.y0 >= shift.y && b.x1 <= shift.x + fw && b.y1 <= shift.y + fh));
      if (!inside && b) {
        want.x = clamp(Math.round((b.x0 + b.x1 - fw) / 2), 0, mon.w - fw);
        want.y = clamp(Math.round((b.y0 + b.y1 - fh) / 2), 0, mon.h - fh);
      } else if (!inside) {
        want.x = clamp(shift.x, 0, mon.w - fw);
        want.y = clamp(shift.y, 0, mon.h - fh);
      }
    }
    if (sent && want.x === sent.x && want.y === sent.y && want.w === sent.w && want.h === sent.h) return;
    if (want.x !== shift.x || want.y !== shift.y) {
      // A window that moves must already be as large as its new place needs: until the view
      // has grown, it grows where it is.
      var vw = window.innerWidth - 1, vh = window.innerHeight;
      if (vw < want.w || vh < want.h) {
        want = { x: shift.x, y: shift.y, w: Math.max(want.w, vw), h: Math.max(want.h, vh) };
        if (sent && want.x === sent.x && want.y === sent.y && want.w === sent.w && want.h === sent.h) return;
      } else {
        shift = { x: want.x, y: want.y };
        applyShift();
      }
    }
    sent = want;
    post({ k: 'view', x: want.x, y: want.y, w: want.w, h: want.h, stamp: stamp });
  }
  // What plays out by itself for a while (a click's flourish, a fade) has the window fitted to
  // every frame until it ends. Learnt from the animation events and the page's own animate()
  // calls, never by asking the document for its animations: each animation asked for gets a
  // script object, and the engine then keeps it alive with its element, removed or not.
  var playing = [];          // CSS animations and transitions: { el, key, end }
  var scripted = new Set();  // finite animations the page started with animate()
  function cssEnd(ev, transition) {
    var cs = getComputedStyle(ev.target, ev.pseudoElement || null);
    var names = (transition ? cs.transitionProperty : cs.animationName).split(',');
    var i = -1;
    for (var k = 0; k < names.length && i < 0; k++) {
      var n = names[k].trim();
      if (transition ? n === ev.propertyName || n === 'all' : n === ev.animationName) i = k;
    }
    function at(list) { var v = list.split(','); return i < 0 ? '' : v[i % v.length].trim(); }
    var ms;
    if (transition) {
      ms = (parseFloat(at(cs.transitionDelay)) + parseFloat(at(cs.transitionDuration))) * 1000;
    } else {
      var count = at(cs.animationIterationCount);
      if (count === 'infinite') return null;  // a loop: the page steps it
      ms = parseFloat(at(cs.animationDuration)) * parseFloat(count) * 1000;
    }
    ms -= Math.max(0, ev.elapsedTime || 0) * 1000;
    // Unknown: a second at most. A paused flourish stops counting once its time is up.
    return performance.now() + (ms >= 0 ? ms : 1000) + 50;
  }
  // A click's flourishes (marked data-tw-transient) are counted while they are there at all:
  // the page removes each as its animation ends, and none of them is looked at one by one.
  var transient = null;
  function eventKey(ev) {
    var transition = ev.type.indexOf('transition') === 0;
    return (transition ? 't' : 'a') + (ev.pseudoElement || '') + ' ' + (transition ? ev.propertyName : ev.animationName);
  }
  function started(ev) {
    if (!(ev.target instanceof Element) || ev.target.closest('[data-tw-transient]')) return;
    var key = eventKey(ev);
    ended(ev, key);
    var end = cssEnd(ev, ev.type === 'transitionrun');
    if (end === null) return;
    playing.push({ el: ev.target, key: key, end: end });
    watch();
  }
  function ended(ev, key) {
    if (key === undefined) key = eventKey(ev);
    for (var i = playing.length - 1; i >= 0; i--) if (playing[i].el === ev.target && playing[i].key === key) playing.splice(i, 1);
  }
  ['animationstart', 'transitionrun'].forEach(function (t) { window.addEventListener(t, started, true); });
  ['animationend', 'animationcancel', 'transitionend', 'transitioncancel'].forEach(function (t) {
    window.addEventListener(t, function (ev) { ended(ev); }, true);
  });
  var nativeAnimate = Element.prototype.animate;
  if (typeof nativeAnimate === 'function') {
    Element.prototype.animate = function () {
      var a = nativeAnimate.apply(this, arguments);
      try {
        if (a.effect.getComputedTiming().endTime !== Infinity) {
          scripted.add(a);
          var drop = function () { scripted.delete(a); };
          a.addEventListener('finish', drop);
          a.addEventListener('cancel', drop);
          watch();
        }
      } catch (e) {}
      return a;
    };
  }
  function moving() {
    var now = performance.now(), on = false;
    // A removed element sends no end: it is dropped here.
    playing = playing.filter(function (p) { return p.el.isConnected && p.end > now; });
    scripted.forEach(function (a) {
      var t = a.effect && a.effect.target;
      if (!t || !t.isConnected || a.playState === 'finished' || a.playState === 'idle') scripted.delete(a);
      else if (a.playState === 'running') on = true;
    });
    if (!transient || !transient.isConnected) transient = document.querySelector('[data-tw-transient]');
    return on || playing.length > 0 || !!transient;
  }
  var fittedAt = -1;       // the frame a page frame callback last fitted the window in
  function onFrame() {
    fitWindow();
  }
  function watch() {
    if (watching || !mon) return;
    watching = true;
    nativeFrame(function (t) {
      watching = false;
      // The page's own callbacks of this frame ran before this one and fitted after themselves.
      if (fittedAt !== t) onFrame();
      // Also while a following window waits to go back to a smaller one: a still look that draws
      // nothing more would otherwise keep the wider window until the pointer next rests, often
      // at an edge, as the next look comes.
      if (moving() || (sent && (window.innerWidth - 1 < sent.w || window.innerHeight < sent.h)) ||
          (following && fitSince >= 0)) watch();
    });
  }
  var nativeFrame = window.requestAnimationFrame.bind(window);
  // Runs right after each of the page's frame callbacks, so the window fits what that frame draws.
  window.requestAnimationFrame = function (cb) {
    return nativeFrame(function (t) {
      try {
        cb(t);
      } finally {
        if (mon) {
          onFrame();
          fittedAt = t;
          watch();
        }
      }
    });
  };
  function monitor(w, h) {
    if (mon && mon.w === w && mon.h === h) return;
    mon = { w: w, h: h };
    sent = goal = announced = growing = null;
    following = false;
    applyShift();
    watch();
  }
  window.addEventListener('resize', function () { watch(); });
  Object.freeze(bridge);
  Object.defineProperty(window, 'twBridge', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__twDeliver', { value: deliver });
  Object.defineProperty(window, '__twMonitor', { value: monitor });
  post({ k: 'loaded' });
})();

// Effect engine: draws the decorated cursor and its effects over a transparent window and follows
// the pointer positions the native side sends to this window. It only draws; it never reports a
// user action back.

function renderTumblewisp() {
  'use strict';
  const M = renderTumblewisp.math;
  const W = window;
  const D = document;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const IDLE_MS = 350;
  const DRAG_TH = 6;
  const MAX_EXTRA = 128;
  const EVENTS = [
    'qlo:cursor', 'qlo:leave', 'qlo:down', 'qlo:precision', 'qlo:pack', 'qlo:skin_updated',
    'qlo:click', 'qlo:enabled', 'qlo:spotlight', 'qlo:selection', 'qlo:lerp', 'qlo:scale',
  ];

  // ---- state ----
  const packs = W.QLO_PACKS || {};
  const preview = D.documentElement.hasAttribute('data-pack-preview');
  const reduceQuery = W.matchMedia ? W.matchMedia('(prefers-reduced-motion: reduce)') : null;
  const reducedMotion = () => !!(reduceQuery && reduceQuery.matches);

  const state = { enabled: false, pack: 'brand', scale: 1, lerpOverride: null };
  let lerp = 0.24;
  let tx = W.innerWidth / 2, ty = W.innerHeight / 2;
  let cx = tx, cy = ty;
  // The cursor as smoothed by the native side, when it sends one (gx, gy); else the page smooths.
  let native = false, ngx = cx, ngy = cy;
  let ltx = tx, lty = ty, lts = 0;
  let hotX = 24, hotY = 24, bodyDX = 0, bodyDY = 0;
  let shown = false, looping = false, gotFirst = false;
  let spotlight = false, precision = false;
  let idle = false, pressed = false, dragging = false, pressPt = null, idleTimer = 0;
  let restEnabled = false, resting = false, pausedByRest = [];
  let comps = [];
  let riders = [];
  let requested = 'brand', generation = 0;
  // The pack whose art, companions, band parts and loops are in the page, built for the current
  // state (null until built, and again once turning off took its companions away).
  let builtPack = null;
  let activeSelection = false;
  // On the desktop an overlay's page draws either the cursor ('cursor') or, in a window of its own
  // below it, the selection band ('band'); elsewhere one page draws both ('').
  const role = W.twBridge && typeof W.twBridge.role === 'string' ? W.twBridge.role : '';
  const BAND_EVENTS = ['qlo:selection', 'qlo:pack', 'qlo:skin_updated', 'qlo:enabled', 'qlo:scale'];
  let bandRect = null; // the rectangle the band is drawn at while it shows
  let trailPt = null, trailTime = -Infinity;
  const trailFree = []; // the trail's pictures whose fade has ended: { img, fade, ms }
  let layerRuns = [];

  const own = (id) => typeof id === 'string' && Object.hasOwn(packs, id);
  const current = () => (own(state.pack) ? packs[state.pack] : null);

  // ---- element tree ----
  function el(tag, opts) {
    const e = D.createElement(tag);
    if (opts && opts.id) e.id = opts.id;
    if (opts && opts.cls) e.className = opts.cls;
    return e;
  }
  function top(tag, id) {
    const e = el(tag, { id: id });
    e.setAttribute('aria-hidden', 'true');
    return e;
  }
  const wrap48 = (inner) => '<svg viewBox="0 0 48 48" xmlns="' + SVG_NS + '">' + (inner || '') + '</svg>';
  const wrap24 = (inner) => '<svg viewBox="0 0 24 24" xmlns="' + SVG_NS + '">' + (inner || '') + '</svg>';

  const spot = top('div', 'qlo-spot');
  const sel = top('div', 'qlo-sel');
  const box = el('div', { cls: 'qlo-box' });
  const corner = el('div', { cls: 'qlo-corner' });
  corner.style.display = 'none';
  sel.append(box, corner);
  const extra = top('div', 'qlo-extra');
  const cursor = top('div', 'qlo-cursor');
  const core = el('div', { cls: 'qlo-core' });
  const halo = el('span', { cls: 'qlo-halo' });
  const art = el('div', { cls: 'qlo-art' });
  core.append(halo, art);
  const tip = el('div', { cls: 'qlo-tip' });
  tip.innerHTML = '<svg viewBox="0 0 24 24" xmlns="' + SVG_NS + '"><path d="M2 2 L2 19 L5.7 15.3 L8.3 21.5 ' +
    'L10.6 20.6 L7.9 14.6 L13 14.6 Z" fill="#fff" stroke="#1E140A" stroke-width="2" ' +
    'stroke-linejoin="round" stroke-linecap="round"/></svg>';
  tip.style.display = 'none';
  cursor.append(core, tip);
  const pip = top('span', 'qlo-pip');
  // What moves with the pointer: its window may move with the pointer before this page draws.
  cursor.setAttribute('data-tw-follow', '');
  cursor.setAttribute('data-tw-cursor', '');
  pip.setAttribute('data-tw-follow', '');
  D.body.append(spot, sel, extra, cursor, pip);

  // A page shows its first cursor, and the first after it was turned off, at once: the native
  // side takes the first frame that draws it as the cursor on screen and may hide the real
  // pointer for it. Back from another monitor it fades in as the other one fades out.
  let appeared = false;
  function showCursor() {
    const b = windowFader();
    if (appeared) {
      if (windowOut && b) {
        // Back on a window that faded out: the window fades in, its cursor still drawn in full
        // (it stayed drawn, the window following the pointer), so no frame is waited for.
        windowOut = false;
        windowFades++;
        if (cursor.style.opacity !== '1') opacityAtOnce('1');
        b.fade(true, fadeMs() || 0).catch(() => {});
        return;
      }
      cursor.style.opacity = '1';
      return;
    }
    appeared = true;
    opacityAtOnce('1');
    if (windowOut && b) {
      windowOut = false;
      windowFades++;
      b.fade(true, 0).catch(() => {});
    }
  }
  function opacityAtOnce(v) {
    cursor.style.transition = 'none';
    cursor.style.opacity = v;
    void W.getComputedStyle(cursor).opacity; // takes the new value without the fade
    cursor.style.transition = '';
  }

  // Leaving for another monitor, the cursor fades out as the other monitor's fades in. Where the
  // native side fades the cursor's window (its bridge can) and the cursor is all the window
  // holds, the window fades instead, by the cursor's own fade (duration, `ease`): each step of
  // the cursor's fade would be a frame of the page, drawn, put in the window and composited, one
  // of the window's opacity is composited only. The cursor stays drawn in full in the faded-out
  // window (the native side counts it as off screen): coming back, the window shows it as soon
  // as it moves to the pointer, with no frame of the page to wait for.
  let windowOut = false; // the window faded out (or is fading out)
  let windowFades = 0; // each fade asked for; a newer one makes an older one's end moot
  function windowFader() {
    const b = W.twBridge;
    return role === 'cursor' && b && typeof b.fade === 'function' && !W.QLOBoardEvents ? b : null;
  }
  // The cursor's fade in milliseconds, where it is one the window can take over; else null.
  function fadeMs() {
    const cs = W.getComputedStyle(cursor);
    const ms = parseFloat(cs.transitionDuration) * 1000;
    return cs.transitionProperty === 'opacity' && cs.transitionTimingFunction === 'ease' &&
      parseFloat(cs.transitionDelay) === 0 && ms > 0 ? ms : null;
  }
  function hideCursor() {
    const b = windowFader();
    if (b && windowOut) return; // faded out already, or fading
    const ms = b && appeared && !comps.length && !drawnExtras() &&
      !pip.classList.contains('qlo-show') ? fadeMs() : null;
    if (!ms) {
      cursor.style.opacity = '0';
      return;
    }
    windowOut = true;
    const fade = ++windowFades;
    b.fade(false, ms).then(() => {}, () => {
      // Not faded: the cursor fades by itself.
      if (fade !== windowFades || shown) return;
      windowOut = false;
      cursor.style.opacity = '0';
    });
  }

  // A page whose monitor has not had the pointer yet draws its cursor once, unseen (its window
  // faded out meanwhile), and hides it again: the engine draws a picture far more slowly the
  // first time (up to half a second on busy cores), and that frame would otherwise come as the
  // pointer first crosses to this monitor. Again after each change of pack until then.
  const WARM_MS = 1500;
  let warmTimer = 0;
  function warmLater() {
    if (appeared || !windowFader()) return;
    if (warmTimer) W.clearTimeout(warmTimer);
    warmTimer = W.setTimeout(warmUp, WARM_MS);
  }
  function warmUp() {
    warmTimer = 0;
    const b = windowFader();
    if (!b || appeared || !state.enabled || builtPack !== state.pack) return;
    windowOut = true;
    const fade = ++windowFades;
    const unseen = () => fade === windowFades && !appeared;
    b.fade(false, 0).then((done) => {
      if (!done || !unseen()) return;
      cx = hotX + 64;
      cy = hotY + 64;
      placeCursor();
      opacityAtOnce('1');
      W.requestAnimationFrame(() => W.requestAnimationFrame(() => {
        if (unseen()) opacityAtOnce('0');
      }));
    }, () => {
      if (unseen()) windowOut = false;
    });
  }

  // ---- loop ----
  function startLoop() {
    if (looping) return;
    looping = true;
    W.requestAnimationFrame(frame);
  }

  function placeCursor() {
    cursor.style.transform = 'translate3d(' + (cx - hotX) + 'px,' + (cy - hotY) + 'px,0)';
  }

  function frame(ts) {
    if (!shown || resting) {
      looping = false;
      return;
    }
    const dt = M.frameDt(ts, lts);
    lts = ts;
    const step = native
      ? { cx: ngx, cy: ngy, settled: true }
      : M.followStep({ cx: cx, cy: cy, tx: tx, ty: ty, ltx: ltx, lty: lty, dt: dt, lerp: lerp });
    ltx = tx;
    lty = ty;
    cx = step.cx;
    cy = step.cy;
    placeCursor();
    pip.style.transform = 'translate3d(' + tx + 'px,' + ty + 'px,0)';
    if (spotlight) {
      spot.style.setProperty('--sx', cx + 'px');
      spot.style.setProperty('--sy', cy + 'px');
      if (!step.settled) {
        W.requestAnimationFrame(frame);
        return;
      }
    }
    if (comps.length && !stepTimer) {
      moveCompanions();
      W.requestAnimationFrame(frame);
      return;
    }
    if (step.settled) {
      looping = false;
      return;
    }
    W.requestAnimationFrame(frame);
  }

  // ---- companions ----
  function buildCompanions(cfg) {
    for (const c of comps) c.el.remove();
    comps = [];
    if (!cfg) return;
    extra.style.setProperty('--qlo-comp', (cfg.size || 20) + 'px');
    const n = cfg.count || 0;
    for (let i = 0; i < n; i++) {
      const e = el('span', { cls: 'qlo-comp' });
      e.setAttribute('data-tw-follow', '');
      e.innerHTML = cfg.svg || '';
      const c = { el: e, x: cx + bodyDX, y: cy + bodyDY, phase: (i / n) * 2 * Math.PI, cfg: cfg };
      placeCompanion(c);
      // The loop that reveals companions runs only while the cursor is shown on this window.
      e.style.opacity = shown ? '1' : '0';
      extra.append(e);
      comps.push(c);
    }
  }

  function placeCompanion(c) {
    c.el.style.transform = 'translate3d(' + c.x + 'px,' + c.y + 'px,0) translate(-50%,-50%)';
  }

  // One frame's step towards the orbit at time t (s); `place` false only moves the records.
  function moveCompanions(t = W.performance.now() / 1000, place = true) {
    for (const c of comps) {
      const g = M.companionGoal(cx + bodyDX, cy + bodyDY, t, c.cfg.speed || 0, c.phase, c.cfg.radius || 0);
      const k = c.cfg.lerp || 0.14;
      c.x += (g.x - c.x) * k;
      c.y += (g.y - c.y) * k;
      if (!place) continue;
      placeCompanion(c);
      c.el.style.opacity = '1';
    }
  }

  function hideCompanions() {
    for (const c of comps) c.el.style.opacity = '0';
  }

  // ---- click effects ----
  function playArt(cls) {
    art.classList.remove('is-squish', 'is-recoil', 'is-strike');
    void art.offsetWidth; // restart the reaction from its first frame
    art.classList.add(cls);
  }

  // A click's particles are used again by later clicks rather than made anew, so a long run of
  // clicks makes no new elements once the first ones are back.
  const spare = new Map(); // class -> particles out of the tree
  function particle(cls, x, y) {
    const list = spare.get(cls);
    let e = list && list.pop();
    if (!e) {
      e = el('span', { cls: 'qlo-particle ' + cls });
      // A click's flourish may be cut at the edge of a window that follows the pointer away.
      e.setAttribute('data-tw-transient', '');
    }
    e.style.left = x + 'px';
    e.style.top = y + 'px';
    return e;
  }

  // A particle's picture is an image of its SVG, not the SVG itself in the page: the engine keeps
  // memory for every SVG drawing it lays out, some kB for each particle of every click.
  const pictures = new Map(); // markup -> CSS image
  function picture(e, svg) {
    let url = pictures.get(svg);
    if (!url) {
      if (pictures.size >= 16) pictures.clear(); // skins come and go
      url = 'url("data:image/svg+xml,' + encodeURIComponent(svg) + '")';
      pictures.set(svg, url);
    }
    e.style.backgroundImage = url;
  }

  function removeLater(e, ms) {
    W.setTimeout(() => {
      if (e.parentNode === extra) {
        e.remove();
        const cls = e.classList.item(1);
        if (!spare.has(cls)) spare.set(cls, []);
        if (spare.get(cls).length < MAX_EXTRA) spare.get(cls).push(e);
      }
      reportMotion(false);
    }, ms);
  }

  function sparkBurst(fx, x, y) {
    const n = M.sparkCount(fx.count, drawnExtras());
    for (let i = 0; i < n; i++) {
      const e = particle('qlo-spark', x, y);
      picture(e, wrap24(fx.svg));
      e.style.width = fx.size ? fx.size + 'px' : '';
      e.style.height = fx.size ? fx.size + 'px' : '';
      e.style.margin = fx.size ? (-fx.size / 2) + 'px' : '';
      const s = M.sparkLayout(i, n);
      e.style.setProperty('--dx', s.dx + 'px');
      e.style.setProperty('--dy', s.dy + 'px');
      e.style.animationDelay = s.delay;
      extra.append(e);
      removeLater(e, 720);
    }
  }

  function cashBurst(fx, x, y) {
    // As many as fit under the cap, as sparks: a click every 30 ms would otherwise keep some
    // 300 bills in flight, and the engine kept memory for each (over 1 GB in 5,000 such clicks).
    const n = M.sparkCount(fx.count, drawnExtras());
    for (let i = 0; i < n; i++) {
      const e = particle('qlo-cash', x, y);
      picture(e, wrap24(fx.svg));
      const angle = Math.PI + Math.random() * Math.PI / 2;
      const dist = 55 + Math.random() * 95;
      const spin = Math.random() * 720 - 360;
      e.style.setProperty('--dx', Math.round(Math.cos(angle) * dist) + 'px');
      e.style.setProperty('--dy', Math.round(Math.sin(angle) * dist) + 'px');
      e.style.setProperty('--rot', Math.round(spin) + 'deg');
      e.style.animationDelay = (Math.random() * 0.08).toFixed(2) + 's';
      extra.append(e);
      removeLater(e, 1150);
    }
  }

  function meritText(fx, x, y) {
    const t = particle('qlo-merit', x, y - 14);
    t.textContent = fx.text || '功德 +1';
    const r = particle('qlo-ripple', x, y);
    extra.append(t, r);
    removeLater(t, 950);
    removeLater(r, 950);
  }

  function onClick(x, y) {
    const p = current();
    if (!state.enabled || !p) return;
    skinEvent('click');
    if (p.actions && reducedMotion()) return;
    const fx = (p.cursor && p.cursor.clickFx) || { kind: 'squish' };
    switch (fx.kind) {
      case 'none':
        return;
      case 'cash':
        playArt('is-recoil');
        cashBurst(fx, x, y);
        return;
      case 'merit':
        playArt('is-strike');
        meritText(fx, x, y);
        return;
      case 'spark':
        playArt('is-squish');
        sparkBurst(fx, x, y);
        return;
      default:
        playArt('is-squish');
    }
  }

  // ---- trail ----
  // Every trail picture shows the image of one style rule, loaded and decoded once. An image's
  // own source is loaded anew for each element (the engine keeps no memory cache for these
  // pages): its data decoded, the picture decoded and painted again, some 25 times a second.
  const trailStyle = D.createElement('style');
  let trailUrl = null;
  function trailPicture(url) {
    if (url === trailUrl) return;
    trailUrl = url;
    trailStyle.textContent = '#qlo-extra > .skin-trail { content: ' + M.cssUrl(url) + '; }';
    if (!trailStyle.isConnected) (D.head || D.documentElement).append(trailStyle);
  }
  // A picture whose fade has ended stays, transparent, and is shown again for a later one: a new
  // picture each time cost the page an element, its style, its layer and an animation, some 25
  // times a second. It keeps its layer meanwhile (will-change), so showing it again paints
  // nothing; the pictures shown at once are still few (the fade's length over the spacing).
  function drawTrail(x, y) {
    const p = current();
    const tr = p && p.trail;
    if (!tr || reducedMotion()) return;
    if (!trailPt) {
      trailPt = { x: x, y: y };
      return;
    }
    const now = W.performance.now();
    if (now - trailTime < 16 || Math.hypot(x - trailPt.x, y - trailPt.y) < (tr.spacing || 16)) return;
    trailPt = { x: x, y: y };
    trailTime = now;
    if (drawnExtras() >= MAX_EXTRA) return;
    const size = tr.size || 12;
    const ms = tr.duration || 600;
    trailPicture(String(tr.url));
    let t = trailFree.pop();
    if (!t) {
      const img = D.createElement('img');
      img.className = 'skin-trail';
      img.alt = '';
      extra.append(img);
      t = { img: img, fade: null, ms: 0 };
    }
    t.img.style.cssText = 'position:fixed;pointer-events:none;opacity:0;will-change:opacity;width:' + size + 'px;height:' +
      size + 'px;left:' + (x - size / 2) + 'px;top:' + (y - size / 2) + 'px';
    if (t.fade && t.ms === ms) {
      t.fade.play(); // from its start: it had finished
      return;
    }
    if (t.fade) t.fade.cancel();
    t.ms = ms;
    t.fade = t.img.animate([{ opacity: 0.8 }, { opacity: 0 }], { duration: ms });
    t.fade.onfinish = () => {
      if (t.img.parentNode === extra) trailFree.push(t);
    };
  }
  // What the effects layer shows: the pictures kept for the trail draw nothing.
  function drawnExtras() {
    return extra.childElementCount - trailFree.length;
  }

  // ---- skin layer actions ----
  function layerImages() {
    if (W.QLOBoardEvents) {
      const host = D.getElementById('actual');
      return host ? Array.from(host.querySelectorAll('image')) : [];
    }
    const shown = art.firstElementChild; // not a next pack's art waiting behind it
    return shown ? Array.from(shown.querySelectorAll('image')) : [];
  }

  function skinEvent(name) {
    const p = current();
    if (!p || !Array.isArray(p.actions) || reducedMotion()) return;
    const imgs = layerImages();
    p.actions.forEach((list, i) => {
      const act = Array.isArray(list) ? list.find((a) => a && a.event === name) : null;
      const img = imgs[i];
      if (!act || !img) return;
      if (layerRuns[i]) layerRuns[i].cancel();
      layerRuns[i] = null;
      try {
        layerRuns[i] = img.animate(M.actionKeyframes(act.frames), { duration: act.duration, easing: 'ease-in-out' });
      } catch (e) {
        // A malformed action only loses its own animation.
      }
    });
  }

  function resetSkinMotion() {
    trailPt = null;
    activeSelection = false;
    for (const a of layerRuns) if (a) a.cancel();
    layerRuns = [];
    for (const e of extra.querySelectorAll('.qlo-particle, .skin-trail')) e.remove();
    trailFree.length = 0;
  }

  // ---- aids ----
  function updateAids() {
    const p = current();
    const apply = state.enabled && !!(p && p.cursor && p.cursor.focus);
    const dim = apply && !precision && (idle || dragging);
    const hide = apply && precision;
    const dot = apply && shown && (idle || dragging || precision);
    D.body.classList.toggle('qlo-aim', dim);
    D.body.classList.toggle('qlo-precision', hide);
    pip.classList.toggle('qlo-show', dot);
    park(pip, !dot);
    park(sel, !bandRect);
    // In motion too, unless companions fly: they need every frame while the cursor moves. The
    // band's page steps the band's loops (pulse, riders, corner) while it shows.
    if (role === 'band' ? !!bandRect : shown && state.enabled && (idle || !comps.length)) holdLoops();
    else if (role === 'band') stopSteps();
    else releaseLoops();
  }

  function cancelIdle() {
    if (idleTimer) W.clearTimeout(idleTimer);
    idleTimer = 0;
  }

  // Each move only pushes the rest back: the timer set at the first is set again for what is
  // left when it comes. Setting a timer at every step of the pointer wakes the page's thread
  // once more for each step.
  let idleAt = 0;
  function armIdle() {
    idleAt = W.performance.now() + IDLE_MS;
    if (!idleTimer) idleTimer = W.setTimeout(idleDue, IDLE_MS);
  }
  function idleDue() {
    const left = idleAt - W.performance.now();
    if (left > 0) {
      idleTimer = W.setTimeout(idleDue, left);
      return;
    }
    idleTimer = 0;
    idle = true;
    updateAids();
    skinEvent('idle');
  }

  // ---- selection band ----
  function hideBand() {
    sel.classList.remove('qlo-on');
    bandRect = null;
    if (role === 'band') updateAids();
  }

  function updateSelection(rect) {
    const p = current();
    if (role === 'cursor' || !p || !p.selection || !rect || !(rect.w >= 4) || !(rect.h >= 4)) {
      hideBand();
      return;
    }
    const b = M.bandBox(rect);
    box.style.left = b.left + 'px';
    box.style.top = b.top + 'px';
    box.style.width = b.width + 'px';
    box.style.height = b.height + 'px';
    M.riderSpots(rect, riders.length).forEach((pt, k) => {
      riders[k].style.left = pt.left + 'px';
      riders[k].style.top = pt.top + 'px';
    });
    if (corner.style.display !== 'none') {
      corner.style.left = b.left + 'px';
      corner.style.top = b.top + 'px';
    }
    sel.classList.add('qlo-on');
    bandRect = { x: rect.x, y: rect.y, w: rect.w, h: rect.h };
    if (role === 'band') updateAids();
  }

  function buildRiders(r) {
    for (const e of riders) e.remove();
    riders = [];
    if (!r) return;
    sel.style.setProperty('--qlo-rider', (r.size || 24) + 'px');
    for (let i = 0; i < (r.count || 0); i++) {
      const e = el('span', { cls: r.bounce ? 'qlo-rider qlo-bounce' : 'qlo-rider' });
      e.innerHTML = wrap24(r.svg);
      e.style.animationDelay = (i * 0.13).toFixed(2) + 's';
      sel.append(e);
      riders.push(e);
    }
  }

  function buildCorner(cfg) {
    if (!cfg) {
      corner.style.display = 'none';
      corner.innerHTML = '';
      return;
    }
    sel.style.setProperty('--qlo-corner', (cfg.size || 48) + 'px');
    corner.innerHTML = cfg.html || '';
    corner.style.display = '';
  }

  // ---- packs ----
  function applyPack(p) {
    const c = p.cursor || {};
    const s = preview ? null : p.selection || null;
    const size = Math.round((c.size || 48) * state.scale);
    cursor.style.setProperty('--qlo-size', size + 'px');
    const h = c.hotspot || { x: 24, y: 24 };
    hotX = h.x / 48 * size;
    hotY = h.y / 48 * size;
    bodyDX = (24 - h.x) / 48 * size;
    bodyDY = (24 - h.y) / 48 * size;
    tip.style.display = c.tipMark ? '' : 'none';
    tip.style.left = hotX + 'px';
    tip.style.top = hotY + 'px';
    cursor.style.setProperty('--qlo-tip', Math.round(15 * state.scale) + 'px');
    cursor.style.setProperty('--qlo-halo', c.halo || 'transparent');
    halo.style.display = c.halo ? '' : 'none';
    if (staged && staged.isConnected) {
      // Not moved: taken out of the document and put back, its pictures would load again.
      for (const old of Array.from(art.children)) if (old !== staged) old.remove();
      staged.removeAttribute('style');
    } else {
      art.innerHTML = wrap48(c.svg);
    }
    staged = null;
    pip.style.setProperty('--qlo-pip', c.focus || '#ff8a00');
    pip.classList.toggle('qlo-focus', !!c.focus);
    cursor.classList.toggle('qlo-sway', !!c.sway);
    lerp = state.lerpOverride !== null ? state.lerpOverride : c.lerp || 0.24;
    buildCompanions(c.companions);
    updateAids();
    resetSkinMotion();
    skinEvent('activate');
    if (s) {
      sel.style.setProperty('--qlo-sel-border', s.border);
      sel.style.setProperty('--qlo-sel-style', s.style || 'solid');
      sel.style.setProperty('--qlo-sel-bg', s.bg || 'transparent');
      sel.style.setProperty('--qlo-sel-glow', s.glow || 'transparent');
      sel.style.setProperty('--qlo-sel-radius', (s.radius || 12) + 'px');
      buildRiders(s.riders);
      buildCorner(s.corner);
      // New riders and corner have no place yet: put a band that is showing back where it was.
      if (bandRect) updateSelection(bandRect);
    } else {
      buildRiders(null);
      buildCorner(null);
      hideBand();
    }
    findLoops();
    parked.clear();
    park(pip, !pip.classList.contains('qlo-show'));
    park(sel, !bandRect);
    if (holding) holdLoops(); // the new pack's loops join the steps
    builtPack = state.pack;
    warmLater();
  }

  // A skin's pictures load, and are decoded as they are first drawn, after its markup is in
  // place, and draw nothing until then: its art waits in the art, over the old one and all but
  // transparent, until they have been loaded and drawn, and the pack changes with it. Never
  // longer than STAGE_MS.
  const STAGE_MS = 1000;
  let staged = null; // the next pack's art, ready
  function stageArt(p) {
    const holder = D.createElement('div');
    holder.innerHTML = wrap48(p.cursor && p.cursor.svg);
    const next = holder.firstElementChild;
    next.style.cssText = 'position:absolute;left:0;top:0;opacity:0.01';
    art.append(next);
    const drawn = () => new Promise((resolve) => W.requestAnimationFrame(() => W.requestAnimationFrame(resolve)));
    const ready = (img) => new Promise((resolve) => {
      img.addEventListener('load', resolve, { once: true });
      img.addEventListener('error', resolve, { once: true });
    });
    const pictures = Array.from(next.querySelectorAll('image'), ready);
    return Promise.race([Promise.all(pictures).then(drawn), new Promise((r) => W.setTimeout(r, STAGE_MS))])
      .then(() => next);
  }

  function choose(id) {
    if (typeof id !== 'string') return;
    requested = id;
    const serial = ++generation;
    const finish = () => {
      if (!own(id)) return;
      state.pack = id;
      applyPack(packs[id]);
      if (state.enabled && shown) startLoop();
      // A skin comes after the event that chose it: the native side hears now, not with the
      // next move, that the look is never still (its window grows while the pointer rests).
      reportMotion(false);
    };
    if (!id.startsWith('skin-')) {
      // Leaving a skin, the pack's art too is drawn once behind the skin's before it takes its
      // place: the first frame after the change now and then showed the skin's companions and
      // no cursor at all. Between packs the change is made at once.
      if (!state.pack.startsWith('skin-') || !own(id)) {
        finish();
        return;
      }
      stageArt(packs[id]).then((next) => {
        if (serial !== generation) {
          next.remove();
          return;
        }
        staged = next;
        finish();
      });
      return;
    }
    const bridge = W.twBridge;
    if (!bridge || typeof bridge.invoke !== 'function' || !W.TumbleSkin) return;
    Promise.resolve()
      .then(() => bridge.invoke('skin_bundle', { id: id }))
      .then((bundle) => {
        if (serial !== generation) return;
        let converted;
        try {
          converted = W.TumbleSkin.pack(id, bundle);
        } catch (e) {
          return;
        }
        return stageArt(converted).then((next) => {
          if (serial !== generation) {
            next.remove();
            return;
          }
          packs[id] = converted;
          staged = next;
          finish();
        });
      }, () => {
        // The fetch failed: the current pack stays, and an older conversion of this skin is
        // not brought back in its place.
      });
  }

  // ---- event handlers ----
  function num(v) {
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
  }

  const handlers = {
    'qlo:cursor'(p) {
      const x = num(p && p.x), y = num(p && p.y);
      if (x === null || y === null) return;
      if (p.glide === true && state.enabled && shown && gotFirst) {
        // The window moves with the cursor by itself: nothing is drawn, the pointer moves on
        // until a full position says where it rests.
        if (idle) {
          idle = false;
          updateAids();
          skinEvent('moveStart');
        }
        cancelIdle();
        return;
      }
      const gx = num(p.gx), gy = num(p.gy);
      // The place the pointer rests at, sent again (with every switch, for the spotlight), is no
      // move: the rest goes on, the art stays dimmed and the dot stays.
      const stays = idle && x === tx && y === ty && (gx === null || gy === null ? !native : gx === ngx && gy === ngy);
      tx = x;
      ty = y;
      native = gx !== null && gy !== null;
      if (native) {
        ngx = gx;
        ngy = gy;
      }
      if (!state.enabled) return;
      if (native && gotFirst) {
        // Drawn where told at once: a window that follows the pointer is fitted to what the page
        // holds after this position, not to what its last frame drew. A look that is never still
        // has its window follow by rule, unmeasured, and its running loop draws the position in
        // the frame to come: written now as well, the page worked out the styles twice a step.
        cx = gx;
        cy = gy;
        if (!(looping && reported && reported.still === false)) {
          placeCursor();
          pip.style.transform = 'translate3d(' + tx + 'px,' + ty + 'px,0)';
        }
      }
      if (!gotFirst) {
        gotFirst = true;
        cx = native ? gx : x;
        cy = native ? gy : y;
        ltx = x;
        lty = y;
        for (const c of comps) {
          c.x = x + bodyDX;
          c.y = y + bodyDY;
        }
        placeCursor();
      }
      if (!shown) {
        skinEvent('moveStart');
        shown = true;
        showCursor();
        syncSpot();
        updateAids();
      }
      if (idle && !stays) {
        idle = false;
        updateAids();
        skinEvent('moveStart');
      }
      drawTrail(x, y);
      if (!stays) armIdle();
      if (pressed && !dragging && pressPt && Math.hypot(x - pressPt.x, y - pressPt.y) > DRAG_TH) {
        dragging = true;
        updateAids();
        skinEvent('dragStart');
      }
      startLoop();
    },
    'qlo:leave'() {
      shown = false;
      gotFirst = false;
      const p = current();
      if (p && p.actions) resetSkinMotion();
      hideCursor();
      hideCompanions();
      syncSpot();
      idle = false;
      dragging = false;
      cancelIdle();
      updateAids();
    },
    'qlo:down'(p) {
      if (p && p.down) {
        if (state.enabled) skinEvent('pointerDown');
        pressed = true;
        pressPt = { x: tx, y: ty };
        return;
      }
      if (state.enabled) {
        skinEvent('pointerUp');
        if (dragging) skinEvent('dragEnd');
      }
      pressed = false;
      if (dragging) {
        dragging = false;
        updateAids();
      }
      pressPt = null;
    },
    'qlo:precision'(p) {
      precision = !!p;
      updateAids();
      if (state.enabled && shown) startLoop();
    },
    'qlo:pack'(p) {
      // Every switch (spotlight, precision...) sends the whole state again, the pack with it. The
      // pack the page shows is not built again: each building makes new art, riders and loops and
      // asks for the loops, and the engine keeps every animation asked for with its element.
      if (p === builtPack && p === state.pack && p === requested) return;
      choose(p);
    },
    'qlo:skin_updated'(p) {
      if (typeof p === 'string' && p === requested) choose(p);
    },
    'qlo:click'(p) {
      const x = num(p && p.x), y = num(p && p.y);
      if (x === null || y === null) return;
      onClick(x, y);
    },
    'qlo:enabled'(p) {
      state.enabled = !!p;
      if (!state.enabled) {
        resetSkinMotion();
        cursor.style.opacity = '0';
        appeared = false;
        shown = false;
        gotFirst = false;
        hideCompanions();
        idle = false;
        pressed = false;
        dragging = false;
        cancelIdle();
        spotlight = false;
        syncSpot();
        extra.replaceChildren();
        comps = []; // their elements are gone; keeping the records would keep the loop awake
        builtPack = null; // turned on again, the pack is built again with its companions
        hideBand();
      }
      updateAids();
      if (state.enabled) warmLater();
    },
    'qlo:spotlight'(p) {
      spotlight = !!p;
      syncSpot();
      if (spotlight && shown) startLoop();
    },
    'qlo:selection'(p) {
      const rect = state.enabled && p && typeof p === 'object' ? p : null;
      const visible = !!rect && rect.w >= 4 && rect.h >= 4;
      if (visible !== activeSelection) {
        skinEvent(visible ? 'selectionEnter' : 'selectionLeave');
        activeSelection = visible;
      }
      updateSelection(rect);
    },
    'qlo:lerp'(p) {
      const v = num(p);
      if (v === null) return;
      state.lerpOverride = v;
      lerp = v;
      if (shown) startLoop();
    },
    'qlo:scale'(p) {
      const v = num(p);
      if (v === null || v <= 0) return;
      state.scale = v;
      const cp = current();
      if (cp) applyPack(cp);
      if (state.enabled && shown) startLoop();
    },
  };

  // ---- idle steps ----
  // While the pointer rests, and while it moves unless companions fly, the looping look (halo,
  // focus dot, sway, companions) goes on at a few updates a second from one timer: any running CSS animation or frame loop keeps the
  // engine drawing 60 frames a second, which without a GPU costs a large share of a core. The
  // loops are paused and set at each step to where they would be, so they resume in phase.
  // Each step is one whole frame of the window, so they are few: five per pulse of the dot, six
  // per pulse of the halo. The steps keep to a fixed grid, and a loop that has just begun (the
  // dot's pulse as the dot appears) starts on it half a step before a step, so every pulse is
  // shown at the same phases, the dot's evenly around its peak. While the pointer moves the eye
  // follows the cursor, not its pulse, and the window already redraws the screen with every
  // step of the pointer: the steps come further apart (four per pulse of the halo) and keep off
  // the grid until the pointer rests again.
  const STEP_MS = 300;
  const MOVING_STEP_MS = 450;
  const FRAME_MS = 1000 / 60;
  // `holding`: the loops are to be stepped; the timer runs only while there is one (or flies).
  let stepTimer = 0, stepAt = 0, timerAt = 0, held = [], compTime = 0, holding = false;

  function moving() {
    return role !== 'band' && !idle;
  }

  function stepAfter(ms, now) {
    if (stepTimer) W.clearTimeout(stepTimer);
    timerAt = now + ms;
    stepTimer = W.setTimeout(stepLoops, ms);
  }

  // The grid is the same for every page of the process, counted from the epoch rather than
  // from each page's start: the cursor's page and the band's page then step in the same frame
  // of the engine, which wakes it (and its display link) once a step for both, not twice.
  function gridAfter(now) {
    const origin = W.performance.timeOrigin || 0;
    return Math.floor((origin + now) / STEP_MS + 1) * STEP_MS - origin;
  }

  function holdLoops() {
    holding = true;
    const now = W.performance.now();
    if (!stepTimer) {
      compTime = now;
      stepAt = gridAfter(now);
      stepAfter(stepAt - now, now);
    } else {
      // The grid's next point, however many steps in motion went by off it.
      if (stepAt <= now) stepAt += Math.ceil((now - stepAt) / STEP_MS) * STEP_MS;
      if (!moving() && timerAt > stepAt) stepAfter(stepAt - now, now); // resting: back on the grid
    }
    collectLoops();
    stopIfNothingLoops();
  }

  // A pack with no loop (plain) leaves the page asleep at rest: every step wakes the engine.
  function stopIfNothingLoops() {
    if (held.length || comps.length || !stepTimer) return;
    W.clearTimeout(stepTimer);
    stepTimer = 0;
  }

  // The looping looks this page starts: the cursor's (halo, sway, a skin's motions), the focus
  // dot's, the flies' and the band's parts. They are asked for once, as a pack is applied, and
  // only their elements, never the document: an animation asked for gets a script object, and
  // the engine then keeps it alive with its element, removed or not (about a hundred kB for
  // every click's particles; some tens of kB for each time the focus dot or the band showed,
  // when each showing made its loops anew). So the loops of what shows and hides (the dot, the
  // band) are made once with the pack and parked while hidden, not made again by each showing.
  let loopSet = [];
  function findLoops() {
    const roots = [cursor, pip, sel];
    for (const c of comps) roots.push(c.el);
    loopSet = [];
    for (const r of roots) {
      if (typeof r.getAnimations !== 'function') continue;
      for (const a of r.getAnimations({ subtree: true })) {
        if (a.playState !== 'idle' && a.effect && a.effect.getComputedTiming().endTime === Infinity) loopSet.push(a);
      }
    }
  }
  function loops() {
    loopSet = loopSet.filter((a) => a.playState !== 'idle'); // ended with their elements
    return loopSet.filter((a) => endless(a) && !parked.has(a));
  }

  // The loops of a hidden part stand still, left out of the steps; shown again, they start over
  // from their beginning on the grid, as the part's loops did when each showing made them anew.
  const parked = new Set();
  function park(root, hidden) {
    const own = loopSet.filter((a) => a.effect && a.effect.target && root.contains(a.effect.target));
    if (hidden) {
      for (const a of own) {
        if (parked.has(a)) continue;
        parked.add(a);
        a.pause();
      }
      held = held.filter((h) => !parked.has(h.a));
      return;
    }
    for (const a of own) {
      if (!parked.has(a)) continue;
      parked.delete(a);
      a.currentTime = 0;
      if (!resting) a.play();
      else if (!pausedByRest.includes(a)) pausedByRest.push(a); // played as the rest ends
    }
  }

  function stopSteps() {
    holding = false;
    if (stepTimer) W.clearTimeout(stepTimer);
    stepTimer = 0;
  }

  function collectLoops() {
    const now = W.performance.now();
    for (const a of loops()) {
      if (held.some((h) => h.a === a)) continue;
      let origin = now - (a.currentTime || 0);
      if (!a.currentTime) {
        // Started up to a step early: the newest such start on the grid that has come.
        const g = stepAt - STEP_MS / 2;
        origin = g - Math.ceil((g - now) / STEP_MS) * STEP_MS;
      }
      a.pause();
      held.push({ a: a, origin: origin });
    }
  }

  function stepLoops() {
    stepTimer = 0;
    collectLoops(); // loops let go meanwhile
    const now = W.performance.now();
    // At rest the newest point of the grid that has come, not the timer's time: a late timer
    // shows the same phases, and steps the machine missed are skipped.
    if (now >= stepAt) stepAt += Math.floor((now - stepAt) / STEP_MS) * STEP_MS;
    const t = moving() ? now : Math.min(stepAt, now);
    held = held.filter((h) => h.a.playState === 'paused'); // the rest ended with their elements
    if (!held.length && !comps.length) return;
    for (const h of held) h.a.currentTime = t - h.origin;
    if (comps.length) {
      // The frames the loop would have drawn, so the flies stand where they would have flown.
      const n = Math.min(60, Math.max(1, Math.round((t - compTime) / FRAME_MS)));
      for (let i = n - 1; i >= 0; i--) moveCompanions((t - i * FRAME_MS) / 1000, i === 0);
      compTime = t;
    }
    if (now >= stepAt) stepAt += STEP_MS;
    stepAfter(moving() ? MOVING_STEP_MS : stepAt - now, now);
  }

  function releaseLoops() {
    holding = false;
    if (stepTimer) W.clearTimeout(stepTimer);
    stepTimer = 0;
    const now = W.performance.now();
    // The cursor gone, the page rests next: its loops stay paused where they stand (played on
    // to now and paused again, they would cost a frame of the page for nothing).
    const restsNext = restEnabled && !shown;
    for (const h of held) {
      if (h.a.playState !== 'paused') continue; // ended by a style change meanwhile
      if (restsNext) {
        if (!pausedByRest.includes(h.a)) pausedByRest.push(h.a);
        continue;
      }
      h.a.currentTime = now - h.origin;
      h.a.play();
    }
    held = [];
  }

  // ---- rest ----
  // An overlay that shows no cursor pauses its looping animations (the cursor's and its
  // companions', hidden with it) until the cursor comes back; effects that end play out.
  function endless(a) {
    return a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime === Infinity;
  }

  function setResting(on) {
    resting = on;
    D.documentElement.classList.toggle('qlo-rest', on);
    if (on) {
      // Called again with every event while resting: each loop is kept once.
      const more = loops().filter((a) => !pausedByRest.includes(a));
      for (const a of more) a.pause();
      pausedByRest = pausedByRest.concat(more);
    } else {
      for (const a of pausedByRest) if (a.playState === 'paused') a.play();
      pausedByRest = [];
      if (holding) holdLoops(); // loops that are stepped stay stepped
      if (shown) startLoop();
    }
  }

  function syncRest() {
    if (!restEnabled) return;
    if (!shown) setResting(true);
    else if (resting) setResting(false);
  }

  // ---- spotlight ----
  // It shows on the window with the cursor. Where the native side draws it (its bridge can), this
  // page only says when.
  let nativeSpot = false, spotSaid = false;
  function syncSpot() {
    const on = spotlight && shown;
    const bridge = W.twBridge;
    nativeSpot = !!(bridge && typeof bridge.spotlight === 'function' && !W.QLOBoardEvents);
    spot.classList.toggle('on', on);
    spot.classList.toggle('qlo-native', nativeSpot);
    if (nativeSpot && on !== spotSaid) {
      spotSaid = on;
      bridge.spotlight(on).catch(() => {});
    }
  }

  // ---- motion report ----
  // The native side smooths the cursor by the pack's factor; while all that is drawn moves with
  // the cursor as one picture (nothing lags, spreads or stays behind), it moves the window by
  // itself and sends this page positions only now and then.
  let reported = null;
  // A hidden cursor moves nothing either: the cursor leaving for another monitor and coming back
  // then changes nothing here (each change takes the window from the thread that carries it).
  function stillNow() {
    const p = current();
    return state.enabled && (shown || role !== 'band') && !(spotlight && !nativeSpot) && !comps.length &&
      !pressed && !dragging && !(activeSelection && role !== 'cursor') &&
      !bandRect && !(p && (p.trail || p.actions)) && !extra.querySelector('.qlo-particle, .skin-trail');
  }
  // `again`: the native side forgets the page's stillness with every other event it sends.
  function reportMotion(again) {
    const bridge = W.twBridge;
    if (!bridge || typeof bridge.motion !== 'function' || W.QLOBoardEvents) return;
    const now = { lerp: lerp, still: stillNow() };
    if (!again && reported && reported.lerp === now.lerp && reported.still === now.still) return;
    reported = now;
    bridge.motion(now.lerp, now.still).catch(() => {});
  }

  // ---- binding ----
  function bind() {
    const host = W.QLOBoardEvents;
    const bridge = W.twBridge;
    if (!host && !bridge) {
      W.setTimeout(bind, 50);
      return;
    }
    let label = bridge && typeof bridge.label === 'string' && bridge.label ? bridge.label : 'overlay';
    // The band's page hears, and announces itself with, what goes to its overlay.
    if (role === 'band') label = label.replace(/-band$/, '');
    const opts = { target: label };
    // The band's page shows no cursor, so it never rests: resting would stop the band's loops.
    if (!host && role !== 'band') {
      restEnabled = true;
      syncRest();
    }
    if (role === 'band') D.documentElement.classList.add('qlo-band-role');
    const names = role === 'band' ? EVENTS.filter((name) => BAND_EVENTS.includes(name)) : EVENTS;
    const registrations = names.map((name) => {
      const h = handlers[name];
      // The work card's local bridge hands over event objects; the shell's hands over the payload.
      return host
        ? host.listen(name, (ev) => h(ev ? ev.payload : undefined), opts)
        : bridge.listen(name, (payload) => {
          h(payload);
          syncRest();
          reportMotion(name !== 'qlo:cursor');
        }, opts);
    });
    // Announce only once every registration is recorded, or the native reply can miss us.
    Promise.allSettled(registrations).then(() => {
      (host || bridge).emit('qlo:overlay_ready', label);
    });
  }

  // ---- preview page ----
  function previewSetup() {
    const q = new URLSearchParams(W.location.search);
    const id = q.get('pack');
    if (!own(id)) throw new Error('Unknown preview pack: ' + id);
    state.pack = id;
    state.enabled = true;
    state.scale = q.get('showcase') === '1' ? 1.25 : 0.8;
    applyPack(packs[id]);
    tip.style.display = 'none';

    if (q.has('effects')) {
      cursor.style.display = 'none';
      W.QLOClickPreview = (pid, x, y) => {
        if (!own(pid)) return;
        state.pack = pid;
        onClick(x, y);
      };
      return;
    }

    if (q.get('follow') === '1') {
      W.QLOPreview = {
        move(x, y) {
          tx = x;
          ty = y;
          if (!shown) {
            cx = x;
            cy = y;
          }
          shown = true;
          cursor.style.opacity = '1';
          startLoop();
        },
        click() {
          if (shown) onClick(tx, ty);
        },
        leave() {
          shown = false;
          cursor.style.opacity = '0';
          hideCompanions();
        },
        choose(pid) {
          if (!own(pid) || pid === state.pack) return;
          state.pack = pid;
          applyPack(packs[pid]);
          tip.style.display = 'none';
          if (shown) startLoop();
        },
      };
      return;
    }

    const centre = () => {
      const mx = W.innerWidth / 2, my = W.innerHeight / 2;
      tx = cx = ltx = mx - bodyDX;
      ty = cy = lty = my - bodyDY;
      for (const c of comps) {
        c.x = mx;
        c.y = my;
      }
      shown = true;
      gotFirst = true;
      cursor.style.opacity = '1';
      placeCursor();
      startLoop();
    };
    centre();
    W.addEventListener('resize', centre);
    if (reducedMotion()) return;
    const showcase = q.get('showcase') === '1';
    const delay = showcase ? 150 + 160 * ['brand', 'orange', 'poop', 'gun', 'zen'].indexOf(id) : 450;
    const every = showcase ? 1700 : 1900;
    const demoClick = () => onClick(tx + bodyDX, ty + bodyDY);
    W.setTimeout(() => {
      demoClick();
      W.setInterval(demoClick, every);
    }, delay);
  }

  // ---- start ----
  applyPack(packs.brand || { cursor: {} });
  if (preview) {
    previewSetup();
    return;
  }
  bind();
}

// Pure arithmetic of the engine, kept apart so it can be checked without a page.
renderTumblewisp.math = {
  // Elapsed time in 60 Hz frames; the first frame ever counts as one.
  frameDt(ts, lts) {
    return lts === 0 ? 1 : Math.min((ts - lts) / 16.7, 4);
  },

  // One smoothing step: pinned to the pointer when it rests, trailing by `lerp` from
  // 8 px per frame on. The factor is clamped so a follow factor outside 0..1 never overshoots.
  followStep(s) {
    const dt = s.dt === 0 ? 1 : s.dt;
    const speed = Math.hypot(s.tx - s.ltx, s.ty - s.lty) / dt;
    const raw = 1 - (1 - s.lerp) * Math.min(1, speed / 8);
    const k = Math.min(1, Math.max(0, raw));
    let cx = s.cx + (s.tx - s.cx) * k;
    let cy = s.cy + (s.ty - s.cy) * k;
    const settled = Math.abs(s.tx - cx) < 0.3 && Math.abs(s.ty - cy) < 0.3;
    if (settled) {
      cx = s.tx;
      cy = s.ty;
    }
    return { cx: cx, cy: cy, k: k, speed: speed, settled: settled };
  },

  // Where companion i heads: an ellipse 0.6 as tall as wide about the art's centre.
  companionGoal(ax, ay, t, speed, phase, radius) {
    const a = t * speed + phase;
    return { x: ax + Math.cos(a) * radius, y: ay + Math.sin(a) * radius * 0.6 };
  },

  sparkCount(count, children) {
    return Math.max(0, Math.min(count || 8, 128 - children));
  },

  sparkLayout(i, n) {
    const angle = (i / n) * 2 * Math.PI + (i % 2 ? 0.4 : 0);
    const dist = 26 + (i % 3) * 12;
    return {
      angle: angle,
      dist: dist,
      dx: Math.round(Math.cos(angle) * dist),
      dy: Math.round(Math.sin(angle) * dist),
      delay: ((i % 3) * 0.03).toFixed(2) + 's',
    };
  },

  // A CSS url() of any text: all but the characters a data URL is made of is escaped, so the
  // text cannot end the value or the rule.
  cssUrl(url) {
    return 'url("' + String(url).replace(/[^A-Za-z0-9+/=:;,._-]/gu,
      (c) => '\\' + c.codePointAt(0).toString(16).padStart(6, '0')) + '")';
  },

  bandBox(r) {
    return { left: r.x - 7, top: r.y - 7, width: r.w + 14, height: r.h + 14 };
  },

  riderSpots(r, n) {
    const out = [];
    for (let k = 0; k < n; k++) {
      out.push({ left: r.x - 7 + (r.w + 14) * (k + 1) / (n + 1), top: r.y - 7 });
    }
    return out;
  },

  actionKeyframes(frames) {
    const n = (v, d) => (typeof v === 'number' ? v : d);
    return (frames || []).map((f) => ({
      offset: f.offset,
      opacity: n(f.opacity, 1),
      transform: 'translate(' + n(f.x, 0) + 'px,' + n(f.y, 0) + 'px) rotate(' + n(f.angle, 0) +
        'deg) scale(' + n(f.scale, 1) + ')',
    }));
  },
};

(function boot() {
  if (typeof document === 'undefined') return;
  if (window.QLOBoardReady && typeof window.QLOBoardReady.then === 'function') {
    window.QLOBoardReady.then(() => renderTumblewisp(), () => {});
  } else {
    renderTumblewisp();
  }
})();

// While the desktop effects are off no overlay draws over the settings window, so the page gives
// a taste of the decorated cursor itself: the pointer takes the picture of the last hovered
// built-in pack and clicks play that pack's click effect in a transparent preview frame.

const QLOSettingsCursor = (function () {
  'use strict';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const SIZE = 38;
  const REMOVE_MS = 1250;
  const EFFECTS_URL = 'pack-preview.html?pack=brand&effects=1';

  const cursors = new Map();
  let enabled = false;
  let pack = 'brand';
  const effectFrames = new Map();

  const packs = () => (typeof QLO_PACKS !== 'undefined' ? QLO_PACKS : {});
  const owned = (id) => typeof id === 'string' && Object.hasOwn(packs(), id);

  // Hotspot on the 38 px image, halves rounded up.
  function hotspot(p) {
    const h = (p.cursor && p.cursor.hotspot) || { x: 24, y: 24 };
    return [Math.round(h.x * SIZE / 48), Math.round(h.y * SIZE / 48)];
  }

  function cursorValue(id) {
    const p = packs()[id];
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('width', String(SIZE));
    svg.setAttribute('height', String(SIZE));
    svg.setAttribute('viewBox', '0 0 48 48');
    svg.innerHTML = (p.cursor && p.cursor.svg) || '';
    // Serialised as XML so the image decoder gets well-formed markup whatever the pack wrote.
    const text = new XMLSerializer().serializeToString(svg);
    const h = hotspot(p);
    return 'url("data:image/svg+xml,' + encodeURIComponent(text) + '") ' + h[0] + ' ' + h[1] + ', auto';
  }

  function choose(id) {
    if (!cursors.has(id)) cursors.set(id, cursorValue(id));
    pack = id;
    document.body.style.setProperty('--settings-pointer', cursors.get(id));
  }

  function clear() {
    for (const entry of effectFrames.values()) {
      if (entry.timer) clearTimeout(entry.timer);
      entry.frame.remove();
    }
    effectFrames.clear();
  }

  function setEnabled(value) {
    enabled = !!value;
    if (enabled && cursors.size === 0) choose('brand');
    if (!enabled) clear();
    document.body.classList.toggle('settings-preview', enabled);
  }

  function onOver(e) {
    if (!enabled || e.pointerType === 'touch') return;
    const t = e.target;
    const card = t && t.closest ? t.closest('.pack') : null;
    const id = card ? card.dataset.id : undefined;
    if (owned(id) && id !== pack) choose(id);
  }

  function onClick(e) {
    if (!enabled || e.detail === 0) return;
    const t = e.target;
    if (!t || !t.isConnected || !t.closest) return;
    const dialog = t.closest('dialog');
    const host = dialog || document.body;
    if (dialog && !dialog.open) return;

    let entry = effectFrames.get(host);
    if (!entry) {
      const frame = document.createElement('iframe');
      frame.className = 'settings-effects';
      frame.tabIndex = -1;
      frame.setAttribute('aria-hidden', 'true');
      frame.src = EFFECTS_URL;
      entry = { frame: frame, timer: 0 };
      effectFrames.set(host, entry);
      host.append(frame);
    }
    const frame = entry.frame;
    const id = pack;
    const cx = e.clientX, cy = e.clientY;
    const play = () => {
      if (!frame.isConnected || !enabled) return;
      const r = frame.getBoundingClientRect();
      const w = frame.contentWindow;
      if (w && typeof w.QLOClickPreview === 'function') w.QLOClickPreview(id, cx - r.left, cy - r.top);
    };
    const w = frame.contentWindow;
    let ready = false;
    try {
      ready = !!(w && typeof w.QLOClickPreview === 'function');
    } catch (err) {
      ready = false;
    }
    if (ready) play();
    else frame.addEventListener('load', play, { once: true });

    if (entry.timer) clearTimeout(entry.timer);
    entry.timer = setTimeout(() => {
      frame.remove();
      if (effectFrames.get(host) === entry) effectFrames.delete(host);
    }, REMOVE_MS);
  }

  if (typeof document !== 'undefined') {
    document.addEventListener('pointerover', onOver);
    document.addEventListener('click', onClick);
    window.addEventListener('blur', clear);
    document.documentElement.addEventListener('pointerleave', clear);
  }

  return { setEnabled: setEnabled, hotspot: hotspot };
})();

// While the desktop effects are off, the settings page shows a pack's picture as its own pointer
// and plays that pack's click effect where the user clicks, in a transparent preview frame.

const QLOSettingsCursor = (function () {
  'use strict';
  const SIZE = 38;
  const EFFECTS_URL = 'pack-preview.html?pack=brand&effects=1';
  const LINGER_MS = 1250;

  const cursors = new Map();
  const effectFrames = new Map();
  let enabled = false;
  let pack = 'brand';

  const packs = () => globalThis.QLO_PACKS || {};

  function cursorValue(p) {
    const c = p.cursor || {};
    const h = c.hotspot || { x: 24, y: 24 };
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="' + SIZE + '" height="' + SIZE + '" viewBox="0 0 48 48">' +
      (c.svg || '') + '</svg>';
    const x = Math.round(h.x * SIZE / 48);
    const y = Math.round(h.y * SIZE / 48);
    return 'url("data:image/svg+xml,' + encodeURIComponent(svg) + '") ' + x + ' ' + y + ', auto';
  }

  function choose(id) {
    if (!cursors.has(id)) cursors.set(id, cursorValue(packs()[id]));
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

  document.addEventListener('pointerover', (e) => {
    if (!enabled || e.pointerType === 'touch') return;
    const card = e.target instanceof Element ? e.target.closest('.pack') : null;
    const id = card ? card.dataset.id : undefined;
    if (typeof id === 'string' && Object.hasOwn(packs(), id) && id !== pack) choose(id);
  });

  document.addEventListener('click', (e) => {
    if (!enabled || e.detail === 0 || !(e.target instanceof Element) || !e.target.isConnected) return;
    const dialog = e.target.closest('dialog');
    const host = dialog || document.body;
    if (dialog && !dialog.open) return;
    let entry = effectFrames.get(host);
    if (!entry) {
      const frame = document.createElement('iframe');
      frame.className = 'settings-effects';
      frame.tabIndex = -1;
      frame.setAttribute('aria-hidden', 'true');
      frame.src = EFFECTS_URL;
      entry = { frame, timer: 0 };
      effectFrames.set(host, entry);
      host.append(frame);
    }
    const frame = entry.frame;
    const id = pack;
    const cx = e.clientX;
    const cy = e.clientY;
    const play = () => {
      if (!frame.isConnected || !enabled) return;
      const r = frame.getBoundingClientRect();
      const win = frame.contentWindow;
      if (win && typeof win.QLOClickPreview === 'function') win.QLOClickPreview(id, cx - r.left, cy - r.top);
    };
    const ready = frame.contentWindow && typeof frame.contentWindow.QLOClickPreview === 'function';
    if (ready) play();
    else frame.addEventListener('load', play, { once: true });
    if (entry.timer) clearTimeout(entry.timer);
    entry.timer = setTimeout(() => {
      frame.remove();
      if (effectFrames.get(host) === entry) effectFrames.delete(host);
    }, LINGER_MS);
  });

  window.addEventListener('blur', clear);
  document.documentElement.addEventListener('pointerleave', clear);

  return {
    setEnabled(value) {
      enabled = !!value;
      if (enabled && cursors.size === 0) choose('brand');
      if (!enabled) clear();
      document.body.classList.toggle('settings-preview', enabled);
    },
  };
})();

globalThis.QLOSettingsCursor = QLOSettingsCursor;

// Settings page: renders the native side's state snapshots and turns each user action into one
// `qlo:ui_*` event or command. Switches never flip here; their look follows the next snapshot.

(function () {
  'use strict';
  if (typeof document === 'undefined') return;
  const D = document;
  const W = window;
  const $ = (id) => D.getElementById(id);
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const PACK_IDS = ['brand', 'orange', 'poop', 'gun', 'zen', 'plain'];
  const FEATURES = ['sel_hi', 'hide_real', 'precision', 'spotlight', 'present_auto', 'autostart'];
  const PNG_B64 = /^[A-Za-z0-9+/=]+$/;
  const AGENT_DOC = 'https://tumblewisp.app/agent.md';

  let current = null;
  let boardId = null;
  let editor = null;
  let bridge = null;

  const errorText = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));
  const emit = (name, value) => {
    Promise.resolve(bridge.emit(name, value)).catch(() => {});
  };

  // ---- sliders ----
  const sliders = {
    scale: { input: $('scale'), text: $('sv'), event: 'qlo:ui_scale', fmt: (v) => v.toFixed(1) + '×' },
    lerp: { input: $('lerp'), text: $('lv'), event: 'qlo:ui_lerp', fmt: (v) => v.toFixed(2) },
  };

  function fillTrack(s) {
    const el = s.input;
    const min = Number(el.min), max = Number(el.max);
    const pct = ((Number(el.value) - min) / (max - min)) * 100;
    el.style.background = 'linear-gradient(to right, var(--org) 0%, var(--org) ' + pct + '%, var(--line) ' +
      pct + '%, var(--line) 100%)';
  }

  function wireSlider(s) {
    s.input.addEventListener('input', () => {
      const value = Number(s.input.value) / 100;
      s.text.textContent = s.fmt(value);
      fillTrack(s);
      emit(s.event, value);
    });
  }

  // ---- pack cards ----
  function packPicture(svgMarkup) {
    const svg = D.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 48 48');
    svg.setAttribute('aria-hidden', 'true');
    // Built-in art from packs.js, never skin data.
    svg.innerHTML = svgMarkup || '';
    return svg;
  }

  function stopPreview(card) {
    const f = card.querySelector('.pack-preview');
    if (f) f.remove();
    card.classList.remove('previewing');
  }

  function stopAllPreviews() {
    for (const card of $('packs').querySelectorAll('.pack')) stopPreview(card);
  }

  function buildPackCards() {
    const box = $('packs');
    for (const id of PACK_IDS) {
      const p = QLO_PACKS[id];
      if (!p) continue;
      const card = D.createElement('button');
      card.type = 'button';
      card.className = 'pack';
      card.dataset.id = id;
      card.setAttribute('aria-label', '选择' + p.name + '套装');
      const name = D.createElement('span');
      name.className = 'qlo-name';
      name.textContent = p.name;
      card.append(packPicture(p.cursor && p.cursor.svg), name);
      const start = () => {
        if (card.querySelector('.pack-preview')) return;
        const f = D.createElement('iframe');
        f.className = 'pack-preview';
        f.src = 'pack-preview.html?pack=' + encodeURIComponent(id);
        f.title = p.name + '动效预览';
        f.tabIndex = -1;
        f.setAttribute('aria-hidden', 'true');
        card.append(f);
        card.classList.add('previewing');
      };
      card.addEventListener('pointerenter', start);
      card.addEventListener('focus', start);
      card.addEventListener('pointerleave', () => stopPreview(card));
      card.addEventListener('blur', () => stopPreview(card));
      card.addEventListener('click', () => emit('qlo:ui_pack', id));
      box.append(card);
    }
    W.addEventListener('blur', stopAllPreviews);
    D.addEventListener('visibilitychange', () => {
      if (D.hidden) stopAllPreviews();
    });
  }

  // ---- switches ----
  function wireSwitch(el, send) {
    el.addEventListener('keydown', (e) => {
      if (e.key === ' ' || e.key === 'Enter') {
        e.preventDefault();
        el.click();
      }
    });
    el.addEventListener('click', () => {
      if (!current) return;
      send();
    });
  }

  // ---- skins ----
  function skinIcon(bundle) {
    const span = D.createElement('span');
    span.className = 'skin-icon';
    const skin = bundle && bundle.skin;
    const images = (bundle && bundle.images) || {};
    const layers = skin && skin.cursor && Array.isArray(skin.cursor.layers) ? skin.cursor.layers : [];
    for (const layer of layers) {
      if (!layer || typeof layer !== 'object') continue;
      const text = typeof layer.asset === 'string' && Object.hasOwn(images, layer.asset) ? images[layer.asset] : null;
      // Only base64 text goes into the data URL; anything else leaves that layer out.
      if (typeof text !== 'string' || !PNG_B64.test(text)) continue;
      const img = D.createElement('img');
      img.alt = '';
      img.src = 'data:image/png;base64,' + text;
      img.dataset.motion = typeof layer.motion === 'string' && layer.motion ? layer.motion : 'still';
      const d = Number.isFinite(layer.duration) && layer.duration > 0 ? layer.duration : 1200;
      img.style.setProperty('--duration', d + 'ms');
      span.append(img);
    }
    return span;
  }

  // One tile per installed skin, kept across snapshots: a snapshot adds, renames, removes and
  // orders tiles; a skin's bundle is fetched when its tile first comes into view (or near it)
  // and again only when that skin is announced as updated, at once if its tile is in view,
  // else when it comes into view. With many skins the page asks only for the pictures it shows.
  const skinTiles = new Map();
  const iconWatch = typeof W.IntersectionObserver === 'function'
    ? new W.IntersectionObserver((seen) => {
      for (const e of seen) {
        if (!e.isIntersecting) continue;
        iconWatch.unobserve(e.target);
        const entry = skinTiles.get(e.target.dataset.id);
        if (entry && entry.card === e.target) fetchIcon(entry);
      }
    }, { rootMargin: '200px 0px' })
    : null;

  function wantIcon(entry) {
    if (iconWatch) iconWatch.observe(entry.card);
    else fetchIcon(entry);
  }

  function fetchIcon(entry) {
    const ask = ++entry.asked;
    bridge.invoke('skin_bundle', { id: entry.id }).then((bundle) => {
      // An answer overtaken by a later fetch for the same skin, or for a removed tile, is dropped.
      if (ask !== entry.asked || skinTiles.get(entry.id) !== entry) return;
      const old = entry.card.querySelector('.skin-icon');
      const icon = skinIcon(bundle);
      if (old) old.replaceWith(icon);
      else entry.card.prepend(icon);
    }, () => {});
  }

  function nameTile(entry, name) {
    entry.name = name;
    entry.label.textContent = name;
    entry.view.setAttribute('aria-label', '查看作品：' + name);
  }

  function makeTile(id, name) {
    const card = D.createElement('button');
    card.type = 'button';
    card.className = 'pack';
    card.dataset.id = id;
    const label = D.createElement('span');
    label.className = 'qlo-name';
    card.append(label);
    card.addEventListener('click', () => emit('qlo:ui_pack', id));
    const view = D.createElement('button');
    view.type = 'button';
    view.className = 'view-work';
    view.textContent = '查看作品';
    view.addEventListener('click', () => openBoard(id));
    const tile = D.createElement('div');
    tile.className = 'work-tile';
    tile.append(card, view);
    const entry = { id, name: null, tile, card, label, view, asked: 0 };
    nameTile(entry, name);
    return entry;
  }

  function updateSkins(list) {
    const box = $('custom-skins');
    const seen = new Set();
    const order = [];
    for (const pair of list) {
      if (!Array.isArray(pair) || typeof pair[0] !== 'string' || seen.has(pair[0])) continue;
      const id = pair[0];
      const name = typeof pair[1] === 'string' ? pair[1] : '';
      seen.add(id);
      let entry = skinTiles.get(id);
      if (!entry) {
        entry = makeTile(id, name);
        skinTiles.set(id, entry);
        wantIcon(entry);
      } else if (entry.name !== name) {
        nameTile(entry, name);
      }
      order.push(entry.tile);
    }
    for (const [id, entry] of skinTiles) {
      if (seen.has(id)) continue;
      if (iconWatch) iconWatch.unobserve(entry.card);
      entry.tile.remove();
      skinTiles.delete(id);
    }
    // Moves only the tiles that are out of place.
    let at = box.firstChild;
    for (const tile of order) {
      if (tile === at) at = at.nextSibling;
      else box.insertBefore(tile, at);
    }
  }

  function skinUpdated(id) {
    const entry = typeof id === 'string' ? skinTiles.get(id) : undefined;
    if (entry) wantIcon(entry);
  }

  // ---- work card ----
  const dialog = $('work-dialog');
  const workContent = $('work-content');

  function openBoard(id) {
    boardId = id;
    const f = D.createElement('iframe');
    f.title = '皮肤作品卡';
    f.src = 'board.html?skin=' + encodeURIComponent(id);
    workContent.replaceChildren(f);
    if (!dialog.open) dialog.showModal();
  }

  // The card goes with the dialog at once: the dialog's close event comes a task later, after
  // an answer or a reload for the card could have landed.
  function closeBoard() {
    boardId = null;
    workContent.replaceChildren();
    dialog.close();
  }

  function wireBoard() {
    $('work-close').addEventListener('click', closeBoard);
    // Closed by the dialog itself (Esc); a card opened since then stays.
    dialog.addEventListener('close', () => {
      if (!dialog.open) closeBoard();
    });
    W.addEventListener('message', (e) => {
      if (boardId === null || !dialog.open) return;
      const f = workContent.querySelector('iframe');
      if (!f || e.source !== f.contentWindow) return;
      const data = e.data;
      if (!data || typeof data !== 'object' || data.action !== 'use-board-skin') return;
      if (typeof data.id !== 'string' || 'skin-' + data.id !== boardId) return;
      const id = boardId;
      closeBoard();
      emit('qlo:ui_use_skin', id);
    });
    $('skin-connect').addEventListener('click', () => {
      const text = '请阅读 ' + AGENT_DOC + '，根据我的创意制作鼠标皮肤。检查并启动 Tumblewisp，自动连接本机，' +
        '完成制作、预览和上传，确认应用收到后把作品卡发给我。';
      const info = $('skin-info');
      let write;
      try {
        write = W.navigator.clipboard.writeText(text);
      } catch (e) {
        write = Promise.reject(e);
      }
      Promise.resolve(write).then(() => {
        info.textContent = '提示词已复制，粘贴给 Agent 并描述你的创意。';
      }, (e) => {
        info.textContent = '复制失败：' + errorText(e);
      });
    });
  }

  // ---- snapshot ----
  function render(snap) {
    if (!snap || typeof snap !== 'object') return;
    current = snap;

    updateSkins(Array.isArray(snap.skins) ? snap.skins : []);

    editor.update(snap.shortcuts);

    const setSwitch = (el, on) => {
      el.classList.toggle('on', on);
      el.setAttribute('aria-checked', on ? 'true' : 'false');
    };
    setSwitch($('master'), !!snap.enabled);
    for (const id of FEATURES) setSwitch($(id), !!snap[id]);

    const chosen = snap.preferences && typeof snap.preferences === 'object' ? snap.preferences.pack : undefined;
    for (const card of D.querySelectorAll('.pack')) {
      const sel = typeof chosen === 'string' && card.dataset.id === chosen;
      // Written only when it changes: a snapshot with many skins touches no unchanged card.
      if (card.getAttribute('aria-pressed') === (sel ? 'true' : 'false')) continue;
      card.classList.toggle('sel', sel);
      card.setAttribute('aria-pressed', sel ? 'true' : 'false');
    }

    for (const name of ['lerp', 'scale']) {
      const s = sliders[name];
      const v = snap[name];
      if (typeof v !== 'number' || !Number.isFinite(v)) continue;
      if (D.activeElement !== s.input) s.input.value = String(Math.round(v * 100));
      s.text.textContent = s.fmt(v);
      fillTrack(s);
    }

    if (typeof snap.version === 'string') $('ver').textContent = 'Tumblewisp v' + snap.version;
    $('tray-missing').hidden = snap.tray_missing !== true;
    QLOSettingsCursor.setEnabled(!snap.enabled);
  }

  // ---- start ----
  async function start() {
    bridge = W.twBridge;
    editor = QLOShortcuts();
    wireBoard();
    await bridge.listen('qlo:skin_error', (text) => {
      $('skin-info').textContent = '同步失败：' + String(text);
    });
    await bridge.listen('qlo:skin_updated', (id) => {
      skinUpdated(id);
      if (boardId !== null && boardId === id && dialog.open) openBoard(id);
    });
    buildPackCards();
    wireSwitch($('master'), () => emit('qlo:ui_enabled', 'master'));
    for (const id of FEATURES) wireSwitch($(id), () => emit('qlo:ui_toggle', id));
    wireSlider(sliders.scale);
    wireSlider(sliders.lerp);
    $('support').addEventListener('click', () => emit('qlo:ui_support', {}));
    $('quit').addEventListener('click', () => emit('qlo:ui_quit', {}));
    await bridge.listen('qlo:operation_error', (text) => {
      $('qlo-message').textContent = String(text);
    });
    await bridge.listen('qlo:state', render);
    emit('qlo:ui_request', {});
  }

  function waitForBridge() {
    const b = W.twBridge;
    if (!b || typeof b.listen !== 'function' || typeof b.emit !== 'function') {
      W.setTimeout(waitForBridge, 50);
      return;
    }
    start();
  }

  waitForBridge();
})();

// Settings page: renders the snapshots the native side broadcasts and turns each user action into
// one event or command. It keeps no settings of its own; switches change only with a snapshot.

(function () {
  'use strict';
  const PACK_IDS = ['brand', 'orange', 'poop', 'gun', 'zen', 'plain'];
  const FEATURES = [
    ['sel_hi', '划词高亮'],
    ['hide_real', '隐藏真实光标'],
    ['precision', '精准模式'],
    ['spotlight', '聚光灯'],
    ['present_auto', '自动打开聚光灯'],
    ['autostart', '开机自启'],
  ];
  const AGENT_DOC = 'https://tumblewisp.app/agent.md';
  const PROMPT = '请阅读 ' + AGENT_DOC +
    '，根据我的创意制作鼠标皮肤。检查并启动 Tumblewisp，自动连接本机，完成制作、预览和上传，确认应用收到后把作品卡发给我。';
  const $ = (id) => document.getElementById(id);

  let bridge = null;
  let editor = null;
  let current = null;
  let catalogKey = '';
  let boardId = null;

  function emit(name, value) {
    try {
      Promise.resolve(bridge.emit(name, value)).catch(() => {});
    } catch (e) {
      // A send that cannot go out is dropped, as every sender here does.
    }
  }

  async function listen(name, handler) {
    try {
      await bridge.listen(name, handler);
    } catch (e) {
      // Without this registration the page still works; it just misses these events.
    }
  }

  // ---- pack cards and their live previews ----
  function stopPreview(card) {
    const f = card.querySelector('iframe.pack-preview');
    if (f) f.remove();
    card.classList.remove('previewing');
  }

  function startPreview(card, id, name) {
    if (card.querySelector('iframe.pack-preview')) return;
    const f = document.createElement('iframe');
    f.className = 'pack-preview';
    f.src = 'pack-preview.html?pack=' + encodeURIComponent(id);
    f.title = name + '动效预览';
    f.tabIndex = -1;
    f.setAttribute('aria-hidden', 'true');
    card.append(f);
    card.classList.add('previewing');
  }

  function stopAllPreviews() {
    for (const card of document.querySelectorAll('#packs .pack')) stopPreview(card);
  }

  function buildPackCards() {
    const box = $('packs');
    const packs = window.QLO_PACKS || {};
    for (const id of PACK_IDS) {
      if (!Object.hasOwn(packs, id)) continue;
      const p = packs[id];
      const card = document.createElement('button');
      card.type = 'button';
      card.className = 'pack';
      card.dataset.id = id;
      card.setAttribute('aria-label', '选择' + p.name + '套装');
      card.innerHTML = '<svg viewBox="0 0 48 48" aria-hidden="true" xmlns="http://www.w3.org/2000/svg">' +
        p.cursor.svg + '</svg>';
      const label = document.createElement('span');
      label.textContent = p.name;
      card.append(label);
      card.addEventListener('pointerenter', () => startPreview(card, id, p.name));
      card.addEventListener('focus', () => startPreview(card, id, p.name));
      card.addEventListener('pointerleave', () => stopPreview(card));
      card.addEventListener('blur', () => stopPreview(card));
      card.addEventListener('click', () => emit('qlo:ui_pack', id));
      box.append(card);
    }
    window.addEventListener('blur', stopAllPreviews);
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) stopAllPreviews();
    });
  }

  // ---- skin grid ----
  function buildSkinGrid(skins) {
    const box = $('custom-skins');
    const tiles = [];
    for (const entry of skins) {
      if (!Array.isArray(entry)) continue;
      const id = String(entry[0]);
      const name = String(entry[1] === undefined ? '' : entry[1]);
      const card = document.createElement('button');
      card.type = 'button';
      card.className = 'pack';
      card.dataset.id = id;
      card.textContent = name;
      card.addEventListener('click', () => emit('qlo:ui_pack', id));
      Promise.resolve()
        .then(() => bridge.invoke('skin_bundle', { id }))
        .then((bundle) => {
          const layers = bundle && bundle.skin && bundle.skin.cursor && Array.isArray(bundle.skin.cursor.layers)
            ? bundle.skin.cursor.layers : [];
          const images = (bundle && bundle.images) || {};
          const icon = document.createElement('span');
          icon.className = 'skin-icon';
          for (const layer of layers) {
            const img = document.createElement('img');
            img.alt = '';
            const data = layer && Object.hasOwn(images, layer.asset) ? images[layer.asset] : '';
            img.src = 'data:image/png;base64,' + data;
            img.dataset.motion = (layer && layer.motion) || 'still';
            img.style.setProperty('--duration', ((layer && layer.duration) || 1200) + 'ms');
            icon.append(img);
          }
          card.prepend(icon);
        }, () => {});
      const view = document.createElement('button');
      view.type = 'button';
      view.className = 'view-work';
      view.textContent = '查看作品';
      view.setAttribute('aria-label', '查看作品：' + name);
      view.addEventListener('click', () => openCard(id));
      const tile = document.createElement('div');
      tile.className = 'work-tile';
      tile.append(card, view);
      tiles.push(tile);
    }
    box.replaceChildren(...tiles);
  }

  // ---- work card ----
  function openCard(id) {
    boardId = id;
    const f = document.createElement('iframe');
    f.title = '皮肤作品卡';
    f.src = 'board.html?skin=' + encodeURIComponent(id);
    $('work-content').replaceChildren(f);
    const dialog = $('work-dialog');
    if (!dialog.open) dialog.showModal();
  }

  function wireWorkCard() {
    const dialog = $('work-dialog');
    $('work-close').addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      boardId = null;
      $('work-content').replaceChildren();
    });
    window.addEventListener('message', (e) => {
      if (!boardId) return;
      const f = $('work-content').querySelector('iframe');
      if (!f || e.source !== f.contentWindow) return;
      const d = e.data;
      if (!d || typeof d !== 'object' || d.action !== 'use-board-skin') return;
      if ('skin-' + d.id !== boardId) return;
      const id = boardId;
      dialog.close();
      emit('qlo:ui_use_skin', id);
    });
    $('skin-connect').addEventListener('click', () => {
      const info = $('skin-info');
      Promise.resolve()
        .then(() => navigator.clipboard.writeText(PROMPT))
        .then(() => { info.textContent = '提示词已复制，粘贴给 Agent 并描述你的创意。'; },
          (e) => { info.textContent = '复制失败：' + (e && e.message ? e.message : String(e)); });
    });
  }

  // ---- switches and sliders ----
  function wireSwitch(el, label, send) {
    el.setAttribute('role', 'switch');
    el.tabIndex = 0;
    el.setAttribute('aria-label', label);
    el.setAttribute('aria-checked', 'false');
    el.addEventListener('click', () => {
      if (!current) return;
      send();
    });
    el.addEventListener('keydown', (e) => {
      if (e.key === ' ' || e.key === 'Enter') {
        e.preventDefault();
        el.click();
      }
    });
  }

  const sliderText = {
    lerp: (v) => v.toFixed(2),
    scale: (v) => v.toFixed(1) + '×',
  };

  function fillTrack(input) {
    const min = Number(input.min), max = Number(input.max);
    const pct = (Number(input.value) - min) / (max - min) * 100;
    input.style.background = 'linear-gradient(to right, var(--org) 0%, var(--org) ' + pct + '%, var(--line) ' +
      pct + '%, var(--line) 100%)';
  }

  function wireControls() {
    wireSwitch($('master'), '桌面效果', () => emit('qlo:ui_enabled', 'master'));
    for (const [id, title] of FEATURES) wireSwitch($(id), title, () => emit('qlo:ui_toggle', id));
    for (const [id, text] of [['scale', 'sv'], ['lerp', 'lv']]) {
      const input = $(id);
      input.addEventListener('input', () => {
        const v = Number(input.value) / 100;
        $(text).textContent = sliderText[id](v);
        fillTrack(input);
        emit('qlo:ui_' + id, v);
      });
    }
    $('support').addEventListener('click', () => emit('qlo:ui_support', {}));
    $('quit').addEventListener('click', () => emit('qlo:ui_quit', {}));
  }

  // ---- snapshots ----
  function render(s) {
    if (!s || typeof s !== 'object') return;
    current = s;
    const skins = Array.isArray(s.skins) ? s.skins : [];
    const key = JSON.stringify(skins);
    if (key !== catalogKey) {
      catalogKey = key;
      buildSkinGrid(skins);
    }
    if (editor) editor.update(s.shortcuts);
    const sw = (el, on) => {
      el.classList.toggle('on', on);
      el.setAttribute('aria-checked', on ? 'true' : 'false');
    };
    sw($('master'), !!s.enabled);
    for (const [id] of FEATURES) sw($(id), !!s[id]);
    const chosen = s.preferences ? s.preferences.pack : undefined;
    for (const card of document.querySelectorAll('.pack')) {
      const sel = card.dataset.id === chosen;
      card.classList.toggle('sel', sel);
      card.setAttribute('aria-pressed', sel ? 'true' : 'false');
    }
    for (const [id, text] of [['lerp', 'lv'], ['scale', 'sv']]) {
      const v = s[id];
      if (typeof v !== 'number') continue;
      const input = $(id);
      if (document.activeElement !== input) input.value = String(Math.round(v * 100));
      $(text).textContent = sliderText[id](v);
      fillTrack(input);
    }
    $('ver').textContent = 'Tumblewisp v' + s.version;
    if (window.QLOSettingsCursor) window.QLOSettingsCursor.setEnabled(!s.enabled);
  }

  function onSkinUpdated(id) {
    catalogKey = '';
    if (boardId !== null && id === boardId) openCard(boardId);
  }

  async function start() {
    bridge = window.twBridge;
    if (!bridge || typeof bridge.listen !== 'function') {
      setTimeout(start, 50);
      return;
    }
    editor = typeof window.QLOShortcuts === 'function' ? window.QLOShortcuts() : null;
    wireWorkCard();
    await listen('qlo:skin_error', (text) => { $('skin-info').textContent = '同步失败：' + text; });
    await listen('qlo:skin_updated', onSkinUpdated);
    buildPackCards();
    wireControls();
    await listen('qlo:operation_error', (text) => { $('op-message').textContent = String(text); });
    await listen('qlo:state', render);
    emit('qlo:ui_request', {});
  }

  start();
})();

// Work card: one user skin shown as a finished work, with a try-it area in which the effect
// engine draws the skin around the real pointer. Skin data is used as values only: texts go in
// with textContent, images as data-URL sources set through attributes or properties.

(function () {
  'use strict';
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const WATCH_MS = 5000;
  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(window.location.search);
  const embedded = window !== window.top && window.location.protocol !== 'file:' && params.has('skin');
  const token = window.location.hash.replace(/^#/, '');
  const listeners = new Map();

  function svgEl(tag, attrs) {
    const e = document.createElementNS(SVG_NS, tag);
    for (const k in attrs) e.setAttribute(k, String(attrs[k]));
    return e;
  }
  const png = (images, asset) =>
    'data:image/png;base64,' + (images && typeof asset === 'string' && Object.hasOwn(images, asset) ? images[asset] : '');

  async function fetchWork() {
    const res = await fetch(new URL('board-data', window.location.href), {
      headers: { Authorization: 'Bearer ' + token },
      cache: 'no-store',
    });
    if (!res.ok) throw new Error('作品卡暂时无法打开，请检查链接或网络连接。');
    return res.json();
  }

  async function loadData() {
    if (typeof window.boardInput !== 'undefined') return window.boardInput;
    if (embedded) {
      // The shell gives its bridge to the settings page, not to this frame.
      return window.parent.twBridge.invoke('skin_board', { id: params.get('skin') });
    }
    return fetchWork();
  }

  // ---- atlas ----
  function nearestFrame(frames, phase) {
    let best = null;
    for (const f of frames || []) {
      if (!best || Math.abs(f.offset - phase) < Math.abs(best.offset - phase)) best = f;
    }
    return best;
  }

  function character(skin, images, x, y, size, event, phase) {
    const ph = phase === undefined ? 0.5 : phase;
    const g = svgEl('g', { transform: 'translate(' + x + ' ' + y + ') scale(' + size / 48 + ')' });
    const t = Math.sin(Math.PI * ph);
    for (const layer of skin.cursor.layers) {
      const action = event && Array.isArray(layer.actions) ? layer.actions.find((a) => a.event === event) : null;
      const f = action ? nearestFrame(action.frames, ph) || {} : {};
      const num = (v) => typeof v === 'number';
      const angle = num(f.angle) ? f.angle : layer.motion === 'sway' ? 6 * t : 0;
      const dy = num(f.y) ? f.y : layer.motion === 'float' ? -2 * t : 0;
      const s = num(f.scale) ? f.scale : layer.motion === 'pulse' ? 1 - 0.08 * t : 1;
      const dx = num(f.x) ? f.x : 0;
      const opacity = num(f.opacity) ? f.opacity : 1;
      const img = svgEl('image', {
        x: 0, y: 0, width: 48, height: 48, opacity,
        transform: 'translate(' + dx + ' ' + dy + ') translate(24 24) rotate(' + angle + ') scale(' + s + ') translate(-24 -24)',
      });
      img.setAttribute('href', png(images, layer.asset));
      g.append(img);
    }
    return g;
  }

  function image(images, asset, x, y, size, opacity) {
    const img = svgEl('image', { x, y, width: size, height: size });
    if (opacity !== undefined) img.setAttribute('opacity', String(opacity));
    img.setAttribute('href', png(images, asset));
    return img;
  }

  function drawSkinAtlas(skin, images, pack) {
    const stills = $('stills');
    const panel = (title, draw) => {
      const fig = document.createElement('figure');
      const svg = svgEl('svg', { viewBox: '0 0 240 126', role: 'img', 'aria-label': title });
      draw(svg);
      const cap = document.createElement('figcaption');
      cap.textContent = title;
      fig.append(svg, cap);
      stills.append(fig);
    };
    const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

    if (skin.trail) {
      panel('移动轨迹', (svg) => {
        const gap = clamp(skin.trail.spacing || 16, 12, 36);
        const size = clamp(skin.trail.size || 12, 7, 24);
        for (let x = 24; x < 157; x += gap) {
          svg.append(image(images, skin.trail.asset, x, 58 + 16 * Math.sin(x / 45), size, 0.18 + 0.8 * x / 157));
        }
        svg.append(character(skin, images, 154, 28, 60, 'moveStart'));
      });
    }
    if (skin.click) {
      panel('点击效果', (svg) => {
        const n = skin.click.count || 6;
        const size = Math.min(skin.click.size || 18, 30);
        for (let i = 0; i < n; i++) {
          const a = i * 2 * Math.PI / n + (i % 2 ? 0.4 : 0);
          const r = 27 + 9 * (i % 3);
          svg.append(image(images, skin.click.asset, 108 + r * Math.cos(a) - size / 2, 60 + r * Math.sin(a) - size / 2, size));
        }
        const h = pack.cursor.hotspot;
        svg.append(character(skin, images, 108 - h.x, 60 - h.y, 48, 'click'));
      });
    }
    if (skin.selection) {
      panel('框选效果', (svg) => {
        const sel = pack.selection;
        svg.append(svgEl('rect', { x: 27, y: 48, width: 186, height: 44, rx: 10, fill: sel.bg, stroke: sel.border, 'stroke-width': 2 }));
        if (sel.riders) {
          const count = sel.riders.count;
          for (let i = 1; i <= count; i++) {
            svg.append(image(images, skin.selection.asset, 27 + 186 * i / (count + 1) - 9, 32, 18));
          }
        }
        const text = svgEl('text', { x: 120, y: 76, 'text-anchor': 'middle', 'font-size': 15, fill: '#383a36' });
        text.textContent = '选中的文字';
        svg.append(text);
      });
    }
    if (skin.companion) {
      panel('环绕伴随', (svg) => {
        svg.append(character(skin, images, 96, 39, 48));
        const r = Math.min(skin.companion.radius || 24, 50);
        const size = Math.min(skin.companion.size || 16, 28);
        const count = skin.companion.count || 1;
        for (let i = 0; i < count; i++) {
          const a = 2 * Math.PI * i / count;
          svg.append(image(images, skin.companion.asset, 120 + r * Math.cos(a) - size / 2, 63 + 0.6 * r * Math.sin(a) - size / 2, size));
        }
      });
    }
    const resting = skin.cursor.layers.some((l) => (l.motion && l.motion !== 'still') ||
      (Array.isArray(l.actions) && l.actions.some((a) => a.event === 'idle')));
    if (resting) {
      panel('静止动作', (svg) => {
        [0, 0.45, 1].forEach((phase, i) => {
          svg.append(character(skin, images, 22 + 78 * i, 35, 47, 'idle', phase));
          svg.append(svgEl('circle', { cx: 46 + 78 * i, cy: 100, r: i === 1 ? 3 : 2, fill: i === 1 ? '#986732' : '#a59f90' }));
        });
      });
    }
    $('atlas').hidden = stills.children.length === 0;
  }

  // ---- try-it pointer ----
  async function setPlayCursor(skin, images, size) {
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const pics = await Promise.all(skin.cursor.layers.map(async (layer) => {
      const img = new Image();
      img.src = png(images, layer.asset);
      await img.decode();
      return img;
    }));
    const ctx = canvas.getContext('2d');
    for (const img of pics) ctx.drawImage(img, 0, 0, size, size);
    const hs = skin.cursor.hotspot;
    const hx = Math.min(Math.round(hs[0] * size / 48), size - 1);
    const hy = Math.min(Math.round(hs[1] * size / 48), size - 1);
    $('play').style.setProperty('--play-cursor', 'url("' + canvas.toDataURL('image/png') + '") ' + hx + ' ' + hy + ', auto');
  }

  // ---- delivery ----
  function makeDelivery(id, revision) {
    return function delivery(received) {
      const receipt = $('receipt');
      const use = $('use');
      const published = revision !== undefined && revision !== null && revision !== 0;
      receipt.classList.toggle('ready', published && received === revision);
      receipt.textContent = !published ? '正在预览创作中的作品'
        : received === revision ? '已添加到 Tumblewisp · 我的皮肤' : '已上传，等待目标电脑接收';
      use.hidden = !id || received !== revision;
      if (id) use.href = 'tumblewisp://skin/' + encodeURIComponent(id);
    };
  }

  function startWatch(revision, delivery) {
    const timer = setInterval(() => {
      fetchWork().then((d) => {
        if (d.revision !== revision) {
          clearInterval(timer);
          window.location.reload();
          return;
        }
        delivery(d.received);
        if (d.received === revision) clearInterval(timer);
      }).catch(() => {
        clearInterval(timer);
        $('receipt').textContent = '暂时无法查询接收状态，请刷新作品卡。';
      });
    }, WATCH_MS);
  }

  // ---- pointer events for the engine ----
  function deliver(name, payload) {
    const h = listeners.get(name);
    if (h) h({ payload });
  }

  function attachHandlers() {
    const play = $('play');
    const leave = () => {
      deliver('qlo:down', { down: false });
      deliver('qlo:leave');
    };
    play.addEventListener('pointermove', (e) => deliver('qlo:cursor', { x: e.clientX, y: e.clientY }));
    play.addEventListener('pointerdown', () => deliver('qlo:down', { down: true }));
    window.addEventListener('pointerup', () => deliver('qlo:down', { down: false }));
    play.addEventListener('pointerleave', leave);
    play.addEventListener('pointercancel', leave);
    document.addEventListener('pointerout', (e) => { if (!e.relatedTarget) leave(); });
    window.addEventListener('blur', leave);
    window.addEventListener('pagehide', leave);
    document.addEventListener('visibilitychange', () => { if (document.hidden) leave(); });
    play.addEventListener('click', (e) => deliver('qlo:click', { x: e.clientX, y: e.clientY }));
    $('theme').addEventListener('click', () => play.classList.toggle('dark'));
    document.addEventListener('selectionchange', () => {
      const s = document.getSelection();
      let rect = null;
      if (s && s.rangeCount > 0 && !s.isCollapsed && play.contains(s.anchorNode) && play.contains(s.focusNode)) {
        const r = s.getRangeAt(0).getBoundingClientRect();
        rect = { x: r.left, y: r.top, w: r.width, h: r.height };
      }
      deliver('qlo:selection', rect);
    });
  }

  // ---- start-up ----
  async function start() {
    const injected = typeof window.boardInput !== 'undefined';
    const data = (await loadData()) || {};
    const bundle = data.bundle || {};
    const id = data.id;
    const revision = data.revision;
    const pack = TumbleSkin.pack('brand', bundle);
    window.QLO_PACKS = { brand: pack };

    const skin = bundle.skin;
    const images = bundle.images || {};
    document.title = skin.name + ' · Tumblewisp';
    $('name').textContent = skin.name;
    $('author').textContent = skin.author ? '作者 · ' + skin.author : '';
    $('edition').textContent = revision !== undefined && revision !== null && revision !== 0 ? '作品版本 ' + revision : '创作预览';

    for (const host of [$('portrait'), $('actual')]) {
      host.innerHTML = '<svg viewBox="0 0 48 48" aria-hidden="true" xmlns="' + SVG_NS + '">' + pack.cursor.svg + '</svg>';
    }
    $('actual').style.width = pack.cursor.size + 'px';

    const layers = skin.cursor.layers;
    const clickable = !!skin.click || layers.some((l) => Array.isArray(l.actions) && l.actions.some((a) => a.event === 'click'));
    const labels = [
      [layers.length > 1, '多图层'],
      [!!skin.companion, '环绕伴随'],
      [!!skin.trail, '移动轨迹'],
      [clickable, '点击效果'],
      [!!skin.selection, '划词装饰'],
    ];
    for (const [on, text] of labels) {
      if (!on) continue;
      const span = document.createElement('span');
      span.textContent = text;
      $('features').append(span);
    }
    $('hit').hidden = !clickable;
    $('sample').hidden = !skin.selection;

    drawSkinAtlas(skin, images, pack);
    const delivery = makeDelivery(id, revision);
    delivery(data.received);

    if (embedded) {
      $('use').addEventListener('click', (e) => {
        e.preventDefault();
        window.parent.postMessage({ action: 'use-board-skin', id }, '*');
      });
    }
    if (token && !embedded && !injected && data.received !== revision) startWatch(revision, delivery);

    window.QLOBoardEvents = {
      listen(name, handler) {
        listeners.set(name, handler);
      },
      emit() {
        deliver('qlo:enabled', true);
      },
    };
    await setPlayCursor(skin, images, pack.cursor.size);
    attachHandlers();
  }

  window.QLOBoardReady = start().catch((err) => {
    $('name').textContent = '无法打开作品卡';
    $('receipt').textContent = err && err.message ? err.message : String(err);
    throw err;
  });
  // The engine handles the outcome; keep a failed start from being reported as unhandled.
  window.QLOBoardReady.catch(() => {});
})();

// Work card: shows one skin as a finished work and hosts the effect engine in its try-it area.
// The engine waits for QLOBoardReady, then draws QLO_PACKS.brand (the converted skin) and takes
// its pointer events from QLOBoardEvents instead of the shell. Skin text reaches the page only
// through textContent and attribute values; pictures come from the checked pack.

var QLO_PACKS = {};
var QLOBoardEvents;

var QLOBoardReady = new Promise(function (resolve, reject) {
  'use strict';
  const D = document;
  const W = window;
  const $ = (id) => D.getElementById(id);
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const PNG_B64 = /^iVBORw0KGgo[A-Za-z0-9+/=]+$/;
  const OPEN_FAILED = '作品卡暂时无法打开，请检查链接或网络连接。';

  const query = new URLSearchParams(W.location.search);
  const embedded = W !== W.top && W.location.protocol !== 'file:' && query.has('skin');
  const token = W.location.hash ? W.location.hash.slice(1) : '';
  const injected = typeof W.boardInput !== 'undefined';

  let revision;
  let id;
  let pollTimer = 0;

  const svgEl = (tag, attrs) => {
    const e = D.createElementNS(SVG_NS, tag);
    for (const k in attrs) e.setAttribute(k, String(attrs[k]));
    return e;
  };
  const pngUrl = (text) => (typeof text === 'string' && PNG_B64.test(text) ? 'data:image/png;base64,' + text : '');

  function parentBridge() {
    return new Promise((res) => {
      const look = () => {
        let b = null;
        try {
          b = W.parent && W.parent.twBridge;
        } catch (e) {
          b = null;
        }
        if (b && typeof b.invoke === 'function') res(b);
        else W.setTimeout(look, 50);
      };
      look();
    });
  }

  async function fetchWork() {
    const res = await fetch('board-data', {
      headers: { Authorization: 'Bearer ' + token },
      cache: 'no-store',
    });
    if (!res.ok) throw new Error(OPEN_FAILED);
    return res.json();
  }

  async function loadData() {
    if (injected) return W.boardInput;
    if (embedded) {
      const bridge = await parentBridge();
      try {
        return await bridge.invoke('skin_board', { id: query.get('skin') });
      } catch (e) {
        throw new Error(typeof e === 'string' ? e : e && e.message ? e.message : String(e));
      }
    }
    return fetchWork();
  }

  const hasRevision = () => revision !== undefined && revision !== null && revision !== 0;

  function delivery(received) {
    const done = hasRevision() && received === revision;
    const receipt = $('receipt');
    receipt.classList.toggle('ready', done);
    receipt.textContent = !hasRevision() ? '正在预览创作中的作品'
      : received === revision ? '已添加到 Tumblewisp · 我的皮肤' : '已上传，等待目标电脑接收';
    const use = $('use');
    use.hidden = !id || received !== revision;
    if (id) use.href = 'tumblewisp://skin/' + encodeURIComponent(id);
  }

  function watchDelivery() {
    pollTimer = W.setInterval(() => {
      fetchWork().then((data) => {
        if (!pollTimer) return;
        if (data.revision !== revision) {
          W.clearInterval(pollTimer);
          pollTimer = 0;
          W.location.reload();
          return;
        }
        delivery(data.received);
        if (data.received === revision) {
          W.clearInterval(pollTimer);
          pollTimer = 0;
        }
      }, () => {
        if (!pollTimer) return;
        W.clearInterval(pollTimer);
        pollTimer = 0;
        $('receipt').textContent = '暂时无法查询接收状态，请刷新作品卡。';
      });
    }, 5000);
  }

  function artSvg(pack) {
    const svg = svgEl('svg', { viewBox: '0 0 48 48', 'aria-hidden': 'true' });
    // Layer pictures built and checked by TumbleSkin.
    svg.innerHTML = pack.cursor.svg;
    return svg;
  }

  // ---- atlas ----
  function actionFrame(layer, event, phase) {
    const acts = Array.isArray(layer.actions) ? layer.actions : [];
    const act = event ? acts.find((a) => a && a.event === event) : null;
    const frames = act && Array.isArray(act.frames) ? act.frames : [];
    let best = null;
    for (const f of frames) {
      if (!f || typeof f.offset !== 'number') continue;
      if (!best || Math.abs(f.offset - phase) < Math.abs(best.offset - phase)) best = f;
    }
    return best;
  }

  const num = (v) => typeof v === 'number' && Number.isFinite(v);

  function character(skin, images, x, y, size, event, phase) {
    const ph = phase === undefined ? 0.5 : phase;
    const g = svgEl('g', { transform: 'translate(' + x + ' ' + y + ') scale(' + size / 48 + ')' });
    const t = Math.sin(Math.PI * ph);
    for (const layer of skin.cursor.layers) {
      const f = actionFrame(layer, event, ph) || {};
      const angle = num(f.angle) ? f.angle : layer.motion === 'sway' ? 6 * t : 0;
      const dy = num(f.y) ? f.y : layer.motion === 'float' ? -2 * t : 0;
      const sc = num(f.scale) ? f.scale : layer.motion === 'pulse' ? 1 - 0.08 * t : 1;
      const dx = num(f.x) ? f.x : 0;
      const op = num(f.opacity) ? f.opacity : 1;
      const img = svgEl('image', {
        width: 48,
        height: 48,
        opacity: op,
        transform: 'translate(' + dx + ' ' + dy + ') translate(24 24) rotate(' + angle + ') scale(' + sc +
          ') translate(-24 -24)',
      });
      img.setAttribute('href', pngUrl(images[layer.asset]));
      g.append(img);
    }
    return g;
  }

  function picture(images, asset, x, y, size, opacity) {
    const img = svgEl('image', { x: x, y: y, width: size, height: size });
    if (opacity !== undefined) img.setAttribute('opacity', String(opacity));
    const url = pngUrl(typeof asset === 'string' && Object.hasOwn(images, asset) ? images[asset] : undefined);
    if (url) img.setAttribute('href', url);
    return img;
  }

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

  function drawSkinAtlas(skin, images, pack) {
    const stills = $('stills');
    const panel = (title, fill) => {
      const fig = D.createElement('figure');
      const svg = svgEl('svg', { viewBox: '0 0 240 126', role: 'img', 'aria-label': title });
      fill(svg);
      const cap = D.createElement('figcaption');
      cap.textContent = title;
      fig.append(svg, cap);
      stills.append(fig);
    };
    const hs = pack.cursor.hotspot;

    if (skin.trail) {
      const tr = skin.trail;
      panel('移动轨迹', (svg) => {
        const gap = clamp(num(tr.spacing) ? tr.spacing : 16, 12, 36);
        const size = clamp(num(tr.size) ? tr.size : 12, 7, 24);
        for (let x = 24; x < 157; x += gap) {
          svg.append(picture(images, tr.asset, x, 58 + 16 * Math.sin(x / 45), size, 0.18 + 0.8 * x / 157));
        }
        svg.append(character(skin, images, 154, 28, 60, 'moveStart'));
      });
    }
    if (skin.click) {
      const c = skin.click;
      panel('点击效果', (svg) => {
        const n = num(c.count) && c.count > 0 ? c.count : 6;
        const size = Math.min(num(c.size) ? c.size : 18, 30);
        for (let i = 0; i < n; i++) {
          const a = i * 2 * Math.PI / n + (i % 2 ? 0.4 : 0);
          const r = 27 + 9 * (i % 3);
          svg.append(picture(images, c.asset, 108 + r * Math.cos(a) - size / 2, 60 + r * Math.sin(a) - size / 2, size));
        }
        svg.append(character(skin, images, 108 - hs.x, 60 - hs.y, 48, 'click'));
      });
    }
    if (skin.selection && pack.selection) {
      const s = pack.selection;
      panel('框选效果', (svg) => {
        svg.append(svgEl('rect', { x: 27, y: 48, width: 186, height: 44, rx: 10, fill: s.bg, stroke: s.border,
          'stroke-width': 2 }));
        if (s.riders) {
          const count = s.riders.count;
          for (let i = 1; i <= count; i++) {
            svg.append(picture(images, skin.selection.asset, 27 + 186 * i / (count + 1) - 9, 32, 18));
          }
        }
        const text = svgEl('text', { x: 120, y: 76, 'text-anchor': 'middle', 'font-size': 15, fill: '#383a36' });
        text.textContent = '选中的文字';
        svg.append(text);
      });
    }
    if (skin.companion) {
      const c = skin.companion;
      panel('环绕伴随', (svg) => {
        svg.append(character(skin, images, 96, 39, 48));
        const r = Math.min(num(c.radius) ? c.radius : 24, 50);
        const size = Math.min(num(c.size) ? c.size : 16, 28);
        const count = num(c.count) && c.count > 0 ? c.count : 1;
        for (let i = 0; i < count; i++) {
          const a = 2 * Math.PI * i / count;
          svg.append(picture(images, c.asset, 120 + r * Math.cos(a) - size / 2, 63 + 0.6 * r * Math.sin(a) - size / 2,
            size));
        }
      });
    }
    const layers = skin.cursor.layers;
    const moving = layers.some((l) => l.motion !== undefined && l.motion !== 'still') ||
      layers.some((l) => Array.isArray(l.actions) && l.actions.some((a) => a && a.event === 'idle'));
    if (moving) {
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
    const canvas = D.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const pics = await Promise.all(skin.cursor.layers.map(async (layer) => {
      const img = new Image();
      img.src = pngUrl(images[layer.asset]);
      await img.decode();
      return img;
    }));
    const ctx = canvas.getContext('2d');
    for (const img of pics) ctx.drawImage(img, 0, 0, size, size);
    const hs = skin.cursor.hotspot;
    const hx = clamp(Math.round(hs[0] * size / 48), 0, size - 1);
    const hy = clamp(Math.round(hs[1] * size / 48), 0, size - 1);
    $('play').style.setProperty('--play-cursor', 'url("' + canvas.toDataURL('image/png') + '") ' + hx + ' ' + hy +
      ', auto');
  }

  // ---- pointer events into the engine ----
  function attachPointer() {
    const listeners = attachPointer.listeners;
    const deliver = (name, payload) => {
      const h = listeners.get(name);
      if (h) h({ payload: payload });
    };
    const play = $('play');
    const leave = () => {
      deliver('qlo:down', { down: false });
      deliver('qlo:leave');
    };
    play.addEventListener('pointermove', (e) => deliver('qlo:cursor', { x: e.clientX, y: e.clientY }));
    play.addEventListener('pointerdown', () => deliver('qlo:down', { down: true }));
    W.addEventListener('pointerup', () => deliver('qlo:down', { down: false }));
    play.addEventListener('pointerleave', leave);
    play.addEventListener('pointercancel', leave);
    D.addEventListener('pointerout', (e) => {
      if (!e.relatedTarget) leave();
    });
    W.addEventListener('blur', leave);
    W.addEventListener('pagehide', leave);
    D.addEventListener('visibilitychange', () => {
      if (D.hidden) leave();
    });
    play.addEventListener('click', (e) => deliver('qlo:click', { x: e.clientX, y: e.clientY }));
    $('theme').addEventListener('click', () => play.classList.toggle('dark'));
    let selecting = false;
    const sendSelection = () => {
      const sel = D.getSelection();
      selecting = !!(sel && sel.rangeCount && !sel.isCollapsed && play.contains(sel.anchorNode) &&
        play.contains(sel.focusNode));
      if (selecting) {
        const r = sel.getRangeAt(0).getBoundingClientRect();
        deliver('qlo:selection', { x: r.left, y: r.top, w: r.width, h: r.height });
      } else {
        deliver('qlo:selection', null);
      }
    };
    D.addEventListener('selectionchange', sendSelection);
    // The band is placed in viewport pixels: it has to move with the text.
    const follow = () => {
      if (selecting) sendSelection();
    };
    W.addEventListener('scroll', follow, { capture: true, passive: true });
    W.addEventListener('resize', follow);
  }

  async function startUp() {
    const data = await loadData();
    if (!data || typeof data !== 'object') throw new Error(OPEN_FAILED);
    const bundle = data.bundle;
    id = data.id;
    revision = data.revision;
    const pack = TumbleSkin.pack('brand', bundle);
    QLO_PACKS = { brand: pack };
    W.QLO_PACKS = QLO_PACKS;

    const skin = bundle.skin;
    const images = bundle.images || {};
    const name = typeof skin.name === 'string' ? skin.name : '';
    D.title = name + ' · Tumblewisp';
    $('name').textContent = name;
    $('author').textContent = typeof skin.author === 'string' && skin.author ? '作者 · ' + skin.author : '';
    $('edition').textContent = hasRevision() ? '作品版本 ' + revision : '创作预览';

    $('portrait').replaceChildren(artSvg(pack));
    const actual = $('actual');
    actual.replaceChildren(artSvg(pack));
    actual.style.width = pack.cursor.size + 'px';

    const layers = skin.cursor.layers;
    const clickable = !!skin.click ||
      layers.some((l) => Array.isArray(l.actions) && l.actions.some((a) => a && a.event === 'click'));
    const labels = [
      ['多图层', layers.length > 1],
      ['环绕伴随', !!skin.companion],
      ['移动轨迹', !!skin.trail],
      ['点击效果', clickable],
      ['划词装饰', !!skin.selection],
    ];
    for (const [text, on] of labels) {
      if (!on) continue;
      const s = D.createElement('span');
      s.textContent = text;
      $('features').append(s);
    }
    $('hit').hidden = !clickable;
    $('sample').hidden = !skin.selection;

    drawSkinAtlas(skin, images, pack);
    delivery(data.received);

    if (embedded) {
      $('use').addEventListener('click', (e) => {
        e.preventDefault();
        W.parent.postMessage({ action: 'use-board-skin', id: id }, '*');
      });
    }
    if (token && !embedded && !injected && data.received !== revision) watchDelivery();

    attachPointer.listeners = new Map();
    QLOBoardEvents = {
      listen(name, handler) {
        attachPointer.listeners.set(name, handler);
      },
      emit() {
        const h = attachPointer.listeners.get('qlo:enabled');
        if (h) h({ payload: true });
      },
    };
    W.QLOBoardEvents = QLOBoardEvents;

    await setPlayCursor(skin, images, pack.cursor.size);
    attachPointer();
  }

  startUp().then(() => resolve(), (e) => {
    $('name').textContent = '无法打开作品卡';
    $('receipt').textContent = e && e.message ? e.message : String(e);
    reject(e);
  });
});

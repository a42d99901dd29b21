// Page logic that needs no browser: the pack table, the skin conversion and the engine's arithmetic.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./support/load.js');

const ctx = loadScripts('packs.js', 'skin-view.js', 'renderer.js');
const { QLO_PACKS, TumbleSkin } = ctx;
const M = ctx.renderTumblewisp.math;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('pack table: ids, order and the tabled numbers', () => {
  assert.deepEqual(Object.keys(QLO_PACKS), ['brand', 'orange', 'poop', 'gun', 'zen', 'plain']);
  const rows = {
    brand: ['默认', '✨', 0.24, false, 'rgba(255,140,0,.42)', '#ff8a00', [14.7, 14.7], false, 'spark'],
    orange: ['橘子', '🍊', 0.24, true, 'rgba(255,140,0,.42)', '#ef6c00', [4, 4], true, 'squish'],
    poop: ['恶搞1', '💩', 0.26, false, 'rgba(120,80,30,.28)', '#8a5a2b', [4, 4], true, 'squish'],
    gun: ['恶搞2', '🔫', 0.3, false, null, '#c0392b', [9, 18.5], false, 'cash'],
    zen: ['佛系', '🧘', 0.28, false, 'rgba(120,140,120,.22)', '#8a6a3a', [4, 4], true, 'merit'],
    plain: ['素颜', '🖱️', 0.5, false, null, undefined, [24, 24], false, 'none'],
  };
  for (const [id, r] of Object.entries(rows)) {
    const p = QLO_PACKS[id];
    const c = p.cursor;
    assert.equal(p.id, id);
    assert.deepEqual(
      [p.name, p.emoji, c.lerp, c.sway, c.halo, c.focus, [c.hotspot.x, c.hotspot.y], c.tipMark, c.clickFx.kind],
      r, id);
    assert.equal(c.size, 48, id);
  }
  assert.equal(QLO_PACKS.brand.cursor.clickFx.count, 8);
  assert.equal(QLO_PACKS.gun.cursor.clickFx.count, 9);
  assert.equal(QLO_PACKS.zen.cursor.clickFx.text, '功德 +1');
  assert.deepEqual(plain(QLO_PACKS.poop.cursor.companions).count, 3);
  const comp = QLO_PACKS.poop.cursor.companions;
  assert.deepEqual([comp.size, comp.radius, comp.speed, comp.lerp], [20, 24, 3.4, 0.14]);
  for (const id of ['brand', 'orange', 'gun', 'zen', 'plain']) assert.equal(QLO_PACKS[id].cursor.companions, undefined);

  const sel = (id) => {
    const s = QLO_PACKS[id].selection;
    return [s.border, s.style, s.bg, s.glow, s.radius, s.riders && [s.riders.count, s.riders.size, s.riders.bounce],
      s.corner && s.corner.size];
  };
  assert.deepEqual(sel('brand'), ['#ef6c00', 'solid', 'rgba(255,159,28,.10)', 'rgba(255,159,28,.16)', 12, [3, 22, true], null]);
  assert.deepEqual(sel('orange'), ['#ef6c00', 'solid', 'rgba(255,159,28,.10)', 'rgba(255,159,28,.16)', 12, [3, 24, true], null]);
  assert.deepEqual(sel('poop'), ['#7a5220', 'solid', 'rgba(140,100,50,.10)', 'rgba(120,80,30,.16)', 10, null, 46]);
  assert.deepEqual(sel('gun'), ['#c0392b', 'solid', 'rgba(192,57,43,.08)', 'rgba(192,57,43,.16)', 8, null, 48]);
  assert.deepEqual(sel('zen'), ['#6e5a3a', 'solid', 'rgba(120,100,60,.10)', 'rgba(110,90,58,.16)', 12, null, 52]);
  assert.equal(QLO_PACKS.plain.selection, null);

  // The strike reaction moves these two groups of the zen art.
  assert.match(QLO_PACKS.zen.cursor.svg, /class="qlo-muyu"/);
  assert.match(QLO_PACKS.zen.cursor.svg, /class="qlo-mallet"/);
  assert.match(QLO_PACKS.poop.selection.corner.html, /qlo-main[\s\S]*qlo-fly f1[\s\S]*qlo-fly f2/);
  assert.match(QLO_PACKS.zen.selection.corner.html, /qlo-main[\s\S]*qlo-tap/);
  assert.match(QLO_PACKS.gun.selection.corner.html, /qlo-pulse/);
  // Each builder call gives its own copy of the markup.
  assert.equal(typeof ctx.QLO_STAR, 'function');
  assert.match(ctx.QLO_POOP_SMALL(), /id="qlo-poo2"/);
});

// ---- skin conversion ----

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function bundle(over) {
  const skin = {
    formatVersion: 1,
    name: 'Test',
    cursor: { hotspot: [6, 8], layers: [{ asset: 'assets/a.png' }] },
  };
  Object.assign(skin, over && over.skin);
  if (over && over.cursor) skin.cursor = Object.assign({}, skin.cursor, over.cursor);
  return { skin, images: Object.assign({ 'assets/a.png': PNG }, over && over.images) };
}

test('skin conversion: each check, its message and the order of the checks', () => {
  const cases = [
    ['bad colour', { skin: { selection: { color: '#abc' } } }, '选区颜色无效'],
    ['colour checked before images', { skin: { selection: { color: 'red' } }, images: { 'assets/a.png': 'x' } }, '选区颜色无效'],
    ['companion image before layers', { skin: { companion: { asset: 'assets/c.png' } },
      cursor: { layers: [{ asset: 'assets/a.png', motion: 'spin' }] } }, '皮肤图片无效'],
    ['missing layer image', { cursor: { layers: [{ asset: 'assets/none.png' }] } }, '皮肤图片无效'],
    ['layer image not text', { images: { 'assets/a.png': 42 } }, '皮肤图片无效'],
    ['layer image not PNG', { images: { 'assets/a.png': '/9j/4AAQSkZJRg==' } }, '皮肤图片无效'],
    ['quote after the PNG prefix', { images: { 'assets/a.png': 'iVBORw0KGgo"/><script>x()</script>' } }, '皮肤图片无效'],
    ['prefix alone', { images: { 'assets/a.png': 'iVBORw0KGgo' } }, '皮肤图片无效'],
    ['120001 characters', { images: { 'assets/a.png': PNG + 'A'.repeat(120001 - PNG.length) } }, '皮肤图片无效'],
    ['image from the prototype', { cursor: { layers: [{ asset: 'constructor' }] } }, '皮肤图片无效'],
    ['unknown motion', { cursor: { layers: [{ asset: 'assets/a.png', motion: 'spin' }] } }, '皮肤动画无效'],
    ['duration 149', { cursor: { layers: [{ asset: 'assets/a.png', duration: 149 }] } }, '皮肤动画无效'],
    ['duration 1200.5', { cursor: { layers: [{ asset: 'assets/a.png', duration: 1200.5 }] } }, '皮肤动画无效'],
    ['duration 10001', { cursor: { layers: [{ asset: 'assets/a.png', motion: 'sway', duration: 10001 }] } }, '皮肤动画无效'],
    ['layers before click', { skin: { click: { asset: 'assets/none.png' } },
      cursor: { layers: [{ asset: 'assets/a.png', duration: 5 }] } }, '皮肤动画无效'],
    ['click image', { skin: { click: { asset: 'assets/none.png' } } }, '皮肤图片无效'],
    ['rider image', { skin: { selection: { color: '#ABCDEF', asset: 'assets/none.png' } } }, '皮肤图片无效'],
  ];
  for (const [name, over, message] of cases) {
    assert.throws(() => TumbleSkin.pack('skin-1', bundle(over)), (e) => e.message === message, name);
  }
  const ok = [
    ['exactly 120000 characters', { images: { 'assets/a.png': PNG + 'A'.repeat(120000 - PNG.length) } }],
    ['upper-case colour', { skin: { selection: { color: '#ABCDEF' } } }],
    ['bad trail image is not checked', { skin: { trail: { asset: 'assets/t.png' } }, images: { 'assets/t.png': '"><b>' } }],
    ['duration 150 and 10000', { cursor: { layers: [{ asset: 'assets/a.png', duration: 150 },
      { asset: 'assets/a.png', motion: 'pulse', duration: 10000 }] } }],
  ];
  for (const [name, over] of ok) assert.doesNotThrow(() => TumbleSkin.pack('skin-1', bundle(over)), name);
});

test('skin conversion: defaults and the pack it makes', () => {
  const bare = plain(TumbleSkin.pack('skin-1', bundle()));
  assert.deepEqual(Object.keys(bare).sort(), ['actions', 'cursor', 'id', 'name', 'selection']);
  assert.equal(bare.id, 'skin-1');
  assert.equal(bare.name, 'Test');
  assert.deepEqual(bare.actions, [[]]);
  assert.equal(bare.selection, null);
  assert.deepEqual(bare.cursor.hotspot, { x: 6, y: 8 });
  assert.equal(bare.cursor.size, 48);
  assert.equal(bare.cursor.focus, '#499ccc');
  assert.deepEqual(bare.cursor.clickFx, { kind: 'none' });
  assert.equal(bare.cursor.companions, undefined);
  for (const k of ['halo', 'sway', 'tipMark', 'lerp']) assert.equal(bare.cursor[k], undefined, k);
  assert.match(bare.cursor.svg, /^<image width="48" height="48" class="skin-still" style="animation-duration:1200ms" href="data:image\/png;base64,iVBOR[^"]*"\/>$/);

  const actions = [{ event: 'click', duration: 300, frames: [{ offset: 0 }, { offset: 1 }] }];
  const full = plain(TumbleSkin.pack('skin-2', bundle({
    skin: {
      click: { asset: 'assets/a.png' },
      trail: { asset: 'assets/a.png', spacing: 20 },
      companion: { asset: 'assets/a.png', period: 1000 },
      selection: { color: '#12AB34', asset: 'assets/a.png' },
    },
    cursor: { size: 64, layers: [{ asset: 'assets/a.png', motion: 'float', duration: 800, actions },
      { asset: 'assets/a.png' }] },
  })));
  assert.equal(full.cursor.size, 64);
  assert.equal(full.cursor.focus, '#12AB34');
  assert.deepEqual(full.actions, [actions, []]);
  assert.equal((full.cursor.svg.match(/<image /g) || []).length, 2);
  assert.match(full.cursor.svg, /class="skin-float" style="animation-duration:800ms"/);
  assert.deepEqual({ ...full.cursor.clickFx, svg: undefined }, { kind: 'spark', size: 18, count: 6, svg: undefined });
  assert.match(full.cursor.clickFx.svg, /width="24"/);
  const c = full.cursor.companions;
  assert.deepEqual([c.count, c.size, c.radius], [1, 16, 24]);
  assert.ok(Math.abs(c.speed - 2 * Math.PI) < 1e-12);
  assert.match(c.svg, /^<svg viewBox="0 0 24 24"/);
  assert.deepEqual(full.trail, { asset: 'assets/a.png', spacing: 20, url: 'data:image/png;base64,' + PNG });
  assert.deepEqual({ ...full.selection, riders: null }, { border: '#12AB34', bg: '#12AB3418', glow: '#12AB3433', riders: null });
  assert.deepEqual([full.selection.riders.count, full.selection.riders.size, full.selection.riders.bounce], [3, 18, true]);

  const noRider = plain(TumbleSkin.pack('skin-3', bundle({ skin: { selection: { color: '#000000' } } })));
  assert.equal(noRider.selection.riders, null);
  const compDefault = plain(TumbleSkin.pack('skin-4', bundle({ skin: { companion: { asset: 'assets/a.png' } } })));
  assert.ok(Math.abs(compDefault.cursor.companions.speed - 2 * Math.PI / 1.8) < 1e-12);
});

// ---- engine arithmetic ----

test('smoothing step', () => {
  const step = (o) => M.followStep(Object.assign({ cx: 0, cy: 0, tx: 0, ty: 0, ltx: 0, lty: 0, dt: 1, lerp: 0.55 }, o));
  // A resting pointer: k = 1 and the cursor lands on it.
  let s = step({ cx: 50, tx: 100, ltx: 100 });
  assert.deepEqual([s.k, s.cx, s.settled], [1, 100, true]);
  // 8 px per frame or more: k = lerp.
  const near = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, a + ' vs ' + b);
  s = step({ tx: 100, ltx: 92 });
  near(s.k, 0.55);
  near(s.cx, 55);
  // 120 Hz: 4 px in half a frame counts as speed 8.
  s = step({ tx: 100, ltx: 96, dt: 8.35 / 16.7 });
  assert.equal(s.speed, 8);
  // After a long sleep dt is clamped to 4: a 20 px jump is speed 5.
  assert.equal(M.frameDt(1000, 10), 4);
  assert.equal(M.frameDt(16, 0), 1);
  s = step({ tx: 20, ltx: 0, dt: 4 });
  near(s.k, 0.71875);
  // lerp 1 never lags; dt 0 counts as 1.
  assert.equal(step({ tx: 100, ltx: 0, lerp: 1 }).cx, 100);
  assert.equal(step({ tx: 16, ltx: 0, dt: 0 }).speed, 16);
  // Settling below 0.3 px snaps onto the target.
  s = step({ cx: 99.8, tx: 100, ltx: 0 });
  assert.deepEqual([s.cx, s.settled], [100, true]);
  // A follow factor above 1 must not overshoot; every valid factor is unchanged.
  s = step({ cx: 0, tx: 100, ltx: 0, lerp: 1.8 });
  assert.equal(s.k, 1);
  assert.equal(s.cx, 100);
  s = step({ cx: 0, tx: 100, ltx: 0, lerp: -0.5 });
  assert.ok(s.k >= 0 && s.cx >= 0 && s.cx <= 100);
  for (const lerp of [0.05, 0.24, 0.55, 1]) near(step({ tx: 100, ltx: 0, lerp }).k, lerp);
});

test('band, riders, sparks and companions geometry', () => {
  assert.deepEqual(plain(M.bandBox({ x: 10, y: 20, w: 4, h: 4 })), { left: 3, top: 13, width: 18, height: 18 });
  const riders = plain(M.riderSpots({ x: 0, y: 50, w: 100, h: 20 }, 3));
  assert.deepEqual(riders.map((r) => r.left + 7), [28.5, 57, 85.5]);
  assert.deepEqual(riders.map((r) => r.top), [43, 43, 43]);

  const sparks = Array.from({ length: 8 }, (_, i) => M.sparkLayout(i, 8));
  assert.deepEqual(sparks.map((s) => s.dist), [26, 38, 50, 26, 38, 50, 26, 38]);
  assert.deepEqual(sparks.map((s) => s.delay), ['0.00s', '0.03s', '0.06s', '0.00s', '0.03s', '0.06s', '0.00s', '0.03s']);
  assert.equal(sparks[1].angle, Math.PI / 4 + 0.4);
  assert.equal(sparks[2].angle, Math.PI / 2);
  assert.deepEqual([sparks[0].dx, sparks[0].dy], [26, 0]);
  assert.deepEqual([M.sparkCount(8, 125), M.sparkCount(8, 128), M.sparkCount(0, 0), M.sparkCount(5, 0)], [3, 0, 8, 5]);
  // With n = 3 the three sparks still cover the full circle.
  assert.equal(M.sparkLayout(2, 3).angle, (2 / 3) * 2 * Math.PI);

  const g = M.companionGoal(100, 100, 0, 3.4, Math.PI / 2, 24);
  assert.ok(Math.abs(g.x - 100) < 1e-9 && Math.abs(g.y - (100 + 24 * 0.6)) < 1e-9);
  const g0 = M.companionGoal(100, 100, 1, 2, 0, 10);
  assert.ok(Math.abs(g0.x - (100 + Math.cos(2) * 10)) < 1e-9);

  assert.deepEqual(plain(M.actionKeyframes([{ offset: 0 }, { offset: 1, x: 2, y: -3, angle: 90, scale: 0, opacity: 0.5 }])), [
    { offset: 0, opacity: 1, transform: 'translate(0px,0px) rotate(0deg) scale(1)' },
    { offset: 1, opacity: 0.5, transform: 'translate(2px,-3px) rotate(90deg) scale(0)' },
  ]);
});

test('a CSS url() of any text holds the text and nothing else', () => {
  const cases = ['data:image/png;base64,iVBORw0KGgo+/=', '") } body { display: none } x { content: url("',
    'a\\b\'c(d)e f\n\u00e9\u{1f600}', ''];
  for (const text of cases) {
    const v = M.cssUrl(text);
    assert.match(v, /^url\("[A-Za-z0-9+/=:;,._\\-]*"\)$/, text);
    assert.equal(v.slice(5, -2).replace(/\\([0-9a-f]{6})/g, (m, h) => String.fromCodePoint(parseInt(h, 16))), text);
  }
});

// The page side of the following window (src/platform/linux/bridge.js): where an overlay's page
// asks for its window, by what it draws, on a 1280 x 800 monitor with the cursor at 600,400. The
// script runs as injected, in a stand-in document whose boxes are drawn at given places.
const test = require('node:test');
const assert = require('node:assert/strict');
const { bridgePage } = require('./support/bridge-page.js');

const at = { x: 600, y: 400, gx: 600, gy: 400 };
const cursor = { x: 600, y: 400, w: 48, h: 48, follow: true, cursor: true };
// What a view request says, without its key and frame number.
const view = ({ x, y, w, h, follow, ox, oy }) => ({ x, y, w, h, follow, ox, oy });
const square = { x: 472, y: 272, w: 256, h: 256, follow: true, ox: 128, oy: 128 };
const wide = { x: 344, y: 144, w: 512, h: 512, follow: true, ox: 256, oy: 256 };

test('following window: the rule by what is drawn', async (t) => {
  const cases = [
    { name: 'the cursor alone follows in the square', role: 'cursor', boxes: [cursor], last: square },
    { name: 'a companion close by stays in the square', role: 'cursor',
      boxes: [cursor, { x: 640, y: 380, w: 20, h: 20, follow: true }], last: square },
    { name: 'a click flourish may be cut: the square', role: 'cursor',
      boxes: [cursor, { x: 300, y: 100, w: 24, h: 24, transient: true }], last: square },
    { name: 'a companion 180 px behind: grows, then the wider square', role: 'cursor',
      boxes: [cursor, { x: 420, y: 410, w: 20, h: 20, follow: true }],
      seen: [square, { ...square, w: 512, h: 512 }, wide] },
    { name: 'a trail 150 px behind: the wider square', role: 'cursor',
      boxes: [cursor, { x: 450, y: 410, w: 12, h: 12 }], last: wide },
    // Cut at its edge rather than stopping the window: the cursor keeps pace.
    { name: 'a trail 400 px behind: still the wider square', role: 'cursor',
      boxes: [cursor, { x: 200, y: 410, w: 12, h: 12 }], last: wide },
    { name: 'companions 400 px behind: still the wider square', role: 'cursor',
      boxes: [cursor, { x: 190, y: 400, w: 20, h: 20, follow: true }], last: wide },
    // A page that draws more than the cursor (the settings' preview, say) stands still for what
    // stays behind beyond the wider square: its window covers it.
    { name: 'no role, a trail 400 px behind: a window over all of it', role: '',
      boxes: [cursor, { x: 200, y: 410, w: 12, h: 12 }],
      last: { x: 64, y: 256, w: 704, h: 320, follow: undefined, ox: undefined, oy: undefined } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = bridgePage(c.role);
      page.monitor(1280, 800);
      page.draw(c.boxes);
      page.position(at);
      await page.frames(8);
      const views = page.views().map(view);
      if (c.last) assert.deepEqual(views.at(-1), c.last);
      if (c.seen) assert.deepEqual(views, c.seen);
    });
  }
});

test('following window: a new offset is announced ahead of the frames drawn by it', async () => {
  const page = bridgePage('cursor');
  page.monitor(1280, 800);
  page.draw([cursor, { x: 450, y: 410, w: 12, h: 12 }]);
  page.position(at);
  await page.frames(8);
  const views = page.views();
  const grown = views.findIndex((m) => m.w === 512 && m.ox === 128);
  const moved = views.findIndex((m) => m.ox === 256);
  // The view has the wider size before its corner moves, and the frame numbers of the new rule
  // start well ahead of the old ones.
  assert.ok(grown >= 0 && moved > grown, JSON.stringify(views));
  assert.ok(views[moved].stamp - views[grown].stamp >= 0x1000);
});

test('following window: back to the square only once what is drawn has fitted it for a while', async () => {
  const page = bridgePage('cursor');
  page.monitor(1280, 800);
  page.draw([cursor, { x: 420, y: 410, w: 20, h: 20, follow: true }]);
  page.position(at);
  await page.frames(8);
  assert.deepEqual(view(page.views().at(-1)), wide);
  // The companion has caught up: for a fifth of a second the wider square stays, then the square.
  page.draw([cursor, { x: 640, y: 380, w: 20, h: 20, follow: true }]);
  const before = page.views().length;
  await page.frames(12);
  assert.equal(page.views().length, before);
  await page.frames(20);
  assert.deepEqual(view(page.views().at(-1)), square);
});

test('following window: a page that is never still follows in the wider square, at rest too', async () => {
  const page = bridgePage('cursor');
  await page.window.twBridge.motion(0.5, false);
  page.monitor(1280, 800);
  // All it draws fits the square (its companions have caught up, the pointer rests): the window
  // is the wider square all the same, so the pointer setting off never has to wait for it to grow.
  page.draw([cursor, { x: 640, y: 380, w: 20, h: 20, follow: true }]);
  page.position(at);
  await page.frames(8);
  assert.deepEqual(view(page.views().at(-1)), wide);
  await page.frames(140);
  assert.deepEqual(view(page.views().at(-1)), wide);
  // Still again (a still pack chosen): back to the square once what is drawn has fitted it a while.
  await page.window.twBridge.motion(0.5, true);
  await page.frames(40);
  assert.deepEqual(view(page.views().at(-1)), square);
});

test('following window: a page that is never still measures only its cursor while it follows', async () => {
  const page = bridgePage('cursor');
  await page.window.twBridge.motion(0.5, false);
  page.monitor(1280, 800);
  page.draw([cursor, { x: 450, y: 410, w: 12, h: 12 }, { x: 500, y: 420, w: 12, h: 12 }]);
  page.position(at);
  await page.frames(8);
  assert.deepEqual(view(page.views().at(-1)), wide);
  // Its window is the wider square whatever it draws: each fit asks only whether the cursor shows
  // (two fits a frame here: after the position's own callback and after the page's).
  const before = page.measured();
  for (let i = 1; i <= 10; i++) {
    page.position({ x: 600 + 3 * i, y: 400, gx: 600 + 3 * i, gy: 400 });
    await page.frames(1);
  }
  assert.equal(page.measured() - before, 20);
  assert.deepEqual(view(page.views().at(-1)), wide);
});

test('following window: whether the cursor shows is told as it changes, from the styles kept', async () => {
  const page = bridgePage('cursor');
  await page.window.twBridge.motion(0.5, false);
  page.monitor(1280, 800);
  const [c] = page.draw([cursor]);
  page.position(at);
  await page.frames(8);
  const shown = () => page.posts.filter((m) => m.k === 'cursor').map((m) => m.shown);
  assert.deepEqual(shown(), [true]);
  // Every frame asks whether the cursor shows, but no element's computed style is asked for
  // again: each would be a new object for the collector, some hundreds a second.
  const before = page.styled();
  for (let i = 1; i <= 10; i++) {
    page.position({ x: 600 + 3 * i, y: 400, gx: 600 + 3 * i, gy: 400 });
    await page.frames(1);
  }
  assert.equal(page.styled(), before);
  // The kept styles are live: the cursor fading out, back, and its ancestor hidden.
  const steps = [[c, 'opacity', '0', false], [c, 'opacity', '1', true], [c.parentElement, 'display', 'none', false]];
  for (const [e, prop, value, want] of steps) {
    e.computed[prop] = value;
    await page.frames(1);
    assert.equal(shown().at(-1), want, prop + ' ' + value);
  }
  assert.deepEqual(shown(), [true, false, true, false]);
});

test('following window: a look turning still goes back to the square though it draws nothing more', async () => {
  const page = bridgePage('cursor');
  await page.window.twBridge.motion(0.5, false);
  page.monitor(1280, 800);
  page.draw([cursor]);
  page.position(at);
  await page.frames(8);
  assert.deepEqual(view(page.views().at(-1)), wide);
  // A still arrow chosen while the pointer is carried: the page draws one frame for it and then
  // nothing, and no position comes until the pointer rests (at an edge, as often as not).
  await page.window.twBridge.motion(0.5, true);
  await page.frames(1);
  await page.quiet(40);
  assert.deepEqual(view(page.views().at(-1)), square);
});

test('following window: at the monitor\'s corner the square reaches past it', async () => {
  const page = bridgePage('cursor');
  page.monitor(1280, 800);
  page.draw([{ x: 2, y: 2, w: 48, h: 48, follow: true, cursor: true }]);
  page.position({ x: 2, y: 2, gx: 2, gy: 2 });
  await page.frames(4);
  assert.deepEqual(view(page.views().at(-1)), { x: -126, y: -126, w: 256, h: 256, follow: true, ox: 128, oy: 128 });
});

// The pack preview page: demo, effects and follow modes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, session } = require('./support/browser.js');

let browser;
let S;
test.before(async () => { browser = await launch(); S = await session(browser); });
test.after(async () => { await browser.close(); });

const VIEW = { width: 200, height: 150 };

async function preview(query, options = {}) {
  await S.open('pack-preview.html?' + query, Object.assign({ viewport: VIEW }, options));
  const o = { page: S.page, errors: S.errors };
  o.tick = (ms) => o.page.clock.runFor(ms);
  o.q = (fn, arg) => o.page.evaluate(fn, arg);
  o.box = () => o.q(() => {
    const c = document.getElementById('qlo-cursor');
    const m = /translate3d\(([-\d.e]+)px, ?([-\d.e]+)px/.exec(c.style.transform);
    return { size: c.style.getPropertyValue('--qlo-size'), x: m && Number(m[1]), y: m && Number(m[2]),
      tip: document.querySelector('.qlo-tip').style.display, opacity: c.style.opacity };
  });
  o.count = (sel) => o.q((s) => document.querySelectorAll(s).length, sel);
  await o.tick(20);
  return o;
}

test('demo: the art rests at the centre and clicks after 450 ms, then every 1.9 s', async () => {
  const o = await preview('pack=zen');
  const b = await o.box();
  assert.deepEqual([b.size, b.tip, b.opacity], ['38px', 'none', '1']);
  assert.ok(Math.abs(b.x + 19 - 100) < 1e-9 && Math.abs(b.y + 19 - 75) < 1e-9, JSON.stringify(b));
  assert.deepEqual(await o.q(() => [document.getElementById('qlo-sel').classList.contains('qlo-on'),
    document.querySelectorAll('.qlo-rider').length, document.querySelector('.qlo-corner').style.display]), [false, 0, 'none']);
  assert.equal(await o.q(() => __hub.log.length), 0, 'the preview binds no events');

  await o.tick(420);
  assert.equal(await o.count('.qlo-merit'), 0);
  await o.tick(20);
  assert.equal(await o.count('.qlo-merit'), 1);
  assert.equal(await o.q(() => document.querySelector('.qlo-art').className), 'qlo-art is-strike');
  await o.tick(1000);
  assert.equal(await o.count('.qlo-merit'), 0);
  await o.tick(900);
  assert.equal(await o.count('.qlo-merit'), 1);

  await o.page.setViewportSize({ width: 300, height: 100 });
  let r;
  for (let i = 0; i < 50; i++) {
    await o.tick(20);
    r = await o.box();
    if (Math.abs(r.x + 19 - 150) < 1e-9) break;
  }
  assert.ok(Math.abs(r.x + 19 - 150) < 1e-9 && Math.abs(r.y + 19 - 50) < 1e-9, JSON.stringify(r));
  assert.deepEqual(o.errors, []);
});

test('demo variants: companions, showcase timing, reduced motion', async () => {
  const poop = await preview('pack=poop');
  assert.equal(await poop.count('.qlo-comp'), 3);
  await poop.tick(300);
  const comps = await poop.q(() => Array.from(document.querySelectorAll('.qlo-comp')).map((e) => e.style.opacity));
  assert.deepEqual(comps, ['1', '1', '1']);

  const show = await preview('pack=gun&showcase=1');
  assert.equal((await show.box()).size, '60px');
  await show.tick(590);
  assert.equal(await show.count('.qlo-cash'), 0);
  await show.tick(40);
  assert.equal(await show.count('.qlo-cash'), 9);

  const calm = await preview('pack=brand', { reducedMotion: true });
  await calm.tick(3000);
  assert.equal(await calm.count('.qlo-particle'), 0);
  assert.equal((await calm.box()).opacity, '1');
});

test('effects mode plays clicks on request; unknown packs are refused', async () => {
  const o = await preview('pack=brand&effects=1');
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').style.display), 'none');
  await o.q(() => { QLOClickPreview('constructor', 5, 5); QLOClickPreview('skin-1234', 5, 5); });
  assert.equal(await o.count('.qlo-particle'), 0);
  await o.q(() => QLOClickPreview('gun', 50, 60));
  assert.deepEqual(await o.q(() => [document.querySelectorAll('.qlo-cash').length, document.querySelector('.qlo-cash').style.left]),
    [9, '50px']);
  await o.tick(3000);
  assert.equal(await o.count('.qlo-particle'), 0, 'no demo clicks in effects mode');
  assert.deepEqual(o.errors, []);

  const bad = await preview('pack=toString');
  assert.deepEqual(bad.errors, ['Unknown preview pack: toString']);
  assert.equal(await bad.q(() => document.getElementById('qlo-cursor').style.opacity), '');
});

test('follow mode is driven by the host', async () => {
  const o = await preview('pack=brand&follow=1');
  assert.equal((await o.box()).opacity, '');
  await o.q(() => QLOPreview.move(80, 70));
  await o.tick(20);
  let b = await o.box();
  assert.equal(b.opacity, '1');
  assert.ok(Math.abs(b.x - (80 - 14.7 / 48 * 38)) < 1e-9, JSON.stringify(b)); // 48 × 0.8 rounds to 38
  await o.q(() => QLOPreview.click());
  assert.equal(await o.count('.qlo-spark'), 8);
  await o.q(() => QLOPreview.choose('orange'));
  assert.deepEqual([(await o.box()).tip], ['none']);
  assert.equal(await o.count('.qlo-spark'), 0, 'a pack change clears particles');
  await o.q(() => QLOPreview.leave());
  await o.q(() => QLOPreview.choose('brand'));
  await o.q(() => QLOPreview.click());
  assert.equal(await o.count('.qlo-spark'), 0, 'no click while hidden');
  assert.equal((await o.box()).opacity, '0');
});

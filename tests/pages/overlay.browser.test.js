// The overlay page in Chromium, driven through the bridge double with a fake clock.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, session } = require('./support/browser.js');

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let browser;
let S;
test.before(async () => { browser = await launch(); S = await session(browser); });
test.after(async () => { await browser.close(); });

// Counts animation frames requested, so a test can tell whether the loop sleeps.
const COUNT_FRAMES = `
  window.__frames = 0;
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (f) => { window.__frames++; return raf(f); };`;

async function overlay(options = {}) {
  await S.open('index.html', options);
  const o = { page: S.page, errors: S.errors };
  const { page } = o;
  o.send = (to, event, payload) => page.evaluate(([t, e, p]) => { __hub.send(t, e, p); }, [to, event, payload]);
  o.all = (event, payload) => o.send(null, event, payload);
  o.tick = (ms) => page.clock.runFor(ms);
  o.q = (fn, arg) => page.evaluate(fn, arg);
  o.translate = (sel) => page.evaluate((s) => {
    const m = /translate3d\(([-\d.e]+)px, ?([-\d.e]+)px/.exec(document.querySelector(s).style.transform);
    return m ? [Number(m[1]), Number(m[2])] : null;
  }, sel);
  o.count = (sel) => page.evaluate((s) => document.querySelectorAll(s).length, sel);
  o.close = async () => {
    assert.deepEqual(o.errors, [], 'page errors');
  };
  o.bodyClasses = () => page.evaluate(() => ['qlo-aim', 'qlo-precision'].filter((c) => document.body.classList.contains(c)));
  await o.tick(20);
  return o;
}

// Ticks until the art shows the pack last chosen: a skin's art replaces the old one once its
// pictures have loaded (in real time) and been drawn (two frames of the fake clock).
async function artSettles(o) {
  for (let i = 0; i < 100; i++) {
    if (await o.q(() => document.querySelectorAll('.qlo-art > svg').length === 1)) return;
    await new Promise((r) => setTimeout(r, 5));
    await o.tick(17);
  }
  assert.fail('the next art never replaced the old one');
}

async function shownAt(o, label, x, y) {
  await o.all('qlo:enabled', true);
  await o.send(label, 'qlo:cursor', { x, y });
  await o.tick(50);
}

test('binding: element tree, targeted listeners in order, announce after registrations', async () => {
  const setup = `
    const b = window.twBridge; delete window.twBridge;
    setTimeout(() => { window.twBridge = b; }, 120);`;
  const o = await overlay({ bridge: 'overlay-1', registrationDelay: 30, setup });
  const tree = await o.q(() => Array.from(document.body.children).filter((e) => e.tagName !== 'SCRIPT').map((e) =>
    [e.tagName, e.id, e.getAttribute('aria-hidden'), getComputedStyle(e).zIndex]));
  assert.deepEqual(tree, [
    ['DIV', 'qlo-spot', 'true', '2147483644'], ['DIV', 'qlo-sel', 'true', '2147483646'],
    ['DIV', 'qlo-extra', 'true', '2147483645'], ['DIV', 'qlo-cursor', 'true', '2147483647'],
    ['SPAN', 'qlo-pip', 'true', '2147483647']]);
  assert.deepEqual(await o.q(() => [
    document.querySelector('#qlo-cursor > .qlo-core > .qlo-halo') !== null,
    document.querySelector('#qlo-cursor > .qlo-core > .qlo-art > svg[viewBox="0 0 48 48"]') !== null,
    document.querySelector('#qlo-cursor > .qlo-tip').style.display,
    document.querySelectorAll('#qlo-sel > .qlo-box, #qlo-sel > .qlo-corner').length]), [true, true, 'none', 2]);

  // The bridge is not there yet: nothing registered; the binding keeps trying every 50 ms.
  assert.equal(await o.q(() => __hub.log.length), 0);
  await o.tick(150);
  const log = await o.q(() => __hub.log);
  const listens = log.filter((e) => e.kind === 'listen');
  assert.deepEqual(listens.map((e) => e.event), ['qlo:cursor', 'qlo:leave', 'qlo:down', 'qlo:precision', 'qlo:pack',
    'qlo:skin_updated', 'qlo:click', 'qlo:enabled', 'qlo:spotlight', 'qlo:selection', 'qlo:lerp', 'qlo:scale']);
  assert.ok(listens.every((e) => e.target === 'overlay-1'));
  assert.equal(log.filter((e) => e.kind === 'emit').length, 0, 'announced before the registrations were recorded');
  await o.tick(40);
  const after = await o.q(() => __hub.log);
  const emits = after.filter((e) => e.kind === 'emit');
  assert.deepEqual(emits.map((e) => [e.event, e.value]), [['qlo:overlay_ready', 'overlay-1']]);
  const lastRegistered = after.map((e) => e.kind).lastIndexOf('registered');
  assert.ok(after.indexOf(emits[0]) > lastRegistered);

  // Events addressed to another window never move this one; broadcasts do.
  await o.all('qlo:enabled', true);
  await o.send('overlay', 'qlo:cursor', { x: 100, y: 100 });
  await o.tick(50);
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').style.opacity), '');
  await o.send('overlay-1', 'qlo:cursor', { x: 100, y: 100 });
  await o.tick(50);
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').style.opacity), '1');
  await o.close();
});

test('follow: first position jumps, later ones are smoothed, the loop sleeps once settled', async () => {
  const o = await overlay({ setup: COUNT_FRAMES });
  await o.send('overlay', 'qlo:cursor', { x: 300, y: 200 });
  await o.tick(50);
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').style.opacity), '', 'shown while effects are off');
  await shownAt(o, 'overlay', 300, 200);
  // brand: hotspot 14.7 in a 48 px box.
  assert.deepEqual(await o.translate('#qlo-cursor'), [300 - 14.7, 200 - 14.7]);
  assert.deepEqual(await o.translate('#qlo-pip'), [300, 200]);

  await o.all('qlo:lerp', 0.5);
  await o.send('overlay', 'qlo:cursor', { x: 400, y: 200 });
  // Step to the first frame after the jump: a second frame would already see a resting pointer.
  let x1 = 300 - 14.7;
  for (let i = 0; i < 40 && x1 === 300 - 14.7; i++) {
    await o.tick(1);
    [x1] = await o.translate('#qlo-cursor');
  }
  assert.ok(x1 + 14.7 > 300 && x1 + 14.7 < 400, 'cursor trails behind a fast pointer: ' + x1);
  assert.deepEqual(await o.translate('#qlo-pip'), [400, 200], 'the focus dot sits on the pointer');
  await o.tick(300);
  assert.deepEqual(await o.translate('#qlo-cursor'), [400 - 14.7, 200 - 14.7]);
  const frames = await o.q(() => window.__frames);
  await o.tick(300);
  assert.equal(await o.q(() => window.__frames), frames, 'the loop keeps running after settling');

  // An out-of-range follow factor from a hand-edited file: the cursor still never passes the pointer.
  await o.all('qlo:lerp', 3);
  await o.send('overlay', 'qlo:cursor', { x: 100, y: 200 });
  for (let i = 0; i < 6; i++) {
    await o.tick(17);
    const [x] = await o.translate('#qlo-cursor');
    assert.ok(x + 14.7 >= 100 - 1e-9 && x + 14.7 <= 400 + 1e-9, 'overshoot: ' + x);
  }

  // Leaving hides; the next position on return is taken without sliding in.
  await o.send('overlay', 'qlo:leave', null);
  await o.tick(20);
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').style.opacity), '0');
  await o.send('overlay', 'qlo:cursor', { x: 50, y: 60 });
  await o.tick(17);
  assert.deepEqual(await o.translate('#qlo-cursor'), [50 - 14.7, 60 - 14.7]);

  // Scale: box and hotspot follow; the tip mark is 15 × scale rounded.
  await o.all('qlo:scale', 2.5);
  await o.tick(50);
  assert.deepEqual(await o.q(() => {
    const c = document.getElementById('qlo-cursor');
    return [c.style.getPropertyValue('--qlo-size'), c.style.getPropertyValue('--qlo-tip')];
  }), ['120px', '38px']);
  assert.deepEqual(await o.translate('#qlo-cursor'), [50 - 36.75, 60 - 36.75]);
  await o.all('qlo:pack', 'orange');
  await o.tick(20);
  assert.deepEqual(await o.q(() => { const t = document.querySelector('.qlo-tip'); return [t.style.display, t.style.left]; }),
    ['', '10px']);
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').classList.contains('qlo-sway')), true);
  for (const id of ['no-such-pack', '', 'constructor', '__proto__', 'toString']) await o.all('qlo:pack', id);
  await o.tick(20);
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').classList.contains('qlo-sway')), true);
  await o.close();
});

// The bridge of a cursor's window whose native side fades it: each fade ends after its time
// (true), or as the next one starts (false).
const FADES = `
  window.twBridge.role = 'cursor';
  window.__fades = [];
  let ends = null;
  window.twBridge.fade = (on, ms) => {
    window.__fades.push([on, ms]);
    if (ends) ends(false);
    return new Promise((resolve) => {
      ends = resolve;
      setTimeout(() => { if (ends === resolve) { ends = null; resolve(true); } }, ms);
    });
  };`;

test('crossing: the window fades the way the cursor would while the page draws nothing for it', async () => {
  const o = await overlay({ setup: FADES });
  const opacity = () => o.q(() => document.getElementById('qlo-cursor').style.opacity);
  // The fades the page itself plays on the cursor: each one is a frame of the page per step.
  const fading = () => o.q(() => document.getElementById('qlo-cursor').getAnimations().map((a) => {
    const t = a.effect.getComputedTiming(), k = a.effect.getKeyframes();
    return [a.transitionProperty, t.duration, k.length ? k[0].easing : '', t.easing];
  }));
  const fades = () => o.q(() => __fades);
  await shownAt(o, 'overlay', 300, 200);
  assert.deepEqual(await fades(), [], 'the first cursor shows at once');

  // Leaving: the window fades out over the cursor's .22 s, the cursor drawn in full meanwhile
  // and after: the faded-out window keeps it for the way back.
  await o.send('overlay', 'qlo:leave', null);
  await o.tick(20);
  assert.deepEqual(await fades(), [[false, 220]]);
  assert.equal(await opacity(), '1');
  assert.deepEqual(await fading(), []);
  await o.tick(210);
  assert.equal(await opacity(), '1');
  assert.deepEqual(await fading(), []);

  // Back: drawn in full where the pointer is, and the window fades in.
  await o.send('overlay', 'qlo:cursor', { x: 310, y: 200 });
  await o.tick(17);
  assert.deepEqual(await fades(), [[false, 220], [true, 220]]);
  assert.equal(await opacity(), '1');
  assert.deepEqual(await fading(), []);

  // Back before the window has faded out: the cursor is never hidden.
  await o.send('overlay', 'qlo:leave', null);
  await o.tick(100);
  await o.send('overlay', 'qlo:cursor', { x: 320, y: 200 });
  await o.tick(300);
  assert.deepEqual((await fades()).slice(2), [[false, 220], [true, 220]]);
  assert.equal(await opacity(), '1');

  // Companions share the window: the cursor fades by itself, eased over .22 s, as it does
  // wherever the overlay's style is used without such a window.
  await o.all('qlo:pack', 'poop');
  await o.tick(50);
  await o.send('overlay', 'qlo:leave', null);
  await o.tick(20);
  assert.equal((await fades()).length, 4);
  assert.equal(await opacity(), '0');
  const [fade] = await fading();
  assert.equal(fade[0], 'opacity');
  assert.equal(fade[1], 220);
  assert.ok(fade.includes('ease'), JSON.stringify(fade));
  await o.close();
});

// The engine draws a picture far more slowly the first time: a page whose monitor has not had
// the pointer draws its cursor once with its window faded out, so the first crossing to it waits
// for no such frame; the first position then shows the cursor at once, the window opaque again.
test('a page the pointer has not reached yet draws its cursor once, unseen', async () => {
  const o = await overlay({ setup: FADES });
  const opacity = () => o.q(() => document.getElementById('qlo-cursor').style.opacity);
  const fades = () => o.q(() => __fades);
  // The cursor's opacity as each frame is drawn.
  const drawn = () => o.q(() => __drawn.splice(0));
  await o.q(() => {
    window.__drawn = [];
    const each = () => requestAnimationFrame(() => {
      __drawn.push(getComputedStyle(document.getElementById('qlo-cursor')).opacity);
      each();
    });
    each();
  });
  await o.all('qlo:enabled', true);
  await o.tick(1000);
  assert.deepEqual(await fades(), []);
  await drawn();
  await o.tick(600);
  // The window goes transparent at once, then the cursor is drawn in full and hidden again.
  assert.deepEqual(await fades(), [[false, 0]]);
  let frames = await drawn();
  assert.ok(frames.includes('1'), JSON.stringify(frames));
  assert.equal(frames.at(-1), '0');
  assert.equal(await opacity(), '0');
  // A new pack before the pointer came is drawn once too.
  await o.all('qlo:pack', 'orange');
  await o.tick(1600);
  assert.deepEqual(await fades(), [[false, 0], [false, 0]]);
  frames = await drawn();
  assert.ok(frames.includes('1'), JSON.stringify(frames));
  assert.equal(await opacity(), '0');

  // The pointer comes: the cursor at once, the window opaque at once; no drawing it unseen again.
  await o.send('overlay', 'qlo:cursor', { x: 300, y: 200 });
  assert.equal(await opacity(), '1');
  assert.deepEqual((await fades()).slice(2), [[true, 0]]);
  await o.all('qlo:pack', 'brand');
  await o.tick(2000);
  assert.equal((await fades()).length, 3);
  await o.close();
});

// Endless animations only: a finite one (a fade) may still play out.
// The loops of what shows: those of a hidden dot or band stand parked until it shows again.
const LOOPS = `window.__loops = () => document.getAnimations().filter((a) => a.effect.getComputedTiming().endTime === Infinity &&
  !a.effect.target.closest('#qlo-pip:not(.qlo-show), #qlo-sel:not(.qlo-on)'))
  .map((a) => ({ name: a.animationName, state: a.playState, t: a.currentTime }));`;

// The native side takes the first frame that draws the cursor as the cursor on screen (and may
// hide the real pointer for it): that frame must not catch the cursor fading in from nothing.
test('a page shows its first cursor at once, and again once turned back on', async () => {
  const o = await overlay();
  // Read right after the position is taken: a fade from nothing would just have begun.
  const opacityOnCursor = async (x) => {
    await o.send('overlay', 'qlo:cursor', { x, y: 100 });
    return o.q(() => getComputedStyle(document.getElementById('qlo-cursor')).opacity);
  };
  await o.all('qlo:enabled', true);
  await o.tick(50);
  assert.equal(await opacityOnCursor(100), '1');
  await o.all('qlo:enabled', false);
  await o.tick(50);
  await o.all('qlo:enabled', true);
  assert.equal(await opacityOnCursor(120), '1');
  // Coming back from another monitor it fades in as the other one fades out.
  assert.equal(await o.q(() => document.getElementById('qlo-cursor').style.transition), '');
  await o.close();
});

test('native smoothing: the page draws the cursor where it is told, glides draw nothing, stillness is reported', async () => {
  const o = await overlay({ setup: COUNT_FRAMES });
  const motion = () => o.q(() => __hub.log.filter((e) => e.kind === 'motion').map((e) => [e.lerp, e.still]));
  await shownAt(o, 'overlay', 300, 200);
  assert.deepEqual((await motion()).at(-1), [0.24, true], 'brand: all it draws moves with the cursor');

  // Smoothed by the native side: drawn at (gx, gy), not smoothed again; placed as the position
  // is handled, so the window that follows the pointer is fitted to it, not to the last frame.
  await o.send('overlay', 'qlo:cursor', { x: 400, y: 200, gx: 330, gy: 200 });
  assert.deepEqual(await o.translate('#qlo-cursor'), [330 - 14.7, 200 - 14.7], 'before the next frame');
  await o.tick(17);
  assert.deepEqual(await o.translate('#qlo-cursor'), [330 - 14.7, 200 - 14.7]);
  await o.tick(100);
  assert.deepEqual(await o.translate('#qlo-cursor'), [330 - 14.7, 200 - 14.7], 'it waits for the next position');

  // Gliding: the window moves for the page; nothing moves in it, and the pointer stays awake
  // until a full position says where it rests.
  const frames = await o.q(() => window.__frames);
  await o.send('overlay', 'qlo:cursor', { x: 420, y: 200, gx: 360, gy: 200, glide: true });
  for (let i = 1; i <= 10; i++) await o.tick(100);
  assert.deepEqual(await o.translate('#qlo-cursor'), [330 - 14.7, 200 - 14.7]);
  assert.deepEqual(await o.bodyClasses(), [], 'not dimmed while gliding');
  assert.equal(await o.q(() => window.__frames), frames, 'no frame loop while gliding');
  await o.send('overlay', 'qlo:cursor', { x: 520, y: 200, gx: 520, gy: 200 });
  await o.tick(17);
  assert.deepEqual(await o.translate('#qlo-cursor'), [520 - 14.7, 200 - 14.7]);

  // The native side draws the spotlight: the page says when it shows there and draws none.
  const spots = () => o.q(() => __hub.log.filter((e) => e.kind === 'spotlight').map((e) => e.on));
  await o.all('qlo:spotlight', true);
  assert.deepEqual(await spots(), [true]);
  assert.equal(await o.q(() => getComputedStyle(document.getElementById('qlo-spot')).display), 'none');
  await o.send('overlay', 'qlo:leave', null);
  // Gone to another monitor, the cursor moves nothing here either: its coming back changes
  // nothing for the window that follows it.
  assert.deepEqual((await motion()).at(-1), [0.24, true], 'hidden: still');
  const reports = (await motion()).length;
  await o.send('overlay', 'qlo:cursor', { x: 520, y: 200, gx: 520, gy: 200 });
  assert.equal((await motion()).length, reports, 'back: no new report');
  await o.all('qlo:spotlight', false);
  assert.deepEqual(await spots(), [true, false, true, false]);

  // A click's flourish stays behind: not still until it has gone; the pack's factor goes along.
  await o.send('overlay', 'qlo:click', { x: 520, y: 200 });
  await o.tick(10);
  assert.deepEqual((await motion()).at(-1), [0.24, false]);
  await o.tick(1500);
  assert.deepEqual((await motion()).at(-1), [0.24, true]);
  await o.all('qlo:lerp', 0.5);
  assert.deepEqual((await motion()).at(-1), [0.5, true]);
  await o.all('qlo:pack', 'poop');
  assert.deepEqual((await motion()).at(-1), [0.5, false], 'flies lag behind the cursor');

  // Never still: the running loop draws each position in the frame to come, and nothing is
  // written as it arrives (the page would work out its styles for it a second time).
  const at = async () => (await o.translate('#qlo-cursor')).map((v) => Math.round(v * 1000) / 1000);
  await o.send('overlay', 'qlo:cursor', { x: 530, y: 200, gx: 530, gy: 200 });
  await o.tick(17);
  const from = await at();
  await o.send('overlay', 'qlo:cursor', { x: 540, y: 210, gx: 540, gy: 210 });
  assert.deepEqual(await at(), from, 'nothing written as it arrives');
  await o.tick(17);
  assert.deepEqual(await at(), [from[0] + 10, from[1] + 10], 'drawn in the next frame');
  await o.close();
});

test('rest: a resting pointer steps its loops from one slow timer, in phase; a hidden cursor stops them', async () => {
  for (const pack of ['orange', 'poop']) {  // art that sways; flies that circle the art
    const o = await overlay({ setup: COUNT_FRAMES + LOOPS });
    await o.all('qlo:pack', pack);
    await shownAt(o, 'overlay', 200, 200);
    await o.send('overlay', 'qlo:cursor', { x: 210, y: 200 });
    await o.tick(100);
    const loops = () => o.q(() => window.__loops());
    // In motion the loops are stepped too, unless flies circle: they move with every frame.
    const moving = pack === 'poop' ? 'running' : 'paused';
    const fresh = await loops();
    assert.ok(fresh.length > 0 && fresh.every((l) => l.state === moving), pack + ': ' + JSON.stringify(fresh));
    const updatesOver = async (ms, each) => {
      let n = 0, last = await loops();
      for (let i = 0; i < ms / 100; i++) {
        if (each) await each(i);
        await o.tick(100);
        const now = await loops();
        if (JSON.stringify(now) !== JSON.stringify(last)) n++;
        last = now;
      }
      return n;
    };
    if (moving === 'paused') {
      // Further apart while the pointer keeps moving: four steps a pulse of the halo, not six.
      const n = await updatesOver(1800, (i) => o.send('overlay', 'qlo:cursor', { x: 212 + i, y: 200 }));
      assert.ok(n >= 3 && n <= 4, pack + ': ' + n + ' steps in 1.8 s of motion');
    }

    // Resting: dimmed, the focus dot shows, and nothing runs frame by frame any more.
    await o.tick(400);
    assert.deepEqual(await o.bodyClasses(), ['qlo-aim']);
    const held = await loops();
    assert.ok(held.some((l) => l.name === 'qlo-pip'), pack + ': the dot pulses');
    assert.deepEqual(held.map((l) => l.state), held.map(() => 'paused'), pack);
    const frames = await o.q(() => window.__frames);
    const flies = () => o.q(() => Array.from(document.querySelectorAll('.qlo-comp'), (e) => e.style.transform));
    const before = await flies();

    // A few updates a second, not one per frame; over a second each loop moves on by that second
    // (counted from a step: a loop that has just begun is set up to a step early at its first).
    await o.tick(300);
    const a = await loops();
    let updates = 0, last = a;
    for (let i = 0; i < 100; i++) {
      await o.tick(10);
      const now = await loops();
      if (JSON.stringify(now) !== JSON.stringify(last)) updates++;
      last = now;
    }
    assert.ok(updates >= 2 && updates <= 10, pack + ': ' + updates + ' updates in a second');
    const b = await loops();
    assert.equal(b.length, a.length);
    b.forEach((l, i) => assert.ok(Math.abs(l.t - a[i].t - 1000) < 300, pack + ' ' + l.name + ': ' + a[i].t + ' -> ' + l.t));
    assert.equal(await o.q(() => window.__frames), frames, pack + ': no frame loop at rest');
    const after = await flies();
    assert.equal(after.length, pack === 'poop' ? 3 : 0);
    after.forEach((t, i) => assert.notEqual(t, before[i], pack + ': the flies go on circling'));

    // A pack chosen meanwhile (from the tray) joins the steps.
    await o.all('qlo:pack', pack === 'orange' ? 'poop' : 'orange');
    await o.all('qlo:pack', pack);
    assert.ok((await loops()).every((l) => l.state === 'paused'), pack + ': a new pack at rest runs no loop');
    const b2 = await loops();
    await o.tick(500);
    assert.ok((await loops()).every((l, i) => l.t > b2[i].t), pack + ': and steps on');

    // Moving again: the loops run on from where the clock has taken them since the last step.
    const stepped = await loops();
    // Read in the same task as the move, before a real-time frame moves them on.
    const woken = await o.q(async () => {
      __hub.send('overlay', 'qlo:cursor', { x: 220, y: 200 });
      await Promise.resolve(); // the hub delivers in a microtask
      return window.__loops();
    });
    assert.ok(woken.every((l) => l.state === moving || l.name === 'qlo-pip'), pack + ': ' + JSON.stringify(woken));
    for (const l of woken.filter((w) => w.name !== 'qlo-pip')) {
      const was = stepped.find((x) => x.name === l.name);
      assert.ok(l.t >= was.t && l.t - was.t < 300, pack + ' ' + l.name + ' resumes in phase: ' + was.t + ' -> ' + l.t);
    }

    // A hidden cursor: everything stands still, also a loop a style change starts meanwhile.
    const resting = () => o.q(() => document.documentElement.classList.contains('qlo-rest'));
    await o.tick(100);
    const standing = await loops();
    await o.send('overlay', 'qlo:leave', null);
    await o.tick(20);
    assert.equal(await resting(), true);
    // Stepped loops stay where they stood: moved on to the time of leaving, they would cost a
    // frame of the page as its cursor goes.
    if (moving === 'paused') assert.deepEqual(await loops(), standing, pack + ': the loops stand where they stood');
    assert.ok((await loops()).every((l) => l.state !== 'running'), pack + ': nothing runs while the cursor is elsewhere');
    await o.q(() => {
      const c = document.getElementById('qlo-cursor');
      c.classList.remove('qlo-sway');
      void c.offsetWidth;
      c.classList.add('qlo-sway');
    });
    await o.tick(20);
    assert.ok((await loops()).every((l) => l.state !== 'running'), pack + ': a loop started meanwhile stands still');
    const hiddenFrames = await o.q(() => window.__frames);
    const hiddenLoops = await loops();
    await o.tick(1000);
    assert.equal(await o.q(() => window.__frames), hiddenFrames, pack + ': no frames are requested');
    assert.deepEqual(await loops(), hiddenLoops, pack + ': no steps either');

    await o.send('overlay', 'qlo:cursor', { x: 230, y: 200 });
    await o.tick(20);
    assert.equal(await resting(), false);
    const back = await loops();
    await o.tick(500);
    const on = await loops();
    // Resting again by now, so the dot's loops may have joined after the others.
    assert.ok(back.some((l, i) => on[i]?.name === l.name && on[i].t > l.t),
      pack + ': the cursor coming back wakes the page: ' + JSON.stringify(back) + ' -> ' + JSON.stringify(on));
    await o.close();
  }
});

test('rest: every pulse is shown at the same few phases, the dot\'s evenly around its peak', async () => {
  const o = await overlay({ setup: LOOPS });
  await o.all('qlo:pack', 'brand');
  await shownAt(o, 'overlay', 200, 200);
  await o.send('overlay', 'qlo:cursor', { x: 210, y: 200 });
  await o.tick(400 + 200);  // resting, and past the first step
  const periods = { 'qlo-pip': 1500, 'qlo-halo': 1800 };
  const seen = { 'qlo-pip': new Set(), 'qlo-halo': new Set() };
  for (let i = 0; i < 120; i++) {  // six seconds: four pulses of the dot, three of the halo
    await o.tick(50);
    for (const l of await o.q(() => window.__loops())) {
      if (seen[l.name]) seen[l.name].add(Math.round(l.t) % periods[l.name]);
    }
  }
  const pip = [...seen['qlo-pip']].sort((a, b) => a - b);
  assert.equal(pip.length, 5, 'dot phases ' + pip);
  pip.forEach((p, i) => assert.equal(p + pip[pip.length - 1 - i], 1500, 'symmetric about the peak: ' + pip));
  assert.equal(seen['qlo-halo'].size, 6, 'halo phases ' + [...seen['qlo-halo']]);
  await o.close();
});

// Every page of the web process steps on one grid, counted from the epoch: the band's page and
// the cursor's page then update in the same frame of the engine, whenever each began.
test('rest: the cursor\'s page and the band\'s page step on one grid, whenever each began', async () => {
  // Moments (epoch ms) at which the loops moved on, seen 5 ms apart.
  const steps = async (o, ms) => {
    const out = [];
    let last = await o.q(() => JSON.stringify(window.__loops()));
    for (let i = 0; i < ms / 5; i++) {
      await o.tick(5);
      const [now, at] = await o.q(() => [JSON.stringify(window.__loops()), performance.timeOrigin + performance.now()]);
      if (now !== last) out.push(at);
      last = now;
    }
    return out;
  };
  const offGrid = (at) => ((at % 300) + 300) % 300;
  for (const begin of [0, 110, 220]) {
    const b = await overlay({ bridge: 'overlay-band', setup: LOOPS + 'window.twBridge.role = "band";' });
    await b.all('qlo:enabled', true);
    await b.tick(begin);
    await b.send('overlay', 'qlo:selection', { x: 50, y: 80, w: 100, h: 20 });
    const band = await steps(b, 1200);
    assert.ok(band.length >= 3, 'band steps: ' + band);
    band.forEach((at) => assert.ok(offGrid(at) <= 5, 'band, begun at +' + begin + ': a step ' + offGrid(at) + ' ms off the grid'));
    await b.close();

    const c = await overlay({ setup: LOOPS });
    await c.all('qlo:pack', 'brand');
    await c.tick(begin);
    await shownAt(c, 'overlay', 200, 200);
    await c.send('overlay', 'qlo:cursor', { x: 210, y: 200 });
    await c.tick(600);  // resting
    const cursor = await steps(c, 1200);
    assert.ok(cursor.length >= 3, 'cursor steps: ' + cursor);
    cursor.forEach((at) => assert.ok(offGrid(at) <= 5, 'cursor, begun at +' + begin + ': a step ' + offGrid(at) + ' ms off the grid'));
    await c.close();
  }
});

// Counts the timers the page sets, by delay.
const TIMERS = `
  window.__timers = [];
  const set = window.setTimeout;
  window.setTimeout = (f, ms, ...a) => { window.__timers.push(ms || 0); return set(f, ms, ...a); };`;

test('rest: a pack with nothing looping sets no step timer; one that loops steps again', async () => {
  const o = await overlay({ setup: TIMERS + LOOPS });
  await o.all('qlo:pack', 'plain');
  await shownAt(o, 'overlay', 200, 200);
  await o.send('overlay', 'qlo:cursor', { x: 210, y: 200 });
  await o.tick(1000);  // resting
  const timersOver = async (ms) => {
    await o.q(() => { window.__timers = []; });
    await o.tick(ms);
    return o.q(() => window.__timers);
  };
  assert.deepEqual(await o.q(() => window.__loops()), [], 'plain loops nothing');
  assert.deepEqual(await timersOver(3000), [], 'plain at rest wakes the page');
  // A pack that loops is stepped again at once, the pointer still resting.
  await o.all('qlo:pack', 'brand');
  assert.ok((await timersOver(1000)).length >= 3, 'brand at rest is stepped');
  assert.ok((await o.q(() => window.__loops())).every((l) => l.state === 'paused'), 'brand runs no loop at rest');
  await o.all('qlo:pack', 'plain');
  await o.tick(400);
  assert.deepEqual(await timersOver(2000), [], 'back to plain: no steps');
  // Moving and resting again with plain: still nothing between the moves.
  await o.send('overlay', 'qlo:cursor', { x: 230, y: 200 });
  await o.tick(1000);
  assert.deepEqual(await timersOver(2000), []);
  await o.close();
});

test('click effects of each kind, the child cap and their removal', async () => {
  const o = await overlay();
  await o.all('qlo:click', { x: 100, y: 100 });
  assert.equal(await o.count('.qlo-particle'), 0, 'a click while effects are off draws nothing');
  await shownAt(o, 'overlay', 200, 200);

  await o.send('overlay', 'qlo:click', { x: 200, y: 200 });
  const sparks = await o.q(() => Array.from(document.querySelectorAll('#qlo-extra .qlo-spark')).map((e) =>
    [e.style.getPropertyValue('--dx'), e.style.getPropertyValue('--dy'), e.style.animationDelay, e.style.left]));
  assert.equal(sparks.length, 8);
  assert.deepEqual(sparks[0], ['26px', '0px', '0s', '200px']);
  assert.deepEqual(sparks.map((s) => s[2]), ['0s', '0.03s', '0.06s', '0s', '0.03s', '0.06s', '0s', '0.03s']);
  assert.equal(await o.q(() => document.querySelector('.qlo-art').classList.contains('is-squish')), true);
  await o.tick(730);
  assert.equal(await o.count('.qlo-spark'), 0);

  // At 125 children only 3 sparks fit.
  await o.q(() => { for (let i = 0; i < 125; i++) document.getElementById('qlo-extra').append(document.createElement('i')); });
  await o.send('overlay', 'qlo:click', { x: 200, y: 200 });
  assert.equal(await o.count('.qlo-spark'), 3);
  await o.q(() => document.querySelectorAll('#qlo-extra > i').forEach((e) => e.remove()));

  await o.all('qlo:pack', 'gun');
  await o.send('overlay', 'qlo:click', { x: 200, y: 200 });
  assert.equal(await o.count('.qlo-cash'), 9);
  assert.equal(await o.q(() => document.querySelector('.qlo-art').className), 'qlo-art is-recoil');
  await o.tick(1160);
  assert.equal(await o.count('.qlo-cash'), 0);
  // Bills keep to the same cap.
  await o.q(() => { for (let i = 0; i < 125; i++) document.getElementById('qlo-extra').append(document.createElement('i')); });
  await o.send('overlay', 'qlo:click', { x: 200, y: 200 });
  assert.equal(await o.count('.qlo-cash'), 3);
  await o.q(() => document.querySelectorAll('#qlo-extra > i').forEach((e) => e.remove()));
  await o.tick(1160);

  await o.all('qlo:pack', 'zen');
  await o.send('overlay', 'qlo:click', { x: 200, y: 200 });
  assert.deepEqual(await o.q(() => [document.querySelector('.qlo-merit').textContent,
    document.querySelector('.qlo-merit').style.top, document.querySelectorAll('.qlo-ripple').length,
    document.querySelector('.qlo-art').className]), ['功德 +1', '186px', 1, 'qlo-art is-strike']);
  await o.tick(960);
  assert.equal(await o.count('.qlo-particle'), 0);

  await o.all('qlo:pack', 'plain');
  await o.send('overlay', 'qlo:click', { x: 200, y: 200 });
  assert.equal(await o.count('.qlo-particle'), 0);
  assert.equal(await o.q(() => document.querySelector('.qlo-art').className), 'qlo-art is-strike', 'no new reaction');
  await o.close();
});

// Counts every question for animations that could answer with a click's particles: in the
// shell's engine each answer keeps the particle's animation, and its removed element, alive.
const ASKED = `
  window.__asked = 0;
  const whole = Document.prototype.getAnimations;
  Document.prototype.getAnimations = function (...a) { window.__asked++; return whole.apply(this, a); };
  const own = Element.prototype.getAnimations;
  Element.prototype.getAnimations = function (...a) {
    if (this.closest('#qlo-extra > :not(.qlo-comp)') || this.querySelector('.qlo-particle')) window.__asked++;
    return own.apply(this, a);
  };`;

test('clicks leave no elements or animations behind, and no one asks for their animations', async () => {
  for (const pack of ['brand', 'gun', 'zen', 'poop']) {
    const o = await overlay({ setup: ASKED });
    await o.all('qlo:pack', pack);
    await shownAt(o, 'overlay', 200, 200);
    await o.send('overlay', 'qlo:cursor', { x: 210, y: 200 });
    await o.tick(700);  // resting: the loops are stepped
    const tree = () => o.q(() => document.querySelectorAll('*').length);
    const elements = await tree();
    const clicks = async (n) => {
      for (let i = 0; i < n; i++) {
        await o.send('overlay', 'qlo:down', { down: true });
        await o.send('overlay', 'qlo:click', { x: 210, y: 200 });
        await o.send('overlay', 'qlo:down', { down: false });
        await o.tick(30);
      }
    };
    await clicks(20);
    // Their pictures are images: the engine keeps memory for every SVG drawing laid out in the page.
    assert.equal(await o.count('#qlo-extra .qlo-particle svg'), 0, pack + ': particles drawn as SVG');
    await o.send('overlay', 'qlo:leave', null);  // the cursor on another monitor: this page rests
    await clicks(10);
    await o.send('overlay', 'qlo:cursor', { x: 210, y: 200 });
    await o.send('overlay', 'qlo:selection', { x: 50, y: 80, w: 100, h: 20 });
    await clicks(10);
    await o.send('overlay', 'qlo:selection', null);
    await o.tick(1500);
    assert.equal(await o.q(() => window.__asked), 0, pack + ': asked for the animations of clicks');
    assert.equal(await o.count('.qlo-particle'), 0, pack);
    assert.equal(await tree(), elements, pack + ': elements left behind');
    // Left: the loops, fades, and at most the art's last reaction playing out.
    const left = await o.q(() => document.getAnimations().filter((a) => !(a instanceof CSSTransition) &&
      a.effect.getComputedTiming().endTime !== Infinity).map((a) => a.effect.target.closest('.qlo-art') ? 'art' : a.effect.target.className));
    assert.ok(left.every((t) => t === 'art'), pack + ': ' + left);
    await o.close();
  }
});

// Counts every question the page asks for animations, of the document or of an element (the
// test's own __loops() not counted).
const ASKED_ANY = `
  window.__asked = 0;
  let quiet = false;
  for (const proto of [Document.prototype, Element.prototype]) {
    const own = proto.getAnimations;
    proto.getAnimations = function (...a) { if (!quiet) window.__asked++; return own.apply(this, a); };
  }
  window.__uncounted = (f) => { quiet = true; try { return f(); } finally { quiet = false; } };
  const look = window.__loops;
  window.__loops = () => window.__uncounted(look);`;

// Each animation asked for is kept by the shell's engine as long as its element lives: the dot
// and the band show and hide all day on elements that live as long as the page, so their
// showings must not make loops that are asked for again.
test('showing the dot and the band again and again asks for no animations; their loops start over', async () => {
  const o = await overlay({ setup: LOOPS + ASKED_ANY });
  await o.all('qlo:pack', 'brand');
  await shownAt(o, 'overlay', 200, 200);
  await o.tick(1000);
  const asked = () => o.q(() => window.__asked);
  const start = await asked();
  for (let i = 0; i < 5; i++) {
    await o.send('overlay', 'qlo:cursor', { x: 220 + i, y: 200 });  // moving: the dot hides
    await o.tick(100);
    await o.tick(700);  // resting: the dot shows, its pulse from the start
    const pip = (await o.q(() => window.__loops())).filter((l) => l.name === 'qlo-pip');
    assert.ok(pip.length === 1 && pip[0].state === 'paused' && pip[0].t < 700, 'the dot pulses from the start: ' +
      JSON.stringify(pip));
    await o.send('overlay', 'qlo:down', { down: true });
    await o.send('overlay', 'qlo:cursor', { x: 260, y: 240 });  // a drag shows the dot too
    await o.tick(100);
    await o.send('overlay', 'qlo:down', { down: false });
    await o.all('qlo:spotlight', i % 2 === 0);
    await o.tick(100);
  }
  assert.equal(await asked(), start, 'the cursor\'s page asked for animations');
  // Back from another monitor in precision mode the dot shows at once, and its pulse is stepped.
  await o.all('qlo:precision', true);
  await o.send('overlay', 'qlo:leave', null);
  await o.tick(100);
  await o.send('overlay', 'qlo:cursor', { x: 230, y: 200 });
  await o.tick(50);
  const pulse = async () => (await o.q(() => window.__loops())).find((l) => l.name === 'qlo-pip');
  const back = await pulse();
  await o.tick(700);
  const later = await pulse();
  assert.ok(back && later && later.t > back.t, 'the dot pulses once back: ' + JSON.stringify([back, later]));
  await o.close();

  const b = await overlay({ bridge: 'overlay-band', setup: LOOPS + ASKED_ANY + 'window.twBridge.role = "band";' });
  await b.all('qlo:enabled', true);
  await b.tick(100);
  const bandStart = await b.q(() => window.__asked);
  for (let i = 0; i < 5; i++) {
    await b.send('overlay', 'qlo:selection', { x: 50, y: 80, w: 100 + i, h: 20 });
    await b.tick(10);
    const shown = await b.q(() => window.__loops());
    assert.ok(shown.length >= 5 && shown.every((l) => l.state === 'paused' && l.t < 300),
      'the band\'s loops start over, stepped: ' + JSON.stringify(shown));
    await b.tick(700);
    await b.send('overlay', 'qlo:selection', null);
    await b.tick(700);
    const running = await b.q(() => window.__uncounted(() =>
      document.getAnimations().filter((a) => a.playState === 'running').length));
    assert.equal(running, 0, 'a hidden band runs no loop');
  }
  assert.equal(await b.q(() => window.__asked), bandStart, 'the band\'s page asked for animations');
  // Hidden, the band has no box for its window to fit.
  assert.deepEqual(await b.q(() => Array.from(document.querySelectorAll('#qlo-sel *'),
    (e) => e.getBoundingClientRect().width + e.getBoundingClientRect().height).filter((v) => v > 0)), []);
  await b.close();
});

// A switch (spotlight, precision, turning the band on) makes the native side send the whole state
// again: on, the pack, the switches and the place the pointer rests at. Nothing of it is new to
// the page, so nothing is built again, asked for again or shown again: a working day of switches
// would otherwise keep every building's art, riders and loops in the engine.
test('the whole state sent again with each switch builds nothing, asks for nothing and ends no rest', async () => {
  const o = await overlay({ setup: LOOPS + ASKED_ANY });
  await o.all('qlo:pack', 'brand');
  await shownAt(o, 'overlay', 200, 200);
  await o.tick(1000);
  const look = () => o.q(() => ({
    nodes: document.getElementsByTagName('*').length,
    art: document.querySelector('.qlo-art > svg').dataset.mark || '',
    riders: Array.from(document.querySelectorAll('.qlo-rider'), (e) => e.dataset.mark || '').join(),
    aim: document.body.classList.contains('qlo-aim'),
    dot: document.getElementById('qlo-pip').classList.contains('qlo-show'),
  }));
  await o.q(() => {
    document.querySelector('.qlo-art > svg').dataset.mark = 'a';
    document.querySelectorAll('.qlo-rider').forEach((e) => { e.dataset.mark = 'r'; });
  });
  const before = await look();
  assert.ok(before.aim && before.dot && before.riders.length > 0, 'resting: dimmed, dot shown: ' + JSON.stringify(before));
  const asked = await o.q(() => window.__asked);
  const pulse = async () => (await o.q(() => window.__loops())).find((l) => l.name === 'qlo-pip');
  const first = await pulse();
  for (let i = 0; i < 6; i++) {
    await o.all('qlo:enabled', true);
    await o.all('qlo:pack', 'brand');
    await o.all('qlo:spotlight', i % 2 === 0);
    await o.all('qlo:precision', false);
    await o.send('overlay', 'qlo:cursor', { x: 200, y: 200 });
    await o.tick(100);
    assert.deepEqual(await look(), before, 'switch ' + i);
  }
  assert.equal(await o.q(() => window.__asked), asked, 'the page asked for animations');
  const later = await pulse();
  assert.ok(first && later && later.t > first.t, 'the dot\'s pulse went on: ' + JSON.stringify([first, later]));

  // A pack change is built, and so is the pack after turning off and on (its companions were
  // taken away with everything else).
  await o.all('qlo:pack', 'poop');
  assert.notEqual((await look()).art, 'a');
  assert.equal(await o.count('.qlo-comp'), 3);
  await o.all('qlo:enabled', false);
  await o.all('qlo:enabled', true);
  await o.all('qlo:pack', 'poop');
  await o.send('overlay', 'qlo:cursor', { x: 200, y: 200 });
  await o.tick(100);
  assert.equal(await o.count('.qlo-comp'), 3);
  // A move ends the rest as before.
  await o.tick(1000);
  assert.deepEqual(await o.bodyClasses(), ['qlo-aim']);
  await o.send('overlay', 'qlo:cursor', { x: 201, y: 200 });
  assert.deepEqual(await o.bodyClasses(), []);
  await o.close();

  // The band's page hears the pack again with every switch too.
  const b = await overlay({ bridge: 'overlay-band', setup: LOOPS + ASKED_ANY + 'window.twBridge.role = "band";' });
  await b.all('qlo:enabled', true);
  await b.all('qlo:pack', 'brand');
  await b.tick(100);
  await b.q(() => document.querySelectorAll('#qlo-sel *').forEach((e) => { e.dataset.mark = 'b'; }));
  const marked = () => b.q(() => Array.from(document.querySelectorAll('#qlo-sel *'), (e) => e.dataset.mark || '-').join(''));
  const bandBefore = await marked();
  const bandAsked = await b.q(() => window.__asked);
  for (let i = 0; i < 3; i++) {
    await b.all('qlo:enabled', true);
    await b.all('qlo:pack', 'brand');
    await b.tick(100);
  }
  assert.equal(await marked(), bandBefore, 'the band\'s parts were built again');
  assert.equal(await b.q(() => window.__asked), bandAsked, 'the band\'s page asked for animations');
  await b.close();
});

test('disable hides everything and lets the loop sleep; companions, spotlight, aids', async () => {
  const o = await overlay({ setup: COUNT_FRAMES });
  await o.all('qlo:pack', 'poop');
  await shownAt(o, 'overlay', 300, 300);
  assert.equal(await o.count('#qlo-extra .qlo-comp'), 3);
  await o.tick(200);
  const comp = await o.translate('.qlo-comp');
  assert.ok(comp && Math.hypot(comp[0] - (300 + 20), comp[1] - (300 + 20)) < 30, 'flies orbit the art: ' + comp);

  // Spotlight lights on the window with the cursor; its hole follows the drawn hotspot.
  await o.all('qlo:spotlight', true);
  await o.tick(20);
  assert.deepEqual(await o.q(() => { const s = document.getElementById('qlo-spot');
    return [s.classList.contains('on'), s.style.getPropertyValue('--sx'), s.style.getPropertyValue('--sy')]; }),
  [true, '300px', '300px']);

  // Idle after 350 ms: dimmed, focus dot shown; movement clears it.
  await o.send('overlay', 'qlo:cursor', { x: 310, y: 300 });
  await o.tick(340);
  assert.deepEqual(await o.bodyClasses(), []);
  await o.tick(20);
  assert.deepEqual(await o.bodyClasses(), ['qlo-aim']);
  assert.equal(await o.q(() => document.getElementById('qlo-pip').classList.contains('qlo-show')), true);
  await o.send('overlay', 'qlo:cursor', { x: 330, y: 300 });
  assert.deepEqual(await o.bodyClasses(), []);

  // Drag: a press then more than 6 px of movement.
  await o.all('qlo:down', { down: true });
  await o.send('overlay', 'qlo:cursor', { x: 336, y: 300 });
  assert.deepEqual(await o.bodyClasses(), []);
  await o.send('overlay', 'qlo:cursor', { x: 336.1, y: 300 });
  assert.deepEqual(await o.bodyClasses(), ['qlo-aim']);
  await o.all('qlo:down', { down: false });
  assert.deepEqual(await o.bodyClasses(), []);

  // Precision: art hidden, dot shown.
  await o.all('qlo:precision', true);
  assert.deepEqual(await o.bodyClasses(), ['qlo-precision']);
  assert.equal(await o.q(() => document.getElementById('qlo-pip').classList.contains('qlo-show')), true);

  await o.all('qlo:enabled', false);
  await o.tick(50);
  assert.deepEqual(await o.q(() => [document.getElementById('qlo-cursor').style.opacity,
    document.getElementById('qlo-extra').children.length, document.getElementById('qlo-spot').classList.contains('on'),
    document.getElementById('qlo-pip').classList.contains('qlo-show'), document.getElementById('qlo-sel').classList.contains('qlo-on')]),
  ['0', 0, false, false, false]);
  assert.deepEqual(await o.bodyClasses(), []);

  // On again without a new pack: no companions, and once settled the loop sleeps.
  await o.all('qlo:enabled', true);
  await o.send('overlay', 'qlo:cursor', { x: 100, y: 100 });
  await o.tick(100);
  assert.equal(await o.count('.qlo-comp'), 0);
  assert.equal(await o.q(() => document.getElementById('qlo-spot').classList.contains('on')), false, 'switch cleared by disable');
  const frames = await o.q(() => window.__frames);
  await o.tick(200);
  assert.equal(await o.q(() => window.__frames), frames, 'loop kept awake by forgotten companions');

  // Precision does nothing for a pack without a focus colour.
  await o.all('qlo:pack', 'plain');
  assert.deepEqual(await o.bodyClasses(), []);
  await o.close();
});

test('spotlight stays dark on a window without the pointer', async () => {
  const o = await overlay({ bridge: 'overlay-1' });
  await o.all('qlo:enabled', true);
  await o.all('qlo:spotlight', true);
  await o.send('overlay', 'qlo:cursor', { x: 10, y: 10 });
  await o.tick(50);
  assert.equal(await o.q(() => document.getElementById('qlo-spot').classList.contains('on')), false);
  await o.close();
});

test('selection band: size rule, riders, corner, and a pack change while it shows', async () => {
  const o = await overlay();
  const band = () => o.q(() => {
    const sel = document.getElementById('qlo-sel');
    const box = sel.querySelector('.qlo-box');
    return {
      on: sel.classList.contains('qlo-on'),
      box: [box.style.left, box.style.top, box.style.width, box.style.height],
      riders: Array.from(sel.querySelectorAll('.qlo-rider')).map((r) => [r.style.left, r.style.top, r.className, r.style.animationDelay]),
      corner: [sel.querySelector('.qlo-corner').style.display, sel.querySelector('.qlo-corner').style.left],
    };
  });
  await o.all('qlo:selection', { x: 50, y: 80, w: 100, h: 20 });
  assert.equal((await band()).on, false, 'no band while effects are off');
  await shownAt(o, 'overlay', 10, 10);
  await o.send('overlay', 'qlo:selection', { x: 50, y: 80, w: 3, h: 40 });
  assert.equal((await band()).on, false);
  await o.send('overlay', 'qlo:selection', { x: 50, y: 80, w: 100, h: 20 });
  let b = await band();
  assert.equal(b.on, true);
  assert.deepEqual(b.box, ['43px', '73px', '114px', '34px']);
  const want = [['71.5px', '73px', 'qlo-rider qlo-bounce', '0s'], ['100px', '73px', 'qlo-rider qlo-bounce', '0.13s'],
    ['128.5px', '73px', 'qlo-rider qlo-bounce', '0.26s']];
  assert.deepEqual(b.riders, want);
  assert.equal(await o.q(() => document.getElementById('qlo-sel').style.getPropertyValue('--qlo-rider')), '22px');

  // Re-applying a pack while the band shows keeps the riders on the band.
  await o.all('qlo:pack', 'brand');
  await o.all('qlo:scale', 1.5);
  b = await band();
  assert.equal(b.on, true);
  assert.deepEqual(b.riders, want);

  await o.all('qlo:pack', 'zen');
  b = await band();
  assert.deepEqual([b.on, b.riders.length, b.corner], [true, 0, ['', '43px']]);
  // The art's gradients must be the first of their ids and outside the band layer, which may be undisplayed.
  assert.deepEqual(await o.q(() => ['qlo-wood', 'qlo-muyu'].map((id) => {
    const g = document.getElementById(id);
    return [g.tagName, g.closest('#qlo-cursor') !== null];
  })), [['linearGradient', true], ['radialGradient', true]]);
  assert.equal(await o.q(() => document.getElementById('qlo-sel').style.getPropertyValue('--qlo-sel-radius')), '12px');

  await o.all('qlo:pack', 'plain');
  assert.equal((await band()).on, false);
  await o.all('qlo:pack', 'brand');
  assert.equal((await band()).on, false, 'band came back without a new selection');
  await o.send('overlay', 'qlo:selection', { x: 0, y: 0, w: 4, h: 4 });
  assert.deepEqual((await band()).box, ['-7px', '-7px', '18px', '18px']);
  await o.send('overlay', 'qlo:selection', null);
  assert.equal((await band()).on, false);
  await o.close();
});

function skinBundle(name, extra = {}) {
  return {
    skin: Object.assign({
      formatVersion: 1, name,
      cursor: { hotspot: [0, 0], layers: [{ asset: 'assets/a.png', actions: [
        { event: 'click', duration: 400, frames: [{ offset: 0 }, { offset: 1, angle: 90 }] }] }, { asset: 'assets/a.png' }] },
      click: { asset: 'assets/a.png', count: 4 },
      trail: { asset: 'assets/a.png', spacing: 10 },
      selection: { color: '#3366CC', asset: 'assets/a.png' },
    }, extra),
    images: { 'assets/a.png': PNG },
  };
}

test('user skins: fetched with skin_bundle, drawn, newest choice wins, failures change nothing', async () => {
  const o = await overlay();
  await o.q(([a, b]) => {
    window.__bundles = { 'skin-a': a, 'skin-b': b };
    window.__fail = new Set();
    window.__hold = null;
    __hub.command('skin_bundle', (args) => {
      if (window.__fail.has(args.id)) throw '皮肤不存在';
      if (window.__hold === args.id) return new Promise((r) => { window.__release = () => r(window.__bundles[args.id]); });
      return window.__bundles[args.id];
    });
  }, [skinBundle('A'), skinBundle('B')]);
  const art = () => o.q(() => [document.querySelectorAll('.qlo-art image').length,
    document.querySelector('.qlo-art').innerHTML, document.getElementById('qlo-pip').style.getPropertyValue('--qlo-pip')]);

  await shownAt(o, 'overlay', 100, 100);
  // The fetch is answered at once; the clock stands, so no frame has drawn the pictures yet
  // however fast they load.
  await o.all('qlo:pack', 'skin-a');
  assert.deepEqual(await o.q(() => __hub.log.filter((e) => e.kind === 'invoke').map((e) => [e.name, e.args])),
    [['skin_bundle', { id: 'skin-a' }]]);
  // Until its pictures have loaded and been drawn, the old art stays and the new one waits over
  // it, all but transparent: no frame shows a cursor without its picture.
  const layers = () => o.q(() => Array.from(document.querySelectorAll('.qlo-art > svg'),
    (svg) => [svg.querySelectorAll('image').length, svg.style.opacity]));
  assert.deepEqual(await layers(), [[0, ''], [2, '0.01']]);
  assert.equal((await art())[2], '#ff8a00');
  await artSettles(o);
  assert.deepEqual(await layers(), [[2, '']]);
  // The skin is never still (a trail, actions): the native side hears so as it is applied, with
  // no event after it, so its window grows while the pointer rests.
  assert.equal(await o.q(() => __hub.log.filter((e) => e.kind === 'motion').at(-1).still), false);
  let a = await art();
  assert.equal(a[0], 2);
  assert.equal(a[2], '#3366CC');
  assert.equal(await o.q(() => Object.hasOwn(window.QLO_PACKS, 'skin-a')), true);

  // Click: the layer action plays, then a spark burst of the skin's count.
  await o.send('overlay', 'qlo:click', { x: 100, y: 100 });
  assert.equal(await o.count('.qlo-spark'), 4);
  assert.equal(await o.q(() => document.querySelector('.qlo-art image').getAnimations().length), 1);

  // Trail: the first position only anchors; later ones leave images spacing apart.
  await o.send('overlay', 'qlo:cursor', { x: 130, y: 100 });
  await o.tick(20);
  await o.send('overlay', 'qlo:cursor', { x: 135, y: 100 });
  await o.tick(20);
  await o.send('overlay', 'qlo:cursor', { x: 150, y: 100 });
  assert.equal(await o.count('img.skin-trail'), 1);
  // The picture shows the one image of the trail's rule: it loads no source of its own.
  assert.deepEqual(await o.q(() => Array.from(document.querySelectorAll('img.skin-trail'),
    (e) => [e.hasAttribute('src'), getComputedStyle(e).content.startsWith('url("data:image/png;base64,')])),
  [[false, true]]);

  // A skin answer that arrives after a newer choice is dropped.
  await o.q(() => { window.__hold = 'skin-b'; });
  await o.all('qlo:pack', 'skin-b');
  await o.all('qlo:pack', 'zen');
  await o.tick(20);
  await o.q(() => window.__release());
  await o.tick(20);
  assert.match((await art())[1], /qlo-muyu/);
  await o.q(() => { window.__hold = null; });

  // A failed fetch leaves the current pack, also when an older conversion of that skin is around.
  await o.q(() => window.__fail.add('skin-a'));
  await o.all('qlo:pack', 'skin-a');
  await o.tick(20);
  assert.match((await art())[1], /qlo-muyu/);

  // A conversion that throws also leaves the current pack; qlo:skin_updated retries the requested skin.
  await o.q(() => { window.__fail.clear(); window.__bundles['skin-a'].images['assets/a.png'] = 'nope'; });
  await o.all('qlo:skin_updated', 'skin-a');
  await o.tick(20);
  assert.match((await art())[1], /qlo-muyu/);
  await o.q(() => { window.__bundles['skin-a'].images['assets/a.png'] = window.__bundles['skin-b'].images['assets/a.png']; });
  await o.all('qlo:skin_updated', 'skin-b');
  await o.tick(20);
  assert.match((await art())[1], /qlo-muyu/, 'an update for a skin not asked for is ignored');
  await o.all('qlo:skin_updated', 'skin-a');
  await o.tick(20);
  await artSettles(o);
  assert.equal((await art())[0], 2);
  await o.close();
});

// Leaving a skin for a pack, the pack's art waits behind the skin's until it has been drawn, as a
// skin's does: the first frame of a new art now and then showed no cursor at all.
test('leaving a skin: the pack\'s art is drawn behind the skin\'s before it takes its place', async () => {
  const o = await overlay();
  await o.q((b) => __hub.command('skin_bundle', () => b), skinBundle('A'));
  await shownAt(o, 'overlay', 100, 100);
  await o.all('qlo:pack', 'skin-a');
  await o.tick(20);
  await artSettles(o);
  const layers = () => o.q(() => Array.from(document.querySelectorAll('.qlo-art > svg'),
    (svg) => [svg.querySelectorAll('image').length, svg.style.opacity]));
  await o.all('qlo:pack', 'brand');
  assert.deepEqual(await layers(), [[2, ''], [0, '0.01']]);
  await artSettles(o);
  assert.deepEqual(await layers(), [[0, '']]);
  assert.equal(await o.q(() => document.getElementById('qlo-pip').style.getPropertyValue('--qlo-pip')), '#ff8a00');
  await o.close();
});

// The fades run on the engine's own clock, not the fake one: waited for as they end.
async function trailFaded(o) {
  for (let i = 0; i < 400; i++) {
    if (await o.q(() => Array.from(document.querySelectorAll('img.skin-trail')).every((e) =>
      e.getAnimations().every((a) => a.playState === 'finished')))) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail('the trail never faded');
}

test('trail: a picture whose fade has ended is shown again for a later one, transparent meanwhile', async () => {
  const o = await overlay();
  await o.q((b) => __hub.command('skin_bundle', () => b),
    skinBundle('T', { trail: { asset: 'assets/a.png', spacing: 10, size: 12, duration: 150 } }));
  await shownAt(o, 'overlay', 100, 100);
  await o.all('qlo:pack', 'skin-t');
  await artSettles(o);
  const steps = async (xs) => {
    for (const x of xs) {
      await o.send('overlay', 'qlo:cursor', { x, y: 100 });
      await o.tick(20);
    }
  };
  const pictures = () => o.q(() => Array.from(document.querySelectorAll('img.skin-trail'),
    (e) => [e.dataset.n || '', e.style.left, getComputedStyle(e).opacity]));
  await steps([100, 120, 140]);
  await o.q(() => document.querySelectorAll('img.skin-trail').forEach((e, i) => { e.dataset.n = String(i); }));
  await trailFaded(o);
  assert.deepEqual(await pictures(), [['0', '114px', '0'], ['1', '134px', '0']]);
  // The same two elements come back at the new places; a third is made only when none is free.
  await steps([160, 180]);
  assert.deepEqual((await pictures()).map((p) => p.slice(0, 2)).sort(), [['0', '174px'], ['1', '154px']]);
  await steps([200]);
  assert.equal(await o.count('img.skin-trail'), 3);
  await trailFaded(o);
  // A click's burst still has its full count: the kept pictures draw nothing.
  await o.send('overlay', 'qlo:click', { x: 100, y: 100 });
  assert.equal(await o.count('.qlo-spark'), 4);
  // Another pack takes them all away; the skin again makes new ones.
  await o.all('qlo:pack', 'brand');
  await artSettles(o);
  assert.equal(await o.count('img.skin-trail'), 0);
  await o.all('qlo:pack', 'skin-t');
  await artSettles(o);
  await steps([100, 120]);
  assert.deepEqual((await pictures()).map((p) => p[0]), ['']);
  await o.close();
});

test('skin text never becomes markup', async () => {
  const o = await overlay();
  const evil = skinBundle('<img src=x onerror="window.__pwned=1">');
  evil.skin.trail = { asset: 'assets/t.png' };
  evil.images['assets/t.png'] = '"><img src=x onerror="window.__pwned=2">\\") } #qlo-cursor { display: none } x { content: url(\\"';
  await o.q((b) => __hub.command('skin_bundle', () => b), evil);
  await shownAt(o, 'overlay', 100, 100);
  await o.all('qlo:pack', 'skin-evil');
  await o.tick(20);
  await artSettles(o);
  for (const x of [120, 140, 160]) {
    await o.send('overlay', 'qlo:cursor', { x, y: 100 });
    await o.tick(20);
  }
  assert.equal(await o.count('img.skin-trail'), 2);
  assert.equal(await o.q(() => document.querySelectorAll('img:not(.skin-trail)').length), 0);
  assert.equal(await o.q(() => window.__pwned), undefined);
  // Nor a style rule: the trail's text stays inside its url().
  assert.equal(await o.q(() => getComputedStyle(document.getElementById('qlo-cursor')).display), 'block');
  assert.equal(await o.q(() => Array.from(document.styleSheets).filter((s) =>
    Array.from(s.cssRules).some((r) => r.cssText.includes('skin-trail'))).map((s) => s.cssRules.length).join()), '1');
  await o.close();
});

test('reduced motion: looping animations off, skins play no actions, particles or trail', async () => {
  const o = await overlay({ reducedMotion: true });
  await o.all('qlo:pack', 'orange');
  await shownAt(o, 'overlay', 100, 100);
  assert.deepEqual(await o.q(() => [['.qlo-halo'], ['.qlo-art'], ['.qlo-box', '::before'], ['.qlo-box', '::after']].map(
    ([s, pseudo]) => getComputedStyle(document.querySelector(s), pseudo).animationName)), ['none', 'none', 'none', 'none']);
  // Built-in particles still play.
  await o.send('overlay', 'qlo:pack', 'brand');
  await o.send('overlay', 'qlo:click', { x: 100, y: 100 });
  assert.equal(await o.count('.qlo-spark'), 8);

  await o.q((b) => __hub.command('skin_bundle', () => b), skinBundle('R'));
  await o.all('qlo:pack', 'skin-r');
  await o.tick(20);
  await artSettles(o);
  await o.send('overlay', 'qlo:click', { x: 100, y: 100 });
  for (const x of [120, 140]) {
    await o.send('overlay', 'qlo:cursor', { x, y: 100 });
    await o.tick(20);
  }
  assert.deepEqual(await o.q(() => [document.querySelectorAll('.qlo-spark').length, document.querySelectorAll('.skin-trail').length,
    document.querySelector('.qlo-art image').getAnimations().length]), [0, 0, 0]);
  await o.close();
});

// Companions must never show without the cursor on their window, however they were (re)built;
// the next position shows them around the art.
test('companions stay hidden while the cursor is hidden on the window', async () => {
  const companionSkin = skinBundle('C', { companion: { asset: 'assets/a.png', count: 2, size: 16, radius: 20 } });
  const cases = [
    { name: 'pack before any cursor', steps: async (o) => {
      await o.all('qlo:enabled', true);
      await o.all('qlo:pack', 'poop');
    } },
    { name: 'leave then scale', steps: async (o) => {
      await o.all('qlo:pack', 'poop');
      await shownAt(o, 'overlay', 300, 300);
      await o.send('overlay', 'qlo:leave', null);
      await o.all('qlo:scale', 1.5);
    } },
    { name: 'effects off, on, then the pack again', steps: async (o) => {
      await o.all('qlo:pack', 'poop');
      await shownAt(o, 'overlay', 300, 300);
      await o.all('qlo:enabled', false);
      await o.all('qlo:enabled', true);
      await o.all('qlo:pack', 'poop');
    } },
    { name: 'work card with a companion skin', file: 'board.html',
      options: { bridge: null, setup: 'window.boardInput = ' + JSON.stringify({ bundle: companionSkin }) },
      show: async (o) => {
        const r = await o.q(() => { document.getElementById('play').scrollIntoView(); return document.getElementById('play').getBoundingClientRect().toJSON(); });
        await o.page.mouse.move(r.x + 40, r.y + 30);
        await o.page.mouse.move(r.x + 60, r.y + 40);
        return [r.x + 60, r.y + 40];
      } },
  ];
  for (const c of cases) {
    let o;
    if (c.file) {
      await S.open(c.file, c.options);
      o = { page: S.page, errors: S.errors, q: (fn, arg) => S.page.evaluate(fn, arg), tick: (ms) => S.page.clock.runFor(ms) };
      await S.page.waitForFunction(() => document.querySelector('#qlo-extra'));
    } else {
      o = await overlay();
      await c.steps(o);
    }
    await o.tick(100);
    const comps = () => o.q(() => Array.from(document.querySelectorAll('#qlo-extra .qlo-comp'), (e) => {
      const r = e.getBoundingClientRect();
      return { opacity: getComputedStyle(e).opacity, x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }));
    const hidden = await comps();
    assert.ok(hidden.length > 0, c.name + ': companions built');
    assert.deepEqual(hidden.map((e) => e.opacity), hidden.map(() => '0'), c.name);

    const [x, y] = c.show ? await c.show(o) : [200, 150];
    if (!c.show) await o.send('overlay', 'qlo:cursor', { x, y });
    await o.tick(300);
    const shown = await comps();
    assert.deepEqual(shown.map((e) => e.opacity), shown.map(() => '1'), c.name + ': shown with the cursor');
    assert.ok(shown.every((e) => Math.hypot(e.x - x, e.y - y) < 80), c.name + ': around the art ' + JSON.stringify(shown));
    assert.deepEqual(o.errors, [], c.name + ': page errors');
  }
});

test('band window: its page draws only the band and hears its overlay; the cursor\'s page leaves the band out', async () => {
  const sel = (o) => o.q(() => [document.getElementById('qlo-sel').classList.contains('qlo-on'),
    getComputedStyle(document.getElementById('qlo-cursor')).display]);
  const b = await overlay({ bridge: 'overlay-band', setup: 'window.twBridge.role = "band";' });
  const log = await b.q(() => __hub.log);
  assert.deepEqual(log.filter((e) => e.kind === 'listen').map((e) => [e.event, e.target]), [['qlo:pack', 'overlay'],
    ['qlo:skin_updated', 'overlay'], ['qlo:enabled', 'overlay'], ['qlo:selection', 'overlay'], ['qlo:scale', 'overlay']]);
  assert.deepEqual(log.filter((e) => e.kind === 'emit').map((e) => [e.event, e.value]), [['qlo:overlay_ready', 'overlay']]);
  await b.all('qlo:enabled', true);
  await b.send('overlay', 'qlo:selection', { x: 50, y: 80, w: 100, h: 20 });
  assert.deepEqual(await sel(b), [true, 'none']);
  // No cursor shows here, yet the band's loops go on in steps rather than every frame.
  const running = () => b.q(() => document.getAnimations().filter((a) => a.playState === 'running').length);
  assert.equal(await running(), 0);
  const paused = () => b.q(() => document.getAnimations().filter((a) => a.playState === 'paused').map((a) => a.currentTime));
  const before = await paused();
  assert.ok(before.length > 0);
  await b.tick(600);
  assert.notDeepEqual(await paused(), before, 'the steps move the band\'s loops on');
  await b.send('overlay', 'qlo:selection', null);
  assert.deepEqual(await sel(b), [false, 'none']);
  await b.close();

  const c = await overlay({ setup: 'window.twBridge.role = "cursor";' });
  await shownAt(c, 'overlay', 10, 10);
  await c.send('overlay', 'qlo:selection', { x: 50, y: 80, w: 100, h: 20 });
  await c.tick(50);
  assert.equal((await sel(c))[0], false);
  const motion = await c.q(() => __hub.log.filter((e) => e.kind === 'motion').map((e) => e.still));
  assert.equal(motion.at(-1), true, 'with the band elsewhere, all it draws still moves with the cursor');
  await c.close();
});

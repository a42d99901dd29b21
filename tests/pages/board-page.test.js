// The work card: embedded in the settings page's dialog (data through the parent's bridge, the
// "use" message), on the web (bearer fetch and delivery watch) and with injected data.
const test = require('node:test');
const assert = require('node:assert/strict');
const H = require('./settings-support/harness.js');
const { waitLimit } = require('./support/waits.js');

let browser;
test.before(async () => { browser = await H.launch(); });
test.after(async () => { if (browser) await browser.close(); });

const UUID = '0f8a7c3e-2b1d-4e5f-9a6b-1c2d3e4f5a6b';
const PACK = 'skin-' + UUID;

function richSkin() {
  return H.skinBundle({
    author: '<i>阿狸</i>',
    cursor: {
      size: 32, hotspot: [48, 48],
      layers: [
        { asset: 'assets/a.png', motion: 'sway', duration: 900,
          actions: [{ event: 'click', duration: 300, frames: [{ offset: 0, scale: 1 }, { offset: 1, scale: 1.3 }] }] },
        { asset: 'assets/b.png' },
      ],
    },
    click: { asset: 'assets/c.png', count: 4, size: 12 },
    trail: { asset: 'assets/c.png', spacing: 20, size: 10, duration: 500 },
    companion: { asset: 'assets/c.png', count: 2 },
    selection: { color: '#3366CC', asset: 'assets/c.png' },
  });
}

const snapshot = (skins) => ({ enabled: true, preferences: { pack: 'brand' }, skins, version: '0.9.4',
  shortcuts: { bindings: {}, errors: {}, defaults: {}, mac: false } });

async function settingsWithSkins(boards) {
  const { page, context } = await H.openPage(browser, 'settings.html', { bridge: { boards } });
  await page.waitForFunction(() => window.__hub.log.some((e) => e.kind === 'emit' && e.event === 'qlo:ui_request'));
  await H.send(page, 'qlo:state', snapshot(Object.keys(boards).concat(['skin-gone']).map((id) => [id, 'n'])));
  await page.waitForSelector('.view-work');
  return { page, context };
}

const cardFrame = async (page) => {
  const handle = await page.waitForSelector('#work-content iframe');
  return handle.contentFrame();
};

test('embedded card: draws the installed skin, runs the engine and asks the settings page to use it', async () => {
  const data = { bundle: richSkin(), id: UUID, revision: 3, received: 3 };
  const { page, context } = await settingsWithSkins({ [PACK]: data });
  await page.click('.view-work');
  assert.equal(await page.$eval('#work-dialog', (d) => d.open), true);
  assert.equal(await page.$eval('#work-content iframe', (f) => [f.getAttribute('src'), f.title].join('|')),
    'board.html?skin=' + PACK + '|皮肤作品卡');
  const card = await cardFrame(page);
  await card.waitForFunction(() => document.getElementById('name').textContent === '小狐狸');
  assert.deepEqual(await H.invokes(page, 'skin_board'), [{ id: PACK }]);

  const shown = await card.evaluate(() => ({
    title: document.title,
    edition: document.getElementById('edition').textContent,
    author: document.getElementById('author').textContent,
    features: Array.from(document.querySelectorAll('#features span'), (s) => s.textContent),
    receipt: [document.getElementById('receipt').textContent, document.getElementById('receipt').className],
    use: [document.getElementById('use').hidden, document.getElementById('use').getAttribute('href')],
    hit: document.getElementById('hit').hidden,
    sample: document.getElementById('sample').hidden,
    atlas: Array.from(document.querySelectorAll('#stills figcaption'), (c) => c.textContent),
    actualWidth: document.getElementById('actual').style.width,
    pointer: document.getElementById('play').style.getPropertyValue('--play-cursor'),
    clickPanelImages: document.querySelectorAll('#stills figure:nth-child(2) image').length,
  }));
  assert.deepEqual(shown, {
    title: '小狐狸 · Tumblewisp',
    edition: '作品版本 3',
    author: '作者 · <i>阿狸</i>',
    features: ['多图层', '环绕伴随', '移动轨迹', '点击效果', '划词装饰'],
    receipt: ['已添加到 Tumblewisp · 我的皮肤', 'ready'],
    use: [false, 'tumblewisp://skin/' + UUID],
    hit: false,
    sample: false,
    atlas: ['移动轨迹', '点击效果', '框选效果', '环绕伴随', '静止动作'],
    actualWidth: '32px',
    pointer: shown.pointer,
    clickPanelImages: 4 + 2,
  });
  assert.match(shown.pointer, /^url\("data:image\/png;base64,[^"]+"\) 31 31, auto$/);

  // The engine runs on the card: a click in the try-it area plays the skin's click effect.
  await card.waitForSelector('#qlo-extra');
  await card.click('#hit');
  await card.waitForFunction(() => document.querySelector('#qlo-extra .qlo-particle'));

  // Messages naming another skin, or from another window, are ignored.
  await card.evaluate(() => parent.postMessage({ action: 'use-board-skin', id: 'someone-else' }, '*'));
  await page.evaluate((id) => window.postMessage({ action: 'use-board-skin', id }, '*'), UUID);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await page.$eval('#work-dialog', (d) => d.open), true);

  // An update of the open skin reloads its card in place.
  const before = await page.$('#work-content iframe');
  await H.send(page, 'qlo:skin_updated', PACK);
  await page.waitForFunction((old) => document.querySelector('#work-content iframe') !== old, before);
  assert.equal(await page.$eval('#work-dialog', (d) => d.open), true);

  const fresh = await cardFrame(page);
  await fresh.waitForFunction(() => !document.getElementById('use').hidden);
  await fresh.click('#use');
  await page.waitForFunction(() => !document.getElementById('work-dialog').open);
  assert.deepEqual((await H.emits(page)).pop(), ['qlo:ui_use_skin', PACK]);
  assert.equal(await page.$$eval('#work-content > *', (c) => c.length), 0);
  await context.close();
});

test('embedded card: a reload of the skin right as the dialog closes does not bring the dialog back', async () => {
  const data = { bundle: H.skinBundle(), id: UUID, revision: 3, received: 3 };
  const { page, context } = await settingsWithSkins({ [PACK]: data });
  // The update lands in the same task as the close, before the dialog's close event.
  const cases = [
    ['back button', () => page.evaluate((id) => {
      document.getElementById('work-close').click();
      window.__hub.send(null, 'qlo:skin_updated', id);
    }, PACK)],
    ['use link', async (card) => {
      await page.evaluate((id) => window.addEventListener('message',
        () => window.__hub.send(null, 'qlo:skin_updated', id), { once: true }), PACK);
      await card.click('#use');
    }],
  ];
  for (const [name, close] of cases) {
    await page.click('.view-work');
    const card = await cardFrame(page);
    await card.waitForFunction(() => !document.getElementById('use').hidden);
    await close(card);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.deepEqual(await page.$eval('#work-dialog', (d) => [d.open, d.querySelectorAll('#work-content > *').length]),
      [false, 0], name);
  }
  await context.close();
});

test('embedded card failures: a missing skin and an invalid image', async () => {
  const bad = H.skinBundle();
  bad.images['assets/b.png'] = '"><script>parent.__pwned=1</script>';
  const { page, context } = await settingsWithSkins({ 'skin-bad': { bundle: bad, id: 'bad', revision: 1, received: 1 } });
  const cases = [['skin-bad', '皮肤图片无效'], ['skin-gone', '皮肤不存在']];
  for (const [id, message] of cases) {
    await page.evaluate(() => document.getElementById('work-dialog').open && document.getElementById('work-close').click());
    await page.click('.pack[data-id="' + id + '"] + .view-work');
    const card = await cardFrame(page);
    await card.waitForFunction(() => document.getElementById('name').textContent === '无法打开作品卡');
    assert.equal(await card.$eval('#receipt', (e) => e.textContent), message, id);
    assert.equal(await card.$('#qlo-cursor'), null, id);
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await context.close();
});

test('web card: bearer fetch, pending delivery, then received; injected preview data', async () => {
  const answers = [{ bundle: H.skinBundle(), id: UUID, revision: 3, received: 2 }];
  const auth = [];
  const { page, context } = await H.openPage(browser, 'board.html#tok%20en', {
    bridge: false,
    clock: true,
    extra: {
      '/board-data': (req) => {
        auth.push(req.headers().authorization);
        return { body: JSON.stringify(answers[Math.min(auth.length, answers.length) - 1]) };
      },
    },
  });
  await page.waitForFunction(() => document.getElementById('receipt').textContent === '已上传，等待目标电脑接收');
  assert.equal(auth[0], 'Bearer tok%20en');
  assert.equal(await page.$eval('#use', (e) => e.hidden), true);
  assert.equal(await page.$eval('#receipt', (e) => e.classList.contains('ready')), false);
  // The watch asks again every 5 s; the received answer shows the link and ends the watch.
  answers.push(Object.assign({}, answers[0], { received: 3 }));
  await page.clock.runFor(5000);
  await page.waitForFunction(() => document.getElementById('receipt').classList.contains('ready'));
  assert.equal(auth.length, 2);
  assert.equal(await page.$eval('#use', (e) => [e.hidden, e.getAttribute('href')].join('|')),
    'false|tumblewisp://skin/' + UUID);
  await context.close();

  const injected = await H.openPage(browser, 'board.html', {
    bridge: false,
    init: { fn: (b) => { window.boardInput = { bundle: b }; }, arg: H.skinBundle() },
  });
  const p = injected.page;
  await p.waitForFunction(() => document.getElementById('name').textContent === '小狐狸');
  assert.deepEqual(await p.evaluate(() => [document.getElementById('edition').textContent,
    document.getElementById('receipt').textContent, document.getElementById('use').hidden,
    document.getElementById('atlas').hidden, document.querySelectorAll('#features span').length]),
  ['创作预览', '正在预览创作中的作品', true, false, 1]);
  await injected.context.close();
});

test('web card delivery watch: a newer revision reloads the card, a failed round stops the watch', async () => {
  const pending = { bundle: H.skinBundle(), id: UUID, revision: 3, received: 2 };
  const cases = [
    ['newer revision', [pending, Object.assign({}, pending, { revision: 4 }), Object.assign({}, pending, { revision: 4, received: 4 })],
      { edition: '作品版本 4', receipt: '已添加到 Tumblewisp · 我的皮肤' }],
    ['failed round', [pending, null], { edition: '作品版本 3', receipt: '暂时无法查询接收状态，请刷新作品卡。' }],
  ];
  for (const [name, answers, want] of cases) {
    let n = 0;
    const { page, context } = await H.openPage(browser, 'board.html#t', {
      bridge: false,
      clock: true,
      extra: {
        '/board-data': () => {
          const a = answers[Math.min(n++, answers.length - 1)];
          return a ? { body: JSON.stringify(a) } : { status: 500, body: 'no' };
        },
      },
    });
    await page.waitForFunction(() => document.getElementById('receipt').textContent === '已上传，等待目标电脑接收');
    await page.clock.runFor(5000);
    await page.waitForFunction((w) => document.getElementById('edition').textContent === w.edition &&
      document.getElementById('receipt').textContent === w.receipt, want);
    assert.equal(n, answers.length, name);
    await context.close();
  }
});

test('the selection band follows the selected text when the card scrolls or resizes', async () => {
  const bundle = H.skinBundle({ selection: { color: '#3366CC', asset: 'assets/c.png' } });
  const { page, context } = await H.openPage(browser, 'board.html', {
    bridge: false,
    init: { fn: (b) => { window.boardInput = { bundle: b }; }, arg: bundle },
  });
  await page.waitForSelector('#qlo-sel', { state: 'attached' });
  // The box's place and the selected text's viewport rectangle grown as the band grows it.
  const band = () => page.evaluate(() => {
    const box = document.querySelector('#qlo-sel .qlo-box');
    const r = getSelection().getRangeAt(0).getBoundingClientRect();
    return { on: document.getElementById('qlo-sel').classList.contains('qlo-on'),
      box: [box.style.left, box.style.top, box.style.width].map(parseFloat), text: [r.left - 7, r.top - 7, r.width + 14] };
  });
  const followed = async () => {
    for (const end = Date.now() + waitLimit(1); Date.now() < end;) {
      const b = await band();
      if (b.box.every((v, k) => Math.abs(v - b.text[k]) < 0.01)) return true;
      await page.waitForTimeout(25);
    }
    return false;
  };

  await page.evaluate(() => {
    const s = document.getElementById('sample');
    s.scrollIntoView({ block: 'center' });
    getSelection().selectAllChildren(s);
  });
  assert.ok(await followed(), 'band drawn at the selection: ' + JSON.stringify(await band()));
  assert.equal((await band()).on, true);
  const moves = [
    ['scroll', () => page.evaluate(() => window.scrollBy(0, -60))],
    ['resize', () => page.setViewportSize({ width: 360, height: 700 })],
  ];
  for (const [name, move] of moves) {
    const before = await band();
    await move();
    const after = await band();
    assert.notDeepEqual(after.text, before.text, name + ' moves the text');
    assert.ok(await followed(), name + ': ' + JSON.stringify(await band()));
  }
  assert.deepEqual(page.errors || [], []);
  await context.close();
});
